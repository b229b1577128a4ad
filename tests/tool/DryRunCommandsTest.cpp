// --dry-run of the lifecycle commands on a copy of the example server: the plan changes
// nothing, and the real command then runs and copies what the plan listed.
#include "support/LifecycleSupport.h"
#include "support/ToolRunner.h"

#include <regex>

namespace tessaly {
namespace test {
namespace {

// Both the expected lists and the results of MatchingLines use this type, which lets them be
// compared directly.
typedef std::vector<std::string> Lines;

// The example server is copied in before each test, so real commands may change it freely. Tests
// compare the state of the files, or the output of a real run, with what the plan said.
class DryRunCommandsTest : public ServerTest {
protected:
    void SetUp() override { CopyExampleApps(server); }
    ToolRunner tool{server};
};

// setup brings the server into the state that the plan starts from. A case with an exit code other
// than 0 must also print nothing, so its line is empty.
struct PlanCase {
    const char* label;
    std::vector<std::string> setup; // a real command run first, or empty
    std::vector<std::string> args;
    int exitCode;
    const char* line; // a line the plan prints, or "" for none
};

TEST_F(DryRunCommandsTest, DryRunsChangeNothing) {
    // Activating sample/gallery appears twice because it needs sample/reports, which is not
    // installed: with --with-requires the plan names the package to activate first, and without it
    // the plan is refused.
    const PlanCase cases[] = {
        {"activate",
         {},
         {"activate", "sample/reports", "--dry-run"},
         0,
         "alias + #BEGIN:sample/reports"},
        {"embed", {}, {"embed", "sample/reports", "--dry-run"}, 0, "alias + #END:sample/reports"},
        {"with requirements",
         {},
         {"activate", "sample/gallery", "--dry-run", "--with-requires"},
         0,
         "first activate sample/reports"},
        {"unmet requirements", {}, {"activate", "sample/gallery", "--dry-run"}, 1, ""},
        {"uninstall",
         {"activate", "sample/reports"},
         {"uninstall", "sample/reports", "--dry-run"},
         0,
         "alias - #BEGIN:sample/reports"},
        {"uninstall not installed", {}, {"uninstall", "sample/reports", "--dry-run"}, 1, ""},
        {"repair installed",
         {"activate", "sample/reports"},
         {"repair", "sample/reports", "--dry-run"},
         0,
         ""},
        {"already active",
         {"activate", "sample/reports"},
         {"activate", "sample/reports", "--dry-run"},
         1,
         ""},
    };
    for (const PlanCase& c : cases) {
        // Both folders are removed because a real setup command may have written to either, and
        // the next case must start from the plain copy.
        server.remove("apps");
        server.remove("htdocs");
        CopyExampleApps(server);
        if (!c.setup.empty()) {
            ASSERT_EQ(tool.run(c.setup).exitCode, 0) << c.label;
        }
        // Taken after setup and just before the dry run, so the changes of the real command are
        // not counted against the plan.
        const auto before = WholeTree(server);
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.label << "\n" << r.out << r.err;
        // An empty line starts with the terminating zero, so this skips the cases that expect no
        // particular line.
        if (*c.line) {
            EXPECT_TRUE(HasLine(r.outLines(), c.line)) << c.label << "\n" << r.out;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(r.out, "") << c.label;
        }
        EXPECT_EQ(WholeTree(server), before) << c.label << ": nothing changed";
    }
}

// The plan's commands are what the real run echoes, its copies what the copy logs, its alias
// lines what the alias file gets, and its marker the one written.
TEST_F(DryRunCommandsTest, PlanAndRealRunAgree) {
    // The plan has to be made first, as the real run activates both packages and the same plan
    // would then be refused. Both runs print library paths, so that their lines can be compared as
    // text.
    ToolResult plan =
        tool.run({"--library-paths", "activate", "sample/gallery", "--dry-run", "--with-requires"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    const Lines lines = plan.outLines();
    ToolResult real =
        tool.run({"--library-paths", "activate", "sample/gallery", "--with-requires"});
    ASSERT_EQ(real.exitCode, 0) << real.err;

    // Only the gallery is planned; the echo of its commands follows those of sample/reports.
    Lines echoed = MatchingLines(real.outLines(), std::regex("\tCommand: (.*)"));
    Lines planned = MatchingLines(lines, std::regex("run (.*)  \\[logs: .*\\]"));
    Lines plannedCommands;
    for (const std::string& p : planned)
        if (p.rfind("built-in ", 0) != 0)
            plannedCommands.push_back(p);
    // Without this an empty plan would agree with anything, since the comparison below would be of
    // two empty lists.
    ASSERT_FALSE(plannedCommands.empty()) << plan.out;
    // The tail taken below is as long as the planned list, so the echo must have at least that
    // many lines or the iterator would move before the beginning.
    ASSERT_GE(echoed.size(), plannedCommands.size());
    // Only the last lines are compared, because the real run echoes the commands of sample/reports
    // first. The size is made signed before it is subtracted from the iterator, as iterators take
    // a signed distance.
    EXPECT_EQ(Lines(echoed.end() - static_cast<long>(plannedCommands.size()), echoed.end()),
              plannedCommands);

    const Lines copied = MatchingLines(server.readLines("apps/sample/gallery/logs/install.log"),
                                       std::regex("Copy (.+ -> .+)"));
    // The target is matched lazily and may hold no opening bracket, so the mark " (exists)" stays
    // out of the captured text. The log has no such mark, and the two lists would differ with it.
    const Lines plannedCopies =
        MatchingLines(lines, std::regex("  copy (.+ -> [^(]+?)( \\(exists\\))?"));
    ASSERT_EQ(plannedCopies.size(), 2u) << plan.out;
    EXPECT_EQ(copied, plannedCopies);

    Lines added = MatchingLines(lines, std::regex("alias \\+ (.*)"));
    // The new block is the last thing in the alias file, after that of sample/reports, so again
    // the tail is compared.
    Lines alias = server.readLines("apps/pkgalias.conf");
    ASSERT_GE(alias.size(), added.size());
    EXPECT_EQ(Lines(alias.end() - static_cast<long>(added.size()), alias.end()), added);

    Lines markers = MatchingLines(lines, std::regex("write marker (.*)"));
    // One marker is planned although two packages get activated, since the plan covers only the
    // gallery.
    ASSERT_EQ(markers.size(), 1u) << plan.out;
    // The plan was printed with library paths, so the backslashes are turned round before the end
    // of the path is looked for.
    for (char& c : markers[0])
        if (c == '\\')
            c = '/';
    EXPECT_TRUE(Holds(markers[0], "/apps/sample/gallery/.active"));
    EXPECT_TRUE(server.exists("apps/sample/gallery/.active"));
}

TEST_F(DryRunCommandsTest, JsonGivesThePlanAsOneDocument) {
    // A refused plan leaves standard output empty even with --json, so a reader must check the
    // exit code before parsing.
    ToolResult r = tool.run({"--json", "uninstall", "sample/reports", "--dry-run"});
    EXPECT_EQ(r.exitCode, 1) << "not installed";
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(tool.run({"activate", "sample/reports"}).exitCode, 0);
    r = tool.run({"--json", "uninstall", "sample/reports", "--dry-run"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.outLines().size(), 1u) << r.out;
    // Only the beginning is fixed, as later steps hold paths that differ from run to run. It does
    // show that the first step is a command.
    EXPECT_TRUE(Begins(r.out,
                       "{\"id\":\"sample/reports\",\"operation\":\"uninstall\",\"dry-run\":"
                       "true,\"would-uninstall-first\":[],\"steps\":[{\"step\":\"command\""));
    EXPECT_TRUE(Holds(r.out, "{\"step\":\"alias-remove\",\"text\":\"#BEGIN:sample/reports\"}"));
    EXPECT_TRUE(Holds(r.out, "{\"step\":\"marker-remove\",\"text\":"));
    // The plan listed the removal of the marker, but the marker is still there after it.
    EXPECT_TRUE(server.exists("apps/sample/reports/.active"));
}

} // namespace
} // namespace test
} // namespace tessaly
