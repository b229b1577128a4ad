// Marker files, the change stamp and the installation time read back from a marker.
#include "support/LifecycleSupport.h"

#include "host/platform.h"

#include <algorithm>
#include <filesystem>

namespace tessaly {
namespace {

using test::PackageProbe;
using test::U8;
using test::W;

// Checks the two marker files of one package, the stamp file under apps and the installation time
// read back from a marker. State is set up through the server helpers and read through the probe,
// or written by the probe and read back as plain files, so that each side checks the other. Tests
// that need a file operation to fail, or want to look in the middle of one, go through the fault
// functions, and a hook set that way is taken out again before the test ends.
const char* const Id = "orvane/demo";
const char* const Active = "apps/orvane/demo/.active";
const char* const Embedded = "apps/orvane/demo/.embedded";
const char* const Stamp = "apps/.update";

class InstallationState : public test::ServerTest {
protected:
    // The member package is constructed before this body runs, so the probe exists before its
    // folder does. The tests rely on its methods looking at the folder at the time of each call.
    InstallationState() { server.addPackage(Id, "name Demo\n"); }

    // The names in the package folder, sorted.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(
                 std::filesystem::u8path(server.nativePath("apps/orvane/demo"))))
            names.push_back(e.path().filename().u8string());
        // A directory iterator gives names in no fixed order, so they are sorted before a test
        // compares them with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    PackageProbe package{TY_WIDE("orvane/demo")};
};

TEST_F(InstallationState, MarkersDecideTheState) {
    struct Case {
        bool active, embedded;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        server.setActive(Id, c.active);
        server.setEmbedded(Id, c.embedded);
        // The same probe serves all four rounds, so an answer kept from the round before would
        // fail here.
        EXPECT_EQ(package.IsActivated(), c.active);
        EXPECT_EQ(package.IsEmbedded(), c.embedded);
        EXPECT_EQ(package.IsInstalled(), c.active || c.embedded);
    }
}

TEST_F(InstallationState, MissingPackageFolderChangesNothing) {
    PackageProbe missing(TY_WIDE("orvane/nothere"));
    EXPECT_FALSE(missing.IsActivated());
    EXPECT_FALSE(missing.IsEmbedded());
    EXPECT_FALSE(missing.IsInstalled());
    EXPECT_EQ(missing.GetPackageInstallationTime(), 0);
    EXPECT_FALSE(missing.ActivateInstallation(true));
    EXPECT_FALSE(missing.EmbedInstallation(false));
    // The stamp lies outside the package folder and could be written even without it. Both checks
    // show that the refused calls touched no stamp and did not create the folder.
    EXPECT_FALSE(server.exists(Stamp));
    EXPECT_FALSE(server.exists("apps/orvane/nothere"));
}

TEST_F(InstallationState, WrittenMarkersHoldFormatStatusAndDate) {
    struct Case {
        bool embedded;
        const char* file;
        const char* status;
    } cases[] = {{false, Active, "activated"}, {true, Embedded, "embedded"}};
    long long activeDate = 0; // the time is the active marker's while there is one
    for (const Case& c : cases) {
        // The first round leaves a stamp behind; without this removal the second round could not
        // prove that it touches the stamp itself.
        server.remove(Stamp);
        long long before = platform::currentTime();
        EXPECT_TRUE(c.embedded ? package.EmbedInstallation(true)
                               : package.ActivateInstallation(true));
        long long after = platform::currentTime();
        std::vector<std::string> lines = server.readLines(c.file);
        ASSERT_EQ(lines.size(), 3u) << c.file;
        EXPECT_EQ(lines[0], "format\t100");
        EXPECT_EQ(lines[1], std::string("status\t") + c.status);
        // The key and its tab take five characters, so the number starts at index 5. The assertion
        // stops the test before stoll could throw on some other line.
        ASSERT_EQ(lines[2].compare(0, 5, "date\t"), 0);
        long long date = std::stoll(lines[2].substr(5));
        EXPECT_GE(date, before);
        EXPECT_LE(date, after);
        // Comparing the whole text also pins the tabs, the bare line feeds and the one at the end.
        EXPECT_EQ(server.readFile(c.file), "format\t100\nstatus\t" + std::string(c.status) +
                                               "\ndate\t" + std::to_string(date) + "\n");
        EXPECT_TRUE(server.exists(Stamp));
        if (!c.embedded)
            activeDate = date;
        // In the second round the embedded marker is the newer one, yet the time must still be the
        // one saved from the first round.
        EXPECT_EQ(package.GetPackageInstallationTime(), activeDate);
    }
    EXPECT_TRUE(package.IsActivated());
    EXPECT_TRUE(package.IsEmbedded());
}

