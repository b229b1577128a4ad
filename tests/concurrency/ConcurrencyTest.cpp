// Many threads reading packages at once (keyword queries, package iterators, the server version
// and the data roots): every thread's answers equal those of one thread alone.
// Run under ThreadSanitizer by the linux-tsan preset.
#include "support/TestServer.h"

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"
#include "packaging/packageutils.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// Names have two digits, so this must stay at or below 100. The active count of 24 per set and the
// p38 data file used in the tests also depend on it.
const int PackageCount = 50;
const int ThreadCount = 16;
const int Rounds = 3;

// Pads to two digits, so 7 gives "p07" and 42 gives "p42". From 100 on, the unsigned 2 - n.size()
// would wrap round to a huge length.
std::string packageName(int i) {
    std::string n = std::to_string(i);
    return "p" + std::string(2 - n.size(), '0') + n;
}

// Ten chains of ten packages (p00 -> p01 -> ... -> p09), the head of each chain also requiring
// the next head, and one cycle: p19 requires p10 again.
std::string packageConfig(const std::string& vendor, int i) {
    // The number i goes into most values below, so a record that reached a thread from another
    // package's config would show up as a text difference.
    std::ostringstream c;
    c << "name Package " << i << "\n"
      << "vendor " << vendor << "\n"
      << "version 1." << i << "\n";
    // The last package of each chain (p09, p19, ...) requires no successor, which ends the chain.
    if (i % 10 != 9)
        c << "require " << vendor << "/" << packageName(i + 1) << "\n";
    // Heads p00 to p30 ask for the next head at 2.0, while the set only declares versions 1.i (p10
    // is 1.10). p40 asks for none, as 40 + 10 is not below 50.
    if (i % 10 == 0 && i + 10 < PackageCount)
        c << "require " << vendor << "/" << packageName(i + 10) << " 2.0\n";
    // Closes the loop p10 -> p11 -> ... -> p19 -> p10, so following requirements has to cope with
    // a cycle.
    if (i == 19)
        c << "require " << vendor << "/" << packageName(10) << "\n";
    c << "perl lib$(package)/perl\n"
      << "java jar $(package)/java/" << i << ".jar\n"
      << "setenv HOME_" << i << " $(package)\n"
      << "appendenv PATH $(package)/bin\n"
      << "prependenv PERL5LIB $(orvroot)/lib\n"
      << "global colour c" << i << "\n"
      << "data $(package)/data\n"
      << "<web browsable>\n"
      << "help" << i << " $(package)/htdocs\n"
      << "<xml>\n"
      << "$(package)/x" << i << ".xml\n"
      << "</xml>\n"
      << "</web>\n"
      << "<helpdoc>\n"
      << "title Guide " << i << "\n"
      << "location $(package)/doc/index.html\n"
      << "</helpdoc>\n"
      << "oninstall command echo " << i << "\n";
    return c.str();
}

// The helpers that read packages are static and return plain text, so thread bodies can call them
// without touching the fixture, and comparing two runs is a string comparison.
class Concurrency : public test::ServerTest {
protected:
    // Spreads the packages over the states by i % 4: remainder 1 is embedded (p01, p05, ...), 2
    // and 3 are active (p02, p03, p06, ...), and 0 is only added (p00, p04, ...). For 50 packages
    // that gives 13 embedded, 24 active and 13 in neither state.
    void addSet(const std::string& vendor) {
        for (int i = 0; i < PackageCount; ++i) {
            std::string id = vendor + "/" + packageName(i);
            server.addPackage(id, packageConfig(vendor, i));
            if (i % 4 == 1)
                server.setEmbedded(id);
            else if (i % 4 != 0)
                server.setActive(id);
        }
    }

