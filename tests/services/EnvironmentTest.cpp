// Environment variables: set, append and prepend with the element test.
#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/packageutils.h"

#include <vector>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// All tests but the one for a refused name share this variable, and the fixture removes it after
// each test.
const WideChar* const Variable = TY_WIDE("TY_SERVICES_TEST_VARIABLE");
const uint32_t Append = packageutils::EnvAppend;
const uint32_t Prepend = packageutils::EnvPrepend;

// The variable's value, read whole; null when it is absent or empty.
BaseString current() {
    // Starts small so that longer values take the resizing path. A value of 20 characters first
    // gives 21, the size needed with its terminator; the buffer grows to 21, and the next call
    // gives 20, which is below the size and so means a complete read.
    std::vector<WideChar> buffer(16);
    for (;;) {
        uint32_t n = platform::getEnvironmentVariable(Variable, buffer.data(),
                                                      static_cast<uint32_t>(buffer.size()));
        if (n == 0)
            return BaseString();
        // The comparison must be strict: a successful read counts no terminator, so its result is
        // always below the buffer size.
        if (n < buffer.size())
            return BaseString(buffer.data(), n);
        buffer.resize(n); // the size needed, terminator included (above 32,767 Wine fills nothing)
    }
}

// A null string removes the variable, while an empty one is passed on as a value. A failed ASSERT
// here ends only this helper, not the test that called it.
void put(const BaseString& value) {
    ASSERT_TRUE(
        platform::setEnvironmentVariable(Variable, value.isNull() ? nullptr : value.text()));
}

class Environment : public ::testing::Test {
protected:
    // The environment belongs to the process, so a value left behind would reach later tests.
    ~Environment() override { platform::setEnvironmentVariable(Variable, nullptr); }
};

TEST_F(Environment, ModesAndTheElementTest) {
    // An element counts as present only if a separator or an end of the list stands on both sides
    // of it. In "aaa;aa" the text "aa" occurs at 0, 1 and 4, and only the one at 4 qualifies, so
    // nothing is added. In "aaa" neither occurrence qualifies, so the result is "aaa;aa".
    struct Case {
        const char* before; // null: absent
        const char* value;  // null: no value
        // The low bits carry the separator's character code: 0x3A joins with ":" and 0x2C with
        // ",". With none given, ";" is used. When both mode bits are set, prepend wins.
        uint32_t flags;
        const char* after; // null: absent
    } cases[] = {
        {"old", "new", 0, "new"},
        {"x", "y", 0x3A, "y"}, // separator bits without a mode: set
        {"old", nullptr, 0, "old"},
        {nullptr, nullptr, 0, nullptr},
        {nullptr, "a", Append, "a"},
        {"", "a", Append, "a"}, // empty is as absent
        {nullptr, "a", Prepend, "a"},
        {"a;b", "b", Append, "a;b"},
        {"b;a", "b", Append, "b;a"},
        {"a;b;c", "b", Append, "a;b;c"},
        {"a;bc", "b", Append, "a;bc;b"}, // a partial match is no element
        {"a;b", "B", Append, "a;b;B"},   // case matters
        {"a;c", "b", Prepend, "b;a;c"},
        {"a;c", "b", Append | Prepend, "b;a;c"},
        {"a;c", "a", Prepend, "a;c"},
        {"x", "y", Append | 0x3A, "x:y"},
        {"x", "y", Prepend | 0x2C, "y,x"},
        {"a,b", "b", Append | 0x2C, "a,b"},
        {"a;b", "b", Append | 0x2C, "a;b,b"}, // ";" is no separator here
        {"x;a;b", "a;b", Append, "x;a;b"},
        {"a;b;x", "a;b", Append, "a;b;x"},
        {"a;bx", "a;b", Append, "a;bx;a;b"},
        {"aaa;aa", "aa", Append, "aaa;aa"}, // overlapping occurrences are all examined
        {"aaa", "aa", Append, "aaa;aa"},
        {"ab", "abc", Append, "ab;abc"}, // longer than the list: added
        {";a", "", Append, ";a"},        // empty elements already there
        {"a;", "", Append, "a;"},
        {"a;;b", "", Prepend, "a;;b"},
        {"a", "", Append, "a;"},
        {"a", "", Prepend, ";a"},
        {"a", nullptr, Append, "a"}, // no value changes nothing
        {"a", nullptr, Prepend, "a"},
        {nullptr, nullptr, Append, nullptr},
    };
    for (const Case& c : cases) {
        put(c.before ? W(c.before) : BaseString());
        packageutils::SetEnvironmentVariableW(Variable, c.value ? W(c.value).text() : nullptr,
                                              c.flags);
        BaseString after = current();
        std::string label = std::string(c.before ? c.before : "(absent)") + " / " +
                            (c.value ? c.value : "(null)") + " / " + std::to_string(c.flags);
        // current() gives null for an absent and for an empty variable alike, so a null
        // expectation covers both.
        if (c.after)
            EXPECT_EQ(U8(after), c.after) << label;
        else
            EXPECT_TRUE(after.isNull()) << label << ": " << U8(after);
    }
}