TEST_F(InstallationState, ActivatingBesideEmbeddedKeepsBothMarkers) {
    server.setEmbedded(Id);
    // At this level one marker is written without removing the other. OnActivatePackage does more:
    // the state table in LifecycleOperationsTest.cpp expects it to leave only the active marker.
    EXPECT_TRUE(package.ActivateInstallation(true));
    EXPECT_TRUE(package.IsActivated());
    EXPECT_TRUE(package.IsEmbedded());
}

TEST_F(InstallationState, DeletingTouchesTheStampEvenWithoutAMarker) {
    // No marker exists yet, so there is nothing to delete; that still counts as success and
    // touches the stamp.
    EXPECT_TRUE(package.ActivateInstallation(false));
    EXPECT_TRUE(server.exists(Stamp));

    server.setEmbedded(Id);
    // An old time makes a new touch visible, however coarse the file system's clock is.
    server.setModificationTime(Stamp, 1000);
    EXPECT_TRUE(package.EmbedInstallation(false));
    EXPECT_FALSE(package.IsEmbedded());
    EXPECT_GT(server.modificationTime(Stamp), 1000);
}

TEST_F(InstallationState, FailedTouchGivesFalseButTheMarkerIsWritten) {
    host::Faults::failNext(host::FileOp::Touch, W(".update"));
    // False does not mean that nothing changed: the marker stays in place when only the stamp
    // could not be touched.
    EXPECT_FALSE(package.ActivateInstallation(true));
    EXPECT_TRUE(package.IsActivated());
}

TEST_F(InstallationState, RewritingReplacesTheDate) {
    server.setActive(Id); // date 1
    EXPECT_EQ(package.GetPackageInstallationTime(), 1);
    long long before = platform::currentTime();
    package.ActivateInstallation(true);
    EXPECT_GE(package.GetPackageInstallationTime(), before);
    EXPECT_EQ(server.readLines(Active).size(), 3u);
}

// The key is four characters in either case, blanks after it are optional, and the number ends at
// the first character that does not belong to it, so "date\t12x" gives 12. In "dated 12" a letter
// stands where the number should begin, which gives 0. A marker without a usable date also gives 0
// and no exception.
TEST_F(InstallationState, InstallationTimeFromTheFirstDateLine) {
    struct Case {
        const char* content;
        long time;
    } cases[] = {
        {"format\t100\nstatus\tactivated\ndate\t1234\n", 1234},
        {"format\t100\r\nstatus\tactivated\r\ndate\t1234\r\n", 1234},
        {"DATE   77\n", 77},                     // key in capitals, three blanks
        {"format\t100\nstatus\tactivated\n", 0}, // no date line
        {"date\tabc\n", 0},                      // letters
        {"date\t-5\n", -5},
        {"date\t+6\n", 6},
        {"date12\n", 12},                 // only four characters are compared
        {"dated 12\n", 0},                // the number must follow the key
        {"date\t1\ndate\t2\n", 1},        // only the first date line counts
        {"status\tactivated\ndate 3", 3}, // no line end at the end
        {"dat\n", 0},
        {"", 0},
        {"date\t12x\n", 12},
    };
    for (const Case& c : cases) {
        server.writeFile(Active, c.content);
        EXPECT_EQ(package.GetPackageInstallationTime(), c.time) << c.content;
    }
}

