// activate, embed and uninstall through the tool: state changes, refusals and event failures.
#include "support/ToolRunner.h"

#include "packaging/CPackage.h"

namespace tessaly {
namespace test {
namespace {

class LifecycleCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};

    std::string markers(const std::string& id) {
        bool active = server.exists("apps/" + id + "/.active");
        bool embedded = server.exists("apps/" + id + "/.embedded");
        return active && embedded ? "both" : active ? "active" : embedded ? "embedded" : "none";
    }
};

struct TransitionCase {
    const char* before; // none, active, embedded, both
    const char* command;
    int exitCode;
    const char* after;
    const char* firstError; // first line on standard error, or "" for none
};

TEST_F(LifecycleCommandsTest, CommandsMoveThePackageBetweenStates) {
    const TransitionCase cases[] = {
        {"none", "activate", 0, "active", ""},
        {"none", "embed", 0, "embedded", ""},
        {"active", "embed", 0, "embedded", ""},
        {"embedded", "activate", 0, "active", ""},
        {"active", "activate", 1, "active", "Package a/b is already active"},
        {"both", "embed", 1, "both", "Package a/b is already embedded"},
        {"none", "uninstall", 1, "none", "Package a/b is not installed"},
        {"active", "uninstall", 0, "none", ""},
        {"embedded", "uninstall", 0, "none", ""},
        {"both", "uninstall", 0, "embedded", ""}, // loses .active only
    };
    for (const TransitionCase& c : cases) {
        std::string label = std::string(c.before) + " " + c.command;
        server.remove("apps/a/b");
        server.addPackage("a/b", "name B\n");
        std::string before = c.before;
        server.setActive("a/b", before == "active" || before == "both");
        server.setEmbedded("a/b", before == "embedded" || before == "both");

        ToolResult r = tool.run({c.command, "a/b"});
        EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
        EXPECT_EQ(markers("a/b"), c.after) << label;
        if (*c.firstError) {
            ASSERT_FALSE(r.errLines().empty()) << label;
            EXPECT_EQ(r.errLines()[0], c.firstError) << label;
        } else {
            EXPECT_EQ(r.err, "") << label;
        }
    }
}

TEST_F(LifecycleCommandsTest, ActivationRunsEventsAndWritesTheAliasBlock) {
    server.addPackage("a/b", "<web browsable>\n"
                             "site $(package)/htdocs\n"
                             "</web>\n"
                             "<oninstall>\n"
                             "stdout $(package)/logs/install.log\n"
                             "command echo installing b\n"
                             "</oninstall>\n"
                             "<onuninstall>\n"
                             "stdout $(package)/logs/install.log\n"
                             "command echo removing b\n"
                             "</onuninstall>\n");
    ToolResult r = tool.run({"activate", "a/b"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Holds(server.readFile("apps/a/b/logs/install.log"), "installing b"));
    std::vector<std::string> alias = server.readLines("apps/pkgalias.conf");
    EXPECT_TRUE(HasLine(alias, "#BEGIN:a/b"));
    EXPECT_TRUE(HasLine(alias, "#END:a/b"));

    ToolResult u = tool.run({"uninstall", "a/b"});
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_TRUE(Holds(server.readFile("apps/a/b/logs/install.log"), "removing b"));
    EXPECT_FALSE(HasLine(server.readLines("apps/pkgalias.conf"), "#BEGIN:a/b"));
    EXPECT_EQ(markers("a/b"), "none");
}

TEST_F(LifecycleCommandsTest, FailedInstallEventsLeaveThePackageAsItWas) {
    server.addPackage("a/b", "<oninstall>\n"
                             "command exit 3\n"
                             "command exit 4\n"
                             "</oninstall>\n");
    ToolResult r = tool.run({"activate", "a/b"});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> err = r.errLines();
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], "There were 2 package event errors.");
    EXPECT_EQ(err[1], "Unable to install a/b.");
    EXPECT_EQ(markers("a/b"), "none");
}

