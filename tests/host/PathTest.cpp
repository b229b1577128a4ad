// The path module: Windows and POSIX syntax, and the mapping between library and native paths.
#include "support/TestServer.h"

#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "packaging/packageutils.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

using path::Style;
using path::VolumeKind;
using test::U8;
using test::W;

// A resolver that shows where the current folder was asked for.
BaseString fromCurrentFolder(const WideChar* path) {
    // The marker keeps the path it was given, so the tables show both that the resolver was called
    // and with what.
    return BaseString(TY_WIDE("<cwd:")) + path + TY_WIDE(">");
}

TEST(PathSyntax, ServerRootsAreMadeAbsoluteOnce) {
    struct Case {
        const char* in;
        // The two columns differ in one row: "Z:tmp\x" becomes "Z:\tmp\x" when drives are mapped,
        // but goes to the resolver when each drive has a current folder.
        const char* mappedDrives;  // drive-relative read from the drive's root
        const char* windowsDrives; // read from the drive's current folder
    } cases[] = {
        {"C:\\srv", "C:\\srv", "C:\\srv"},
        {"C:/srv/", "C:/srv/", "C:/srv/"},
        {"\\srv\\x", "\\srv\\x", "\\srv\\x"},
        {"/srv/x", "/srv/x", "/srv/x"},
        {"\\\\host\\share\\x\\", "\\\\host\\share\\x\\", "\\\\host\\share\\x\\"},
        {"C:", "C:\\", "C:\\"},
        {"z:", "z:\\", "z:\\"},
        {"Z:tmp\\x", "Z:\\tmp\\x", "<cwd:Z:tmp\\x>"},
        {"root", "<cwd:root>", "<cwd:root>"},
        {"..\\root\\", "<cwd:..\\root\\>", "<cwd:..\\root\\>"},
        {"\\\\?\\Z:\\tmp\\root", "Z:\\tmp\\root", "Z:\\tmp\\root"},
        {"\\\\?\\Z:\\tmp\\root\\", "Z:\\tmp\\root\\", "Z:\\tmp\\root\\"},
        {"\\\\?\\Z:\\tmp/root", "Z:\\tmp/root", "Z:\\tmp/root"},
        {"\\\\?\\Z:", "Z:\\", "Z:\\"},
        {"\\\\?\\UNC\\host\\share\\x", "\\\\host\\share\\x", "\\\\host\\share\\x"},
        {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U8(path::absoluteRoot(W(c.in).text(), &fromCurrentFolder, true)), c.mappedDrives)
            << c.in;
        EXPECT_EQ(U8(path::absoluteRoot(W(c.in).text(), &fromCurrentFolder, false)),
                  c.windowsDrives)
            << c.in;
    }
}

TEST(PathSyntax, DeviceNames) {
    struct Case {
        // What counts is the part before the first dot, without trailing blanks and in any case:
        // "nul .log" is nul, while ".nul" has nothing before its dot. COM and LPT need exactly one
        // digit, so COM0 and COM10 are ordinary names, but the superscript digits 1 to 3 count as
        // well.
        const char* name;
        bool device;
    } cases[] = {
        {"CON", true},          {"con", true},         {"nul.txt", true},     {"Aux.tar.gz", true},
        {"prn ", true},         {"nul .log", true},    {"COM1", true},        {"lpt9.x", true},
        {"COM\xc2\xb9", true},  {"LPT\xc2\xb2", true}, {"com\xc2\xb3", true}, {"CONIN$", true},
        {"conout$.txt", true},  {"COM0", false},       {"COM10", false},      {"LPT", false},
        {"console", false},     {"nul_", false},       {"xnul", false},       {".nul", false},
        {"COM\xc2\xb4", false}, {"CONIN", false},      {"", false},
    };
    for (const Case& c : cases) {
        const BaseString name = W(c.name);
        EXPECT_EQ(path::isDeviceName(name.text(), name.length()), c.device) << c.name;
    }
    // Each part between separators of either kind is checked, not just the last one. In the path
    // that passes, "console" merely begins with con and "x.con" has it as the extension.
    EXPECT_TRUE(path::hasDevicePart(W("C:\\srv\\data\\CON").text()));
    EXPECT_TRUE(path::hasDevicePart(W("defaults/com1.log").text()));
    EXPECT_TRUE(path::hasDevicePart(W("a\\nul\\b").text()));
    EXPECT_FALSE(path::hasDevicePart(W("C:\\srv\\console\\x.con").text()));
}

