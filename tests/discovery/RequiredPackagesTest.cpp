// Required packages: the depth-first list of ids, its skips, the depth limit and the base
// packages.
#include "discovery/DiscoveryTest.h"

#include "host/Faults.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

typedef std::vector<std::string> Ids;

class RequiredPackages : public test::ServerTest {
protected:
    // Writes a package whose package.conf requires the given ids, one line each.
    void addRequiring(const std::string& id, const Ids& requires) {
        std::string config = "name " + id + "\nvendor test\nversion 1\n";
        for (const std::string& required : requires)
            config += "require " + required + "\n";
        server.addPackage(id, config);
    }

    Ids required(const std::string& id, bool includeBase) {
        CPackage package(W(id).text());
        Array<BaseString> out;
        out.add(W("left over"));
        package.GetRequiredPackages(out, includeBase);
        return test::Strings(out);
    }
};

TEST_F(RequiredPackages, GraphsGiveDepthFirstListsWithoutRepeats) {
    // Graphs over the packages a, b, c, ... of a vendor of their own; "a" is asked.
    struct Case {
        const char* what;
        std::map<std::string, Ids>
        requires;
        bool includeBase;
        Ids expected;
    } cases[] = {
        {"no requirements", {{"a", {}}}, false, {}},
        {"no requirements, base packages", {{"a", {}}}, true, {"orvane/core", "orvane/generic"}},
        {"branch", {{"a", {"b", "c"}}, {"b", {"d"}}}, false, {"b", "d", "c"}},
        {"branch after the base packages",
         {{"a", {"b", "c"}}, {"b", {"d"}}},
         true,
         {"orvane/core", "orvane/generic", "b", "d", "c"}},
        {"deep first",
         {{"a", {"b", "c"}}, {"b", {"d"}}, {"d", {"e"}}, {"c", {"f"}}},
         false,
         {"b", "d", "e", "c", "f"}},
        {"cycle through the root", {{"a", {"b"}}, {"b", {"a"}}}, false, {"b"}},
        {"cycle below the root",
         {{"a", {"b"}}, {"b", {"c"}}, {"c", {"b", "d"}}},
         false,
         {"b", "c", "d"}},
        {"requires itself", {{"a", {"a"}}}, false, {}},
        {"listed at its first position", {{"a", {"b", "c"}}, {"c", {"b"}}}, false, {"b", "c"}},
        {"diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}}, false, {"b", "d", "c"}},
        {"repeated line", {{"a", {"b", "b", "c", "b"}}}, false, {"b", "c"}},
        {"missing packages are listed",
         {{"a", {"gone", "b"}}, {"b", {"gone2"}}},
         false,
         {"gone", "b", "gone2"}},
    };
    for (const Case& c : cases) {
        const std::string vendor = test::freshVendor("graph");
        auto id = [&](const std::string& name) { return vendor + "/" + name; };
        for (const auto& node : c.requires) {
            Ids ids;
            for (const std::string& name : node.second)
                ids.push_back(id(name));
            addRequiring(id(node.first), ids);
        }
        Ids expected;
        for (const std::string& name : c.expected)
            expected.push_back(name.rfind("orvane/", 0) == 0 ? name : id(name));
        test::WarningCapture warnings;
        EXPECT_EQ(required(id("a"), c.includeBase), expected) << c.what;
        // Again, the require lines now served by the settings cache.
        EXPECT_EQ(required(id("a"), c.includeBase), expected) << c.what << ", from the cache";
    }
}

TEST_F(RequiredPackages, WalkFromTheCacheGivesTheFirstAnswer) {
    // The cache keeps the first answer of each package: a second walk reads no file, yet warns
    // at every unconfined line again and lists the same ids in the same order.
    const std::string v = test::freshVendor("cached");
    addRequiring(v + "/a", {v + "/b", v + "/c"});
    addRequiring(v + "/b", {v + "/../out", v + "/d", v + "/c"});
    addRequiring(v + "/c", {v + "/d", v + "/a"});
    const Ids expected{v + "/b", v + "/d", v + "/c"};
    const std::string warning = "Package " + v + "/b requires " + v + "/../out, which names";
    for (int walk = 0; walk < 2; ++walk) {
        test::WarningCapture warnings;
        EXPECT_EQ(required(v + "/a", false), expected) << walk;
        EXPECT_EQ(std::count_if(
                      warnings.warnings().begin(), warnings.warnings().end(),
                      [&](const std::string& w) { return w.find(warning) != std::string::npos; }),
                  1)
            << walk;
        addRequiring(v + "/a", {v + "/x"});
        addRequiring(v + "/b", {});
    }
}

TEST_F(RequiredPackages, CallersArrayIsWrittenOver) {
    // The list replaces whatever the array held, longer or shorter, null strings and all.
    const std::string v = test::freshVendor("reuse");
    addRequiring(v + "/a", {v + "/b", v + "/c"});
    addRequiring(v + "/b", {v + "/d"});
    const Ids expected{v + "/b", v + "/d", v + "/c"};
    const Ids withBase{"orvane/core", "orvane/generic", v + "/b", v + "/d", v + "/c"};
    const std::string longer(300, 'x');
    struct Case {
        const char* what;
        std::vector<const char*> before; // null for a null string
    } cases[] = {
        {"empty", {}},
        {"shorter", {"one"}},
        {"as long", {"1", "2", "3"}},
        {"longer, with a null string and long strings",
         {"1", nullptr, longer.c_str(), "4", longer.c_str(), "6", "7", "8", "9"}},
    };
    CPackage package(W(v + "/a").text());
    test::WarningCapture warnings;
    for (const Case& c : cases) {
        for (bool includeBase : {false, true}) {
            Array<BaseString> out;
            for (const char* text : c.before)
                out.add(text ? W(text) : BaseString());
            package.GetRequiredPackages(out, includeBase);
            EXPECT_EQ(test::Strings(out), includeBase ? withBase : expected) << c.what;
            for (const BaseString& id : out)
                EXPECT_FALSE(id.isNull()) << c.what;
            // The same array again, now holding the list.
            package.GetRequiredPackages(out, !includeBase);
            EXPECT_EQ(test::Strings(out), includeBase ? expected : withBase) << c.what;
        }
    }
}

TEST_F(RequiredPackages, IdsAreComparedExactly) {
    const std::string v = test::freshVendor("exact");
    const Ids ids = {v + "/lib", v + "/Lib", v + "/LIB", v + "//lib", v + "/lib/"};
    addRequiring(v + "/a", ids);
    test::WarningCapture warnings;
    EXPECT_EQ(required(v + "/a", false), ids);
}

TEST_F(RequiredPackages, LinesWithoutAnIdAddNothing) {
    const std::string v = test::freshVendor("empty");
    server.addPackage(v + "/a", "require\nrequire   \t\nREQUIRE " + v +
                                    "/b 1.2 or later\nrequired " + v + "/c\n# require " + v +
                                    "/d\n");
    test::WarningCapture warnings;
    EXPECT_EQ(required(v + "/a", false), Ids{v + "/b"});
}

TEST_F(RequiredPackages, OddIdsAreListedAndNotFollowed) {
    const std::string v = test::freshVendor("odd");
    // An id without "/", one naming a vendor folder and one that is missing; an id ends at the
    // first blank.
    server.makeFolder("apps/" + v + "vendor");
    addRequiring(v + "/a", {v + "alone", v + "vendor", v + "/b"});
    addRequiring(v + "/b", {v + "/with space", v + "/missing"});
    test::WarningCapture warnings;
    EXPECT_EQ(required(v + "/a", false),
              (Ids{v + "alone", v + "vendor", v + "/b", v + "/with", v + "/missing"}));
    EXPECT_TRUE(warnings.contains(
        "The folder for this package cannot be located.  Package name: " + v + "alone"));
    EXPECT_TRUE(warnings.contains(
        "The package configuration file cannot be read.  Package name: " + v + "vendor"));
    EXPECT_TRUE(warnings.contains("Package name: " + v + "/missing"));
}

TEST_F(RequiredPackages, UnconfinedIdsAreWarnedAtEachLineAndNeverListed) {
    // Ids naming no folder inside apps, each required twice (once from a package met later), so
    // a walk that tests confinement only for ids not listed yet must still warn at every line.
    const std::string v = test::freshVendor("unconfined");
    const Ids unconfined = {v + "/../escape", "/" + v + "/rooted", v + "\\b", v + "/c:d"};
    Ids fromA = unconfined;
    fromA.push_back(v + "/b");
    addRequiring(v + "/a", fromA);
    Ids fromB = unconfined;
    fromB.push_back(v + "/c");
    addRequiring(v + "/b", fromB);
    test::WarningCapture warnings;
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b", v + "/c"}));
    for (const std::string& id : unconfined) {
        for (const std::string& from : {v + "/a", v + "/b"}) {
            const std::string warning = "Package " + from + " requires " + id + ", which names";
            EXPECT_EQ(std::count_if(warnings.warnings().begin(), warnings.warnings().end(),
                                    [&](const std::string& w) {
                                        return w.find(warning) != std::string::npos;
                                    }),
                      1)
                << warning;
        }
    }
}

TEST_F(RequiredPackages, DepthLimitEndsLongChains) {
    // A root requiring the first of a chain whose packages each require the next.
    for (size_t length : {39u, 40u, 41u, 45u}) {
        const std::string v = test::freshVendor("chain");
        auto link = [&](size_t i) { return v + "/p" + std::to_string(i); };
        addRequiring(v + "/root", {link(1)});
        for (size_t i = 1; i <= length; ++i)
            addRequiring(link(i), i < length ? Ids{link(i + 1)} : Ids{});
        Ids expected;
        for (size_t i = 1; i <= std::min<size_t>(length, 40); ++i)
            expected.push_back(link(i));
        EXPECT_EQ(required(v + "/root", false), expected) << "chain of " << length;
    }
}

TEST_F(RequiredPackages, PackageCutByTheDepthLimitIsFollowedFromNearer) {
    const std::string v = test::freshVendor("cut");
    auto link = [&](size_t i) { return v + "/p" + std::to_string(i); };
    // p40's requirement x is not read through the chain, but root also requires x directly.
    addRequiring(v + "/root", {link(1), v + "/x"});
    for (size_t i = 1; i <= 40; ++i)
        addRequiring(link(i), i < 40 ? Ids{link(i + 1)} : Ids{v + "/x"});
    addRequiring(v + "/x", {v + "/y"});
    test::WarningCapture warnings;
    Ids expected;
    for (size_t i = 1; i <= 40; ++i)
        expected.push_back(link(i));
    expected.push_back(v + "/x");
    expected.push_back(v + "/y");
    EXPECT_EQ(required(v + "/root", false), expected);
}

TEST_F(RequiredPackages, BasePackages) {
    // The base packages have fixed ids, so their require lines are the same for every run of
    // this test and no other test reads them.
    addRequiring("orvane/core", {"basetest/corelib"});
    addRequiring("orvane/generic", {"basetest/genericlib", "orvane/core"});
    const std::string v = test::freshVendor("base");
    addRequiring(v + "/a", {"orvane/core", v + "/x"});
    addRequiring(v + "/b", {"orvane/generic"});
    test::WarningCapture warnings;

    struct Case {
        std::string id;
        bool includeBase;
        Ids expected;
    } cases[] = {
        {"orvane/core", true, {"basetest/corelib"}},
        {"orvane/core", false, {"basetest/corelib"}},
        {"orvane/generic", true, {"orvane/core", "basetest/genericlib"}},
        {"orvane/generic", false, {"basetest/genericlib", "orvane/core", "basetest/corelib"}},
        // Listed first and treated as listed: the line is skipped and core is not followed.
        {v + "/a", true, {"orvane/core", "orvane/generic", v + "/x"}},
        {v + "/a", false, {"orvane/core", "basetest/corelib", v + "/x"}},
        {v + "/b", true, {"orvane/core", "orvane/generic"}},
        {v + "/b",
         false,
         {"orvane/generic", "basetest/genericlib", "orvane/core", "basetest/corelib"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(required(c.id, c.includeBase), c.expected) << c.id << " " << c.includeBase;
}

TEST_F(RequiredPackages, PackageWithoutAnIdGetsTheBasePackages) {
    test::WarningCapture warnings;
    CPackage package;
    Array<BaseString> out;
    package.GetRequiredPackages(out, true);
    EXPECT_EQ(test::Strings(out), (Ids{"orvane/core", "orvane/generic"}));
    package.GetRequiredPackages(out, false);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(RequiredPackages, AnInstalledStateIsNotNeeded) {
    const std::string v = test::freshVendor("state");
    addRequiring(v + "/a", {v + "/b"});
    addRequiring(v + "/b", {v + "/c"});
    server.setEmbedded(v + "/b");
    test::WarningCapture warnings;
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b", v + "/c"}));
    EXPECT_FALSE(warnings.contains("inactive package"));
}

TEST_F(RequiredPackages, FailureDeepInTheWalkPassesEveryLevel) {
    const std::string v = test::freshVendor("fail");
    addRequiring(v + "/a", {v + "/b"});
    addRequiring(v + "/b", {v + "/c"});
    addRequiring(v + "/c", {v + "/d"});
    const BaseString failing = W("\\" + v + "\\c\\package.conf");
    host::Faults::setHook([&](host::FileOp op, const BaseString& path) {
        if (op == host::FileOp::OpenRead && path.length() >= failing.length() &&
            path.substr(path.length() - failing.length()) == failing)
            throw Exception(TY_WIDE("injected read failure"));
        return false;
    });

    test::WarningCapture warnings;
    CPackage package(W(v + "/a").text());
    // The array held more ids than the walk lists before it fails: none of them may stay.
    Array<BaseString> out;
    for (int i = 0; i < 8; ++i)
        out.add(W("stale " + std::to_string(i)));
    try {
        package.GetRequiredPackages(out, true);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        std::vector<std::string> lines = test::Lines(e);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines.front(), "injected read failure");
        // One line for each level (a, b and c), then the outer operation.
        const std::string level =
            "tessaly::CPackage::AppendRequiredPackagesInternal: Tessaly exception caught";
        std::vector<std::string> tail(lines.end() - 4, lines.end());
        EXPECT_EQ(tail, (Ids{level, level, level,
                             "tessaly::CPackage::GetRequiredPackages: Tessaly exception caught"}));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), level), 3);
    }
    // The ids appended before the failure stay.
    EXPECT_EQ(test::Strings(out), (Ids{"orvane/core", "orvane/generic", v + "/b", v + "/c"}));

    // Nothing of the failed walk is left behind: the next walk reads c and gives the whole list.
    host::Faults::clear();
    package.GetRequiredPackages(out, false);
    EXPECT_EQ(test::Strings(out), (Ids{v + "/b", v + "/c", v + "/d"}));
}

TEST_F(RequiredPackages, WideGraphKeepsOrderAndUniqueness) {
    // Many packages that all require one another: each is listed once, in first-seen order.
    const std::string v = test::freshVendor("wide");
    const size_t count = 60;
    Ids all;
    for (size_t i = 0; i < count; ++i)
        all.push_back(v + "/n" + std::to_string(i));
    for (size_t i = 0; i < count; ++i) {
        Ids reversed(all.rbegin(), all.rend());
        addRequiring(all[i], reversed);
    }
    addRequiring(v + "/root", all);
    // root reaches n0, whose first requirement is the last package, whose first unlisted one is
    // the one before it, and so on down to n1.
    Ids expected{all[0]};
    for (size_t i = count - 1; i >= 1; --i)
        expected.push_back(all[i]);
    EXPECT_EQ(required(v + "/root", false), expected);
}

// Walks follow the require entries the settings cache holds, through an index of them kept beside
// the table: an entry stored again (as a second thread's store, or a caller's Populate, may do)
// must be followed by the next walk, and an entry under a nested keyword is not a require entry.
TEST_F(RequiredPackages, WalksFollowTheRequireEntryTheCacheHoldsNow) {
    const std::string v = test::freshVendor("restored");
    addRequiring(v + "/a", {v + "/b"});
    addRequiring(v + "/b", {v + "/c"});
    addRequiring(v + "/c", {});
    addRequiring(v + "/d", {v + "/e"});
    addRequiring(v + "/e", {});
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b", v + "/c"}));

    typedef CPackage::NameValue_Tag Record;
    const CPackage b(W(v + "/b").text());
    Array<Record> records;
    records.addNew().name = W(v + "/x");
    CPackage::SettingsCache cache;
    cache.Populate(&b, CPackage::KeywordRequire, CPackage::KeywordWeb, records);
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b", v + "/c"}));

    records[0].name = W(v + "/d");
    cache.Populate(&b, CPackage::KeywordRequire, CPackage::KeywordNone, records);
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b", v + "/d", v + "/e"}));
    records.clear();
    cache.Populate(&b, CPackage::KeywordRequire, CPackage::KeywordNone, records);
    EXPECT_EQ(required(v + "/a", false), (Ids{v + "/b"}));
}

// Walks on several threads while the entries they follow are stored again with the same content:
// every walk gives the answer of one thread alone, and the index is never read half written.
TEST_F(RequiredPackages, ConcurrentWalksAndStoresAgree) {
    const std::string v = test::freshVendor("threads");
    const int width = 30;
    auto name = [&](int layer, int i) {
        return v + "/l" + std::to_string(layer) + "p" + std::to_string(i % width);
    };
    Ids top;
    for (int i = 0; i < width; ++i)
        top.push_back(name(0, i));
    addRequiring(v + "/root", top);
    for (int layer = 0; layer < 4; ++layer)
        for (int i = 0; i < width; ++i)
            addRequiring(name(layer, i), layer == 3
                                             ? Ids{}
                                             : Ids{name(layer + 1, i), name(layer + 1, i + 1),
                                                   name(layer + 1, i + 7)});
    const Ids expected = required(v + "/root", false);
    ASSERT_EQ(expected.size(), static_cast<size_t>(4 * width));

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n)
                if (required(v + "/root", false) != expected)
                    ++wrong;
        });
    // Fresh packages of the same ids keep storing what the files say, through the queries' path.
    threads.emplace_back([&] {
        CPackage::SettingsCache cache;
        for (int n = 0; !stop; ++n) {
            const CPackage package(W(name(n % 3, n)).text());
            Array<CPackage::NameValue_Tag> records;
            CPackage(W(name(n % 3, n)).text())
                .GetKeywordSettings(CPackage::KeywordRequire, records, false);
            cache.Populate(&package, CPackage::KeywordRequire, CPackage::KeywordNone, records);
        }
    });
    for (int t = 0; t < 4; ++t)
        threads[t].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tessaly
