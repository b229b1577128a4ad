// The host core: strings, arrays, exceptions and their frame, formatting, utilities.
#include "support/TestServer.h"

#include "host/Format.h"
#include "host/Frame.h"
#include "tessaly/Array.h"
#include "tessaly/LeakDetector.h"
#include "tessaly/Locks.h"
#include "tessaly/util.h"

#include <atomic>
#include <ios>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// A default-constructed string is null: c_str() gives nullptr, while a string built from "" has a
// buffer to point to. isEmpty() is true for both, so it cannot tell them apart; isNull() and the
// comparison with a null pointer can.
TEST(BaseString, NullIsNotEmpty) {
    BaseString null;
    BaseString empty(TY_WIDE(""));
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.c_str(), nullptr);
    EXPECT_FALSE(empty.isNull());
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_TRUE(null.isEmpty() && empty.isEmpty());
    EXPECT_NE(null, empty);
    EXPECT_TRUE(null == static_cast<const WideChar*>(nullptr));
    EXPECT_FALSE(empty == static_cast<const WideChar*>(nullptr));
    // Appending an empty text still has an effect: it turns a null string into an empty one, so a
    // zero length must not be skipped as nothing to do.
    BaseString appended;
    appended.append(TY_WIDE(""));
    EXPECT_FALSE(appended.isNull());
}

// Assigning over a string of any length and state gives exactly the assigned text, not null.
TEST(BaseString, AssignOverAnyText) {
    // The nullptr entry stands for a null string. The old lengths are 0, 2 and 34 and the new ones
    // 0, 1, 2 and 26, so the text grows, shrinks and keeps its length.
    const char* befores[] = {nullptr, "", "ab", "a much longer text than the others"};
    const char* texts[] = {"", "x", "ab", "abcdefghijklmnopqrstuvwxyz"};
    for (const char* before : befores) {
        for (const char* text : texts) {
            BaseString s = before ? W(before) : BaseString();
            const BaseString source = W(text);
            s.assign(source.text(), source.length());
            EXPECT_FALSE(s.isNull());
            EXPECT_EQ(s, source) << (before ? before : "(null)") << " <- " << text;
            // Going from 34 characters to "ab", the old text would still show behind the new one
            // if no terminator were written at index 2.
            EXPECT_EQ(s.text()[s.length()], 0) << text; // still terminated
        }
    }
    BaseString own = W("abcdef");
    // The source lies inside the string's own buffer. The three characters from index 2, "cde",
    // move to the front, so the buffer must not be released or overwritten before they are copied.
    own.assign(own.text() + 2, 3);
    EXPECT_EQ(U8(own), "cde");
}

// The scan runs from left to right and goes on behind the inserted text, so a replacement is not
// searched again. "xyxyx" with xy to yx gives yx, yx and the leftover x; the "xy" that now stands
// at index 1 of the result is left alone.
TEST(BaseString, ReplaceAllScansOnce) {
    struct Case {
        // The literals are escaped for C++. The first row is an a, three backslashes and a b: the
        // first two become one, and the third has no partner left, which makes two backslashes and
        // a count of 1.
        const char *text, *from, *to, *out;
        size_t count;
    } cases[] = {
        {"a\\\\\\b", "\\\\", "\\", "a\\\\b", 1},
        {"a\\\\\\\\b", "\\\\", "\\", "a\\\\b", 2},
        {"$(x)$(x)", "$(x)", "$(x)$(x)", "$(x)$(x)$(x)$(x)", 2},
        {"abc", "d", "e", "abc", 0},
        {"a/b//c/", "/", "\\", "a\\b\\\\c\\", 4},
        {"xyxyx", "xy", "yx", "yxyxx", 2},
        {"aaa", "aa", "b", "ba", 1},
    };
    for (const Case& c : cases) {
        BaseString s = W(c.text);
        // The temporaries made by W() live until the end of the full expression, so the pointers
        // from text() stay valid during the call.
        EXPECT_EQ(s.replaceAll(W(c.from).text(), W(c.to).text()), c.count) << c.text;
        EXPECT_EQ(U8(s), c.out) << c.text;
    }
}

// Here the replacement is a pointer into the string being changed. The text it had at the time of
// the call must be used for each match: both b's of "abab" become "abab", giving "a" + "abab" +
// "a" + "abab".
TEST(BaseString, ReplaceAllWithItsOwnText) {
    BaseString s = W("abab");
    EXPECT_EQ(s.replaceAll(TY_WIDE("b"), s.text()), 2u);
    EXPECT_EQ(U8(s), "aababaabab");
    BaseString t = W("abcd");
    // The pointer starts at index 2, so the replacement is "cd", and "abcd" becomes "cdcd".
    EXPECT_EQ(t.replaceAll(TY_WIDE("ab"), t.text() + 2), 1u);
    EXPECT_EQ(U8(t), "cdcd");
}

