// The example server with folders that take the names of the library's own files, run through the
// tool: such folders are no packages, and the real packages work as before.
#include "support/ToolRunner.h"

#include "host/platform.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly {
namespace test {
namespace {

class LibraryNames : public ServerTest {
protected:
    LibraryNames() { CopyExampleApps(server); }
    ToolRunner tool{server};
    typedef std::vector<std::string> Lines;
};

TEST_F(LibraryNames, AFolderNamedLikeALibraryFileIsNoPackage) {
    const char* const vendors[] = {"pkgalias.conf", "pkgalias.conf.lock", "pkgalias.conf.tmp",
                                   "PKGALIAS.CONF.x"};
    for (const char* vendor : vendors) {
        SCOPED_TRACE(vendor);
        server.remove("apps");
        CopyExampleApps(server);
        std::string id = std::string(vendor) + "/x";
        server.addPackage(id, "name X\n");

        ToolResult all = tool.run({"list", "--state", "all"});
        EXPECT_FALSE(Holds(all.out, vendor)) << all.out;
        ToolResult validate = tool.run({"validate", id});
        EXPECT_EQ(validate.exitCode, 1) << validate.out << validate.err;
        EXPECT_TRUE(Holds(validate.out + validate.err, "alias file")) << validate.out;
        ToolResult activate = tool.run({"activate", id});
        EXPECT_EQ(activate.exitCode, 1);
        EXPECT_FALSE(server.exists("apps/" + id + "/.active"));

        // The real packages are not blocked: the alias file is written in its place whatever
        // the folder is called.
        if (std::string(vendor) != "pkgalias.conf") {
            ToolResult a = tool.run({"activate", "--with-requires", "sample/gallery"});
            EXPECT_EQ(a.exitCode, 0) << a.err;
            ToolResult u = tool.run({"uninstall", "sample/gallery"});
            EXPECT_EQ(u.exitCode, 0) << u.err;
        }
    }
}

TEST_F(LibraryNames, APackageNamedLikeALockBlocksNoOtherPackage) {
    server.addPackage("sample/gallery.lock", "name Lock\n");
    ToolResult a = tool.run({"activate", "--with-requires", "sample/gallery"});
    EXPECT_EQ(a.exitCode, 0) << a.err;
    ToolResult u = tool.run({"uninstall", "sample/gallery"});
    EXPECT_EQ(u.exitCode, 0) << u.err;
    ToolResult l = tool.run({"activate", "sample/gallery.lock"});
    EXPECT_EQ(l.exitCode, 0) << l.err;
}

TEST_F(LibraryNames, DotFoldersAreRefusedByEveryOperation) {
    server.addPackage("sample/.hidden", "name Hidden\n");
    for (const char* command : {"activate", "embed", "uninstall", "repair"}) {
        ToolResult r = tool.run({command, "sample/.hidden"});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(Holds(r.err, "begins with \".\"")) << command << ": " << r.err;
    }
    EXPECT_FALSE(server.exists("apps/sample/.hidden/.active"));
    EXPECT_FALSE(server.exists("apps/sample/.hidden/.embedded"));
}

// Repair while an activation's event command still runs: it waits for the package's lock, finds
// the package installed, and changes nothing.
TEST_F(LibraryNames, RepairWaitsForARunningActivation) {
    server.addPackage("slow/pkg", "name Slow\n"
                                  "oninstall command sleep 2\n"
                                  "<web>\nslow $(package)/htdocs\n</web>\n");
    if (platform::isWindows())
        GTEST_SKIP() << "the slow command is a POSIX program";
    ToolResult activate, repair;
    std::thread first([&] { activate = tool.run({"activate", "slow/pkg"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    repair = tool.run({"repair", "slow/pkg"});
    first.join();
    EXPECT_EQ(activate.exitCode, 0) << activate.err;
    EXPECT_EQ(repair.exitCode, 0) << repair.err;
    EXPECT_TRUE(Holds(repair.out, "installed; nothing to repair")) << repair.out;
    EXPECT_TRUE(server.exists("apps/slow/pkg/.active"));
    EXPECT_FALSE(server.exists("apps/slow/pkg/.embedded"));
    EXPECT_TRUE(Holds(server.readFile("apps/pkgalias.conf"), "#BEGIN:slow/pkg"));
}

// A repair killed while its onuninstall entry runs leaves a package that was not installed not
// installed: it writes no marker at any point.
TEST_F(LibraryNames, AnInterruptedRepairInstallsNothing) {
    if (platform::isWindows())
        GTEST_SKIP() << "the slow command and timeout(1) are POSIX programs";
    server.addPackage("slow/pkg", "name Slow\n"
                                  "onuninstall command sleep 5\n"
                                  "<web>\nslow $(package)/htdocs\n</web>\n");
    std::string line = "timeout -s KILL 1 '" + toolProgram() + "' --root '" + server.nativeRoot() +
                       "' repair slow/pkg >/dev/null 2>&1";
    EXPECT_NE(std::system(line.c_str()), 0); // killed
    EXPECT_FALSE(server.exists("apps/slow/pkg/.embedded"));
    EXPECT_FALSE(server.exists("apps/slow/pkg/.active"));
    ToolResult info = tool.run({"list", "--state", "installed"});
    EXPECT_FALSE(Holds(info.out, "slow/pkg")) << info.out;
    // A later activation installs it whole: events, block and marker.
    ToolResult a = tool.run({"activate", "slow/pkg"});
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_TRUE(Holds(server.readFile("apps/pkgalias.conf"), "#BEGIN:slow/pkg"));
}

} // namespace
} // namespace test
} // namespace tessaly
