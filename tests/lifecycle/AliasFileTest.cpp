// The web server alias file: header, package blocks, their removal and replacement.
#include "lifecycle/LifecycleSupport.h"

#include <atomic>
#include <thread>

namespace tessaly {
namespace {

using test::Entry;
using test::PackageProbe;
using test::Settings;
using test::U8;
using test::W;

typedef std::vector<std::string> Lines;
typedef Array<CPackage::NameValue_Tag> WebSettings;

const char* const Alias = "apps/pkgalias.conf";
const std::string Header = "# This file contains Apache alias directives extracted from\n"
                           "# Tessaly application package configuration files.\n";

class AliasFile : public test::ServerTest {
protected:
    AliasFile() {
        server.addPackage("orvane/demo",
                          "name Demo\n<web browsable>\nhelp $(package)/htdocs\n</web>\n");
        server.addPackage("orvane/demotools", "name Tools\n");
    }

    void update(const char* id, const WebSettings& settings, bool add) {
        PackageProbe package(W(id));
        package.UpdatePkgAliasFile(settings, add);
    }

    // A block of plain alias lines for one entry.
    static std::string block(const std::string& id, const std::string& name,
                             const std::string& folder) {
        return "#BEGIN:" + id + "\nAlias /" + name + " \"" + folder + "\"\n<Directory \"" + folder +
               "\">\nOrder allow,deny\nAllow from all\n</Directory>\n#END:" + id + "\n";
    }

    WebSettings docs(const std::string& folder) const { return Settings({Entry("docs", folder)}); }
};

TEST_F(AliasFile, FirstAdditionWritesTheHeaderAndTheBlock) {
    PackageProbe package(TY_WIDE("orvane/demo"));
    Array<CPackage::NameValue_Tag> web;
    package.GetKeywordSettings(CPackage::KeywordWeb, web, false);
    package.UpdatePkgAliasFile(web, true);
    std::string folder = U8(package.GetFullPath()) + "\\htdocs";
    EXPECT_EQ(server.readFile(Alias),
              Header +
                  "#BEGIN:orvane/demo\n"
                  "Alias /help \"" +
                  folder +
                  "\"\n"
                  "<Directory \"" +
                  folder +
                  "\">\n"
                  "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec\n"
                  "Order allow,deny\n"
                  "Allow from all\n"
                  "</Directory>\n"
                  "#END:orvane/demo\n");
}

TEST_F(AliasFile, EntryLinesFollowTheOptions) {
    update("orvane/demo",
           Settings({
               Entry("help", "H", "browsable|custom|"), // custom, another name: nothing
               Entry("insert", "Include extra.conf", "browsable|custom|"),
               Entry("INSERT", "Redirect /old /new", "CUSTOM|"), // names and options fold case
               Entry("docs", "D1", ""), Entry("docs", "D2", "Browsable|"),
               Entry("x", "D3", "mycustomthing|"), // a substring counts
           }),
           true);
    EXPECT_EQ(server.readFile(Alias), Header + "#BEGIN:orvane/demo\n"
                                               "Include extra.conf\n"
                                               "Redirect /old /new\n"
                                               "Alias /docs \"D1\"\n"
                                               "<Directory \"D1\">\n"
                                               "Order allow,deny\n"
                                               "Allow from all\n"
                                               "</Directory>\n"
                                               "Alias /docs \"D2\"\n"
                                               "<Directory \"D2\">\n"
                                               "Options +Indexes +FollowSymLinks +MultiViews "
                                               "+IncludesNoExec\n"
                                               "Order allow,deny\n"
                                               "Allow from all\n"
                                               "</Directory>\n"
                                               "#END:orvane/demo\n");
}

TEST_F(AliasFile, OnlyCustomEntriesWithOtherNamesGiveAnEmptyBlock) {
    update("orvane/demo", Settings({Entry("help", "x", "custom|"), Entry("a", "y", "custom|")}),
           true);
    EXPECT_EQ(server.readFile(Alias), Header + "#BEGIN:orvane/demo\n#END:orvane/demo\n");
}

TEST_F(AliasFile, NoSettingsLeaveTheFileAsItWas) {
    update("orvane/demo", WebSettings(), true);
    EXPECT_EQ(server.readFile(Alias), Header);

    update("orvane/demo", docs("D"), true);
    std::string before = server.readFile(Alias);
    update("orvane/demo", WebSettings(), true); // the old block stays
    EXPECT_EQ(server.readFile(Alias), before);
}

TEST_F(AliasFile, AddingAgainMovesTheOneBlockToTheEnd) {
    update("orvane/demo", docs("A"), true);
    update("orvane/demotools", docs("T"), true);
    update("orvane/demo", docs("B"), true);
    EXPECT_EQ(server.readFile(Alias),
              Header + block("orvane/demotools", "docs", "T") + block("orvane/demo", "docs", "B"));
}

TEST_F(AliasFile, RemovalKeepsOtherBlocksAndHandWrittenLines) {
    server.writeFile(Alias, Header + "Alias /manual \"/srv/manual\"\n" +
                                block("orvane/demotools", "tools", "T") + "# kept comment\n" +
                                block("orvane/demo", "docs", "D") + "\n" + "LastLine on\n" +
                                block("orvane/demo", "docs", "again"));
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), Header + "Alias /manual \"/srv/manual\"\n" +
                                          block("orvane/demotools", "tools", "T") +
                                          "# kept comment\n\nLastLine on\n");