TEST(BaseString, Utf8RoundTripAndInvalidInput) {
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    BaseString wide = BaseString::fromUtf8(text);
    // Seven characters take one unit each and the emoji takes two, which makes 9 units from 14
    // bytes.
    EXPECT_EQ(wide.length(), 9u); // the emoji is a surrogate pair
    EXPECT_EQ(wide.toUtf8(), text);
    // Bytes that are not UTF-8 decode one by one to U+DC00 + byte and encode back to themselves.
    struct Case {
        const char* label;
        std::string in;
        // The expected UTF-16 units. A broken sequence is escaped byte by byte and decoding
        // resumes at the next byte: E2 82 x gives DCE2, DC82 and a normal x, and the C3 A9 after a
        // stray 80 is still read as U+00E9.
        std::vector<unsigned> units;
    } cases[] = {
        {"lone byte", "\xFF", {0xDCFF}},
        {"truncated at the end", "a\xC3", {'a', 0xDCC3}},
        {"overlong", "\xC0\xAF", {0xDCC0, 0xDCAF}},
        {"encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
        {"truncated inside", "\xE2\x82x", {0xDCE2, 0xDC82, 'x'}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"stray continuation", "\x80\xC3\xA9", {0xDC80, 0xE9}},
        {"Latin-1", "caf\xE9!", {'c', 'a', 'f', 0xDCE9, '!'}},
    };
    for (const Case& c : cases) {
        BaseString decoded = BaseString::fromUtf8(c.in);
        std::vector<unsigned> units;
        for (size_t i = 0; i < decoded.length(); ++i)
            units.push_back(static_cast<uint16_t>(decoded[i]));
        EXPECT_EQ(units, c.units) << c.label;
        EXPECT_EQ(decoded.toUtf8(), c.in) << c.label;
    }
    // Every byte pair round-trips, valid or not.
    for (unsigned a = 0x80; a < 0x100; ++a)
        for (unsigned b = 0; b < 0x100; b += 7) {
            // The second byte is sampled in steps of 7, from 0 to 252. The braces build the string
            // from three characters, so a zero byte is kept as content, and the z shows that a
            // cut-off sequence does not swallow what follows.
            std::string in{static_cast<char>(a), static_cast<char>(b), 'z'};
            ASSERT_EQ(BaseString::fromUtf8(in).toUtf8(), in) << a << " " << b;
        }
    // Lone surrogates from UTF-16 text: U+DC80..U+DCFF are escaped bytes, the rest U+FFFD; a
    // pair stays a pair.
    struct Lone {
        // The unit DC80 means two things here. Alone it is the escaped byte 80; after D800 it is
        // the second half of a pair, U+10080, and comes out as the four bytes F0 90 82 80.
        std::vector<unsigned> units;
        std::string out;
    } lones[] = {
        {{0xD800}, "\xEF\xBF\xBD"},
        {{0xD800, 'x'}, "\xEF\xBF\xBDx"},
        {{0xDC00}, "\xEF\xBF\xBD"},
        {{0xDC7F}, "\xEF\xBF\xBD"},
        {{0xDC80}, "\x80"},
        {{0xDCFF}, "\xFF"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD800, 0xDC80}, "\xF0\x90\x82\x80"},
    };
    for (const Lone& l : lones) {
        BaseString s;
        s.clear();
        // The units are appended one at a time, so a pair is built from two separate calls and has
        // to be recognised when the string is encoded.
        for (unsigned u : l.units)
            s.append(static_cast<WideChar>(u));
        EXPECT_EQ(s.toUtf8(), l.out) << std::hex << l.units[0];
    }
}

// Nothing is allocated until the first add, which makes room for 5. The capacity then doubles when
// it is full: the 6th element raises it to 10 and the 11th to 20.
TEST(Array, CapacityAndIndexing) {
    Array<int> a;
    EXPECT_EQ(a.getCapacity(), 0u);
    a.add(1);
    EXPECT_EQ(a.getCapacity(), 5u);
    for (int i = 2; i <= 6; ++i)
        a.add(i);
    EXPECT_EQ(a.getCapacity(), 10u);
    for (int i = 7; i <= 11; ++i)
        a.add(i);
    EXPECT_EQ(a.getCapacity(), 20u);
    EXPECT_EQ(a[10], 11);
    try {
        // The array has room for 20 elements but holds 11, so index 11 is inside the allocation
        // and must still be refused: the check goes by size, not by capacity.
        a[11];
        FAIL() << "expected InvalidIndexException";
    } catch (const InvalidIndexException& e) {
        EXPECT_EQ(U8(e.getMessage(0)), "Invalid index 11 (maximum index 10)");
    }
    Array<int> empty;
    EXPECT_THROW(empty[0], InvalidIndexException);
    // Shrinking keeps the first elements 1, 2, 3. Removing index 0 moves the rest down, so 2
    // becomes the first.
    a.setSize(3);
    EXPECT_EQ(a.getSize(), 3u);
    a.removeAt(0);
    EXPECT_EQ(a[0], 2);
}

