// audit and journal through the tool: each inconsistent state found, repaired where it has one
// sound repair, and the journal read back.
#include "support/ToolRunner.h"

#include <functional>

namespace tessaly {
namespace test {
namespace {

// Each test arranges package folders, markers and files through server, runs a command through
// tool, and judges only the exit code and the printed text. The server belongs to the base class,
// so it is built before the tool that is given it and outlives it.
class AdminCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};
};

// An alias file with one block for each id.
void aliasBlocks(TestServer& server, const std::vector<std::string>& ids) {
    // The text is built anew from the ids in their order. With no ids it is just the heading line,
    // which is how a case gets an alias file that reads well but holds no block.
    std::string text = "# aliases\n";
    for (const std::string& id : ids)
        text += "#BEGIN:" + id + "\nAlias /x \"/x\"\n#END:" + id + "\n";
    server.writeFile("apps/pkgalias.conf", text);
}

// arrange runs on top of a common start: a/web active with web entries, a/plain present but not
// installed. Both lists hold beginnings of lines, compared one to one and in order with what audit
// prints. An empty list also means that exit code 0 is expected.
struct AuditCase {
    const char* label;
    std::function<void(TestServer&)> arrange;
    std::vector<std::string> problems;
    std::vector<std::string> afterFix; // what --fix leaves
};

TEST_F(AdminCommandsTest, AuditFindsEachInconsistentStateAndFixesWhatItCan) {
    const AuditCase cases[] = {
        {"consistent", [](TestServer& server) { aliasBlocks(server, {"a/web"}); }, {}, {}},
        {"both markers",
         [](TestServer& server) {
             // The common start has already made a/web active, so adding the embedded marker gives
             // it both. The expectations after --fix are the same, as the repair does not choose
             // between the two.
             aliasBlocks(server, {"a/web"});
             server.setEmbedded("a/web");
         },
         {"a/web: holds both markers, .active and .embedded"},
         {"a/web: holds both markers, .active and .embedded"}},
        {"block without a marker",
         [](TestServer& server) {
             // The block is written and then the marker taken away, so only the alias file still
             // speaks of a/web. Here --fix is expected to leave nothing to report.
             aliasBlocks(server, {"a/web"});
             server.setActive("a/web", false);
         },
         {"a/web: has an alias block but is not installed"},
         {}},
        {"installed without its block",
         [](TestServer& server) { aliasBlocks(server, {}); },
         {"a/web: is installed with web entries but has no alias block"},
         {"a/web: is installed with web entries but has no alias block"}},
        {"block of no package",
         [](TestServer& server) {
             // The block of a/web is written too, or the active a/web would add a second problem
             // of its own. No folder is made for gone/pkg.
             aliasBlocks(server, {"a/web", "gone/pkg"});
         },
         {"gone/pkg: has an alias block but does not exist"},
         {"gone/pkg: has an alias block but does not exist"}},
        {"unmet requirement",
         [](TestServer& server) {
             aliasBlocks(server, {"a/web"});
             // The two requirements fail in different ways: a/plain has a folder but no marker,
             // no/such has no folder at all. The problems come in the order of the require lines.
             server.addPackage("a/needs", "require a/plain\nrequire no/such\n");
             server.setActive("a/needs");
         },
         {"a/needs: requires a/plain, which is not installed",
          "a/needs: requires no/such, which does not exist"},
         {"a/needs: requires a/plain, which is not installed",
          "a/needs: requires no/such, which does not exist"}},
        {"copied file gone",
         [](TestServer& server) {
             aliasBlocks(server, {"a/web"});
             // The package has no web entries, so being embedded without an alias block is no
             // problem and the copy list is the only thing to report.
             server.addPackage("a/copies",
                               "oninstall copy -sources $(package)/s/* -destdir $(package)/d "
                               "-copylist $(package)/copy.lst\n");
             // Two files are listed but only kept.txt is written, and one problem is expected: a
             // listed file that exists must not be reported.
             server.writeFile("apps/a/copies/copy.lst", U8(server.path("kept.txt")) + "\n" +
                                                            U8(server.path("gone.txt")) + "\n");
             server.writeFile("kept.txt", "here");
             server.setEmbedded("a/copies");
         },
         {"a/copies: the copy list "},
         {"a/copies: the copy list "}},
        {"leftovers",
         [](TestServer& server) {
             aliasBlocks(server, {"a/web"});
             // Two lock files in two places, neither in use. Both expected beginnings are the
             // same, so the test does not fix which file is reported first.
             server.writeFile("apps/.tessaly/gone+pkg.lock", "");
             server.writeFile("apps/a/web.lock", ""); // where earlier versions kept it
         },
         {"apps: leftover file", "apps: leftover file"},
         {}},
        {"unpaired markers",
         [](TestServer& server) {
             // The block is opened and not closed. The single line expected is under apps and not
             // under a/web, so a file that cannot be read back must not lead to further claims
             // about single packages.
             server.writeFile("apps/pkgalias.conf", "#BEGIN:a/web\nAlias /x \"/x\"\n");
         },
         {"apps: apps/pkgalias.conf does not read back: the block of a/web has no end"},
         {"apps: apps/pkgalias.conf does not read back: the block of a/web has no end"}},
    };
    for (const AuditCase& c : cases) {
        // The cases share one server, so the apps folder is thrown away and built again. Otherwise
        // the markers, lock files or packages of one case would show up as problems in the next.
        server.remove("apps");
        server.makeFolder("apps");
        server.addPackage("a/web", "<web>\nsite $(package)/htdocs\n</web>\n");
        server.addPackage("a/plain", "name Plain\n");
        server.setActive("a/web");
        c.arrange(server);
        ToolResult r = tool.run({"audit"});
        EXPECT_EQ(r.exitCode, c.problems.empty() ? 0 : 1) << c.label << "\n" << r.out << r.err;
        std::vector<std::string> lines = r.outLines();
        // This must stop the test and not just note a failure, since the loop below indexes
        // problems by the line number of the output.
        ASSERT_EQ(lines.size(), c.problems.size()) << c.label << "\n" << r.out;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(Begins(lines[i], c.problems[i])) << c.label;

        // The exit code of the repair run tells what is left, not what was found: the leftovers
        // case gives 1 for the plain audit and 0 here, while the case of both markers gives 1 both
        // times.
        ToolResult fix = tool.run({"audit", "--fix"});
        EXPECT_EQ(fix.exitCode, c.afterFix.empty() ? 0 : 1) << c.label << "\n" << fix.err;
        // A second plain audit reads the server afresh, so a repair that was only announced and
        // not made on disk would show here.
        ToolResult again = tool.run({"audit"});
        std::vector<std::string> left = again.outLines();
        ASSERT_EQ(left.size(), c.afterFix.size()) << c.label << "\n" << again.out;
        for (size_t i = 0; i < left.size(); ++i)
            EXPECT_TRUE(Begins(left[i], c.afterFix[i])) << c.label;
    }
}

TEST_F(AdminCommandsTest, AuditJsonGroupsTheProblemsById) {
    server.addPackage("a/b", "require no/such\n");
    server.setActive("a/b");
    // With both markers and a missing requirement the one package has two problems, which must
    // share one key, the markers first and the requirement after them.
    server.setEmbedded("a/b");
    ToolResult r = tool.run({"--json", "audit"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.outLines(),
              std::vector<std::string>({"{\"a/b\":[\"holds both markers, .active and .embedded\","
                                        "\"requires no/such, which does not exist\"]}"}));
    // Both problems are removed. Making no/such is not enough: while it has no marker, the
    // requirement would still be reported, as not installed, so it is activated as well.
    server.setEmbedded("a/b", false);
    server.addPackage("no/such", "name There\n");
    server.setActive("no/such");
    ToolResult clean = tool.run({"--json", "audit"});
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
    // With nothing to report the JSON form still prints a document, an empty object, where the
    // plain form prints no lines.
    EXPECT_EQ(clean.outLines(), std::vector<std::string>({"{}"}));
}

TEST_F(AdminCommandsTest, JournalShowsTheOperationsSinceATime) {
    server.addPackage("a/b", "name B\n");
    EXPECT_EQ(tool.run({"activate", "a/b"}).exitCode, 0);
    // The second activation fails because the first one worked. It is run to show that a refused
    // operation is journaled too.
    EXPECT_EQ(tool.run({"activate", "a/b"}).exitCode, 1);
    ToolResult all = tool.run({"journal"});
    ASSERT_EQ(all.outLines().size(), 2u) << all.out;
    std::vector<std::string> first, second;
    // The first pair spells out its type and the second takes the same one. Each pair holds its
    // own copy of the line, so it does not depend on the temporary list from outLines.
    for (const auto& [line, fields] :
         {std::pair<std::string, std::vector<std::string>*>{all.outLines()[0], &first},
          {all.outLines()[1], &second}}) {
        // Splits at each tab and keeps empty fields, so that the field counts below are exact. The
        // loop ends when no tab is left, and the push after it adds the text behind the last tab:
        // a line with five tabs gives six fields.
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields->push_back(line.substr(start, tab - start));
        fields->push_back(line.substr(start));
    }
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[3], "activate");
    EXPECT_EQ(first[4], "a/b");
    EXPECT_EQ(first[5], "ok");
    // A failed operation has one field more than a successful one, the message that explains the
    // failure.
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[5], "failed");
    EXPECT_EQ(second[6], "Package a/b is already active");
    EXPECT_NE(first[2], second[2]); // two processes

    struct Since {
        std::string time;
        size_t entries;
    };
    // The time of the first entry is given back as the limit and both entries are still expected,
    // so the limit is inclusive. A bare year is accepted as well as a full date.
    const Since cases[] = {{"1970", 2}, {first[0], 2}, {"9999-01-01", 0}, {"0", 2}};
    for (const Since& c : cases)
        EXPECT_EQ(tool.run({"journal", "--since", c.time}).outLines().size(), c.entries) << c.time;
    // A time that cannot be read is a usage error with exit code 2, unlike a valid time that
    // matches nothing, which gives an empty result.
    EXPECT_EQ(tool.run({"journal", "--since", "yesterday"}).exitCode, 2);
    ToolResult json = tool.run({"--json", "journal", "--since", "9999"});
    EXPECT_EQ(json.outLines(), std::vector<std::string>({"[]"}));
}

} // namespace
} // namespace test
} // namespace tessaly
