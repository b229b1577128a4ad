// The names of the library's own files: temporary names nobody can guess or mistake, lock keys
// that are one file name per identity, and the folder names a package cannot take.
#include "support/TestServer.h"

#include "host/kxFile.h"
#include "host/platform.h"
#include "model/ServerLayout.h"

#include <set>

namespace tessaly {
namespace {

using test::U8;
using test::W;
// For the tests that need the server's folders. The name tables below use plain TEST, as they work
// on strings alone.
class LibraryFiles : public test::ServerTest {};

// Draws 200 names for one target. The folder must stay the same, the file name gains a leading dot
// and a marked ending, and no name may come up twice.
TEST(TemporaryNames, FreshDotNamesBesideTheTarget) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        BaseString path = tempnames::temporaryPathBeside(W("C:\\srv\\apps\\pkgalias.conf").text());
        std::string text = U8(path);
        ASSERT_EQ(text.rfind("C:\\srv\\apps\\.pkgalias.conf.~ty", 0), 0u) << text;
        BaseString name;
        // isTemporaryName judges a bare file name, so the folder is stripped from the path first.
        kxFileName::ExtractFilename(path.text(), name);
        EXPECT_TRUE(tempnames::isTemporaryName(name.text())) << text;
        // insert reports false in second when the text was already in the set, which is how a
        // repeat is noticed.
        EXPECT_TRUE(seen.insert(text).second) << "drawn twice: " << text;
    }
}

// Temporary and kept names are separate kinds, and no row is both. The current temporary form
// needs a leading dot, a name, and ".~ty" with 16 lower-case hex digits; the older forms end in
// two numbers joined by a hyphen, so "x.~12-" and "x.~-3" fail for lack of one of them.
TEST(TemporaryNames, Recognised) {
    struct Case {
        const char* name;
        bool temporary;
        bool kept;
    } cases[] = {
        {".welcome.html.~ty0123456789abcdef", true, false},
        {"..active.~tyffffffffffffffff", true, false},
        {"welcome.html.~ty0123456789abcdef", false, false},  // no leading dot
        {".welcome.html.~ty0123456789ABCDEF", false, false}, // the library writes lower case
        {".welcome.html.~ty0123456789abcde", false, false},  // one digit short
        {".~ty0123456789abcdef", false, false},              // no name before it
        {"pkgalias.conf.~1234-5", true, false},              // earlier versions' forms
        {"welcome.html.~copy1234-17", true, false},
        {"report.~draft", false, false},
        {"x.~12-", false, false},
        {"x.~-3", false, false},
        {"welcome.html", false, false},
        {".welcome.html.~tykept", false, true},
        {"welcome.html.~tykept", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tempnames::isTemporaryName(W(c.name).text()), c.temporary) << c.name;
        EXPECT_EQ(tempnames::isKeptName(W(c.name).text()), c.kept) << c.name;
    }
    // Unlike a temporary path, the kept path has no random part, so it can be compared in full and
    // worked out again from the target.
    EXPECT_EQ(U8(tempnames::keptPathBeside(W("D:\\web\\index.html").text())),
              "D:\\web\\.index.html.~tykept");
}

