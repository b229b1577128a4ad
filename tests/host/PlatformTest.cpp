// The platform layer on either host: the same calls give the same results natively and under
// Wine, so the portable code above it can rely on one behaviour.
#include "support/TestServer.h"

#include "host/Faults.h"
#include "host/FolderTests.h"
#include "host/platform.h"
#include "tessaly/Locks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// The server object comes from the base fixture: path() gives the wide path the platform calls
// take, while writeFile, readFile and exists set up and check the same names from the test's side.
class Platform : public test::ServerTest {
protected:
    // A file written through the platform layer itself.
    bool put(const std::string& relative, const std::string& bytes, const char* mode = "wb") {
        FILE* f = platform::openFile(server.path(relative), mode);
        if (!f)
            return false;
        // The count is kept rather than returned at once, because a short write must still reach
        // the fclose below.
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose stands first so that it runs whatever ok holds; with the operands swapped, a
        // failed write would leave the stream open. Its result counts because buffered bytes may
        // fail to reach the file only at this point.
        return std::fclose(f) == 0 && ok;
    }
};

const int NoSuchEntry = 2; // ENOENT on both hosts' C runtimes

TEST_F(Platform, StatReportsKindSizeAndTime) {
    server.writeFile("file.txt", "12345");
    server.makeFolder("folder");
    platform::FileStatus status;
    ASSERT_EQ(platform::wstat(server.path("file.txt"), status), 0);
    EXPECT_EQ(status.mode, platform::ModeRegular);
    EXPECT_EQ(status.size, 5);
    // The minute of slack absorbs a slow run and coarse file times; this only asks that the time
    // is near now, and the exact check follows with a set time.
    EXPECT_LE(std::llabs(status.mtime - platform::currentTime()), 60);
    ASSERT_EQ(platform::wstat(server.path("folder"), status), 0);
    EXPECT_EQ(status.mode, platform::ModeFolder);

    // A time far in the past cannot be mistaken for the moment of writing, so finding it again
    // shows that setFileTime took effect.
    ASSERT_TRUE(platform::setFileTime(server.path("file.txt"), 1000000000));
    ASSERT_EQ(platform::wstat(server.path("file.txt"), status), 0);
    EXPECT_EQ(status.mtime, 1000000000);

    // Cleared first, so the code read after the failure was set by wstat and is not left over from
    // an earlier call.
    platform::setErrno(0);
    EXPECT_EQ(platform::wstat(server.path("missing"), status), -1);
    EXPECT_EQ(platform::lastErrno(), NoSuchEntry);
    EXPECT_FALSE(platform::setFileTime(server.path("missing"), 1000000000));
}

TEST_F(Platform, AccessByMode) {
    server.writeFile("file.txt", "x");
    server.makeFolder("folder");
    // Mode 0 asks for existence alone, 2 for writing, 4 for reading and 6 for both.
    for (int mode : {0, 2, 4, 6}) {
        EXPECT_EQ(platform::waccess(server.path("file.txt"), mode), 0) << mode;
        // The mask turns 0, 2, 4, 6 into 0, 0, 4, 4: a folder is asked about existence and
        // reading, not about writing.
        EXPECT_EQ(platform::waccess(server.path("folder"), mode & 4), 0) << mode;
    }
    platform::setErrno(0);
    EXPECT_EQ(platform::waccess(server.path("missing"), 0), -1);
    EXPECT_EQ(platform::lastErrno(), NoSuchEntry);
    // With the parent missing too, the answer is the same -1 as for a missing last part.
    EXPECT_EQ(platform::waccess(server.path("missing/below"), 0), -1);
}

