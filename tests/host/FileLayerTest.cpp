// The file layer: text files, line reading, file operations, names, listing and configuration.
#include "support/TestServer.h"

#include "host/Faults.h"
#include "host/FolderListing.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "tessaly/kxOrvDir.h"
#include "tessaly/util.h"

#include <algorithm>
#include <random>
#include <set>

namespace tessaly {
namespace {

using host::Faults;
using host::FileOp;
using test::U8;
using test::W;

// Gives the tests a reader that returns a file as the list of pieces a caller receives, so an
// expectation covers both the text and where it is cut.
class FileLayer : public test::ServerTest {
protected:
    // The size counts the terminator as well: a size of 5 gives pieces of at most four units.
    std::vector<std::string> wideLines(const std::string& relative, size_t size) {
        return test::ReadPieces(server.path(relative), size);
    }
};

// Line ends stay in the pieces, so joining them gives back the text, and a last line without an
// end is still delivered.
TEST_F(FileLayer, LinesComeOnceAndLongLinesInPieces) {
    server.writeFile("a.txt", "one\r\ntwo\nthree");
    EXPECT_EQ(wideLines("a.txt", 512), (std::vector<std::string>{"one\r\n", "two\n", "three"}));
    server.writeFile("long.txt", "abcdefghij\nk\n");
    // With room for four units, "abcdefghij\n" comes as "abcd", "efgh" and "ij\n"; the next line
    // starts a new piece even though the third one had a unit to spare.
    EXPECT_EQ(wideLines("long.txt", 5), (std::vector<std::string>{"abcd", "efgh", "ij\n", "k\n"}));
    server.writeFile("empty.txt", "");
    EXPECT_TRUE(wideLines("empty.txt", 10).empty());
    // A lone CR ends a line too, and a line end at the very end of the file does not produce an
    // extra empty piece.
    server.writeFile("cr.txt", "a\rb\r");
    EXPECT_EQ(wideLines("cr.txt", 10), (std::vector<std::string>{"a\r", "b\r"}));
}

// Line ends of every kind mixed, a NUL, text beside ASCII, and lines of one unit either side of
// the buffer: each piece as the caller's buffer takes it.
TEST_F(FileLayer, LineEndsAndPieceBoundaries) {
    // The length of 21 is given because the text holds a NUL, where a plain literal would stop.
    // "\r\n\r" is one CR LF followed by an empty line that ends in a CR.
    server.writeFile("mixed.txt", std::string("a\rb\nc\r\n\rd\0e\n\xC3\xA9t\r\nlast", 21));
    EXPECT_EQ(wideLines("mixed.txt", 512),
              (std::vector<std::string>{"a\r", "b\n", "c\r\n", "\r", std::string("d\0e\n", 4),
                                        "\xC3\xA9t\r\n", "last"}));
    // "abc\n" fills the four units exactly, while "abcd" leaves its LF to come alone. The wide
    // reader does split a CR LF when the buffer is full after the CR, hence "abc\r" and "\n". The
    // accented letter is two bytes but one unit, so its line still fits in one piece.
    server.writeFile("edge.txt", "abc\nabcd\nabc\r\n\xC3\xA9xy\nabcde");
    EXPECT_EQ(wideLines("edge.txt", 5),
              (std::vector<std::string>{"abc\n", "abcd", "\n", "abc\r", "\n", "\xC3\xA9xy\n",
                                        "abcd", "e"}));
    // Each of the 3000 CRs is a line of its own, so with the final "x" there are 3001 pieces. A CR
    // at the end of what has been read so far must not be lost or joined to the next one.
    server.writeFile("crs.txt", std::string(3000, '\r') + "x");
    std::vector<std::string> crs = wideLines("crs.txt", 512);
    ASSERT_EQ(crs.size(), 3001u);
    EXPECT_EQ(crs[2999], "\r");
    EXPECT_EQ(crs[3000], "x");
}

// The byte order mark selects the decoding and is not delivered as text: the same line stored as
// UTF-8, UTF-16 little endian and UTF-16 big endian reads the same. The two UTF-16 contents need
// an explicit length of 8 because of their NUL bytes.
TEST_F(FileLayer, EncodingsOnRead) {
    server.writeFile("bom8.txt", "\xEF\xBB\xBFh\xC3\xA9\n");
    EXPECT_EQ(wideLines("bom8.txt", 10), (std::vector<std::string>{"h\xC3\xA9\n"}));
    server.writeFile("le.txt", std::string("\xFF\xFEh\0\xE9\0\n\0", 8));
    EXPECT_EQ(wideLines("le.txt", 10), (std::vector<std::string>{"h\xC3\xA9\n"}));
    server.writeFile("be.txt", std::string("\xFE\xFF\0h\0\xE9\0\n", 8));
    EXPECT_EQ(wideLines("be.txt", 10), (std::vector<std::string>{"h\xC3\xA9\n"}));
}

// The byte reader hands out the wide reader's lines and pieces as UTF-8 views of its window: one
// at a time, or with the whole lines after it; a CR LF is never split, also where the window ends
// between them.
TEST_F(FileLayer, ByteLinesAreTheWideLinesAsUtf8) {
    // The contents below are built around this size, and no piece from the byte reader may be
    // longer.
    const size_t window = 65536;
    // The CR is byte 65535, counted from 0, and so the last one in the first window, with its LF
    // the first byte after it. The line is 65537 bytes with its end, one more than a window holds.
    std::string crlfAtEdge = std::string(window - 1, 'a') + "\r\nb\n";
    std::string longLine = std::string(3 * window + 17, 'x') + "\r\n" + "tail";
    // 65535 letters and the LF make exactly 65536 bytes, so the line end is the last byte of a
    // full window and nothing follows it.
    std::string exact = std::string(window - 1, 'y') + "\n";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"mixed", std::string("a\rb\nc\r\n\rd\0e\n\xC3\xA9t\r\nlast", 21)},
        {"bom8", "\xEF\xBB\xBFh\xC3\xA9\nz"},
        {"le", std::string("\xFF\xFEh\0\xE9\0\n\0\r\0", 10)},
        {"crlf-edge", crlfAtEdge},
        {"long", longLine},
        {"exact", exact},
        {"crs", std::string(3000, '\r') + "x"},
    };
    for (const Case& c : cases) {
        server.writeFile("b.txt", c.content);
        // The buffer of 262144 units is longer than the longest line, 196608 + 17 + 2 = 196627
        // units, so a cut in that line does not come from the caller's buffer. The byte reader
        // must still make the same cuts.
        std::vector<std::string> wide = wideLines("b.txt", 4 * window);
        std::string whole;
        for (const std::string& line : wide)
            whole += line;

        kxFile file;
        ASSERT_TRUE(file.Open(server.path("b.txt"), kxFile::ModeRead, 2, true)) << c.name;
        std::vector<std::string> lines;
        const char* text;
        size_t n;
        while (file.ReadLine(text, n)) {
            // A piece without bytes would bring the loop no further, so the test stops here
            // instead of going round again.
            ASSERT_GT(n, 0u) << c.name;
            EXPECT_LE(n, window) << c.name;
            lines.push_back(std::string(text, n));
        }
        // ReadLine returning false is not enough by itself; the reader must also report that it
        // stands at the end of the file.
        EXPECT_TRUE(file.AtEOF()) << c.name;
        EXPECT_TRUE(lines == wide) << c.name; // the same pieces, a long line's included

        // Opening the same object again starts from the beginning of the file, this time to read
        // it in runs of lines.
        ASSERT_TRUE(file.Open(server.path("b.txt"), kxFile::ModeRead, 2, true)) << c.name;
        // The running totals of the piece lengths; the set is ordered, so its last element is the
        // total so far. For "mixed" they are 2, 4, 7, 8, 12, 17 and 21.
        std::set<size_t> ends; // where each line ends in the text
        for (const std::string& l : wide)
            ends.insert((ends.empty() ? 0 : *ends.rbegin()) + l.size());
        std::string runs;
        while (file.ReadLines(text, n)) {
            runs.append(text, n);
            // A run that ends in a CR or LF must stop at one of the collected offsets. In "mixed",
            // a run that stopped at 6, between the CR and its LF, would fail. A run without a line
            // end is a piece of a long line or the unfinished last line, and is checked only
            // through the joined text.
            bool piece = text[n - 1] != '\r' && text[n - 1] != '\n';
            EXPECT_TRUE(piece || ends.count(runs.size())) << c.name << " " << runs.size();
        }
        EXPECT_TRUE(runs == whole) << c.name;
    }
}

