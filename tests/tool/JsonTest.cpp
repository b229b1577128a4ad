// --json: one document per command, the same exit codes and standard error as the lines.
#include "support/ToolRunner.h"

#include "../../tools/pkg/Json.h"
#include "host/platform.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace test {
namespace {

// A JSON string of ASCII text.
std::string Quoted(const std::string& text) {
    // Escapes the two characters a Windows path or a plain value can bring in, so \d\f.txt comes
    // out as "\\d\\f.txt". Control characters pass through as they are, so expected text that
    // holds a tab or newline needs its escapes written by hand.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class JsonOutputTest : public ServerTest {
protected:
    ToolRunner tool{server};

    // The path is asked of CPackage at run time because it depends on the root of the test server.
    // Expected documents are then built around it instead of holding a fixed folder.
    std::string folder(const std::string& id) {
        return Shown(U8(CPackage(W(id).text()).GetFullPath()));
    }

    // a/x is active with a data folder, a global and a requirement; b/y has problems.
    void addPackages() {
        // Each directive here feeds a row of the table below: require gives the answer of
        // requires, global and web those of settings, and the data folder those of the data
        // commands and the second entry of globals.
        server.addPackage("a/x", "name X\nvendor A\nversion 1\nrequire b/y\n"
                                 "data $(package)/d\nglobal Colour red\n<web browsable>\n"
                                 "/x $(package)\n</web>\n");
        server.setActive("a/x");
        server.writeFile("apps/a/x/d/f.txt", "1");
        // The time is set after the write, since writing the file again would give it the current
        // time. With the stamp at 1000000, updated-since 999999 answers true and 1000001 answers
        // false.
        server.writeFile("apps/.update", "");
        server.setModificationTime("apps/.update", 1000000);
        // Name appears twice while vendor and version are absent, which yields the three messages
        // that validate lists. The package is not made active, so list shows it under --state all
        // but not by default.
        server.addPackage("b/y", "name Y\nname Again\n");
    }
};

TEST_F(JsonOutputTest, EachCommandPrintsOneDocument) {
    addPackages();
    std::string x = folder("a/x");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string document;
    };
    // Exit code and document are fixed separately because a failed lookup still prints a document:
    // null where one value was sought, [] where a list was. In the validate row b/y is given twice
    // but appears once as a key, in the order of first mention.
    const Case cases[] = {
        {{"list"}, 0, "[\"a/x\"]"},
        {{"list", "--state", "all"}, 0, "[\"a/x\",\"b/y\"]"},
        {{"list", "--state", "embedded"}, 0, "[]"},
        {{"settings", "a/x", "global"},
         0,
         "[{\"name\":\"Colour\",\"value\":\"red\",\"options\":\"\"}]"},
        {{"settings", "a/x", "web"},
         0,
         "[{\"name\":\"/x\",\"value\":" + Quoted(x) + ",\"options\":\"browsable|\"}]"},
        {{"requires", "a/x"}, 0, "[\"b/y\"]"},
        {{"requires", "b/y", "--base"}, 0, "[\"orvane/core\",\"orvane/generic\"]"},
        {{"validate", "a/x"}, 0, "{\"a/x\":[]}"},
        {{"validate", "b/y", "a/x", "b/y"},
         1,
         "{\"b/y\":[\"Directive \\\"Name\\\" is limited to 1 occurence.\",\"Directive "
         "\\\"Vendor\\\" is required.\",\"Directive \\\"Version\\\" is required.\"],\"a/x\":[]}"},
        {{"data", "find", "f.txt"}, 0, Quoted(x + Shown("\\d\\f.txt"))},
        {{"data", "find", "none.txt"}, 1, "null"},
        {{"data", "relative", U8(CPackage(W("a/x").text()).GetFullPath()) + "\\d\\f.txt"},
         0,
         Quoted("f.txt")},
        {{"data", "relative", "nowhere"}, 1, "null"},
        {{"data", "match", "*.txt", "--package", "a/x"},
         0,
         "[" + Quoted(x + Shown("\\d\\f.txt")) + "]"},
        {{"data", "match", "*.none", "--package", "a/x"}, 1, "[]"},
        {{"version"}, 1, "null"},
        {{"updated-since", "999999"}, 0, "true"},
        {{"updated-since", "1000001"}, 1, "false"},
        {{"globals"},
         0,
         "[{\"path\":\"/a/x/Colour\",\"values\":[\"red\"]},{\"path\":\"/tessaly_data/a/x\","
         "\"values\":[" +
             Quoted(x + Shown("\\d")) + "]}]"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Here the option stands before the command; the info test below puts it last, so both
        // positions are covered.
        args.insert(args.begin(), "--json");
        ToolResult json = tool.run(args);
        EXPECT_EQ(json.exitCode, c.exitCode) << c.args[0] << "\n" << json.err;
        // Comparing with a vector of one element also proves that no further line was printed
        // before or after the document.
        EXPECT_EQ(json.outLines(), std::vector<std::string>({c.document})) << c.args[0];
        // The lines and the document differ on standard output only.
        ToolResult lines = tool.run(c.args);
        EXPECT_EQ(json.exitCode, lines.exitCode) << c.args[0];
        EXPECT_EQ(json.err, lines.err) << c.args[0];
    }
}

TEST_F(JsonOutputTest, InfoIsAnObjectWithANumericTime) {
    addPackages();
    // Replaces the marker that addPackages made, so that the time is known. The expected 1234567
    // stands without quotes, as a JSON number, while the other values except this one are strings.
    server.writeFile("apps/a/x/.active", "format\t100\nstatus\tactivated\ndate\t1234567\n");
    ToolResult r = tool.run({"info", "a/x", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outLines().at(0),
              "{\"id\":\"a/x\",\"path\":" + Quoted(folder("a/x")) +
                  ",\"state\":\"active\",\"installed-at\":1234567,\"display-name\":"
                  "\"A/X\",\"valid\":" +
                  Quoted(U8([] {
                      // The expected message is produced by the library itself, from the same
                      // package and state, because it may contain the path of the server root.
                      // Quoted then escapes it as the tool has to.
                      BaseString text;
                      CPackage package(W("a/x").text());
                      package.GetErrorTextForState(package.IsValid(false), text);
                      return text;
                  }())) +
                  "}");
}

TEST_F(JsonOutputTest, TextIsEscapedAndNeverDropped) {
    using tool::jsonString;
    // The text is given as single 16-bit units, so a case can hold half of a surrogate pair, which
    // a valid UTF-8 literal could not express.
    struct Case {
        const char* label;
        std::basic_string<WideChar> text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", {'a', '/', 'b'}, "\"a/b\""},
        {"quote and backslash", {'"', '\\'}, "\"\\\"\\\\\""},
        {"controls", {'\t', '\n', '\r', 1, 0x1F}, "\"\\t\\n\\r\\u0001\\u001F\""},
        {"two- and three-byte UTF-8", {0xE9, 0x20AC}, "\"\xC3\xA9\xE2\x82\xAC\""},
        {"a pair", {0xD83D, 0xDE00}, "\"\xF0\x9F\x98\x80\""},
        {"bytes that were not UTF-8", {'x', 0xDCFF, 0xDC80}, "\"x\\uDCFF\\uDC80\""},
        {"a high surrogate alone, at the end", {'x', 0xD800}, "\"x\\uD800\""},
        {"a high surrogate before a letter", {0xDBFF, 'y'}, "\"\\uDBFFy\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonString(BaseString(c.text.c_str(), c.text.size())), c.json) << c.label;
}

// Bytes of package.conf that are not UTF-8 reach the document escaped, one per byte, and the
// lines as the bytes they were.
TEST_F(JsonOutputTest, BytesThatAreNotUtf8AreKept) {
    server.addPackage("a/x", "global Colour caf\xe9 \xff\xfe end\n");
    server.setActive("a/x");
    ToolResult json = tool.run({"--json", "settings", "a/x", "global"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.outLines(),
              std::vector<std::string>({"[{\"name\":\"Colour\",\"value\":\"caf\\uDCE9 "
                                        "\\uDCFF\\uDCFE end\",\"options\":\"\"}]"}));
    ToolResult lines = tool.run({"settings", "a/x", "global"});
    EXPECT_EQ(lines.outLines(), std::vector<std::string>({"Colour\tcaf\xe9 \xff\xfe end\t"}));

    // A plain return keeps the result of the checks above as an ordinary pass; GTEST_SKIP would
    // report the whole test as skipped.
    if (platform::isWindows())
        return; // names of files are UTF-16 there
    // A package folder whose name is not UTF-8: its id in the list, and back through info.
    server.addPackage("v/caf\xe9", "name X\n");
    // The new package has no marker, so it is listed only with --state all.
    ToolResult list = tool.run({"--json", "list", "--state", "all"});
    EXPECT_EQ(list.outLines(), std::vector<std::string>({"[\"a/x\",\"v/caf\\uDCE9\"]"}));
    ToolResult info = tool.run({"--json", "info", "v/caf\xe9"});
    // Just the start of the object is compared, since the path that follows depends on the server
    // root. The display name takes v from the id because the file gives no vendor, and X from its
    // name line.
    EXPECT_TRUE(Holds(info.out, "{\"id\":\"v/caf\\uDCE9\",")) << info.out;
    EXPECT_TRUE(Holds(info.out, "\"display-name\":\"v/X\"")) << info.out;
}

} // namespace
} // namespace test
} // namespace tessaly
