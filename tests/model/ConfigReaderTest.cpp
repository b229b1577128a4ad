// Reading package.conf: which lines become which records for a query.
#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

#include <atomic>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// Narrow copy of a record's three texts, which lets gtest compare and print whole answers through
// the two functions below.
struct Expected {
    std::string name, value, options;
};

// Runs one query per configuration text: query() writes the text as a package of its own, reads it
// back through CPackage and leaves the package's folder and id in the members for building the
// expected values.
class ConfigReader : public test::ServerTest {
protected:
    // Each test writes its own package: cached keywords are process-wide.
    std::string freshId() {
        // The counter is static, so it goes on from test to test and no two calls in one run share
        // an id: "reader1/demo", then "reader2/demo".
        static std::atomic<int> n{0};
        return "reader" + std::to_string(++n) + "/demo";
    }

    // Writes the text under a new id and converts the records found for the keyword, or for the
    // nested keyword within its blocks. The members folder and lastId are replaced on every call,
    // so expected values that use them have to be built after the call.
    std::vector<Expected> query(const std::string& config, CPackage::PackageKeyword keyword,
                                CPackage::PackageKeyword nested = CPackage::KeywordNone) {
        std::string id = freshId();
        server.addPackage(id, config);
        CPackage package(W(id).text());
        Array<Record> records;
        package.GetNestedKeywordSettings(keyword, nested, records, false);
        std::vector<Expected> out;
        for (const Record& r : records)
            out.push_back(Expected{U8(r.name), U8(r.value), U8(r.options)});
        folder = U8(package.GetFullPath());
        lastId = id;
        return out;
    }

    // Both describe the package of the latest query() and are empty before the first one.
    std::string folder, lastId;
};

// This and PrintTo stand in the namespace of Expected, where gtest finds them by
// argument-dependent lookup.
bool operator==(const Expected& a, const Expected& b) {
    return a.name == b.name && a.value == b.value && a.options == b.options;
}
// Hook that gtest calls to show a value when a comparison fails; without it the output would be
// raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << e.name << "|" << e.value << "|" << e.options << "}";
}

TEST_F(ConfigReader, ExampleTable) {
    const std::string config = "name Demo Tools   # shown in lists\n"
                               "require orvane/core\n"
                               "setenv DEMO_HOME $(package)\n"
                               "data $(package)/data/sets\n"
                               "data C:/shared/sets\n"
                               "<web browsable>\n"
                               "help $(package)/htdocs\n"
                               "</web>\n"
                               "web help $(package)/htdocs\n"
                               "<helpdoc>\n"
                               "title User guide\n"
                               "location $(package)/doc/index.html\n"
                               "</helpdoc>\n";
    // For name, the record takes the keyword as its name and the rest of the line as its value,
    // blanks included. The comment and the blanks before it are cut.
    EXPECT_EQ(query(config, CPackage::KeywordName),
              (std::vector<Expected>{{"name", "Demo Tools", ""}}));
    // For require, the first word after the keyword becomes the record's name, and the value is
    // whatever follows it, here nothing.
    EXPECT_EQ(query(config, CPackage::KeywordRequire),
              (std::vector<Expected>{{"orvane/core", "", ""}}));
    {
        // The query runs in its own statement because it sets folder. Inside EXPECT_EQ the order
        // in which the arguments are evaluated is not fixed, and the expected value could be built
        // from the previous package's folder.
        std::vector<Expected> got = query(config, CPackage::KeywordSetenv);
        EXPECT_EQ(got, (std::vector<Expected>{{"DEMO_HOME", folder, ""}}));
    }
    {
        std::vector<Expected> got = query(config, CPackage::KeywordData);
        // A value with a macro comes back with backslashes throughout; one without a macro keeps
        // the slashes it was written with.
        EXPECT_EQ(got, (std::vector<Expected>{{"data", folder + "\\data\\sets", ""},
                                              {"data", "C:/shared/sets", ""}}));
    }
    {
        std::vector<Expected> got = query(config, CPackage::KeywordWeb);
        // A line in a web block and a line that starts with web give the same kind of record, in
        // file order. Options come from the block's tag, so the single line has none.
        EXPECT_EQ(got, (std::vector<Expected>{{"help", folder + "\\htdocs", "browsable|"},
                                              {"help", folder + "\\htdocs", ""}}));
    }
    {
        std::vector<Expected> got = query(config, CPackage::KeywordHelpdoc);
        // Inside the block, each line's first word is the record's name and the rest its value.
        EXPECT_EQ(got, (std::vector<Expected>{{"title", "User guide", ""},
                                              {"location", folder + "\\doc\\index.html", ""}}));
    }
}