TEST(Format, Conversions) {
    // %ls takes wide text and %s takes UTF-8. %% gives one percent sign, and %x is not a known
    // conversion here: it is copied as written and uses up no argument.
    EXPECT_EQ(U8(format(TY_WIDE("%ls|%s|%d|%ld|%u|%lu|%%|%x"), TY_WIDE("w"), "n\xC3\xA9", -5, -6L,
                        7u, 8UL)),
              "w|n\xC3\xA9|-5|-6|7|8|%|%x");
    // The casts give the null pointers the types that %ls and %s expect; each prints as "(null)".
    EXPECT_EQ(U8(format(TY_WIDE("%ls and %s"), static_cast<const WideChar*>(nullptr),
                        static_cast<const char*>(nullptr))),
              "(null) and (null)");
    // A percent sign at the very end has no conversion letter and is kept.
    EXPECT_EQ(U8(format(TY_WIDE("end %"))), "end %");
}

TEST(Exception, LinesAndBlock) {
    Exception e(TY_WIDE("There were %d package event errors."), 2);
    e.appendMessage(TY_WIDE("Unable to install %ls."), TY_WIDE("orvane/demo"));
    EXPECT_EQ(e.getMessageCount(), 2u);
    // The separator goes between the lines and not after the last one.
    EXPECT_EQ(U8(e.getErrorMessageBlock(TY_WIDE("\n"))),
              "There were 2 package event errors.\nUnable to install orvane/demo.");
    // The copy has its own lines: clearing the original leaves both of them in the copy.
    Exception copy(e);
    e.clear();
    EXPECT_EQ(e.getMessageCount(), 0u);
    EXPECT_EQ(copy.getMessageCount(), 2u);
}

TEST(Frame, TranslatesWhatEscapes) {
    // Runs the body inside two nested frames and returns the lines of what comes out. The inner
    // frame is named by one text and the outer by two, joined with "::". "nothing thrown" comes
    // back if the frames let no exception through.
    auto lines = [](auto body) {
        try {
            frame(TY_WIDE("outer"), TY_WIDE("Op"), [&] { frame(TY_WIDE("inner"), body); });
        } catch (const Exception& e) {
            return test::Lines(e);
        }
        return std::vector<std::string>{"nothing thrown"};
    };
    // Each frame adds its line while the exception passes, so the order is the cause first, then
    // inner, then outer.
    EXPECT_EQ(lines([] { throw Exception(TY_WIDE("cause")); }),
              (std::vector<std::string>{"cause", "inner: Tessaly exception caught",
                                        "outer::Op: Tessaly exception caught"}));
    // The inner frame reports the lack of memory itself and passes on an ordinary Exception, which
    // is why the outer frame adds the usual line. The numbers 3 and 4 appear in no line.
    EXPECT_EQ(
        lines([] { throw MemoryException(3, 4); }),
        (std::vector<std::string>{"inner: Out of memory", "outer::Op: Tessaly exception caught"}));
    EXPECT_EQ(
        lines([] { throw std::bad_alloc(); }),
        (std::vector<std::string>{"inner: Out of memory", "outer::Op: Tessaly exception caught"}));
    // What is neither an Exception nor a lack of memory becomes "Severe error caught", and its
    // value is lost. The same happens below to a std::runtime_error, whose text "x" is not carried
    // over.
    EXPECT_EQ(lines([] { throw 42; }),
              (std::vector<std::string>{"inner: Severe error caught",
                                        "outer::Op: Tessaly exception caught"}));
    try {
        frame(TY_WIDE("c"), TY_WIDE("Op"), [] { throw std::runtime_error("x"); });
    } catch (const Exception& e) {
        EXPECT_EQ(test::Lines(e), (std::vector<std::string>{"c::Op: Severe error caught"}));
    }
    EXPECT_EQ(frame(TY_WIDE("c"), TY_WIDE("Op"), [] { return 7; }), 7);
    // An exception that is dropped leaves no trace, so the flag proves that the body was really
    // entered.
    bool ran = false;
    frameDropping(TY_WIDE("c"), TY_WIDE("Op"), [&] {
        ran = true;
        throw Exception(TY_WIDE("dropped"));
    });
    EXPECT_TRUE(ran);
    // dropped without a report; a dropped result is value-initialised
    std::vector<std::string> warned;
    // The sink refers to the local vector, so the previous one must be put back before this test
    // ends; a later warning would otherwise write to a destroyed object.
    Exception::WarningSink previous =
        Exception::setWarningSink([&](const BaseString& text) { warned.push_back(U8(text)); });
    // The dropped result of a bool body is false, so a caller cannot tell a failure from a body
    // that returned false.
    EXPECT_FALSE(frameDropping(TY_WIDE("c"), TY_WIDE("Op"), []() -> bool { throw 1; }));
    EXPECT_FALSE(frameDropping(TY_WIDE("c"), TY_WIDE("Op"),
                               []() -> bool { throw Exception(TY_WIDE("dropped")); }));
    EXPECT_TRUE(frameDropping(TY_WIDE("c"), TY_WIDE("Op"), [] { return true; }));
    Exception::setWarningSink(previous);
    EXPECT_EQ(warned, std::vector<std::string>());
}

