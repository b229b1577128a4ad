// requires --tree and --dot: the requirement tree as lines and as a Graphviz digraph.
#include "support/ToolRunner.h"

#include <algorithm>
#include <set>

namespace tessaly {
namespace test {
namespace {

class RequiresGraphTest : public ServerTest {
protected:
    ToolRunner tool{server};
    typedef std::vector<std::string> Lines;

    // a needs b and c; both need d; c leads back to a. e is required but has no folder.
    void addDiamondWithCycle() {
        server.addPackage("v/a", "require v/b\nrequire v/c\n");
        server.addPackage("v/b", "require v/d\n");
        server.addPackage("v/c", "require v/d\nrequire v/a\nrequire v/e\n");
        server.addPackage("v/d", "name D\n");
    }
};

TEST_F(RequiresGraphTest, TreeMarksWhatWasMetBefore) {
    addDiamondWithCycle();
    ToolResult r = tool.run({"requires", "v/a", "--tree"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines(),
              Lines({"v/a", "  v/b", "    v/d", "  v/c", "    v/d (*)", "    v/a (*)", "    v/e"}));
    // v/e has no folder: the same warning as the flat list gives.
    EXPECT_EQ(r.err, tool.run({"requires", "v/a"}).err);
    EXPECT_EQ(tool.run({"requires", "v/d", "--tree"}).outLines(), Lines({"v/d"}));
}

TEST_F(RequiresGraphTest, TreeHoldsWhatTheListHolds) {
    // A chain longer than the library follows: the tree stops where the list stops.
    for (int i = 0; i < 50; ++i)
        server.addPackage("c/p" + std::to_string(i), "require c/p" + std::to_string(i + 1) + "\n");
    addDiamondWithCycle();
    for (const char* root : {"c/p0", "v/a", "v/c"}) {
        std::set<std::string> listed;
        for (const std::string& id : tool.run({"requires", root}).outLines())
            listed.insert(id);
        std::set<std::string> inTree;
        Lines tree = tool.run({"requires", root, "--tree"}).outLines();
        ASSERT_FALSE(tree.empty()) << root;
        EXPECT_EQ(tree[0], root);
        for (size_t i = 1; i < tree.size(); ++i) {
            std::string id = tree[i].substr(tree[i].find_first_not_of(' '));
            if (id.size() > 4 && id.compare(id.size() - 4, 4, " (*)") == 0)
                id.resize(id.size() - 4);
            if (id != root)
                inTree.insert(id);
        }
        EXPECT_EQ(inTree, listed) << root;
    }
    Lines chain = tool.run({"requires", "c/p0", "--tree"}).outLines();
    ASSERT_EQ(chain.size(), 41u);
    EXPECT_EQ(chain.back(), std::string(80, ' ') + "c/p40");
}

TEST_F(RequiresGraphTest, DotHasEveryReachableEdgeOnce) {
    addDiamondWithCycle();
    server.addPackage("v/z", "require v/a\n"); // requires a, but is not reachable from it
    ToolResult r = tool.run({"requires", "v/a", "--dot"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines lines = r.outLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "digraph requires {");
    EXPECT_EQ(lines.back(), "}");
    Lines edges(lines.begin() + 1, lines.end() - 1);
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, Lines({"  \"v/a\" -> \"v/b\";", "  \"v/a\" -> \"v/c\";", "  \"v/a\";",
                            "  \"v/b\" -> \"v/d\";", "  \"v/c\" -> \"v/a\";",
                            "  \"v/c\" -> \"v/d\";", "  \"v/c\" -> \"v/e\";"}));
}

TEST_F(RequiresGraphTest, TreeAndDotAreUsageErrorsWithTheFlatOptions) {
    addDiamondWithCycle();
    const std::vector<std::string> cases[] = {
        {"requires", "v/a", "--tree", "--dot"},
        {"requires", "v/a", "--tree", "--json"},
        {"requires", "v/a", "--dot", "--base"},
    };
    for (const std::vector<std::string>& args : cases) {
        ToolResult r = tool.run(args);
        EXPECT_EQ(r.exitCode, 2) << args[2] << " " << args[3];
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Holds(r.err, "usage: tessaly-pkg")) << r.err;
    }
}

} // namespace
} // namespace test
} // namespace tessaly