TEST_F(ConfigReader, KeywordLines) {
    // Keywords match in any case but as whole words, while macros match in lower case alone.
    // "name" with nothing but blanks after it gives no record, yet "name #" gives one with an
    // empty value, because something did follow before the comment was cut. In "setenv # x" the
    // "#" stands where the name is expected and is taken as the name. A leading "@" in a value
    // stands for the package folder and a leading ROOT for the server root.
    struct Case {
        const char* line;
        CPackage::PackageKeyword keyword;
        std::vector<Expected> records;
    } cases[] = {
        {"NAME Demo", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"Name Demo", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"   \tname Demo", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"name", CPackage::KeywordName, {}},
        {"name    ", CPackage::KeywordName, {}},
        {"names Demo", CPackage::KeywordName, {}},
        {"name\tDemo\t", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"require orvane/core 1.2", CPackage::KeywordRequire, {{"orvane/core", "1.2", ""}}},
        {"require orvane/core", CPackage::KeywordRequire, {{"orvane/core", "", ""}}},
        {"name Demo # comment", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"name #", CPackage::KeywordName, {{"name", "", ""}}},
        {"setenv DEMO #", CPackage::KeywordSetenv, {{"DEMO", "", ""}}},
        {"setenv # x", CPackage::KeywordSetenv, {{"#", "x", ""}}},
        {"perl lib $(package)/x", CPackage::KeywordPerl, {{"lib", "@/x", ""}}},
        {"data $(PACKAGE)/x", CPackage::KeywordData, {{"data", "$(PACKAGE)/x", ""}}},
        {"data a/b", CPackage::KeywordData, {{"data", "a/b", ""}}},
        {"data $(orvroot)/shared", CPackage::KeywordData, {{"data", "ROOT\\shared", ""}}},
        {"name \"quoted\" value", CPackage::KeywordName, {{"name", "\"quoted\" value", ""}}},
        {"name Demo \xC2\xA0\r", CPackage::KeywordName, {{"name", "Demo", ""}}},
        {"# name Demo", CPackage::KeywordName, {}},
        {"</web>", CPackage::KeywordName, {}},
    };
    for (const Case& c : cases) {
        // The query comes first because the "@" replacement below needs the folder it sets.
        std::vector<Expected> got = query(std::string(c.line) + "\n", c.keyword);
        std::vector<Expected> want = c.records;
        for (Expected& e : want) {
            // Just a marker at the start of the value is replaced here: "@/x" becomes the folder
            // followed by "/x".
            if (e.value.rfind("@", 0) == 0)
                e.value = folder + e.value.substr(1);
            if (e.value.rfind("ROOT", 0) == 0) {
                std::string root = U8(server.root());
                // Values report the root with backslashes, whatever the host's own separator is.
                for (char& ch : root)
                    if (ch == '/')
                        ch = '\\';
                // Dropping four characters removes the marker itself, so "ROOT\shared" becomes the
                // root followed by "\shared".
                e.value = root + e.value.substr(4);
            }
        }
        EXPECT_EQ(got, want) << c.line;
    }
}

// Macros are replaced wherever they stand and as often as they occur, while a lone "$" or an
// unknown name such as "$(packag)" stays as text. In data values the separators are then cleaned
// in one pass, so "//" becomes one backslash but three backslashes become two. A perl value keeps
// its own slash after the inserted root. The 600-character row shows that the expanded value is
// not cut.
TEST_F(ConfigReader, MacrosAnywhereInAValue) {
    std::string root = U8(server.root());
    for (char& ch : root)
        if (ch == '/')
            ch = '\\';
    struct Case {
        std::string line;
        CPackage::PackageKeyword keyword;
        std::string value; // @ stands for the package folder, ROOT for the server root
    } cases[] = {
        {"data $(package)/a$(package)/b", CPackage::KeywordData, "@\\a@\\b"},
        {"data $(package)/a $(orvroot)/b", CPackage::KeywordData, "@\\a ROOT\\b"},
        {"data $x $(orvroot)/y$", CPackage::KeywordData, "$x ROOT\\y$"},
        {"data $(packag)/x", CPackage::KeywordData, "$(packag)/x"},
        {"data x$(package)", CPackage::KeywordData, "x@"},
        {"perl lib $(orvroot)/lib", CPackage::KeywordPerl, "ROOT/lib"},
        {"data $$(package)//x", CPackage::KeywordData, "$@\\x"},
        {"data $(package)//x\\\\\\y", CPackage::KeywordData, "@\\x\\\\y"},
        {"data $(orvroot)/a$(orvroot)", CPackage::KeywordData, "ROOT\\aROOT"},
        {"data $(package)/" + std::string(600, 'x'), CPackage::KeywordData,
         "@\\" + std::string(600, 'x')},
    };
    for (const Case& c : cases) {
        std::vector<Expected> got = query(c.line + "\n", c.keyword);
        std::string want;
        // Unlike the table above, the markers may stand anywhere, so the expected text is built
        // character by character.
        for (size_t i = 0; i < c.value.size(); ++i) {
            // The folder comes from the query just made, since each row has a package of its own.
            if (c.value[i] == '@')
                want += folder;
            else if (c.value.compare(i, 4, "ROOT") == 0) {
                want += root;
                // Together with the loop's own step this skips the four letters of ROOT.
                i += 3;
            } else
                want += c.value[i];
        }
        // An ASSERT, because the next check reads got[0] and must not run on an empty answer.
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].value, want) << c.line;
    }
}

