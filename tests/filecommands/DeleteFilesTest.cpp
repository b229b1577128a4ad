// deletefiles: the list file, its messages and its failures.
#include "FileCommandTest.h"

#include "host/Faults.h"
#include "host/platform.h"

namespace tessaly {
namespace {

using host::Faults;
using host::FileOp;
using test::W;

typedef std::vector<std::string> Lines;

// Fixture for the runs of the delete command. A test lays out files with server, writes a list,
// calls remove and then checks three things: the return value, which files and lists are left, and
// the exact log lines.
class DeleteFiles : public test::FileCommandTest {
protected:
    // Writes the list file from lines that name files below the root ("@name") or anything else.
    void writeList(const std::string& relative, const Lines& entries, const char* end = "\n") {
        std::string text;
        // The parentheses matter: + binds tighter than ?:, so without them end would be added only
        // to entries taken as they are. "@pkg/a.txt" becomes at("pkg/a.txt") plus end, while a
        // lone "@" is kept as it stands. The last line gets its end too, so tests that need an
        // unfinished last line write the list themselves.
        for (const std::string& e : entries)
            text += (e.size() > 1 && e[0] == '@' ? at(e.substr(1)) : e) + end;
        server.writeFile(relative, text);
    }
    // Sends output and errors to two separate files, so a test can tell a reported failure from a
    // progress line.
    bool removeWithLogs(const std::string& list) {
        return remove(
            {"-filelist", at(list), "-stdout", at("logs/out.log"), "-stderr", at("logs/err.log")});
    }
    // The lines a run logs once it has a list path, starting with a blank one. Tests add the
    // per-file lines and the blank line that closes the run.
    Lines header(const std::string& list) const {
        return {"", "Delete Files", "File list: " + at(list)};
    }
    // Takes a by value, so it can be extended and returned while the caller's list stays as it
    // was.
    static Lines joined(Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    void SetUp() override { server.makeFolder("logs"); }
};

TEST_F(DeleteFiles, DeletesEveryListedFileThenTheList) {
    server.writeFile("pkg/a.txt", "a");
    server.writeFile("pkg/b c.txt", "b");
    server.writeFile("pkg/keep.txt", "k");
    // blanks around paths, blank and whitespace-only lines, a path twice, CRLF line ends
    server.writeFile("list.txt", "  " + at("pkg/a.txt") + "\t\r\n\r\n \t \r\n\xC2\xA0\r\n" +
                                     at("pkg/b c.txt") + "\xC2\xA0\r\n" + at("pkg/a.txt"));
    // The log already has a line, and the expected output starts with it: a run appends to its log
    // and does not replace it.
    server.writeFile("logs/out.log", "earlier\n");
    EXPECT_TRUE(removeWithLogs("list.txt"));
    EXPECT_FALSE(server.exists("pkg/a.txt"));
    EXPECT_FALSE(server.exists("pkg/b c.txt"));
    EXPECT_TRUE(server.exists("pkg/keep.txt"));
    EXPECT_FALSE(server.exists("list.txt"));
    // The list's last line has no line end and still counts. It repeats a.txt, which the first
    // line has already deleted, so it gives "Not found" without turning the run into a failure.
    // The space inside "b c.txt" survives the trimming, the no-break space after it does not.
    EXPECT_EQ(lines("logs/out.log"),
              joined(joined({"earlier"}, header("list.txt")),
                     {"Deleted " + at("pkg/a.txt"), "Deleted " + at("pkg/b c.txt"),
                      "Not found: " + at("pkg/a.txt"), ""}));
    EXPECT_EQ(server.readFile("logs/err.log"), "");
}

TEST_F(DeleteFiles, EmptyOrMissingListSucceeds) {
    struct Case {
        const char* name;
        const char* content; // null: no list file
    } cases[] = {{"missing", nullptr}, {"empty", ""}, {"blank lines only", "\n \r\n\t\n"}};
    for (const Case& c : cases) {
        // Logs are appended to, so without a new folder the second case would also find the header
        // lines of the first.
        server.remove("logs");
        server.makeFolder("logs");
        if (c.content)
            server.writeFile("list.txt", c.content);
        EXPECT_TRUE(removeWithLogs("list.txt")) << c.name;
        // Says something only for the two cases that write a list: a list without paths is deleted
        // like one that was worked through.
        EXPECT_FALSE(server.exists("list.txt")) << c.name;
        EXPECT_EQ(lines("logs/out.log"), joined(header("list.txt"), {""})) << c.name;
        EXPECT_EQ(server.readFile("logs/err.log"), "") << c.name;
    }
}

TEST_F(DeleteFiles, MissingListValue) {
    const std::string missing = "ERROR: CopyPkgFiles::DeleteFilesInList: Missing required argument "
                                "value (filelist)";
    struct Case {
        const char* name;
        Lines words;
    } cases[] = {
        {"no filelist option", {}},
        {"option names are case-sensitive", {"-FileList", "@list.txt"}},
        {"a value never begins with -", {"-filelist", "-recursive"}},
        {"positional list path", {"@list.txt"}},
    };
    server.writeFile("pkg/a.txt", "a");
    writeList("list.txt", {"@pkg/a.txt"});
    for (const Case& c : cases) {
        server.remove("logs");
        server.makeFolder("logs");
        Lines words;
        for (const std::string& w : c.words)
            words.push_back(w[0] == '@' ? at(w.substr(1)) : w);
        // The log options come after the words of the case, so the checks below also show that
        // they are still understood after a wrong or incomplete option.
        words.insert(words.end(), {"-stdout", at("logs/out.log"), "-stderr", at("logs/err.log")});
        EXPECT_FALSE(remove(words)) << c.name;
        // The output stops after the title: with no list path there is neither a "File list:" line
        // nor a closing blank one.
        EXPECT_EQ(lines("logs/out.log"), Lines({"", "Delete Files"})) << c.name;
        EXPECT_EQ(lines("logs/err.log"), Lines({missing})) << c.name;
    }
    // Checked once after the loop, as the list is written once before it: none of the cases may
    // have touched the list or the file it names.
    EXPECT_TRUE(server.exists("pkg/a.txt"));
    EXPECT_TRUE(server.exists("list.txt"));
    // only the command name: nothing to parse, nothing to log to, still a failure
    EXPECT_FALSE(remove({}));
}

TEST_F(DeleteFiles, FileThatCannotBeDeletedKeepsTheList) {
    const std::string failed = "ERROR: CopyPkgFiles::DeleteFilesInList: Failed to delete ";
    struct Case {
        const char* name;
        bool errorLog;
    } cases[] = {{"with an error log", true}, {"without an error log", false}};
    for (const Case& c : cases) {
        server.remove("logs");
        server.makeFolder("logs");
        server.writeFile("pkg/a.txt", "a");
        server.writeFile("pkg/locked.txt", "b");
        server.writeFile("pkg/z.txt", "z");
        // A second kind of failure that needs no injected fault: the entry exists but is a folder,
        // which the command reports as an error and leaves in place.
        server.makeFolder("pkg/folder");
        writeList("list.txt", {"@pkg/a.txt", "@pkg/locked.txt", "@pkg/folder", "@pkg/z.txt"});
        // Set again for each case, because a fault is used up by the delete it makes fail.
        Faults::failNext(FileOp::Delete, W("locked.txt"));
        Lines words = {"-filelist", at("list.txt"), "-stdout", at("logs/out.log")};
        if (c.errorLog)
            words.insert(words.end(), {"-stderr", at("logs/err.log")});
        EXPECT_FALSE(remove(words)) << c.name;
        // the others are still deleted, the failed ones and the list stay
        EXPECT_FALSE(server.exists("pkg/a.txt")) << c.name;
        EXPECT_FALSE(server.exists("pkg/z.txt")) << c.name;
        EXPECT_TRUE(server.exists("pkg/locked.txt")) << c.name;
        EXPECT_TRUE(server.isFolder("pkg/folder")) << c.name;
        EXPECT_TRUE(server.exists("list.txt")) << c.name;
        // The same output is expected in both cases: without an error log the failures are not
        // written to the output log instead, and only the return value and the kept list show
        // them.
        EXPECT_EQ(lines("logs/out.log"),
                  joined(header("list.txt"),
                         {"Deleted " + at("pkg/a.txt"), "Deleted " + at("pkg/z.txt"), ""}))
            << c.name;
        Lines errors = lines("logs/err.log");
        if (!c.errorLog) {
            EXPECT_FALSE(server.exists("logs/err.log"));
            continue;
        }
        // ASSERT and not EXPECT, since the loop below reads errors[0] and errors[1] and must not
        // run on a shorter list.
        ASSERT_EQ(errors.size(), 2u) << c.name;
        // the reason in brackets is the host's own text
        for (size_t i = 0; i < 2; ++i) {
            std::string path = at(i == 0 ? "pkg/locked.txt" : "pkg/folder");
            // Compares everything up to the opening bracket; the 2 is the length of " (". The
            // errors follow the order of the list, locked.txt before the folder.
            EXPECT_EQ(errors[i].substr(0, failed.size() + path.size() + 2), failed + path + " (")
                << errors[i];
            EXPECT_EQ(errors[i].back(), ')') << errors[i];
        }
    }
}

TEST_F(DeleteFiles, RetryAfterAFailureFinishesTheJob) {
    server.writeFile("pkg/a.txt", "a");
    server.writeFile("pkg/b.txt", "b");
    writeList("list.txt", {"@pkg/a.txt", "@pkg/b.txt"});
    Faults::failNext(FileOp::Delete, W("b.txt"));
    EXPECT_FALSE(removeWithLogs("list.txt"));
    EXPECT_TRUE(server.exists("list.txt"));
    // The fault is spent, so the same list now goes through. a.txt went in the first run and is
    // merely "Not found", which is what makes a kept list usable again.
    EXPECT_TRUE(removeWithLogs("list.txt"));
    EXPECT_FALSE(server.exists("pkg/b.txt"));
    EXPECT_FALSE(server.exists("list.txt"));
    Lines out = lines("logs/out.log");
    // Both runs append to one log, so only the last three lines are compared: the second run's two
    // entries and its closing blank line.
    EXPECT_EQ(Lines(out.end() - 3, out.end()),
              Lines({"Not found: " + at("pkg/a.txt"), "Deleted " + at("pkg/b.txt"), ""}));
}

TEST_F(DeleteFiles, UnreadableListIsKeptAndFails) {
    server.writeFile("pkg/a.txt", "a");
    writeList("list.txt", {"@pkg/a.txt"});
    Faults::failNext(FileOp::OpenRead, W("list.txt"));
    // nothing could be deleted: a failure, not an empty list
    EXPECT_FALSE(removeWithLogs("list.txt"));
    EXPECT_EQ(lines("logs/err.log"),
              Lines({"ERROR: CopyPkgFiles::DeleteFilesInList: Failed to read file list " +
                     at("list.txt")}));
    // the list still records a file that is in place, so it must not go
    EXPECT_TRUE(server.exists("pkg/a.txt"));
    EXPECT_TRUE(server.exists("list.txt"));
    EXPECT_EQ(lines("logs/out.log"), joined(header("list.txt"), {""}));
    // a list that is not there is an empty one
    server.remove("list.txt");
    // Removes the error of the first run, which would otherwise still be in the log when it is
    // checked for being empty.
    server.remove("logs/err.log");
    EXPECT_TRUE(removeWithLogs("list.txt"));
    EXPECT_EQ(lines("logs/err.log"), Lines());
}

TEST_F(DeleteFiles, ListLinesAreOnlyPaths) {
    // lines that look like options are file names, never arguments of the command
    server.writeFile("pkg/-stdout", "x");
    server.writeFile("pkg/keep.txt", "k");
    writeList("list.txt", {"-filelist", "@pkg/-stdout", "-stderr", "@logs/other.log"});
    EXPECT_TRUE(removeWithLogs("list.txt"));
    EXPECT_FALSE(server.exists("pkg/-stdout"));
    EXPECT_TRUE(server.exists("pkg/keep.txt"));
    // If the "-stderr" line and the path after it were taken as an option, other.log would appear
    // here.
    EXPECT_EQ(entries("logs"), Lines({"err.log", "out.log"}));
    EXPECT_EQ(lines("logs/out.log"),
              joined(header("list.txt"),
                     {"Not found: -filelist", "Deleted " + at("pkg/-stdout"), "Not found: -stderr",
                      "Not found: " + at("logs/other.log"), ""}));
}

TEST_F(DeleteFiles, TailOfAnOverlongLineIsNoPath) {
    // The file layer hands a line longer than the 5000-character buffer over in pieces; the tail
    // of such a line names a real file here, and must not be deleted.
    server.writeFile("pkg/victim.txt", "v");
    // The 4999 characters fill the first piece, as the buffer also needs room for the terminator.
    // The next piece then starts exactly at the path of the real file, the worst place for a cut.
    server.writeFile("list.txt", std::string(4999, 'x') + at("pkg/victim.txt") + "\n");
    // The result is not checked; what counts is that the file stays and no "Deleted" line is
    // logged.
    removeWithLogs("list.txt");
    EXPECT_TRUE(server.exists("pkg/victim.txt"));
    for (const std::string& line : lines("logs/out.log"))
        EXPECT_EQ(line.find("Deleted"), std::string::npos) << line;
}

TEST_F(DeleteFiles, LongLineWithinTheBufferIsOnePath) {
    // A path that fills the buffer exactly, and one that ends right at its edge with CRLF.
    std::string folder = "pkg/" + std::string(100, 'd');
    server.writeFile(folder + "/a.txt", "a");
    std::string path = at(folder + "/a.txt");
    // Pads with leading blanks, which are trimmed from a path, to exactly 4999 characters. The
    // path itself must not be longer than that, or the unsigned subtraction would wrap around.
    std::string padded = std::string(4999 - path.size(), ' ') + path;
    // The first line fills the buffer before its CRLF. The second has 4998 characters, so its \r
    // is the 4999th and the \n is left for the next read. Neither remainder may be taken for a
    // path or spoil the one before it.
    server.writeFile("list.txt", padded + "\r\n" + padded.substr(1) + "\r\n");
    EXPECT_TRUE(removeWithLogs("list.txt"));
    EXPECT_FALSE(server.exists(folder + "/a.txt"));
    EXPECT_EQ(lines("logs/out.log"),
              joined(header("list.txt"), {"Deleted " + path, "Not found: " + path, ""}));
}

TEST_F(DeleteFiles, LogPathsDifferingInCaseShareOneFile) {
    server.writeFile("pkg/a.txt", "a");
    server.writeFile("pkg/b.txt", "b");
    writeList("list.txt", {"@pkg/a.txt", "@pkg/b.txt"});
    // Fails the first entry, so that the error has to come before the "Deleted" line of the second
    // in the shared log.
    Faults::failNext(FileOp::Delete, W("a.txt"));
    EXPECT_FALSE(remove({"-filelist", at("list.txt"), "-stdout", at("logs/run.log"), "-stderr",
                         at("logs/RUN.LOG")}));
    EXPECT_EQ(entries("logs"), Lines({"run.log"}));
    // one file object: the error sits where it happened
    Lines out = lines("logs/run.log");
    // Three header lines, the error, one deletion and the closing blank line. The checks by index
    // below depend on this count.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(Lines(out.begin(), out.begin() + 3), header("list.txt"));
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // host's reason open.
    EXPECT_EQ(out[3].rfind("ERROR: CopyPkgFiles::DeleteFilesInList: Failed to delete " +
                               at("pkg/a.txt") + " (",
                           0),
              0u)
        << out[3];
    EXPECT_EQ(out[4], "Deleted " + at("pkg/b.txt"));
    EXPECT_EQ(out[5], "");
}

TEST_F(DeleteFiles, QuotedLogPathWithASpace) {
    server.makeFolder("log dir");
    server.writeFile("pkg/a.txt", "a");
    writeList("list.txt", {"@pkg/a.txt", "@pkg/missing"});
    // Despite its name the entry exists, as a folder, so it yields an error and not "Not found".
    // That puts a line from the error log into the file under test.
    server.makeFolder("pkg/missing");
    // quoted as the event commands pass it; the error log names the same file unquoted
    EXPECT_FALSE(remove({"-filelist", at("list.txt"), "-stdout",
                         "\"" + at("log dir/out.log") + "\"", "-stderr", at("log dir/out.log")}));
    // A single entry without quotes in its name shows that the quotes were removed and that both
    // options reached the same file.
    EXPECT_EQ(entries("log dir"), Lines({"out.log"}));
    Lines out = lines("log dir/out.log");
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(Lines(out.begin(), out.begin() + 4),
              joined(header("list.txt"), {"Deleted " + at("pkg/a.txt")}));
    EXPECT_EQ(out[4].rfind("ERROR: CopyPkgFiles::DeleteFilesInList: Failed to delete", 0), 0u);
    EXPECT_EQ(out[5], "");
}

} // namespace
} // namespace tessaly
