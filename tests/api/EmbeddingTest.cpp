// The library as an embedding program sees it: only the exported headers, linked against the
// shared library (packaging.dll beside the test program on Windows).
#include "packaging/packaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tessaly::BaseString;
using tessaly::CPackage;
using tessaly::kxOrvDir;

namespace {

// A server root of its own in the temporary folder, removed at the end.
class EmbeddedServer : public ::testing::Test {
protected:
    EmbeddedServer() {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        std::ostringstream name;
        name << "tyapi-" << std::hex << rd() << "-" << std::dec << ++counter;
        m_root = fs::temp_directory_path() / name.str();
        fs::create_directories(m_root / "apps");
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, wide(m_root.u8string()).text());
    }
    ~EmbeddedServer() override {
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    static BaseString wide(const std::string& utf8) { return BaseString::fromUtf8(utf8); }

    void write(const std::string& relative, const std::string& text) {
        fs::path p = m_root / fs::u8path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // The folder of a package as the library spells it: the root with backslashes.
    std::string expectedFolder(const std::string& id) const {
        std::string s = m_root.u8string() + "/apps/" + id;
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }

    fs::path m_root;
};

TEST_F(EmbeddedServer, PackageFolderAndValidity) {
    write("apps/orvane/demo/package.conf", "name Demo\n");
    CPackage demo(TY_WIDE("orvane/demo"));
    EXPECT_EQ(BaseString(demo.GetFullPath()).toUtf8(), expectedFolder("orvane/demo"));
    EXPECT_EQ(demo.IsValid(false), CPackage::PackageValid);

    CPackage installed(TY_WIDE("orvane/demo"));
    EXPECT_EQ(installed.IsValid(true), CPackage::PackageNotInstalled);
    write("apps/orvane/demo/.active", "format\t100\nstatus\tactivated\ndate\t1\n");
    CPackage active(TY_WIDE("orvane/demo"));
    EXPECT_EQ(active.IsValid(true), CPackage::PackageValid);
    EXPECT_TRUE(active.IsActivated());

    CPackage missing(TY_WIDE("orvane/missing"));
    EXPECT_EQ(missing.IsValid(false), CPackage::PackageFolderMissing);
    BaseString text;
    missing.GetErrorTextForState(CPackage::PackageFolderMissing, text);
    EXPECT_NE(text.toUtf8().find("Package name: orvane/missing"), std::string::npos)
        << text.toUtf8();
}

// An exception raised inside the library reaches the embedding program's handler intact.
TEST_F(EmbeddedServer, ExceptionsCrossTheLibraryBoundary) {
    CPackage package(TY_WIDE("orvane/demo"));
    bool caught = false;
    try {
        package.SetPackageId(TY_WIDE(""));
    } catch (const tessaly::Exception& e) {
        caught = true;
        ASSERT_GE(e.getMessageCount(), 1u);
        EXPECT_EQ(e.getMessage(0).toUtf8(), "The specified package id is empty");
    }
    EXPECT_TRUE(caught);
}

TEST(EmbeddedText, Utf8RoundTripThroughTheLibrary) {
    const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
    BaseString wide = BaseString::fromUtf8(text);
    EXPECT_EQ(wide.length(), 9u); // the emoji is a surrogate pair
    EXPECT_EQ(wide.toUtf8(), text);
}

} // namespace
