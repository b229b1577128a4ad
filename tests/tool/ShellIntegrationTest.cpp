// The manual page against the tool's help, and bash completion driven as bash drives it.
#include "support/ToolRunner.h"

#include "host/platform.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tessaly {
namespace test {
namespace {

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that.
std::string sourceFile(const std::string& relative) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The left column of the rows of a help section ("  NAME    text").
std::vector<std::string> rows(const std::string& help, const std::string& section) {
    std::vector<std::string> names;
    bool inside = false;
    // Rows are collected from the line that starts with the section text up to the next empty
    // line. Matching only the start lets a caller pass "Global options" without the rest of the
    // heading.
    for (const std::string& line : SplitLines(help)) {
        if (line.compare(0, section.size(), section) == 0) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside && line.size() > 2 && line[2] != ' ') {
            // The name ends at the first double blank, so "  data find    text" gives "data find"
            // with its single blank kept. A row without a double blank is taken whole. Lines
            // indented deeper than two blanks continue the text above and are skipped.
            size_t end = line.find("  ", 2);
            names.push_back(line.substr(2, end == std::string::npos ? end : end - 2));
        }
    }
    return names;
}

class ShellIntegrationTest : public ServerTest {
protected:
    ToolRunner tool{server};

    // Runs a bash script below the root; true when bash ended with 0. Its output is in out.
    bool runBash(const std::string& script, std::string& out) const {
        // Every call writes the same two files, so a second run in one test replaces the script
        // and output of the first. The paths stand in single quotes for the shell, which keeps
        // blanks in them intact.
        server.writeFile("complete.sh", script);
        const std::string file = server.nativePath("complete.out");
        bool ok =
            std::system(
                ("bash '" + server.nativePath("complete.sh") + "' > '" + file + "'").c_str()) == 0;
        out = server.readFile("complete.out");
        return ok;
    }
};

TEST_F(ShellIntegrationTest, ManualPageNamesEveryCommandAndOption) {
    std::string page = sourceFile("tools/share/tessaly-pkg.1.in");
    // Stops here when the page could not be read; otherwise each command and option would be
    // reported as missing from it.
    ASSERT_FALSE(page.empty());
    // The page as it reads: roff's escaped hyphens and font changes removed.
    std::string text;
    // Takes out the markup so that names can be searched as plain text: "\fB\-\-json\fR" becomes
    // "--json". A hyphen escape is two characters and a font change three; the loop's own step
    // takes the last character of each.
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) {
            text += '-';
            ++i;
        } else if (page.compare(i, 2, "\\f") == 0) {
            i += 2;
        } else {
            text += page[i];
        }
    }
    // The first word (or quoted words) of the bold lines: the commands' entries.
    std::set<std::string> entries;
    // The test for ".B" also accepts requests that begin with it, such as .BR and .BI. A line
    // without a blank has no argument and is passed over.
    for (const std::string& line : SplitLines(text)) {
        if (line.compare(0, 2, ".B") != 0 || line.find(' ') == std::string::npos)
            continue;
        std::string rest = line.substr(line.find(' ') + 1);
        // A command of several words is quoted in the page: from .B "data find" the entry is data
        // find, from .B list it is list.
        entries.insert(rest[0] == '"' ? rest.substr(1, rest.find('"', 1) - 1)
                                      : rest.substr(0, rest.find(' ')));
    }
    std::string help = tool.runBare({"--help"}).out;
    std::vector<std::string> commands = rows(help, "Commands:");
    // Guards the parsing itself. If the help changed its layout and rows() found nothing, the loop
    // over the commands would pass without checking a single one.
    ASSERT_GE(commands.size(), 14u);
    for (const std::string& global : rows(help, "Global options")) {
        // The row may hold an argument or a second spelling after the name. Only the part before
        // the first blank is looked up, without the comma that separates spellings.
        std::string name = global.substr(0, global.find(' '));
        if (name.back() == ',')
            name.pop_back();
        EXPECT_TRUE(Holds(text, name))
            << "global option " << name << ": add it to tools/share/tessaly-pkg.1.in";
    }
    for (const std::string& command : commands) {
        EXPECT_TRUE(entries.count(command))
            << "command " << command << ": add an entry to tools/share/tessaly-pkg.1.in";
        // A command of two words must reach the tool as two arguments, so "data find" is run as
        // data, find, --help.
        std::vector<std::string> args;
        std::istringstream words(command);
        for (std::string word; words >> word;)
            args.push_back(word);
        args.push_back("--help");
        // The options come from each command's own help, so a new option is checked without a
        // change to this test.
        for (const std::string& option : rows(tool.runBare(args).out, "Options:"))
            EXPECT_TRUE(Holds(text, option.substr(0, option.find(' '))))
                << command << " " << option << ": add it to tools/share/tessaly-pkg.1.in";
    }
}

