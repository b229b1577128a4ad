// The command line of tessaly-pkg: help, usage errors, the server root and drive mapping.
#include "support/ToolRunner.h"

#include "host/platform.h"

namespace tessaly {
namespace test {
namespace {

// Tests call run when the root is of no interest to them, and runBare when they pass the root
// themselves, take it from the environment or need none. Throughout, exit code 2 stands for a
// wrong command line and 1 for a command that could not do its work.
class CommandLineTest : public ServerTest {
protected:
    ToolRunner tool{server};
};

// Every command the tool offers; help must explain each one.
const char* const Commands[] = {
    "list",          "info",     "settings",  "activate",      "embed",      "uninstall",
    "requires",      "validate", "data find", "data relative", "data match", "version",
    "updated-since", "globals",  "status",    "repair",        "audit",      "journal"};

// Splits at single spaces. For "data find", of length 9, the space at 4 gives "data" and start
// becomes 5; no further space is found, so end is 9, "find" is added, and start becomes 10, which
// ends the loop. An empty text gives one empty word, because start may equal the size.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST_F(CommandLineTest, OverallHelpNamesEveryCommand) {
    ToolResult r = tool.runBare({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Holds(r.out, "usage: tessaly-pkg [--root DIR] [--drive X=DIR]... COMMAND"));
    // The line break and two spaces before the name and the space after it tie the match to an
    // entry of the command list, so that a word such as list or version in running text does not
    // count.
    for (const char* command : Commands)
        EXPECT_TRUE(Holds(r.out, "\n  " + std::string(command) + " ")) << command;
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandLineTest, EachCommandHasItsOwnHelp) {
    for (const char* command : Commands) {
        // A name such as "data find" has to reach the tool as two arguments, as a shell would pass
        // it.
        std::vector<std::string> args = words(command);
        args.push_back("--help");
        ToolResult r = tool.runBare(args);
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(Begins(r.out, "usage: tessaly-pkg [--root DIR] [--drive X=DIR]... " +
                                      std::string(command)))
            << command;
        EXPECT_TRUE(Holds(r.out, "Exit code")) << command;
    }
    // The word data alone is no complete command, yet its help must work and lead to the commands
    // below it.
    ToolResult group = tool.runBare({"data", "--help"});
    EXPECT_EQ(group.exitCode, 0);
    EXPECT_TRUE(Holds(group.out, "data find"));
    EXPECT_TRUE(Holds(group.out, "data match"));
}

// The arguments are given as after the program name. The message is looked for anywhere in the
// first line, so a case does not depend on what the tool puts in front of it.
struct UsageCase {
    std::vector<std::string> args;
    const char* message; // part of the first line on standard error
};

TEST_F(CommandLineTest, UsageErrorsExitWithTwoAndAUsageLine) {
    // Package a/b is not created here, so these mistakes must be found from the arguments alone.
    // The three bad SECONDS differ: no number at all, a number with a tail that a lax reader would
    // take as 12, and twenty nines, which is more than 64 bits can hold.
    const UsageCase cases[] = {
        {{}, "no command given"},
        {{"bogus"}, "unknown command bogus"},
        {{"requires"}, "requires: missing ID"},
        {{"settings", "a/b"}, "settings: missing KEYWORD"},
        {{"requires", "a/b", "c/d"}, "unexpected argument c/d"},
        {{"requires", "a/b", "--frobnicate"}, "unknown option --frobnicate for requires"},
        {{"list", "--state"}, "option --state needs a value"},
        {{"list", "--state", "sideways"}, "unknown state sideways"},
        {{"requires", "a/b", "--base=yes"}, "option --base takes no value"},
        {{"settings", "a/b", "colour"}, "unknown keyword colour"},
        {{"settings", "a/b", "20"}, "unknown keyword 20"},
        {{"settings", "a/b", "web", "--nested", "site"}, "unknown keyword site"},
        {{"updated-since", "soon"}, "SECONDS must be a whole number"},
        {{"updated-since", "12x"}, "SECONDS must be a whole number"},
        {{"updated-since", "99999999999999999999"}, "SECONDS must be a whole number"},
        {{"data"}, "data needs a command: find, relative or match"},
        {{"data", "fetch", "x"}, "unknown command data fetch"},
        {{"--drive", "nonsense", "requires", "a/b"}, "--drive needs X=DIR"},
    };
    for (const UsageCase& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        // run is used and not runBare, so that a missing server root cannot be the reason for exit
        // code 2.
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        std::vector<std::string> err = r.errLines();
        // At least two lines are needed before err[0] and err[1] are read: the message, then the
        // usage line.
        ASSERT_GE(err.size(), 2u) << label;
        EXPECT_TRUE(Holds(err[0], c.message)) << label;
        EXPECT_TRUE(Begins(err[1], "usage: tessaly-pkg")) << label;
    }
}

TEST_F(CommandLineTest, RootComesFromTheOptionOrTheEnvironment) {
    server.addPackage("a/b", "name Alpha\n");
    {
        // Each block has its own ScopedEnvironment, so the three states of TESSALY_ROOT (unset,
        // right and wrong) do not mix.
        ScopedEnvironment unset("TESSALY_ROOT", nullptr);
        ToolResult r = tool.runBare({"settings", "a/b", "name"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(Holds(r.err, "no server root: give --root DIR or set TESSALY_ROOT"));
        // An empty folder name is refused with its own message and is not treated as if the option
        // had been left out.
        ToolResult empty = tool.runBare({"--root", "", "settings", "a/b", "name"});
        EXPECT_EQ(empty.exitCode, 2);
        EXPECT_TRUE(Holds(empty.err, "option --root needs a folder"));
    }
    {
        ScopedEnvironment set("TESSALY_ROOT", server.nativeRoot().c_str());
        ToolResult r = tool.runBare({"settings", "a/b", "name"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The value is followed by a tab with nothing behind it, so the trailing tab is part of
        // the expected line.
        EXPECT_EQ(r.outLines(), std::vector<std::string>({"name\tAlpha\t"}));
    }
    {
        // The option wins over the environment, and may follow the command.
        ScopedEnvironment elsewhere("TESSALY_ROOT", server.nativePath("nowhere").c_str());
        // The environment names a folder that does not exist, so the command can only succeed if
        // the option is used. It stands after the arguments of settings to show that its place
        // does not matter.
        ToolResult r = tool.runBare({"settings", "a/b", "name", "--root", server.nativeRoot()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.outLines(), std::vector<std::string>({"name\tAlpha\t"}));
    }
}

TEST_F(CommandLineTest, DriveMapsWindowsPathsOnPosixHosts) {
    if (platform::isWindows())
        GTEST_SKIP() << "drive letters are the system's own on Windows; --drive is ignored there";
    // The data folder is not created: settings reports the path that the package names, whether or
    // not it is there.
    server.addPackage("a/b", "name Alpha\ndata $(package)/data\n");
    // Q stands for the server folder and the root is given as Q:/, so the root and the paths
    // derived from it all depend on the mapping.
    ToolResult r = tool.runBare(
        {"--drive", "Q=" + server.nativeRoot(), "--root", "Q:/", "settings", "a/b", "data"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Printed natively, the mapped folder; in the library's form, the drive.
    EXPECT_EQ(r.outLines(),
              std::vector<std::string>({"data\t" + server.nativeRoot() + "/apps/a/b/data\t"}));
    // The same query with library paths keeps the drive letter and backslashes, where the run
    // above printed the host's own folder.
    ToolResult library = tool.runBare({"--drive", "Q=" + server.nativeRoot(), "--root", "Q:/",
                                       "--library-paths", "settings", "a/b", "data"});
    EXPECT_EQ(library.outLines(), std::vector<std::string>({"data\tQ:\\apps\\a\\b\\data\t"}));
    // Without the mapping the drive letter falls away and the root becomes that of the host, hence
    // /apps in the message. The check relies on the host having no folder /apps. The arguments are
    // well formed, so the exit code is 1 and not 2.
    ToolResult unmapped = tool.runBare({"--root", "Q:/", "settings", "a/b", "name"});
    EXPECT_EQ(unmapped.exitCode, 1);
    EXPECT_EQ(unmapped.out, "");
    EXPECT_TRUE(Holds(unmapped.err, "tessaly-pkg: the apps folder /apps does not exist"))
        << unmapped.err;
}

TEST_F(CommandLineTest, VersionNeedsNoRootAndWinsOverTheCommand) {
    ScopedEnvironment unset("TESSALY_ROOT", nullptr);
    // With no root set, list by itself would fail, so exit code 0 for the second form shows that
    // the version is printed before the command is looked at.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"list", "--version"}}) {
        ToolResult r = tool.runBare(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The text and the macro are joined by the compiler, so PACKAGING_VERSION must be a string
        // literal.
        EXPECT_EQ(r.outLines(), std::vector<std::string>({"tessaly-pkg " PACKAGING_VERSION}));
        EXPECT_EQ(r.err, "");
    }
    // TESSALY_ROOT is still unset and a missing root also gives exit code 2, so the message has to
    // be checked to tell the two errors apart.
    ToolResult valued = tool.runBare({"--json=yes", "list"});
    EXPECT_EQ(valued.exitCode, 2);
    EXPECT_TRUE(Holds(valued.err, "option --json takes no value"));
}

// Every command refuses a root it cannot work in, and none creates one.
TEST_F(CommandLineTest, EveryCommandNeedsTheRootAndItsAppsFolder) {
    server.writeFile("file", "not a folder");
    server.makeFolder("empty");
    server.writeFile("appsfile/apps", "not a folder");
    // message is the beginning of what follows the program name on standard error. It stops before
    // the path and tells which of the two folders is blamed.
    struct RootCase {
        const char* label;
        std::string root;
        std::string message;
    };
    // A missing root and a root that is a file are blamed on the root. If the root is a folder, a
    // missing apps and an apps that is a file are blamed on the apps folder.
    const RootCase roots[] = {
        {"missing", server.nativePath("nowhere"), "the server root "},
        {"a file", server.nativePath("file"), "the server root "},
        {"no apps", server.nativePath("empty"), "the apps folder "},
        {"apps a file", server.nativePath("appsfile"), "the apps folder "},
    };
    // Commands that would write, such as activate and globals --store, are in the list because
    // they could create folders on the way to failing.
    const std::vector<std::string> commands[] = {
        {"list"},
        {"info", "a/b"},
        {"settings", "a/b", "name"},
        {"activate", "a/b"},
        {"embed", "a/b"},
        {"uninstall", "a/b"},
        {"requires", "a/b"},
        {"validate"},
        {"data", "find", "x"},
        {"data", "relative", "x"},
        {"data", "match", "x"},
        {"version"},
        {"updated-since", "0"},
        {"globals"},
        {"globals", "--store"},
    };
    for (const RootCase& root : roots) {
        for (const std::vector<std::string>& command : commands) {
            // Asking for JSON must not change how the failure is told: standard output stays empty
            // and the message goes to standard error.
            std::vector<std::string> args = {"--root", root.root, "--json"};
            args.insert(args.end(), command.begin(), command.end());
            ToolResult r = tool.runBare(args);
            EXPECT_EQ(r.exitCode, 1) << root.label << ": " << command[0];
            EXPECT_EQ(r.out, "") << root.label << ": " << command[0];
            EXPECT_TRUE(Holds(r.err, "tessaly-pkg: " + root.message)) << root.label;
        }
    }
    // Checked after all the combinations have run, so that a folder left by any one of them would
    // be noticed.
    EXPECT_FALSE(server.exists("nowhere"));
    EXPECT_FALSE(server.exists("empty/apps"));
    EXPECT_FALSE(server.exists("empty/globals"));
}

} // namespace
} // namespace test
} // namespace tessaly
