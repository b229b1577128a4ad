// The server root named in each spelling that the host reads as one folder: every file an
// operation writes, copies or deletes lands below that folder, and nothing beside it changes.
#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

#include <filesystem>
#include <set>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::U8;
using test::W;

const char* const Gallery = "name Gallery\nvendor V\nversion 1\n"
                            "<web>\ngallery $(package)/htdocs\n</web>\n"
                            "<oninstall>\nstdout $(package)/logs/install.log\n"
                            "command echo installing\n"
                            "copy -sources $(package)/setup/* -destdir $(orvroot)/htdocs/gallery "
                            "-copylist $(package)/logs/copied.lst\n</oninstall>\n"
                            "<onuninstall>\ndelete -filelist $(package)/logs/copied.lst\n"
                            "</onuninstall>\n";

// Every file and folder below a folder.
std::set<std::string> snapshot(const fs::path& top) {
    std::set<std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top))
        entries.insert(fs::relative(e.path(), top).generic_u8string());
    return entries;
}

class RootSpelling : public test::ServerTest {
protected:
    void SetUp() override {
        // <test root>/real is the server root; <test root>/elsewhere a current folder that
        // must not matter.
        server.writeFile("real/apps/sample/gallery/package.conf", Gallery);
        server.writeFile("real/apps/sample/gallery/setup/page.html", "<p>gallery</p>\n");
        server.makeFolder("elsewhere");
        previous = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(previous);
        kxOrvDir::ClearDriveMap();
    }

    // Activates and uninstalls sample/gallery with the root spelt so, from the current folder.
    void check(const std::string& label, const std::string& spelling) {
        SCOPED_TRACE(label + ": " + spelling);
        const fs::path top(server.nativeRoot());
        const std::set<std::string> before = snapshot(top);
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(spelling).text());
        const BaseString real = server.path("real");
        CPackage package(TY_WIDE("sample/gallery"));
        ASSERT_NO_THROW(package.OnActivatePackage());
        EXPECT_TRUE(server.exists("real/apps/sample/gallery/.active"));
        EXPECT_TRUE(server.exists("real/htdocs/gallery/page.html"));
        EXPECT_NE(server.readFile("real/apps/sample/gallery/logs/install.log").find("installing"),
                  std::string::npos);
        const std::string alias = server.readFile("real/apps/pkgalias.conf");
        EXPECT_NE(alias.find("Alias /gallery \"" +
                             test::AliasPath(U8(real) + "\\apps\\sample\\gallery\\htdocs") + "\""),
                  std::string::npos)
            << alias;
        // Only the files of the root changed.
        std::set<std::string> after = snapshot(top);
        for (const std::string& entry : after)
            EXPECT_TRUE(before.count(entry) || entry.rfind("real/", 0) == 0) << entry;
        CPackage again(TY_WIDE("sample/gallery"));
        ASSERT_NO_THROW(again.OnUninstallPackage());
        EXPECT_FALSE(server.exists("real/apps/sample/gallery/.active"));
        EXPECT_FALSE(server.exists("real/htdocs/gallery/page.html"));
        EXPECT_EQ(server.readFile("real/apps/pkgalias.conf").find("#BEGIN:sample/gallery"),
                  std::string::npos);
        after = snapshot(top);
        for (const std::string& entry : after)
            EXPECT_TRUE(before.count(entry) || entry.rfind("real/", 0) == 0) << entry;
        server.remove("real/apps/pkgalias.conf");
        server.remove("real/apps/.update");
        server.remove("real/apps/sample/gallery/logs");
        server.remove("real/htdocs");
    }

    fs::path previous;
};

TEST_F(RootSpelling, EverySpellingNamesOneFolder) {
    const std::string top = server.nativeRoot();
    const std::string sep = platform::isWindows() ? "\\" : "/";
    check("as it is", top + sep + "real");
    check("with a trailing separator", top + sep + "real" + sep);
    fs::current_path(fs::u8path(top));
    check("relative to the current folder", "real");
    check("relative, with a trailing separator", "real" + sep);
    if (platform::isWindows()) {
        // The test root is an absolute Windows path: "X:\...". A drive-relative root reads from
        // that drive's current folder, here the test root.
        ASSERT_EQ(top[1], ':');
        check("drive-relative", top.substr(0, 2) + "real");
        fs::current_path(fs::u8path(top + "\\elsewhere"));
        check("verbatim", "\\\\?\\" + top + "\\real");
        check("verbatim with a trailing separator", "\\\\?\\" + top + "\\real\\");
        check("verbatim with a mixed separator", "\\\\?\\" + top + "/real");
    } else {
        // Drives are mapped folders here: a drive has no current folder but its root.
        fs::current_path(fs::u8path(top + "/elsewhere"));
        kxOrvDir::MapDrive('Q', top.c_str());
        check("drive-relative", "Q:real");
        check("verbatim", "\\\\?\\Q:\\real");
        check("verbatim with a trailing separator", "\\\\?\\Q:\\real\\");
        kxOrvDir::MapDrive('R', (top + "/real").c_str());
        check("a drive alone", "R:");
    }
}

} // namespace
} // namespace tessaly