// LineRun splits a run where LineLength does, line ends at and across the 64-byte blocks its
// search works in, CRs alone and before an LF, and a last piece without a line end.
TEST(LineRun, SplitsAsLineLength) {
    // The seed is fixed and the generator's numbers are used directly, not through a distribution,
    // so the same runs are built each time and a failure can be repeated.
    std::mt19937 random(7);
    // The lengths place line ends around the block edges. After 63 letters the CR is the last byte
    // of the first block and the LF the first of the second; after 127 letters the same happens
    // one block later. After 64 letters the first LF opens a block.
    std::vector<std::string> runs = {"",
                                     "\n",
                                     "\r",
                                     "\r\n",
                                     "\n\r",
                                     "abc",
                                     "a\nb\rc\r\nd",
                                     std::string(63, 'x') + "\r\n" + std::string(64, 'y') + "\n",
                                     std::string(64, 'x') + "\n\n\n" + std::string(200, 'z'),
                                     std::string(127, 'x') + "\r" + std::string(1, '\n'),
                                     std::string(300, '\n'),
                                     std::string(129, '\r')};
    // '\x8A' is an LF with the top bit set and must not count as a line end, which a search that
    // drops that bit would get wrong. '\x0A' is the LF again, which makes it twice as frequent.
    const char alphabet[] = {'a', ' ', '\n', '\r', '\0', '\x8A', '\x0A'};
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 299, so a run may be empty, shorter than one block or spread over
        // up to five.
        std::string run(random() % 300, ' ');
        for (char& c : run)
            c = alphabet[random() % sizeof alphabet];
        runs.push_back(run);
    }
    for (const std::string& run : runs) {
        // A run copied to a buffer of its own size, so that a read past its end shows under ASan.
        std::vector<char> bytes(run.begin(), run.end());
        const char* const text = bytes.data();
        const size_t size = bytes.size();
        std::vector<std::string> expected, got;
        // The same variable goes into each LineLength call for one run and starts as null for the
        // next run, whose bytes lie in another buffer.
        const char* cr = nullptr;
        for (size_t at = 0; at < size;) {
            const size_t n = kxFile::LineLength(text + at, size - at, cr);
            expected.push_back(std::string(text + at, n));
            at += n;
        }
        kxFile::LineRun lines(text, size);
        const char* line = nullptr;
        size_t n = 0;
        bool ended = false;
        while (lines.next(line, n, ended)) {
            got.push_back(std::string(line, n));
            // The flag must agree with the last byte of the line, so a caller can rely on it
            // without looking at the text. It can be false only for the last piece of a run.
            const bool hasEnd = n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r');
            EXPECT_EQ(ended, hasEnd) << got.size();
        }
        EXPECT_TRUE(got == expected)
            << run.size() << " bytes, " << got.size() << " lines for " << expected.size();
    }
}

