// The package object: identity, folder layout, validity and the leak registry.
#include "support/TestServer.h"

#include "host/kxFile.h"
#include "host/platform.h"
#include "model/ProcessState.h"
#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Exposes the protected helpers.
class PackageProbe : public CPackage {
public:
    using CPackage::CleanPath;
    using CPackage::CPackage;
    using CPackage::Reset;
};

// CleanPath rewrites its argument in place, so this helper hands it a wide copy and returns what
// is left there as narrow text that gtest can compare and print.
std::string cleaned(const char* path) {
    BaseString p = W(path);
    PackageProbe::CleanPath(p);
    return U8(p);
}

// The pass turns slashes into backslashes and merges a pair into one, then moves on without
// looking back. Three separators therefore become two (one merged pair plus the odd one), and four
// become two (two merged pairs). A pair at the very start marks a network path and switches the
// merging off for the whole string, also when it is written "//".
TEST(CleanPath, NormalisesSeparatorsInOnePass) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:/srv/apps", "C:\\srv\\apps"},
        {"C:\\srv\\\\apps", "C:\\srv\\apps"},
        {"C:\\srv\\\\\\apps", "C:\\srv\\\\apps"},             // three become two: one pass only
        {"C:\\srv\\\\\\\\apps", "C:\\srv\\\\apps"},           // four become two
        {"\\\\server\\share\\\\x", "\\\\server\\share\\\\x"}, // network path keeps its pairs
        {"//server/share", "\\\\server\\share"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleaned(c.in), c.out) << c.in;
}

// An object built without an id returns a null pointer, while one built with an empty id returns a
// pointer to empty text. Code that prints or compares the id has to tell the two apart.
TEST(PackageId, NullAndEmptyIds) {
    CPackage none;
    EXPECT_EQ(none.GetPackageId(), nullptr);
    CPackage empty(TY_WIDE(""));
    ASSERT_NE(empty.GetPackageId(), nullptr);
    EXPECT_EQ(U8(empty.GetPackageId()), "");
}

TEST(PackageId, SetPackageIdRefusesEmptyAndResets) {
    // Null and empty are refused alike, with the same message and the same state afterwards.
    for (const WideChar* bad : {static_cast<const WideChar*>(nullptr), TY_WIDE("")}) {
        CPackage package(TY_WIDE("orvane/core"));
        package.GetFullPath();
        try {
            package.SetPackageId(bad);
            // FAIL returns from the test function and does not throw, so the handler below sees
            // just what SetPackageId threw.
            FAIL() << "expected an exception";
        } catch (const Exception& e) {
            std::vector<std::string> lines = test::Lines(e);
            // The first line is the message itself; the second names the method the exception
            // passed through on its way out.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], "The specified package id is empty");
            EXPECT_EQ(lines[1], "tessaly::CPackage::SetPackageId: Tessaly exception caught");
        }
        // A refused call does not bring the earlier id back: "orvane/core" is gone and the id is
        // now empty, not null.
        ASSERT_NE(package.GetPackageId(), nullptr);
        EXPECT_EQ(U8(package.GetPackageId()), "");
    }
}

// Success depends on finding a slash, not on both parts having text: "/x" succeeds with an empty
// vendor. Later slashes stay in the name, so "a/b/c" gives "a" and "b/c".
TEST(PackageId, NameInfoSplitsAtFirstDelimiter) {
    struct Case {
        const char* id;
        const char* vendor;
        const char* name;
        bool result;
    } cases[] = {
        {"orvane/core", "orvane", "core", true},
        {"orvane", "", "", false},
        {"a/b/c", "a", "b/c", true},
        {"/x", "", "x", true},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        CPackage package(W(c.id).text());
        // Both outputs start as "old", so the rows without a slash prove that a failed split
        // empties them and does not leave them untouched.
        BaseString vendor = W("old"), name = W("old");
        EXPECT_EQ(package.GetPackageNameInfo(vendor, name), c.result) << c.id;
        EXPECT_EQ(U8(vendor), c.vendor) << c.id;
        EXPECT_EQ(U8(name), c.name) << c.id;
    }
    CPackage none;
    BaseString vendor, name;
    EXPECT_FALSE(none.GetPackageNameInfo(vendor, name));
}

