// Keyword queries: validity rules, warnings, caching and the settings of required packages.
#include "support/TestServer.h"

#include "host/Faults.h"
#include "host/platform.h"
#include "packaging/CPackage.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

std::vector<std::string> values(const Array<Record>& records) {
    std::vector<std::string> out;
    for (const Record& r : records)
        out.push_back(U8(r.name) + " " + U8(r.value));
    return out;
}

class KeywordQuery : public test::ServerTest {
protected:
    // Ids unique to the test: cached keywords are process-wide and never refreshed.
    std::string id(const std::string& name) {
        static std::atomic<int> n{0};
        if (m_vendor.empty())
            m_vendor = "q" + std::to_string(++n);
        return m_vendor + "/" + name;
    }
    std::string m_vendor;
};

TEST_F(KeywordQuery, RecordsInFileOrder) {
    server.addPackage(id("demo"), "name First\nvendor V\nname Second\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    package.GetKeywordSettings(CPackage::KeywordName, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"name First", "name Second"}));
    package.GetKeywordSettings(CPackage::KeywordNone, records, false);
    EXPECT_EQ(records.getSize(), 0u);
}

TEST_F(KeywordQuery, NotInstalledWithRequireInstalled) {
    server.addPackage(id("demo"), "data $(package)/d\nxml $(package)/x.xml\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    {
        test::WarningCapture warnings;
        try {
            package.GetKeywordSettings(CPackage::KeywordData, records, true);
            FAIL() << "expected an exception";
        } catch (const Exception& e) {
            std::vector<std::string> lines = test::Lines(e);
            ASSERT_GE(lines.size(), 1u);
            EXPECT_EQ(lines[0], "The package is not installed.  Package name: " + id("demo") +
                                    "  Package path: " + U8(package.GetFullPath()));
            EXPECT_EQ(lines.back(),
                      "tessaly::CPackage::GetKeywordSettings: Tessaly exception caught");
        }
        ASSERT_EQ(warnings.count(), 1u);
        EXPECT_EQ(warnings.warnings()[0], "Get setting 14 for inactive package: " + id("demo"));
        EXPECT_EQ(records.getSize(), 0u);
    }
    {
        test::WarningCapture warnings;
        package.GetKeywordSettings(CPackage::KeywordXml, records, true);
        EXPECT_EQ(warnings.warnings(),
                  (std::vector<std::string>{"Get setting 5 for inactive package: " + id("demo")}));
        EXPECT_EQ(records.getSize(), 1u);
    }
    {
        test::WarningCapture warnings;
        package.GetKeywordSettings(CPackage::KeywordData, records, false);
        EXPECT_EQ(warnings.count(), 0u);
        EXPECT_EQ(records.getSize(), 1u);
    }
}

TEST_F(KeywordQuery, InvalidPackageWarnsAndGivesNothing) {
    CPackage package(W(id("missing")).text());
    Array<Record> records;
    records.addNew();
    test::WarningCapture warnings;
    package.GetKeywordSettings(CPackage::KeywordData, records, false);
    EXPECT_EQ(records.getSize(), 0u);
    ASSERT_EQ(warnings.count(), 1u);
    EXPECT_EQ(warnings.warnings()[0].rfind(
                  "The folder for this package cannot be located.  Package name: ", 0),
              0u);
}

// A query reads package.conf with the open that also tells whether it can be read: each state,
// and its warning, must still be the one the validity check gives, for a cached keyword and an
// uncached one alike, with nothing opened for an id outside the apps folder.
TEST_F(KeywordQuery, InvalidPackagesWarnWithTheValidityCheckText) {
    server.makeFolder("apps/" + id("nofile"));
    server.makeFolder("apps/" + id("folderconf") + "/package.conf");
    server.addPackage(id("dotted."), "require " + id("nofile") + "\ndata $(package)/d\n");
    struct Case {
        std::string id;
        CPackage::ValidityState state;
    } cases[] = {
        {id("missing"), CPackage::PackageFolderMissing},
        {id("nofile"), CPackage::PackageConfigUnreadable},
        {id("folderconf"), CPackage::PackageConfigUnreadable},
        {id("dotted."), CPackage::PackageFolderMissing}, // names the folder of another id
        {"", CPackage::PackageNameMissing},
    };
    int opens = 0;
    host::Faults::setHook([&](host::FileOp op, const BaseString&) {
        opens += op == host::FileOp::OpenRead;
        return false;
    });
    for (const Case& c : cases) {
        for (CPackage::PackageKeyword keyword : {CPackage::KeywordRequire, CPackage::KeywordData}) {
            SCOPED_TRACE(c.id + " keyword " + std::to_string(keyword));
            // Every package without an id shares one entry per cached keyword, which another
            // test of the process may have stored already.
            if (c.id.empty() && keyword == CPackage::KeywordRequire)
                continue;
            CPackage checked(W(c.id).text());
            ASSERT_EQ(checked.IsValid(false), c.state);
            BaseString expected;
            checked.GetErrorTextForState(c.state, expected);

            CPackage package(W(c.id).text());
            Array<Record> records;
            records.addNew();
            opens = 0;
            test::WarningCapture warnings;
            package.GetKeywordSettings(keyword, records, false);
            EXPECT_EQ(records.getSize(), 0u);
            EXPECT_EQ(warnings.warnings(), std::vector<std::string>{U8(expected)});
            if (c.id == id("dotted.") || c.id.empty()) {
                EXPECT_EQ(opens, 0); // nothing is looked at
            }
            // The failed check left the package unvalidated.
            EXPECT_EQ(package.IsValid(false), c.state);
        }
    }
    host::Faults::clear();

    // A valid package read by a query is validated, as the check would have left it: the markers
    // are then not looked at.
    server.addPackage(id("demo"), "data $(package)/d\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    test::WarningCapture warnings;
    package.GetKeywordSettings(CPackage::KeywordData, records, false);
    EXPECT_EQ(records.getSize(), 1u);
    EXPECT_EQ(warnings.count(), 0u);
    EXPECT_EQ(package.IsValid(true), CPackage::PackageValid);
}

TEST_F(KeywordQuery, DependencyOrderIsDepthFirstPreOrder) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("b") + "\nrequire " + id("c") + "\n");
    server.addPackage(id("b"), "perl lib b1\nrequire " + id("c") + "\n");
    server.addPackage(id("c"), "perl lib c1\n");
    CPackage a(W(id("a")).text());
    Array<Record> records;
    a.GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1", "lib b1", "lib c1", "lib c1"}));
    // Non-dependency keywords stay the package's own.
    a.GetKeywordSettings(CPackage::KeywordRequire, records, false);
    EXPECT_EQ(records.getSize(), 2u);
}