// After a wide read that left the rest of a line, the byte reader goes on with that rest.
TEST_F(FileLayer, ByteReaderTakesOverTheRestOfAWideLine) {
    // The literal is split because "def" would otherwise be read as further digits of the \xA9
    // escape.
    server.writeFile("r.txt", "abc\xC3\xA9"
                              "def\nnext\n");
    kxFile file;
    ASSERT_TRUE(file.Open(server.path("r.txt"), kxFile::ModeRead, 2, true));
    // Room for three units and the terminator, so the wide read stops after "abc", in the middle
    // of the line and just before a letter of two bytes.
    WideChar buffer[4];
    size_t count;
    ASSERT_TRUE(file.ReadString(buffer, 4, count));
    EXPECT_EQ(U8(BaseString(buffer, count)), "abc");
    const char* text;
    size_t n;
    // The rest has to come out as UTF-8 and only up to its own line end; the reader must neither
    // skip to the next line nor deliver "abc" again.
    ASSERT_TRUE(file.ReadLine(text, n));
    EXPECT_EQ(std::string(text, n), "\xC3\xA9"
                                    "def\n");
    ASSERT_TRUE(file.ReadLines(text, n));
    EXPECT_EQ(std::string(text, n), "next\n");
    EXPECT_FALSE(file.ReadLine(text, n));
}

