// The web server alias file: header, package blocks, their removal and replacement.
#include "support/LifecycleSupport.h"

#include "host/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
        return "#BEGIN:" + id + "\n" + entry(name, folder) + "#END:" + id + "\n";
    }

    // The lines of one plain entry, as the host writes them.
    static std::string entry(const std::string& name, const std::string& folder,
                             bool browsable = false) {
        const std::string served = test::AliasPath(folder);
        std::string text =
            "Alias /" + name + " \"" + served + "\"\n<Directory \"" + served + "\">\n";
        if (browsable)
            text += "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec\n";
        for (const std::string& line : test::AliasAccessLines())
            text += line + "\n";
        return text + "</Directory>\n";
    }

    WebSettings docs(const std::string& folder) const { return Settings({Entry("docs", folder)}); }

    // A file as written, orvane/demo's block with docs("new") added or removed, what it holds.
    struct Rewrite {
        const char* what;
        std::string before;
        bool add;
        std::string after;
    };
    void expectRewrites(const std::vector<Rewrite>& cases) {
        for (const Rewrite& c : cases) {
            SCOPED_TRACE(c.what);
            server.writeFile(Alias, c.before);
            update("orvane/demo", docs("new"), c.add);
            EXPECT_EQ(server.readFile(Alias), c.after);
        }
    }
};

TEST_F(AliasFile, FirstAdditionWritesTheHeaderAndTheBlock) {
    PackageProbe package(TY_WIDE("orvane/demo"));
    Array<CPackage::NameValue_Tag> web;
    package.GetKeywordSettings(CPackage::KeywordWeb, web, false);
    package.UpdatePkgAliasFile(web, true);
    std::string folder = U8(package.GetFullPath()) + "\\htdocs";
    EXPECT_EQ(server.readFile(Alias),
              Header + "#BEGIN:orvane/demo\n" + entry("help", folder, true) + "#END:orvane/demo\n");
}

// What the Windows server's own Apache reads, byte for byte; a POSIX host writes native paths
// and the access line of Apache 2.4.
TEST_F(AliasFile, HostFormOfTheEntryLines) {
    update("orvane/demo",
           Settings({Entry("help", "C:\\srv\\apps\\orvane\\demo\\htdocs", "browsable|")}), true);
    const std::string windows = "#BEGIN:orvane/demo\n"
                                "Alias /help \"C:\\srv\\apps\\orvane\\demo\\htdocs\"\n"
                                "<Directory \"C:\\srv\\apps\\orvane\\demo\\htdocs\">\n"
                                "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec\n"
                                "Order allow,deny\n"
                                "Allow from all\n"
                                "</Directory>\n"
                                "#END:orvane/demo\n";
    const std::string posix = "#BEGIN:orvane/demo\n"
                              "Alias /help \"/srv/apps/orvane/demo/htdocs\"\n"
                              "<Directory \"/srv/apps/orvane/demo/htdocs\">\n"
                              "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec\n"
                              "Require all granted\n"
                              "</Directory>\n"
                              "#END:orvane/demo\n";
    EXPECT_EQ(server.readFile(Alias), Header + (platform::isWindows() ? windows : posix));
}

TEST_F(AliasFile, EntryLinesFollowTheOptions) {
    update("orvane/demo",
           Settings({
               Entry("help", "H", "browsable|custom|"), // custom, another name: nothing
               Entry("insert", "Include extra.conf", "browsable|custom|"),
               Entry("INSERT", "Redirect /old /new", "CUSTOM|"), // names and options fold case
               Entry("insert", "Header set X \"y\"", "custom|"), // quotes as the author wrote
               Entry("docs", "D1", ""),
               Entry("docs", "D2", "Browsable|"),
           }),
           true);
    EXPECT_EQ(server.readFile(Alias), Header +
                                          "#BEGIN:orvane/demo\n"
                                          "Include extra.conf\n"
                                          "Redirect /old /new\n"
                                          "Header set X \"y\"\n" +
                                          entry("docs", "D1") + entry("docs", "D2", true) +
                                          "#END:orvane/demo\n");
}