// Two ids must not share a lock file by accident. The slash becomes "+", and characters that could
// confuse the result become "%" with four hex digits. Since "%" is escaped too, an id that already
// contains "%2b" turns into "%00252b" and cannot pass for an escaped plus.
TEST(LockKeys, OneFileNamePerIdentity) {
    // Asked from the platform instead of assumed, so that the letter case check at the end expects
    // equal keys on one system and different keys on another.
    const bool fold = platform::fileNamesIgnoreCase();
    struct Case {
        const char* id;
        const char* key;
    } cases[] = {
        {"sample/gallery", "sample+gallery"},
        {"sample/gallery.lock", "sample+gallery.lock"},
        {"a+b/c", "a%002bb+c"}, // "+" itself is escaped: no clash with the separator
        {"a/b+c", "a+b%002bc"},
        {"a%2b/c", "a%00252b+c"},
        {"v/x y", "v+x%0020y"},
        {"v/\xc3\xa9", "v+%00e9"},
        {"v/con", "v+con"}, // never a bare device name: the separator is always in it
        {"a/b/c", "a+b+c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(layout::packageLockKey(W(c.id).text())), c.key) << c.id;
    // Letter case: one lock where the file system reads one name.
    EXPECT_EQ(layout::packageLockKey(W("TEST/Warn").text()) ==
                  layout::packageLockKey(W("test/warn").text()),
              fold);
}

// The lock path is the library folder, the key of the id and ".lock". Both paths are worked out
// before the folder is created, so a caller has to ensure the folder before opening a lock.
TEST_F(LibraryFiles, LibraryFolderHoldsTheLocks) {
    EXPECT_EQ(U8(layout::packageLockPath(W("sample/gallery").text())),
              U8(server.path("apps/.tessaly/sample+gallery.lock")));
    EXPECT_EQ(U8(layout::aliasLockPath()), U8(server.path("apps/.tessaly/pkgalias.conf.lock")));
    ASSERT_TRUE(layout::ensureLibraryFolder());
    EXPECT_TRUE(server.isFolder("apps/.tessaly"));
    EXPECT_TRUE(layout::ensureLibraryFolder()); // already there
}

// A plain file occupies the folder's name. The call must report failure and leave the file with
// its content, not replace it.
TEST_F(LibraryFiles, LibraryFolderThatIsAFileIsRefused) {
    server.writeFile("apps/.tessaly", "x");
    EXPECT_FALSE(layout::ensureLibraryFolder());
    EXPECT_EQ(server.readFile("apps/.tessaly"), "x");
}

// The alias file's names are reserved as the first part of an id, where they would collide in the
// apps folder, whereas a part starting with a dot is refused in first or later position. A doubled
// slash does not hide such a part.
TEST(ReservedFolders, Table) {
    struct Case {
        const char* id;
        const char* part; // null: nothing reserved
    } cases[] = {
        {"sample/gallery", nullptr},
        {"pkgalias.conf/x", "pkgalias.conf"},
        {"PkgAlias.Conf.lock/x", "PkgAlias.Conf.lock"},
        {"pkgalias.conf.tmp/x", "pkgalias.conf.tmp"},
        {"pkgalias.config/x", nullptr}, // another name
        {"pkgalias.confx/x", nullptr},
        {"sample/pkgalias.conf", nullptr}, // harmless below a vendor
        {".tessaly/x", ".tessaly"},
        {"sample/.active", ".active"},
        {"x/.hidden", ".hidden"},
        {"sample//.update", ".update"},
    };
    for (const Case& c : cases) {
        // Receives the part that caused the refusal in the spelling of the id, so
        // "PkgAlias.Conf.lock" comes back with its capitals although the match ignores case.
        BaseString part;
        const WideChar* reason = layout::reservedIdReason(W(c.id).text(), part);
        if (!c.part) {
            EXPECT_EQ(reason, nullptr) << c.id;
        } else {
            EXPECT_NE(reason, nullptr) << c.id;
            EXPECT_EQ(U8(part), c.part) << c.id;
        }
    }
}

// Sets up three leftovers among files that must stay: the alias file, a lock file and a stranger's
// text file. Old forms lie directly in the apps folder, the new form in the library folder.
TEST_F(LibraryFiles, LeftoversOfTheAppsFolder) {
    server.writeFile("apps/pkgalias.conf", "");
    server.writeFile("apps/pkgalias.conf.tmp", "old");
    server.writeFile("apps/pkgalias.conf.~41-2", "old");
    server.writeFile("apps/.tessaly/.pkgalias.conf.~ty00112233445566ff", "new");
    server.writeFile("apps/.tessaly/sample+gallery.lock", "");
    server.writeFile("apps/notes.txt", "mine");
    Array<BaseString> paths;
    layout::listAppsLeftovers(paths);
    // A set makes the comparison independent of the order in which the folders are listed.
    std::set<std::string> found;
    for (size_t i = 0; i < paths.getSize(); ++i)
        found.insert(U8(paths[i]));
    EXPECT_EQ(found, (std::set<std::string>{
                         U8(server.path("apps/pkgalias.conf.tmp")),
                         U8(server.path("apps/pkgalias.conf.~41-2")),
                         U8(server.path("apps/.tessaly/.pkgalias.conf.~ty00112233445566ff")),
                     }));
    // The result is the number of files removed, here all three that were listed.
    EXPECT_EQ(layout::removeLeftovers(paths), 3u);
    EXPECT_FALSE(server.exists("apps/pkgalias.conf.tmp"));
    // The files that were not listed have to survive the removal, the lock file included, though
    // it lies in the same folder as a removed leftover.
    EXPECT_TRUE(server.exists("apps/pkgalias.conf"));
    EXPECT_TRUE(server.exists("apps/notes.txt"));
    EXPECT_TRUE(server.exists("apps/.tessaly/sample+gallery.lock"));
}

} // namespace
} // namespace tessaly