// The char form of ReadString cuts as the wide one does. The 100 bytes hold 99 and a terminator,
// so the line of 150 letters and an LF comes as 99 letters and then 51 with the LF: four pieces in
// all.
TEST_F(FileLayer, NarrowReader) {
    server.writeFile("m.txt", "format\t100\r\ndate\t12\n" + std::string(150, 'x') + "\n");
    kxFile file;
    ASSERT_TRUE(file.Open(server.path("m.txt"), kxFile::ModeRead, 2, true));
    char buffer[100];
    size_t count;
    std::vector<std::string> lines;
    while (file.ReadString(buffer, sizeof buffer, count))
        lines.push_back(std::string(buffer, count));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "format\t100\r\n");
    EXPECT_EQ(lines[2].size(), 99u);
    EXPECT_EQ(lines[3], std::string(51, 'x') + "\n");
}

// Writes one file in three modes in turn. Each step builds on the content the step before it left,
// so their order matters.
TEST_F(FileLayer, WritingModes) {
    BaseString path = server.path("w/out.txt");
    server.makeFolder("w");
    kxFile file;
    ASSERT_TRUE(file.Open(path, kxFile::ModeWrite, 2, true));
    file.WriteString(W("caf\xC3\xA9 "));
    file.WriteChar('!');
    file.WriteFormatted(TY_WIDE(" %ls=%d\n"), TY_WIDE("n"), 5);
    file.Close();
    EXPECT_EQ(server.readFile("w/out.txt"), "caf\xC3\xA9 ! n=5\n");
    // Append keeps the existing text and adds after it, where the write mode above started the
    // file.
    ASSERT_TRUE(file.Open(path, kxFile::ModeAppend, 2, true));
    file.WriteString(TY_WIDE("more\n"));
    file.Close();
    EXPECT_EQ(server.readFile("w/out.txt"), "caf\xC3\xA9 ! n=5\nmore\n");
    ASSERT_TRUE(file.Open(path, kxFile::ModeReplace, 2, true));
    file.WriteString(TY_WIDE("new\n"));
    // Until Close the old content stands whole.
    EXPECT_EQ(server.readFile("w/out.txt"), "caf\xC3\xA9 ! n=5\nmore\n");
    // Close is the step that puts the new content in place, so its result tells whether the
    // replacement took effect.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(server.readFile("w/out.txt"), "new\n");
    // No temporary file is left beside it.
    kxDirectoryIterator left(server.path("w/*"), 1);
    // The listing of the folder must give out.txt and then nothing, which shows that the
    // replacement cleaned up after itself.
    kxDirectoryItem item;
    ASSERT_TRUE(left.GetNextItem(item));
    EXPECT_EQ(U8(item.GetName()), "out.txt");
    EXPECT_FALSE(left.GetNextItem(item));
}

// The fault is set before Open but matches only a write, so Open still succeeds and WriteString
// fails. Close must remember that failure and return false, otherwise a caller that checks only
// Close would take the old file for the new one.
TEST_F(FileLayer, ReplaceThatFailsLeavesTheOldFile) {
    server.writeFile("m.txt", "old\n");
    Faults::failNext(FileOp::Write, W("m.txt"));
    kxFile file;
    ASSERT_TRUE(file.Open(server.path("m.txt"), kxFile::ModeReplace, 2, true));
    EXPECT_FALSE(file.WriteString(TY_WIDE("new\n")));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(server.readFile("m.txt"), "old\n");
}

