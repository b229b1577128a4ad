// data, updated-since and globals through the tool.
#include "support/ToolRunner.h"

#include "packaging/CPackage.h"

namespace tessaly {
namespace test {
namespace {

class ServiceCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};
    typedef std::vector<std::string> Lines;

    // The package folder in the library's form, with backslashes. Shown() turns such a path into
    // the form the tool prints unless --library-paths is given.
    std::string folder(const std::string& id) { return U8(CPackage(W(id).text()).GetFullPath()); }

    // Two active packages: a/x with the data folders d1 and d2, b/y with d3.
    void addDataPackages() {
        // No file is ever put into d1, so a search through a/x has to go past its first data
        // folder and on to d2.
        server.addPackage("a/x", "data $(package)/d1\ndata $(package)/d2\n");
        server.setActive("a/x");
        server.addPackage("b/y", "data $(package)/d3\n");
        server.setActive("b/y");
        // sub/f.txt is in both packages and shows which one is searched first; sub/g.txt and
        // only.txt are in b/y alone and show that the search goes on beyond a/x.
        server.writeFile("apps/a/x/d2/sub/f.txt", "2");
        server.writeFile("apps/b/y/d3/sub/f.txt", "3");
        server.writeFile("apps/b/y/d3/sub/g.txt", "3");
        server.writeFile("apps/b/y/d3/only.txt", "3");
    }
};

TEST_F(ServiceCommandsTest, DataFindJoinsTheFirstFolderWhereThePathExists) {
    addDataPackages();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        Lines out;
    };
    // Without --package the folders are tried as d1, d2, d3: sub/f.txt is found in d2 although d3
    // has it too, and only.txt is reached in d3. With --package only that package's folders count,
    // so only.txt is not found in a/x. A miss prints nothing and exits with 1.
    const Case cases[] = {
        {{"data", "find", "sub/f.txt"}, 0, {Shown(folder("a/x") + "\\d2\\sub\\f.txt")}},
        {{"data", "find", "only.txt"}, 0, {Shown(folder("b/y") + "\\d3\\only.txt")}},
        {{"data", "find", "none.txt"}, 1, {}},
        {{"data", "find", "sub/f.txt", "--package", "b/y"},
         0,
         {Shown(folder("b/y") + "\\d3\\sub\\f.txt")}},
        {{"data", "find", "only.txt", "--package", "a/x"}, 1, {}},
    };
    for (const Case& c : cases) {
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2] << "\n" << r.err;
        EXPECT_EQ(r.outLines(), c.out) << c.args[2];
    }
}

TEST_F(ServiceCommandsTest, DataRelativeStripsTheDataFolder) {
    addDataPackages();
    // The path as the tool itself would print it, so the output of data find can be given back to
    // data relative.
    std::string inD3 = Shown(folder("b/y") + "\\d3\\sub\\f.txt");
    ToolResult r = tool.run({"data", "relative", inD3});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines(), Lines({Shown("sub\\f.txt")}));
    ToolResult one = tool.run({"data", "relative", inD3, "--package", "b/y"});
    EXPECT_EQ(one.outLines(), Lines({Shown("sub\\f.txt")}));
    // The library's own form is understood as well.
    ToolResult library =
        tool.run({"--library-paths", "data", "relative", folder("b/y") + "\\d3\\sub\\f.txt"});
    // With --library-paths the answer keeps the backslashes too, so it is compared without
    // Shown().
    EXPECT_EQ(library.outLines(), Lines({"sub\\f.txt"}));
    // The file exists, but in a data folder of b/y. Limited to a/x, the command finds no folder to
    // strip and fails without output.
    ToolResult other = tool.run({"data", "relative", inD3, "--package", "a/x"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.out, "");
    // d4 lies beside d3 in the same package but is not declared as data, so being inside the
    // package folder is not enough.
    ToolResult outside = tool.run({"data", "relative", Shown(folder("b/y") + "\\d4\\f.txt")});
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(outside.out, "");
}

