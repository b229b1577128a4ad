// The built-in file commands on inputs that no copy step writes: copy sources whose folder links
// form a cycle, and file lists with relative paths, blank lines and odd line ends. Each gives
// its documented result and message, and nothing that is not named is touched.
#include "support/TestServer.h"

#include "filecommands/FileCommands.h"
#include "host/platform.h"
#include "tessaly/kxOrvDir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::U8;

bool runCommand(bool copy, std::vector<std::string> args) {
    args.insert(args.begin(), copy ? "copyfiles" : "deletefiles");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    return copy ? copyfiles(argc, argv.data()) : deletefiles(argc, argv.data());
}

// The lines of a log that report on single files (the title, the list name and blank lines
// left out).
std::vector<std::string> reportLines(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (!line.empty() && line != "Delete Files" && line.rfind("File list: ", 0) != 0)
            out.push_back(line);
    return out;
}

class BadFileCommands : public test::ServerTest {
protected:
    // Command arguments that begin with "/" are options, so a POSIX root is reached through a
    // drive letter; a Windows root already starts with one.
    BadFileCommands() {
        if (server.nativeRoot()[0] == '/') {
            kxOrvDir::MapDrive('T', server.nativeRoot().c_str());
            m_base = "T:";
        } else {
            m_base = server.nativeRoot();
        }
    }
    std::string lib(const std::string& relative) const {
        std::string path = m_base + "\\" + relative;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

private:
    std::string m_base;
};

struct LinkCycle {
    const char* what;
    const char* link;   // below src/files
    const char* target; // what it points at, relative to the link's folder
};

TEST_F(BadFileCommands, CopyingThroughFolderLinkCyclesEndsAndCopiesEachFileOnce) {
    if (platform::isWindows())
        GTEST_SKIP() << "making folder links needs a privilege that Windows test hosts lack";
    const LinkCycle cycles[] = {
        {"a link to the folder being copied", "sub/loop", ".."},
        {"a link to itself", "sub/self", "."},
        {"a link to a folder above the source", "sub/deeper/up", "../../.."},
    };
    for (const LinkCycle& c : cycles) {
        SCOPED_TRACE(c.what);
        server.remove("src");
        server.remove("dst");
        server.writeFile("src/files/a.txt", "a");
        server.writeFile("src/files/sub/b.txt", "b");
        server.writeFile("src/files/sub/deeper/c.txt", "c");
        std::filesystem::create_directory_symlink(
            c.target,
            std::filesystem::u8path(server.nativePath(std::string("src/files/") + c.link)));

        bool ok =
            runCommand(true, {"-sources", lib("src/files/*"), "-destdir", lib("dst"), "-copylist",
                              lib("dst/copy.lst"), "-stdout", lib("out.log"), "-recursive"});
        EXPECT_TRUE(ok);
        EXPECT_EQ(server.readFile("dst/a.txt"), "a");
        EXPECT_EQ(server.readFile("dst/sub/b.txt"), "b");
        EXPECT_EQ(server.readFile("dst/sub/deeper/c.txt"), "c");
        std::vector<std::string> list = server.readLines("dst/copy.lst");
        list.erase(std::remove(list.begin(), list.end(), std::string()), list.end());
        EXPECT_EQ(list.size(), 3u) << "each file once in the copy list";
        bool reported = false;
        for (const std::string& line : server.readLines("out.log"))
            reported = reported || line.rfind("Skipping ", 0) == 0;
        EXPECT_TRUE(reported) << "the skipped link is named in the log";
        // The source is read only.
        EXPECT_EQ(server.readFile("src/files/a.txt"), "a");
        EXPECT_TRUE(server.exists(std::string("src/files/") + c.link));
        server.remove("out.log");
    }
}

TEST_F(BadFileCommands, FileListsWithBlankLinesAndRelativePathsDeleteOnlyWhatTheyName) {
    // A relative name is taken against the current folder, never against the package: it must
    // not reach the package's file of that name.
    const std::string relative = "tytest-not-here-7f3a/files/a.txt";
    auto abs = [&](const char* name) { return lib(std::string("pkg/files/") + name); };
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> report;
    };
    const std::string a = abs("a.txt"), b = abs("b.txt");
    const Case cases[] = {
        {"blank, blank-only and padded lines, LF and CRLF",
         "\n   \n\t\n" + a + "\n\r\n  " + b + " \t\r\n" + relative + "\n" + a,
         {"Deleted " + a, "Deleted " + b, "Not found: " + relative, "Not found: " + a}},
        {"only CR line ends",
         a + "\r\r" + relative + "\r" + b + "\r",
         {"Deleted " + a, "Not found: " + relative, "Deleted " + b}},
        {"nothing but blank lines", "\n \n\r\n\t\t\n", {}},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + a + "\n", {"Deleted " + a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.writeFile("pkg/files/a.txt", "a");
        server.writeFile("pkg/files/b.txt", "b");
        server.writeFile("pkg/files/keep.txt", "keep");
        server.writeFile("pkg/copy.lst", c.list);
        bool ok = runCommand(false, {"-filelist", lib("pkg/copy.lst"), "-stdout", lib("out.log"),
                                     "-stderr", lib("err.log")});
        EXPECT_TRUE(ok);
        EXPECT_EQ(reportLines(server.readLines("out.log")), c.report);
        EXPECT_FALSE(server.exists("err.log") && !server.readFile("err.log").empty())
            << server.readFile("err.log");
        EXPECT_FALSE(server.exists("pkg/copy.lst")) << "a list that went through is removed";
        EXPECT_EQ(server.readFile("pkg/files/keep.txt"), "keep") << "an unnamed file was touched";
        bool namesA = c.list.find(a) != std::string::npos;
        EXPECT_EQ(server.exists("pkg/files/a.txt"), !namesA);
        server.remove("out.log");
        server.remove("err.log");
    }
}

} // namespace
} // namespace tessaly