TEST_F(FileLayer, StaticOperations) {
    server.writeFile("f.txt", "x");
    server.makeFolder("dir");
    // With 1 the file has to exist. With 2 a missing file is accepted as long as its folder
    // exists. A folder itself is refused with either value.
    EXPECT_TRUE(kxFile::CanOpen(server.path("f.txt"), 1));
    EXPECT_FALSE(kxFile::CanOpen(server.path("dir"), 1));
    EXPECT_FALSE(kxFile::CanOpen(server.path("none.txt"), 1));
    EXPECT_TRUE(kxFile::CanOpen(server.path("none.txt"), 2));
    EXPECT_FALSE(kxFile::CanOpen(server.path("dir"), 2));
    EXPECT_FALSE(kxFile::CanOpen(server.path("nodir/x.txt"), 2));
    EXPECT_TRUE(kxFile::DoesPathExist(server.path("dir")));
    EXPECT_FALSE(kxFile::DoesPathExist(server.path("missing")));
    EXPECT_FALSE(kxFile::DoesPathExist(TY_WIDE("")));

    // The missing parents are made on the way, and a folder that already exists counts as success.
    // A path that leads through a file fails.
    EXPECT_TRUE(kxFile::MakeDirectory(server.path("a/b/c")));
    EXPECT_TRUE(server.isFolder("a/b/c"));
    EXPECT_TRUE(kxFile::MakeDirectory(server.path("a/b/c")));
    EXPECT_FALSE(kxFile::MakeDirectory(server.path("f.txt/sub")));

    // The copy goes into the folder made above. A second copy replaces the existing target, as the
    // changed content shows.
    EXPECT_TRUE(kxFile::CopyFileW(server.path("f.txt"), server.path("a/g.txt")));
    EXPECT_EQ(server.readFile("a/g.txt"), "x");
    server.writeFile("f.txt", "y");
    EXPECT_TRUE(kxFile::CopyFileW(server.path("f.txt"), server.path("a/g.txt")));
    EXPECT_EQ(server.readFile("a/g.txt"), "y");
    EXPECT_FALSE(kxFile::CopyFileW(server.path("missing"), server.path("a/h.txt")));

    server.writeFile("r1", "1");
    server.writeFile("r2", "2");
    // Renaming onto an existing file replaces it: r2 ends up with the content of r1, and r1 is
    // gone.
    EXPECT_TRUE(kxFile::Rename(server.path("r1"), server.path("r2")));
    EXPECT_EQ(server.readFile("r2"), "1");
    EXPECT_FALSE(server.exists("r1"));

    // TouchFile creates a missing file and returns a value above 0, or 0 on failure. It does not
    // create folders, as the call on nodir shows.
    EXPECT_GT(kxFile::TouchFile(server.path("apps/.update")), 0);
    EXPECT_TRUE(server.exists("apps/.update"));
    // Setting the time far back lets the next check see it move forward without waiting for the
    // clock.
    server.setModificationTime("apps/.update", 1000);
    EXPECT_GT(kxFile::TouchFile(server.path("apps/.update")), 0);
    EXPECT_GT(server.modificationTime("apps/.update"), 1000);
    EXPECT_EQ(kxFile::TouchFile(server.path("nodir/.update")), 0);

    EXPECT_TRUE(kxFile::Delete(server.path("r2")));
    EXPECT_FALSE(kxFile::Delete(server.path("r2")));
    // Error 2 is ENOENT, no such file. It is read directly after the failed Delete, before another
    // call can change it.
    EXPECT_EQ(platform::lastErrno(), 2);
}

// The first Delete fails and leaves the file alone; the second one works because the fault is used
// up by the operation it hit.
TEST_F(FileLayer, FaultHookFailsTheNextMatchingOperationOnce) {
    server.writeFile("f.txt", "x");
    Faults::failNext(FileOp::Delete, W("f.txt"));
    EXPECT_FALSE(kxFile::Delete(server.path("f.txt")));
    EXPECT_TRUE(server.exists("f.txt"));
    EXPECT_TRUE(kxFile::Delete(server.path("f.txt")));
    std::vector<std::string> seen;
    // The hook only records: returning false lets the operation go ahead.
    Faults::setHook([&](FileOp op, const BaseString& path) {
        if (op == FileOp::MakeDirectory)
            seen.push_back(U8(path));
        return false;
    });
    kxFile::MakeDirectory(server.path("hooked"));
    // The hook holds a reference to the local list, so it is removed before the test ends.
    Faults::clear();
    ASSERT_EQ(seen.size(), 1u);
}