    // Everything one thread learns about the set of vendor, with the vendor's name replaced so
    // that two sets with equal content give equal text.
    static std::string snapshot(const std::string& vendor) {
        static const CPackage::PackageKeyword keywords[] = {
            CPackage::KeywordName,    CPackage::KeywordVendor,    CPackage::KeywordVersion,
            CPackage::KeywordRequire, CPackage::KeywordPerl,      CPackage::KeywordJava,
            CPackage::KeywordSetenv,  CPackage::KeywordAppendenv, CPackage::KeywordPrependenv,
            CPackage::KeywordGlobal,  CPackage::KeywordData,      CPackage::KeywordWeb,
            CPackage::KeywordHelpdoc, CPackage::KeywordOninstall, CPackage::KeywordXml};
        std::ostringstream out;
        for (int i = 0; i < PackageCount; ++i) {
            // Each call builds its own CPackage, so threads running this share no package object,
            // only what the library keeps behind it.
            CPackage package(W(vendor + "/" + packageName(i)).text());
            for (bool requireInstalled : {false, true}) {
                for (CPackage::PackageKeyword k : keywords)
                    out << describe(package, k, CPackage::KeywordNone, requireInstalled);
                out << describe(package, CPackage::KeywordWeb, CPackage::KeywordXml,
                                requireInstalled);
            }
        }
        std::string text = out.str();
        // The search resumes at the replaced spot. It ends because the lower-case vendor names
        // used here do not occur in "VENDOR"; an empty vendor would match forever.
        for (size_t at = text.find(vendor); at != std::string::npos; at = text.find(vendor, at))
            text.replace(at, vendor.size(), "VENDOR");
        return text;
    }

    // What every thread sees of the whole server: the iterators' lists, the version, and files
    // found below the data folders of the active packages.
    static std::string serverSnapshot() {
        // Vendor names stay as they are here: this text covers both sets at once, so the threaded
        // and the single run should agree without any replacing.
        std::ostringstream out;
        for (packageutils::WhichPackages which :
             {packageutils::ActivePackages, packageutils::EmbeddedPackages,
              packageutils::InstalledPackages, packageutils::UninstalledPackages,
              packageutils::AllPackages}) {
            CPackageIterator iterator(which);
            CPackage package;
            out << "packages " << which << ":";
            while (iterator.GetNextPackage(package))
                out << " " << U8(package.GetPackageId());
            out << "\n";
        }
        out << "version " << U8(packageutils::GetTYVersion()) << "\n";
        for (const char* file : {"only38.txt", "both02.txt", "missing.txt"}) {
            // Starts with a non-empty value so that a failed lookup must clear it: the test
            // expects "data missing.txt 0 " with nothing after it.
            BaseString found(TY_WIDE("stale"));
            bool ok = packageutils::FindRelativeDataPath(W(file).text(), found, nullptr);
            out << "data " << file << " " << ok << " " << U8(found) << "\n";
        }
        return out.str();
    }

    // An Exception becomes part of the text instead of leaving the function. A failing query is
    // thus compared like any other answer, and it does not escape a thread body, which would end
    // the process.
    static std::string describe(const CPackage& package, CPackage::PackageKeyword keyword,
                                CPackage::PackageKeyword nested, bool requireInstalled) {
        std::ostringstream out;
        out << U8(package.GetPackageId()) << " " << keyword << "/" << nested << "/"
            << requireInstalled << ":";
        Array<Record> records;
        try {
            package.GetNestedKeywordSettings(keyword, nested, records, requireInstalled);
            for (const Record& r : records)
                out << " {" << U8(r.name) << "|" << U8(r.value) << "|" << U8(r.options) << "}";
        } catch (const Exception& e) {
            out << " exception " << U8(e.getErrorMessageBlock(TY_WIDE(" / ")));
        }
        out << "\n";
        return out.str();
    }

