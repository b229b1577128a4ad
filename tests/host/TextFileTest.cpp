// Text files as the library reads and rewrites them: bytes kept whatever they are, only regular
// files read, memory bounded by the line buffers, and the fault hook on every platform call.
#include "support/TestServer.h"
#include "support/alloc/AllocFailure.h"

#include "filecommands/CopyPkgFiles.h"
#include "host/Faults.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "packaging/CPackage.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using host::Faults;
using host::FileOp;
using test::U8;
using test::W;

class TextFile : public test::ServerTest {
protected:
    // Every piece the wide reader hands over, in UTF-8.
    std::vector<std::string> pieces(const std::string& relative, size_t size) {
        return test::ReadPieces(server.path(relative), size);
    }
    static std::string joined(const std::vector<std::string>& parts) {
        std::string all;
        for (const std::string& p : parts)
            all += p;
        return all;
    }
    // Reads relative line by line and writes what it read into copy, as the library rewrites a
    // file (wide text in, wide text out).
    void rewrite(const std::string& relative, const std::string& copy) {
        kxFile in, out;
        ASSERT_TRUE(in.Open(server.path(relative), kxFile::ModeRead, kxFile::EncodingText, true));
        ASSERT_TRUE(out.Open(server.path(copy), kxFile::ModeReplace, kxFile::EncodingText, true));
        WideChar buffer[512];
        size_t count;
        while (in.ReadString(buffer, 512, count))
            out.WriteString(BaseString(buffer, count).text());
        ASSERT_TRUE(out.Close());
    }
};

TEST_F(TextFile, RewrittenTextKeepsItsBytes) {
    const std::string text = "# Hand-written, Latin-1: caf\xE9 \xA9 2008\r\n"
                             "#BEGIN: vendor/pkg\n"
                             "Alias /x \"C:\\data\\\xFC\xE4\"\n"
                             "#END: vendor/pkg\n"
                             "broken \xE2\x82 \xED\xA0\x80 \xF8\x88\x80\x80\x80 \xC0\xAF end";
    server.writeFile("pkgalias.conf", text);
    rewrite("pkgalias.conf", "copy.conf");
    EXPECT_EQ(server.readFile("copy.conf"), text);
    // With a buffer smaller than the lines, the pieces still join to the same bytes.
    EXPECT_EQ(joined(pieces("pkgalias.conf", 7)), text);
}

// Lines are read through a window of 64 KiB; what straddles its edge comes out whole.
TEST_F(TextFile, WhatStraddlesTheReadWindowComesOutWhole) {
    const size_t Window = 65536;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"CR LF across the edge", std::string(Window - 1, 'a') + "\r\nnext\n"},
        {"a two-byte character across the edge", std::string(Window - 1, 'a') + "\xC3\xA9\n"},
        {"a four-byte character across the edge",
         std::string(Window - 2, 'a') + "\xF0\x9F\x98\x80\n"},
        {"a long line of two-byte characters",
         [] {
             std::string s = "x";
             for (int i = 0; i < 100000; ++i)
                 s += "\xC3\xA9";
             return s + "\n";
         }()},
        {"invalid bytes across the edge", std::string(Window - 1, 'a') + "\xE2\x82\xFF\n"},
    };
    for (const Case& c : cases) {
        server.writeFile("w.txt", c.text);
        std::vector<std::string> got = pieces("w.txt", 1 << 20);
        EXPECT_EQ(joined(got), c.text) << c.what;
        for (const std::string& piece : got) {
            EXPECT_NE(piece, "\n") << c.what; // no line end split from its "\r"
            EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos) << c.what;
        }
    }
    // UTF-16 with a surrogate pair across the edge of a chunk.
    std::string utf16("\xFF\xFE", 2);
    for (size_t i = 0; i < Window / 2 - 2; ++i)
        utf16 += std::string("a\0", 2);
    utf16 += std::string("\x3D\xD8\x00\xDE\n\0", 6); // U+1F600, LF
    server.writeFile("u16.txt", utf16);
    std::string got = joined(pieces("u16.txt", 1 << 20));
    EXPECT_EQ(got, std::string(Window / 2 - 2, 'a') + "\xF0\x9F\x98\x80\n");
}