TEST(FileName, PartsAndCanonicalForm) {
    BaseString folder, name;
    // Both kinds of separator count. The path is cut at the last one, and the separators before it
    // stay as written.
    kxFileName::ExtractPathname(TY_WIDE("C:\\a/b\\c.txt"), folder);
    kxFileName::ExtractFilename(TY_WIDE("C:\\a/b\\c.txt"), name);
    EXPECT_EQ(U8(folder), "C:\\a/b");
    EXPECT_EQ(U8(name), "c.txt");
    // The string still holds the folder of the previous call, so a name without a folder has to
    // empty it.
    kxFileName::ExtractPathname(TY_WIDE("c.txt"), folder);
    EXPECT_EQ(U8(folder), "");
    // The canonical form uses backslashes, merges repeated separators, drops a trailing one and
    // resolves "." and "..". The double backslash that starts a share name is kept, and ".." does
    // not climb above the root of the drive.
    struct Case {
        const char* in;
        bool relative;
        const char* canonical;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c", false, "C:\\a\\c"},
        {"C:/a//b/", false, "C:\\a\\b"},
        {"\\\\server\\share\\x\\..\\y", false, "\\\\server\\share\\y"},
        {"/srv/x", false, "\\srv\\x"},
        {"C:\\..\\..", false, "C:\\"},
    };
    for (const Case& c : cases) {
        kxFileName f(W(c.in).text(), false);
        EXPECT_EQ(f.IsRelative(), c.relative) << c.in;
        EXPECT_EQ(U8(f.GetCanonicalName()), c.canonical) << c.in;
    }
    EXPECT_TRUE(kxFileName::IsRelativePath(TY_WIDE("data/x.txt")));
    // A relative name becomes absolute, so its beginning depends on the environment and only the
    // last four characters are compared.
    kxFileName relative(TY_WIDE("x\\y"), false);
    BaseString canonical = relative.GetCanonicalName();
    EXPECT_FALSE(kxFileName::IsRelativePath(canonical));
    EXPECT_EQ(U8(canonical).substr(U8(canonical).size() - 4), "\\x\\y");
}

TEST_F(FileLayer, DirectoryListingIsSortedAndCaseBlind) {
    // The files are created out of order and with mixed case, so a sorted result is not just the
    // order of creation.
    for (const char* n : {"b.TXT", "A.txt", "c.log", "a.txt2"})
        server.writeFile(std::string("list/") + n, "");
    server.makeFolder("list/Sub");
    auto names = [&](const char* pattern) {
        std::vector<std::string> out;
        kxDirectoryIterator it(server.path(std::string("list/") + pattern), 1);
        kxDirectoryItem item;
        while (it.GetNextItem(item))
            out.push_back(U8(item.GetName()) + (item.IsFolder() ? "/" : ""));
        return out;
    };
    EXPECT_EQ(names("*"), (std::vector<std::string>{"A.txt", "a.txt2", "b.TXT", "c.log", "Sub/"}));
    // Case is ignored, so b.TXT matches, but the pattern must cover the whole name, which leaves
    // out a.txt2.
    EXPECT_EQ(names("*.txt"), (std::vector<std::string>{"A.txt", "b.TXT"}));
    EXPECT_EQ(names("?.*"), (std::vector<std::string>{"A.txt", "a.txt2", "b.TXT", "c.log"}));
    // "*.*" also finds Sub, which has no dot, whereas "?.*" above needs one.
    EXPECT_EQ(names("*.*"),
              (std::vector<std::string>{"A.txt", "a.txt2", "b.TXT", "c.log", "Sub/"}));
    // A pattern without wildcards finds the entry whatever its case and returns the name as it is
    // stored.
    EXPECT_EQ(names("sub"), (std::vector<std::string>{"Sub/"}));
    EXPECT_TRUE(names("none*").empty());
    // A folder that does not exist gives an empty listing, not an error the caller has to catch.
    kxDirectoryIterator missing(server.path("nothing/*"), 1);
    kxDirectoryItem item;
    EXPECT_FALSE(missing.GetNextItem(item));

    Array<BaseString> files;
    // The matches are added after what the array already holds: one entry before and two matches
    // make three. They are full paths, not bare names, and the result is false when nothing
    // matches.
    files.add(W("kept"));
    EXPECT_TRUE(kxDirectoryIterator::GetWildCardFiles(server.path("list/*.txt"), files));
    ASSERT_EQ(files.getSize(), 3u);
    EXPECT_EQ(files[1], server.path("list/A.txt"));
    EXPECT_FALSE(kxDirectoryIterator::GetWildCardFiles(server.path("list/*.none"), files));
}

