// Alias files edited by hand or by other tools: CRLF line ends, blocks without end markers,
// hand-written lines (long ones, ones with a NUL, one without a line end). Removing or replacing
// a package's block leaves every other line and every other package's block in place.
#include "support/TestServer.h"

#include "packaging/CPackage.h"

#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// Republishes UpdatePkgAliasFile as public, so that the test can call it directly, without going
// through an activation. The inherited constructors let a probe be built from an id just like a
// CPackage.
class AliasProbe : public CPackage {
public:
    using CPackage::CPackage;
    using CPackage::UpdatePkgAliasFile;
};

// Takes the length from sizeof, less one for the terminator, because a std::string built from a
// plain pointer stops at the first NUL. The argument must be a literal: for a pointer, sizeof
// would give the pointer's size.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// The same two lines as HeaderLines below, here as file content with their line ends. The cases
// put this one into content and the other into kept, so a change to one needs the same change to
// the other.
const std::string Header = "# This file contains Apache alias directives extracted from\n"
                           "# Tessaly application package configuration files.\n";
const std::vector<std::string> HeaderLines = {
    "# This file contains Apache alias directives extracted from",
    "# Tessaly application package configuration files."};

// The block expected after a replacement, line by line. It mirrors the single record that the test
// below fills in (help, C:\d, browsable), so the two have to change together.
std::vector<std::string> demoBlock() {
    const std::string folder = test::AliasPath("C:\\d");
    std::vector<std::string> block = {
        "#BEGIN:orvane/demo", "Alias /help \"" + folder + "\"", "<Directory \"" + folder + "\">",
        "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec"};
    for (const std::string& line : test::AliasAccessLines())
        block.push_back(line);
    block.push_back("</Directory>");
    block.push_back("#END:orvane/demo");
    return block;
}

// Takes the left list by value and extends that copy, so HeaderLines stays unchanged while the
// cases are built. A braced list cannot be an operand of +, which is why the cases spell out
// std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One alias file and what has to be left of it. The kept lines are compared in order and byte for
// byte, so each case must list them in the order of the file.
struct BadAlias {
    const char* what;
    std::string content;
    std::vector<std::string> kept; // the non-blank lines a removal of orvane/demo leaves
    bool warns;                    // a block of orvane/demo without its end marker
};

// Where a block ends decides most cases. With no end marker of its own it stops before the next
// begin marker or at the end of the file, and a warning is due. A "#BEGIN:orvane/tools" inside the
// block does not stop it if "#END:orvane/demo" still closes it: then everything between goes,
// without a warning. If a second "#BEGIN:orvane/demo" comes before that end marker, the first
// block counts as unclosed and the tools block between the two stays. A missing end marker of
// another package gives no warning here.
std::vector<BadAlias> badAliases() {
    // Has to come back as one line of 5000 characters; a line cut or split on the way through
    // would fail the comparison.
    const std::string longLine(5000, 'x');
    return {
        {"CRLF line ends throughout",
         "# h1\r\n# h2\r\n#BEGIN:orvane/demo\r\nold\r\n#END:orvane/demo\r\n#BEGIN:orvane/tools\r\n"
         "Alias /t \"x\"\r\n#END:orvane/tools\r\nhand written\r\n",
         {"# h1", "# h2", "#BEGIN:orvane/tools", "Alias /t \"x\"", "#END:orvane/tools",
          "hand written"},
         false},
        {"a block without end marker before another package's block",
         Header + "#BEGIN:orvane/demo\nold\n#BEGIN:orvane/tools\nt\n#END:orvane/tools\nhand\n",
         HeaderLines +
             std::vector<std::string>{"#BEGIN:orvane/tools", "t", "#END:orvane/tools", "hand"},
         true},
        {"a block without end marker at the end of the file",
         Header + "hand\n#BEGIN:orvane/demo\nold\nold too\n",
         HeaderLines + std::vector<std::string>{"hand"}, true},
        {"another package's block without end marker",
         Header + "#BEGIN:orvane/tools\nt\n#BEGIN:orvane/demo\nd\n#END:orvane/demo\nhand\n",
         HeaderLines + std::vector<std::string>{"#BEGIN:orvane/tools", "t", "hand"}, false},
        {"marker keywords in other letter case, and an id that only starts alike",
         Header + "#begin:orvane/demo\nold\n#End:orvane/demo\n#BEGIN:orvane/demotools\nx\n"
                  "#END:orvane/demotools\n",
         HeaderLines +
             std::vector<std::string>{"#BEGIN:orvane/demotools", "x", "#END:orvane/demotools"},
         false},
        {"lines inside the block that start like a begin marker",
         Header + "#BEGIN:orvane/demo\nAlias /a \"A\"\n#BEGIN:orvane/tools\nAlias /t \"T\"\n"
                  "#BEGIN:\n#END:orvane/demo\nhand\n",
         HeaderLines + std::vector<std::string>{"hand"}, false},
        {"a block without end marker, a later block of the package with one",
         Header + "#BEGIN:orvane/demo\nold\n#BEGIN:orvane/tools\nt\n#END:orvane/tools\n"
                  "#BEGIN:orvane/demo\nd\n#END:orvane/demo\nhand\n",
         HeaderLines +
             std::vector<std::string>{"#BEGIN:orvane/tools", "t", "#END:orvane/tools", "hand"},
         true},
        {"an end marker of the package outside its blocks",
         Header + "#END:orvane/demo\n#BEGIN:orvane/demo\nold\n#END:orvane/demo\nhand\n",
         HeaderLines + std::vector<std::string>{"#END:orvane/demo", "hand"}, false},
        {"hand-written lines between blocks, blank lines, a last line without line end",
         Header + "\n# my notes\nAlias /mine \"C:\\mine\"\n\n#BEGIN:orvane/demo\nold\n"
                  "#END:orvane/demo\n   \nLoadModule x y",
         HeaderLines + std::vector<std::string>{"# my notes", "Alias /mine \"C:\\mine\"", "   ",
                                                "LoadModule x y"},
         false},
        {"a hand-written line of 5000 characters",
         Header + "#BEGIN:orvane/demo\nold\n#END:orvane/demo\n" + longLine + "\nafter\n",
         HeaderLines + std::vector<std::string>{longLine, "after"}, false},
        {"a hand-written line with a NUL byte",
         Header + BYTES("#BEGIN:orvane/demo\nold\n#END:orvane/demo\nhand\0junk\nafter\n"),
         HeaderLines + std::vector<std::string>{std::string("hand\0junk", 9), "after"}, false},
        {"no block of the package, a last line of a NUL byte without line end",
         Header + BYTES("#BEGIN:orvane/tools\nt\n#END:orvane/tools\r\0"),
         HeaderLines + std::vector<std::string>{"#BEGIN:orvane/tools", "t", "#END:orvane/tools",
                                                std::string("\0", 1)},
         false},
        {"only CR line ends",
         "# h\r#BEGIN:orvane/demo\rold\r#END:orvane/demo\rhand\r",
         {"# h", "hand"},
         false},
    };
}

