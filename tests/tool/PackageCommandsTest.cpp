// info and settings: one package's facts and keyword queries, as the tool prints them.
#include "support/ToolRunner.h"

#include "host/platform.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace test {
namespace {

class PackageCommandsTest : public ServerTest {
protected:
    ToolRunner tool{server};

    // The package folder as the library forms it for this server root.
    std::string libraryPath(const std::string& id) {
        // Returns the path with the separators the library uses. Tests append parts such as
        // \htdocs to it and apply Shown where the tool prints the converted form.
        CPackage package(W(id).text());
        return U8(package.GetFullPath());
    }
    // Writes the marker by hand with a chosen date, so that installed-at can be compared with a
    // known number. A marker made by an activation would carry the current time.
    void writeMarker(const std::string& id, const std::string& file, const std::string& status,
                     long date) {
        server.writeFile("apps/" + id + "/" + file, "format\t100\nstatus\t" + status + "\ndate\t" +
                                                        std::to_string(date) + "\n");
    }
};

// The time is kept as text because it is compared with a printed line; a package without a marker
// is expected to print 0.
struct StateCase {
    bool active;
    bool embedded;
    const char* state;
    const char* installedAt;
};

TEST_F(PackageCommandsTest, InfoShowsStateAndMarkerTime) {
    // The two markers get different dates, so the row with both shows which one supplies the time.
    const StateCase cases[] = {
        {false, false, "not installed", "0"},
        {true, false, "active", "1700000000"},
        {false, true, "embedded", "1600000000"},
        {true, true, "active+embedded", "1700000000"}, // .active wins
    };
    for (const StateCase& c : cases) {
        // Starts each row with a fresh folder, as a marker from the row before would change the
        // state.
        server.remove("apps/a/b");
        server.addPackage("a/b", "vendor Sample Labs\nname Demo Tools\n");
        if (c.active)
            writeMarker("a/b", ".active", "activated", 1700000000);
        if (c.embedded)
            writeMarker("a/b", ".embedded", "embedded", 1600000000);
        ToolResult r = tool.run({"info", "a/b"});
        std::string path = libraryPath("a/b");
        EXPECT_EQ(r.exitCode, 0) << c.state;
        // All six lines are compared, in order. The path line goes through Shown, but the message
        // in the valid line contains the path as the library forms it. A package that is not
        // installed is still valid, since validity is judged apart from the markers.
        EXPECT_EQ(r.outLines(),
                  std::vector<std::string>(
                      {"id\ta/b", "path\t" + Shown(path), std::string("state\t") + c.state,
                       std::string("installed-at\t") + c.installedAt,
                       "display-name\tSample Labs/Demo Tools",
                       "valid\tThe package is valid.  Package name: a/b  Package path: " + path}))
            << c.state;
        EXPECT_EQ(r.err, "") << c.state;
    }
}

TEST_F(PackageCommandsTest, InfoOnAMissingPackageFailsWithNothingOnStandardOutput) {
    // This folder exists but holds no package.conf, while x/y has no folder at all, so the two
    // reasons can be told apart.
    server.writeFile("apps/x/noconf/readme.txt", "a folder without package.conf\n");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // The --json row checks that a failed info prints no document, in contrast to lookups that
    // answer null.
    const Case cases[] = {
        {{"info", "x/y"}, "The folder for this package cannot be located."},
        {{"--json", "info", "x/y"}, "The folder for this package cannot be located."},
        {{"info", "x/noconf"}, "The package configuration file cannot be read."},
    };
    for (const Case& c : cases) {
        ToolResult r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_TRUE(Holds(r.err, "tessaly-pkg: info: " + c.reason)) << r.err;
    }
}

TEST_F(PackageCommandsTest, InfoFallsBackToTheIdForTheDisplayName) {
    // No name line is given, so the second part of the id stands in for it: vendor Acme Works and
    // id acme/tools give Acme Works/tools.
    server.addPackage("acme/tools", "vendor Acme Works\n");
    ToolResult r = tool.run({"info", "acme/tools"});
    EXPECT_TRUE(HasLine(r.outLines(), "display-name\tAcme Works/tools"));
}

TEST_F(PackageCommandsTest, SettingsPrintsRecordsInFileOrderWithOptions) {
    // The file mixes a one-line web entry with a block. The block's options apply to its insert
    // line, custom=true is shown as custom and secure=false is left out, giving browsable|custom|
    // with a bar after each. The block for another system is passed over, and the nested xml part
    // is not among the web records.
    server.addPackage("a/b", "name Demo\n"
                             "web help $(package)/htdocs\n"
                             "<web browsable custom=true secure=false>\n"
                             "insert Redirect /x /y\n"
                             "<xml>\n"
                             "$(package)/site.xml\n"
                             "</xml>\n"
                             "</web>\n"
                             "<web os=amiga>\n"
                             "never shown\n"
                             "</web>\n");
    std::string path = libraryPath("a/b");
    const std::vector<std::string> web = {"help\t" + Shown(path + "\\htdocs") + "\t",
                                          "insert\tRedirect /x /y\tbrowsable|custom|"};
    // The keyword is matched without regard to case, and its number selects the same records.
    for (const char* keyword : {"web", "WEB", "Web", "15"}) {
        ToolResult r = tool.run({"settings", "a/b", keyword});
        EXPECT_EQ(r.exitCode, 0) << keyword;
        EXPECT_EQ(r.outLines(), web) << keyword;
    }
    // The nested section becomes visible when asked for by name. Its line holds just a path, so
    // the keyword xml fills the name column.
    ToolResult nested = tool.run({"settings", "a/b", "web", "--nested", "xml"});
    EXPECT_EQ(nested.exitCode, 0);
    EXPECT_EQ(nested.outLines(),
              std::vector<std::string>({"xml\t" + Shown(path + "\\site.xml") + "\t"}));
    // A keyword without records is an empty answer and not a failure, so the exit code is 0.
    ToolResult none = tool.run({"settings", "a/b", "helpdoc"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(PackageCommandsTest, SettingsOfRequiredPackagesFollowForLanguageKeywords) {
    // The query names a/one alone; the second record comes from a/two through the require line,
    // after the package's own.
    server.addPackage("a/one", "perl lib one\nrequire a/two\n");
    server.addPackage("a/two", "perl lib two\n");
    ToolResult r = tool.run({"settings", "a/one", "perl"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outLines(), std::vector<std::string>({"lib\tone\t", "lib\ttwo\t"}));
}

TEST_F(PackageCommandsTest, SettingsInstalledFailsForAPackageThatIsNot) {
    // The package is readable but has no marker. Plain settings queries work on such packages, as
    // the tests above show; --installed is what turns this one into a failure.
    server.addPackage("a/b", "data $(package)/data\n");
    ToolResult r = tool.run({"settings", "a/b", "data", "--installed"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = r.errLines();
    ASSERT_GE(err.size(), 2u);
    // The warning gives the keyword as a number, here 14 for data, and comes before the error
    // itself.
    EXPECT_EQ(err[0], "warning: Get setting 14 for inactive package: a/b");
    EXPECT_EQ(err[1], "The package is not installed.  Package name: a/b  Package path: " +
                          libraryPath("a/b"));
    EXPECT_TRUE(Holds(r.err, "Tessaly exception caught"));

    // Only the marker is added, so the different result of the same query is due to the state
    // alone.
    server.setActive("a/b");
    ToolResult active = tool.run({"settings", "a/b", "data", "--installed"});
    EXPECT_EQ(active.exitCode, 0) << active.err;
    EXPECT_EQ(active.outLines(),
              std::vector<std::string>({"data\t" + Shown(libraryPath("a/b") + "\\data") + "\t"}));
}

TEST_F(PackageCommandsTest, OutputIsUtf8) {
    // The literal is split before "de" because d and e are hexadecimal digits: written together,
    // the escape \xb6 would take them in and no longer be one byte.
    server.addPackage("a/b", "vendor Caf\xc3\xa9 \xc3\x9cnic\xc3\xb6"
                             "de\nname \xe6\x97\xa5\n");
    ToolResult r = tool.run({"settings", "a/b", "vendor"});
    EXPECT_EQ(r.outLines(), std::vector<std::string>({"vendor\tCaf\xc3\xa9 \xc3\x9cnic\xc3\xb6"
                                                      "de\t"}));
    ToolResult info = tool.run({"info", "a/b"});
    // Vendor and name are both outside ASCII, so this also checks that joining them with a slash
    // leaves their bytes intact.
    EXPECT_TRUE(HasLine(info.outLines(), "display-name\tCaf\xc3\xa9 \xc3\x9cnic\xc3\xb6"
                                         "de/\xe6\x97\xa5"));
}

TEST_F(PackageCommandsTest, IdsOutsideAsciiArriveIntact) {
    if (platform::isWindows())
        GTEST_SKIP() << "std::system hands the command line over in the ANSI code page";
    // Both parts of the id have non-ASCII letters, so they must survive the command line, the
    // folder lookup and the output.
    server.addPackage("v\xc3\xa4/p\xc3\xa5", "name Pa\n");
    ToolResult r = tool.run({"info", "v\xc3\xa4/p\xc3\xa5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasLine(r.outLines(), "id\tv\xc3\xa4/p\xc3\xa5"));
    // Guards the index below: with fewer than six lines the test stops here instead of reading
    // past the end.
    ASSERT_EQ(r.outLines().size(), 6u);
    EXPECT_TRUE(Begins(r.outLines()[5], "valid\tThe package is valid."));
}

} // namespace
} // namespace test
} // namespace tessaly