    // Runs body on ThreadCount threads that start together; returns each thread's results.
    template <class F> static std::vector<std::vector<std::string>> onThreads(F body) {
        // Sized before any thread starts and never resized, so each thread can append to its own
        // element without a lock.
        std::vector<std::vector<std::string>> results(ThreadCount);
        std::mutex lock;
        std::condition_variable go;
        // Guarded by lock; it counts the threads that have reached the start line.
        int waiting = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            // t is captured by value because the loop changes it while threads are already
            // running; the rest is by reference and outlives them through the joins below.
            threads.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> hold(lock);
                    // The last thread to arrive wakes the others and does not wait itself. The
                    // predicate keeps a spurious wake-up from letting a thread start early.
                    if (++waiting == ThreadCount)
                        go.notify_all();
                    else
                        go.wait(hold, [&] { return waiting == ThreadCount; });
                }
                // The first round meets caches that are still being filled, the later ones mostly
                // read what is already there.
                for (int r = 0; r < Rounds; ++r)
                    results[t].push_back(body());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return results;
    }
};

// The first line where two snapshots differ, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& expected) {
    std::istringstream a(got), b(expected);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool ha = static_cast<bool>(std::getline(a, la));
        bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb)
            return "equal";
        if (ha != hb || la != lb)
            return "line " + std::to_string(line) + ": got '" + (ha ? la : "(end)") +
                   "' expected '" + (hb ? lb : "(end)") + "'";
    }
}

// Warnings come from every thread; the default sink is shared and locked, so only count them.
class CountingSink {
public:
    // Installs a sink that captures this, so the object must stay alive and in place while
    // warnings can arrive. The sink it replaced is kept and put back by the destructor.
    CountingSink() {
        m_previous = Exception::setWarningSink([this](const BaseString&) { ++m_count; });
    }
    ~CountingSink() { Exception::setWarningSink(m_previous); }
    int count() const { return m_count; }

private:
    // Atomic because the sink can be called from several threads at once.
    std::atomic<int> m_count{0};
    Exception::WarningSink m_previous;
};

// Two sets with the same content are needed because reading a set fills caches: the threads read
// threadset untouched, and a single thread then reads singleset equally untouched. With the vendor
// names replaced, both texts must be equal.
TEST_F(Concurrency, FiftyPackagesOnSixteenThreadsMatchOneThread) {
    addSet("threadset");
    addSet("singleset");
    server.addPackage("orvane/core", "version 7.5.1\n");
    server.setActive("orvane/core");
    // p38 and p02 are active in their sets (38 % 4 and 2 % 4 are both 2), so their data folders
    // are searched. only38.txt exists once, both02.txt in both sets.
    server.writeFile("apps/threadset/p38/data/only38.txt", "x");
    server.writeFile("apps/threadset/p02/data/both02.txt", "x");
    server.writeFile("apps/singleset/p02/data/both02.txt", "x");
    CountingSink warnings;

    // The threads start on empty caches (settings, version, data roots), so they fill them, and
    // grow the settings table, together.
    std::vector<std::vector<std::string>> results =
        onThreads([] { return snapshot("threadset") + serverSnapshot(); });
    // Read before the single-thread snapshots, so it counts only warnings raised while the threads
    // ran.
    int threadedWarnings = warnings.count();
    std::string server1 = serverSnapshot();
    std::string expected = snapshot("singleset") + server1;

    // The one-thread answers are right in themselves.
    ASSERT_NE(expected.find("exception The package is not installed."), std::string::npos)
        << "the set must hold packages that fail when an installed package is required";
    ASSERT_NE(expected.find("{help3|"), std::string::npos);
    EXPECT_NE(server1.find("version 7.5.1\n"), std::string::npos) << server1;
    CPackage p38(TY_WIDE("threadset/p38")), p02(TY_WIDE("singleset/p02"));
    EXPECT_NE(server1.find("data only38.txt 1 " + U8(p38.GetFullPath()) + "\\data\\only38.txt\n"),
              std::string::npos)
        << server1;
    // Both sets hold this file; the expected answer is the copy in singleset, so the choice
    // between data roots is checked too.
    EXPECT_NE(server1.find("data both02.txt 1 " + U8(p02.GetFullPath()) + "\\data\\both02.txt\n"),
              std::string::npos)
        << server1;
    EXPECT_NE(server1.find("data missing.txt 0 \n"), std::string::npos) << server1;
    {
        CPackageIterator active(packageutils::ActivePackages);
        CPackage package;
        int count = 0;
        while (active.GetNextPackage(package))
            ++count;
        EXPECT_EQ(count, 1 + 2 * 24); // orvane/core and p02, p03, p06, p07, ... p47 of each set
    }

    // Compares with == inside ASSERT_TRUE so that a failure prints the first differing line
    // instead of two very long texts.
    for (int t = 0; t < ThreadCount; ++t)
        for (int r = 0; r < Rounds; ++r)
            ASSERT_TRUE(results[t][r] == expected) << "thread " << t << " round " << r << ", "
                                                   << firstDifference(results[t][r], expected);
    EXPECT_GT(threadedWarnings, 0);
}