// Options are whole words of the tag's option list: nonbrowsable does not turn listing on.
TEST_F(AliasFile, OptionWordsMatchWhole) {
    struct Case {
        const char* options;
        bool browsable;
        bool custom;
    } cases[] = {
        {"nonbrowsable|", false, false},      {"browsables|", false, false},
        {"mycustomthing|", false, false},     {"notcustom|browsable|", true, false},
        {"x|BROWSABLE|y|", true, false},      {"browsable", true, false},
        {"browsable|custom|", false, true},   {"custom", false, true},
        {"browsable|nocustom|", true, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        server.remove(Alias);
        update("orvane/demo", Settings({Entry("insert", "Include x.conf", c.options)}), true);
        std::string expected =
            c.custom ? "Include x.conf\n" : entry("insert", "Include x.conf", c.browsable);
        EXPECT_EQ(server.readFile(Alias),
                  Header + "#BEGIN:orvane/demo\n" + expected + "#END:orvane/demo\n");
    }

    // As the reader gives them from the tag.
    server.addPackage("orvane/plain",
                      "name Plain\n<web nonbrowsable>\nhelp $(package)/htdocs\n</web>\n");
    server.remove(Alias);
    PackageProbe package(TY_WIDE("orvane/plain"));
    Array<CPackage::NameValue_Tag> web;
    package.GetKeywordSettings(CPackage::KeywordWeb, web, false);
    package.UpdatePkgAliasFile(web, true);
    EXPECT_EQ(server.readFile(Alias).find("+Indexes"), std::string::npos);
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

// The marker keyword matches in any letter case; the id only where file names do (Windows): on
// a case-sensitive host ACME/TOOL and acme/tool are different packages.
TEST_F(AliasFile, MarkersMatchInAnyLetterCaseAndLineEnd) {
    const std::string other =
        "Keep 1\r\n#begin:ORVANE/DEMO\r\nAlias /x \"y\"\r\n#End:Orvane/Demo\r\n"
        "Keep 2\r\n";
    server.writeFile(Alias, other);
    update("orvane/demo", WebSettings(), false);
    if (platform::fileNamesIgnoreCase())
        EXPECT_EQ(server.readFile(Alias), "Keep 1\nKeep 2\n");
    else
        EXPECT_EQ(server.readFile(Alias), other); // not this package's block: not rewritten

    server.writeFile(Alias, "Keep 1\r\n#begin:orvane/demo\r\nAlias /x \"y\"\r\n#End:orvane/demo\r\n"
                            "Keep 2\r\n");
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), "Keep 1\nKeep 2\n");
}

TEST_F(AliasFile, ActivatingAnIdInOtherLetterCaseKeepsTheBlockOfTheOther) {
    server.makeFolder("apps/acme/tool");
    server.makeFolder("apps/ACME/TOOL");
    update("acme/tool", docs("lower"), true);
    update("ACME/TOOL", docs("upper"), true);
    update("ACME/TOOL", docs("upper2"), true);
    if (platform::fileNamesIgnoreCase())
        EXPECT_EQ(server.readFile(Alias), Header + block("ACME/TOOL", "docs", "upper2"));
    else
        EXPECT_EQ(server.readFile(Alias), Header + block("acme/tool", "docs", "lower") +
                                              block("ACME/TOOL", "docs", "upper2"));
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

// Lines whose length puts their line end on the edge of the 1024-character line buffer, where the
// reader hands a line over in pieces: each comes back as one line, its text unchanged. A removal
// writes it with a line feed; a file copied as it is keeps its line ends too.
TEST_F(AliasFile, LinesOnTheEdgeOfTheLineBufferComeBackWhole) {
    const size_t lengths[] = {1021, 1022, 1023, 1024, 1025, 1026, 2045, 2046, 2047, 2048};
    const char* const ends[] = {"\n", "\r\n", "\r", ""};
    const std::string demo = block("orvane/demo", "docs", "old");
    const std::string added = block("orvane/demo", "docs", "new");
    for (size_t length : lengths) {
        // In characters; the second form is a byte longer than it is characters long, so that
        // the edge of the byte pieces falls elsewhere than that of the wide ones.
        for (const std::string& first : {std::string("#"), std::string("\xC3\xA9")}) {
            const std::string text = first + std::string(length - 1, 'x');
            for (const char* end : ends) {
                const std::string line = text + end;
                const bool last = *end == 0; // no line end: only as the last line
                SCOPED_TRACE(std::to_string(length) + " characters, line end " +
                             (last             ? "none"
                              : end[0] == '\n' ? "LF"
                              : end[1]         ? "CRLF"
                                               : "CR") +
                             (first == "#" ? "" : ", non-ASCII"));
                const std::string tail = last ? "" : "tail\n";
                server.writeFile(Alias, last ? Header + demo + line : Header + line + demo + tail);
                update("orvane/demo", WebSettings(), false);
                EXPECT_TRUE(server.readFile(Alias) == Header + text + "\n" + tail) << "removed";

                server.writeFile(Alias, Header + demo + line + tail);
                update("orvane/demo", docs("new"), true);
                EXPECT_TRUE(server.readFile(Alias) == Header + text + "\n" + tail + added)
                    << "replaced";

                server.writeFile(Alias, Header + line + tail);
                update("orvane/demo", docs("new"), true);
                EXPECT_TRUE(server.readFile(Alias) == Header + line + (last ? "\n" : tail) + added)
                    << "added";
            }
        }
    }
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

// A block ends at its own end marker, whatever lines starting like a marker stand inside it; only
// a block without one ends early, where another package's block begins.
TEST_F(AliasFile, ABlockEndsAtItsOwnEndMarker) {
    server.writeFile(Alias, Header + "#BEGIN:orvane/demo\nAlias /a \"A\"\n#BEGIN: a note\n"
                                     "Alias /b \"B\"\n#BEGIN:orvane/demotools\nAlias /c \"C\"\n"
                                     "#END:orvane/demo\nhand\n");
    test::WarningCapture warnings;
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), Header + "hand\n");
    EXPECT_EQ(warnings.count(), 0u);
}