// Tests inside one folder answer as waccess of the whole path does, for names of one or two
// parts, names beyond ASCII, missing ones, and while a fault may stop the test.
TEST_F(Platform, FolderTestsAnswerAsWholePaths) {
    server.writeFile("v/p/package.conf", "x");
    // The bytes spell "été" in UTF-8; W turns the same spelling into the wide name used in the
    // list below.
    server.writeFile("v/\xc3\xa9t\xc3\xa9/package.conf", "x");
    server.makeFolder("v/empty");
    platform::FolderTests tests;
    // The closing separator belongs to the folder text: the loop forms whole paths by plain
    // joining, so "p" becomes "...v\p" and not "...vp".
    const BaseString folder = server.path("v") + TY_WIDE("\\");
    tests.open(folder.text(), folder.length());
    const char* names[] = {"p",      "p\\package.conf",     "\xc3\xa9t\xc3\xa9\\package.conf",
                           "empty",  "empty\\package.conf", "missing\\package.conf",
                           "missing"};
    for (const char* name : names) {
        const BaseString relative = W(name);
        for (int mode : {0, 4})
            EXPECT_EQ(tests.access(relative, mode), platform::waccess(folder + relative, mode))
                << name << " " << mode;
    }
    // Asked once before the fault is armed, so the -1 that follows can come only from the fault
    // and not from the path.
    EXPECT_EQ(tests.access(W("p\\package.conf"), 4), 0);
    // One armed fault is spent by one access: the next call fails and the one after it succeeds
    // again.
    host::Faults::failNext(host::FileOp::Access, W("p\\package.conf"));
    EXPECT_EQ(tests.access(W("p\\package.conf"), 4), -1);
    EXPECT_EQ(tests.access(W("p\\package.conf"), 4), 0);
    // A folder that is not there: every test fails, as for its whole paths.
    const BaseString gone = server.path("gone") + TY_WIDE("\\");
    // The same object is opened a second time. "p" exists below the first folder, so the -1 shows
    // that nothing of that folder is still used for answers.
    tests.open(gone.text(), gone.length());
    EXPECT_EQ(tests.access(W("p"), 0), -1);
}

// Whole paths given to folder tests: those below the folder are answered relative to it, every
// other one by its whole path, and the answers are the whole paths' either way.
TEST_F(Platform, FolderTestsTakeWholePathsBelowTheirFolder) {
    server.writeFile("apps/v/p/package.conf", "name P\n");
    server.makeFolder("apps/v/p/lib");
    server.writeFile("other/package.conf", "x");
    platform::FolderTests tests;
    const BaseString apps = server.path("apps") + TY_WIDE("\\");
    tests.open(apps.text(), apps.length());
    // Besides plain names the cases hold forward slashes, a drive letter in the middle, the folder
    // itself and a quoted path. The "..\..\..\other" case climbs out of p, v and apps, so it
    // begins with the folder's text yet reaches the file beside apps.
    const BaseString cases[] = {
        apps + TY_WIDE("v\\p\\package.conf"),
        apps + TY_WIDE("v\\p\\lib"),
        apps + TY_WIDE("v/p/lib"),
        apps + TY_WIDE("v\\p\\missing"),
        apps + TY_WIDE("v\\p\\..\\p\\package.conf"),
        apps + TY_WIDE("v\\p\\..\\..\\..\\other\\package.conf"),
        apps + TY_WIDE("\\v\\p\\package.conf"), // a second separator: whole path
        apps + TY_WIDE("C:\\v\\p\\package.conf"),
        apps,
        server.path("other") + TY_WIDE("\\package.conf"),
        BaseString(TY_WIDE("\"")) + apps + TY_WIDE("v\\p\\package.conf\""),
    };
    // No expected values are written out: the whole-path calls are the measure, and each case is
    // asked for a test, an open, a size and the bytes.
    for (const BaseString& path : cases) {
        for (int mode : {0, 4})
            EXPECT_EQ(tests.accessPath(path, mode), platform::waccess(path, mode))
                << U8(path) << " " << mode;
        // Both sizes start at a value no file can have, so a size that was not filled in does not
        // pass for an empty file.
        long long size = -1, wholeSize = -1;
        const int fd = tests.openRegularPath(path, size);
        const int whole = platform::openRegularDescriptor(path, wholeSize);
        // Only success is compared, since the two descriptors are open at the same time and so
        // have different numbers.
        EXPECT_EQ(fd >= 0, whole >= 0) << U8(path);
        if (fd >= 0 && whole >= 0) {
            // Room enough for either file in one read: "name P\n" has 7 bytes and "x" has one.
            char a[64], b[64];
            const long n = platform::readDescriptor(fd, a, sizeof a);
            EXPECT_EQ(size, wholeSize);
            // A failed read gives a negative count; both sides turn it into 0, because a negative
            // length would become a huge one in the string's constructor.
            EXPECT_EQ(std::string(a, n > 0 ? n : 0),
                      std::string(b, std::max(0L, platform::readDescriptor(whole, b, sizeof b))));
        }
        // Each descriptor is closed on its own account: a mismatch is reported without ending the
        // test, so one may be open while the other is not.
        if (fd >= 0)
            platform::closeDescriptor(fd);
        if (whole >= 0)
            platform::closeDescriptor(whole);
    }
    // An armed fault sees the whole path, below the folder or not.
    host::Faults::failNext(host::FileOp::Access, apps + TY_WIDE("v\\p\\lib"));
    EXPECT_EQ(tests.accessPath(apps + TY_WIDE("v\\p\\lib"), 0), -1);
    EXPECT_EQ(tests.accessPath(apps + TY_WIDE("v\\p\\lib"), 0), 0);
#ifndef _WIN32
    // The folder opened is the one answered from, for the tests' life: one moment's folder.
    std::filesystem::rename(server.nativePath("apps"), server.nativePath("moved"));
    EXPECT_EQ(tests.accessPath(apps + TY_WIDE("v\\p\\lib"), 0), 0);
    // Asking afresh by path fails, which shows that the rename happened and that the answer above
    // came from the folder already held open.
    EXPECT_EQ(platform::waccess(apps + TY_WIDE("v\\p\\lib"), 0), -1);
#endif
}

