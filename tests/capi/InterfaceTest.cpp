// The C interface's translation of failures into status codes and last-error lines, and its
// calls with every allocation failing in turn (built against the static library, with the
// allocation-failure support of the tests).
#include "capi/Interface.h"
#include "alloc/AllocFailure.h"
#include "host/Frame.h"
#include "host/platform.h"
#include "model/ServerLayout.h"
#include "support/TestServer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tessaly {
namespace test {
namespace {

// Copies each line into a std::string before the list is freed, so the result does not depend on
// the list. If the error cannot be fetched at all, a marker line comes back instead of an empty
// vector, which a comparison could take for "no error".
std::vector<std::string> lastError() {
    ty_list* list = nullptr;
    std::vector<std::string> lines;
    if (ty_last_error(&list) != TY_OK)
        return {"(ty_last_error failed)"};
    int32_t count = 0;
    ty_list_count(list, &count);
    for (int32_t i = 0; i < count; ++i) {
        const char* line = nullptr;
        ty_list_item(list, i, &line);
        lines.push_back(line);
    }
    ty_list_free(list);
    return lines;
}

void throwBadAlloc() {
    throw std::bad_alloc();
}

// The constructor's text comes first and the appended one second, which fixes the order "inner
// cause", "middle" for the table and for the failure provoked before each case.
void throwLibraryError() {
    Exception e(TY_WIDE("inner cause"));
    e.appendMessage(TY_WIDE("middle"));
    throw e;
}

// body is a plain function pointer, so a lambda in the table converts to it only while it captures
// nothing.
struct TranslationCase {
    const char* label;
    void (*body)();
    ty_status status;
    std::vector<std::string> lines;
};

// Runs each body through capi::entry under the name "op". A bare bad_alloc, an unknown throw or a
// refused argument is expected to give one line that starts with "op: ", while a library error
// that already carries lines gets nothing added at the boundary.
TEST(CapiEntry, FailuresBecomeStatusesAndLines) {
    const TranslationCase cases[] = {
        {"success", [] {}, TY_OK, {}},
        {"library error keeps its lines, innermost first",
         throwLibraryError,
         TY_FAILED,
         {"inner cause", "middle"}},
        {"the same through two frames",
         [] {
             // The exception passes the inner frame first, so that line precedes the outer one.
             // The two-name form joins class and method with "::"; the one-name form uses its text
             // as it stands.
             frame(TY_WIDE("outer"), [] {
                 frame(TY_WIDE("tessaly::CPackage"), TY_WIDE("Inner"), throwLibraryError);
             });
         },
         TY_FAILED,
         {"inner cause", "middle", "tessaly::CPackage::Inner: Tessaly exception caught",
          "outer: Tessaly exception caught"}},
        {"bad_alloc at the boundary", throwBadAlloc, TY_NO_MEMORY, {"op: Out of memory"}},
        {"MemoryException at the boundary",
         [] { throw MemoryException(10, 4); },
         TY_NO_MEMORY,
         {"op: Out of memory"}},
        {"bad_alloc inside frames is still out of memory",
         [] {
             // The inner frame turns the bad_alloc into an exception with an "Out of memory" line,
             // so the outer frame reports a Tessaly exception. The status must still be
             // TY_NO_MEMORY, so the kind of failure has to survive both frames.
             frame(TY_WIDE("outer"),
                   [] { frame(TY_WIDE("tessaly::CPackage"), TY_WIDE("Inner"), throwBadAlloc); });
         },
         TY_NO_MEMORY,
         {"tessaly::CPackage::Inner: Out of memory", "outer: Tessaly exception caught"}},
        {"anything else", [] { throw 42; }, TY_FAILED, {"op: Severe error caught"}},
        {"refused argument",
         [] { capi::need(nullptr, "package"); },
         TY_INVALID_ARGUMENT,
         {"op: package is NULL"}},
        {"a system text's line breaks split it into lines, none empty",
         [] {
             // The first text gives one line, its trailing break adding none. The second gives
             // three, because the blank line between "second" and "third" is dropped.
             Exception e(TY_WIDE("Invalid argument\r\n"));
             e.appendMessage(TY_WIDE("first\nsecond\r\n\r\nthird"));
             throw e;
         },
         TY_FAILED,
         {"Invalid argument", "first", "second", "third"}},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A failure beforehand that a success must leave in place.
        capi::entry("before", [] { throwLibraryError(); });
        void (*body)() = c.body;
        EXPECT_EQ(capi::entry("op", [&] { body(); }), c.status);
        if (c.status == TY_OK) {
            EXPECT_EQ(lastError(), (std::vector<std::string>{"inner cause", "middle"}));
        } else {
            EXPECT_EQ(lastError(), c.lines);
        }
    }
}

// Every allocation of the calls fails in turn: each call answers TY_NO_MEMORY (or succeeds when
// the failing allocation was one it can do without), never crashes or leaks (run under
// AddressSanitizer), and its out pointer is NULL unless it succeeded.
class CapiAllocation : public ServerTest {};

// n selects the allocation that fails and rises by one until a round ends in which none failed.
// That last round is the one that checks the results themselves.
TEST_F(CapiAllocation, EveryAllocationOfAQueryFailsInTurn) {
    server.addPackage("t/base", "name Base\nvendor Test\nperl lib $(package)/perl\n");
    server.addPackage("longer-vendor-name/app",
                      "name App\nvendor Test\nrequire t/base\nperl lib $(package)/p\n"
                      "<web>\napp $(package)/htdocs\n</web>\n");
    server.setActive("t/base");
    server.setActive("longer-vendor-name/app");
    long points = 0, noMemory = 0;
    for (unsigned long n = 1;; ++n) {
        ty_package* package = nullptr;
        ty_records* records = nullptr;
        ty_list* required = nullptr;
        ty_status opened, queried = TY_OK, listed = TY_OK; // TY_OK when not run
        {
            // The guard's block holds just the calls under test, so the checks after it, which may
            // allocate too, run without forced failures.
            test::alloc::FailAt failing(n);
            opened = ty_package_open("longer-vendor-name/app", &package);
            if (opened == TY_OK) {
                queried = ty_package_settings(package, TY_KEYWORD_PERL, 1, &records);
                listed = ty_package_required(package, 0, &required);
            }
        }
        const bool fired = test::alloc::fired();
        ++points;
        for (ty_status s : {opened, queried, listed})
            EXPECT_TRUE(s == TY_OK || s == TY_NO_MEMORY) << "allocation " << n << ": status " << s;
        if (opened != TY_OK) {
            EXPECT_EQ(package, nullptr);
        }
        if (opened == TY_OK && queried != TY_OK) {
            EXPECT_EQ(records, nullptr);
        }
        if (opened == TY_NO_MEMORY || queried == TY_NO_MEMORY || listed == TY_NO_MEMORY)
            ++noMemory;
        if (!fired) {
            // No allocation failed: the whole road ran, so the results must be right.
            ASSERT_EQ(opened, TY_OK);
            ASSERT_EQ(queried, TY_OK);
            ASSERT_EQ(listed, TY_OK);
            int32_t count = 0;
            const char* id = nullptr;
            EXPECT_EQ(ty_records_count(records, &count), TY_OK);
            EXPECT_EQ(count, 2); // its own perl folder and that of t/base
            EXPECT_EQ(ty_list_item(required, 0, &id), TY_OK);
            EXPECT_STREQ(id, "t/base");
        }
        ty_records_free(records);
        ty_list_free(required);
        ty_package_close(package);
        if (!fired)
            break;
        // Ends the test if the rounds keep hitting a failing allocation and the loop would not
        // stop by itself.
        ASSERT_LT(n, 100000u) << "the calls never ran out of allocations";
    }
    std::printf("allocation failure points tried: %ld, out of memory reported at %ld\n", points,
                noMemory);
    EXPECT_GT(noMemory, 0);
}

// The settings of the lifecycle operations through the C interface: arguments checked, the
// lock-wait limit and its notice in effect.
class CapiSettings : public ServerTest {
protected:
    // These settings belong to no handle, so they would stay in force for later tests. The
    // callback must go because its user pointer can be a vector local to a test body that has
    // already returned.
    ~CapiSettings() override {
        ty_set_lock_wait_limit(-1);
        ty_set_lock_wait_callback(nullptr, nullptr, 0);
        ty_set_command_time_limit(0);
        ty_set_command_echo(TY_ECHO_STDOUT);
    }
};

TEST_F(CapiSettings, OutOfRangeValuesAreRefused) {
    struct Case {
        const char* call;
        ty_status status;
    };
    // The calls run while the array is being built, in the order written, so accepted values such
    // as echo off stay in force until the fixture's destructor resets them.
    const Case cases[] = {
        {"echo -1", ty_set_command_echo(-1)},
        {"echo 3", ty_set_command_echo(3)},
        {"echo off", ty_set_command_echo(TY_ECHO_OFF)},
        {"lock -2", ty_set_lock_wait_limit(-2)},
        {"lock -1", ty_set_lock_wait_limit(-1)},
        {"lock 0", ty_set_lock_wait_limit(0)},
        {"notice -1", ty_set_lock_wait_callback(nullptr, nullptr, -1)},
        {"time -1", ty_set_command_time_limit(-1)},
        {"time 0", ty_set_command_time_limit(0)},
    };
    // Matched to cases by position, so a row added or moved there needs the same change here.
    const ty_status expected[] = {
        TY_INVALID_ARGUMENT, TY_INVALID_ARGUMENT, TY_OK, TY_INVALID_ARGUMENT, TY_OK, TY_OK,
        TY_INVALID_ARGUMENT, TY_INVALID_ARGUMENT, TY_OK};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].status, expected[i]) << cases[i].call;
}

