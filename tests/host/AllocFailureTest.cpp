// The allocation-failure hook of the test support: it fails exactly the allocation it is told
// to, counts only while armed, and a library operation under it reports "Out of memory".
#include "support/alloc/AllocFailure.h"
#include "support/TestServer.h"

#include "packaging/packageutils.h"

#include <cstdio>
#include <memory>
#include <new>

namespace tessaly {
namespace {

namespace alloc = test::alloc;
using test::U8;

// Three separate allocations; which of them failed (0 for none).
int threeAllocations() {
    int failed = 0;
    std::unique_ptr<int> kept[3];
    for (int i = 0; i < 3; ++i) {
        try {
            kept[i].reset(new int(i));
        } catch (const std::bad_alloc&) {
            if (!failed)
                failed = i + 1;
        }
    }
    return failed;
}

TEST(AllocFailure, FailsTheNthAllocationOnly) {
    struct Case {
        unsigned long n;
        bool persistent;
        int firstFailed;
        unsigned long count;
    } cases[] = {
        {1, false, 1, 3}, {2, false, 2, 3}, {3, false, 3, 3}, {4, false, 0, 3}, {2, true, 2, 3},
    };
    for (const Case& c : cases) {
        int failed;
        {
            alloc::FailAt failing(c.n, c.persistent);
            failed = threeAllocations();
        }
        EXPECT_EQ(failed, c.firstFailed) << c.n;
        EXPECT_EQ(alloc::fired(), c.firstFailed != 0) << c.n;
        EXPECT_EQ(alloc::count(), c.count) << c.n;
    }
    // Persistent: every allocation from the Nth on fails.
    bool secondFailed = false, thirdFailed = false;
    {
        alloc::FailAt failing(2, true);
        std::unique_ptr<int> a(new (std::nothrow) int(1));
        std::unique_ptr<int> b(new (std::nothrow) int(2));
        std::unique_ptr<int> d(new (std::nothrow) int(3));
        secondFailed = !b;
        thirdFailed = !d;
    }
    EXPECT_TRUE(secondFailed);
    EXPECT_TRUE(thirdFailed);
    // Disarmed, nothing counts and nothing fails.
    alloc::disarm();
    unsigned long before = alloc::count();
    EXPECT_EQ(threeAllocations(), 0);
    EXPECT_EQ(alloc::count(), before);
}

// Every allocation of a framed library operation failing in turn: each run ends in the frame's
// "Out of memory", never a crash or a wrong result, and the sweep ends.
TEST(AllocFailure, SweepOfALibraryOperation) {
    const BaseString path = test::W("\"C:\\srv\\root\\apps\\vendor\\package\\htdocs\"");
    const BaseString expected = packageutils::NativePath(path.text());
    unsigned long points = 0;
    for (unsigned long n = 1; n < 1000; ++n) {
        bool threw = false, memoryFrame = false;
        BaseString result;
        {
            alloc::FailAt failing(n);
            try {
                result = packageutils::NativePath(path.text());
            } catch (const Exception& e) {
                threw = true;
                memoryFrame = e.getMessage(0) ==
                              BaseString(TY_WIDE("packageutils::NativePath: Out of memory"));
            }
        }
        if (!alloc::fired()) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(result, expected);
            break;
        }
        ++points;
        EXPECT_TRUE(threw) << "allocation " << n;
        EXPECT_TRUE(memoryFrame) << "allocation " << n;
    }
    EXPECT_GT(points, 0u);
    std::printf("allocation points tried: %lu\n", points);
}

} // namespace
} // namespace tessaly