    update("orvane/demotools", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias),
              Header + "Alias /manual \"/srv/manual\"\n# kept comment\n\nLastLine on\n");
}

TEST_F(AliasFile, MarkersMatchInAnyLetterCaseAndLineEnd) {
    server.writeFile(Alias, "Keep 1\r\n#begin:ORVANE/DEMO\r\nAlias /x \"y\"\r\n#End:Orvane/Demo\r\n"
                            "Keep 2\r\n");
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), "Keep 1\nKeep 2\n");
}

TEST_F(AliasFile, BeginMarkerWithoutEndDropsTheRest) {
    server.writeFile(Alias, Header + "#BEGIN:orvane/demo\nAlias /x \"y\"\nLater line\n");
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), Header);
}

TEST_F(AliasFile, RemovingWithoutABlockDoesNotRewrite) {
    const std::string content = "Hand\r\nwritten\r\n" + block("orvane/demotools", "t", "T");
    server.writeFile(Alias, content);
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), content); // line ends untouched

    server.remove(Alias);
    update("orvane/demo", WebSettings(), false); // creates the file with its header
    EXPECT_EQ(server.readFile(Alias), Header);
}

TEST_F(AliasFile, HandWrittenLastLineWithoutLineEndKeepsItsLine) {
    server.writeFile(Alias, Header + "Listen 8080");
    update("orvane/demo", docs("D"), true);
    EXPECT_EQ(server.readFile(Alias), Header + "Listen 8080\n" + block("orvane/demo", "docs", "D"));
}

TEST_F(AliasFile, LongLinesSurviveARemoval) {
    const std::string longLine = "# " + std::string(3000, 'x');
    server.writeFile(Alias, Header + longLine + "\n" + block("orvane/demo", "docs", "D"));
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), Header + longLine + "\n");
}

TEST_F(AliasFile, AFolderInThePlaceOfTheFileCannotBeWritten) {
    server.makeFolder(Alias);
    try {
        update("orvane/demo", docs("D"), true);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ(test::Lines(e),
                  (Lines{"Cannot write to apache configuration file " + U8(server.root()) +
                             "\\apps\\pkgalias.conf",
                         "tessaly::CPackage::UpdatePkgAliasFile: Tessaly exception caught"}));
    }
    EXPECT_TRUE(server.isFolder(Alias));
}

TEST_F(AliasFile, FailedReplacementKeepsTheOldFile) {
    const std::string path = U8(server.root()) + "\\apps\\pkgalias.conf";
    const std::string old = Header + block("orvane/demo", "docs", "old");
    struct Case {
        host::FileOp op;
        const char* suffix;
        std::string message;
    } cases[] = {
        {host::FileOp::Rename, "pkgalias.conf",
         "Failed to rename temp file " + path + ".tmp to " + path + ". Check file permissions."},
        {host::FileOp::Write, "pkgalias.conf.tmp",
         "Cannot write to apache configuration file " + path},
        {host::FileOp::OpenWrite, "pkgalias.conf.tmp",
         "Cannot write to apache configuration file " + path},
    };
    for (const Case& c : cases) {
        for (bool add : {true, false}) {
            server.writeFile(Alias, old);
            host::Faults::failNext(c.op, W(c.suffix));
            EXPECT_TY_THROW_FIRST(update("orvane/demo", docs("new"), add), c.message);
            EXPECT_EQ(server.readFile(Alias), old) << c.suffix;
            EXPECT_FALSE(server.exists("apps/pkgalias.conf.tmp")) << c.suffix;
            host::Faults::clear();
        }
    }
}

TEST_F(AliasFile, ReplacementIsWholeAtTheMomentOfTheRename) {
    const std::string old = Header + block("orvane/demo", "docs", "old");
    server.writeFile(Alias, old);
    std::string atRename, tempAtRename;
    host::Faults::setHook([&](host::FileOp op, const BaseString& path) {
        if (op == host::FileOp::Rename && U8(path).size() >= 13 &&
            U8(path).compare(U8(path).size() - 13, 13, "pkgalias.conf") == 0) {
            atRename = server.readFile(Alias);
            tempAtRename = server.readFile("apps/pkgalias.conf.tmp");
        }
        return false;
    });
    update("orvane/demo", docs("new"), true);
    host::Faults::setHook(nullptr);
    EXPECT_EQ(atRename, old);
    EXPECT_EQ(tempAtRename, Header + block("orvane/demo", "docs", "new"));
    EXPECT_EQ(server.readFile(Alias), tempAtRename);
}

TEST_F(AliasFile, ConcurrentUpdatesLoseNoBlock) {
    const char* const ids[] = {"orvane/demo", "orvane/demotools", "acme/one", "acme/two"};
    for (const char* id : ids)
        server.makeFolder(std::string("apps/") + id);
    update("orvane/demo", WebSettings(), false); // the header
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const char* id : ids) {
        threads.emplace_back([&, id] {
            try {
                for (int i = 0; i < 25; ++i)
                    update(id, docs(std::string(id) + "/" + std::to_string(i)), true);
            } catch (...) {
                failed = true;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_FALSE(failed);
    std::string text = server.readFile(Alias);
    for (const char* id : ids)
        EXPECT_NE(text.find(block(id, "docs", std::string(id) + "/24")), std::string::npos) << id;
    EXPECT_EQ(server.readLines(Alias).size(), 2u + 4u * 7u);
}

} // namespace
} // namespace tessaly
