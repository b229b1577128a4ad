// Data paths inside one package: the join, finding, truncating and expanding against the
// package's data folders.
#include "support/TestServer.h"

#include "packaging/CPackage.h"
#include "services/Services.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Checks how paths relative to a package's data folders are turned into absolute ones and back.
// The join is tested alone with a table of texts; the CPackage methods run on the single package
// orvane/demo, whose data lines each test chooses. Finding and matching try the folders in the
// order of those lines and stop at the first that fits. A call that finds nothing, or throws, has
// to leave the caller's out arguments as they were.
TEST(DataPathJoin, JoinsAndNormalises) {
    struct Case {
        const char* folder;
        const char* relative; // null: no relative text
        const char* joined;
    } cases[] = {
        {"C:\\D", "x/y.txt", "C:\\D\\x\\y.txt"},
        {"C:\\D", "x\\\\y.txt", "C:\\D\\x\\y.txt"},
        {"C:\\D\\", "x", "C:\\D\\x"},             // a trailing backslash does not double
        {"C:\\D", "x\\\\\\y", "C:\\D\\x\\\\y"},   // three backslashes become two
        {"C:\\D", "x\\\\\\\\y", "C:\\D\\x\\\\y"}, // four become two
        {"C:/D", "//x", "C:\\D\\\\x"},            // "/" made a backslash first: three fold to two
        {"\\\\srv\\share", "a\\\\b", "\\\\srv\\share\\a\\\\b"}, // a network path keeps its pairs
        {"//srv/share", "a", "\\\\srv\\share\\a"},
        {"C:\\D", "", "C:\\D\\"},
        {"C:\\D", nullptr, "C:\\D\\"},
    };
    // The rows fit a single pass that replaces each pair of backslashes by one and does not look
    // at the result again: three become 1 + 1 = 2 and four become 2. The separator added by the
    // join counts too, so a folder that already ends in a backslash still gets just one.
    for (const Case& c : cases) {
        // A default BaseString stands for null and W("") for an empty text, so the last two rows
        // are different inputs with the same result.
        BaseString relative = c.relative ? W(c.relative) : BaseString();
        EXPECT_EQ(U8(services::JoinDataPath(W(c.folder), relative)), c.joined)
            << c.folder << " + " << (c.relative ? c.relative : "(null)");
    }
}

// One active package orvane/demo whose data lines are given.
class PackageDataPaths : public test::ServerTest {
protected:
    // A library path below the server root, written with backslashes only.
    std::string folder(const std::string& relative) const {
        // Results come back with backslashes only, so the expected paths are converted before they
        // are compared.
        return test::Backslashed(U8(server.path(relative)));
    }
    // With active set to false the configuration is on disk but the package does not count as
    // installed.
    void addPackage(const std::vector<std::string>& dataFolders, bool active = true) {
        std::string config = "name demo\nvendor orvane\n";
        // The order of the list becomes the order of the data lines, and so the order in which
        // folders are searched.
        for (const std::string& f : dataFolders)
            config += "data " + f + "\n";
        server.addPackage("orvane/demo", config);
        if (active)
            server.setActive("orvane/demo");
    }
    // Constructed with the fixture, before a test has written the configuration, so the methods
    // have to read the settings when they are called.
    CPackage package{TY_WIDE("orvane/demo")};
};

TEST_F(PackageDataPaths, RelativePathFoundBelowTheFirstFolderThatHoldsIt) {
    addPackage({folder("d1"), folder("d2")});
    server.writeFile("d2/x/y.txt", "2");
    BaseString found;
    ASSERT_TRUE(package.RelativeDataPathExists(TY_WIDE("x/y.txt"), found));
    EXPECT_EQ(U8(found), folder("d2") + "\\x\\y.txt");

    // Now both folders hold the file and d1 wins because it is listed first. The same package
    // object has to notice the new file, so an earlier answer must not be reused.
    server.writeFile("d1/x/y.txt", "1");
    ASSERT_TRUE(package.RelativeDataPathExists(TY_WIDE("x\\\\y.txt"), found));
    EXPECT_EQ(U8(found), folder("d1") + "\\x\\y.txt");
}

TEST_F(PackageDataPaths, EmptyOrNullRelativePathTestsTheFolderItself) {
    // The first folder is never created, so the search has to pass over it and go on to d2.
    addPackage({folder("missing"), folder("d2")});
    server.makeFolder("d2");
    // The cast gives both list elements the same type; a bare nullptr beside a character pointer
    // would not compile here.
    for (const WideChar* relative : {static_cast<const WideChar*>(nullptr), TY_WIDE("")}) {
        BaseString found;
        ASSERT_TRUE(package.RelativeDataPathExists(relative, found));
        // Joining a folder with nothing leaves the separator at the end, and it stays in the
        // result.
        EXPECT_EQ(U8(found), folder("d2") + "\\");
    }
}

TEST_F(PackageDataPaths, MissingPathLeavesTheOutArgumentAlone) {
    addPackage({folder("d1")});
    server.makeFolder("d1");
    // The preset text would show a failed search that clears or overwrites the argument.
    BaseString found(TY_WIDE("untouched"));
    EXPECT_FALSE(package.RelativeDataPathExists(TY_WIDE("nothing.txt"), found));
    EXPECT_EQ(U8(found), "untouched");
}

