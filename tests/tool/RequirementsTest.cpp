// What packages require of each other, as the tool keeps it: refusals, installing and removing
// in order, and the reverse lookup.
#include "support/ToolRunner.h"

namespace tessaly {
namespace test {
namespace {

// top requires mid and leaf; mid requires leaf; lone requires nothing; gap requires no/such.
class RequirementsTest : public ServerTest {
protected:
    // Bound to the fixture's server, so each command the tests run acts on the packages that SetUp
    // adds.
    ToolRunner tool{server};

    // Only adds the packages. None is marked installed here, so each test starts with nothing
    // installed and sets up the state it needs.
    void SetUp() override {
        server.addPackage("a/top", "require a/mid\nrequire a/leaf\n");
        server.addPackage("a/mid", "require a/leaf\n");
        server.addPackage("a/leaf", "name Leaf\n");
        server.addPackage("a/lone", "name Lone\n");
        server.addPackage("a/gap", "require no/such\n");
    }

    // Reads the state back through the tool's own list command instead of looking at marker files.
    // The tests compare the whole vector, so both the ids and their order count.
    std::vector<std::string> installed() {
        return tool.run({"list", "--state", "installed"}).outLines();
    }
};

// One command line and what it must leave behind. installedAfter is compared exactly, while errors
// only names lines that have to be present, so other output on standard error does not fail a
// case.
struct InstallCase {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> installedAfter;
    std::vector<std::string> errors; // lines standard error must hold
};

TEST_F(RequirementsTest, InstallingChecksWhatThePackageRequires) {
    // The same packages are tried with and without the two options. Plain activate of a/top is
    // refused with one line for each missing requirement and installs nothing; --with-requires
    // brings in a/leaf and a/mid as well; --force installs a/top alone. For a/gap, --with-requires
    // cannot help because no/such does not exist, so the command fails and leaves nothing
    // installed, while --force still goes through.
    const InstallCase cases[] = {
        {{"activate", "a/top"},
         1,
         {},
         {"tessaly-pkg: activate: a/top requires a/leaf, which is not installed",
          "tessaly-pkg: activate: a/top requires a/mid, which is not installed"}},
        {{"embed", "a/top", "--with-requires"}, 0, {"a/leaf", "a/mid", "a/top"}, {}},
        {{"activate", "a/top", "--force"}, 0, {"a/top"}, {}},
        {{"activate", "a/lone"}, 0, {"a/lone"}, {}},
        {{"activate", "a/gap", "--with-requires"},
         1,
         {},
         {"tessaly-pkg: activate: a/gap requires no/such, which does not exist"}},
        {{"activate", "a/gap", "--force"}, 0, {"a/gap"}, {}},
    };
    for (const InstallCase& c : cases) {
        std::string label =
            c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
        // The cases share one server, so both markers are cleared before each. Otherwise a/leaf
        // and a/mid, embedded by the second case, would still be listed in the third, which
        // expects a/top alone.
        for (const char* id : {"a/top", "a/mid", "a/leaf", "a/lone", "a/gap"}) {
            server.setActive(id, false);
            server.setEmbedded(id, false);
        }
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
        EXPECT_EQ(installed(), c.installedAfter) << label;
        for (const std::string& line : c.errors)
            EXPECT_TRUE(HasLine(r.errLines(), line)) << label;
    }
    // What --with-requires installs it installs the same way, deepest first.
    tool.run({"uninstall", "a/top", "--force"});
    // The last pass of the loop cleared a/leaf and a/mid, so both have to be installed again here.
    // a/leaf comes first because a/mid requires it.
    ToolResult r = tool.run({"--json", "activate", "a/top", "--with-requires"});
    EXPECT_TRUE(Holds(r.out, "\"installed-first\":[\"a/leaf\",\"a/mid\"]")) << r.out;
    // The command was activate, so the requirement must carry the .active marker and not
    // .embedded.
    EXPECT_TRUE(server.exists("apps/a/leaf/.active"));
    EXPECT_FALSE(server.exists("apps/a/leaf/.embedded"));
}

TEST_F(RequirementsTest, UninstallingChecksWhatRequiresThePackage) {
    // Sets the markers directly on the server, so the tool's requirement check plays no part and
    // a/top can be marked before what it requires.
    auto installAll = [&] {
        for (const char* id : {"a/top", "a/mid", "a/leaf"})
            server.setActive(id);
    };
    installAll();
    ToolResult refused = tool.run({"uninstall", "a/leaf"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(HasLine(refused.errLines(),
                        "tessaly-pkg: uninstall: a/mid is installed and requires a/leaf"));
    EXPECT_TRUE(HasLine(refused.errLines(),
                        "tessaly-pkg: uninstall: a/top is installed and requires a/leaf"));
    // A refused uninstall must change nothing, the named package included.
    EXPECT_EQ(installed(), std::vector<std::string>({"a/leaf", "a/mid", "a/top"}));

    // A dependent goes before what it requires: top before mid.
    ToolResult all = tool.run({"--json", "uninstall", "a/leaf", "--with-dependents"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // The array holds only the dependents that went first; a/leaf, the package asked for, is not
    // in it.
    EXPECT_TRUE(Holds(all.out, "\"uninstalled-first\":[\"a/top\",\"a/mid\"]")) << all.out;
    EXPECT_TRUE(installed().empty());

    installAll();
    // With --force only a/leaf goes. a/mid and a/top stay installed although what they require is
    // now gone.
    EXPECT_EQ(tool.run({"uninstall", "a/leaf", "--force"}).exitCode, 0);
    EXPECT_EQ(installed(), std::vector<std::string>({"a/mid", "a/top"}));
    // Nothing requires top; a package that is not installed has no dependents to protect.
    EXPECT_EQ(tool.run({"uninstall", "a/top"}).exitCode, 0);
}

TEST_F(RequirementsTest, ReverseListsWhatRequiresAPackage) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // Nothing is installed in this test, so the lookup has to work from what the packages declare.
    // That also lets no/such, which has no package, report a/gap. In the tree a/top appears twice
    // below a/leaf, once through a/mid and once directly, and the second time it is marked (*). In
    // the digraph the arrows still run from the requiring package to the required one.
    const Case cases[] = {
        {{"requires", "--reverse", "a/leaf"}, {"a/mid", "a/top"}},
        {{"requires", "--reverse", "a/mid"}, {"a/top"}},
        {{"requires", "--reverse", "a/top"}, {}},
        {{"requires", "--reverse", "no/such"}, {"a/gap"}},
        {{"--json", "requires", "--reverse", "a/leaf"}, {"[\"a/mid\",\"a/top\"]"}},
        {{"requires", "--reverse", "--tree", "a/leaf"},
         {"a/leaf", "  a/mid", "    a/top", "  a/top (*)"}},
        {{"requires", "--reverse", "--dot", "a/leaf"},
         {"digraph requires {", "  \"a/leaf\";", "  \"a/mid\" -> \"a/leaf\";",
          "  \"a/top\" -> \"a/leaf\";", "  \"a/top\" -> \"a/mid\";", "}"}},
    };
    for (const Case& c : cases) {
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.back();
        EXPECT_EQ(r.outLines(), c.lines) << c.args.back() << " " << c.args[c.args.size() - 2];
    }
    // --base does not go together with --reverse; the combination is a usage error, which exits
    // with 2 and not with 1.
    EXPECT_EQ(tool.run({"requires", "--reverse", "--base", "a/leaf"}).exitCode, 2);
}

} // namespace
} // namespace test
} // namespace tessaly