// The listing order in one pass is the two-pass definition: A-Z folded first, then code units.
TEST(DirectoryOrder, NameLessIsFoldedThenExact) {
    // "_" and "[" lie between "Z" and "a", so they show which way letters are folded. The accented
    // pair differs only in case but lies outside A-Z, so it is not folded. The four-byte character
    // takes two UTF-16 units.
    const char* names[] = {"", "a", "A", "b", "B", "ab", "aB", "Ab", "AB", "a_", "A_", "a[", "aZ",
                           "az", "_", "Z", "z", "a.b", "A.b", "ab", "abc", "ABC", "aBc", "\xC3\xA9",
                           "\xC3\x89", "e", "E\xC3\xA9", "Ea", "eA", "\xF0\x9F\x93\xA6",
                           // longer than the four units compared at once
                           "abcdefgh", "abcdEfgh", "ABCDefgh", "abcdefg", "abcdefghi",
                           "abcd\xC3\xA9"
                           "fgh",
                           "abcdefgH", "abcdefg_"};
    // "a" and "A" are equal when folded, so the exact comparison decides and puts "A" first. Names
    // that are the same in both steps are not less than each other.
    auto reference = [](const BaseString& a, const BaseString& b) {
        int folded = util::strcmpAdvanced(a.text(), b.text(), 1);
        return folded != 0 ? folded < 0 : util::strcmpAdvanced(a.text(), b.text(), 0) < 0;
    };
    // Takes each pair in both directions and each name with itself, so an order that contradicts
    // itself would show.
    for (const char* a : names)
        for (const char* b : names)
            EXPECT_EQ(kxDirectoryIterator::NameLess(W(a), W(b)), reference(W(a), W(b)))
                << a << " < " << b;
}