TEST_F(Environment, ValueLongerThanTheReadBufferIsNotCorrupted) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows caps a variable at 32,767 characters, so its value always fits "
                        "the 33,000-character buffer";
    // The lengths lie around the 33,000-character buffer: 32,999 characters and a terminator fill
    // it exactly, 33,000 is the first length that does not fit, and 70,000 needs more than twice
    // the room.
    for (size_t length : {32998u, 32999u, 33000u, 33001u, 70000u}) {
        // ";tail" takes five characters, so the list has exactly the wanted length and its last
        // element sits at the very end.
        BaseString::Storage head(length - 5, WideChar('x'));
        BaseString list(head + BaseString::Storage(TY_WIDE(";tail")));
        ASSERT_EQ(list.length(), length);

        put(list);
        packageutils::SetEnvironmentVariableW(Variable, TY_WIDE("new"), Append);
        EXPECT_TRUE(current() == list + TY_WIDE(";new")) << length << ": append";

        put(list);
        // Only a read of the whole list can find this element; a shortened one would lead to a
        // second "tail" being added.
        packageutils::SetEnvironmentVariableW(Variable, TY_WIDE("tail"), Append);
        EXPECT_TRUE(current() == list) << length << ": element at the very end";

        put(list);
        packageutils::SetEnvironmentVariableW(Variable, TY_WIDE("head"), Prepend);
        EXPECT_TRUE(current() == BaseString(TY_WIDE("head;")) + list) << length << ": prepend";
    }
}

TEST_F(Environment, LongValuesAreReadWholeAndNeverCut) {
    // 32,766 characters: the longest value Windows keeps, which Wine answers for a 33,000-character
    // buffer without filling it
    const size_t longest = 32766;
    // Zero means that the host sets no limit; every case is then expected to succeed.
    const uint32_t limit = platform::environmentValueLimit();
    const BaseString list(BaseString::Storage(longest - 5, WideChar('x')) +
                          BaseString::Storage(TY_WIDE(";tail")));
    struct Case {
        const char* name;
        BaseString before;
        BaseString value;
        uint32_t flags;
        // Its length also decides which outcome is expected. Appending "abcde" to 32,760
        // characters gives 32,760 + 1 + 5 = 32,766, which is just allowed; adding "q" to the full
        // list gives 32,768, which is not.
        BaseString after; // when the host keeps it
    } cases[] = {
        {"element at the end", list, TY_WIDE("tail"), Append, list},
        {"prepend to what merely begins with it", list, TY_WIDE("x"), Prepend,
         BaseString(TY_WIDE("x;")) + list}, // "x..." is no element: the head is one long element
        {"append up to the limit", BaseString(BaseString::Storage(longest - 6, WideChar('y'))),
         TY_WIDE("abcde"), Append,
         BaseString(BaseString::Storage(longest - 6, WideChar('y'))) + TY_WIDE(";abcde")},
        {"append beyond the limit", list, TY_WIDE("q"), Append, list + TY_WIDE(";q")},
        {"prepend beyond the limit", list, TY_WIDE("q"), Prepend, BaseString(TY_WIDE("q;")) + list},
        {"set beyond the limit", BaseString(TY_WIDE("old")), list + TY_WIDE("!"), 0,
         list + TY_WIDE("!")},
    };
    for (const Case& c : cases) {
        put(c.before);
        // Confirms the starting value, since a failure inside put() would not stop this test and
        // the later comparisons would mean nothing.
        ASSERT_TRUE(current() == c.before) << c.name;
        if (limit == 0 || c.after.length() <= limit) {
            packageutils::SetEnvironmentVariableW(Variable, c.value.text(), c.flags);
            EXPECT_TRUE(current() == c.after)
                << c.name << ": " << current().length() << " " << U8(current()).substr(0, 20);
            continue;
        }
        try {
            packageutils::SetEnvironmentVariableW(Variable, c.value.text(), c.flags);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Exception& e) {
            // The message reports the length the whole new value would have had, separator
            // included, not the length of the added text.
            EXPECT_EQ(
                test::Lines(e),
                (std::vector<std::string>{
                    "Cannot set \"TY_SERVICES_TEST_VARIABLE\" environment variable: its value "
                    "would be " +
                        std::to_string(c.after.length()) +
                        " characters long, and the system keeps at most 32766",
                    "packageutils::SetEnvironmentVariable: Tessaly exception caught"}))
                << c.name;
        }
        // The refusal must come before anything is written: the old value survives whole, neither
        // cut nor removed.
        EXPECT_TRUE(current() == c.before) << c.name << ": the value was changed";
    }
}

TEST_F(Environment, FailedSetReportsTheSystemText) {
    // A name holding "=" is refused by the host.
    const WideChar* bad = TY_WIDE("TY_SERVICES=BAD");
    // Each mode is tried because all three must end in the same error, whether the value is set
    // directly or joined to an existing one.
    for (uint32_t flags : {0u, Append, Prepend}) {
        try {
            packageutils::SetEnvironmentVariableW(bad, TY_WIDE("v"), flags);
            ADD_FAILURE() << "no exception for flags " << flags;
        } catch (const Exception& e) {
            std::vector<std::string> lines = test::Lines(e);
            // The lines are indexed below, so a wrong count has to end the test here.
            ASSERT_EQ(lines.size(), 2u);
            std::string prefix = "Failed to set \"TY_SERVICES=BAD\" environment variable. Error: ";
            // With position 0, rfind tries only the start of the line, which makes this a prefix
            // test. The system's own text differs between hosts, so the next check asks only that
            // something follows.
            EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
            EXPECT_GT(lines[0].size(), prefix.size()) << "the system's text is missing";
            EXPECT_EQ(lines[1], "packageutils::SetEnvironmentVariable: Tessaly exception caught");
        }
    }
}

} // namespace
} // namespace tessaly