TEST_F(TextFile, MemoryStaysBoundedByTheLineBuffers) {
    // 8 MB without a line end: read in pieces, never whole.
    const size_t Size = 8u << 20;
    {
        std::ofstream out(fs::u8path(server.nativePath("big.txt")), std::ios::binary);
        std::string block(1 << 20, 'z');
        for (size_t i = 0; i < Size / block.size(); ++i)
            out << block;
    }
    for (bool wide : {true, false}) {
        size_t total = 0, reads = 0;
        bool opened;
        {
            test::alloc::countOnly();
            kxFile file;
            opened = file.Open(server.path("big.txt"), kxFile::ModeRead, 2, true);
            WideChar wbuffer[512];
            char nbuffer[1024];
            size_t count;
            while (opened && (wide ? file.ReadString(wbuffer, 512, count) != nullptr
                                   : file.ReadString(nbuffer, 1024, count) != nullptr)) {
                total += count;
                ++reads;
            }
            test::alloc::disarm();
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(total, Size) << wide;
        EXPECT_GT(reads, 1000u) << wide;
        EXPECT_LT(test::alloc::largest(), 1u << 20) << "largest allocation, wide " << wide;
    }
}

TEST_F(TextFile, OnlyRegularFilesAreReadAsText) {
    server.makeFolder("folder.conf");
    server.writeFile("plain.conf", "name x\n");
    EXPECT_TRUE(kxFile::CanOpen(server.path("plain.conf"), kxFile::ModeRead));
    EXPECT_FALSE(kxFile::CanOpen(server.path("folder.conf"), kxFile::ModeRead));
    kxFile file;
    EXPECT_FALSE(file.Open(server.path("folder.conf"), kxFile::ModeRead, 2, true));
    EXPECT_FALSE(file.IsOpen());
}

// The reader knows the size the open saw and does not ask for an end it has already read; a
// file whose size says otherwise is still read to its end.
TEST_F(TextFile, TextIsReadToItsEndWhateverTheSizeTheOpenSaw) {
    const size_t Window = 65536;
    for (size_t size : {size_t(0), size_t(1), Window - 1, Window, Window + 1, 3 * Window}) {
        std::string text(size, 'a');
        for (size_t i = 80; i < size; i += 81)
            text[i] = '\n';
        server.writeFile("s.txt", text);
        EXPECT_EQ(joined(pieces("s.txt", 1 << 20)), text) << size;
    }
    // Grown after the open, past the first window: what was added is read as well.
    std::string first(Window + 100, 'b');
    first[Window / 2] = '\n';
    server.writeFile("grow.txt", first);
    kxFile file;
    ASSERT_TRUE(file.Open(server.path("grow.txt"), kxFile::ModeRead, 2, true));
    const char* text;
    size_t length;
    ASSERT_TRUE(file.ReadLine(text, length));
    std::string got(text, length);
    {
        std::ofstream out(fs::u8path(server.nativePath("grow.txt")),
                          std::ios::binary | std::ios::app);
        out << std::string(2 * Window, 'c') << "\nend\n";
    }
    while (file.ReadLine(text, length))
        got.append(text, length);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(got, first + std::string(2 * Window, 'c') + "\nend\n");
    // A file whose size is not known ahead (0, as the kernel's own files give it).
    if (!platform::isWindows() && fs::exists("/proc/self/mounts")) {
        std::ifstream in("/proc/self/mounts", std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(fs::file_size("/proc/self/mounts"), 0u);
        EXPECT_EQ(joined(test::ReadPieces(W("/proc/self/mounts"), 1 << 20)), expected);
    }
}

TEST_F(TextFile, FifoAndDeviceAreRefusedWithoutBlocking) {
    if (platform::isWindows())
        GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
    server.makeFolder("apps/v/fifo");
    server.makeFolder("apps/v/zero");
    std::string fifo = server.nativePath("apps/v/fifo/package.conf");
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    fs::create_symlink("/dev/zero", fs::u8path(server.nativePath("apps/v/zero/package.conf")));
    auto start = std::chrono::steady_clock::now();
    for (const char* id : {"v/fifo", "v/zero"}) {
        std::string conf = std::string("apps/") + id + "/package.conf";
        EXPECT_FALSE(kxFile::CanOpen(server.path(conf), kxFile::ModeRead)) << id;
        kxFile file;
        EXPECT_FALSE(file.Open(server.path(conf), kxFile::ModeRead, 2, true)) << id;
        CPackage package(W(id).text());
        EXPECT_EQ(package.IsValid(false), CPackage::PackageConfigUnreadable) << id;
        BaseString text;
        package.GetErrorTextForState(CPackage::PackageConfigUnreadable, text);
        EXPECT_EQ(U8(text).rfind("The package configuration file cannot be read.", 0), 0u);
    }
    // A FIFO swapped in after the type check is refused by the open itself.
    EXPECT_EQ(platform::openRegularFile(W(fifo).text()), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TextFile, PosixNamesThatAreNotUtf8CanBeAddressed) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows names are UTF-16";
    server.makeFolder("names");
    const std::string name = "caf\xE9-\xFF.txt"; // Latin-1, not UTF-8
    {
        std::ofstream out(server.nativePath("names") + "/" + name, std::ios::binary);
        out << "latin";
    }
    kxDirectoryIterator it(server.path("names/*.txt"), 1);
    kxDirectoryItem item;
    ASSERT_TRUE(it.GetNextItem(item));
    BaseString path = server.path("names");
    path.append(TY_WIDE("\\"));
    path.append(item.GetName());
    EXPECT_EQ(platform::nativePath(path), server.nativePath("names") + "/" + name);
    EXPECT_TRUE(kxFile::DoesPathExist(path));
    EXPECT_EQ(joined(pieces("names/" + name, 64)), "latin");
    // A copy list names it in UTF-8 text; read back, the name still reaches the file.
    kxFile list;
    ASSERT_TRUE(list.Open(server.path("list.txt"), kxFile::ModeWrite, 2, true));
    list.WriteString(path.text());
    list.WriteString(TY_WIDE("\n"));
    ASSERT_TRUE(list.Close());
    std::vector<std::string> lines = pieces("list.txt", 4096);
    ASSERT_EQ(lines.size(), 1u);
    BaseString listed = W(lines[0].substr(0, lines[0].size() - 1));
    EXPECT_EQ(listed, path);
    EXPECT_TRUE(kxFile::Delete(listed));
    EXPECT_FALSE(server.exists("names/" + name));
}

// copyfiles writes the name into its copy list and deletefiles reads it back and removes the
// copy: the name's bytes make the whole trip.
TEST_F(TextFile, CopyListOfANameThatIsNotUtf8DeletesTheCopy) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows names are UTF-16";
    server.makeFolder("src");
    const std::string name = "r\xE9sum\xE9.txt";
    {
        std::ofstream out(server.nativePath("src") + "/" + name, std::ios::binary);
        out << "cv";
    }
    ASSERT_TRUE(CopyPkgFiles::CopyFilesBySpec(server.path("src/*.txt"), server.path("dest"),
                                              server.path("copy.lst"), BaseString(), BaseString(),
                                              false));
    EXPECT_NE(server.readFile("copy.lst").find(name), std::string::npos);
    std::ifstream copied(server.nativePath("dest") + "/" + name, std::ios::binary);
    EXPECT_TRUE(copied.good());
    copied.close();
    ASSERT_TRUE(
        CopyPkgFiles::DeleteFilesInList(server.path("copy.lst"), BaseString(), BaseString()));
    EXPECT_FALSE(fs::exists(server.nativePath("dest") + "/" + name));
    EXPECT_TRUE(fs::exists(server.nativePath("src") + "/" + name));
}

// Every platform call that the library makes outside the file layer answers the fault hook.
TEST_F(TextFile, FaultHookReachesThePlatformCalls) {
    server.writeFile("f.txt", "x");
    server.makeFolder("d");
    server.writeFile("d/e.txt", "e");
    BaseString file = server.path("f.txt"), folder = server.path("d");
    struct Case {
        const char* what;
        FileOp op;
        BaseString path;
        std::function<bool()> call; // true on success
    } cases[] = {
        {"wstat", FileOp::Stat, file,
         [&] {
             platform::FileStatus st;
             return platform::wstat(file, st) == 0;
         }},
        {"waccess", FileOp::Access, file, [&] { return platform::waccess(file, 0) == 0; }},
        {"folderIdentity", FileOp::Stat, folder,
         [&] {
             unsigned long long dev, node;
             return platform::folderIdentity(folder, dev, node);
         }},
        {"listFolder", FileOp::List, folder,
         [&] {
             std::vector<platform::FolderEntry> entries;
             return platform::listFolder(folder, entries) && entries.size() == 1;
         }},
        {"lockFileExclusive", FileOp::Lock, server.path("f.lock"),
         [&] {
             void* lock = platform::lockFileExclusive(server.path("f.lock"));
             platform::unlockFile(lock);
             return lock != nullptr;
         }},
        {"kxFile::DoesPathExist", FileOp::Access, file,
         [&] { return kxFile::DoesPathExist(file); }},
        {"kxFile::CanOpen", FileOp::Stat, file,
         [&] { return kxFile::CanOpen(file, kxFile::ModeRead); }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.what;
        Faults::failNext(c.op, c.path);
        EXPECT_FALSE(c.call()) << c.what;
        if (c.op != FileOp::Lock) {
            EXPECT_EQ(platform::lastErrno(), 13) << c.what; // EACCES
        }
        EXPECT_TRUE(c.call()) << c.what << ": once only";
    }
}

} // namespace
} // namespace tessaly