// The spellings differ in slash direction and in the trailing separator; the path must show
// neither difference.
TEST(FolderLayout, RootSpellingsGiveOneFolder) {
    for (const char* root : {"C:\\srv", "C:\\srv\\", "C:/srv", "C:/srv/"}) {
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(root).text());
        CPackage package(TY_WIDE("orvane/core"));
        EXPECT_EQ(U8(package.GetFullPath()), "C:\\srv\\apps\\orvane\\core") << root;
    }
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("C:\\srv"));
    // Cleaning applies to the computed path alone: the doubled slash is merged there, but
    // GetPackageId still returns the id exactly as it was given.
    CPackage doubled(TY_WIDE("orvane//core"));
    EXPECT_EQ(U8(doubled.GetFullPath()), "C:\\srv\\apps\\orvane\\core");
    EXPECT_EQ(U8(doubled.GetPackageId()), "orvane//core");
    // Without an id the path stops at the apps folder and keeps its trailing separator.
    CPackage none;
    EXPECT_EQ(U8(none.GetFullPath()), "C:\\srv\\apps\\");
    // The root is set through a static call and would otherwise carry over into the tests that run
    // after this one.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
}

// The leading pair of a network root switches off merging, so the root's own trailing separator
// and the one added before "apps" both remain. The same ending on "C:\srv\" collapses to one.
TEST(FolderLayout, NetworkRootKeepsDoubledSeparators) {
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("\\\\host\\share\\"));
    CPackage package(TY_WIDE("orvane/core"));
    EXPECT_EQ(U8(package.GetFullPath()), "\\\\host\\share\\\\apps\\orvane\\core");
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
}

TEST(FolderLayout, NativePosixRootMapsBackToItself) {
    if (platform::isWindows())
        GTEST_SKIP() << "a native POSIX folder means nothing to a Windows host";
    // These are plain tests without the server fixture, so the test builds a server of its own for
    // its folders.
    test::TestServer server;
    server.addPackage("orvane/core", "name Core\n");
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(server.nativeRoot()).text());
    CPackage package(TY_WIDE("orvane/core"));
    // The package path is reported with backslashes even for a POSIX root. The IsValid call then
    // shows that this spelling still leads back to the real folder.
    std::string expected = server.nativeRoot() + "/apps/orvane/core";
    for (char& c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(U8(package.GetFullPath()), expected);
    EXPECT_EQ(package.IsValid(false), CPackage::PackageValid);
}

TEST(FolderLayout, MappedDriveRoot) {
    if (platform::isWindows())
        GTEST_SKIP() << "drive letters are the system's own on Windows, not mapped by the host";
    test::TestServer server;
    server.addPackage("orvane/core", "name Core\n");
    kxOrvDir::MapDrive('C', server.nativeRoot().c_str());
    // The last spelling has a lower-case letter and no separator, yet must reach the folder mapped
    // to 'C'.
    for (const char* root : {"C:\\", "C:/", "c:"}) {
        kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(root).text());
        CPackage package(TY_WIDE("orvane/core"));
        EXPECT_EQ(package.IsValid(false), CPackage::PackageValid) << root;
    }
}

class Validity : public test::ServerTest {};

TEST_F(Validity, States) {
    server.addPackage("orvane/demo", "name Demo\n");
    server.makeFolder("apps/orvane/empty");
    // This makes a folder named package.conf, so the name exists but cannot be read as a
    // configuration file.
    server.makeFolder("apps/orvane/folderconf/package.conf");
    struct Case {
        const char* id;
        bool requireInstalled;
        CPackage::ValidityState state;
    } cases[] = {
        {"orvane/demo", false, CPackage::PackageValid},
        {"orvane/demo", true, CPackage::PackageNotInstalled},
        {"orvane/missing", false, CPackage::PackageFolderMissing},
        {"orvane/empty", false, CPackage::PackageConfigUnreadable},
        {"orvane/folderconf", false, CPackage::PackageConfigUnreadable},
    };
    // Each row needs a new object, because one that has been found valid keeps that answer. The
    // first two rows share an id and would otherwise influence each other.
    for (const Case& c : cases) {
        CPackage package(W(c.id).text());
        EXPECT_EQ(package.IsValid(c.requireInstalled), c.state) << c.id;
    }
    CPackage none;
    EXPECT_EQ(none.IsValid(false), CPackage::PackageNameMissing);
}