TEST(PathSyntax, RootsOfWindowsPaths) {
    struct Case {
        const char* in;
        VolumeKind kind;
        // The index just behind the volume. For "\\srv\share\x" it is 2 + 3 + 1 + 5 = 11, and the
        // prefix "\\?\UNC\" adds 6 more to give 17.
        size_t volumeEnd;
        bool rooted;
        // A path is relative when it has neither a volume nor a leading separator. "c:x" is
        // therefore neither rooted nor relative, and code that asks one question must not take it
        // as the answer to the other.
        bool relative;
        // The canonical form uses backslashes and keeps the case of the drive letter. A drive gets
        // its separator even when the path has none, as "c:x" gives "c:\", while a share gets none
        // at its end.
        const char* canonicalRoot;
    } cases[] = {
        {"", VolumeKind::None, 0, false, true, ""},
        {"x\\y", VolumeKind::None, 0, false, true, ""},
        {"\\x", VolumeKind::None, 0, true, false, "\\"},
        {"/x", VolumeKind::None, 0, true, false, "\\"},
        {"C:", VolumeKind::Drive, 2, false, false, "C:\\"},
        {"c:x", VolumeKind::Drive, 2, false, false, "c:\\"},
        {"C:\\x", VolumeKind::Drive, 2, true, false, "C:\\"},
        {"C:/x", VolumeKind::Drive, 2, true, false, "C:\\"},
        {"1:\\x", VolumeKind::None, 0, false, true, ""},
        {"\\\\srv\\share\\x", VolumeKind::Network, 11, true, false, "\\\\srv\\share"},
        {"//srv/share", VolumeKind::Network, 11, true, false, "\\\\srv\\share"},
        {"\\\\srv", VolumeKind::Network, 5, true, false, "\\\\srv"},
        {"\\\\?\\C:\\x", VolumeKind::VerbatimDrive, 6, true, false, "\\\\?\\C:\\"},
        {"\\\\?\\UNC\\srv\\share\\x", VolumeKind::VerbatimNetwork, 17, true, false,
         "\\\\?\\UNC\\srv\\share"},
    };
    for (const auto& c : cases) {
        BaseString p = W(c.in);
        path::Root r = path::parseRoot(p.text());
        EXPECT_EQ(r.kind, c.kind) << c.in;
        EXPECT_EQ(r.volumeEnd, c.volumeEnd) << c.in;
        EXPECT_EQ(r.rooted, c.rooted) << c.in;
        EXPECT_EQ(path::isRelative(p.text()), c.relative) << c.in;
        // The root holds positions in the text it was parsed from, so the same path must be passed
        // along with it.
        EXPECT_EQ(U8(path::canonicalRoot(p.text(), r)), c.canonicalRoot) << c.in;
    }
    // A null path is treated like an empty one.
    EXPECT_TRUE(path::isRelative(nullptr));
}

