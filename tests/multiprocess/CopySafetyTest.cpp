// A copy of several files killed before any of its file operations, or stopped by a full file
// system: every file it made at the destination (and every temporary file of it) is named by the
// copy list, so the uninstall after a rerun, or a repair, removes all of them; the file an
// administrator had put at a destination is back as it was.
#include "support/ProcessSupport.h"

#include "host/TempNames.h"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::U8;
using test::W;

const char* const Target = "crash/pkg";
const unsigned long Killed = 77;
const long long MaximumKillPoints = 2000;
const char* const Mine = "mine, not the package's\n";

class CopySafety : public test::DriveServer {
protected:
    std::string folder() const { return std::string("apps/") + Target; }

    void prepare() {
        server.remove("apps");
        server.makeFolder("apps");
        addEventPackage(Target);
        for (const char* name : {"three.txt", "four.txt", "five.txt"})
            server.writeFile(folder() + "/files/" + name, std::string(name) + "\n");
        // The administrator's file at one of the destinations.
        server.writeFile(folder() + "/installed/two.txt", Mine);
    }

    // The files at the destination, each with whether the copy list accounts for it: named
    // there, a temporary file of a named one, or the administrator's file kept beside it.
    std::map<std::string, bool> destination() const {
        std::set<std::string> named;
        if (server.exists(folder() + "/copy.lst"))
            for (const std::string& line : server.readLines(folder() + "/copy.lst")) {
                size_t slash = line.find_last_of("\\/");
                named.insert(slash == std::string::npos ? line : line.substr(slash + 1));
            }
        std::map<std::string, bool> files;
        std::error_code ec;
        for (const auto& e :
             fs::directory_iterator(server.nativePath(folder() + "/installed"), ec)) {
            std::string name = e.path().filename().u8string();
            std::string base = name;
            BaseString target = tempnames::targetOf(W(name).text());
            if (!target.isEmpty())
                base = U8(target);
            else if (tempnames::isKeptName(W(name).text()))
                base = U8(tempnames::keptTargetOf(W(name).text()));
            // The administrator's file, and a kept name that is only a second name of it (the
            // copy stopped after keeping it, before recording it), are no files of the copy.
            bool secondName = base == "two.txt" && name != base && sameFile(name, base);
            files[name] = named.count(base) > 0 || name == "two.txt" || secondName;
        }
        return files;
    }

    bool sameFile(const std::string& a, const std::string& b) const {
        std::error_code ec;
        return fs::equivalent(server.nativePath(folder() + "/installed/" + a),
                              server.nativePath(folder() + "/installed/" + b), ec);
    }

    void expectAccounted(const std::string& when) const {
        for (const auto& f : destination())
            EXPECT_TRUE(f.second) << when << ": " << f.first << " is named by no copy list";
    }

    // Nothing of the package is left, and the administrator's file is as it was.
    void expectClean(const std::string& when) const {
        std::map<std::string, bool> left = destination();
        EXPECT_EQ(left.size(), 1u) << when;
        EXPECT_TRUE(left.count("two.txt")) << when;
        EXPECT_EQ(server.readFile(folder() + "/installed/two.txt"), Mine) << when;
    }

    void run(const std::string& operation) {
        CPackage package(W(Target).text());
        if (operation == "activate")
            package.OnActivatePackage();
        else if (operation == "uninstall")
            package.OnUninstallPackage();
        else
            package.OnRepairPackage();
    }
};

TEST_F(CopySafety, AnAdministratorsFileSurvivesAnActivationAndItsUninstall) {
    prepare();
    run("activate");
    EXPECT_EQ(server.readFile(folder() + "/installed/two.txt"), "two");
    EXPECT_EQ(server.readFile(folder() + "/installed/.two.txt.~tykept"), Mine);
    std::string log = server.readFile(folder() + "/logs/events.log");
    EXPECT_NE(log.find("Keeping "), std::string::npos) << log;
    run("uninstall");
    expectClean("after the uninstall");
}

TEST_F(CopySafety, KilledAtEveryStepTheCopyListNamesEveryFile) {
    long long killPoints = 0;
    for (long long n = 1;; ++n) {
        ASSERT_LE(n, MaximumKillPoints) << "the activation never completed";
        const std::string when = "killed before file operation " + std::to_string(n);
        prepare();
        unsigned long exitCode = 0;
        ASSERT_TRUE(runHelper({"activate", Target}, n, "", exitCode));
        if (exitCode == 0)
            break;
        ASSERT_EQ(exitCode, Killed) << when;
        ++killPoints;
        expectAccounted(when);
        // Not installed: repair undoes what the activation did. Killed after the marker (before
        // the change stamp): installed, and the uninstall undoes it.
        CPackage package(W(Target).text());
        if (package.IsInstalled()) {
            EXPECT_EQ(package.OnRepairPackage(), CPackage::RepairNotNeeded) << when;
            package.OnUninstallPackage();
        } else {
            EXPECT_EQ(package.OnRepairPackage(), CPackage::RepairDone) << when;
        }
        expectClean(when + ", then repaired");
        EXPECT_FALSE(package.IsInstalled()) << when;
        if (HasFailure())
            return;
    }
    EXPECT_GT(killPoints, 5);
}

// A destination on a file system too small for the copy (a tmpfs the test mounts; root only).
TEST_F(CopySafety, AFullFileSystemLeavesOnlyRecordedFiles) {
    if (platform::isWindows())
        GTEST_SKIP() << "mounting a small file system is a POSIX test";
    prepare();
    server.writeFile(folder() + "/files/big.bin", std::string(96 * 1024, 'x'));
    server.remove(folder() + "/installed");
    server.makeFolder(folder() + "/installed");
    const std::string mountPoint = server.nativePath(folder() + "/installed");
    if (std::system(
            ("mount -t tmpfs -o size=64k tmpfs '" + mountPoint + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (the test needs root)";
    // Unmounted whatever the outcome, before the test's root is removed.
    struct Unmount {
        std::string at;
        ~Unmount() { EXPECT_EQ(std::system(("umount '" + at + "'").c_str()), 0); }
    } unmount{mountPoint};
    server.writeFile(folder() + "/installed/two.txt", Mine);
    CPackage package(W(Target).text());
    EXPECT_THROW(package.OnActivatePackage(), Exception);
    expectAccounted("after the failed activation");
    EXPECT_FALSE(server.exists(folder() + "/installed/big.bin"));
    EXPECT_EQ(package.OnRepairPackage(), CPackage::RepairDone);
    expectClean("repaired");
}

} // namespace
} // namespace tessaly