TEST_F(Validity, EitherMarkerMakesAnInstalledPackage) {
    server.addPackage("orvane/demo", "name Demo\n");
    server.setEmbedded("orvane/demo");
    CPackage embedded(TY_WIDE("orvane/demo"));
    EXPECT_EQ(embedded.IsValid(true), CPackage::PackageValid);
    // The embedded marker is removed first, so the second check rests on the active marker alone,
    // and it uses a new object that remembers nothing.
    server.setEmbedded("orvane/demo", false);
    server.setActive("orvane/demo");
    CPackage active(TY_WIDE("orvane/demo"));
    EXPECT_EQ(active.IsValid(true), CPackage::PackageValid);
}

// A successful check is remembered in the object. IsValid(true) then succeeds although no marker
// was set, and even after the folder is deleted; a copy inherits the answer. Setting the id, even
// to the same text, drops it, and the disk is consulted again.
TEST_F(Validity, ValidatedStaysValidUntilTheIdIsSet) {
    server.addPackage("orvane/demo", "name Demo\n");
    CPackage package(TY_WIDE("orvane/demo"));
    ASSERT_EQ(package.IsValid(false), CPackage::PackageValid);
    EXPECT_EQ(package.IsValid(true), CPackage::PackageValid);
    server.remove("apps/orvane/demo");
    EXPECT_EQ(package.IsValid(true), CPackage::PackageValid);
    CPackage copy(package);
    EXPECT_EQ(copy.IsValid(true), CPackage::PackageValid);
    package.SetPackageId(TY_WIDE("orvane/demo"));
    EXPECT_EQ(package.IsValid(false), CPackage::PackageFolderMissing);
}

TEST(ErrorText, FragmentsByState) {
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("C:\\srv"));
    CPackage package(TY_WIDE("orvane/demo"));
    BaseString text;
    package.GetErrorTextForState(CPackage::PackageNotInstalled, text);
    // Building the text does not compute the path: it reads "undefined" until GetFullPath has been
    // called.
    EXPECT_EQ(U8(text),
              "The package is not installed.  Package name: orvane/demo  Package path: undefined");
    package.GetFullPath();
    package.GetErrorTextForState(CPackage::PackageNotInstalled, text);
    EXPECT_EQ(U8(text), "The package is not installed.  Package name: orvane/demo  Package path: "
                        "C:\\srv\\apps\\orvane\\demo");
    package.GetErrorTextForState(CPackage::PackageValid, text);
    EXPECT_EQ(U8(text), "The package is valid.  Package name: orvane/demo  Package path: "
                        "C:\\srv\\apps\\orvane\\demo");
    package.GetErrorTextForState(CPackage::PackageNameMissing, text);
    EXPECT_EQ(U8(text), "No package name has been defined.");
    package.GetErrorTextForState(static_cast<CPackage::ValidityState>(42), text);
    // A value outside the enumeration gets the same text as a missing name, without the name and
    // path parts.
    EXPECT_EQ(U8(text), "No package name has been defined.");
    CPackage none;
    none.GetErrorTextForState(CPackage::PackageFolderMissing, text);
    EXPECT_EQ(U8(text),
              "The folder for this package cannot be located.  Package name: undefined  Package "
              "path: undefined");
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
}

TEST(LeakRegistry, EveryObjectIsCounted) {
    LeakDetector& registry = processState().packageRegistry;
    // Counts are taken relative to this value, since other objects may already be registered in
    // the process.
    size_t before = registry.GetCount();
    {
        CPackage a(TY_WIDE("a/b"));
        CPackage b(a);
        CPackage c;
        c = a;
        // Three objects exist: one built from an id, one copied and one default. The assignment
        // adds no entry.
        EXPECT_EQ(registry.GetCount(), before + 3);
    }
    EXPECT_EQ(registry.GetCount(), before);
}

TEST(Copies, CopyEveryMember) {
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("C:\\srv"));
    CPackage a(TY_WIDE("orvane/core"));
    a.GetFullPath();
    CPackage b(a);
    CPackage c(TY_WIDE("x/y"));
    c = a;
    // With the root moved, a path computed from now on would start with "D:\other", so the old
    // text below proves that the copies took over the path already computed in the source.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("D:\\other"));
    // Paths already computed stay as they were.
    EXPECT_EQ(U8(b.GetFullPath()), "C:\\srv\\apps\\orvane\\core");
    EXPECT_EQ(U8(c.GetFullPath()), "C:\\srv\\apps\\orvane\\core");
    EXPECT_EQ(U8(c.GetPackageId()), "orvane/core");
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
}

} // namespace
} // namespace tessaly