// A rewritten file whose text starts with the bytes of a byte-order mark is read again as that
// text: a UTF-8 mark goes before it. A file read as UTF-16 is written as UTF-8; a mark the file
// started with is not kept.
TEST_F(AliasFile, TextThatStartsLikeAByteOrderMarkIsNotReadAsOne) {
    const std::string tools = block("orvane/demotools", "t", "T");
    const std::string demo = block("orvane/demo", "docs", "old");
    const std::string added = block("orvane/demo", "docs", "new");
    const std::string mark = "\xEF\xBB\xBF";
    const std::string keep16 = std::string("K\0e\0e\0p\0\n\0", 10);
    expectRewrites({
        {"bytes FF FE first once the block is gone", demo + "\xFF\xFEKeep\n" + tools, false,
         mark + "\xFF\xFEKeep\n" + tools},
        {"bytes FE FF first once the block is gone", demo + "\xFE\xFFKeep\n" + tools, false,
         mark + "\xFE\xFFKeep\n" + tools},
        {"a UTF-16 file whose text starts with U+FEFF", "\xFF\xFE\xFF\xFE" + keep16, true,
         mark + mark + "Keep\n" + added},
        {"a UTF-8 mark before the text U+FEFF", mark + mark + "Keep\n", true,
         mark + mark + "Keep\n" + added},
        {"a UTF-16 file", "\xFF\xFE" + keep16, true, "Keep\n" + added},
        {"a UTF-8 file with its mark", mark + "Keep\n", true, "Keep\n" + added},
    });
}

// Outside the package's blocks only its begin marker starts one: lines that start like it but are
// not it are kept, wherever they stand (the file's first line, the first line of the file layer's
// second read window, a line across that window's edge, after a line without "#"), and the
// marker itself, in any case of its keyword and with a NUL ending its text, is found there too.
TEST_F(AliasFile, OnlyThePackagesOwnBeginMarkerStartsABlock) {
    using namespace std::string_literals;
    const struct {
        std::string line;
        bool begins;
    } cases[] = {
        {"#BEGIN:orvane/demo", true},
        {"#begin:orvane/demo", true},
        {"#BEGIN:orvane/demo\0 after a NUL"s, true},
        {"#BEGIN:orvane/demotools", false},
        {"#BEGIN:orvane/dem", false},
        {"#BEGIN:orvane/demo ", false},
        {"#BEGIN:Orvane/demo", platform::fileNamesIgnoreCase()},
        {"##BEGIN:orvane/demo", false},
        {"#BEGIN orvane/demo", false},
        {" #BEGIN:orvane/demo", false},
        {"#", false},
    };
    const size_t window = 65536;
    // What stands before the line: nothing, a hand-written line, a line that ends where the
    // second window starts, one that ends five bytes before that.
    const std::string befores[] = {"", "hand\n", "#" + std::string(window - 2, 'f') + "\n",
                                   "#" + std::string(window - 7, 'f') + "\n"};
    for (const auto& c : cases) {
        for (const std::string& before : befores) {
            const std::string file = before + c.line + "\nAlias /x \"y\"\n#END:orvane/demo\nKeep\n";
            std::string what = "line " + c.line + " after " + std::to_string(before.size());
            std::replace(what.begin(), what.end(), '\0', '@');
            const std::string kept = c.begins ? before + "Keep\n" : file;

            server.writeFile(Alias, file);
            update("orvane/demo", WebSettings(), false);
            EXPECT_TRUE(server.readFile(Alias) == kept) << "removed, " << what;

            server.writeFile(Alias, file);
            update("orvane/demo", docs("new"), true);
            EXPECT_TRUE(server.readFile(Alias) == kept + block("orvane/demo", "docs", "new"))
                << "added, " << what;
        }
    }
}

