// The package iterator: which folders count as packages, the selection by installation state,
// the one walk per iterator, copies and the leak registry.
#include "discovery/DiscoveryTest.h"

#include "discovery/Discovery.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/ProcessState.h"
#include "packaging/CPackageIterator.h"
#include "tessaly/kxOrvDir.h"

#include <algorithm>

namespace tessaly {
namespace {

using packageutils::WhichPackages;
using test::U8;
using test::W;

// Every id the iterator hands out, in order, until it answers false.
std::vector<std::string> walk(CPackageIterator& iterator) {
    std::vector<std::string> ids;
    CPackage package;
    while (iterator.GetNextPackage(package)) {
        ids.push_back(U8(package.GetPackageId()));
        if (ids.size() > 10000)
            break; // an iterator that never ends
    }
    return ids;
}

std::vector<std::string> walk(WhichPackages which) {
    CPackageIterator iterator(which);
    return walk(iterator);
}

WhichPackages bits(unsigned value) {
    return static_cast<WhichPackages>(value);
}

class Iterator : public test::ServerTest {
protected:
    // One package of each state under two vendors, plus folders that do not qualify.
    void addMixedTree() {
        for (const std::string vendor : {"beta", "Alpha"}) {
            server.addPackage(vendor + "/active", "name Active\n");
            server.setActive(vendor + "/active");
            server.addPackage(vendor + "/embedded", "name Embedded\n");
            server.setEmbedded(vendor + "/embedded");
            server.addPackage(vendor + "/both", "name Both\n");
            server.setActive(vendor + "/both");
            server.setEmbedded(vendor + "/both");
            server.addPackage(vendor + "/plain", "name Plain\n");
        }
        // Marker content is never looked at: an empty marker counts.
        server.writeFile("apps/beta/active/.active", "");
        // Not packages: no package.conf, dot folders at both levels, files, a deeper folder.
        server.makeFolder("apps/beta/noconf");
        server.setActive("beta/noconf");
        server.addPackage("beta/.hidden", "name Hidden\n");
        server.setActive("beta/.hidden");
        server.addPackage(".dotvendor/pkg", "name Dot\n");
        server.setActive(".dotvendor/pkg");
        server.writeFile("apps/beta/loose", "name Loose\n");
        server.writeFile("apps/loose", "name Loose\n");
        server.writeFile("apps/package.conf", "name Top\n");
        server.addPackage("deep/group/pkg", "name Deep\n");
        server.setActive("deep/group/pkg");
    }
};

TEST_F(Iterator, SelectionByInstallationState) {
    addMixedTree();
    struct Case {
        unsigned which;
        std::vector<std::string> ids;
    } cases[] = {
        {packageutils::ActivePackages, {"Alpha/active", "Alpha/both", "beta/active", "beta/both"}},
        // A folder with both markers counts as active only.
        {packageutils::EmbeddedPackages, {"Alpha/embedded", "beta/embedded"}},
        {packageutils::InstalledPackages,
         {"Alpha/active", "Alpha/both", "Alpha/embedded", "beta/active", "beta/both",
          "beta/embedded"}},
        {packageutils::UninstalledPackages, {"Alpha/plain", "beta/plain"}},
        {packageutils::AllPackages,
         {"Alpha/active", "Alpha/both", "Alpha/embedded", "Alpha/plain", "beta/active", "beta/both",
          "beta/embedded", "beta/plain"}},
        {0, {}},
        {5,
         {"Alpha/active", "Alpha/both", "Alpha/plain", "beta/active", "beta/both", "beta/plain"}},
        {6, {"Alpha/embedded", "Alpha/plain", "beta/embedded", "beta/plain"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(bits(c.which)), c.ids) << "selection " << c.which;
}

TEST_F(Iterator, DefaultSelectsActivePackages) {
    addMixedTree();
    CPackageIterator iterator;
    EXPECT_EQ(walk(iterator), walk(packageutils::ActivePackages));
    EXPECT_EQ(walk(packageutils::ActivePackages).size(), 4u);
}

TEST_F(Iterator, FolderStatesSeenByValidatePackagePath) {
    server.addPackage("v/active", "x\n");
    server.setActive("v/active");
    server.addPackage("v/embedded", "x\n");
    server.setEmbedded("v/embedded");
    server.addPackage("v/both", "x\n");
    server.setActive("v/both");
    server.setEmbedded("v/both");
    server.addPackage("v/plain", "x\n");
    server.makeFolder("apps/v/noconf");
    server.setActive("v/noconf");
    server.setEmbedded("v/noconf");

    // Selections 1 to 7 as bit strings, one row per folder.
    struct Case {
        const char* folder;
        const char* answers; // for the selections 0, 1, ..., 7
    } cases[] = {
        {"v/active", "01010101"}, {"v/embedded", "00110011"}, {"v/both", "01010101"},
        {"v/plain", "00001111"},  {"v/noconf", "00000000"},   {"v/missing", "00000000"},
    };
    for (const Case& c : cases) {
        BaseString folder = server.packagePath(c.folder);
        for (unsigned which = 0; which < 8; ++which)
            EXPECT_EQ(packageutils::ValidatePackagePath(folder, bits(which)),
                      c.answers[which] == '1')
                << c.folder << " selection " << which;
    }
}

TEST_F(Iterator, IdsKeepTheNamesAsTheFileSystemGivesThem) {
    const std::string longName(150, 'n');
    const std::vector<std::string> ids = {
        "MiXeD/CaSe",
        "my vendor/my package",
        "\xc3\x9cmlaut/caf\xc3\xa9",                 // Latin letters outside A-Z
        "\xe6\x95\xb0\xe6\x8d\xae/\xf0\x9f\x93\xa6", // CJK and a character beyond the BMP
        "v/" + longName,
        std::string(100, 'V') + "/p",
        "v/a.b-c_d+e",
    };
    for (const std::string& id : ids) {
        server.addPackage(id, "name X\n");
        server.setActive(id);
    }
    std::vector<std::string> listed = walk(packageutils::ActivePackages);
    std::vector<std::string> expected = ids;
    // The host lists names in order with A-Z folded, then by code unit.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return kxDirectoryIterator::NameLess(W(a), W(b));
    });
    EXPECT_EQ(listed, expected);

    // Each id names its package: the folder the package object computes is the one listed.
    CPackageIterator iterator;
    CPackage package;
    while (iterator.GetNextPackage(package))
        EXPECT_EQ(package.IsValid(true), CPackage::PackageValid) << U8(package.GetPackageId());
}

TEST_F(Iterator, NoAppsFolderListsNothing) {
    server.remove("apps");
    EXPECT_TRUE(walk(packageutils::AllPackages).empty());
    server.writeFile("apps", "not a folder\n");
    EXPECT_TRUE(walk(packageutils::AllPackages).empty());
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, (server.root() + TY_WIDE("\\nowhere")).text());
    EXPECT_TRUE(walk(packageutils::AllPackages).empty());
}

TEST_F(Iterator, ConfigurationFolderPassesTheAccessTest) {
    // Only read access is tested, and a folder named package.conf grants it: the folder is listed
    // and the queries then report the configuration as unreadable.
    server.makeFolder("apps/v/confdir/package.conf");
    server.setActive("v/confdir");
    ASSERT_EQ(walk(packageutils::ActivePackages), std::vector<std::string>{"v/confdir"});

    test::WarningCapture warnings;
    CPackageIterator iterator;
    CPackage package;
    ASSERT_TRUE(iterator.GetNextPackage(package));
    Array<CPackage::NameValue_Tag> settings;
    package.GetKeywordSettings(CPackage::KeywordData, settings, false);
    EXPECT_EQ(settings.getSize(), 0u);
    EXPECT_TRUE(warnings.contains("The package configuration file cannot be read."));
}

TEST_F(Iterator, WalksOnceAndKeepsItsSnapshot) {
    CPackageIterator iterator(packageutils::AllPackages);
    CPackage package(TY_WIDE("keep/me"));
    EXPECT_FALSE(iterator.GetNextPackage(package));
    // A package that appears after the walk is not seen: there is no second walk.
    server.addPackage("late/pkg", "name Late\n");
    EXPECT_FALSE(iterator.GetNextPackage(package));
    iterator.Reset();
    EXPECT_FALSE(iterator.GetNextPackage(package));
    // A false answer leaves the caller's package as it was.
    EXPECT_EQ(U8(package.GetPackageId()), "keep/me");
    EXPECT_EQ(walk(packageutils::AllPackages), std::vector<std::string>{"late/pkg"});
}

TEST_F(Iterator, ResetRewindsTheSameList) {
    server.addPackage("v/a", "x\n");
    server.setActive("v/a");
    server.addPackage("v/b", "x\n");
    server.setActive("v/b");
    server.addPackage("v/c", "x\n");

    CPackageIterator iterator;
    CPackage package;
    ASSERT_TRUE(iterator.GetNextPackage(package));
    EXPECT_EQ(U8(package.GetPackageId()), "v/a");
    iterator.Reset();
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"v/a", "v/b"}));

    // Changes after the walk: c activated, b removed. The list stays as it was.
    server.setActive("v/c");
    server.remove("apps/v/b");
    iterator.Reset();
    EXPECT_EQ(walk(iterator), (std::vector<std::string>{"v/a", "v/b"}));
    EXPECT_EQ(walk(packageutils::ActivePackages), (std::vector<std::string>{"v/a", "v/c"}));
}