TEST_F(KeywordQuery, MissingRequiredPackage) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("gone") + "\n");
    CPackage a(W(id("a")).text());
    Array<Record> records;
    {
        test::WarningCapture warnings;
        a.GetKeywordSettings(CPackage::KeywordJava, records, false);
        EXPECT_EQ(records.getSize(), 0u);
        a.GetKeywordSettings(CPackage::KeywordPerl, records, false);
        EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1"}));
        EXPECT_TRUE(warnings.contains(
            "The folder for this package cannot be located.  Package name: " + id("gone")));
    }
    server.setActive(id("a"));
    CPackage again(W(id("a")).text());
    test::WarningCapture warnings;
    try {
        again.GetKeywordSettings(CPackage::KeywordVbscript, records, true);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        std::vector<std::string> lines = test::Lines(e);
        EXPECT_EQ(lines[0].rfind("The folder for this package cannot be located.", 0), 0u);
        bool framed = false;
        for (const std::string& l : lines)
            framed |= l == "tessaly::CPackage::AppendDependencySettings: Tessaly exception caught";
        EXPECT_TRUE(framed);
    }
}

TEST_F(KeywordQuery, RequireCyclesAreCut) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("b") + "\n");
    server.addPackage(id("b"), "perl lib b1\nrequire " + id("a") + "\nrequire " + id("b") + "\n");
    server.addPackage(id("self"), "perl lib s1\nrequire " + id("self") + "\n");
    Array<Record> records;
    test::WarningCapture warnings;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1", "lib b1"}));
    EXPECT_EQ(warnings.count(), 2u); // b back to a, b to itself
    // b's own result is not the one cut short inside a's chain.
    CPackage(W(id("b")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib b1", "lib a1"}));
    CPackage(W(id("self")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib s1"}));
}

TEST_F(KeywordQuery, CachedKeywordsKeepTheirFirstAnswer) {
    server.addPackage(id("demo"), "setenv A 1\ndata one\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    package.GetKeywordSettings(CPackage::KeywordSetenv, records, false);
    package.GetKeywordSettings(CPackage::KeywordData, records, false);
    server.writeFile("apps/" + id("demo") + "/package.conf", "setenv A 2\ndata two\n");
    CPackage other(W(id("demo")).text());
    other.GetKeywordSettings(CPackage::KeywordSetenv, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"A 1"}));
    other.GetKeywordSettings(CPackage::KeywordData, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"data two"}));
}