TEST_F(ConfigReader, NetworkFolderKeepsDoubledSeparators) {
    // The root is a network path, whose leading pair of backslashes switches off the merging of
    // later pairs.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("\\\\host\\share"));
    CPackage package(TY_WIDE("unc/demo"));
    package.GetFullPath();
    // The folder cannot exist; record building alone is examined through a probe.
    struct Probe : CPackage {
        using CPackage::CPackage;
        using CPackage::LoadSettingLine;
    } probe(TY_WIDE("unc/demo"));
    probe.GetFullPath();
    Array<Record> records;
    // The line is passed as it looks once the keyword has been taken off: the text starts with the
    // blank that followed "data".
    BaseString line = W(" $(package)\\\\x");
    // LoadSettingLine takes a pointer to writable text, so it gets a buffer owned by this test and
    // not the string's own storage.
    std::basic_string<WideChar> buffer = line.str();
    probe.LoadSettingLine(&buffer[0], CPackage::KeywordData, nullptr, records);
    ASSERT_EQ(records.getSize(), 1u);
    // The pair after "demo" survives. Below a drive root the same doubled separator would come out
    // as one, as the table of macros shows.
    EXPECT_EQ(U8(records[0].value), "\\\\host\\share\\apps\\unc\\demo\\\\x");
}

// An os option naming this host, and one naming another.
const std::string HostOs = platform::isWindows() ? "Win32" : "Linux";
const std::string OtherOs = platform::isWindows() ? "linux" : "win32";

// One file holds many forms of the web tag, and the answers show which of them open a block, which
// options survive and where the lines of nested or foreign blocks go.
TEST_F(ConfigReader, Blocks) {
    const std::string config = "<web browsable custom=true secure=false port=8080>\n"
                               "help $(package)/htdocs\n"
                               "<xml>\n"
                               "$(package)/web.xml\n"
                               "</xml>\n"
                               "after nested\n"
                               "</web>\n"
                               "<web os=" +
                               OtherOs +
                               ">\n"
                               "skipped x\n"
                               "<xml>\n"
                               "skipped.xml\n"
                               "</xml>\n"
                               "</web>\n"
                               "<web OS=" +
                               HostOs +
                               ">\n"
                               "win x\n"
                               "</web>\n"
                               "< web os>\n"
                               "bare x\n"
                               "</web>\n"
                               "<web missing close\n"
                               "unclosed x\n"
                               "</web>\n"
                               "<web\n"
                               "l 13\n"
                               "</web>\n"
                               "<web\r\n"
                               "crlf 14\r\n"
                               "</web>\r\n"
                               "<helpdoc>\n"
                               "name inside helpdoc\n"
                               "</helpdoc>\n"
                               "web line x\n";
    {
        // The first tag keeps "browsable" and "custom=true" as "browsable|custom|"; "secure=false"
        // and "port=8080" leave nothing. Lines of the nested xml block are left out, and "after
        // nested" belongs to web again. The block for the other system is skipped with everything
        // in it, while the one for this host matches although "OS" is in capitals. A bare "os"
        // sets no condition. A tag without ">" still opens its block but gives no options, so
        // "missing" and "close" do not appear.
        std::vector<Expected> got = query(config, CPackage::KeywordWeb);
        EXPECT_EQ(got, (std::vector<Expected>{{"help", folder + "\\htdocs", "browsable|custom|"},
                                              {"after", "nested", "browsable|custom|"},
                                              {"win", "x", ""},
                                              {"bare", "x", ""},
                                              {"unclosed", "x", ""},
                                              {"l", "13", ""},
                                              {"crlf", "14", ""},
                                              {"line", "x", ""}}));
    }
    {
        // With a nested keyword, the answer holds the lines of that inner block alone. Each whole
        // line is the value, the record is named after the nested keyword, and the outer tag's
        // options are not handed down. The xml block inside the skipped web block adds nothing.
        std::vector<Expected> got = query(config, CPackage::KeywordWeb, CPackage::KeywordXml);
        EXPECT_EQ(got, (std::vector<Expected>{{"xml", folder + "\\web.xml", ""}}));
    }
    // The one line that starts with name stands inside helpdoc, where it is a setting of that
    // block and not a keyword.
    EXPECT_EQ(query(config, CPackage::KeywordName), std::vector<Expected>{});
}

