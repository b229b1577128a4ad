// Keyword queries: validity rules, warnings, caching and the settings of required packages.
#include "support/TestServer.h"

#include "packaging/CPackage.h"

#include <atomic>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// Joins name and value with one blank, so a single string comparison checks both fields. Order and
// repeats are kept, which the dependency tests rely on: a record reached twice must show up twice.
std::vector<std::string> values(const Array<Record>& records) {
    std::vector<std::string> out;
    for (const Record& r : records)
        out.push_back(U8(r.name) + " " + U8(r.value));
    return out;
}

// Fixture for queries against a test server. The package ids it hands out differ from test to
// test, because an answer cached by one test would otherwise be returned to the next one that used
// the same id.
class KeywordQuery : public test::ServerTest {
protected:
    // Ids unique to the test: cached keywords are process-wide and never refreshed.
    std::string id(const std::string& name) {
        // The counter is shared by the whole process, while m_vendor belongs to one fixture
        // object, and the framework makes a new object for each test. The first call in a test
        // draws a number and later calls reuse it, so id("a") and id("b") give for example "q3/a"
        // and "q3/b".
        static std::atomic<int> n{0};
        if (m_vendor.empty())
            m_vendor = "q" + std::to_string(++n);
        return m_vendor + "/" + name;
    }
    // Empty until the first call of id(). It is a plain string without a lock, so a test that
    // starts threads must have called id() before them; after that the threads just read it.
    std::string m_vendor;
};

// The vendor line between the two name lines shows that other keywords are skipped and that a
// repeated keyword gives one record per line instead of the last one winning.
TEST_F(KeywordQuery, RecordsInFileOrder) {
    server.addPackage(id("demo"), "name First\nvendor V\nname Second\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    package.GetKeywordSettings(CPackage::KeywordName, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"name First", "name Second"}));
    package.GetKeywordSettings(CPackage::KeywordNone, records, false);
    // The array still held two records from the query above, so a size of 0 shows that KeywordNone
    // also empties the caller's array.
    EXPECT_EQ(records.getSize(), 0u);
}

// The same inactive package is asked three ways: data with the installed check throws, xml with
// the check warns but still answers, and data without the check answers silently.
TEST_F(KeywordQuery, NotInstalledWithRequireInstalled) {
    server.addPackage(id("demo"), "data $(package)/d\nxml $(package)/x.xml\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    {
        // A capture of its own in each block keeps the counts separate; a shared one would carry
        // the warning of the first query into the later checks.
        test::WarningCapture warnings;
        try {
            package.GetKeywordSettings(CPackage::KeywordData, records, true);
            // Reached when nothing was thrown. FAIL also leaves the test function, so the checks
            // after the block do not run on a wrong premise.
            FAIL() << "expected an exception";
        } catch (const Exception& e) {
            std::vector<std::string> lines = test::Lines(e);
            // Guards the lines[0] and lines.back() below, which are undefined on an empty vector.
            ASSERT_GE(lines.size(), 1u);
            // The cause comes first in the exception text and the outermost function that passed
            // it on comes last, so the two ends are checked and the lines between may vary.
            EXPECT_EQ(lines[0], "The package is not installed.  Package name: " + id("demo") +
                                    "  Package path: " + U8(package.GetFullPath()));
            EXPECT_EQ(lines.back(),
                      "tessaly::CPackage::GetKeywordSettings: Tessaly exception caught");
        }
        ASSERT_EQ(warnings.count(), 1u);
        // The warning names the keyword by its number: 14 for KeywordData here, 5 for KeywordXml
        // below. Renumbering the enumeration would change these texts.
        EXPECT_EQ(warnings.warnings()[0], "Get setting 14 for inactive package: " + id("demo"));
        EXPECT_EQ(records.getSize(), 0u);
    }
    {
        test::WarningCapture warnings;
        package.GetKeywordSettings(CPackage::KeywordXml, records, true);
        EXPECT_EQ(warnings.warnings(),
                  (std::vector<std::string>{"Get setting 5 for inactive package: " + id("demo")}));
        // The record is delivered despite the warning, so for this keyword being inactive is not
        // an error.
        EXPECT_EQ(records.getSize(), 1u);
    }
    {
        test::WarningCapture warnings;
        package.GetKeywordSettings(CPackage::KeywordData, records, false);
        EXPECT_EQ(warnings.count(), 0u);
        // The query that threw above now succeeds, so the failed attempt left no empty answer
        // behind for this keyword.
        EXPECT_EQ(records.getSize(), 1u);
    }
}

TEST_F(KeywordQuery, InvalidPackageWarnsAndGivesNothing) {
    CPackage package(W(id("missing")).text());
    Array<Record> records;
    // A stale record is put in first, so that the size of 0 below proves the array was cleared and
    // not merely left alone.
    records.addNew();
    test::WarningCapture warnings;
    package.GetKeywordSettings(CPackage::KeywordData, records, false);
    EXPECT_EQ(records.getSize(), 0u);
    ASSERT_EQ(warnings.count(), 1u);
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The name
    // and whatever follows it are left open.
    EXPECT_EQ(warnings.warnings()[0].rfind(
                  "The folder for this package cannot be located.  Package name: ", 0),
              0u);
}

// A package's own records come first, then those of its required packages in the order of the
// require lines, each followed down to its end before the next one starts.
TEST_F(KeywordQuery, DependencyOrderIsDepthFirstPreOrder) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("b") + "\nrequire " + id("c") + "\n");
    server.addPackage(id("b"), "perl lib b1\nrequire " + id("c") + "\n");
    server.addPackage(id("c"), "perl lib c1\n");
    CPackage a(W(id("a")).text());
    Array<Record> records;
    a.GetKeywordSettings(CPackage::KeywordPerl, records, false);
    // Traced: a gives a1, its first require leads to b with b1, b leads to c with c1, and a's
    // second require leads to c again. Packages reached by two routes are not merged, hence c1
    // twice.
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1", "lib b1", "lib c1", "lib c1"}));
    // Non-dependency keywords stay the package's own.
    a.GetKeywordSettings(CPackage::KeywordRequire, records, false);
    // The two records are a's own requires of b and c; b's require of c would make it three if
    // this keyword followed dependencies.
    EXPECT_EQ(records.getSize(), 2u);
}

