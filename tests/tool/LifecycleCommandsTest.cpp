// activate, embed and uninstall through the tool: state changes, refusals and event failures.
#include "support/ToolRunner.h"

#include "host/platform.h"
#include "packaging/CPackage.h"

#include <chrono>
#include <thread>

namespace tessaly {
namespace test {
namespace {

class LifecycleCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};

    // Reads the state from the marker files on disk, not from what the tool reports, so a command
    // that prints success without changing anything is caught. The case of both files is tested
    // first; otherwise "active" would hide it.
    std::string markers(const std::string& id) {
        bool active = server.exists("apps/" + id + "/.active");
        bool embedded = server.exists("apps/" + id + "/.embedded");
        return active && embedded ? "both" : active ? "active" : embedded ? "embedded" : "none";
    }
};

// One row of the transition table. The fields before and after use the words that markers()
// returns, so the result can be compared directly.
struct TransitionCase {
    const char* before; // none, active, embedded, both
    const char* command;
    int exitCode;
    const char* after;
    const char* firstError; // first line on standard error, or "" for none
};

TEST_F(LifecycleCommandsTest, CommandsMoveThePackageBetweenStates) {
    // A successful move between active and embedded leaves one marker, so the command has to
    // remove the old one as well as write the new one. Refused commands exit 1 and must leave the
    // markers exactly as they were.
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
        // The folder is rebuilt for each row so that markers left by the previous row cannot
        // decide the outcome of this one.
        server.remove("apps/a/b");
        server.addPackage("a/b", "name B\n");
        std::string before = c.before;
        server.setActive("a/b", before == "active" || before == "both");
        server.setEmbedded("a/b", before == "embedded" || before == "both");

        ToolResult r = tool.run({c.command, "a/b"});
        EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
        EXPECT_EQ(markers("a/b"), c.after) << label;
        // An empty firstError is a demand of its own: standard error must then be wholly empty.
        // Otherwise the first line is compared, after an assertion that there is one to index.
        if (*c.firstError) {
            ASSERT_FALSE(r.errLines().empty()) << label;
            EXPECT_EQ(r.errLines()[0], c.firstError) << label;
        } else {
            EXPECT_EQ(r.err, "") << label;
        }
    }
}

TEST_F(LifecycleCommandsTest, ActivationRunsEventsAndWritesTheAliasBlock) {
    // Both event sections send their output to the same log inside the package folder. The log
    // shows that the commands really ran, and it can still be read after uninstall because the
    // package folder stays.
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
    // The block is looked for by its BEGIN and END lines, which carry the package id; what stands
    // between them is not checked here.
    std::vector<std::string> alias = server.readLines("apps/pkgalias.conf");
    EXPECT_TRUE(HasLine(alias, "#BEGIN:a/b"));
    EXPECT_TRUE(HasLine(alias, "#END:a/b"));

    ToolResult u = tool.run({"uninstall", "a/b"});
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_TRUE(Holds(server.readFile("apps/a/b/logs/install.log"), "removing b"));
    // Uninstall must take out the block as well as the marker, or the server would go on mapping
    // the alias of a package that is no longer installed.
    EXPECT_FALSE(HasLine(server.readLines("apps/pkgalias.conf"), "#BEGIN:a/b"));
    EXPECT_EQ(markers("a/b"), "none");
}

TEST_F(LifecycleCommandsTest, FailedInstallEventsLeaveThePackageAsItWas) {
    // Two failing commands tell whether the first failure stops the section. The expected count of
    // 2 shows that the second command is still run.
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
    // Failed install events must prevent the marker from being written; a package counted as
    // active here would have run none of its setup successfully.
    EXPECT_EQ(markers("a/b"), "none");
}

TEST_F(LifecycleCommandsTest, PackagesThatCannotBeReadAreRefused) {
    // Left to itself the library would mark a package without package.conf active.
    server.makeFolder("apps/a/noconf");
    for (const char* command : {"activate", "embed"}) {
        ToolResult r = tool.run({command, "a/noconf"});
        EXPECT_EQ(r.exitCode, 1) << command;
        ASSERT_FALSE(r.errLines().empty()) << command;
        // The error names the program and the command before the reason, so the expected text is
        // put together from the command of this round.
        EXPECT_TRUE(Holds(r.errLines()[0], std::string("tessaly-pkg: ") + command +
                                               ": The package configuration file cannot be read."))
            << command;
        EXPECT_EQ(markers("a/noconf"), "none") << command;

        // Here the folder itself is absent, whereas a/noconf has a folder without a configuration
        // file. The two causes have to be told apart by their messages.
        ToolResult missing = tool.run({command, "a/missing"});
        EXPECT_EQ(missing.exitCode, 1) << command;
        EXPECT_TRUE(Holds(missing.err, "The folder for this package cannot be located."));
    }
}