TEST(PathSyntax, SeparatorsQuotesAndWordsByStyle) {
    EXPECT_TRUE(path::isSeparator('\\', Style::Windows));
    EXPECT_TRUE(path::isSeparator('/', Style::Windows));
    EXPECT_FALSE(path::isSeparator('\\', Style::Posix));
    EXPECT_TRUE(path::isSeparator('/', Style::Posix));
    EXPECT_EQ(path::lastSeparator(TY_WIDE("a\\b/c")), 3u);
    EXPECT_EQ(path::lastSeparator(TY_WIDE("a\\b/c"), Style::Posix), 3u);
    // In POSIX style the backslash is an ordinary character, so this name has no separator and
    // npos is returned. For the same reason "C:\x" counts as relative below.
    EXPECT_EQ(path::lastSeparator(TY_WIDE("a\\b"), Style::Posix),
              static_cast<size_t>(BaseString::npos));
    EXPECT_TRUE(path::isRelative(TY_WIDE("C:\\x"), Style::Posix));
    EXPECT_FALSE(path::isRelative(TY_WIDE("/x"), Style::Posix));

    struct Quote {
        // The opening quote decides: it is removed even if the closing one is missing, but a quote
        // at the end alone stays.
        const char *in, *out;
    } quotes[] = {{"\"a b\"", "a b"}, {"\"a", "a"}, {"a\"", "a\""}, {"\"\"", ""}, {"", ""}};
    for (const auto& q : quotes)
        EXPECT_EQ(U8(path::unquoted(W(q.in))), q.out) << q.in;

    // Command words: a switch such as "/c" is not a path.
    struct Word {
        const char* in;
        // Stricter than isRelative: "C:x" depends on a current folder, and a leading slash marks a
        // switch, so neither is absolute, whereas a leading backslash is.
        bool absolute;
    } words[] = {{"\\x", true}, {"C:", true},   {"C:\\x", true}, {"c:/x", true},
                 {"/c", false}, {"C:x", false}, {"x", false},    {"", false}};
    for (const auto& w : words)
        EXPECT_EQ(path::isAbsoluteWord(W(w.in).text()), w.absolute) << w.in;
    struct Plain {
        const char* in;
        // True when swapping the separators is all the mapping has to do. A drive, a quote or two
        // leading separators need more; "1:\x" is plain because a digit is no drive letter.
        bool plain;
    } plains[] = {{"\\srv\\x", true},    {"rel/x", true},  {"1:\\x", true},
                  {"C:\\x", false},      {"\"x\"", false}, {"\\\\srv\\share", false},
                  {"//srv/share", false}};
    for (const auto& p : plains)
        EXPECT_EQ(path::mapsBySeparatorsOnly(W(p.in).text()), p.plain) << p.in;
    // Null is refused here, so a caller on the short road does not have to deal with it.
    EXPECT_FALSE(path::mapsBySeparatorsOnly(nullptr));
    EXPECT_TRUE(path::isDriveOnly(TY_WIDE("d:")));
    EXPECT_FALSE(path::isDriveOnly(TY_WIDE("d:\\")));
}

