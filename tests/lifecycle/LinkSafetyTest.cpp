// Links planted where the library writes its files: nothing is written through one, nothing is
// created at the end of a dangling one, and a link the administrator made to the alias file
// stays a link to a file that holds the new blocks.
#include "support/LifecycleSupport.h"

#include "host/platform.h"

#include <filesystem>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::U8;
using test::W;

const char* const Id = "sample/gallery";
const char* const Config = "name Gallery\n<web>\ngallery $(package)/htdocs\n</web>\n";

class LinkSafety : public test::ServerTest {
protected:
    void SetUp() override {
        if (platform::isWindows())
            GTEST_SKIP() << "symbolic links need a privilege the Windows host lacks here";
        server.addPackage(Id, Config);
        server.writeFile("outside/victim", "victim\n");
    }
    fs::path native(const std::string& relative) const {
        return fs::u8path(server.nativePath(relative));
    }
    void link(const std::string& target, const std::string& at) const {
        fs::create_symlink(native(target), native(at));
    }
    bool isLink(const std::string& relative) const {
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(native(relative), ec));
    }
    void activate() {
        CPackage package(W(Id).text());
        package.OnActivatePackage();
    }
};

TEST_F(LinkSafety, LinksAtTheOldTemporaryNamesAreNeverFollowed) {
    server.writeFile("apps/pkgalias.conf", "# hand\n");
    link("outside/victim", "apps/pkgalias.conf.tmp");
    for (int i = 1; i <= 3; ++i)
        link("outside/victim", "apps/pkgalias.conf.~" + std::to_string(platform::processId()) +
                                   "-" + std::to_string(i));
    link("outside/victim",
         "apps/" + std::string(Id) + "/.active.~" + std::to_string(platform::processId()) + "-1");
    activate();
    EXPECT_EQ(server.readFile("outside/victim"), "victim\n");
    EXPECT_FALSE(isLink("apps/pkgalias.conf"));
    EXPECT_NE(server.readFile("apps/pkgalias.conf").find("#BEGIN:sample/gallery"),
              std::string::npos);
    EXPECT_TRUE(CPackage(W(Id).text()).IsActivated());
}

TEST_F(LinkSafety, AnAliasFileThatIsALinkIsRewrittenWhereItPoints) {
    server.writeFile("conf/tessaly.conf", "# hand\n");
    link("conf/tessaly.conf", "apps/pkgalias.conf");
    activate();
    ASSERT_TRUE(isLink("apps/pkgalias.conf"));
    std::string text = server.readFile("conf/tessaly.conf");
    EXPECT_EQ(text.rfind("# hand\n#BEGIN:sample/gallery\n", 0), 0u) << text;
    EXPECT_EQ(server.temporaries("conf"), std::vector<std::string>());
    EXPECT_EQ(server.aliasTemporaries(), std::vector<std::string>());
    CPackage(W(Id).text()).OnUninstallPackage();
    EXPECT_TRUE(isLink("apps/pkgalias.conf"));
    EXPECT_EQ(server.readFile("conf/tessaly.conf"), "# hand\n");
}

// A dangling link at the change stamp, a lock file or the library's folder: its target is never
// created, whatever the operation then does.
TEST_F(LinkSafety, NothingIsCreatedAtTheEndOfADanglingLink) {
    const char* const places[] = {"apps/.update", "apps/.tessaly/pkgalias.conf.lock",
                                  "apps/.tessaly/sample+gallery.lock", "apps/.tessaly"};
    for (const char* place : places) {
        SCOPED_TRACE(place);
        server.remove("apps/.tessaly");
        server.remove("apps/.update");
        server.remove("outside/made");
        server.remove("apps/sample/gallery/.active");
        if (std::string(place) != "apps/.tessaly")
            server.makeFolder("apps/.tessaly");
        link("outside/made", place);
        try {
            activate();
        } catch (Exception& e) {
            e.clear();
        }
        EXPECT_FALSE(server.exists("outside/made"));
        EXPECT_TRUE(isLink(place));
        server.remove(place);
    }
}

} // namespace
} // namespace tessaly