TEST(Warnings, SinkIsReplaceable) {
    std::vector<std::string> seen;
    Exception::WarningSink previous =
        Exception::setWarningSink([&](const BaseString& text) { seen.push_back(U8(text)); });
    // The arguments are formatted before the sink is called: it receives one finished text.
    Exception::warn(TY_WIDE("Get setting %d for inactive package: %ls"), 14, TY_WIDE("a/b"));
    Exception::setWarningSink(previous);
    EXPECT_EQ(seen, (std::vector<std::string>{"Get setting 14 for inactive package: a/b"}));
}

TEST(Util, SplittingAndComparing) {
    Array<BaseString> parts;
    // Each character of the second argument is a delimiter by itself. The last argument set to
    // true drops empty pieces, so the blanks at both ends and the blank-tab pair leave just two
    // parts.
    util::singleStringToMultipleStrings(W("  a \tb=c  "), TY_WIDE(" \t"), parts, true);
    ASSERT_EQ(parts.getSize(), 2u);
    EXPECT_EQ(U8(parts[0]), "a");
    EXPECT_EQ(U8(parts[1]), "b=c");
    // With false the empty piece between the two equal signs counts: "a", "" and "b". The array is
    // refilled, not extended, or its size would be 5.
    util::singleStringToMultipleStrings(W("a==b"), TY_WIDE("="), parts, false);
    EXPECT_EQ(parts.getSize(), 3u);
    Array<std::string> narrow;
    util::singleCStringToMultipleCStrings(" -x  y ", " ", narrow, true);
    ASSERT_EQ(narrow.getSize(), 2u);
    EXPECT_EQ(narrow[1], "y");
    // The last argument 1 ignores case and 0 compares exactly.
    EXPECT_EQ(util::strcmpAdvanced(TY_WIDE("ABC"), TY_WIDE("abc"), 1), 0);
    EXPECT_NE(util::strcmpAdvanced(TY_WIDE("ABC"), TY_WIDE("abc"), 0), 0);
    // Only A-Z fold.
    EXPECT_NE(util::strcmpAdvanced(W("\xC3\x89").text(), W("\xC3\xA9").text(), 1), 0);
    // Null and "" are equal for this function, unlike for the operators of BaseString.
    EXPECT_EQ(util::strcmpAdvanced(nullptr, TY_WIDE(""), 1), 0);
    char buffer[80];
    util::ctime(0, buffer, sizeof buffer);
    std::string text = buffer;
    // The shape is checked and not the date itself: 24 characters and the line break.
    EXPECT_EQ(text.size(), 25u);
    EXPECT_EQ(text.back(), '\n');
}

TEST(LocksAndRegistry, ConcurrentUse) {
    LeakDetector registry(TY_WIDE("test"), false);
    AutoCriticalSection lock;
    // A plain long without atomic access, so the total is right only if the lock really keeps the
    // threads apart: 8 threads times 1000 rounds make 8000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                int local;
                // The registry is called outside the lock and has to protect itself. Each thread
                // passes an address on its own stack, so no two threads have the same key
                // registered at once.
                registry.Add(&local, nullptr);
                {
                    Guard hold(lock);
                    Guard again(lock); // recursive, as a critical section is
                    ++counter;
                }
                registry.Sub(&local);
            }
        });
    // The threads use the locals of this test by reference, so all must be joined before the
    // counts are read and before these objects go out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(registry.GetCount(), 0u);
}

} // namespace
} // namespace tessaly