// Blocks written on the other host, or by an older version, are found by their markers alone.
TEST_F(AliasFile, BlocksOfEitherFormAreRemoved) {
    const std::string windows = "#BEGIN:orvane/demo\nAlias /d \"C:\\srv\\d\"\n"
                                "<Directory \"C:\\srv\\d\">\nOrder allow,deny\nAllow from all\n"
                                "</Directory>\n#END:orvane/demo\n";
    const std::string posix = "#BEGIN:orvane/demo\nAlias /d \"/srv/d\"\n<Directory \"/srv/d\">\n"
                              "Require all granted\n</Directory>\n#END:orvane/demo\n";
    const std::string tools = block("orvane/demotools", "t", "T");
    server.writeFile(Alias, Header + windows + tools + posix);
    update("orvane/demo", WebSettings(), false);
    EXPECT_EQ(server.readFile(Alias), Header + tools);
}

// Lines outside the package's block keep their bytes, UTF-8 or not: hand-written Latin-1, a
// truncated sequence, bytes that only look like UTF-8 of a surrogate.
TEST_F(AliasFile, BytesThatAreNotUtf8SurviveARewrite) {
    const std::string hand = "# caf\xE9 \xFC\xDF\xA0\n"
                             "Alias /x \"/srv/\xC3(\"\n"
                             "# \xED\xA0\x80 \xF0\x9F\n"
                             "# caf\xC3\xA9 \xE2\x82\xAC\n";
    const std::string tools = block("orvane/demotools", "t", "T\xE9");
    const std::string demo = block("orvane/demo", "docs", "old");
    const std::string added = block("orvane/demo", "docs", "new");
    expectRewrites({
        {"the block removed", Header + hand + demo + tools, false, Header + hand + tools},
        {"the block replaced", Header + demo + hand + tools, true, Header + hand + tools + added},
        {"a block added", Header + hand + tools, true, Header + hand + tools + added},
    });
}

// A file many times the size of the file layer's read window, with every kind of line end, a line
// longer than the window and bytes that are not UTF-8: no line is lost, split or joined.
TEST_F(AliasFile, LargeFilesKeepEveryLine) {
    std::string lines, cut; // as written, and as a removal writes them again
    // The first two windows of 64 KB end exactly after a line feed.
    for (size_t window = 1; window <= 2; ++window) {
        std::string filler =
            "#" + std::string((window << 16) - Header.size() - lines.size() - 2, 'y') + "\n";
        lines += filler;
        cut += filler;
    }
    const char* const ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 30000; ++i) {
        std::string text = "# line " + std::to_string(i) + (i % 7 == 0 ? " caf\xE9" : "");
        if (i == 12345)
            text += std::string(200000, 'x');
        lines += text + ends[i % 3];
        cut += text + "\n";
    }
    const std::string tools = block("orvane/demotools", "t", "T");
    const std::string demo = block("orvane/demo", "docs", "old");
    const std::string added = block("orvane/demo", "docs", "new");
    ASSERT_GT(lines.size(), 4u << 20 >> 4); // several windows

    server.writeFile(Alias, Header + lines + demo + lines + tools);
    update("orvane/demo", docs("new"), false);
    EXPECT_TRUE(server.readFile(Alias) == Header + cut + cut + tools) << "removed";

    server.writeFile(Alias, Header + lines + tools);
    update("orvane/demo", docs("new"), true);
    EXPECT_TRUE(server.readFile(Alias) == Header + lines + tools + added) << "added";
}