TEST_F(PackageDataPaths, PackageWithoutDataFoldersFindsNothing) {
    addPackage({});
    // The file exists, but in the package's own folder, which is not searched unless a data line
    // names it.
    server.writeFile("apps/orvane/demo/x.txt", "");
    BaseString out(TY_WIDE("untouched"));
    Array<BaseString> matches;
    EXPECT_FALSE(package.RelativeDataPathExists(TY_WIDE("x.txt"), out));
    EXPECT_FALSE(package.TruncateAbsoluteDataPath(server.path("apps/orvane/demo/x.txt"), out));
    EXPECT_FALSE(package.MatchRelativeDataPathSpec(TY_WIDE("*"), matches));
    EXPECT_EQ(U8(out), "untouched");
    EXPECT_EQ(matches.getSize(), 0u);
}

TEST_F(PackageDataPaths, PackageNotInstalledThrowsThroughEveryFrame) {
    addPackage({folder("d1")}, false);
    server.writeFile("d1/x.txt", "");
    // Has to exist before the calls, because the warning checked at the end is raised while they
    // run.
    test::WarningCapture warnings;
    BaseString out(TY_WIDE("untouched"));
    Array<BaseString> matches;
    // The operation name also serves to build the last line expected of the exception, so it has
    // to match the method's name exactly.
    struct Call {
        const char* operation;
        std::function<void()> run;
    } calls[] = {
        {"RelativeDataPathExists", [&] { package.RelativeDataPathExists(TY_WIDE("x.txt"), out); }},
        {"TruncateAbsoluteDataPath",
         [&] { package.TruncateAbsoluteDataPath(server.path("d1/x.txt"), out); }},
        {"MatchRelativeDataPathSpec",
         [&] { package.MatchRelativeDataPathSpec(TY_WIDE("*"), matches); }},
    };
    for (const Call& call : calls) {
        try {
            call.run();
            ADD_FAILURE() << call.operation << " did not throw";
        } catch (const Exception& e) {
            std::vector<std::string> lines = test::Lines(e);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0].rfind("The package is not installed.", 0), 0u) << lines[0];
            EXPECT_EQ(lines.back(), std::string("tessaly::CPackage::") + call.operation +
                                        ": Tessaly exception caught");
        }
    }
    EXPECT_EQ(U8(out), "untouched");
    EXPECT_EQ(matches.getSize(), 0u);
    EXPECT_TRUE(warnings.contains("Get setting 14 for inactive package: orvane/demo"));
}

TEST_F(PackageDataPaths, TruncateStripsTheFirstMatchingFolder) {
    // None of these folders is created: truncating compares text and does not look at the disk.
    addPackage({"C:\\Data", "C:\\Other\\Dätä", "\\\\srv\\share"});
    struct Case {
        const char* absolute; // null: a null path
        bool result;
        const char* relative;
    } cases[] = {
        {"c:\\data\\sub\\f.txt", true, "sub\\f.txt"},
        {"C:\\DATA\\", true, ""},
        {"C:\\Data", false, nullptr}, // the folder itself, without the backslash
        {"C:\\Database\\f.txt", false, nullptr},
        {"C:/Data/sub/f.txt", false, nullptr}, // the absolute path is not normalised
        {"c:\\other\\Dätä\\f", true, "f"},
        {"C:\\Other\\DÄTÄ\\f", false, nullptr}, // only A-Z fold
        {"\\\\SRV\\share\\a\\\\b", true, "a\\\\b"},
        {nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        BaseString out(TY_WIDE("untouched"));
        BaseString absolute = c.absolute ? W(c.absolute) : BaseString();
        EXPECT_EQ(package.TruncateAbsoluteDataPath(absolute, out), c.result)
            << (c.absolute ? c.absolute : "(null)");
        // The expected text is null in the rows that fail, so it is used only where the result is
        // true.
        EXPECT_EQ(U8(out), c.result ? c.relative : "untouched")
            << (c.absolute ? c.absolute : "(null)");
    }
}

TEST_F(PackageDataPaths, MatchStopsAtTheFirstFolderThatMatches) {
    addPackage({folder("d1"), folder("d2")});
    server.writeFile("d1/sub/a1.txt", "");
    server.writeFile("d2/sub/b1.txt", "");
    server.writeFile("d2/sub/b2.txt", "");
    server.writeFile("d2/sub/c.log", "");

    Array<BaseString> matches;
    matches.add(W("earlier"));
    ASSERT_TRUE(package.MatchRelativeDataPathSpec(TY_WIDE("sub/*.txt"), matches));
    ASSERT_EQ(matches.getSize(), 2u); // neither emptied nor added to from d2
    EXPECT_EQ(U8(matches[0]), "earlier");
    EXPECT_EQ(U8(matches[1]), folder("d1") + "\\sub\\a1.txt");

    matches.clear();
    // Nothing in d1 fits this pattern, so the search goes on to d2, where b1.txt and b2.txt fit
    // and c.log does not.
    ASSERT_TRUE(package.MatchRelativeDataPathSpec(TY_WIDE("sub\\b?.txt"), matches));
    ASSERT_EQ(matches.getSize(), 2u);
    // The matches are expected in name order, b1 before b2.
    EXPECT_EQ(U8(matches[0]), folder("d2") + "\\sub\\b1.txt");
    EXPECT_EQ(U8(matches[1]), folder("d2") + "\\sub\\b2.txt");

    matches.clear();
    EXPECT_FALSE(package.MatchRelativeDataPathSpec(TY_WIDE("sub/*.none"), matches));
    EXPECT_EQ(matches.getSize(), 0u);
}

} // namespace
} // namespace tessaly