// A required package that cannot be found costs a warning when installation is not required, and
// an exception when it is.
TEST_F(KeywordQuery, MissingRequiredPackage) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("gone") + "\n");
    CPackage a(W(id("a")).text());
    Array<Record> records;
    {
        test::WarningCapture warnings;
        a.GetKeywordSettings(CPackage::KeywordJava, records, false);
        EXPECT_EQ(records.getSize(), 0u);
        a.GetKeywordSettings(CPackage::KeywordPerl, records, false);
        // The package's own record survives although its dependency could not be read.
        EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1"}));
        EXPECT_TRUE(warnings.contains(
            "The folder for this package cannot be located.  Package name: " + id("gone")));
    }
    // Makes a itself pass the installed check, so that the exception below can come from the
    // missing dependency alone.
    server.setActive(id("a"));
    CPackage again(W(id("a")).text());
    test::WarningCapture warnings;
    try {
        // A keyword not yet asked for this id. A cached answer is returned without throwing, so
        // repeating one of the keywords above might not reach the dependency check.
        again.GetKeywordSettings(CPackage::KeywordVbscript, records, true);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        std::vector<std::string> lines = test::Lines(e);
        EXPECT_EQ(lines[0].rfind("The folder for this package cannot be located.", 0), 0u);
        // The frame may stand anywhere in the text, so all lines are searched instead of fixing
        // its position.
        bool framed = false;
        for (const std::string& l : lines)
            framed |= l == "tessaly::CPackage::AppendDependencySettings: Tessaly exception caught";
        EXPECT_TRUE(framed);
    }
}

// A package already on the current chain is not entered again. Both kinds of loop are covered: two
// packages requiring each other, and one requiring itself.
TEST_F(KeywordQuery, RequireCyclesAreCut) {
    server.addPackage(id("a"), "perl lib a1\nrequire " + id("b") + "\n");
    server.addPackage(id("b"), "perl lib b1\nrequire " + id("a") + "\nrequire " + id("b") + "\n");
    server.addPackage(id("self"), "perl lib s1\nrequire " + id("self") + "\n");
    Array<Record> records;
    test::WarningCapture warnings;
    CPackage(W(id("a")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib a1", "lib b1"}));
    // Counted before the later queries, since this capture goes on collecting and they meet cycles
    // of their own.
    EXPECT_EQ(warnings.count(), 2u); // b back to a, b to itself
    // b's own result is not the one cut short inside a's chain.
    CPackage(W(id("b")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    // Asked from b, the chain is b, then a, whose require of b is cut, and then b's require of
    // itself is cut: b1, a1. Storing the shortened result from a's query would have given b1
    // alone.
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib b1", "lib a1"}));
    CPackage(W(id("self")).text()).GetKeywordSettings(CPackage::KeywordPerl, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"lib s1"}));
}

// One keyword of each kind is read, the file is changed, and a second object asks again. Setenv
// still gives the old text and data gives the new one, so the cache is shared between objects and
// covers some keywords and not others.
TEST_F(KeywordQuery, CachedKeywordsKeepTheirFirstAnswer) {
    server.addPackage(id("demo"), "setenv A 1\ndata one\n");
    CPackage package(W(id("demo")).text());
    Array<Record> records;
    package.GetKeywordSettings(CPackage::KeywordSetenv, records, false);
    package.GetKeywordSettings(CPackage::KeywordData, records, false);
    // Both lines must be queried before this overwrite; otherwise there would be no first answer
    // to keep.
    server.writeFile("apps/" + id("demo") + "/package.conf", "setenv A 2\ndata two\n");
    CPackage other(W(id("demo")).text());
    other.GetKeywordSettings(CPackage::KeywordSetenv, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"A 1"}));
    other.GetKeywordSettings(CPackage::KeywordData, records, false);
    EXPECT_EQ(values(records), (std::vector<std::string>{"data two"}));
}