// A listing sorts by the keys it makes from what follows the units all its names share: the
// order is still NameLess, whatever the names share.
TEST(DirectoryOrder, ListingSortIsNameLess) {
    // Each prefix gives a set that shares at least that much. The three spellings of "package"
    // share no first unit across all of them, although they are equal when folded.
    const char* prefixes[] = {
        "", "p", "pack", "package", "PACKAGE", "Package", "\xC3\xA9t\xC3\xA9"};
    // The empty suffix leaves nothing after the shared part. The last two suffixes differ only in
    // the case of their tenth unit, so a comparison of the first few units cannot decide between
    // them.
    const char* suffixes[] = {"",
                              "1",
                              "10",
                              "2",
                              "a",
                              "A",
                              "_",
                              "[",
                              "abcd",
                              "abcD",
                              "ABCD",
                              "abcde",
                              "abcd1",
                              "ab",
                              "\xC3\xA9",
                              "\xC3\x89",
                              "\xF0\x9F\x93\xA6",
                              "aaaaaaaaaa",
                              "aaaaaaaaaA"};
    // The first set collects the names of all prefixes; the sets added behind it hold one prefix
    // each.
    std::vector<std::vector<BaseString>> sets(1);
    for (const char* prefix : prefixes) {
        sets.emplace_back();
        for (const char* suffix : suffixes) {
            const std::string name = std::string(prefix) + suffix;
            if (name.empty())
                continue;
            sets.back().push_back(W(name));
            sets.front().push_back(W(name)); // every name at once: nothing shared
        }
    }
    // Sorting brings equal names together, as std::unique needs. Names must be unique here because
    // the lookup of their kind below goes by name.
    std::sort(sets.front().begin(), sets.front().end(), kxDirectoryIterator::NameLess);
    sets.front().erase(std::unique(sets.front().begin(), sets.front().end()), sets.front().end());
    std::mt19937 shuffle(7);
    for (const std::vector<BaseString>& names : sets) {
        std::vector<BaseString> expected = names;
        std::sort(expected.begin(), expected.end(), kxDirectoryIterator::NameLess);
        for (int round = 0; round < 5; ++round) {
            std::vector<BaseString> given = names;
            std::shuffle(given.begin(), given.end(), shuffle);
            platform::FolderListing listing;
            // Names at even places are added as folders, the others as files, so the kind depends
            // on the shuffled order and not on the name.
            for (size_t i = 0; i < given.size(); ++i)
                listing.add(given[i].text(), given[i].length(), i % 2 == 0);
            listing.sort();
            ASSERT_EQ(listing.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(BaseString(listing.name(i), listing.length(i)), expected[i])
                    << "place " << i << " of " << U8(expected[0]) << "...";
                // Each name keeps its own kind.
                const size_t at = static_cast<size_t>(
                    std::find(given.begin(), given.end(), expected[i]) - given.begin());
                // Finds the place at which the name was added: one given at place 3 must still be
                // a file wherever sorting has moved it.
                EXPECT_EQ(listing.isFolder(i), at % 2 == 0) << U8(expected[i]);
            }
        }
    }
}

// Setting null removes a value, after which a default that is not empty must answer.
TEST(HostConfig, DirectoryOrder) {
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, TY_WIDE("C:\\perl\\bin\\perl.exe"));
    EXPECT_EQ(U8(kxOrvDir::GetDirectory(kxOrvDir::PerlInterpreter)), "C:\\perl\\bin\\perl.exe");
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, nullptr);
    EXPECT_FALSE(kxOrvDir::GetDirectory(kxOrvDir::PerlInterpreter).isEmpty());
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, TY_WIDE("C:\\srv"));
    kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, nullptr);
    EXPECT_FALSE(kxOrvDir::GetDirectory(kxOrvDir::GlobalsDirectory).isEmpty());
    // The settings are static and outlive the test, so the server root is taken back for the tests
    // that follow.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, nullptr);
}

TEST(PathMapping, PosixNativePaths) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows takes library paths as they are";
    // Only D is mapped; C has no mapping and stands for the root of the native file system. The
    // drive letter is matched without regard to case, quotes around a path are dropped, and a
    // relative path stays relative.
    kxOrvDir::MapDrive('D', "/data");
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"C:\\srv\\apps", "/srv/apps"},
        {"\"C:\\log dir\\out.log\"", "/log dir/out.log"},
        {"D:\\x", "/data/x"},
        {"d:/x", "/data/x"},
        {"\\srv\\tessaly", "/srv/tessaly"},
        {"/srv/tessaly", "/srv/tessaly"},
        {"\\\\server\\share", "//server/share"},
        {"C:", "/"},
        {"rel\\x", "rel/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::nativePath(W(c.in).text()), c.out) << c.in;
    // A path of this length must come through whole, so the conversion cannot rely on a short
    // fixed buffer.
    std::string huge(5000, 'a');
    EXPECT_EQ(platform::nativePath(W("C:\\" + huge).text()), "/" + huge);
    // The byte has to survive the way to wide text and back, or such a file could not be reached
    // by its name.
    EXPECT_EQ(platform::nativePath(W("C:\\bad\xFF").text()), "/bad\xFF"); // a name not in UTF-8
    // The drive map is shared by the whole process, so a leftover D would change paths in later
    // tests.
    kxOrvDir::ClearDriveMap();
}

} // namespace
} // namespace tessaly