TEST_F(Platform, OpenWriteAppendRead) {
    ASSERT_TRUE(put("file.txt", "one\n"));
    ASSERT_TRUE(put("file.txt", "two\r\n", "ab"));
    EXPECT_EQ(server.readFile("file.txt"), "one\ntwo\r\n"); // binary: no line-end translation
    // Opening with "wb" cuts the file to nothing first: the 3 bytes replace all 9, where a write
    // in place would leave "\ntwo\r\n" behind them.
    ASSERT_TRUE(put("file.txt", "new", "wb"));
    EXPECT_EQ(server.readFile("file.txt"), "new");

    EXPECT_EQ(platform::openFile(server.path("missing.txt"), "rb"), nullptr);
    // Opening for writing creates the file but not the folder it lies in.
    EXPECT_EQ(platform::openFile(server.path("nofolder/file.txt"), "wb"), nullptr);
    server.makeFolder("folder");
    EXPECT_EQ(platform::openFile(server.path("folder"), "wb"), nullptr);
}

TEST_F(Platform, QuotedPathsReachTheSameFile) {
    server.writeFile("with space.txt", "quoted");
    BaseString plain = server.path("with space.txt");
    BaseString quoted = W("\"") + plain + W("\"");
    // The quotes are gone in the native form, which is why each call below can take the quoted
    // spelling as it stands.
    EXPECT_EQ(platform::nativePath(quoted), platform::nativePath(plain));
    FILE* f = platform::openFile(quoted, "rb");
    ASSERT_NE(f, nullptr);
    // Filled with zeros so that the byte after the 6 read ends the string for the comparison
    // further down.
    char buffer[16] = {0};
    // Sixteen bytes are asked for and 6 returned, the length of "quoted", so the file holds
    // nothing more.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 6u);
    std::fclose(f);
    EXPECT_STREQ(buffer, "quoted");
    platform::FileStatus status;
    EXPECT_EQ(platform::wstat(quoted, status), 0);
    EXPECT_EQ(platform::waccess(quoted, 4), 0);
}

TEST_F(Platform, RenameReplacesTheTarget) {
    server.writeFile("from.txt", "new");
    server.writeFile("to.txt", "old");
    ASSERT_TRUE(platform::renameReplacing(server.path("from.txt"), server.path("to.txt")));
    EXPECT_FALSE(server.exists("from.txt"));
    EXPECT_EQ(server.readFile("to.txt"), "new");

    // The same call with no target in place is an ordinary rename.
    ASSERT_TRUE(platform::renameReplacing(server.path("to.txt"), server.path("fresh.txt")));
    EXPECT_EQ(server.readFile("fresh.txt"), "new");

    // A missing source must be noticed before the target is touched: fresh.txt keeps its text, as
    // it does when the new place has no folder.
    EXPECT_FALSE(platform::renameReplacing(server.path("missing.txt"), server.path("fresh.txt")));
    EXPECT_EQ(server.readFile("fresh.txt"), "new");
    EXPECT_FALSE(platform::renameReplacing(server.path("fresh.txt"), server.path("nofolder/x")));
    EXPECT_EQ(server.readFile("fresh.txt"), "new");
}