// The mapping itself is portable code, so it is checked on both hosts.
TEST(PathSyntax, WindowsToPosixMapping) {
    // D and E get a folder of their own, E with a slash at the end that must not be doubled:
    // "E:\x" gives "/e/x". C is given none, and its paths land below "/".
    kxOrvDir::MapDrive('D', "/data");
    kxOrvDir::MapDrive('E', "/e/");
    struct Case {
        // On a mapped drive "D:x" and "D:\x" are the same file, since there is no current folder
        // per drive. Surrounding quotes are removed, and a share keeps its two leading slashes.
        const char *in, *out;
    } cases[] = {
        {"C:\\srv\\apps", "/srv/apps"},
        {"\"C:\\log dir\\out.log\"", "/log dir/out.log"},
        {"D:\\x", "/data/x"},
        {"d:/x", "/data/x"},
        {"D:x", "/data/x"},
        {"E:\\x", "/e/x"},
        {"E:x", "/e/x"},
        {"D:", "/data"},
        {"\\srv\\tessaly", "/srv/tessaly"},
        {"/srv/tessaly", "/srv/tessaly"},
        {"\\\\server\\share\\x", "//server/share/x"},
        {"\\\\?\\D:\\x", "/data/x"},
        {"\\\\?\\C:\\x", "/x"},
        {"\\\\?\\UNC\\server\\share\\x", "//server/share/x"},
        {"C:", "/"},
        {"rel\\x", "rel/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(path::windowsToPosix(W(c.in).text())), c.out) << c.in;
    // Null stays null and "" stays "", so a caller can still tell a missing path from an empty
    // one.
    EXPECT_TRUE(path::windowsToPosix(nullptr).isNull());
    // The way back swaps separators and adds no drive letter, so a path that came from D: does not
    // get its drive back.
    EXPECT_EQ(U8(path::posixToWindows(TY_WIDE("/srv/x y"))), "\\srv\\x y");
    EXPECT_TRUE(path::posixToWindows(nullptr).isNull());
    // The drive map is shared by the whole process, so it is emptied here to keep the drives from
    // changing the results of later tests.
    kxOrvDir::ClearDriveMap();
}

TEST(NativePath, ExportedConversionOnEachHost) {
    kxOrvDir::MapDrive('D', "/data");
    struct Case {
        const char* in;
        const char* posix; // what a POSIX host gives; Windows gives the input unchanged
    } cases[] = {
        {"\\srv\\root\\apps\\x", "/srv/root/apps/x"},
        {"C:\\srv\\root", "/srv/root"},
        {"D:\\pkg\\htdocs", "/data/pkg/htdocs"},
        {"\"D:\\log dir\\out.log\"", "/data/log dir/out.log"},
        {"\\\\server\\share\\x", "//server/share/x"},
        {"apps\\sample", "apps/sample"},
        {"", ""},
    };
    for (const auto& c : cases) {
        BaseString native = packageutils::NativePath(W(c.in).text());
        EXPECT_FALSE(native.isNull()) << c.in;
        // On Windows the text must come through untouched, even the quotes around the log path.
        EXPECT_EQ(U8(native), platform::isWindows() ? std::string(c.in) : std::string(c.posix))
            << c.in;
        // The exported function and the platform's own must agree, or a caller would name another
        // file than the library opens.
        EXPECT_EQ(platform::nativePathText(W(c.in).text()), native) << c.in;
    }
    EXPECT_TRUE(packageutils::NativePath(nullptr).isNull());
    kxOrvDir::ClearDriveMap();
}

// The conversion at the system calls takes a short road for plain paths; it must give what the
// full mapping gives, for plain paths and for every form that is not plain.
TEST(NativePath, SystemCallPathIsTheMappedPath) {
    if (platform::isWindows())
        GTEST_SKIP() << "the mapping to POSIX paths is the POSIX host's";
    kxOrvDir::MapDrive('D', "/data");
    // The list mixes plain paths with those that need the full mapping, and goes to the limits of
    // a quick check of the first characters: empty, one character, "x:" and "\/x". The last two
    // rows hold characters of two, three and four bytes, the last of them a surrogate pair in wide
    // text.
    const char* cases[] = {
        "\\srv\\root\\apps\\x",
        "/srv/root/apps/x",
        "apps\\sample",
        "rel/x\\y",
        "",
        "\\",
        "a",
        "x:",
        "C:\\srv\\root",
        "d:/x",
        "D:x",
        "C:",
        "\"D:\\log dir\\a.log\"",
        "\"\\srv\\x\"",
        "\\\\server\\share\\x",
        "//server/share",
        "\\/x",
        "\\\\?\\D:\\x",
        "\\\\?\\UNC\\server\\share\\x",
        "\\srv\\caf\xc3\xa9\\x",
        "\\srv\\\xe6\x97\xa5\\\xf0\x9f\x98\x80",
    };
    for (const char* c : cases)
        EXPECT_EQ(platform::nativePath(W(c).text()), path::windowsToPosix(W(c).text()).toUtf8())
            << c;
    kxOrvDir::ClearDriveMap();
}

// What the conversion gives is a path the host opens: a file made by the library is found there
// by native means.
TEST(NativePath, NamesTheFileTheLibraryWrote) {
    test::TestServer server;
    // The blank in the folder name would show a conversion that quotes or cuts the path.
    BaseString library = server.path("apps/with blank/file.txt");
    ASSERT_TRUE(kxFile::MakeDirectory(server.path("apps/with blank")));
    kxFile out;
    ASSERT_TRUE(out.Open(library.text(), kxFile::ModeWrite, kxFile::EncodingText, true));
    out.WriteString(TY_WIDE("seen"));
    // The file is closed before it is read back through another handle, so that the text has left
    // the writer.
    ASSERT_TRUE(out.Close());
    BaseString native = packageutils::NativePath(library.text());
    // On POSIX std::fopen gets the converted path directly, so the path has to be right without
    // the library's help.
    FILE* f = platform::isWindows() ? platform::openFile(native.text(), "rb")
                                    : std::fopen(native.toUtf8().c_str(), "rb");
    ASSERT_NE(f, nullptr) << U8(native);
    char buffer[8] = {0};
    // Four bytes also prove how the text was stored: two-byte characters would fill all 8, and a
    // byte order mark would add to the count. The zeroed rest of the buffer ends the string for
    // the comparison below.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(buffer, "seen");
    if (!platform::isWindows()) {
        // A backslash left over would be part of a file name on a POSIX host, not a separator.
        EXPECT_EQ(U8(native).find('\\'), std::string::npos);
    }
}

} // namespace
} // namespace tessaly