TEST_F(ConfigReader, BlockNesting) {
    // A line starting with "<" outside a block opens a block that matches nothing; closing
    // lines close the innermost level whatever they name; a third level ends the block early.
    const std::string config = "<!-- note -->\n"
                               "name hidden\n"
                               "</anything>\n"
                               "name shown\n"
                               "< /web>\n"
                               "</x>\n"
                               "<web>\n"
                               "a 1\n"
                               "< /web>\n"
                               "nested 1\n"
                               "</x>\n"
                               "b 2\n"
                               "<one>\n"
                               "<two>\n"
                               "deep 1\n"
                               "</two>\n"
                               "outside 1\n"
                               "</one>\n"
                               "name after\n";
    // "<!-- note -->" opens a block, which hides "name hidden" until "</anything>" closes it. A
    // closing line needs "</" without a blank between: "< /web>" opens a level instead, and the
    // "</x>" after it closes that level. This is also why "nested 1" is missing from the web
    // answer below while "b 2" is in it.
    EXPECT_EQ(query(config, CPackage::KeywordName),
              (std::vector<Expected>{{"name", "shown", ""}, {"name", "after", ""}}));
    // "<two>" replaces the nested level "<one>" opened; "</two>" closes it, so "outside 1" is a
    // line of the block again and "</one>" ends the block.
    EXPECT_EQ(query(config, CPackage::KeywordWeb),
              (std::vector<Expected>{{"a", "1", ""}, {"b", "2", ""}, {"outside", "1", ""}}));
}