TEST_F(LifecycleCommandsTest, PackagesThatCannotBeReadAreRefused) {
    // Left to itself the library would mark a package without package.conf active.
    server.makeFolder("apps/a/noconf");
    for (const char* command : {"activate", "embed"}) {
        ToolResult r = tool.run({command, "a/noconf"});
        EXPECT_EQ(r.exitCode, 1) << command;
        ASSERT_FALSE(r.errLines().empty()) << command;
        EXPECT_TRUE(Holds(r.errLines()[0], std::string("tessaly-pkg: ") + command +
                                               ": The package configuration file cannot be read."))
            << command;
        EXPECT_EQ(markers("a/noconf"), "none") << command;

        ToolResult missing = tool.run({command, "a/missing"});
        EXPECT_EQ(missing.exitCode, 1) << command;
        EXPECT_TRUE(Holds(missing.err, "The folder for this package cannot be located."));
    }
}

// Ids that reach outside the apps folder: every lifecycle command exits 1 and nothing is run or
// written, also where the id would lead.
TEST_F(LifecycleCommandsTest, HostileIdsAreRefused) {
    server.writeFile("outside/evil/package.conf", "name Evil\n<web>\nevil $(package)\n</web>\n");
    server.writeFile("outside/evil/.active", "format\t100\nstatus\tactivated\ndate\t1\n");
    for (const char* id :
         {"../outside/evil", "a/../../outside/evil", "..\\outside\\evil", "/outside/evil"}) {
        for (const char* command : {"activate", "embed", "uninstall", "repair"}) {
            ToolResult r = tool.run({command, id});
            EXPECT_EQ(r.exitCode, 1) << command << " " << id << "\n" << r.err;
            EXPECT_FALSE(r.err.empty()) << command << " " << id;
        }
    }
    EXPECT_FALSE(server.exists("apps/pkgalias.conf"));
    EXPECT_FALSE(server.exists("apps/.update"));
    EXPECT_FALSE(server.exists("outside/evil/.embedded"));
    EXPECT_TRUE(server.exists("outside/evil/.active"));
    EXPECT_FALSE(server.exists("outside/evil.lock"));
    EXPECT_FALSE(server.exists("outside/.tessaly"));
}

// An activation that stopped after its events and its alias block (the process was killed
// before the marker): uninstall refuses, repair undoes it.
TEST_F(LifecycleCommandsTest, RepairUndoesAHalfDoneActivation) {
    server.addPackage("a/b", "name B\n"
                             "oninstall copy -sources $(package)/files/* -destdir "
                             "$(package)/installed -copylist $(package)/copy.lst\n"
                             "onuninstall delete -filelist $(package)/copy.lst\n"
                             "<web>\nb $(package)/htdocs\n</web>\n");
    server.writeFile("apps/a/b/files/one.txt", "one");
    ASSERT_EQ(tool.run({"activate", "a/b"}).exitCode, 0);
    server.setActive("a/b", false); // what a kill just before the marker leaves
    ASSERT_TRUE(server.exists("apps/a/b/installed/one.txt"));
    ASSERT_NE(server.readFile("apps/pkgalias.conf").find("#BEGIN:a/b"), std::string::npos);
    EXPECT_EQ(tool.run({"uninstall", "a/b"}).exitCode, 1);

    ToolResult r = tool.run({"repair", "a/b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines().back(), "a/b: repaired; not installed");
    EXPECT_EQ(markers("a/b"), "none");
    EXPECT_FALSE(server.exists("apps/a/b/installed/one.txt"));
    EXPECT_EQ(server.readFile("apps/pkgalias.conf").find("#BEGIN:a/b"), std::string::npos);

    // Activation starts afresh; an installed package is not touched by repair.
    EXPECT_EQ(tool.run({"activate", "a/b"}).exitCode, 0);
    r = tool.run({"repair", "a/b"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(markers("a/b"), "active");
    EXPECT_TRUE(server.exists("apps/a/b/installed/one.txt"));
}

} // namespace
} // namespace test
} // namespace tessaly
