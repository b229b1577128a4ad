// Dry runs of the lifecycle operations: a plan changes nothing below the root, and the real run
// of the same operation does what the plan said, line for line.
#include "support/LifecycleSupport.h"

#include "host/TempNames.h"
#include "packaging/packageutils.h"

#include <functional>
#include <regex>

namespace tessaly {
namespace {

namespace pu = packageutils;
using test::MatchingLines;
using test::U8;
using test::W;

typedef std::vector<std::string> Lines;

const char* const Id = "v/p";
// The same file that Config names as $(package)/logs/events.log, written relative to the server
// root. The two must stay in step, since the tests read the copies and deletions back from here.
const char* const Log = "apps/v/p/logs/events.log";
const char* const Alias = "apps/pkgalias.conf";

// The two halves depend on each other: oninstall has the copy write its list to copied.lst, and
// onuninstall deletes whatever that list names. The echo commands on both sides give each
// operation visible output, so a plan that really ran them would be caught.
const char* const Config = "<web browsable>\n"
                           "site $(package)/htdocs\n"
                           "</web>\n"
                           "<oninstall>\n"
                           "stdout $(package)/logs/events.log\n"
                           "command echo installing p\n"
                           "copy -sources $(package)/setup/* -destdir $(orvroot)/htdocs/p "
                           "-copylist $(package)/logs/copied.lst\n"
                           "command echo installed p\n"
                           "</oninstall>\n"
                           "<onuninstall>\n"
                           "stdout $(package)/logs/events.log\n"
                           "command echo removing p\n"
                           "delete -filelist $(package)/logs/copied.lst\n"
                           "</onuninstall>\n";

// Asks for the plan while stdout is captured, so that any echo counts as a failure. An exception
// from the planning passes through to the caller, which is how the failing cases get their
// message.
Array<pu::PlanStep> planOf(pu::PlanOperation operation) {
    Array<pu::PlanStep> steps;
    testing::internal::CaptureStdout();
    try {
        pu::PlanPackageOperation(W(Id).text(), operation, steps);
    } catch (...) {
        // The capture has to end on this path too. Googletest allows one stdout capture at a time,
        // so leaving it open would abort the next test step that starts one.
        testing::internal::GetCapturedStdout();
        throw;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a plan runs and echoes nothing";
    return steps;
}

// The texts of the steps of one kind, with their destinations for copies.
Lines stepsOf(const Array<pu::PlanStep>& steps, pu::PlanStepKind kind) {
    // Copies come out as "source -> destination", the form of the event log's Copy lines, so both
    // lists can be compared as they are. The order of the plan is kept.
    Lines texts;
    for (const pu::PlanStep& s : steps)
        if (s.kind == kind)
            texts.push_back(U8(s.text) + (kind == pu::StepCopy ? " -> " + U8(s.target) : ""));
    return texts;
}

class DryRun : public test::ServerTest {
public:
    // A path the library gives, below the root, as a path relative to it.
    std::string rel(std::string path) const {
        // Both sides are brought to forward slashes before they are compared, because the library
        // may give either kind.
        std::string root = server.nativeRoot();
        for (char& c : path)
            if (c == '\\')
                c = '/';
        for (char& c : root)
            if (c == '\\')
                c = '/';
        // The slash is part of the prefix, so a sibling directory whose name merely starts like
        // the root does not match. With root "C:/t", "C:/t/apps/x" gives "apps/x", while "C:/t2/x"
        // comes back whole, as does any path outside the root.
        return path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1)
                                                                 : path;
    }

protected:
    // Leaves one destination free (a.txt) and one taken (b.txt), so a plan has to report both
    // values of exists for its copies. One test also calls this directly to rebuild the state
    // between its cases.
    void SetUp() override {
        server.addPackage(Id, Config);
        server.writeFile("apps/v/p/setup/a.txt", "a");
        server.writeFile("apps/v/p/setup/b.txt", "b");
        server.writeFile("htdocs/p/b.txt", "someone else's"); // the copy keeps it aside
    }

public:
    std::string marker(const char* name) { return std::string("apps/v/p/") + name; }

    // A package whose activation stopped after its oninstall entries and alias block: no marker,
    // the files copied, and a temporary file an interrupted write left.
    void halfDone() {
        // Runs a real activation, then takes only the marker away, so the copied files, the alias
        // block and the log lines stay behind as they would after a stop.
        testing::internal::CaptureStdout();
        CPackage(W(Id).text()).OnActivatePackage();
        testing::internal::GetCapturedStdout();
        server.setActive(Id, false);
        // The library builds the temporary name from a full path, but writeFile takes one relative
        // to the root, so the root and its slash are cut off.
        server.writeFile(U8(tempnames::temporaryPathBeside(server.path("apps/v/p/x.txt").text()))
                             .substr(server.nativeRoot().size() + 1),
                         "partial");
    }
};

// One row of the parameterized test: before prepares the server, plan is asked for, and run then
// does the same operation for real on a new CPackage.
struct Operation {
    const char* label;
    pu::PlanOperation plan;
    std::function<void(CPackage&)> run;
    std::function<void(DryRun&, test::TestServer&)> before;
};

std::vector<Operation> operations() {
    auto none = [](DryRun&, test::TestServer&) {};
    // The activation's own echo is captured and dropped here, so it cannot mix with the output the
    // test compares later.
    auto active = [](DryRun&, test::TestServer&) {
        testing::internal::CaptureStdout();
        CPackage(W(Id).text()).OnActivatePackage();
        testing::internal::GetCapturedStdout();
    };
    return {
        {"activate", pu::PlanActivate, [](CPackage& p) { p.OnActivatePackage(); }, none},
        {"embed", pu::PlanEmbed, [](CPackage& p) { p.OnEmbedPackage(); }, none},
        {"embed an active package", pu::PlanEmbed, [](CPackage& p) { p.OnEmbedPackage(); }, active},
        {"uninstall", pu::PlanUninstall, [](CPackage& p) { p.OnUninstallPackage(); }, active},
        {"repair", pu::PlanRepair, [](CPackage& p) { p.OnRepairPackage(); },
         [](DryRun& t, test::TestServer&) { t.halfDone(); }},
    };
}

class DryRunOperations : public DryRun, public testing::WithParamInterface<size_t> {};

TEST_P(DryRunOperations, PlanChangesNothingAndTheRealRunDoesWhatItSays) {
    // Taken by value, because operations() returns a temporary vector and a reference into it
    // would dangle after this line.
    const Operation op = operations()[GetParam()];
    op.before(*this, server);

    // These snapshots come after the preparation and before the plan, so they hold what the
    // preparation did and serve as the base for both comparisons.
    const auto untouched = test::WholeTree(server);
    const std::string aliasBefore = server.exists(Alias) ? server.readFile(Alias) : "";
    const bool aliasExisted = server.exists(Alias);
    const Lines logBefore = server.exists(Log) ? server.readLines(Log) : Lines();
    const bool hadActive = server.exists("apps/v/p/.active");
    const bool hadEmbedded = server.exists("apps/v/p/.embedded");

    const Array<pu::PlanStep> steps = planOf(op.plan);
    ASSERT_EQ(test::WholeTree(server), untouched) << op.label << ": nothing below the root changed";

    // Which destinations were there is what the plan says.
    for (const pu::PlanStep& s : steps)
        if (s.kind == pu::StepCopy || s.kind == pu::StepDelete) {
            // Has to be checked before the real run, which creates and deletes these very files.
            std::string path = U8(s.kind == pu::StepCopy ? s.target : s.text);
            EXPECT_EQ(s.exists, server.exists(rel(path))) << op.label << ": " << path;
        }

    testing::internal::CaptureStdout();
    CPackage package(W(Id).text());
    op.run(package);
    const Lines echoed = test::SplitLines(testing::internal::GetCapturedStdout());

    // The commands that ran, as the echo shows them.
    EXPECT_EQ(MatchingLines(echoed, std::regex("\tCommand: (.*)")), stepsOf(steps, pu::StepCommand))
        << op.label;

    // The files copied and deleted, as the event log shows them.
    Lines logLines = server.exists(Log) ? server.readLines(Log) : Lines();
    // Drops the lines the preparation logged, such as the copies of an earlier activation before
    // an uninstall. This relies on the log only growing during the run.
    logLines.erase(logLines.begin(), logLines.begin() + static_cast<long>(logBefore.size()));
    EXPECT_EQ(MatchingLines(logLines, std::regex("Copy (.+ -> .+)")), stepsOf(steps, pu::StepCopy))
        << op.label;
    // A planned delete whose file is absent is left out, as the log is expected to have no Deleted
    // line for it.
    Lines deleted;
    for (const pu::PlanStep& s : steps)
        if (s.kind == pu::StepDelete && s.exists)
            deleted.push_back(U8(s.text));
    EXPECT_EQ(MatchingLines(logLines, std::regex("Deleted (.+)")), deleted) << op.label;

    // The alias file: the old content without the lines removed, then the lines added.
    const Lines removed = stepsOf(steps, pu::StepAliasRemove);
    const Lines added = stepsOf(steps, pu::StepAliasAdd);
    const Lines created = stepsOf(steps, pu::StepAliasFileCreate);
    EXPECT_EQ(created.size(), aliasExisted ? 0u : 1u) << op.label;
    Lines expected = test::SplitLines(aliasBefore);
    for (const std::string& line : removed) {
        // Each planned removal takes out one occurrence, so a line present twice needs two steps
        // to disappear. The remaining lines keep their order.
        auto at = std::find(expected.begin(), expected.end(), line);
        ASSERT_NE(at, expected.end()) << op.label << ": removes a line it does not have: " << line;
        expected.erase(at);
    }
    Lines after = test::SplitLines(server.readFile(Alias));
    // With no file before, expected holds just the added lines, so only that many are kept from
    // the end. If 4 lines were added to a 6-line file, the first 2 are its header.
    if (!aliasExisted) // made anew: its header first
        after.erase(after.begin(), after.end() - static_cast<long>(added.size()));
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(after, expected) << op.label;

    // The markers.
    Lines markerChanges;
    // Only a marker that appears or vanishes counts as a change. A plan that listed a write for a
    // marker already present would therefore fail the comparison.
    for (const char* name : {".active", ".embedded"}) {
        bool was = std::string(name) == ".active" ? hadActive : hadEmbedded;
        bool is = server.exists(std::string("apps/v/p/") + name);
        if (was != is)
            markerChanges.push_back((is ? "write " : "remove ") + marker(name));
    }
    Lines plannedMarkers;
    for (const pu::PlanStep& s : steps)
        if (s.kind == pu::StepMarkerWrite || s.kind == pu::StepMarkerRemove)
            plannedMarkers.push_back((s.kind == pu::StepMarkerWrite ? "write " : "remove ") +
                                     rel(U8(s.text)));
    // Sorted because the file system shows which markers changed but not in what order.
    std::sort(markerChanges.begin(), markerChanges.end());
    std::sort(plannedMarkers.begin(), plannedMarkers.end());
    EXPECT_EQ(markerChanges, plannedMarkers) << op.label;

    // The leftovers the repair removes.
    for (const std::string& path : stepsOf(steps, pu::StepLeftoverRemove))
        EXPECT_FALSE(server.exists(rel(path))) << path;
}

// The range excludes its end, so 0 to 4 index the five rows of operations(). A new row is not run
// until the upper bound is raised with it.
INSTANTIATE_TEST_SUITE_P(Operations, DryRunOperations, testing::Range<size_t>(0, 5));

TEST_F(DryRun, PlanNamesEveryStepInOrder) {
    const Array<pu::PlanStep> steps = planOf(pu::PlanActivate);
    // echo, copyfiles with its two files, echo, the new alias file and its block, the marker.
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(steps[0].kind, pu::StepCommand);
    EXPECT_EQ(rel(U8(steps[0].outLog)), Log);
    EXPECT_EQ(steps[1].kind, pu::StepBuiltin);
    // rfind with position 0 can match only at the start, so this is a starts-with test. The
    // configuration says "copy", and the plan shows it as "copyfiles".
    EXPECT_EQ(U8(steps[1].text).rfind("copyfiles -sources ", 0), 0u) << U8(steps[1].text);
    EXPECT_EQ(stepsOf(steps, pu::StepCopy).size(), 2u);
    // The copy steps follow their builtin directly, a.txt before b.txt, which is why fixed indexes
    // work here.
    EXPECT_FALSE(steps[2].exists) << "a.txt is not there yet";
    EXPECT_TRUE(steps[3].exists) << "b.txt is someone else's";
    EXPECT_EQ(steps[4].kind, pu::StepCommand);
    EXPECT_EQ(steps[5].kind, pu::StepAliasFileCreate);
    EXPECT_EQ(stepsOf(steps, pu::StepAliasAdd).front(), "#BEGIN:v/p");
    EXPECT_EQ(stepsOf(steps, pu::StepAliasAdd).back(), "#END:v/p");
    EXPECT_EQ(steps[steps.size() - 1].kind, pu::StepMarkerWrite);
    EXPECT_EQ(rel(U8(steps[steps.size() - 1].text)), marker(".active"));
}

TEST_F(DryRun, PlanFailsAsTheOperationWouldAndLeavesNothing) {
    struct Case {
        const char* label;
        std::function<void(test::TestServer&)> state;
        pu::PlanOperation operation;
        const char* message;
    };
    const Case cases[] = {
        {"already active", [](test::TestServer& s) { s.setActive(Id); }, pu::PlanActivate,
         "already active"},
        {"not installed", [](test::TestServer&) {}, pu::PlanUninstall, "not installed"},
        {"web entry with a quote",
         [](test::TestServer& s) {
             // The faulty web entry goes ahead of the normal configuration, so the plan must
             // refuse it although the rest is the same as in the passing tests.
             s.addPackage(Id, "<web>\nsite $(package)/ht\"docs\n</web>\n" + std::string(Config));
         },
         pu::PlanActivate, "holds a line end or a double quote"},
    };
    for (const Case& c : cases) {
        // Googletest calls SetUp once per test, not per case, so the state is cleared and rebuilt
        // by hand to keep one case from leaking into the next.
        server.remove("apps");
        server.remove("htdocs");
        SetUp();
        c.state(server);
        const auto before = test::WholeTree(server);
        // Stays empty if nothing is thrown, and then the search for the expected text fails, so a
        // plan that wrongly succeeds is reported too.
        std::string message;
        try {
            planOf(c.operation);
        } catch (const Exception& e) {
            // An Exception can carry several messages; they are joined so that the expected text
            // may be in any one of them.
            for (size_t i = 0; i < e.getMessageCount(); ++i)
                message += U8(e.getMessage(i)) + "\n";
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
        EXPECT_EQ(test::WholeTree(server), before) << c.label;
    }
}

} // namespace
} // namespace tessaly
