// package.conf files that no author means to write: the reader gives the documented records,
// keeps reading the lines after the bad part, and leaves the file as it was.
#include "support/TestServer.h"

#include "packaging/CPackage.h"

#include <atomic>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// A record in UTF-8, so that the tables below can give their text as bytes.
struct Expected {
    std::string name, value, options;
};
// Needed by EXPECT_EQ on the vectors of records, which compares them element by element.
bool operator==(const Expected& a, const Expected& b) {
    return a.name == b.name && a.value == b.value && a.options == b.options;
}
// GoogleTest finds this overload by the argument's namespace and uses it for failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
    // Keeps the message short for the case with a value of about 1 MB: beyond 60 bytes only the
    // first 60 and "..." are shown. The comparison itself still uses the whole value.
    std::string v = e.value.size() > 60 ? e.value.substr(0, 60) + "..." : e.value;
    *os << "{" << e.name << "|" << v << "|" << e.options << "}";
}

// One call of the reader and its complete answer: the records must match in number and order, and
// an empty list means that none may be found. A nested keyword of None asks for settings outside a
// nested block.
struct Query {
    CPackage::PackageKeyword keyword, nested;
    std::vector<Expected> records; // "{pkg}" in a value stands for the package folder
};

struct BadConfig {
    const char* what;
    std::string bytes;
    std::vector<Query> queries;
};

// A literal with its NUL bytes.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Writes the byte order mark and then two bytes for each code unit: U+00DC becomes DC 00 in
// little-endian and 00 DC in big-endian.
std::string utf16(const std::u16string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        // The braces matter: they make a string of the two bytes, while parentheses would mean a
        // count and a fill character.
        bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}