TEST_F(Iterator, PointsThePackageAtEachIdAfresh) {
    server.addPackage("v/a", "x\n");
    server.setActive("v/a");
    CPackage package(TY_WIDE("v/elsewhere"));
    EXPECT_EQ(package.IsValid(false), CPackage::PackageFolderMissing);
    CPackageIterator iterator;
    ASSERT_TRUE(iterator.GetNextPackage(package));
    EXPECT_EQ(U8(package.GetFullPath()), test::LibraryFolder("v/a"));
    EXPECT_EQ(package.IsValid(true), CPackage::PackageValid);
}

TEST_F(Iterator, CopiesAdvanceIndependently) {
    for (const char* id : {"v/a", "v/b", "v/c"}) {
        server.addPackage(id, "x\n");
        server.setActive(id);
    }
    CPackageIterator original;
    CPackage package;
    ASSERT_TRUE(original.GetNextPackage(package)); // v/a

    CPackageIterator copy(original);
    EXPECT_EQ(walk(copy), (std::vector<std::string>{"v/b", "v/c"}));
    EXPECT_EQ(walk(original), (std::vector<std::string>{"v/b", "v/c"}));

    CPackageIterator assigned(packageutils::UninstalledPackages);
    original.Reset();
    ASSERT_TRUE(original.GetNextPackage(package)); // v/a
    assigned = original;
    ASSERT_TRUE(original.GetNextPackage(package));
    EXPECT_EQ(U8(package.GetPackageId()), "v/b");
    // The assigned copy has its own position and the selection and list of the original.
    EXPECT_EQ(walk(assigned), (std::vector<std::string>{"v/b", "v/c"}));
    assigned.Reset();
    EXPECT_EQ(walk(assigned).size(), 3u);
    EXPECT_EQ(walk(original), std::vector<std::string>{"v/c"});

    // The copy's snapshot is its own: a copy taken after the walk does not see new packages.
    server.addPackage("v/d", "x\n");
    server.setActive("v/d");
    CPackageIterator late(original);
    late.Reset();
    EXPECT_EQ(walk(late), (std::vector<std::string>{"v/a", "v/b", "v/c"}));
}

