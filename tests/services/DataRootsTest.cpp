// Data paths across packages: the data roots from a context or from the active packages, and
// the lookups built on them.
#include "support/TestServer.h"

#include "packaging/packageutils.h"
#include "services/Services.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

typedef std::vector<std::string> Strings;

// The fallback data roots are process-wide: every test starts and ends with them empty.
class DataRoots : public test::ServerTest {
protected:
    DataRoots() { services::ResetPackageDataRootsForTesting(); }
    ~DataRoots() override { services::ResetPackageDataRootsForTesting(); }

    std::string folder(const std::string& relative) const {
        return test::Backslashed(U8(server.path(relative)));
    }
    void addPackage(const std::string& id, const Strings& dataFolders) {
        std::string config;
        for (const std::string& f : dataFolders)
            config += "data " + f + "\n";
        server.addPackage(id, config);
    }
    void addActive(const std::string& id, const Strings& dataFolders) {
        addPackage(id, dataFolders);
        server.setActive(id);
    }
    Strings roots(iContext* context, bool expected = true) {
        Array<BaseString> found;
        found.add(W("stale"));
        EXPECT_EQ(packageutils::GetPackageDataRootPaths(context, found), expected);
        Strings out;
        for (const BaseString& r : found)
            out.push_back(U8(r));
        return out;
    }
    // A context whose globals hold text entries (path, folder) and array entries.
    struct Entry {
        const char* path;
        Strings folders; // one: a text entry; several: a string array
    };
    Ref<iPropertyCollection> globals(const std::vector<Entry>& entries) {
        Ref<iPropertyCollection> c = newPropertyCollection();
        for (const Entry& e : entries) {
            if (e.folders.size() == 1) {
                c->setPropertyText(W(e.path), W(e.folders[0]), 2);
            } else {
                StringArrayValue array;
                for (const std::string& f : e.folders)
                    array.add(W(f));
                c->setPropertyValue(W(e.path), &array, 2);
            }
        }
        return c;
    }
};

TEST_F(DataRoots, FallbackWalksActivePackagesInOrder) {
    addActive("a/x", {"D1", "D2"});
    addActive("b/y", {"D3"});
    addPackage("c/embedded", {"D4"});
    server.setEmbedded("c/embedded");
    addPackage("c/uninstalled", {"D5"});
    addActive("d/nodata", {});
    EXPECT_EQ(roots(nullptr), (Strings{"D1", "D2", "D3"}));
}

TEST_F(DataRoots, ContextRootsComeFirstAndLeaveTheFallbackAlone) {
    addActive("a/x", {"D1"});
    Ref<iPropertyCollection> c = globals({{"/tessaly_data/a/x", {"C1", "C2"}},
                                          {"/tessaly_data/a/z", {"C3"}},
                                          {"/tessaly_data/b/y", {"C4"}},
                                          {"/deep/tessaly_data/q/r", {"not the first node"}}});
    ExecutionContext context(c.get());
    EXPECT_EQ(roots(&context), (Strings{"C1", "C2", "C3", "C4"}));

    // The context lookup did not fill the fallback: a package activated now is still seen.
    addActive("b/y", {"D2"});
    EXPECT_EQ(roots(nullptr), (Strings{"D1", "D2"}));
}

TEST_F(DataRoots, ContextWithoutPublishedFoldersFallsBack) {
    addActive("a/x", {"D1"});
    std::vector<std::vector<Entry>> trees = {
        {},                                // no tree at all
        {{"/other/a/x", {"C1"}}},          // no node of that name
        {{"/tessaly_data/x", {"C1"}}},     // the node has properties but no children
        {{"/tessaly_data/a/b/c", {"C1"}}}, // children without properties
        {{"/tessaly_data/a/x", {}}},       // an empty array
    };
    for (size_t i = 0; i < trees.size(); ++i) {
        Ref<iPropertyCollection> c = globals(trees[i]);
        ExecutionContext context(c.get());
        EXPECT_EQ(roots(&context), (Strings{"D1"})) << "tree " << i;
    }
}

TEST_F(DataRoots, FallbackIsGatheredOncePerProcess) {
    addActive("a/x", {"D1"});
    EXPECT_EQ(roots(nullptr), (Strings{"D1"}));
    addActive("b/y", {"D2"});
    server.remove("apps/a/x/.active");
    EXPECT_EQ(roots(nullptr), (Strings{"D1"})); // neither the new nor the removed package counts

    services::ResetPackageDataRootsForTesting();
    EXPECT_EQ(roots(nullptr), (Strings{"D2"}));
}