TEST_F(ShellIntegrationTest, BashCompletesCommandsOptionsAndPackageIds) {
    if (platform::isWindows())
        GTEST_SKIP() << "bash completion is for POSIX hosts";
    // An exit code other than 0 means that bash is absent or cannot run, so the test is skipped
    // and not failed.
    if (std::system("bash -c true") != 0)
        GTEST_SKIP() << "no bash";
    server.addPackage("acme/tool", "name Tool\n");
    server.addPackage("acme/other", "name Other\n");
    server.addPackage("orvane/core", "version 1\n");
    const std::string program = toolProgram();
    const std::string root = server.nativeRoot();
    struct Case {
        // Pasted into the script unquoted, so bash splits it into words itself and '' becomes the
        // empty word that stands for completing after a blank.
        std::string words; // COMP_WORDS after the program; the last is the word completed
        std::string reply; // COMPREPLY, blank-separated
    };
    // Commands and options complete without a server, but package ids need a root to read them
    // from. That is why info '' offers three ids with --root and none without.
    const Case cases[] = {
        {"li", "list"},
        {"da", "data"},
        {"data ''", "find relative match"},
        {"data m", "match"},
        {"up", "updated-since"},
        {"--js", "--json"},
        {"list --s", "--state"},
        {"list --state in", "installed"},
        {"requires x --t", "--tree"},
        {"data find x --pa", "--package"},
        {"--root '" + root + "' info ''", "acme/other acme/tool orvane/core"},
        {"--root '" + root + "' activate acme/t", "acme/tool"},
        {"--root '" + root + "' validate acme/tool a", "acme/other acme/tool"},
        {"--root '" + root + "' data find x --package o", "orvane/core"},
        {"--root '" + root + "' settings acme/tool ''", ""}, // a keyword, not an id
        {"info ''", ""},                                     // no root: no ids
    };
    // Stands in for bash's own completion call: complete_line puts its arguments into COMP_WORDS,
    // points COMP_CWORD at the last one, calls the function and echoes the replies on one line.
    // TESSALY_ROOT is unset first so that a value from the tester's environment cannot supply ids
    // in the cases without a root.
    std::string script = "source '" + std::string(TEST_SOURCE_DIR) +
                         "/tools/share/tessaly-pkg.bash'\n"
                         "unset TESSALY_ROOT\n"
                         "complete_line() {\n"
                         "  COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                         "  _tessaly_pkg; echo \"${COMPREPLY[*]}\"\n"
                         "}\n";
    for (const Case& c : cases)
        script += "complete_line '" + program + "' " + c.words + "\n";
    // With TESSALY_ROOT instead of --root.
    script += "TESSALY_ROOT='" + root + "' complete_line '" + program + "' embed acme/o\n";
    std::string out;
    ASSERT_TRUE(runBash(script, out));
    std::vector<std::string> replies = SplitLines(out);
    // One line for each case and one for the TESSALY_ROOT call added after them. Checked before
    // the loop indexes replies.
    ASSERT_EQ(replies.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(replies[i], cases[i].reply) << cases[i].words;
    EXPECT_EQ(replies.back(), "acme/other");
}

// Package folders whose names a shell would expand or run: completion offers each as literal
// text, quoted so that inserting it runs nothing, and running the completion runs nothing either.
TEST_F(ShellIntegrationTest, BashCompletionNeverExpandsOrRunsAnId) {
    if (platform::isWindows())
        GTEST_SKIP() << "bash completion is for POSIX hosts";
    if (std::system("bash -c true") != 0)
        GTEST_SKIP() << "no bash";
    // Command substitutions, variables, a glob, a blank and both kinds of quotes, each as a
    // literal folder name.
    const std::vector<std::string> ids = {"evil/$(touch PWNED)",
                                          "evil/`touch PWNED2`",
                                          "evil/${HOME}",
                                          "evil/*",
                                          "evil/a b",
                                          "evil/'q'",
                                          "evil/\"dq\"",
                                          "evil/$PATH"};
    for (const std::string& id : ids)
        server.addPackage(id, "name Evil\n");
    // An empty folder for the script to run in. A touch that did run would leave its file here,
    // where the checks at the end look for it.
    server.makeFolder("work");
    const std::string program = toolProgram();
    const std::string root = server.nativeRoot();
    // Each reply is put back through the shell as a user's line would be: it must give the id.
    std::string script = "source '" + std::string(TEST_SOURCE_DIR) +
                         "/tools/share/tessaly-pkg.bash'\n"
                         "unset TESSALY_ROOT\n"
                         "cd '" +
                         server.nativePath("work") +
                         "'\n"
                         "complete_line() {\n"
                         "  COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                         "  _tessaly_pkg\n"
                         "  for r in \"${COMPREPLY[@]}\"; do eval \"printf '%s\\n' $r\"; done\n"
                         "  echo ---\n"
                         "}\n"
                         "complete_line '" +
                         program + "' --root '" + root +
                         "' info evil/\n"
                         "complete_line '" +
                         program + "' --root '" + root +
                         "' info \"'evil/\\$\"\n"
                         "complete_line '" +
                         program + "' --root '" + root + "' info 'evil/a\\ '\n";
    std::string out;
    ASSERT_TRUE(runBash(script, out));
    std::vector<std::string> lines = SplitLines(out);
    // Each "---" closes one call's replies and opens the next list, so three calls leave four
    // lists, the last one empty.
    std::vector<std::vector<std::string>> replies(1);
    for (const std::string& line : lines) {
        if (line == "---")
            replies.emplace_back();
        else
            replies.back().push_back(line);
    }
    ASSERT_EQ(replies.size(), 4u) << out;
    // Compared as sets, since the order of the offers is not what is tested.
    std::set<std::string> all(replies[0].begin(), replies[0].end());
    EXPECT_EQ(all, std::set<std::string>(ids.begin(), ids.end()));
    // The second word begins with a single quote that is still open, followed by evil/$. It must
    // match the three ids that start with evil/$ and leave out the others.
    EXPECT_EQ(std::set<std::string>(replies[1].begin(), replies[1].end()),
              (std::set<std::string>{"evil/$(touch PWNED)", "evil/${HOME}", "evil/$PATH"}));
    EXPECT_EQ(replies[2], std::vector<std::string>{"evil/a b"});
    // The eval in the script would run anything left unquoted in a reply, so these files show a
    // command run either while completing or while putting the reply back.
    EXPECT_FALSE(server.exists("work/PWNED"));
    EXPECT_FALSE(server.exists("work/PWNED2"));
    EXPECT_FALSE(server.exists("PWNED"));
}

} // namespace
} // namespace test
} // namespace tessaly