TEST_F(AliasFile, NothingANameHoldsAddsALine) {
    const std::string injected = "y\nOptions +Indexes +ExecCGI";
    struct Case {
        const char* what;
        std::string id;
        WebSettings web;
        std::string shown; // the id or the setting's name, as the message shows it
        bool idRefused;
    } cases[] = {
        {"a package folder whose name holds a line feed", "orvane/demo",
         Settings({Entry("docs", "C:\\srv\\apps\\x\\" + injected + "\\htdocs")}), "docs", false},
        {"a value with a carriage return", "orvane/demo",
         Settings({Entry("docs", "C:\\a\rOptions +ExecCGI")}), "docs", false},
        {"a value with a double quote", "orvane/demo",
         Settings({Entry("docs", "C:\\a\"\n<Directory \"/\">")}), "docs", false},
        {"a value that only closes the quote", "orvane/demo",
         Settings({Entry("docs", "C:\\a\" Options")}), "docs", false},
        {"a name with a line feed", "orvane/demo", Settings({Entry("d\nAlias /etc", "C:\\a")}),
         "d\\nAlias /etc", false},
        {"a name with a double quote", "orvane/demo", Settings({Entry("d\"", "C:\\a")}), "d\"",
         false},
        {"an inserted line with a line feed", "orvane/demo",
         Settings({Entry("insert", "Include a.conf\nOptions +ExecCGI", "custom|")}), "insert",
         false},
        {"a later entry after a good one", "orvane/demo",
         Settings({Entry("ok", "C:\\ok"), Entry("docs", "C:\\a\r\n")}), "docs", false},
        {"a package id with a line feed", "x/" + injected, docs("C:\\a"),
         "x/y\\nOptions +Indexes +ExecCGI", true},
    };
    const std::string path = U8(server.root()) + "\\apps\\pkgalias.conf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool exists : {true, false}) {
            const std::string before = Header + block("orvane/demotools", "t", "T");
            if (exists)
                server.writeFile(Alias, before);
            else
                server.remove(Alias);
            std::string message =
                c.idRefused
                    ? "The package id " + c.shown +
                          " holds a line end; apache configuration file " + path + " left unchanged"
                    : "The web setting " + c.shown + " of package " + c.id +
                          " holds a line end or a double quote; apache configuration file " + path +
                          " left unchanged";
            EXPECT_TY_THROW_FIRST(update(c.id.c_str(), c.web, true), message);
            if (exists)
                EXPECT_EQ(server.readFile(Alias), before);
            else
                EXPECT_FALSE(server.exists(Alias));
        }
    }
}

TEST_F(AliasFile, ALockThatCannotBeTakenChangesNothing) {
    const std::string before = Header + block("orvane/demotools", "t", "T");
    server.writeFile(Alias, before);
    server.makeFolder("apps/.tessaly/pkgalias.conf.lock");
    const std::string path = U8(server.root()) + "\\apps\\pkgalias.conf";
    const std::string lock = U8(server.root()) + "\\apps\\.tessaly\\pkgalias.conf.lock";
    for (bool add : {true, false}) {
        EXPECT_TY_THROW_FIRST(update("orvane/demotools", docs("new"), add),
                              "Cannot lock apache configuration file " + path + ": the lock file " +
                                  lock + " cannot be opened");
        EXPECT_EQ(server.readFile(Alias), before);
    }
    server.remove(Alias);
    EXPECT_ANY_THROW(update("orvane/demo", docs("new"), true));
    EXPECT_FALSE(server.exists(Alias)); // not even the header
}

TEST_F(AliasFile, AFailedReadNeverLeadsToARewrite) {
    const std::string before = Header + "# hand\n" + block("orvane/demotools", "t", "T") +
                               block("orvane/demo", "docs", "old");
    const std::string path = U8(server.root()) + "\\apps\\pkgalias.conf";
    for (bool add : {true, false}) {
        server.writeFile(Alias, before);
        host::Faults::failNext(host::FileOp::OpenRead, W("pkgalias.conf"));
        EXPECT_TY_THROW_FIRST(update("orvane/demo", docs("new"), add),
                              "Cannot read apache configuration file " + path);
        EXPECT_EQ(server.readFile(Alias), before);
        EXPECT_EQ(server.aliasTemporaries(), std::vector<std::string>());
    }
    // Every read the update makes failing in turn. A removal reads the file twice (to find the
    // blocks, then to copy it), an addition once, unless one of the package's blocks meets
    // another package's block before an end marker: then the copy stops, the blocks are found,
    // and the file is copied again.
    const std::string open = Header + "#BEGIN:orvane/demo\nold\n" +
                             block("orvane/demotools", "t", "T") + "#END:orvane/demo\n";
    struct Case {
        const std::string& text;
        bool add;
        int reads;
    } cases[] = {{before, true, 1}, {before, false, 2}, {open, true, 3}, {open, false, 2}};
    for (const Case& c : cases) {
        int reads = 0, failAt = 0;
        host::Faults::setHook([&](host::FileOp op, const BaseString& p) {
            return op == host::FileOp::OpenRead && U8(p) == path && ++reads == failAt;
        });
        server.writeFile(Alias, c.text);
        update("orvane/demo", docs("new"), c.add);
        EXPECT_EQ(reads, c.reads) << c.add;
        for (failAt = 1; failAt <= c.reads; ++failAt) {
            reads = 0;
            server.writeFile(Alias, c.text);
            EXPECT_TY_THROW_FIRST(update("orvane/demo", docs("new"), c.add),
                                  "Cannot read apache configuration file " + path);
            EXPECT_EQ(server.readFile(Alias), c.text) << c.add << failAt;
            EXPECT_EQ(server.aliasTemporaries(), std::vector<std::string>());
        }
        host::Faults::setHook(nullptr);
    }
}