TEST_F(ConfigReader, BadInput) {
    std::string longLine = "name " + std::string(600, 'x') + "\n";
    // A NUL ends the text of its line, so "a\0b" gives "a" and reading goes on at the next line.
    // The two rows with NULs pass a length of 16, as a string built from the literal alone would
    // stop at the first NUL. Bytes that are not valid UTF-8 come back unchanged, a UTF-8 byte
    // order mark is skipped, and text that starts with FF FE is read as UTF-16, low byte first. CR
    // alone ends a line, and the last line needs no line end.
    struct Case {
        std::string text;
        std::vector<Expected> records;
    } cases[] = {
        // A line longer than any buffer is read whole.
        {longLine + "name next\n", {{"name", std::string(600, 'x'), ""}, {"name", "next", ""}}},
        {std::string("name a\0b\nname c\n", 16), {{"name", "a", ""}, {"name", "c", ""}}},
        {"name bad\xFF\xFE value\n", {{"name", "bad\xFF\xFE value", ""}}},
        {"\xEF\xBB\xBFname Bom\n", {{"name", "Bom", ""}}},
        {"name Crlf\r\nname Two\r\n", {{"name", "Crlf", ""}, {"name", "Two", ""}}},
        {"name Cr\rname Only\r", {{"name", "Cr", ""}, {"name", "Only", ""}}},
        {std::string("\xFF\xFEn\0a\0m\0e\0 \0U\0\n\0", 16), {{"name", "U", ""}}},
        {"name last line without end", {{"name", "last line without end", ""}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query(c.text, CPackage::KeywordName), c.records) << c.text.substr(0, 40);
}

// Most lines are judged by their first bytes before they are widened; a byte beyond ASCII near
// what decides (a blank of another script, a letter, a long line) leaves it to the widened
// line, and NULs and line ends end the line alike.
TEST_F(ConfigReader, LinesJudgedByTheirFirstBytes) {
    using namespace std::string_literals;
    // Repeats a text n times. With the two-byte letter below, 300 repeats are 300 units but 600
    // bytes, which sets limits counted in units apart from limits counted in bytes.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const std::string e = "\xC3\xA9"; // one unit, two bytes
    // Short names that keep the rows of the table readable.
    const CPackage::PackageKeyword Name = CPackage::KeywordName, Web = CPackage::KeywordWeb,
                                   None = CPackage::KeywordNone;
    // Blanks beyond ASCII count as blanks before and after a keyword and inside a tag, while a
    // letter beyond ASCII makes it another word. With NULs, "\0name x" is an empty line, "name\0
    // y" a bare keyword and "na\0me z" the word "na", so none gives a record. "<\0web>" is reduced
    // to "<", which opens a block that matches nothing; it hides "help x" until "</web>", and "web
    // top y" is then read normally.
    struct Case {
        const char* label;
        std::string text;
        CPackage::PackageKeyword keyword, nested;
        std::vector<Expected> records;
    } cases[] = {
        {"no-break space before the keyword",
         "\xC2\xA0name Demo\n",
         Name,
         None,
         {{"name", "Demo", ""}}},
        {"ideographic space before the keyword",
         "\xE3\x80\x80name Demo\n",
         Name,
         None,
         {{"name", "Demo", ""}}},
        {"next line after the keyword",
         "name\xC2\x85"
         "Demo\n",
         Name,
         None,
         {{"name", "Demo", ""}}},
        {"em space after the keyword",
         "name\xE2\x80\x83"
         "Demo\n",
         Name,
         None,
         {{"name", "Demo", ""}}},
        {"letter after the keyword", "name" + e + " Demo\n", Name, None, {}},
        {"letter inside the keyword", "n\xC3\xA1me Demo\n", Name, None, {}},
        {"letter before the keyword", e + "name Demo\n", Name, None, {}},
        {"line ends are no blanks", "name\r\nname\rname\nname", Name, None, {}},
        {"text beyond ASCII in the value",
         "name " + e + "t" + e + "\n",
         Name,
         None,
         {{"name", e + "t" + e, ""}}},
        {"NULs end the line", "\0name x\nname\0 y\nna\0me z\n<\0name>\n"s, Name, None, {}},
        {"no-break space after <",
         "<\xC2\xA0web>\nhelp x\n</web>\n",
         Web,
         None,
         {{"help", "x", ""}}},
        {"tab after <", "<\tweb>\nhelp x\n</web>\n", Web, None, {{"help", "x", ""}}},
        {"tag of the keyword's first letter",
         "<wrong>\nhelp x\n</wrong>\nweb top y\n",
         Web,
         None,
         {{"top", "y", ""}}},
        {"keyword lines inside another block",
         "<helpdoc>\nweb x\n</helpdoc>\nweb top y\n",
         Web,
         None,
         {{"top", "y", ""}}},
        {"tag cut by a NUL",
         "<\0web>\nhelp x\n</web>\nweb top y\n"s,
         Web,
         None,
         {{"top", "y", ""}}},
        {"no-break space before a closing tag",
         "<web>\n\xC2\xA0</web>\nname x\n",
         Name,
         None,
         {{"name", "x", ""}}},
        {"no-break space in a nested tag",
         "<web>\n<\xC2\xA0xml>\nw.xml\n</xml>\n</web>\n",
         Web,
         CPackage::KeywordXml,
         {{"xml", "w.xml", ""}}},
        {"keyword after 511 units of a line", std::string(511, 'x') + "name A\n", Name, None, {}},
        {"keyword after 510 units of a line", std::string(510, 'x') + "name A\n", Name, None, {}},
        {"wide keyword after 511 units of a line", repeat(e, 511) + "name A\n", Name, None, {}},
        {"wide keyword after 510 units of a line", repeat(e, 510) + "name A\n", Name, None, {}},
        {"one piece of more than 511 bytes",
         "name " + repeat(e, 300) + "\n",
         Name,
         None,
         {{"name", repeat(e, 300), ""}}},
        {"CR LF after 510 units",
         std::string(510, 'x') + "\r\nname B\n",
         Name,
         None,
         {{"name", "B", ""}}},
        {"line ends mixed",
         "name A\nname B\r\nname C\rname D\n\r\n\rname E",
         Name,
         None,
         {{"name", "A", ""},
          {"name", "B", ""},
          {"name", "C", ""},
          {"name", "D", ""},
          {"name", "E", ""}}},
        {"a line over 64 KiB is one line",
         std::string(65536, 'x') + "name Q\nname R\n",
         Name,
         None,
         {{"name", "R", ""}}},
    };
    // The long rows put "name A" right after 510 or 511 units. A reader that cut lines there would
    // take the tail for a line of its own and return a record that must not exist. In the CR LF
    // row the line end falls on units 511 and 512, and the next line must still be found. The row
    // of 65536 letters does the same for a cut at 64 KiB.
    for (const Case& c : cases)
        EXPECT_EQ(query(c.text, c.keyword, c.nested), c.records) << c.label;
}

// What a line longer than 511 characters holds belongs to that line: no part of it is read as a
// line of its own, whatever it looks like.
TEST_F(ConfigReader, LongLinesAreReadWhole) {
    // Both keywords are read at the top level of the file; oninstall is used as a block and global
    // as single lines.
    const CPackage::PackageKeyword Oninstall = CPackage::KeywordOninstall,
                                   Global = CPackage::KeywordGlobal;
    // A comment whose 512th character starts a tag, and a second one whose tail is a command.
    const std::string injected = "#" + std::string(510, ' ') + "<oninstall>\n" + "#" +
                                 std::string(510, ' ') + "command echo INJECTED\n" + "#" +
                                 std::string(510, ' ') + "</oninstall>\n";
    // The line passes 511 characters within the run of a's, so a reader that split it there would
    // lose "& echo tail" from the command.
    const std::string command = "echo " + std::string(520, 'a') + " & echo tail";
    // 200 KiB is 204800 characters, far beyond 511 and 64 KiB but below the 1 MiB at which a line
    // is cut.
    const std::string big(200 * 1024, 'v');
    // In the first row the tails of the three comments would form a complete oninstall block with
    // one command if they were read as lines. The expected answer is therefore empty. The other
    // rows check that nothing of a long value is lost and that the line after it is still found,
    // also when CR alone ends the long one.
    struct Case {
        const char* label;
        std::string text;
        CPackage::PackageKeyword keyword;
        std::vector<Expected> records;
    } cases[] = {
        {"comments that look like a block past their 511th character", injected, Oninstall, {}},
        {"a command of 535 characters is one command",
         "<oninstall>\ncommand " + command + "\n</oninstall>\n",
         Oninstall,
         {{"command", command, ""}}},
        {"a value of 200 KiB comes whole",
         "global Big " + big + "\nglobal Next 1\n",
         Global,
         {{"Big", big, ""}, {"Next", "1", ""}}},
        {"a long last line without a line end", "global Big " + big, Global, {{"Big", big, ""}}},
        {"a long line ended by CR alone",
         "global Big " + big + "\rglobal Next 1\r",
         Global,
         {{"Big", big, ""}, {"Next", "1", ""}}},
    };
    for (const Case& c : cases) {
        // Created anew for each row, so the count below belongs to that row's query. Long lines
        // under the limit are read without a warning.
        test::WarningCapture warnings;
        EXPECT_EQ(query(c.text, c.keyword), c.records) << c.label;
        EXPECT_EQ(warnings.count(), 0u) << c.label;
    }
}

TEST_F(ConfigReader, ALineBeyondTheLimitIsCutWithOneWarning) {
    // 3 MiB of value: the first MiB of the line is read, the rest dropped, the next line read.
    const std::string value(3 * 1024 * 1024, 'g');
    // The capture has to exist before the query, since the warning is raised while the file is
    // read.
    test::WarningCapture warnings;
    std::vector<Expected> records =
        query("name X\nglobal Huge " + value + " global Evil 1\nglobal Next 2\n",
              CPackage::KeywordGlobal);
    // Two records and not three: "global Evil 1" lies in the dropped part of the long line and
    // must not turn up as a setting.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Huge");
    // The limit counts the whole line, not the value. "global Huge " takes 12 of the 1048576
    // characters, which leaves 1048564 for the value.
    EXPECT_EQ(records[0].value, std::string(1024 * 1024 - 12, 'g'));
    EXPECT_EQ(records[1].name, "Next");
    ASSERT_EQ(warnings.count(), 1u);
    EXPECT_EQ(warnings.warnings()[0], "Line 2 of package.conf of " + lastId +
                                          " is 3145754 characters long: only its first 1048576 "
                                          "are read");
}

// Covers a file that is deleted between the validity check and the read.
TEST_F(ConfigReader, ConfigurationThatVanishesAfterTheCheck) {
    std::string id = freshId();
    server.addPackage(id, "data x\n");
    CPackage package(W(id).text());
    // This check succeeds and is remembered by the object, so the query below gets past validation
    // and fails at opening the file.
    ASSERT_EQ(package.IsValid(false), CPackage::PackageValid);
    server.remove("apps/" + id + "/package.conf");
    Array<Record> records;
    try {
        package.GetKeywordSettings(CPackage::KeywordData, records, false);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        std::vector<std::string> lines = test::Lines(e);
        // The message is followed by one line for each method the exception passed through,
        // innermost first. GetKeywordSettings goes through GetNestedKeywordSettings to
        // GetNestedKeywordSettingsInternal, so a change in that chain changes these lines.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Failed to open configuration file for package " + id + " at path " +
                                U8(package.GetFullPath()) + "\\package.conf");
        EXPECT_EQ(lines[1],
                  "tessaly::CPackage::GetNestedKeywordSettingsInternal: Tessaly exception caught");
        EXPECT_EQ(lines[2],
                  "tessaly::CPackage::GetNestedKeywordSettings: Tessaly exception caught");
        EXPECT_EQ(lines[3], "tessaly::CPackage::GetKeywordSettings: Tessaly exception caught");
    }
    EXPECT_EQ(records.getSize(), 0u);
}

// A query into an array that holds an earlier answer gives what it gives into an empty one: every
// field of every record (null or empty alike), and no record left over, longer answers after
// shorter ones and back; a query that fails leaves the array empty.
TEST_F(ConfigReader, AnswerIntoAnArrayHoldingAnEarlierOne) {
    std::string id = freshId();
    // The file mixes values with and without macros, a tag with options and lines with none, so
    // that a field left over from an earlier record would show up as a difference.
    server.addPackage(id, "data $(package)/d/one\n"
                          "<web browsable listed>\n  a $(package)/w\n  b plain value\n</web>\n"
                          "perl lib $(package)/lib\n"
                          "data C:/kept/as/is   # comment\n"
                          "<helpdoc>\n  title T\n  location $(orvroot)/h.html\n</helpdoc>\n"
                          "data $not/a/macro\n");
    CPackage package(W(id).text());
    // The sizes go up and down: web has two records, data three, helpdoc two and perl one. The
    // reused array therefore has to grow, shrink and grow again.
    const CPackage::PackageKeyword order[] = {CPackage::KeywordWeb,     CPackage::KeywordData,
                                              CPackage::KeywordHelpdoc, CPackage::KeywordData,
                                              CPackage::KeywordNone,    CPackage::KeywordWeb,
                                              CPackage::KeywordPerl,    CPackage::KeywordData};
    Array<Record> reused;
    for (CPackage::PackageKeyword keyword : order) {
        SCOPED_TRACE(static_cast<int>(keyword));
        // The answer into this new array is the reference for the same query into the reused one.
        Array<Record> fresh;
        package.GetKeywordSettings(keyword, fresh, false);
        package.GetKeywordSettings(keyword, reused, false);
        // An ASSERT, because the loop reads both arrays up to the size of the fresh one.
        ASSERT_EQ(reused.getSize(), fresh.getSize());
        for (size_t i = 0; i < fresh.getSize(); ++i) {
            EXPECT_TRUE(reused[i].name == fresh[i].name) << U8(reused[i].name);
            EXPECT_TRUE(reused[i].value == fresh[i].value) << U8(reused[i].value);
            EXPECT_TRUE(reused[i].options == fresh[i].options) << U8(reused[i].options);
        }
    }
    // The last query was for data, so the array is known to hold records here. Without that,
    // finding it empty after the failed query would prove nothing.
    ASSERT_GT(reused.getSize(), 0u);
    server.remove("apps/" + id + "/package.conf");
    EXPECT_THROW(package.GetKeywordSettings(CPackage::KeywordData, reused, false), Exception);
    EXPECT_EQ(reused.getSize(), 0u);
}

// Pins the table's order as well as its content: the enumerators serve as row numbers, so a
// keyword added or moved must be added or moved here too. Both lists need KeywordCount entries,
// since the loop indexes them without a check of its own.
TEST(KeywordTable, TextsAndFlags) {
    const char* texts[] = {nullptr,  "name",      "vendor",     "version",     "require",
                           "xml",    "perl",      "java",       "vbscript",    "runprogram",
                           "setenv", "appendenv", "prependenv", "global",      "data",
                           "web",    "helpdoc",   "oninstall",  "onuninstall", "tessalyscript"};
    const uint32_t flags[] = {0x01, 0x09, 0x09, 0x09, 0x0A, 0x05, 0x1A, 0x1A, 0x1A, 0x1A,
                              0x0A, 0x0A, 0x0A, 0x02, 0x05, 0x06, 0x06, 0x02, 0x02, 0x05};
    for (unsigned i = 0; i < CPackage::KeywordCount; ++i) {
        const CPackage::PackageKeywordInfo_Tag& row = CPackage::s_KeywordInfo[i];
        // The first row has no text, and its pointer must be null, not an empty string.
        if (texts[i])
            EXPECT_EQ(U8(row.keyword), texts[i]);
        else
            EXPECT_EQ(row.keyword, nullptr);
        EXPECT_EQ(row.flags, flags[i]) << i;
    }
}

TEST(TagRecognition, Table) {
    // ProcessKeyTag is protected; the using declaration makes it callable, and being static it
    // needs no package.
    struct Probe : CPackage {
        using CPackage::ProcessKeyTag;
    };
    // The table stores plain pointers into these two strings, so they must stay alive and
    // unchanged as long as the table is used.
    const std::string hostTag = "<web os=" + HostOs + " a>";
    const std::string otherTag = "<web a os=" + OtherOs + " b>";
    // The keyword must be a whole word, so "<webx>" fails, but ">" may be missing: "<web" matches.
    // Options count just when ">" is there: "<web a b" matches with none, and text after ">" is
    // ignored. "b=TRUE" gives "b|", whatever the case of the value, while "c=false" and "d=1" give
    // nothing. An empty "os=" is no condition. An os that names another host fails the match and
    // also clears the "a" read before it.
    struct Case {
        const char* line;
        const char* keyword;
        bool match;
        const char* options;
    } cases[] = {
        {"<web>", "web", true, ""},
        {"<WEB>", "web", true, ""},
        {"<  web  >", "web", true, ""},
        {"<webx>", "web", false, ""},
        {"<web", "web", true, ""},
        {"<Web", "web", true, ""},
        {"<we", "web", false, ""},
        {"<web ", "web", true, ""},
        {"<web a b=TRUE c=false d=1 >", "web", true, "a|b|"},
        {hostTag.c_str(), "web", true, "a|"},
        {otherTag.c_str(), "web", false, ""},
        {"<web os>", "web", true, ""},
        {"<web os= a>", "web", true, "a|"},
        {"<web a> trailing b", "web", true, "a|"},
        {"<web a b", "web", true, ""},
        {"web>", "web", false, ""},
        {"<", "web", false, ""},
        {"<web>", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        std::basic_string<WideChar> line = W(c.line).str();
        // A second copy, made before the call, to compare with afterwards: the function receives
        // writable text and must leave it unchanged.
        BaseString before = W(c.line);
        // Starts with old text, so the rows that do not match prove that the options are emptied
        // on failure too.
        BaseString options = W("stale");
        // The pointer from the temporary W(c.keyword) stays valid for the call, as the temporary
        // lives until the end of the full statement.
        bool got =
            Probe::ProcessKeyTag(&line[0], c.keyword ? W(c.keyword).text() : nullptr, options);
        EXPECT_EQ(got, c.match) << c.line;
        EXPECT_EQ(U8(options), c.options) << c.line;
        EXPECT_EQ(BaseString(line), before) << "the line is left as it was";
    }
}

TEST(TagRecognition, OsOptionNamesTheHost) {
    struct Probe : CPackage {
        using CPackage::ProcessKeyTag;
    };
    // The name is compared whole and in any case: "lin" and "linux2" do not match Linux, and
    // "windows" is not accepted for "win32". A POSIX host answers to "posix" as well as to its own
    // system name.
    struct Case {
        const char* os;
        bool onWindows;
        bool onPosix; // the POSIX host tested here is Linux
    } cases[] = {
        {"win32", true, false},   {"WIN32", true, false},    {"posix", false, true},
        {"POSIX", false, true},   {"linux", false, true},    {"Linux", false, true},
        {"darwin", false, false}, {"windows", false, false}, {"lin", false, false},
        {"linux2", false, false},
    };
    for (const Case& c : cases) {
        // The "a" option makes the tag an ordinary one with further text after the os value, so
        // the value has to end at the blank.
        std::basic_string<WideChar> line = W(std::string("<web os=") + c.os + " a>").str();
        BaseString options;
        EXPECT_EQ(Probe::ProcessKeyTag(&line[0], TY_WIDE("web"), options),
                  platform::isWindows() ? c.onWindows : c.onPosix)
            << c.os;
    }
}

} // namespace
} // namespace tessaly