// Drops only lines of length zero, so the number of empty lines around a block is not tested. A
// line of blanks counts as text: the case with "   " expects it back.
std::vector<std::string> nonBlank(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!l.empty())
            out.push_back(l);
    return out;
}

class BadAliasFiles : public test::ServerTest {};

// Runs each case twice on a newly written file, first removing the block and then replacing it,
// since the first call has already changed the file.
TEST_F(BadAliasFiles, RemovingOrReplacingABlockKeepsEverythingElse) {
    // The same record is passed for the removal too. There the add flag alone has to keep it out
    // of the file, as the expected lines then hold no block.
    Array<Record> web;
    Record& help = web.addNew();
    help.name = W("help");
    help.value = W("C:\\d");
    help.options = W("browsable|");
    for (const BadAlias& c : badAliases()) {
        for (bool add : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (add ? ", block replaced" : ", block removed"));
            server.writeFile("apps/pkgalias.conf", c.content);
            // Created anew for each pass and before the call, so that a warning from an earlier
            // case cannot satisfy the check below.
            test::WarningCapture warnings;
            AliasProbe demo(W("orvane/demo").text());
            ASSERT_NO_THROW(demo.UpdatePkgAliasFile(web, add));
            // CR-only lines come back as separate lines; LF and CRLF files read alike.
            std::vector<std::string> got;
            for (std::string line : server.readLines("apps/pkgalias.conf")) {
                // Cuts a line at its CRs: "a\rb\r" gives "a", "b" and an empty rest, which
                // nonBlank drops later. A CR left over from a CRLF end vanishes the same way, and
                // a line without a CR is taken whole.
                size_t start = 0;
                for (size_t cr; (cr = line.find('\r', start)) != std::string::npos; start = cr + 1)
                    got.push_back(line.substr(start, cr - start));
                got.push_back(line.substr(start));
            }
            // A replacement does not put the new block where the old one stood: it is expected
            // after all the kept lines, at the end of the file.
            std::vector<std::string> want = add ? c.kept + demoBlock() : c.kept;
            EXPECT_EQ(nonBlank(got), want);
            // Checks both directions: a missing warning fails the case, and so does one for a file
            // whose demo blocks are all closed.
            EXPECT_EQ(warnings.contains("has no end marker"), c.warns);
            // No temporary alias file may be left behind, whether the block was removed or
            // replaced.
            EXPECT_EQ(server.aliasTemporaries(), std::vector<std::string>());
        }
    }
}

} // namespace
} // namespace tessaly