TEST_F(InstallationState, InstallationTimePrefersTheActiveMarker) {
    server.writeFile(Active, "date\t10\n");
    server.writeFile(Embedded, "date\t20\n");
    // The embedded marker has the later date, 20, so 10 shows that the kind of marker decides and
    // not the newer time.
    EXPECT_EQ(package.GetPackageInstallationTime(), 10);
    server.remove(Active);
    EXPECT_EQ(package.GetPackageInstallationTime(), 20);
    server.remove(Embedded);
    EXPECT_EQ(package.GetPackageInstallationTime(), 0);
}

TEST_F(InstallationState, AMarkerIsReplacedWholeOrNotAtAll) {
    const std::string old = "format\t100\nstatus\tactivated\ndate\t1\n";
    server.writeFile(Active, old);

    // At the moment the new marker is renamed into place, the old one is still whole.
    std::string seen;
    // Returning false lets the operation go on, so this hook only watches. It looks for .active
    // anywhere in the path, which leaves the temporary file's name open.
    host::Faults::setHook([&](host::FileOp op, const BaseString& path) {
        if (op == host::FileOp::Rename && U8(path).find(".active") != std::string::npos)
            seen = server.readFile(Active);
        return false;
    });
    package.ActivateInstallation(true);
    host::Faults::setHook(nullptr);
    // If the marker were written in place there would be no rename, seen would stay empty and this
    // would fail.
    EXPECT_EQ(seen, old);
    EXPECT_EQ(server.readLines(Active).size(), 3u);
    EXPECT_NE(server.readFile(Active), old);

    // A write that fails part way leaves the old marker and no stray file.
    server.writeFile(Active, old);
    host::Faults::failNext(host::FileOp::Write, W(".active"));
    package.ActivateInstallation(true);
    EXPECT_EQ(server.readFile(Active), old);
    // The whole folder is listed, so a temporary file left behind would show under any name.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{".active", "package.conf"}));
}

TEST_F(InstallationState, FramesNameTheOperation) {
    struct Case {
        host::FileOp op;
        bool embedded;
        const char* frameLine;
    } cases[] = {
        {host::FileOp::Touch, false,
         "tessaly::CPackage::ActivateInstallation: Tessaly exception caught"},
        {host::FileOp::Touch, true,
         "tessaly::CPackage::EmbedInstallation: Tessaly exception caught"},
    };
    for (const Case& c : cases) {
        // The hook throws because a touch that merely fails gives false, as tested above; only an
        // exception passing through picks up a frame line.
        host::Faults::setHook([&](host::FileOp op, const BaseString&) -> bool {
            if (op == c.op)
                throw Exception(TY_WIDE("injected"));
            return false;
        });
        try {
            package.UpdateInstallationFile(true, c.embedded);
            ADD_FAILURE() << "expected an exception";
        } catch (const Exception& e) {
            EXPECT_EQ(test::Lines(e), (std::vector<std::string>{"injected", c.frameLine}));
        }
        // The hook refers to c, which ends with this round, so it must be gone before the next
        // one.
        host::Faults::setHook(nullptr);
    }

    // The marker is there so that the call has a file to open for reading, which is where the hook
    // throws.
    server.setActive(Id);
    host::Faults::setHook([](host::FileOp op, const BaseString&) -> bool {
        if (op == host::FileOp::OpenRead)
            throw Exception(TY_WIDE("injected"));
        return false;
    });
    try {
        package.GetPackageInstallationTime();
        ADD_FAILURE() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ(test::Lines(e),
                  (std::vector<std::string>{
                      "injected",
                      "tessaly::CPackage::GetPackageInstallationTime: Tessaly exception caught"}));
    }
    host::Faults::setHook(nullptr);
}

} // namespace
} // namespace tessaly