TEST_F(Iterator, CopyBeforeTheWalkMakesItsOwnWalk) {
    server.addPackage("v/a", "x\n");
    server.setActive("v/a");
    CPackageIterator original;
    CPackageIterator copy(original);
    CPackageIterator assigned(packageutils::AllPackages);
    assigned = original;
    EXPECT_EQ(walk(original), std::vector<std::string>{"v/a"});
    server.addPackage("v/b", "x\n");
    server.setActive("v/b");
    EXPECT_EQ(walk(copy), (std::vector<std::string>{"v/a", "v/b"}));
    EXPECT_EQ(walk(assigned), (std::vector<std::string>{"v/a", "v/b"}));
}

TEST_F(Iterator, LeakRegistryCountsLiveIterators) {
    LeakDetector& registry = processState().iteratorRegistry;
    EXPECT_EQ(U8(registry.GetName()), "tessaly::CPackageIterator");
    const size_t before = registry.GetCount();
    {
        CPackageIterator first;
        EXPECT_EQ(registry.GetCount(), before + 1);
        {
            CPackageIterator copy(first);
            EXPECT_EQ(registry.GetCount(), before + 2);
            CPackageIterator other(packageutils::AllPackages);
            EXPECT_EQ(registry.GetCount(), before + 3);
            other = copy;
            EXPECT_EQ(registry.GetCount(), before + 3);
        }
        EXPECT_EQ(registry.GetCount(), before + 1);
        // Handing out packages makes and keeps no further iterators.
        CPackage package;
        first.GetNextPackage(package);
        EXPECT_EQ(registry.GetCount(), before + 1);
    }
    EXPECT_EQ(registry.GetCount(), before);
}

TEST_F(Iterator, FoldersThatCannotFormAConfinedIdAreNotListed) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows folder names cannot hold line ends, backslashes or colons";
    for (const std::string id :
         {"good/pkg", "y\nOptions +Indexes/p", "v/y\nOptions +Indexes", "v/back\\slash",
          "v/C:drive", "v/tab\there", "bad\\vendor/p", "v/ ", "v/.. "}) {
        server.addPackage(id, "name X\n");
        server.setActive(id);
    }
    EXPECT_EQ(walk(packageutils::AllPackages), (std::vector<std::string>{"good/pkg"}));
    EXPECT_EQ(walk(packageutils::ActivePackages), (std::vector<std::string>{"good/pkg"}));
}

TEST_F(Iterator, FoldersThatWindowsReadsAsAnotherNameAreNotListed) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows cannot make folders with trailing dots or device names";
    // What a POSIX file system can hold and a Windows program would read as another folder, or
    // as a device: each would be a second package, or none at all.
    for (const std::string id : {"sample/gallery", "sample/gallery.", "sample/gallery ",
                                 "sample/NUL", "sample/com1.log", "aux/pkg", "lpt\xc2\xb2/pkg"}) {
        server.addPackage(id, "name X\n");
        server.setActive(id);
    }
    EXPECT_EQ(walk(packageutils::ActivePackages), (std::vector<std::string>{"sample/gallery"}));
}

} // namespace
} // namespace tessaly
