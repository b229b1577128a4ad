// Allocation failures on demand, for test programs: the Nth allocation after arming throws
// std::bad_alloc, as a real out-of-memory would inside the library.
//
// The library's code allocates through the global operator new and new[]; this library
// replaces them (and the matching deletes, over malloc and free) in the test programs that link
// it (ALLOC_FAILURE_TESTS in tests/CMakeLists.txt; a program that replaces operator new itself
// cannot). Nothing is counted while it is not armed, so the other tests of a program are not
// affected. A Windows DLL has its own heap functions: test against the static library, as every
// test program but tests/api does.
//
// A sweep over an operation, in the manner of the most trusted embedded databases:
//
//     for (unsigned long n = 1;; ++n) {
//         prepare();                         // state files as before; not counted
//         bool ok;
//         {
//             test::alloc::FailAt failing(n); // the nth allocation from here fails
//             ok = attempt();                 // catch the library's Exception inside
//         }
//         check(ok, test::alloc::fired());    // fired: the operation reported the failure
//         if (!test::alloc::fired())
//             break;                          // n - 1 allocations: every point was tried
//     }
//
// Keep gtest assertions and other allocating test code outside the armed scope (they would
// count and could fail themselves). Allocations of every thread count while armed.
// persistent = true makes every allocation from the Nth on fail too, as a process that stays
// out of memory would see.
#pragma once

#include <cstddef>

namespace tessaly {
namespace test {
namespace alloc {

// Arms: the nth allocation from now (1 is the next one) fails.
void failAt(unsigned long n, bool persistent = false);
// Disarms; the counts stay readable until the next failAt.
void disarm();
// Allocations requested since failAt (the failed ones included).
unsigned long count();
// True when an allocation has been made to fail since failAt.
bool fired();
// The largest single request since failAt (for tests of memory bounds).
size_t largest();
// Counts without failing: arms with no failure point.
void countOnly();

// Arms for a scope.
class FailAt {
public:
    explicit FailAt(unsigned long n, bool persistent = false) { failAt(n, persistent); }
    ~FailAt() { disarm(); }
    FailAt(const FailAt&) = delete;
    FailAt& operator=(const FailAt&) = delete;
};

} // namespace alloc
} // namespace test
} // namespace tessaly
