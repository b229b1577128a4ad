// copyfiles: what a specification collects, the copy list, the logs and the failures; and the
// round trip with deletefiles.
#include "FileCommandTest.h"

#include "host/Faults.h"
#include "host/platform.h"

#include <filesystem>

namespace tessaly {
namespace {

using host::Faults;
using host::FileOp;
using test::W;

// Runs copyfiles, and in some tests deletefiles after it, on a small file tree and compares what
// is left behind: the destination, the copy list, both logs and the result. The fixture builds the
// source tree for each test, and its helpers assemble the expected log and list lines from
// relative names in copying order. Failures come from real obstacles, such as a file where a
// folder should be, or from faults armed just before the command runs. Tests that loop over cases
// clear what the last one left, because the copy list is appended to and the logs are compared
// whole.
typedef std::vector<std::string> Lines;

// Takes the first list by value, so it can be extended and returned while the caller's list stays
// as it was. Nested calls put an expected log together section by section.
Lines joined(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Error lines less the system's reason at their end (" (text)"), which each must have.
Lines withoutReasons(Lines lines) {
    for (std::string& line : lines) {
        // Searches from the end, so a bracket earlier in the line, for example in a path, is not
        // mistaken for the start of the reason.
        size_t open = line.rfind(" (");
        // The test for npos comes first, so back() is not reached on an empty line. A line without
        // a reason is reported here and returned uncut.
        EXPECT_TRUE(open != std::string::npos && line.back() == ')') << line;
        if (open != std::string::npos)
            line.erase(open);
    }
    return lines;
}

// The source tree holds one example of each thing the walk treats specially: a hidden file, an
// empty folder, version control folders in two spellings of CVS, and x.txt, a folder whose name
// looks like that of a file. Changing the tree changes the counts and listings expected by many
// tests below.
class CopyFiles : public test::FileCommandTest {
protected:
    void SetUp() override {
        server.makeFolder("logs");
        server.writeFile("src/a.txt", "A");
        server.writeFile("src/b.dat", "B");
        server.writeFile("src/.hidden", "H");
        server.writeFile("src/sub/c.txt", "C");
        server.writeFile("src/sub/deeper/d.txt", "D");
        server.makeFolder("src/sub/empty");
        server.writeFile("src/sub/CVS/Entries", "cvs");
        server.writeFile("src/cvs/Root", "cvs");
        server.writeFile("src/.git/config", "git");
        server.writeFile("src/x.txt/inner.bin", "I");
    }
    // copyfiles with the destination, the copy list and both logs below the root.
    bool copyTo(const std::string& sources, bool recursive, const std::string& dest = "dest") {
        Lines words = {
            "-sources",           sources,   "-destdir",         at(dest),  "-copylist",
            at("lists/copy.lst"), "-stdout", at("logs/out.log"), "-stderr", at("logs/err.log")};
        // Goes last so that no word follows it: the parser would take a following word without a
        // dash as the value of -recursive, as a case of MissingArguments shows.
        if (recursive)
            words.push_back("-recursive");
        return copy(words);
    }
    // The five lines that open the log of a run with all its arguments, the first of them empty.
    // The source specification appears as it was given, not resolved.
    Lines header(const std::string& sources, const std::string& dest = "dest") const {
        return {"", "Copy Files", "Copy source specification: " + sources,
                "Destination directory: " + at(dest), "Copy list file: " + at("lists/copy.lst")};
    }
    // The "Copy" lines and the copy list lines for entries copied from a source folder to dest.
    Lines copyLines(const std::string& from, const Lines& names) const {
        // Names are relative and use backslashes, and the same name is put behind both folders:
        // sub\c.txt gives "Copy <from>\sub\c.txt -> <dest>\sub\c.txt". The target is fixed to the
        // folder dest, so tests with another destination cannot use this helper.
        Lines out;
        for (const std::string& n : names)
            out.push_back("Copy " + from + "\\" + n + " -> " + at("dest") + "\\" + n);
        return out;
    }
    // The copy list holds target paths alone, one to a line, in copying order. deletefiles logs
    // its results in that same order.
    Lines listed(const Lines& names) const {
        Lines out;
        for (const std::string& n : names)
            out.push_back(at("dest") + "\\" + n);
        return out;
    }
    // Gives an empty string when there is no error log, so a comparison with "" accepts both a log
    // that was never created and one that is empty.
    std::string errors() const {
        return server.exists("logs/err.log") ? server.readFile("logs/err.log") : "";
    }
};

// The folders are created while the tree is walked and the files are copied afterwards, which is
// why all the "Creating directory" lines stand before the count and the "Copy" lines after it. The
// empty folder is created too, but it adds nothing to the count of 6 or to the list, which names
// files alone.
TEST_F(CopyFiles, RecursivePatternThenDeleteRoundTrip) {
    const Lines names = {".hidden",         "a.txt", "b.dat", "sub\\c.txt", "sub\\deeper\\d.txt",
                         "x.txt\\inner.bin"};
    const std::string sources = at("src") + "\\*";
    // Seeds the list with a line from an earlier copy whose file does not exist. It shows that
    // copyfiles appends, and later that deletefiles carries on past a line it cannot match.
    server.writeFile("lists/copy.lst", at("old/file.txt") + "\n");
    EXPECT_TRUE(copyTo(sources, true));
    EXPECT_EQ(errors(), "");

    // depth first, each folder in listing order; CVS in any case and .git are left out
    EXPECT_EQ(lines("logs/out.log"),
              joined(joined(header(sources), {"Creating directory " + at("dest\\sub"),
                                              "Creating directory " + at("dest\\sub\\deeper"),
                                              "Creating directory " + at("dest\\sub\\empty"),
                                              "Creating directory " + at("dest\\x.txt"),
                                              "Number of files to copy: 6"}),
                     joined(copyLines(at("src"), names), {""})));
    // appended to what the list held
    EXPECT_EQ(lines("lists/copy.lst"), joined({at("old/file.txt")}, listed(names)));
    EXPECT_EQ(server.readFile("dest/sub/deeper/d.txt"), "D");
    EXPECT_EQ(server.readFile("dest/.hidden"), "H");
    EXPECT_TRUE(server.isFolder("dest/sub/empty"));
    EXPECT_FALSE(server.exists("dest/sub/CVS"));
    EXPECT_FALSE(server.exists("dest/cvs"));
    EXPECT_FALSE(server.exists("dest/.git"));

    // the same list undoes the copy; folders stay, and the older line names nothing
    EXPECT_TRUE(remove({"-filelist", at("lists/copy.lst"), "-stdout", at("logs/del.log")}));
    Lines deleted = {"Not found: " + at("old/file.txt")};
    for (const std::string& line : listed(names))
        deleted.push_back("Deleted " + line);
    EXPECT_EQ(
        lines("logs/del.log"),
        joined({"", "Delete Files", "File list: " + at("lists/copy.lst")}, joined(deleted, {""})));
    // The list goes away once it has been worked through, even though one of its lines was not
    // found.
    EXPECT_FALSE(server.exists("lists/copy.lst"));
    EXPECT_FALSE(server.exists("dest/sub/deeper/d.txt"));
    EXPECT_TRUE(server.isFolder("dest/sub/deeper"));
    EXPECT_TRUE(server.exists("src/sub/deeper/d.txt"));
}

TEST_F(CopyFiles, WhatASpecificationCollects) {
    struct Case {
        const char* name;
        std::string sources;
        bool recursive;
        std::string from; // the folder the entries are relative to
        // In copying order and relative to from; they serve for the source side, the target side
        // and the count.
        Lines names;
        Lines folders; // created below dest
    } cases[] = {
        {"single file", at("src/a.txt"), false, at("src"), {"a.txt"}, {}},
        {"hidden file", at("src/.hidden"), false, at("src"), {".hidden"}, {}},
        {"folder without recursive", at("src/sub"), false, at("src"), {}, {}},
        {"folder with recursive",
         at("src/sub"),
         true,
         at("src"),
         {"sub\\c.txt", "sub\\deeper\\d.txt"},
         {"sub", "sub\\deeper", "sub\\empty"}},
        // the folder's contents go into the destination itself
        {"folder with a trailing separator",
         at("src/sub") + "\\",
         true,
         at("src/sub"),
         {"c.txt", "deeper\\d.txt"},
         {"deeper", "empty"}},
        {"folder with trailing separators of both kinds",
         at("src/sub") + "/\\",
         true,
         at("src/sub"),
         {"c.txt", "deeper\\d.txt"},
         {"deeper", "empty"}},
        {"folder with a trailing separator without recursive",
         at("src/sub") + "\\",
         false,
         at("src/sub"),
         {},
         {}},
        {"pattern without recursive",
         at("src") + "\\*",
         false,
         at("src"),
         {".hidden", "a.txt", "b.dat"},
         {}},
        // matching folders are walked whole, whatever the pattern's extension
        {"extension pattern with recursive",
         at("src") + "\\*.txt",
         true,
         at("src"),
         {"a.txt", "x.txt\\inner.bin"},
         {"x.txt"}},
        {"question mark", at("src") + "\\?.TXT", false, at("src"), {"a.txt"}, {}},
        {"no match", at("src") + "\\*.none", true, at("src"), {}, {}},
    };
    for (const Case& c : cases) {
        // A list left from the case before would be appended to, and files in dest would hide what
        // this case really copied.
        server.remove("dest");
        server.remove("lists");
        server.remove("logs");
        server.makeFolder("logs");
        EXPECT_TRUE(copyTo(c.sources, c.recursive)) << c.name;
        EXPECT_EQ(errors(), "") << c.name;
        Lines creating;
        for (const std::string& f : c.folders)
            creating.push_back("Creating directory " + at("dest") + "\\" + f);
        // The count is logged even when it is 0. The "Copy" lines and the empty line that closes
        // the log follow only when there is something to copy, so "no match" ends with "Number of
        // files to copy: 0".
        Lines expected = joined(joined(header(c.sources), creating),
                                {"Number of files to copy: " + std::to_string(c.names.size())});
        if (!c.names.empty())
            expected = joined(joined(expected, copyLines(c.from, c.names)), {""});
        EXPECT_EQ(lines("logs/out.log"), expected) << c.name;
        EXPECT_EQ(lines("lists/copy.lst"), listed(c.names)) << c.name;
        // the destination and the list's folder exist even when nothing was copied
        EXPECT_TRUE(server.isFolder("dest")) << c.name;
        EXPECT_TRUE(server.isFolder("lists")) << c.name;
        EXPECT_EQ(server.exists("lists/copy.lst"), !c.names.empty()) << c.name;
    }
}

TEST_F(CopyFiles, RelativeSourceIsReadFromTheCurrentFolder) {
    // A bare name has no folder part; it must not turn into a name below the root folder.
    namespace fs = std::filesystem;
    fs::path previous = fs::current_path();
    fs::current_path(fs::u8path(server.nativePath("src")));
    // The results are stored and checked after the current folder has been restored. That folder
    // belongs to the whole process, so leaving it changed would affect whatever runs later in it.
    bool single = copyTo("a.txt", false);
    bool pattern = copyTo("?.dat", false);
    fs::current_path(previous);
    EXPECT_TRUE(single);
    EXPECT_TRUE(pattern);
    EXPECT_EQ(errors(), "");
    // Both runs append to the same list, so the file found by name comes before the one found by
    // pattern.
    EXPECT_EQ(lines("lists/copy.lst"), listed({"a.txt", "b.dat"}));
    EXPECT_EQ(server.readFile("dest/b.dat"), "B");
    Lines out = lines("logs/out.log");
    // The log shows the source just as it was given, with no folder or separator before it.
    // copyLines cannot build this line because it puts a folder and a backslash in front of the
    // name.
    EXPECT_NE(std::find(out.begin(), out.end(), "Copy a.txt -> " + at("dest/a.txt")), out.end());
}

// The second run adds a second line for the same target. On deletion the first line removes the
// file and the second finds it gone, which is logged but does not make the command fail.
TEST_F(CopyFiles, CopyingTwiceListsTwiceAndDeletionStillSucceeds) {
    EXPECT_TRUE(copyTo(at("src/a.txt"), false));
    EXPECT_TRUE(copyTo(at("src/a.txt"), false));
    EXPECT_EQ(lines("lists/copy.lst"), joined(listed({"a.txt"}), listed({"a.txt"})));
    EXPECT_TRUE(remove({"-filelist", at("lists/copy.lst"), "-stdout", at("logs/del.log")}));
    EXPECT_EQ(lines("logs/del.log"),
              Lines({"", "Delete Files", "File list: " + at("lists/copy.lst"),
                     "Deleted " + at("dest/a.txt"), "Not found: " + at("dest/a.txt"), ""}));
    EXPECT_FALSE(server.exists("lists/copy.lst"));
}

// The arguments are checked before anything on disk is touched, so neither the destination nor the
// list's folder appears. An option that is absent, misspelt in case or given an empty value ends
// in the same message. In the case with -recursive the list path becomes the value of that option,
// and no copylist is left.
TEST_F(CopyFiles, MissingArguments) {
    const std::string missing = "ERROR: CopyPkgFiles::CopyFilesBySpec: Missing required argument "
                                "values (sources, destdir, copylist)";
    const std::string src = at("src/a.txt"), dest = at("dest"), list = at("lists/copy.lst");
    struct Case {
        const char* name;
        Lines words;
    } cases[] = {
        {"nothing", {}},
        {"no sources", {"-destdir", dest, "-copylist", list}},
        {"no destdir", {"-sources", src, "-copylist", list}},
        {"no copylist", {"-sources", src, "-destdir", dest}},
        {"option names are case-sensitive", {"-Sources", src, "-destdir", dest, "-copylist", list}},
        {"recursive swallows the path", {"-sources", src, "-destdir", dest, "-recursive", list}},
        {"empty value", {"-sources", "", "-destdir", dest, "-copylist", list}},
    };
    for (const Case& c : cases) {
        server.remove("logs");
        server.makeFolder("logs");
        // The log options follow the words of the case, so the refusal can be read from the files
        // even though the command did no copying.
        Lines words =
            joined(c.words, {"-stdout", at("logs/out.log"), "-stderr", at("logs/err.log")});
        EXPECT_FALSE(copy(words)) << c.name;
        // The title is written before the check, and the lines with the source and destination are
        // not reached.
        EXPECT_EQ(lines("logs/out.log"), Lines({"", "Copy Files"})) << c.name;
        EXPECT_EQ(lines("logs/err.log"), Lines({missing})) << c.name;
        EXPECT_FALSE(server.exists("dest")) << c.name;
        EXPECT_FALSE(server.exists("lists")) << c.name;
    }
    // With no words there are no log files either, so the result is all that can be checked.
    EXPECT_FALSE(copy({}));
}

// A plain path that does not exist is a failure, unlike a pattern that matches nothing, which
// succeeds with a count of 0. The log stops after the header: the run fails while it is still
// collecting, before a count is written.
TEST_F(CopyFiles, SourceThatDoesNotExist) {
    const std::string sources = at("src/nope.txt");
    EXPECT_FALSE(copyTo(sources, true));
    Lines err = lines("logs/err.log");
    // One failure takes three lines: the message with its reason, then two lines naming functions
    // the exception passed through. This must be an assertion that ends the test, because the
    // lines are indexed below.
    ASSERT_EQ(err.size(), 3u);
    // the reason in brackets is the host's own text
    const std::string first =
        "ERROR: CopyPkgFiles::CopyFilesBySpec: Tessaly exception: Not found: " + sources + " (";
    EXPECT_EQ(err[0].substr(0, first.size()), first);
    EXPECT_EQ(err[0].back(), ')');
    EXPECT_EQ(err[1], "CopyPkgFiles::ExpandSources: Tessaly exception caught");
    EXPECT_EQ(err[2], "CopyPkgFiles::CollectDeepFiles: Tessaly exception caught");
    EXPECT_EQ(lines("logs/out.log"), header(sources));
    EXPECT_FALSE(server.exists("lists/copy.lst"));
    EXPECT_EQ(entries("dest"), Lines());
}

// The walk creates folders as it meets them, so an obstacle can appear after some have been made.
// In the last case sub, sub\deeper and sub\empty are created before the walk comes to the folder
// src\x.txt, whose place in dest is taken by a file. Folders created up to that point are not
// taken away again, but no file is copied.
TEST_F(CopyFiles, DestinationThatCannotBeCreated) {
    struct Case {
        const char* name;
        std::string blocker; // a file where a folder should be
        std::string dest;
        std::string failing; // the folder reported
        Lines created;       // "Creating directory" lines before it
    } cases[] = {
        {"file below the destination's path", "blocker", "blocker/dest", "blocker/dest", {}},
        {"file at the destination", "blocker", "blocker", "blocker", {}},
        {"file at a subfolder's place",
         "dest/x.txt",
         "dest",
         "dest/x.txt",
         {"dest/sub", "dest/sub/deeper", "dest/sub/empty"}},
    };
    for (const Case& c : cases) {
        server.remove("dest");
        server.remove("blocker");
        server.remove("lists");
        server.remove("logs");
        server.makeFolder("logs");
        // Written after the clean-up, since two of the cases put the blocker at a path the
        // clean-up removes and the third puts it inside dest.
        server.writeFile(c.blocker, "in the way");
        EXPECT_FALSE(copyTo(at("src") + "\\*", true, c.dest)) << c.name;
        Lines expected = header(at("src") + "\\*", c.dest);
        for (const std::string& f : c.created)
            expected.push_back("Creating directory " + at(f));
        // The line is logged before the attempt, so the folder that could not be created appears
        // here as well as in the error log.
        expected.push_back("Creating directory " + at(c.failing));
        EXPECT_EQ(lines("logs/out.log"), expected) << c.name;
        EXPECT_EQ(lines("logs/err.log"),
                  Lines({"ERROR: CopyPkgFiles::CollectDeepFiles: Failed to create directory " +
                         at(c.failing)}))
            << c.name;
        // nothing copied, not even the files collected before the failure
        EXPECT_FALSE(server.exists("lists/copy.lst")) << c.name;
        EXPECT_FALSE(server.exists("dest/a.txt")) << c.name;
        EXPECT_EQ(server.readFile(c.blocker), "in the way") << c.name;
    }
}

TEST_F(CopyFiles, FileThatCannotBeCopied) {
    // Armed for one copy of b.dat, so .hidden and a.txt go through and the failure can be pinned
    // to a single file.
    Faults::failNext(FileOp::Copy, W("b.dat"));
    EXPECT_FALSE(copyTo(at("src") + "\\*", false));
    EXPECT_EQ(withoutReasons(lines("logs/err.log")),
              Lines({"ERROR: CopyPkgFiles::CopyFilesBySpec: Failed to copy " + at("src") +
                     "\\b.dat to " + at("dest") + "\\b.dat"}));
    // every file is recorded before it is copied, the failed one too (the delete finds it gone)
    EXPECT_EQ(lines("lists/copy.lst"), listed({".hidden", "a.txt", "b.dat"}));
    EXPECT_FALSE(server.exists("dest/b.dat"));
    // The log alone does not tell success from failure: the "Copy" line of b.dat is written
    // although the copy failed. The error log and the false result carry that news.
    EXPECT_EQ(lines("logs/out.log"),
              joined(joined(header(at("src") + "\\*"), {"Number of files to copy: 3"}),
                     joined(copyLines(at("src"), {".hidden", "a.txt", "b.dat"}), {""})));
}

// A failed copy costs one file, but a list that cannot be kept ends the run, since deletefiles
// knows only what the list names. Both cases must therefore leave dest without files, whether the
// list fails on opening or at the first write.
TEST_F(CopyFiles, CopyListThatCannotBeWritten) {
    const std::string openFailed =
        "ERROR: CopyPkgFiles::CopyFilesBySpec: Failed to open copy list " + at("lists/copy.lst");
    const std::string writeFailed =
        "ERROR: CopyPkgFiles::CopyFilesBySpec: Failed to write copy list " + at("lists/copy.lst");
    struct Case {
        const char* name;
        FileOp op;
        std::string error;
        Lines copied; // files in dest afterwards
    } cases[] = {
        // a copy the list does not record would never be deleted: nothing is copied
        {"list cannot be opened", FileOp::OpenAppend, openFailed, {}},
        // the new copy that could not be recorded is taken away again, and copying stops
        {"list cannot be written", FileOp::Write, writeFailed, {}},
    };
    for (const Case& c : cases) {
        server.remove("dest");
        server.remove("lists");
        server.remove("logs");
        server.makeFolder("logs");
        // The name limits the fault to the list. A write fault without it could hit a copied file
        // or a log instead.
        Faults::failNext(c.op, W("copy.lst"));
        EXPECT_FALSE(copyTo(at("src") + "\\*", false)) << c.name;
        EXPECT_EQ(lines("logs/err.log"), Lines({c.error})) << c.name;
        EXPECT_EQ(entries("dest"), c.copied) << c.name;
        EXPECT_EQ(lines("lists/copy.lst"), Lines()) << c.name;
    }
}

TEST_F(CopyFiles, QuotedLogPathWithASpace) {
    server.makeFolder("log dir");
    const std::string quoted = "\"" + at("log dir/copy.log") + "\"";
    EXPECT_FALSE(copy({"-sources", at("src/nope"), "-destdir", at("dest"), "-copylist",
                       at("lists/copy.lst"), "-stdout", quoted, "-stderr", quoted}));
    // A single entry with the plain name shows that the quotes were removed and that the path was
    // not cut at the space.
    EXPECT_EQ(entries("log dir"), Lines({"copy.log"}));
    Lines out = lines("log dir/copy.log");
    // Both streams go to one file: five header lines followed by three lines for the missing
    // source make 8.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(Lines(out.begin(), out.begin() + 5), header(at("src/nope")));
    // rfind with position 0 can match only at the start of the line, so a result of 0 means
    // "begins with".
    EXPECT_EQ(
        out[5].rfind("ERROR: CopyPkgFiles::CopyFilesBySpec: Tessaly exception: Not found: ", 0),
        0u);
}

// The link tree\a\loop points back to tree, so a walk that followed it would go through
// a\loop\a\loop without end. The link is skipped with a line in the ordinary log; it is no error,
// gets no folder in dest and leaves the result true. top.txt comes before a\f.txt because a
// folder's own files are taken before the contents of its subfolders.
TEST_F(CopyFiles, FolderLinkCycleIsWalkedOnce) {
    if (platform::isWindows())
        GTEST_SKIP() << "making folder links needs a privilege that Windows test runs lack";
    server.writeFile("tree/top.txt", "T");
    server.writeFile("tree/a/f.txt", "F");
    std::error_code ec;
    std::filesystem::create_directory_symlink(
        std::filesystem::u8path(server.nativePath("tree")),
        std::filesystem::u8path(server.nativePath("tree/a/loop")), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(copyTo(at("tree") + "\\*", true));
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(
        lines("logs/out.log"),
        joined(joined(header(at("tree") + "\\*"), {"Creating directory " + at("dest/a"),
                                                   "Skipping " + at("tree") +
                                                       "\\a\\loop: the folder link leads back to "
                                                       "a folder being copied",
                                                   "Number of files to copy: 2"}),
               joined(copyLines(at("tree"), {"top.txt", "a\\f.txt"}), {""})));
    EXPECT_EQ(entries("dest/a"), Lines({"f.txt"}));
}

// The link b points to a, but the walk has already left a when it reaches b, so nothing leads back
// to a folder still being walked. The file is copied under both names. Remembering every folder
// ever visited, instead of those on the current path, would wrongly drop b\f.txt.
TEST_F(CopyFiles, LinkToASiblingIsNoCycle) {
    if (platform::isWindows())
        GTEST_SKIP() << "making folder links needs a privilege that Windows test runs lack";
    server.writeFile("tree/a/f.txt", "F");
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::filesystem::u8path(server.nativePath("tree/a")),
                                              std::filesystem::u8path(server.nativePath("tree/b")),
                                              ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(copyTo(at("tree") + "\\*", true));
    EXPECT_EQ(lines("lists/copy.lst"), listed({"a\\f.txt", "b\\f.txt"}));
}

TEST_F(CopyFiles, AFailedWriteLeavesTheOldTargetOrNothing) {
    // a full disk while the copy is written: the target is never half there
    server.writeFile("dest/a.txt", "old");
    // Both faults are armed before one run. Two error lines then show that copying goes on after
    // a.txt has failed.
    Faults::failNext(FileOp::Write, W("a.txt"));
    Faults::failNext(FileOp::Write, W("b.dat"));
    EXPECT_FALSE(copyTo(at("src") + "\\*", false));
    EXPECT_EQ(withoutReasons(lines("logs/err.log")),
              Lines({"ERROR: CopyPkgFiles::CopyFilesBySpec: Failed to copy " + at("src") +
                         "\\a.txt to " + at("dest") + "\\a.txt",
                     "ERROR: CopyPkgFiles::CopyFilesBySpec: Failed to copy " + at("src") +
                         "\\b.dat to " + at("dest") + "\\b.dat"}));
    EXPECT_EQ(server.readFile("dest/a.txt"), "old");
    // no temporary file is left behind; the file the package did not put there is kept
    EXPECT_EQ(entries("dest"), Lines({".a.txt.~tykept", ".hidden", "a.txt"}));
    EXPECT_EQ(lines("lists/copy.lst"), listed({".hidden", "a.txt", "b.dat"}));

    // a copy that cannot be renamed into place is no copy either
    Faults::failNext(FileOp::Rename, W("a.txt"));
    // Here the data is written completely and the last step fails, so the old target must still be
    // in place and the temporary copy must be gone.
    EXPECT_FALSE(copyTo(at("src/a.txt"), false));
    EXPECT_EQ(server.readFile("dest/a.txt"), "old");
    EXPECT_EQ(entries("dest"), Lines({".a.txt.~tykept", ".hidden", "a.txt"}));

    // and one that succeeds replaces the target whole
    EXPECT_TRUE(copyTo(at("src/a.txt"), false));
    EXPECT_EQ(server.readFile("dest/a.txt"), "A");
    EXPECT_EQ(entries("dest"), Lines({".a.txt.~tykept", ".hidden", "a.txt"}));
    // the delete puts the old file back
    EXPECT_TRUE(remove({"-filelist", at("lists/copy.lst")}));
    // The runs above have listed a.txt more than once. The old file, once it is back in place,
    // must survive the further lines that name it, and the kept copy must no longer lie beside it.
    EXPECT_EQ(server.readFile("dest/a.txt"), "old");
    EXPECT_EQ(entries("dest"), Lines({"a.txt"}));
}

TEST_F(CopyFiles, TheTemporaryCopyIsRemovedThroughTheFileLayer) {
    // the cleanup of a failed copy is a delete like any other: the hook sees it and may fail it
    const std::string target = at("dest") + "\\a.txt";
    Lines deleted;
    // Returning true makes the operation fail. The write is refused under the name of the final
    // target, while the delete that follows is reported under the name of the temporary file. The
    // hook records each delete and refuses it, so the leftover can be inspected.
    Faults::setHook([&](FileOp op, const BaseString& path) {
        if (op == FileOp::Delete) {
            deleted.push_back(test::U8(path));
            return true;
        }
        return op == FileOp::Write && test::U8(path) == target;
    });
    EXPECT_FALSE(copyTo(at("src/a.txt"), false));
    // The hook holds references to local variables of this test, so it has to go before they do.
    Faults::clear();
    ASSERT_EQ(deleted.size(), 1u);
    // Compared by its beginning only, because the rest of the temporary name is not fixed.
    EXPECT_EQ(deleted[0].rfind(at("dest") + "\\.a.txt.~ty", 0), 0u) << deleted[0];
    // the refused delete leaves the temporary file, and nothing else
    Lines left = entries("dest");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".a.txt.~ty", 0), 0u) << left[0];
}

// Four ways of naming one file as both source and target. Comparing the paths as text would catch
// the first; the others need the files themselves to be compared, because a dot segment, a folder
// link and a hard link give different paths to the same data.
TEST_F(CopyFiles, AFileIsNeverCopiedOntoItself) {
    server.makeFolder("twin");
    std::error_code ec;
    std::filesystem::create_hard_link(std::filesystem::u8path(server.nativePath("src/b.dat")),
                                      std::filesystem::u8path(server.nativePath("twin/b.dat")), ec);
    // Saved now because ec is used again for the folder link. Some file systems have no hard
    // links, and the case that needs one is then left out.
    bool hardLink = !ec;
    if (!platform::isWindows()) {
        std::filesystem::create_directory_symlink(
            std::filesystem::u8path(server.nativePath("src")),
            std::filesystem::u8path(server.nativePath("link")), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    struct Case {
        const char* name;
        std::string sources;
        std::string dest;
        std::string from; // as the copy names it
        bool posixOnly;
    } cases[] = {
        {"same path", at("src/a.txt"), "src", at("src") + "\\a.txt", false},
        {"another spelling", at("src") + "\\.\\a.txt", "src", at("src") + "\\.\\a.txt", false},
        {"a folder link as destination", at("src/a.txt"), "link", at("src") + "\\a.txt", true},
        {"a hard link at the destination", at("src/b.dat"), "twin", at("src") + "\\b.dat", false},
    };
    for (const Case& c : cases) {
        if (c.posixOnly && platform::isWindows())
            continue;
        if (c.dest == "twin" && !hardLink)
            continue;
        server.remove("lists");
        server.remove("logs");
        server.makeFolder("logs");
        EXPECT_FALSE(copyTo(c.sources, false, c.dest)) << c.name;
        EXPECT_EQ(lines("logs/err.log"),
                  Lines({"ERROR: CopyPkgFiles::CopyFilesBySpec: Refusing to copy " + c.from +
                         " onto itself"}))
            << c.name;
        // not recorded: the matching delete would remove the original
        EXPECT_EQ(lines("lists/copy.lst"), Lines()) << c.name;
        // Copying a file onto itself could empty it, so the contents are checked and not just that
        // the file exists.
        EXPECT_EQ(server.readFile("src/a.txt"), "A") << c.name;
        EXPECT_EQ(server.readFile("src/b.dat"), "B") << c.name;
    }
}

TEST_F(CopyFiles, ALinkAtTheDestinationIsSomeoneElsesEvenWhenItLeadsNowhere) {
    // One look at the destination that follows nothing must still see a dangling link.
    if (platform::isWindows())
        GTEST_SKIP() << "symbolic links need privileges there";
    namespace fs = std::filesystem;
    server.makeFolder("dest");
    const fs::path link = fs::u8path(server.nativePath("dest/a.txt"));
    fs::create_symlink(fs::u8path(server.nativePath("nowhere")), link);
    ASSERT_TRUE(copyTo(at("src/a.txt"), false)) << errors();
    EXPECT_EQ(server.readFile("dest/a.txt"), "A");
    // symlink_status looks at the link itself. Following the link would report its missing target
    // and say nothing about what stands at this path.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    const fs::path kept = fs::u8path(server.nativePath("dest/.a.txt.~tykept"));
    // The link was moved aside as a link, still dangling, and the copy became a regular file at
    // the old place instead of being written through to the link's target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kept))) << kept;
    EXPECT_EQ(lines("lists/copy.lst"), listed({"a.txt"}));
}

// The destination lies inside the source, so a walk that entered it would copy the copy. The first
// round starts without that folder and the second finds it filled. Both must give the same tree,
// so a repeated copy does not nest one level deeper.
TEST_F(CopyFiles, ARecursiveCopyNeverDescendsIntoItsDestination) {
    server.remove("src/x.txt");
    server.remove("src/cvs");
    server.remove("src/sub/CVS");
    for (int round = 0; round < 2; ++round) {
        server.remove("logs");
        server.makeFolder("logs");
        EXPECT_TRUE(copyTo(at("src"), true, "src/copy")) << round;
        EXPECT_EQ(errors(), "") << round;
        Lines out = lines("logs/out.log");
        EXPECT_NE(std::find(out.begin(), out.end(),
                            "Skipping " + at("src") + "\\copy: it is the destination folder"),
                  out.end())
            << round;
        // the folder is recreated below the destination once, without the destination in it
        EXPECT_EQ(entries("src/copy"), Lines({"src"})) << round;
        EXPECT_EQ(entries("src/copy/src"), Lines({".hidden", "a.txt", "b.dat", "sub"})) << round;
        EXPECT_EQ(server.readFile("src/copy/src/sub/deeper/d.txt"), "D") << round;
    }
    // the contents of a folder into a subfolder of it
    server.remove("logs");
    server.makeFolder("logs");
    // Now src\copy is an ordinary folder left by the rounds above and is copied like the others.
    // The destination is sub\inner, so sub is recreated without inner in it.
    EXPECT_TRUE(copyTo(at("src") + "\\", true, "src/sub/inner"));
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(entries("src/sub/inner"), Lines({".hidden", "a.txt", "b.dat", "copy", "sub"}));
    EXPECT_EQ(entries("src/sub/inner/sub"), Lines({"c.txt", "deeper", "empty"}));
}

TEST_F(CopyFiles, ANameThatIsNotUtf8IsCopiedListedAndDeletedByItsBytes) {
    if (platform::isWindows())
        GTEST_SKIP()
            << "Windows names are UTF-16; only POSIX names can hold bytes that are not UTF-8";
    // Latin-1 "café.txt" and a stray continuation byte, as an old tool might have written them
    const std::string latin = "caf\xE9.txt", stray = "x\x80y.dat";
    for (const std::string& name : {latin, stray}) {
        std::FILE* f = std::fopen((server.nativePath("odd") + "/" + name).c_str(), "wb");
        // The first attempt fails while the folder odd does not exist yet. It is then made and the
        // file opened again; the second name opens at once.
        if (!f) {
            server.makeFolder("odd");
            f = std::fopen((server.nativePath("odd") + "/" + name).c_str(), "wb");
        }
        ASSERT_NE(f, nullptr) << name;
        // Each file holds its own name, so reading a copy back shows which source it came from.
        std::fputs(name.c_str(), f);
        std::fclose(f);
    }
    EXPECT_TRUE(copyTo(at("odd") + "\\*", false));
    EXPECT_EQ(errors(), "");
    // the list holds the names' own bytes
    EXPECT_EQ(lines("lists/copy.lst"), listed({latin, stray}));
    EXPECT_EQ(entries("dest"), Lines({latin, stray}));
    EXPECT_EQ(server.readFile("dest/" + latin), latin);

    EXPECT_TRUE(remove({"-filelist", at("lists/copy.lst"), "-stdout", at("logs/del.log")}));
    EXPECT_EQ(lines("logs/del.log"),
              Lines({"", "Delete Files", "File list: " + at("lists/copy.lst"),
                     "Deleted " + at("dest") + "\\" + latin, "Deleted " + at("dest") + "\\" + stray,
                     ""}));
    EXPECT_EQ(entries("dest"), Lines());
    EXPECT_FALSE(server.exists("lists/copy.lst"));
    // The originals are still there: the deletion went by the target paths in the list, although
    // the names are the same in both folders.
    EXPECT_EQ(entries("odd"), Lines({latin, stray}));
}

} // namespace
} // namespace tessaly