TEST_F(Platform, CopyReplacesTheTargetAndKeepsTheSource) {
    // The text is 200003 bytes with a distinct end, so a copy that stops after its first blocks,
    // or loses the last part, does not compare equal.
    server.writeFile("from.txt", std::string(200000, 'a') + "end");
    server.setModificationTime("from.txt", 1000000000);
    server.writeFile("to.txt", "old and longer than nothing");
    ASSERT_TRUE(platform::copyFile(server.path("from.txt"), server.path("to.txt")));
    EXPECT_EQ(server.readFile("to.txt"), server.readFile("from.txt"));
    EXPECT_TRUE(server.exists("from.txt"));
    // Windows' CopyFile keeps the modification time, so both hosts do.
    EXPECT_EQ(server.modificationTime("to.txt"), 1000000000);

    // A refused copy leaves nothing under the target's name, whether the source is a folder or is
    // not there at all.
    server.makeFolder("folder");
    EXPECT_FALSE(platform::copyFile(server.path("folder"), server.path("copy")));
    EXPECT_FALSE(server.exists("copy"));
    EXPECT_FALSE(platform::copyFile(server.path("missing"), server.path("copy")));
    EXPECT_FALSE(server.exists("copy"));
    EXPECT_FALSE(platform::copyFile(server.path("from.txt"), server.path("nofolder/copy")));
}

TEST_F(Platform, TouchCreatesOrRefreshes) {
    ASSERT_TRUE(platform::touchFile(server.path("new.txt")));
    ASSERT_TRUE(server.exists("new.txt"));
    EXPECT_EQ(server.readFile("new.txt"), "");

    server.writeFile("old.txt", "kept");
    // Set back first, because a file written a moment ago would already look refreshed.
    server.setModificationTime("old.txt", 1000000000);
    ASSERT_TRUE(platform::touchFile(server.path("old.txt")));
    EXPECT_EQ(server.readFile("old.txt"), "kept");
    EXPECT_LE(std::llabs(server.modificationTime("old.txt") - platform::currentTime()), 60);

    EXPECT_FALSE(platform::touchFile(server.path("nofolder/new.txt")));
}

TEST_F(Platform, FoldersAreMadeAndRemovedOneLevelAtATime) {
    EXPECT_TRUE(platform::makeFolder(server.path("one")));
    EXPECT_TRUE(server.isFolder("one"));
    EXPECT_TRUE(platform::makeFolder(server.path("one"))); // already there: fine
    // Only the last part of a path is made; "two" is missing, so the call fails and does not
    // create both levels.
    EXPECT_FALSE(platform::makeFolder(server.path("two/three")));
    server.writeFile("file", "x");
    // An existing entry counts as success only when it is a folder; a file of that name is a
    // failure.
    EXPECT_FALSE(platform::makeFolder(server.path("file")));

    server.writeFile("one/inside.txt", "x");
    // A folder with something in it is refused and left whole, so callers must empty it first, as
    // the next steps do.
    EXPECT_FALSE(platform::removeFolder(server.path("one")));
    EXPECT_TRUE(server.isFolder("one"));
    ASSERT_TRUE(platform::removeFile(server.path("one/inside.txt")));
    EXPECT_TRUE(platform::removeFolder(server.path("one")));
    EXPECT_FALSE(server.exists("one"));

    platform::setErrno(0);
    EXPECT_FALSE(platform::removeFile(server.path("one/inside.txt")));
    EXPECT_EQ(platform::lastErrno(), NoSuchEntry);
}