TEST_F(KeywordQuery, RequiredPackagesKeepTheAnswersTheirFirstWalkGave) {
    // top requires mid and loop; mid requires low; loop and back require each other.
    server.addPackage(id("top"),
                      "perl lib top\nrequire " + id("mid") + "\nrequire " + id("loop") + "\n");
    server.addPackage(id("mid"), "perl lib mid\nrequire " + id("low") + "\n");
    server.addPackage(id("low"), "perl lib low\n");
    server.addPackage(id("loop"), "perl lib loop\nrequire " + id("back") + "\n");
    server.addPackage(id("back"), "perl lib back\nrequire " + id("loop") + "\n");
    test::WarningCapture warnings;
    Array<Record> records;
    CPackage(W(id("top")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records),
              (std::vector<std::string>{"lib top", "lib mid", "lib low", "lib loop", "lib back"}));
    for (const char* name : {"mid", "low", "loop", "back"})
        server.writeFile("apps/" + id(name) + "/package.conf",
                         std::string("perl lib ") + name + "2\n");
    // Off the cycle, a later query takes what the walk through them settled, as if each had
    // been asked itself; on the cycle the perl lines are read again (the require lines are
    // cached on their own).
    auto perl = [&](const char* name) {
        CPackage(W(id(name)).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
        return values(records);
    };
    EXPECT_EQ(perl("mid"), (std::vector<std::string>{"lib mid", "lib low"}));
    EXPECT_EQ(perl("low"), (std::vector<std::string>{"lib low"}));
    EXPECT_EQ(perl("loop"), (std::vector<std::string>{"lib loop2", "lib back2"}));
    EXPECT_EQ(perl("back"), (std::vector<std::string>{"lib back2", "lib loop2"}));
}

TEST_F(KeywordQuery, EmptyResultOfAnInvalidPackageIsCached) {
    CPackage early(W(id("late")).text());
    Array<Record> records;
    {
        test::WarningCapture warnings;
        early.GetKeywordSettings(CPackage::KeywordVersion, records, false);
    }
    server.addPackage(id("late"), "version 1.0\n");
    CPackage later(W(id("late")).text());
    test::WarningCapture warnings;
    later.GetKeywordSettings(CPackage::KeywordVersion, records, false);
    EXPECT_EQ(records.getSize(), 0u);
    // A cached answer does not throw for a package that is not installed.
    later.GetKeywordSettings(CPackage::KeywordVersion, records, true);
    EXPECT_EQ(records.getSize(), 0u);
}

TEST_F(KeywordQuery, ConcurrentQueriesAgreeWithOneThread) {
    const int packages = 20;
    // A chain: p0 requires p1, ... p18 requires p19.
    for (int i = 0; i < packages; ++i)
        server.addPackage(
            id("p" + std::to_string(i)),
            "name P" + std::to_string(i) + "\nperl lib l" + std::to_string(i) + "\n" +
                (i + 1 < packages ? "require " + id("p" + std::to_string(i + 1)) + "\n" : "") +
                "data d" + std::to_string(i) + "\n");
    auto run = [&](int i) {
        CPackage package(W(id("p" + std::to_string(i))).text());
        Array<Record> perl, data, name;
        package.GetKeywordSettings(CPackage::KeywordPerl, perl, false);
        package.GetKeywordSettings(CPackage::KeywordData, data, false);
        package.GetKeywordSettings(CPackage::KeywordName, name, false);
        return values(perl).size() * 1000 + values(data).size() * 10 + values(name).size();
    };
    std::vector<size_t> expected;
    {
        test::WarningCapture quiet;
        for (int i = 0; i < packages; ++i)
            expected.push_back(run(i));
    }
    std::atomic<int> mismatches{0};
    test::WarningCapture quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < packages; ++i)
                    if (run((i + t) % packages) !=
                        expected[static_cast<size_t>((i + t) % packages)])
                        ++mismatches;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(expected[0], static_cast<size_t>(packages) * 1000 + 11);
}