TEST_F(ServiceCommandsTest, DataMatchExpandsBelowTheDataFolders) {
    addDataPackages();
    ToolResult one = tool.run({"data", "match", "sub/*.txt", "--package", "b/y"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.outLines(), Lines({Shown(folder("b/y") + "\\d3\\sub\\f.txt"),
                                     Shown(folder("b/y") + "\\d3\\sub\\g.txt")}));
    // Across packages the first folder with a match wins: d2 of a/x.
    ToolResult all = tool.run({"data", "match", "sub/*.txt"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // The matches are not merged across packages: b/y also has sub/f.txt and sub/g.txt, but the
    // search ends at d2 of a/x.
    EXPECT_EQ(all.outLines(), Lines({Shown(folder("a/x") + "\\d2\\sub\\f.txt")}));
    ToolResult plain = tool.run({"data", "match", "only.txt"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.outLines(), Lines({Shown(folder("b/y") + "\\d3\\only.txt")}));
    ToolResult none = tool.run({"data", "match", "sub/*.bin"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(ServiceCommandsTest, DataOfAPackageThatIsNotInstalledFails) {
    // The package exists but is never marked active or embedded, which must give an error message
    // and not just an empty result.
    server.addPackage("a/x", "data $(package)/d1\n");
    ToolResult r = tool.run({"data", "find", "f.txt", "--package", "a/x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Holds(r.err, "The package is not installed."));
}

TEST_F(ServiceCommandsTest, UpdatedSinceComparesWithTheChangeStamp) {
    // apps/.update does not exist yet. Without a stamp the answer is yes, whatever time is asked
    // about.
    ToolResult noStamp = tool.run({"updated-since", "1000"});
    EXPECT_EQ(noStamp.exitCode, 0);
    EXPECT_EQ(noStamp.outLines(), Lines({"yes"}));

    server.writeFile("apps/.update", "");
    server.setModificationTime("apps/.update", 1700000000);
    struct Case {
        const char* since;
        int exitCode;
        const char* answer;
    };
    // The stamp is 1700000000. A time equal to it still counts as updated, and one second later is
    // the first to give no, with exit code 1. The last case checks that -5 is taken as a time and
    // not as an option.
    const Case cases[] = {{"0", 0, "yes"},
                          {"1699999999", 0, "yes"},
                          {"1700000000", 0, "yes"},
                          {"1700000001", 1, "no"},
                          {"-5", 0, "yes"}};
    for (const Case& c : cases) {
        ToolResult r = tool.run({"updated-since", c.since});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.since;
        EXPECT_EQ(r.outLines(), Lines({c.answer})) << c.since;
    }
}

TEST_F(ServiceCommandsTest, GlobalsListsTheExportedProperties) {
    server.addPackage("a/x", "global Colour red\nglobal PackageState\n"
                             "data $(package)/d1\ndata $(package)/d2\n");
    // Embedded rather than active, because the PackageState global has no value of its own in the
    // package and must be listed with the state, here Embedded.
    server.setEmbedded("a/x");
    server.addPackage("b/y", "global Size 3\ndata $(package)/d3\n");
    server.setActive("b/y");
    server.addPackage("c/z", "global Ignored yes\n"); // not installed

    ToolResult r = tool.run({"globals"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines lines = r.outLines();
    // Sorted so that the test does not depend on the order in which the properties are listed.
    std::sort(lines.begin(), lines.end());
    // Each installed package with data folders gets one line under /tessaly_data, its folders
    // separated by tabs. c/z is not installed, so its global must be missing.
    EXPECT_EQ(lines, Lines({"/a/x/Colour\tred", "/a/x/PackageState\tEmbedded", "/b/y/Size\t3",
                            "/tessaly_data/a/x\t" + Shown(folder("a/x") + "\\d1") + "\t" +
                                Shown(folder("a/x") + "\\d2"),
                            "/tessaly_data/b/y\t" + Shown(folder("b/y") + "\\d3")}));
    // Plain globals only prints. The file appears below, when --store is given, and the printed
    // output stays the same.
    EXPECT_FALSE(server.exists("globals/AppGlobals.xml"));

    ToolResult stored = tool.run({"globals", "--store"});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out, r.out);
    EXPECT_TRUE(server.exists("globals/AppGlobals.xml"));
    EXPECT_TRUE(Holds(server.readFile("globals/AppGlobals.xml"), "Colour"));
}

TEST_F(ServiceCommandsTest, GlobalsOfAServerWithoutInstalledPackagesIsEmpty) {
    server.addPackage("a/x", "global Colour red\n");
    ToolResult r = tool.run({"globals"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace test
} // namespace tessaly