TEST_F(Platform, ListFolderGivesEntriesWithTheirKind) {
    server.writeFile("list/b.txt", "x");
    server.writeFile("list/A.TXT", "x");
    server.makeFolder("list/sub");
    // This one must not show up in the result: a listing covers one level.
    server.writeFile("list/sub/deeper.txt", "x");
    server.makeFolder("empty");
    // A closing separator on the folder's path makes no difference to the entries.
    for (const char* spelling : {"list", "list/"}) {
        std::vector<platform::FolderEntry> entries;
        ASSERT_TRUE(platform::listFolder(server.path(spelling), entries)) << spelling;
        std::map<std::string, bool> seen;
        for (const platform::FolderEntry& e : entries)
            seen[U8(e.name)] = e.isFolder;
        // Comparing maps leaves the order of entries open, and the exact match also rules out "."
        // and "..".
        std::map<std::string, bool> expected = {{"A.TXT", false}, {"b.txt", false}, {"sub", true}};
        EXPECT_EQ(seen, expected) << spelling;
        // Checked apart from the map, which would fold a name listed twice into one.
        EXPECT_EQ(entries.size(), 3u) << spelling;
    }
    // Starts with one entry, so being empty afterwards shows that the listing replaces the
    // vector's contents and does not append.
    std::vector<platform::FolderEntry> entries(1);
    EXPECT_TRUE(platform::listFolder(server.path("empty"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::listFolder(server.path("missing"), entries));
    EXPECT_FALSE(platform::listFolder(server.path("list/b.txt"), entries));
}

TEST_F(Platform, ListFolderTellsLinksByWhatTheyReach) {
    if (platform::isWindows())
        GTEST_SKIP() << "links are a POSIX matter here";
    // A listing's entry type says "link": what it reaches is asked for, so a link to a folder
    // is a folder (a package reached through one is listed) and any other link is not.
    server.makeFolder("list/real");
    server.writeFile("list/file.txt", "x");
    std::filesystem::create_directory_symlink(server.nativePath("list/real"),
                                              server.nativePath("list/to-folder"));
    std::filesystem::create_symlink(server.nativePath("list/file.txt"),
                                    server.nativePath("list/to-file"));
    // The target is never created, so following the link fails; the entry must still be listed, as
    // something other than a folder.
    std::filesystem::create_symlink(server.nativePath("list/nothing"),
                                    server.nativePath("list/dangling"));
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::listFolder(server.path("list"), entries));
    std::map<std::string, bool> seen;
    for (const platform::FolderEntry& e : entries)
        seen[U8(e.name)] = e.isFolder;
    const std::map<std::string, bool> expected = {{"dangling", false},
                                                  {"file.txt", false},
                                                  {"real", true},
                                                  {"to-file", false},
                                                  {"to-folder", true}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Platform, FolderIdentityTellsFoldersApart) {
    server.makeFolder("a/inner");
    server.makeFolder("b");
    unsigned long long device1 = 0, node1 = 0, device2 = 0, node2 = 0, device3 = 0, node3 = 0;
    ASSERT_TRUE(platform::folderIdentity(server.path("a"), device1, node1));
    // Another spelling of "a": both numbers must match, since identity belongs to the folder and
    // not to the text of its path.
    ASSERT_TRUE(platform::folderIdentity(server.path("a/inner/.."), device2, node2));
    ASSERT_TRUE(platform::folderIdentity(server.path("b"), device3, node3));
    EXPECT_EQ(device1, device2);
    EXPECT_EQ(node1, node2);
    // The two folders share a device, so the node number alone has to tell them apart; callers
    // need to compare both numbers.
    EXPECT_EQ(device1, device3);
    EXPECT_NE(node1, node3);
    EXPECT_FALSE(platform::folderIdentity(server.path("missing"), device1, node1));
}

TEST_F(Platform, AbsolutePathResolvesAgainstTheCurrentFolder) {
    BaseString current = platform::currentFolder();
    ASSERT_FALSE(current.isEmpty());
    // The join uses a backslash on either host, because the result is a path in the portable
    // code's form and not a native one.
    EXPECT_EQ(U8(platform::absolutePath(W("relative.txt"))), U8(current) + "\\relative.txt");
    // An empty path stands for the current folder itself, with no separator added.
    EXPECT_EQ(U8(platform::absolutePath(W(""))), U8(current));
    EXPECT_EQ(U8(platform::absolutePath(server.path("x.txt"))), U8(server.path("x.txt")));
    EXPECT_EQ(U8(platform::absolutePath(W("C:\\srv\\apps"))), "C:\\srv\\apps");
}

TEST_F(Platform, FlushToDiskKeepsTheData) {
    FILE* f = platform::openFile(server.path("durable.txt"), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs("kept", f), 0);
    EXPECT_TRUE(platform::flushToDisk(f));
    // Four bytes would normally wait in the stream's buffer until it is closed; a second reader
    // finding them shows that the flush emptied the buffer.
    EXPECT_EQ(server.readFile("durable.txt"), "kept"); // on disk while still open
    std::fclose(f);
}

TEST_F(Platform, ExclusiveLockBlocksASecondHolder) {
    BaseString lockPath = server.path("shared.lock");
    void* first = platform::lockFileExclusive(lockPath);
    ASSERT_NE(first, nullptr);
    // Atomic because the second thread writes it while this one reads it.
    std::atomic<bool> acquired{false};
    // The thread uses this function's variables by reference, so it has to be joined before they
    // go out of scope.
    std::thread second([&] {
        void* lock = platform::lockFileExclusive(lockPath);
        acquired = lock != nullptr;
        platform::unlockFile(lock);
    });
    // Time for the second thread to reach the lock. If it starts later than that, the check below
    // still passes, so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(acquired) << "a second holder got the lock while the first still held it";
    // The release must come before the join: the second thread is waiting for this lock, and
    // joining first would wait for ever.
    platform::unlockFile(first);
    second.join();
    EXPECT_TRUE(acquired);

    // A lock file that cannot be created gives null at once instead of waiting; unlocking null, as
    // the next line does, is allowed.
    EXPECT_EQ(platform::lockFileExclusive(server.path("nofolder/shared.lock")), nullptr);
    platform::unlockFile(nullptr);
}

TEST(PlatformEnvironment, SetGetAndRemove) {
    const WideChar* name = TY_WIDE("TY_PLATFORM_TEST_VARIABLE");
    ASSERT_TRUE(platform::setEnvironmentVariable(name, TY_WIDE("caf\u00e9")));
    WideChar buffer[64];
    // The length returned leaves out the terminator: "café" is 4 units.
    EXPECT_EQ(platform::getEnvironmentVariable(name, buffer, 64), 4u);
    EXPECT_EQ(U8(buffer), "caf\xc3\xa9");
    // Too small: the size needed with its terminator.
    WideChar small[3] = {'x', 'y', 0};
    // A buffer of 3 cannot hold 4 units and a terminator, so the result is 5. A result not below
    // the buffer's size therefore means that nothing usable was copied.
    EXPECT_EQ(platform::getEnvironmentVariable(name, small, 3), 5u);

    ASSERT_TRUE(platform::setEnvironmentVariable(name, nullptr));
    EXPECT_EQ(platform::getEnvironmentVariable(name, buffer, 64), 0u);
    // A length of 0 may also mean a variable set to nothing, so the error code is what tells a
    // missing one; it is read before another call can change it.
    EXPECT_EQ(platform::getLastError(), 203u); // ERROR_ENVVAR_NOT_FOUND
}

TEST(PlatformSystem, MessagesTimeAndIdentity) {
    BaseString message = platform::formatSystemMessage(87); // ERROR_INVALID_PARAMETER
    EXPECT_FALSE(message.isEmpty());
    // A code with no message gives empty text, so a caller can test for that and show the number
    // instead.
    EXPECT_TRUE(platform::formatSystemMessage(0x2FFFFFFF).isEmpty());

    platform::setErrno(NoSuchEntry);
    EXPECT_EQ(platform::lastErrno(), NoSuchEntry);
    platform::setErrno(0);

    // The clock is read twice and may tick in between, hence the allowance of 2 seconds.
    EXPECT_LE(std::llabs(platform::currentTime() - static_cast<long long>(std::time(nullptr))), 2);
    EXPECT_NE(platform::processId(), 0ul);
    std::string value;
    EXPECT_FALSE(platform::getConfigVariable("TY_PLATFORM_TEST_NEVER_SET", value));
}

TEST(PlatformLocks, CriticalSectionIsRecursiveAndExclusive) {
    AutoCriticalSection section;
    section.Lock();
    // The section is now held twice, so it needs two Unlock calls before another thread may enter.
    section.Lock(); // the same thread again: no deadlock
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Guard hold(section);
        entered = true;
    });
    // The count goes from 2 to 1, not to free; a lock that let go at the first Unlock would let
    // the other thread in during the sleep.
    section.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered) << "another thread entered a section still held once";
    // The last hold is given up before the join, since the other thread cannot finish until it has
    // entered.
    section.Unlock();
    other.join();
    EXPECT_TRUE(entered);
}

} // namespace
} // namespace tessaly