TEST_F(KeywordQuery, EveryRequireChainIsFollowedToItsEnd) {
    // p0 requires p1, ... the last requires nothing. Making 20,000 package folders takes
    // minutes under Wine; the walk is the same code there.
    const int length = platform::isWindows() ? 1000 : 20000;
    auto link = [&](int i) { return id("p" + std::to_string(i)); };
    for (int i = 0; i < length; ++i)
        server.addPackage(link(i), "perl lib l" + std::to_string(i) + "\n" +
                                       (i + 1 < length ? "require " + link(i + 1) + "\n" : ""));
    auto expected = [&](int from) {
        std::vector<std::string> out;
        for (int i = from; i < length; ++i)
            out.push_back("lib l" + std::to_string(i));
        return out;
    };
    test::WarningCapture warnings;
    // 45 below the end: more than the 40 levels of the required-packages list.
    Array<Record> records;
    CPackage(W(link(length - 45)).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), expected(length - 45));
    // The whole chain, on a thread of its own: no walk that nests a frame per level.
    std::thread([&] {
        CPackage(W(link(0)).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    }).join();
    EXPECT_EQ(values(records), expected(0));
    EXPECT_EQ(warnings.count(), 0u);
    // Required packages keep their limit.
    Array<BaseString> required;
    CPackage(W(link(0)).text()).GetRequiredPackages(required, false);
    EXPECT_EQ(required.getSize(), 40u);
}

