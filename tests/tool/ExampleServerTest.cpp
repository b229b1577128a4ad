// The checked-in example server, copied into a temporary root, driven through the tool: it must
// stay valid (but for its deliberately broken draft) and install and uninstall cleanly.
#include "support/ToolRunner.h"

#include "packaging/CPackage.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace tessaly {
namespace test {
namespace {

// Unlike the small packages written inside other tests, these come with web entries, copied files,
// scripts' logs and data, so whole installs can be followed from the command to the files it
// leaves.
class ExampleServerTest : public ServerTest {
protected:
    ExampleServerTest() { CopyExampleApps(server); }
    ToolRunner tool{server};
    typedef std::vector<std::string> Lines;

    // Gives the folder in the library's form, which is why callers add further parts with
    // backslashes and then pass the whole through AliasPath or Shown. The converted id lives until
    // the end of the return statement, long enough for CPackage to use its text.
    std::string folder(const std::string& id) { return U8(CPackage(W(id).text()).GetFullPath()); }
};

TEST_F(ExampleServerTest, OnlyTheDraftHasProblems) {
    ToolResult all = tool.run({"validate"});
    EXPECT_EQ(all.exitCode, 1);
    // Needed beside the next check, which says nothing about an empty list.
    EXPECT_FALSE(all.outLines().empty());
    EXPECT_TRUE(AllBegin(all.outLines(), "sample/draft: "));

    // The other four packages are named one by one, since validating them all would bring in the
    // problems of the draft. Warnings on standard error are not accepted either.
    ToolResult good =
        tool.run({"validate", "orvane/core", "orvane/generic", "sample/gallery", "sample/reports"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "");
}

TEST_F(ExampleServerTest, EveryKeywordHasSettingsSomewhere) {
    const char* packages[] = {"orvane/core", "orvane/generic", "sample/gallery", "sample/reports"};
    // The keywords are asked for by number, which settings accepts in place of a name. The count
    // starts at 1, so entry 0 of the table is left out.
    for (unsigned k = 1; k < CPackage::KeywordCount; ++k) {
        std::string keyword = std::to_string(k);
        bool found = false;
        // Once a package has given output, found short-circuits the test and the tool is not run
        // for the remaining ones.
        for (const char* id : packages)
            found = found || !tool.run({"settings", id, keyword}).out.empty();
        EXPECT_TRUE(found) << "no package uses keyword " << U8(CPackage::s_KeywordInfo[k].keyword);
    }
}

TEST_F(ExampleServerTest, ATourOfTheCommands) {
    // The steps of this test build on one another, so their order matters. The two orvane packages
    // are active in the example as it is copied.
    EXPECT_EQ(tool.run({"list"}).outLines(), Lines({"orvane/core", "orvane/generic"}));
    EXPECT_EQ(tool.run({"version"}).outLines(), Lines({"5.2.1"}));
    EXPECT_EQ(tool.run({"requires", "sample/gallery"}).outLines(),
              Lines({"orvane/generic", "orvane/core", "sample/reports"}));

    // sample/reports is required but not installed, as the lists above show, so --force is what
    // lets the gallery be activated alone.
    ToolResult activate = tool.run({"activate", "sample/gallery", "--force"});
    ASSERT_EQ(activate.exitCode, 0) << activate.out << activate.err;
    EXPECT_EQ(activate.err, "");
    EXPECT_TRUE(server.exists("htdocs/gallery/welcome.html"));
    EXPECT_TRUE(server.exists("htdocs/gallery/gallery.css"));
    EXPECT_TRUE(
        Holds(server.readFile("apps/sample/gallery/logs/install.log"), "Gallery installed"));
    std::vector<std::string> alias = server.readLines("apps/pkgalias.conf");
    EXPECT_TRUE(HasLine(alias, "#BEGIN:sample/gallery"));
    EXPECT_TRUE(HasLine(alias, "Alias /gallery \"" +
                                   test::AliasPath(folder("sample/gallery") + "\\htdocs") + "\""));
    EXPECT_TRUE(HasLine(alias, "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec"));
    EXPECT_TRUE(HasLine(alias, "Alias /gallery-thumbs \"" +
                                   test::AliasPath(folder("sample/gallery") + "\\thumbs") + "\""));

    EXPECT_EQ(tool.run({"list"}).outLines(),
              Lines({"orvane/core", "orvane/generic", "sample/gallery"}));
    // The two files are looked up by relative name only and are found in different packages, the
    // first in the newly activated gallery and the second in orvane/core.
    EXPECT_EQ(tool.run({"data", "find", "images/index.txt"}).outLines(),
              Lines({Shown(folder("sample/gallery") + "\\data\\images\\index.txt")}));
    EXPECT_EQ(tool.run({"data", "find", "readme.txt"}).outLines(),
              Lines({Shown(folder("orvane/core") + "\\data\\readme.txt")}));
    Lines globals = tool.run({"globals"}).outLines();
    // The globals hold settings of the packages together with a PackageState, which here must show
    // the gallery as active.
    EXPECT_TRUE(HasLine(globals, "/orvane/core/Edition\tCommunity"));
    EXPECT_TRUE(HasLine(globals, "/sample/gallery/Colour\tteal"));
    EXPECT_TRUE(HasLine(globals, "/sample/gallery/PackageState\tActive"));

    // Embedding leaves sample/reports installed, but under the other marker, which matters for the
    // last list below.
    ASSERT_EQ(tool.run({"embed", "sample/reports"}).exitCode, 0);
    EXPECT_EQ(tool.run({"list", "--state", "embedded"}).outLines(), Lines({"sample/reports"}));

    ToolResult uninstall = tool.run({"uninstall", "sample/gallery"});
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(uninstall.err, "");
    // The files copied into htdocs must go, while the package folder stays, so its uninstall log
    // can still be read afterwards.
    EXPECT_FALSE(server.exists("htdocs/gallery/welcome.html"));
    EXPECT_FALSE(server.exists("htdocs/gallery/gallery.css"));
    EXPECT_TRUE(
        Holds(server.readFile("apps/sample/gallery/logs/uninstall.log"), "Removing the gallery"));
    // sample/reports is still embedded, but a plain list shows active packages only, so the result
    // is the same as at the start.
    EXPECT_EQ(tool.run({"list"}).outLines(), Lines({"orvane/core", "orvane/generic"}));
}

} // namespace
} // namespace test
} // namespace tessaly