// Everything the const operations of one package give, for comparing threads.
std::string constAnswers(const CPackage& package) {
    std::ostringstream out;
    out << U8(package.GetFullPath()) << " " << package.IsValid(false) << package.IsValid(true)
        << package.IsActivated() << package.IsEmbedded() << package.IsInstalled() << "\n";
    static const CPackage::PackageKeyword keywords[] = {
        CPackage::KeywordName, CPackage::KeywordPerl,    CPackage::KeywordSetenv,
        CPackage::KeywordData, CPackage::KeywordRequire, CPackage::KeywordWeb};
    for (CPackage::PackageKeyword k : keywords) {
        Array<Record> records;
        package.GetKeywordSettings(k, records, false);
        for (const Record& r : records)
            out << " {" << U8(r.name) << "|" << U8(r.value) << "|" << U8(r.options) << "}";
        out << "\n";
    }
    Array<Record> nested;
    package.GetNestedKeywordSettings(CPackage::KeywordWeb, CPackage::KeywordXml, nested, false);
    // The first element is read only when there is one; an empty result prints as 0.
    out << nested.getSize() << (nested.isEmpty() ? "" : U8(nested[0].value)) << "\n";
    Array<BaseString> required;
    package.GetRequiredPackages(required, true);
    for (const BaseString& id : required)
        out << U8(id) << " ";
    Array<BaseString> messages;
    out << package.IsPackageConfigValid(messages) << messages.getSize() << "\n";
    BaseString display;
    package.GetPackageDisplayName(display);
    BaseString text;
    package.GetErrorTextForState(CPackage::PackageNotInstalled, text);
    // Copies the package while other threads may be querying the same source object, so copying is
    // covered as a concurrent read as well.
    CPackage copy(package);
    out << U8(display) << " " << U8(text) << " " << U8(copy.GetFullPath()) << "\n";
    return out.str();
}

TEST_F(Concurrency, EightThreadsShareOneConstPackage) {
    addSet("sharedset");
    CountingSink warnings;
    const int threads = 8;
    // A fresh object per package, so that its paths, its validity and its uncached settings are
    // computed by the threads together.
    for (int i = 0; i < PackageCount; ++i) {
        // Const, so the threads can only use the operations that promise not to change the
        // package; any state computed on demand behind them is what they contend for.
        const CPackage shared(W("sharedset/" + packageName(i)).text());
        std::vector<std::string> got(threads);
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ++ready;
                // Spins instead of blocking, so that the threads leave the gate as close together
                // as possible and the first calls on the new object overlap.
                while (ready.load() < threads)
                    std::this_thread::yield();
                for (int r = 0; r < 4; ++r)
                    got[t] += constAnswers(shared);
            });
        for (std::thread& thread : pool)
            thread.join();
        // A separate object, used by this thread only after the joins, gives the reference answer.
        // Each thread asked four times, hence four copies of it.
        const CPackage alone(W("sharedset/" + packageName(i)).text());
        std::string one = constAnswers(alone);
        std::string expected = one + one + one + one;
        // Each config has a perl line starting with lib, so this guards against a comparison of
        // answers that are equal only because they are empty.
        ASSERT_NE(one.find("lib"), std::string::npos) << one;
        for (int t = 0; t < threads; ++t)
            ASSERT_TRUE(got[t] == expected)
                << packageName(i) << " thread " << t << ", " << firstDifference(got[t], expected);
    }
}

} // namespace
} // namespace tessaly