std::string repeat(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

const CPackage::PackageKeyword None = CPackage::KeywordNone;
const CPackage::PackageKeyword Name = CPackage::KeywordName;
const CPackage::PackageKeyword Version = CPackage::KeywordVersion;
const CPackage::PackageKeyword Web = CPackage::KeywordWeb;
const CPackage::PackageKeyword Data = CPackage::KeywordData;

// Builds the table of files and expected answers. In the 1 MB case "name " takes 5 of the
// 1,048,576 characters read, so the value keeps (1 << 20) - 5 letters, and "version 2" on the next
// line must still be found.
std::vector<BadConfig> badConfigs() {
    std::vector<BadConfig> cases;
    cases.push_back({"NUL bytes end the line's text; the next lines are read",
                     BYTES("name A\0B\nversion 1\0\0\n\0\0\0\ndata $(package)/d\n"),
                     {{Name, None, {{"name", "A", ""}}},
                      {Version, None, {{"version", "1", ""}}},
                      {Data, None, {{"data", "{pkg}\\d", ""}}}}});
    // Each byte that is not UTF-8 stands for itself (a lone surrogate inside) and comes back.
    cases.push_back({"invalid UTF-8 keeps its bytes",
                     "name \xFF\xC3X\nversion \xE2\x82\n<web>\nhelp \x80z\n</web>\n",
                     {{Name, None, {{"name", "\xFF\xC3X", ""}}},
                      {Version, None, {{"version", "\xE2\x82", ""}}},
                      {Web, None, {{"help", "\x80z", ""}}}}});
    // The reader takes the first 1,048,576 characters of a line (with a warning) and drops the
    // rest; nothing of it is read as a line of its own.
    cases.push_back({"a line of 1 MB",
                     "name " + std::string(1 << 20, 'a') + "\nversion 2\n",
                     {{Name, None, {{"name", std::string((1 << 20) - 5, 'a'), ""}}},
                      {Version, None, {{"version", "2", ""}}}}});
    {
        // Both record lists start empty. The loop fills query 0 (data) in file order, and the line
        // added after it fills query 1 (name).
        BadConfig many{"100,000 lines", "", {{Data, None, {}}, {Name, None, {}}}};
        for (int i = 0; i < 100000; ++i) {
            many.bytes += "data $(package)/d" + std::to_string(i) + "\n";
            many.queries[0].records.push_back({"data", "{pkg}\\d" + std::to_string(i), ""});
        }
        // Stands behind the 100,000 data lines, so it is found only if the reader gets to the end
        // of the file.
        many.bytes += "name last\n";
        many.queries[1].records.push_back({"name", "last", ""});
        cases.push_back(many);
    }
    // One level of nesting: the second tag opens the nested level, every further one replaces
    // it, two closing tags end the block and the rest are stray.
    cases.push_back({"10,000 nested tags",
                     repeat("<web>\n", 10000) + "help x\n" + repeat("</web>\n", 10000) +
                         "name after\nweb top y\n",
                     {{Web, None, {{"top", "y", ""}}},
                      {Web, Web, {{"help", "x", ""}}},
                      {Name, None, {{"name", "after", ""}}}}});
    // The double CR is an empty line and must not disturb the line after it. The option of the
    // opening tag comes back on the record inside the block, as "browsable|".
    cases.push_back({"only CR line ends",
                     "name A\rversion 1\r<web browsable>\rhelp x\r</web>\r\rdata $(package)\r",
                     {{Name, None, {{"name", "A", ""}}},
                      {Version, None, {{"version", "1", ""}}},
                      {Web, None, {{"help", "x", "browsable|"}}},
                      {Data, None, {{"data", "{pkg}", ""}}}}});
    // The expected text is UTF-8, whatever the encoding of the file. The literal is split after
    // \x9C because "b" and "e" are hex digits and would otherwise be read as part of the escape.
    cases.push_back(
        {"UTF-16 little-endian with BOM",
         utf16(u"name \u00dcber\r\nversion 3\r\n<web>\r\nhelp \u4e2d\r\n</web>\r\n", true),
         {{Name,
           None,
           {{"name",
             "\xC3\x9C"
             "ber",
             ""}}},
          {Version, None, {{"version", "3", ""}}},
          {Web, None, {{"help", "\xE4\xB8\xAD", ""}}}}});
    cases.push_back({"UTF-16 big-endian with BOM",
                     utf16(u"name \u00dcber\nversion 4\n", false),
                     {{Name,
                       None,
                       {{"name",
                         "\xC3\x9C"
                         "ber",
                         ""}}},
                      {Version, None, {{"version", "4", ""}}}}});
    // The first line counts as a name line only if the mark before it is skipped, and the CR must
    // not end up in the value.
    cases.push_back({"UTF-8 BOM and CRLF",
                     "\xEF\xBB\xBFname A\r\nversion 5\r\n",
                     {{Name, None, {{"name", "A", ""}}}, {Version, None, {{"version", "5", ""}}}}});
    cases.push_back(
        {"a file without any line end", "name lonely", {{Name, None, {{"name", "lonely", ""}}}}});
    cases.push_back({"an empty file", "", {{Name, None, {}}, {Web, None, {}}}});
    // The unfinished tags in the noise must not open a block, or "name good" would no longer be
    // found at the top level.
    cases.push_back({"binary noise around one good line",
                     BYTES("\x01\x02\x7F<\x80\n\x1B[31m\n</\n\0\n") + "name good\n",
                     {{Name, None, {{"name", "good", ""}}}}});
    return cases;
}

class BadConfigs : public test::ServerTest {
protected:
    // Gives "bad1/conf", "bad2/conf" and so on, so that no case meets the package.conf of an
    // earlier one.
    std::string freshId() {
        static std::atomic<int> n{0};
        return "bad" + std::to_string(++n) + "/conf";
    }
};

TEST_F(BadConfigs, ReaderGivesTheDocumentedRecordsAndChangesNothing) {
    for (const BadConfig& c : badConfigs()) {
        SCOPED_TRACE(c.what);
        std::string id = freshId();
        server.addPackage(id, c.bytes);
        // One object answers all queries of a case, so an earlier query must not spoil the answer
        // to a later one.
        CPackage package(W(id).text());
        for (const Query& q : c.queries) {
            SCOPED_TRACE("keyword " + std::to_string(q.keyword) + "/" + std::to_string(q.nested));
            Array<Record> records;
            ASSERT_NO_THROW(package.GetNestedKeywordSettings(q.keyword, q.nested, records, false));
            std::string folder = U8(package.GetFullPath());
            std::vector<Expected> want = q.records;
            // Puts the real folder in place of a leading "{pkg}", whose length is the 5 used here:
            // "{pkg}\d7" becomes the folder followed by "\d7". The folder is known only at run
            // time, so the table cannot hold it.
            for (Expected& e : want)
                if (e.value.compare(0, 5, "{pkg}") == 0)
                    e.value = folder + e.value.substr(5);
            std::vector<Expected> got;
            for (const Record& r : records)
                got.push_back({U8(r.name), U8(r.value), U8(r.options)});
            // A wrong count ends the whole test here, before the lists are compared; the remaining
            // cases are then not run.
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(got, want);
        }
        // Compares the raw bytes, with marks, NULs and line ends. As a plain condition it does not
        // print both contents on failure, which can be 1 MB and more.
        EXPECT_TRUE(server.readFile("apps/" + id + "/package.conf") == c.bytes)
            << "the reader changed the file";
    }
}

} // namespace
} // namespace tessaly