// A warning given while the fallback is gathered reaches the sink without the library's cache
// lock held: a sink that waits for another thread asking for the data roots does not wait for
// ever. Run in a process of its own, which ends itself if that thread cannot finish.
TEST_F(DataRoots, SinkMayAskAgainFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    addActive("a/x", {"D1"});
    addActive("b/y", {"D2"});
    auto scenario = [this] {
        // The walk has listed a/x as active; the query then finds no marker it can look at and
        // warns about an inactive package (the marker itself still validates it).
        std::atomic<int> looks(0);
        host::Faults::setHook([&](host::FileOp op, const BaseString& path) {
            const std::string end = "a\\x\\.active", text = U8(path);
            return op == host::FileOp::Access && text.size() > end.size() &&
                   text.compare(text.size() - end.size(), end.size(), end) == 0 && ++looks == 2;
        });
        std::atomic<int> finished(0), calls(0);
        Strings seen;
        Exception::WarningSink previous = Exception::setWarningSink([&](const BaseString&) {
            if (calls++ > 0)
                return;
            std::thread other([&] {
                Array<BaseString> found;
                packageutils::GetPackageDataRootPaths(nullptr, found);
                ++finished;
            });
            for (int i = 0; i < 1000 && finished == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (finished == 0) {
                std::fprintf(stderr, "the cache lock was held while the sink ran\n");
                std::fflush(stderr);
                std::_Exit(1); // the other thread can never finish
            }
            other.join();
        });
        seen = roots(nullptr);
        Exception::setWarningSink(previous);
        host::Faults::clear();
        std::_Exit(calls != 1 ? 3 : finished != 1 ? 4 : seen != Strings({"D1", "D2"}) ? 5 : 0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DataRoots, EmptyFallbackIsNotKept) {
    addActive("a/x", {});
    EXPECT_EQ(roots(nullptr, false), Strings{});
    BaseString out(TY_WIDE("stale"));
    Array<BaseString> matches;
    EXPECT_FALSE(packageutils::FindRelativeDataPath(TY_WIDE("f"), out, nullptr));
    EXPECT_FALSE(packageutils::FindAbsoluteDataPath(TY_WIDE("D1\\f"), out, nullptr));
    EXPECT_FALSE(packageutils::FindRelativeDataPathSpec(TY_WIDE("*"), matches, nullptr));
    EXPECT_EQ(U8(out), "");

    addActive("b/y", {"D1"});
    EXPECT_EQ(roots(nullptr), (Strings{"D1"}));
}

TEST_F(DataRoots, FailedFallbackKeepsNoPartialList) {
    addActive("a/x", {"D1"});
    // A package.conf that is a folder: listed by the iterator, refused by the validity check.
    server.makeFolder("apps/b/broken/package.conf");
    server.setActive("b/broken");
    addActive("c/z", {"D3"});
    BaseString out;
    try {
        packageutils::FindRelativeDataPath(TY_WIDE("f"), out, nullptr);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        Strings lines = test::Lines(e);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("The package configuration file cannot be read.", 0), 0u)
            << lines[0];
        EXPECT_EQ(lines[lines.size() - 2],
                  "packageutils::GetPackageDataRootPaths: Tessaly exception caught");
        EXPECT_EQ(lines.back(), "packageutils::FindRelativeDataPath: Tessaly exception caught");
    }
    // Once the package is mended, the next lookup walks again and sees every package.
    server.remove("apps/b/broken/package.conf");
    server.writeFile("apps/b/broken/package.conf", "data D2\n");
    EXPECT_EQ(roots(nullptr), (Strings{"D1", "D2", "D3"}));
}

TEST_F(DataRoots, FindRelativeAndAbsoluteDataPaths) {
    addActive("a/x", {folder("d1"), folder("d2")});
    addActive("b/y", {folder("d3"), "C:\\Data"});
    server.writeFile("d3/sub/only3.txt", "");
    server.writeFile("d2/both.txt", "");
    server.writeFile("d3/both.txt", "");

    BaseString out(TY_WIDE("stale"));
    ASSERT_TRUE(packageutils::FindRelativeDataPath(TY_WIDE("sub/only3.txt"), out, nullptr));
    EXPECT_EQ(U8(out), folder("d3") + "\\sub\\only3.txt");
    ASSERT_TRUE(packageutils::FindRelativeDataPath(TY_WIDE("both.txt"), out, nullptr));
    EXPECT_EQ(U8(out), folder("d2") + "\\both.txt");
    EXPECT_FALSE(packageutils::FindRelativeDataPath(TY_WIDE("nowhere.txt"), out, nullptr));
    EXPECT_TRUE(out.isEmpty()) << U8(out);

    struct Case {
        const char* absolute;
        bool found;
        const char* relative;
    } cases[] = {
        {"c:\\data\\sub\\file", true, "sub\\file"},
        {"C:\\Data2\\file", false, ""},
        {"C:\\Data", false, ""},
    };
    for (const Case& c : cases) {
        out = W("stale");
        EXPECT_EQ(packageutils::FindAbsoluteDataPath(W(c.absolute), out, nullptr), c.found)
            << c.absolute;
        EXPECT_EQ(U8(out), c.relative) << c.absolute;
    }
    BaseString inD3 = W(folder("d3") + "\\sub\\only3.txt");
    ASSERT_TRUE(packageutils::FindAbsoluteDataPath(inD3, out, nullptr));
    EXPECT_EQ(U8(out), "sub\\only3.txt");
    EXPECT_FALSE(packageutils::FindAbsoluteDataPath(nullptr, out, nullptr));
}

TEST_F(DataRoots, ConfirmAbsolutePath) {
    kxOrvDir::SetDirectory(kxOrvDir::WorkDirectory, W(folder("work")));
    addActive("a/x", {folder("d1")});
    server.writeFile("work/both.txt", "");
    server.writeFile("d1/both.txt", "");
    server.writeFile("d1/sub/data.txt", "");

    struct Case {
        const char* path;
        bool found;
        std::string result;
    } cases[] = {
        {"C:/none/../x/./missing.txt", true, "C:\\x\\missing.txt"}, // absolute: no existence test
        {"both.txt", true, folder("work") + "\\both.txt"},          // the work folder first
        {"sub/data.txt", true, folder("d1") + "\\sub\\data.txt"},
        {"missing.txt", false, "missing.txt"},
    };
    for (const Case& c : cases) {
        BaseString path = W(c.path);
        EXPECT_EQ(packageutils::ConfirmAbsolutePathForExistingFile(path, nullptr), c.found)
            << c.path;
        EXPECT_EQ(U8(path), c.result) << c.path;
    }
}

TEST_F(DataRoots, ExpandFileSpecifications) {
    kxOrvDir::SetDirectory(kxOrvDir::WorkDirectory, W(folder("work")));
    addActive("a/x", {folder("d1"), folder("d2")});
    server.makeFolder("work");
    server.writeFile("d1/data/x.txt", "");
    server.writeFile("d2/data/y1.txt", "");
    server.writeFile("d2/data/y2.txt", "");
    server.writeFile("abs/a.log", "");
    server.writeFile("abs/b.log", "");

    struct Case {
        std::string spec;
        bool found;
        Strings matches;
    } cases[] = {
        {"data/x.txt", true, {folder("d1") + "\\data\\x.txt"}},
        {"data/none.txt", false, {}},
        {folder("abs") + "\\*.log", true, {folder("abs") + "\\a.log", folder("abs") + "\\b.log"}},
        {"data\\y?.txt", true, {folder("d2") + "\\data\\y1.txt", folder("d2") + "\\data\\y2.txt"}},
        {"data/*.txt", true, {folder("d1") + "\\data\\x.txt"}}, // the first root that matches
        {"data/*.none", false, {}},
    };
    for (const Case& c : cases) {
        Array<BaseString> matches;
        matches.add(W("stale"));
        EXPECT_EQ(packageutils::FindAbsolutePathsForExistingFileSpec(W(c.spec), matches, nullptr),
                  c.found)
            << c.spec;
        Strings got;
        for (const BaseString& m : matches)
            got.push_back(U8(m));
        EXPECT_EQ(got, c.matches) << c.spec;
    }
}

TEST_F(DataRoots, LookupsUseTheContextsRoots) {
    addActive("a/x", {folder("fallback")});
    server.writeFile("fallback/f.txt", "");
    server.writeFile("published/f.txt", "");
    Ref<iPropertyCollection> c = globals({{"/tessaly_data/v/p", {folder("published")}}});
    ExecutionContext context(c.get());
    BaseString out;
    ASSERT_TRUE(packageutils::FindRelativeDataPath(TY_WIDE("f.txt"), out, &context));
    EXPECT_EQ(U8(out), folder("published") + "\\f.txt");
    ASSERT_TRUE(packageutils::FindRelativeDataPath(TY_WIDE("f.txt"), out, nullptr));
    EXPECT_EQ(U8(out), folder("fallback") + "\\f.txt");
    Array<BaseString> matches;
    ASSERT_TRUE(packageutils::FindRelativeDataPathSpec(TY_WIDE("*.txt"), matches, &context));
    ASSERT_EQ(matches.getSize(), 1u);
    EXPECT_EQ(U8(matches[0]), folder("published") + "\\f.txt");
}

} // namespace
} // namespace tessaly
