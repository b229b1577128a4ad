// list, requires, validate and version through the tool.
#include "support/ToolRunner.h"

#include "packaging/CPackage.h"

namespace tessaly {
namespace test {
namespace {

// The packages here are tiny configuration texts written for each test, so the expected output can
// be worked out from the lines just above it. Lines is short for the list of output lines.
class DiscoveryCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};
    typedef std::vector<std::string> Lines;
};

TEST_F(DiscoveryCommandsTest, ListSelectsByStateInWalkOrder) {
    // The packages are created out of order, b/x first, so the sorted result below cannot come
    // from the order of creation.
    server.addPackage("b/x", "name X\n");
    server.setActive("b/x");
    server.addPackage("a/none", "name None\n");
    server.addPackage("a/emb", "name Emb\n");
    server.setEmbedded("a/emb");
    // A package with both markers counts as active: it is expected under active and installed but
    // not under embedded.
    server.addPackage("a/both", "name Both\n");
    server.setActive("a/both");
    server.setEmbedded("a/both");
    server.addPackage("a/act", "name Act\n");
    server.setActive("a/act");
    server.makeFolder("apps/a/noconf");         // no package.conf: never listed
    server.addPackage(".hidden/p", "name H\n"); // dot folders are skipped

    struct Case {
        std::vector<std::string> args;
        Lines ids;
    };
    // With no option, list gives the same as --state active. One case writes the value with an
    // equals sign, to cover both ways of giving it.
    const Case cases[] = {
        {{"list"}, {"a/act", "a/both", "b/x"}},
        {{"list", "--state", "active"}, {"a/act", "a/both", "b/x"}},
        {{"list", "--state", "embedded"}, {"a/emb"}},
        {{"list", "--state=installed"}, {"a/act", "a/both", "a/emb", "b/x"}},
        {{"list", "--state", "uninstalled"}, {"a/none"}},
        {{"list", "--state", "all"}, {"a/act", "a/both", "a/emb", "a/none", "b/x"}},
    };
    for (const Case& c : cases) {
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.back();
        EXPECT_EQ(r.outLines(), c.ids) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
    }
}

TEST_F(DiscoveryCommandsTest, ListOfAnEmptyServerPrintsNothing) {
    // Finding no package is a valid answer, so the exit code is 0 and not even a line break is
    // printed.
    ToolResult r = tool.run({"list", "--state", "all"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(DiscoveryCommandsTest, RequiresWalksDepthFirst) {
    // The walk from v/a takes v/b first, then its v/d; v/a itself is the start and is not listed,
    // which also keeps the circle from v/b back to v/a from running on. Then comes v/c, whose v/b
    // is already listed. That gives v/b, v/d, v/c.
    server.addPackage("v/a", "require v/b\nrequire v/c\n");
    server.addPackage("v/b", "require v/d\nrequire v/a\n");
    server.addPackage("v/c", "require v/b\n");
    ToolResult r = tool.run({"requires", "v/a"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines(), Lines({"v/b", "v/d", "v/c"}));
    // With --base the two base packages come before the walk, although neither of them exists on
    // this server.
    ToolResult base = tool.run({"requires", "v/a", "--base"});
    EXPECT_EQ(base.outLines(), Lines({"orvane/core", "orvane/generic", "v/b", "v/d", "v/c"}));
    // No package v/d was ever created. It was listed above all the same, and asking for its own
    // requirements gives an empty answer, not an error.
    ToolResult none = tool.run({"requires", "v/d"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(DiscoveryCommandsTest, ValidatePrintsEachProblemPrefixedByTheId) {
    server.addPackage("a/good", "name Good\nvendor V\nversion 1\ndata $(package)/data\n");
    server.makeFolder("apps/a/good/data");
    // Three separate faults: a second version, a data path that does not exist, and a helpdoc
    // without its location. The problems are expected in that order.
    server.addPackage("a/bad", "name Bad\nvendor V\nversion 1\nversion 2\n"
                               "data $(package)/gone\n"
                               "<helpdoc>\ntitle T\n</helpdoc>\n");
    // The message holds the path in the library's form, so the expected text takes it from
    // CPackage and adds the last part with a backslash.
    std::string badPath = U8(CPackage(TY_WIDE("a/bad")).GetFullPath());

    ToolResult good = tool.run({"validate", "a/good"});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "");

    const Lines badLines = {"a/bad: Directive \"Version\" is limited to 1 occurence.",
                            "a/bad: Directive \"Data\" value path does not exist:\t" + badPath +
                                "\\gone",
                            "a/bad: Directive \"HelpDoc\" is missing \"Location\" item."};
    ToolResult bad = tool.run({"validate", "a/bad"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.outLines(), badLines);

    // The good package adds no line, but one package with problems is enough for exit code 1.
    ToolResult both = tool.run({"validate", "a/good", "a/bad"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.outLines(), badLines);

    ToolResult all = tool.run({"validate"}); // every package: a/bad, then a/good
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_EQ(all.outLines(), badLines);

    // With a/bad gone the same command must succeed, which shows that the failure above came from
    // that package alone.
    server.remove("apps/a/bad");
    ToolResult allGood = tool.run({"validate"});
    EXPECT_EQ(allGood.exitCode, 0);
    EXPECT_EQ(allGood.out, "");
}

TEST_F(DiscoveryCommandsTest, ValidateOfAMissingPackageReportsTheIdentity) {
    // Package x/y has no folder. validate does not stop there: the required directives are listed
    // as problems on standard output, and the missing folder is a warning on standard error.
    ToolResult r = tool.run({"validate", "x/y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.outLines(), Lines({"x/y: Directive \"Name\" is required.",
                                   "x/y: Directive \"Vendor\" is required.",
                                   "x/y: Directive \"Version\" is required."}));
    EXPECT_TRUE(Holds(r.err, "warning: The folder for this package cannot be located."));
}

TEST_F(DiscoveryCommandsTest, VersionIsThatOfTheCorePackage) {
    ToolResult none = tool.run({"version"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(Holds(none.err, "the server version is unknown"));

    // The first of the two version lines counts, and the comment after # is cut off together with
    // the space before it, leaving 5.2.1.
    server.addPackage("orvane/core", "version 5.2.1 # release\nversion 6\n");
    ToolResult r = tool.run({"version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines(), Lines({"5.2.1"}));
}

TEST_F(DiscoveryCommandsTest, ListLongAndFormatShowTheFactsOfEachPackage) {
    server.addPackage("v/good", "name Good\nvendor V\nversion 2.1\n");
    // Without a version the package has one problem, and the long list shows a dash in that column
    // so that the later columns stay in place.
    server.addPackage("v/noversion", "name NoVersion\nvendor V\n");
    server.setActive("v/good");
    ToolResult l = tool.run({"list", "--state", "all", "--long"});
    EXPECT_EQ(l.exitCode, 0) << l.err;
    // Aligned: each column starts where its heading does.
    EXPECT_EQ(l.outLines(), std::vector<std::string>({
                                "ID           STATE          VERSION  NAME         PROBLEMS",
                                "v/good       active         2.1      V/Good       0",
                                "v/noversion  not installed  -        V/NoVersion  1",
                            }));

    struct Case {
        std::string format;
        std::vector<std::string> lines;
    };
    // The doubled backslash sends the two characters \t or \n to the tool, which turns them into a
    // tab or line break itself. It also ends each entry with a line break, so a format that has
    // its own gives an empty line after each package.
    const Case cases[] = {
        {"{id}\\t{state}", {"v/good\tactive", "v/noversion\tnot installed"}},
        {"{display-name}", {"V/Good", "V/NoVersion"}},
        {"[{id}]\\n", {"[v/good]", "", "[v/noversion]", ""}},
    };
    for (const Case& c : cases) {
        ToolResult r = tool.run({"list", "--state", "all", "--format", c.format});
        EXPECT_EQ(r.exitCode, 0) << c.format << r.err;
        EXPECT_EQ(r.outLines(), c.lines) << c.format;
    }
    // An unknown field, a field that is not closed, and two pairs of options that each ask for a
    // different layout. All are usage errors, so nothing may be printed before they are found.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"list", "--format", "{nope}"},
          std::vector<std::string>{"list", "--format", "{id"},
          std::vector<std::string>{"list", "--long", "--format", "{id}"},
          std::vector<std::string>{"--json", "list", "--long"}}) {
        ToolResult r = tool.run(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.back();
        EXPECT_EQ(r.out, "") << bad.back();
    }
}

} // namespace
} // namespace test
} // namespace tessaly