TEST_F(KeywordQuery, ManyPathsThroughFewPackagesAnswerQuickly) {
    // A lattice: 46 levels of two packages, each requiring both of the next level, so the
    // settings of the last level are reached 2^45 times.
    const int levels = 46;
    auto node = [&](int level, char which) { return id("l" + std::to_string(level) + which); };
    for (int level = 0; level < levels; ++level)
        for (char which : {'a', 'b'}) {
            std::string text = "perl lib " + std::to_string(level) + which + "\n";
            if (level + 1 < levels)
                text +=
                    "require " + node(level + 1, 'a') + "\nrequire " + node(level + 1, 'b') + "\n";
            server.addPackage(node(level, which), text);
        }
    // 60 packages, each requiring the next two, and no perl line: the answer is empty.
    const int width = 60;
    auto fib = [&](int i) { return id("f" + std::to_string(i)); };
    for (int i = 0; i < width; ++i) {
        std::string text = "name F\n";
        for (int next : {i + 1, i + 2})
            if (next < width)
                text += "require " + fib(next) + "\n";
        server.addPackage(fib(i), text);
    }
    const auto start = std::chrono::steady_clock::now();
    test::WarningCapture warnings;
    Array<Record> records;
    CPackage(W(fib(0)).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(warnings.count(), 0u);

    CPackage(W(node(0, 'a')).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    ASSERT_EQ(records.getSize(), 100000u);
    // Depth first: down the a side to the end, then the b of the last level, and so on.
    EXPECT_EQ(U8(records[0].value), "0a");
    EXPECT_EQ(U8(records[45].value), "45a");
    EXPECT_EQ(U8(records[46].value), "45b");
    EXPECT_EQ(U8(records[47].value), "44b");
    EXPECT_EQ(U8(records[48].value), "45a");
    ASSERT_EQ(warnings.count(), 1u);
    EXPECT_TRUE(warnings.contains("The dependency settings of " + node(0, 'a') +
                                  " are cut at 100000 records"))
        << warnings.warnings()[0];
    // A cut answer is not kept: asked again, it is cut again.
    CPackage(W(node(0, 'a')).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(records.getSize(), 100000u);
    EXPECT_EQ(warnings.count(), 2u);
    // Below the cut the whole answer: 2^4 - 1 records from level 42 on.
    CPackage(W(node(42, 'b')).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(records.getSize(), 15u);

    Array<BaseString> messages;
    CPackage(W(fib(0)).text()).IsPackageConfigValid(messages);
    CPackage(W(node(0, 'a')).text()).IsPackageConfigValid(messages);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each took minutes, or never ended, while every path was walked afresh.
    EXPECT_LT(seconds, 10.0);
}

TEST_F(KeywordQuery, CycleInsideALatticeIsCutOnEachPath) {
    // a requires b and c; b and c require each other: each path cuts where it meets itself.
    server.addPackage(id("a"), "perl lib a\nrequire " + id("b") + "\nrequire " + id("c") + "\n");
    server.addPackage(id("b"), "perl lib b\nrequire " + id("c") + "\n");
    server.addPackage(id("c"), "perl lib c\nrequire " + id("b") + "\n");
    test::WarningCapture warnings;
    Array<Record> records;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records),
              (std::vector<std::string>{"lib a", "lib b", "lib c", "lib c", "lib b"}));
    EXPECT_EQ(warnings.count(), 2u); // c back to b, b back to c
    // a is on no cycle: its answer is cached, and asked again it gives no warning.
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(records.getSize(), 5u);
    EXPECT_EQ(warnings.count(), 2u);
    CPackage(W(id("c")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib c", "lib b"}));
}

TEST_F(KeywordQuery, SinkThatQueriesDuringAWalkGetsWholeAnswers) {
    // a requires b and c; b requires a missing package, whose warning reaches the sink while
    // a's walk is inside b. The sink asks for a's settings itself.
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("b") + "\nrequire " + id("c") + "\n");
    server.addPackage(id("b"), "perl lib b1\nrequire " + id("gone") + "\n");
    server.addPackage(id("c"), "perl lib c1\n");
    std::vector<std::string> seen;
    std::vector<std::vector<std::string>> inner;
    bool inSink = false;
    Exception::WarningSink previous = Exception::setWarningSink([&](const BaseString& text) {
        seen.push_back(U8(text));
        if (inSink)
            return;
        inSink = true;
        Array<Record> records;
        CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordJava, records, false);
        inner.push_back(values(records));
        CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
        inner.push_back(values(records));
        inSink = false;
    });
    Array<Record> records;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    Exception::setWarningSink(previous);
    const std::vector<std::string> whole{"lib a1", "lib b1", "lib c1"};
    EXPECT_EQ(values(records), whole);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0], std::vector<std::string>{});
    EXPECT_EQ(inner[1], whole);
    for (const std::string& text : seen)
        EXPECT_EQ(text.find("Cyclic requirement"), std::string::npos) << text;
    // Nothing was marked as lying on a cycle: a's answer is cached now and gives no warning.
    test::WarningCapture warnings;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), whole);
    EXPECT_EQ(warnings.count(), 0u);
}

TEST_F(KeywordQuery, RequirementsOutsideTheAppsFolderAreSkipped) {
    server.makeFolder("outside/evil");
    server.writeFile("outside/evil/package.conf", "perl lib evil\nrequire " + id("b") + "\n");
    server.addPackage(id("b"), "perl lib b1\n");
    server.addPackage(id("a"), "perl lib a1\n"
                               "require ../../outside/evil\n"
                               "require ../outside/evil\n"
                               "require " +
                                   id("b") +
                                   "/..\n"
                                   "require C:x/y\n"
                                   "require /abs\n"
                                   "require " +
                                   id("b") + "\n");
    test::WarningCapture warnings;
    Array<Record> records;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1", "lib b1"}));
    EXPECT_EQ(warnings.count(), 5u);
    EXPECT_TRUE(warnings.contains("Package " + id("a") +
                                  " requires ../outside/evil, which names no folder inside the "
                                  "apps folder; the requirement is skipped"));
    Array<BaseString> required;
    CPackage(W(id("a")).text()).GetRequiredPackages(required, false);
    ASSERT_EQ(required.getSize(), 1u);
    EXPECT_EQ(U8(required[0]), id("b"));
    EXPECT_EQ(warnings.count(), 10u);
}

} // namespace
} // namespace tessaly