// The warning about a block without its end marker comes after the lock is released: a sink that
// updates the alias file itself (here through activating another package) must not wait for it.
TEST_F(AliasFile, AWarningSinkMayUpdateTheFile) {
    server.addPackage("orvane/other", "name Other\n<web>\nother $(package)/htdocs\n</web>\n");
    server.writeFile(Alias, Header + "#BEGIN:orvane/demo\nold\n");
    std::atomic<int> nested{0};
    Exception::WarningSink previous = Exception::setWarningSink([&](const BaseString& text) {
        if (U8(text).find("has no end marker") != std::string::npos && nested++ == 0) {
            CPackage other(TY_WIDE("orvane/other"));
            other.OnActivatePackage();
        }
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        update("orvane/demo", docs("new"), true);
        done = true;
    });
    for (int i = 0; i < 400 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
        ADD_FAILURE() << "the update and the sink wait for each other";
        std::fflush(nullptr);
        std::_Exit(1); // the worker can never finish
    }
    worker.join();
    Exception::setWarningSink(previous);
    EXPECT_EQ(nested.load(), 1);
    std::string text = server.readFile(Alias);
    EXPECT_NE(text.find("#BEGIN:orvane/other\n"), std::string::npos);
    EXPECT_NE(text.find(block("orvane/demo", "docs", "new")), std::string::npos);
    EXPECT_EQ(text.find("\nold\n"), std::string::npos);
}

TEST_F(AliasFile, FailedReplacementKeepsTheOldFile) {
    const std::string path = U8(server.root()) + "\\apps\\pkgalias.conf";
    const std::string old = Header + block("orvane/demo", "docs", "old");
    const std::string temporary = U8(server.root()) + "\\apps\\.tessaly\\.pkgalias.conf.~ty";
    struct Case {
        host::FileOp op;
        bool onTemporary; // else on the alias file itself
        std::string message;
    } cases[] = {
        {host::FileOp::Rename, false, "Failed to rename temp file " + temporary},
        {host::FileOp::Write, true, "Cannot write to apache configuration file " + path},
        {host::FileOp::OpenWrite, true, "Cannot write to apache configuration file " + path},
    };
    for (const Case& c : cases) {
        for (bool add : {true, false}) {
            server.writeFile(Alias, old);
            bool failed = false;
            host::Faults::setHook([&](host::FileOp op, const BaseString& p) {
                std::string text = U8(p);
                bool match = c.onTemporary ? text.rfind(temporary, 0) == 0 : text == path;
                if (op != c.op || !match || failed)
                    return false;
                return failed = true;
            });
            std::string first;
            try {
                update("orvane/demo", docs("new"), add);
            } catch (const Exception& e) {
                first = U8(e.getMessage(0));
                if (c.op == host::FileOp::Rename) { // the system's reason follows
                    EXPECT_GE(e.getMessageCount(), 2u);
                }
            }
            EXPECT_EQ(first.rfind(c.message, 0), 0u) << first;
            EXPECT_EQ(server.readFile(Alias), old) << c.message;
            EXPECT_EQ(server.aliasTemporaries(), std::vector<std::string>()) << c.message;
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
            std::vector<std::string> temps = server.temporaries("apps/.tessaly");
            if (temps.size() == 1)
                tempAtRename = server.readFile("apps/.tessaly/" + temps[0]);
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
    EXPECT_EQ(server.readLines(Alias).size(),
              2u + 4u * test::SplitLines(block("a/b", "d", "f")).size());
}

} // namespace
} // namespace tessaly
