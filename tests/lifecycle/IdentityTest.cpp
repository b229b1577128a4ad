// One package, one id: a spelling that the file system reads as another name of a package's
// folder (a trailing dot or blank, a device name, a short name) is refused by every operation
// that writes or runs something, and leaves the package's markers and alias block as they were.
#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

const char* const Config = "name G\nvendor V\nversion 1\n<web>\ngallery $(package)/htdocs\n</web>\n"
                           "<oninstall>\ncommand echo ran\n</oninstall>\n";

class Identity : public test::ServerTest {
protected:
    void SetUp() override {
        server.addPackage("sample/gallery", Config);
        server.addPackage("sample/longpackagename", Config);
    }

    // Every operation that writes or runs something refuses id with a message that starts so.
    void expectRefused(const std::string& id, const std::string& message) {
        SCOPED_TRACE(id);
        const std::string alias = server.exists("apps/pkgalias.conf")
                                      ? server.readFile("apps/pkgalias.conf")
                                      : std::string();
        CPackage package(W(id).text());
        EXPECT_EQ(package.IsValid(false), CPackage::PackageFolderMissing);
        EXPECT_FALSE(package.IsActivated());
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0)
                    package.OnActivatePackage();
                else if (operation == 1)
                    package.OnEmbedPackage();
                else
                    package.OnUninstallPackage();
                ADD_FAILURE() << "operation " << operation << " was not refused";
            } catch (const Exception& e) {
                EXPECT_EQ(test::Lines(e)[0].rfind(message, 0), 0u) << test::Lines(e)[0];
            }
        }
        const std::string after = server.exists("apps/pkgalias.conf")
                                      ? server.readFile("apps/pkgalias.conf")
                                      : std::string();
        EXPECT_EQ(after, alias);
    }
};

TEST_F(Identity, AnotherSpellingOfAFolderIsRefused) {
    CPackage(TY_WIDE("sample/gallery")).OnActivatePackage();
    const std::string aliasBefore = server.readFile("apps/pkgalias.conf");
    for (const char* id :
         {"sample/gallery.", "sample/gallery ", "sample/gallery. ", "sample./gallery",
          "vendor/COM1", "nul/aux", "vendor/lpt1.txt", "sample/CONOUT$", "sample/Aux.conf"})
        expectRefused(id, "Package id " + std::string(id) + " spells a folder's name as Windows");
    // The package under its own id kept its marker and its one block.
    EXPECT_TRUE(server.exists("apps/sample/gallery/.active"));
    EXPECT_EQ(server.readFile("apps/pkgalias.conf"), aliasBefore);
    CPackage(TY_WIDE("sample/gallery")).OnUninstallPackage();
    EXPECT_EQ(server.readFile("apps/pkgalias.conf").find("#BEGIN:"), std::string::npos);
}

TEST_F(Identity, AShortNameIsRefused) {
    const BaseString shortName = platform::shortNameOf(server.path("apps/sample/longpackagename"));
    if (shortName.isEmpty() || U8(shortName) == "longpackagename")
        GTEST_SKIP() << "the host gives folders no short names";
    CPackage(TY_WIDE("sample/longpackagename")).OnActivatePackage();
    const std::string id = "sample/" + U8(shortName);
    expectRefused(id, "Package id " + id + " names its folder by a short name");
    EXPECT_TRUE(server.exists("apps/sample/longpackagename/.active"));
    Array<CPackage::NameValue_Tag> records;
    test::WarningCapture warnings;
    CPackage(W(id).text()).GetKeywordSettings(CPackage::KeywordWeb, records, false);
    EXPECT_TRUE(records.isEmpty());
}

} // namespace
} // namespace tessaly