TEST_F(KeywordQuery, EmptyResultOfAnInvalidPackageIsCached) {
    CPackage early(W(id("late")).text());
    Array<Record> records;
    {
        test::WarningCapture warnings;
        // This query has to run before the package exists, because it is the one that stores the
        // empty answer.
        early.GetKeywordSettings(CPackage::KeywordVersion, records, false);
    }
    server.addPackage(id("late"), "version 1.0\n");
    CPackage later(W(id("late")).text());
    test::WarningCapture warnings;
    later.GetKeywordSettings(CPackage::KeywordVersion, records, false);
    // The file now has a version line, so a fresh read would give one record. A new object for the
    // same id does not help: the cache goes by the id.
    EXPECT_EQ(records.getSize(), 0u);
    // A cached answer does not throw for a package that is not installed.
    later.GetKeywordSettings(CPackage::KeywordVersion, records, true);
    EXPECT_EQ(records.getSize(), 0u);
}

// Single-threaded answers are recorded first, then eight threads repeat the same queries and
// compare.
TEST_F(KeywordQuery, ConcurrentQueriesAgreeWithOneThread) {
    const int packages = 20;
    // A chain: p0 requires p1, ... p18 requires p19.
    for (int i = 0; i < packages; ++i)
        server.addPackage(
            id("p" + std::to_string(i)),
            "name P" + std::to_string(i) + "\nperl lib l" + std::to_string(i) + "\n" +
                (i + 1 < packages ? "require " + id("p" + std::to_string(i + 1)) + "\n" : "") +
                "data d" + std::to_string(i) + "\n");
    // Builds its own package object and arrays on each call, so threads share nothing here but the
    // library's state and the fixture's id prefix.
    auto run = [&](int i) {
        CPackage package(W(id("p" + std::to_string(i))).text());
        Array<Record> perl, data, name;
        package.GetKeywordSettings(CPackage::KeywordPerl, perl, false);
        package.GetKeywordSettings(CPackage::KeywordData, data, false);
        package.GetKeywordSettings(CPackage::KeywordName, name, false);
        // Packs three counts into one number to compare. For p0 that is 20 perl records, 1 data
        // and 1 name: 20 * 1000 + 10 + 1 = 20011. For p19, the end of the chain, it is 1011.
        return values(perl).size() * 1000 + values(data).size() * 10 + values(name).size();
    };
    std::vector<size_t> expected;
    {
        test::WarningCapture quiet;
        for (int i = 0; i < packages; ++i)
            expected.push_back(run(i));
    }
    // Threads count mismatches here instead of asserting, and the total is judged once by the main
    // thread. It is atomic because all eight may add to it.
    std::atomic<int> mismatches{0};
    test::WarningCapture quiet;
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads run. It also shifts the
    // starting point, so thread 0 begins at p0 and thread 3 at p3, and different packages are
    // queried at the same time.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < packages; ++i)
                    if (run((i + t) % packages) !=
                        expected[static_cast<size_t>((i + t) % packages)])
                        ++mismatches;
        });
    // The threads hold references to locals of this function, so they must all end before it
    // returns, and before the counter is read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Fixes the reference itself: if the single-threaded pass were wrong in the same way as the
    // threads, the mismatch count would still be 0.
    EXPECT_EQ(expected[0], static_cast<size_t>(packages) * 1000 + 11);
}

} // namespace
} // namespace tessaly