// user is the vector registered with the callback; push_back makes its own copy of the id.
void TY_CALL countNotice(void* user, const char* id) {
    static_cast<std::vector<std::string>*>(user)->push_back(id);
}

// The test holds the package's lock itself. The notice value of 100 lies below the limit of 400,
// so one notice arrives before the activation gives up, and the refused activation must leave no
// .active marker. Once the lock is released, the same handle activates without a further notice.
TEST_F(CapiSettings, AnOperationGivesUpOnALockHeldElsewhere) {
    server.addPackage("a/b", "name B\n");
    ASSERT_TRUE(layout::ensureLibraryFolder());
    void* held = platform::lockFileExclusive(layout::packageLockPath(TY_WIDE("a/b")).text());
    ASSERT_NE(held, nullptr);
    std::vector<std::string> notices;
    ASSERT_EQ(ty_set_lock_wait_limit(400), TY_OK);
    ASSERT_EQ(ty_set_lock_wait_callback(countNotice, &notices, 100), TY_OK);
    ty_package* package = nullptr;
    ASSERT_EQ(ty_package_open("a/b", &package), TY_OK);
    EXPECT_EQ(ty_package_activate(package), TY_FAILED);
    std::vector<std::string> lines = lastError();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("is locked by another operation"), std::string::npos) << lines[0];
    EXPECT_EQ(notices, std::vector<std::string>({"a/b"}));
    EXPECT_FALSE(server.exists("apps/a/b/.active"));

    platform::unlockFile(held);
    EXPECT_EQ(ty_package_activate(package), TY_OK);
    EXPECT_TRUE(server.exists("apps/a/b/.active"));
    EXPECT_EQ(notices.size(), 1u); // a lock taken at once is not waited for
    ty_package_close(package);
}

} // namespace
} // namespace test
} // namespace tessaly
