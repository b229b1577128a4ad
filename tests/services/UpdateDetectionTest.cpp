// Update detection: the change stamp against a caller's time and against the stored globals.
#include "support/TestServer.h"

#include "packaging/packageutils.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

// Checks the two questions asked of the change stamp apps/.update: whether packages changed since
// a caller's time, and whether the stored globals file is out of date. The tests set the
// modification times themselves, relative to one fixed time, so the results do not depend on the
// clock. In both comparisons equal times count as a change, and so does a missing stamp.
const long long T = 1200000000; // a fixed time, well inside 32 bits

class UpdateDetection : public test::ServerTest {
protected:
    UpdateDetection() {
        kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, server.path("globals"));
    }
    void stamp(long long time) {
        // Writing the file gives it the current time, so the wanted time is set afterwards.
        server.writeFile("apps/.update", "");
        server.setModificationTime("apps/.update", time);
    }
    void storedGlobals(long long time) {
        server.writeFile("globals/AppGlobals.xml", "<properties/>\n");
        server.setModificationTime("globals/AppGlobals.xml", time);
    }
};

TEST_F(UpdateDetection, StampAgainstACallersTime) {
    stamp(T);
    struct Case {
        long since;
        bool updated;
    } cases[] = {
        {0, true},                    // without looking at the stamp
        {static_cast<long>(T), true}, // equal counts as updated
        {static_cast<long>(T + 1), false},
        {static_cast<long>(T - 1), true},
        {-1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packageutils::PackagesHaveBeenUpdated(c.since), c.updated) << c.since;
}

TEST_F(UpdateDetection, MissingStampCountsAsAChange) {
    // The last value is the largest a signed 32-bit long holds, so even the latest time possible
    // there does not hide a missing stamp.
    for (long since : {1L, static_cast<long>(T), 0x7FFFFFFFL})
        EXPECT_TRUE(packageutils::PackagesHaveBeenUpdated(since)) << since;
}

TEST_F(UpdateDetection, StoredGlobalsAgainstTheStamp) {
    EXPECT_EQ(test::U8(globalPropertiesPath()),
              test::U8(server.path("globals")) + "\\AppGlobals.xml");
    struct Case {
        const char* label;
        long long stampTime;  // -1: no stamp
        long long storedTime; // -1: no stored file
        bool needed;
    } cases[] = {
        {"no stored file", T, -1, true}, {"stored file newer", T, T + 10, false},
        {"same time", T, T, true},       {"stored file older", T, T - 10, true},
        {"no stamp", -1, T, true},
    };
    for (const Case& c : cases) {
        // Both files are removed first, so that a row with -1 does not find one left by the row
        // before.
        server.remove("apps/.update");
        server.remove("globals");
        if (c.stampTime >= 0)
            stamp(c.stampTime);
        if (c.storedTime >= 0)
            storedGlobals(c.storedTime);
        EXPECT_EQ(packageutils::PackageGlobalPropertiesNeedUpdate(), c.needed) << c.label;
    }
}

} // namespace
} // namespace tessaly