// Ids that reach outside the apps folder: every lifecycle command exits 1 and nothing is run or
// written, also where the id would lead.
TEST_F(LifecycleCommandsTest, HostileIdsAreRefused) {
    // The target is a complete package with an active marker. A refusal therefore cannot come from
    // a missing file, and uninstall or repair would have something to change if the id were
    // followed.
    server.writeFile("outside/evil/package.conf", "name Evil\n<web>\nevil $(package)\n</web>\n");
    server.writeFile("outside/evil/.active", "format\t100\nstatus\tactivated\ndate\t1\n");
    // The ids cover a leading parent step, parent steps after an ordinary vendor name, backslashes
    // as separators, and a leading slash.
    for (const char* id :
         {"../outside/evil", "a/../../outside/evil", "..\\outside\\evil", "/outside/evil"}) {
        for (const char* command : {"activate", "embed", "uninstall", "repair"}) {
            ToolResult r = tool.run({command, id});
            EXPECT_EQ(r.exitCode, 1) << command << " " << id << "\n" << r.err;
            EXPECT_FALSE(r.err.empty()) << command << " " << id;
        }
    }
    // These are the traces an operation could leave: the alias file and the update stamp in apps,
    // a new marker, a lost marker, a lock beside the target folder, and a working folder next to
    // it.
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
    // The copy writes the names of its files to copy.lst, and the delete entry reads that list.
    // The file under installed therefore vanishes if the onuninstall events are run, which makes
    // their effect visible to the test.
    server.addPackage("a/b", "name B\n"
                             "oninstall copy -sources $(package)/files/* -destdir "
                             "$(package)/installed -copylist $(package)/copy.lst\n"
                             "onuninstall delete -filelist $(package)/copy.lst\n"
                             "<web>\nb $(package)/htdocs\n</web>\n");
    server.writeFile("apps/a/b/files/one.txt", "one");
    ASSERT_EQ(tool.run({"activate", "a/b"}).exitCode, 0);
    server.setActive("a/b", false); // what a kill just before the marker leaves
    // Confirms that the half-done state really exists before repair is tried: the copied file and
    // the alias block are there while the marker is not. Without these checks repair could pass
    // with nothing to undo.
    ASSERT_TRUE(server.exists("apps/a/b/installed/one.txt"));
    ASSERT_NE(server.readFile("apps/pkgalias.conf").find("#BEGIN:a/b"), std::string::npos);
    EXPECT_EQ(tool.run({"uninstall", "a/b"}).exitCode, 1);

    ToolResult r = tool.run({"repair", "a/b"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the last line is compared, so lines printed earlier while the events run do not matter.
    EXPECT_EQ(r.outLines().back(), "a/b: repaired; not installed");
    EXPECT_EQ(markers("a/b"), "none");
    EXPECT_FALSE(server.exists("apps/a/b/installed/one.txt"));
    EXPECT_EQ(server.readFile("apps/pkgalias.conf").find("#BEGIN:a/b"), std::string::npos);

    // Activation starts afresh; an installed package is not touched by repair.
    EXPECT_EQ(tool.run({"activate", "a/b"}).exitCode, 0);
    // This time the marker is present, so repair must not run the onuninstall events. If it did,
    // the copied file would be gone in the last check.
    r = tool.run({"repair", "a/b"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(markers("a/b"), "active");
    EXPECT_TRUE(server.exists("apps/a/b/installed/one.txt"));
}

// The helper that waits and then leaves a mark, as an event command line.
std::string treeCommand(const std::string& mode, int milliseconds, const std::string& file) {
    std::string program = std::string(TEST_HELPER_DIR) + "/ty_tree_child";
    if (platform::isWindows()) {
        program += ".exe";
        // Only the program path is converted here; callers pass a file that nativePath has already
        // put in the form of the platform.
        for (char& c : program)
            if (c == '/')
                c = '\\';
    }
    return "command \"" + program + "\" " + mode + " " + std::to_string(milliseconds) + " \"" +
           file + "\"\n";
}

// The steady clock is not affected by adjustments of the system time, so the time limits checked
// with it stay meaningful.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(LifecycleCommandsTest, UnderJsonTheEchoGoesToStandardErrorAndOneObjectIsPrinted) {
    // The install command succeeds and prints something, while the uninstall command fails. One
    // package thus serves to check both the rerouted echo and the warning.
    server.addPackage("a/b", "<oninstall>\ncommand echo hello\n</oninstall>\n"
                             "<onuninstall>\ncommand exit 2\n</onuninstall>\n");
    ToolResult a = tool.run({"--json", "activate", "a/b"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    // The whole of standard output is compared, so an echo line that slipped in before the object
    // would fail the test and would also break a program that parses it.
    EXPECT_EQ(a.outLines(),
              std::vector<std::string>({"{\"id\":\"a/b\",\"operation\":\"activate\",\"state\":"
                                        "\"active\",\"warnings\":[],\"installed-first\":[]}"}));
    EXPECT_TRUE(Holds(a.err, "\tCommand: echo hello"));

    // A failed onuninstall entry is a warning: the object carries it, and nothing of the
    // failure's own echo reaches standard output.
    ToolResult u = tool.run({"--json", "uninstall", "a/b"});
    // A failing onuninstall entry does not stop the removal, so the exit code stays 0. This
    // differs from oninstall, where a failure makes the command exit 1.
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_TRUE(Begins(u.out, "{\"id\":\"a/b\",\"operation\":\"uninstall\",\"state\":\"not "
                              "installed\",\"warnings\":[\"There were 1 package event errors"));
    EXPECT_EQ(u.outLines().size(), 1u) << u.out;
    EXPECT_TRUE(Holds(u.err, "Error detected in running command"));

    // The marker went with the uninstall above, so repair treats the package as not installed. The
    // sentence it prints without --json is carried in the message field.
    ToolResult r = tool.run({"--json", "repair", "a/b"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Holds(r.out, "\"message\":\"a/b: repaired; not installed\"}"));

    server.addPackage("a/fails", "<oninstall>\ncommand exit 3\n</oninstall>\n");
    ToolResult f = tool.run({"--json", "activate", "a/fails"});
    EXPECT_EQ(f.exitCode, 1);
    // A failed activation prints no document at all, not even null, so a caller must look at the
    // exit code before parsing.
    EXPECT_EQ(f.out, "");
}

TEST_F(LifecycleCommandsTest, ACommandPastItsLimitIsEndedWithWhatItStarted) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        int exitCode;
        bool ranToItsEnd;
    };
    // The helper waits 2500 ms. Without a limit the run must take at least 2.4 s; with a limit of
    // 1000 ms it must end before that. The same threshold divides the two cases, and the small
    // margin below 2.5 allows for timer differences.
    const Case cases[] = {
        {"no limit", {}, 0, true},
        {"limit of 1 s", {"--command-timeout", "1"}, 1, false},
    };
    for (const Case& c : cases) {
        // The package and the marks of the previous case are removed, since an old mark would look
        // like one left by a process of this run.
        server.remove("apps/a");
        server.remove("marks");
        server.makeFolder("marks");
        // The helper opens this path itself, outside the tool, so it needs the full native form
        // and not one relative to the server root.
        const std::string mark = server.nativePath("marks/tree");
        server.addPackage("a/slow", "<oninstall>\nstdout $(package)/logs/events.log\n" +
                                        treeCommand("tree", 2500, mark) + "</oninstall>\n");
        std::vector<std::string> args = {"activate", "a/slow"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto start = std::chrono::steady_clock::now();
        ToolResult r = tool.run(args);
        double took = secondsSince(start);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.label << "\n" << r.err;
        if (c.ranToItsEnd) {
            EXPECT_GE(took, 2.4) << c.label;
        } else {
            EXPECT_LT(took, 2.4) << c.label;
            EXPECT_TRUE(Holds(r.err, "ran past its time limit of 1000 ms and was ended"));
            // The time limit is reported twice, on standard error for the caller and in the log
            // that the stdout line of the package names.
            EXPECT_TRUE(Holds(server.readFile("apps/a/slow/logs/events.log"),
                              "The command ran past its time limit and was ended."));
            EXPECT_EQ(markers("a/slow"), "none");
        }
        // Both processes of the tree started; after their time has passed, either both left
        // their mark or neither did.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        // The two started files prove that parent and child were running. Without them, missing
        // final marks could also mean that the helper was not launched. The pause of 3500 ms is
        // longer than the helper's 2500 ms, so a survivor would have had time to leave its mark.
        EXPECT_TRUE(server.exists("marks/tree.started")) << c.label;
        EXPECT_TRUE(server.exists("marks/tree.child.started")) << c.label;
        EXPECT_EQ(server.exists("marks/tree"), c.ranToItsEnd) << c.label;
        EXPECT_EQ(server.exists("marks/tree.child"), c.ranToItsEnd) << c.label;
    }
}

TEST_F(LifecycleCommandsTest, TwoToolProcessesContendForOneLock) {
    server.makeFolder("marks");
    const std::string mark = server.nativePath("marks/holder");
    // The wait of 6000 ms has to outlast both the polling below and the limited attempt of 1.5 s;
    // a shorter one could free the lock before the second process gives up.
    server.addPackage("a/slow",
                      "<oninstall>\n" + treeCommand("leaf", 6000, mark) + "</oninstall>\n");
    ToolResult holder;
    // The thread writes to holder by reference, so holder may be read only after the join.
    std::thread first([&] { holder = tool.run({"activate", "a/slow"}); });
    // The first process holds the lock once its command runs.
    auto start = std::chrono::steady_clock::now();
    // Polls every 20 ms instead of sleeping for a fixed time, and gives up after 20 s so that a
    // helper that does not start fails the test instead of hanging it.
    while (!server.exists("marks/holder.started") && secondsSince(start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.exists("marks/holder.started"));

    start = std::chrono::steady_clock::now();
    // Fractions of a second are accepted. The lower bound of 1.4 s shows that the process really
    // waited and did not give up at once.
    ToolResult limited = tool.run({"activate", "a/slow", "--lock-timeout", "1.5"});
    double took = secondsSince(start);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.out, "");
    EXPECT_GE(took, 1.4);
    std::vector<std::string> err = limited.errLines();
    ASSERT_GE(err.size(), 2u) << limited.err;
    EXPECT_EQ(err[0], "waiting for the lock of a/slow (held by another operation)");
    EXPECT_TRUE(Begins(err[1], "Package a/slow is locked by another operation; gave up after"));
    EXPECT_TRUE(Holds(err[1], "nothing was changed"));
    EXPECT_FALSE(server.exists("marks/holder")); // the first one was still at work

    // Without a limit the second waits, told so, and then finds the first one's result.
    ToolResult patient = tool.run({"--json", "activate", "a/slow"});
    // The second process could finish only after the first released its lock, so this join is
    // short. It must come before holder is read.
    first.join();
    EXPECT_EQ(holder.exitCode, 0) << holder.err;
    EXPECT_EQ(patient.exitCode, 1);
    EXPECT_EQ(patient.out, "");
    ASSERT_FALSE(patient.errLines().empty());
    EXPECT_EQ(patient.errLines()[0], "waiting for the lock of a/slow (held by another operation)");
    // The marker was written while the second process waited, and it still sees it. The state is
    // thus judged after the lock is obtained, which keeps the events from running a second time.
    EXPECT_TRUE(HasLine(patient.errLines(), "Package a/slow is already active"));
    EXPECT_EQ(markers("a/slow"), "active");
}

TEST_F(LifecycleCommandsTest, TimeOptionsTakeSeconds) {
    server.addPackage("a/b", "name B\n");
    // Exit code 2 stands for a command line that is not accepted, as opposed to 1 for an operation
    // that failed. A command limit of 0 is refused, as are empty, negative and non-numeric values;
    // the last row combines two options that exclude each other.
    const std::vector<std::vector<std::string>> bad = {
        {"activate", "a/b", "--lock-timeout", "soon"},
        {"activate", "a/b", "--lock-timeout", "-1"},
        {"uninstall", "a/b", "--command-timeout", "0"},
        {"embed", "a/b", "--command-timeout", ""},
        {"activate", "a/b", "--force", "--with-requires"},
    };
    for (const auto& args : bad) {
        ToolResult r = tool.run(args);
        EXPECT_EQ(r.exitCode, 2) << args[2] << " " << args.back();
        // A rejected command line must be noticed before any work begins, so the package still has
        // no marker.
        EXPECT_EQ(markers("a/b"), "none");
    }
    // Zero is a valid lock limit, unlike a command limit of zero: with the lock free, the
    // activation goes through.
    EXPECT_EQ(tool.run({"activate", "a/b", "--lock-timeout", "0"}).exitCode, 0);
}

} // namespace
} // namespace test
} // namespace tessaly
