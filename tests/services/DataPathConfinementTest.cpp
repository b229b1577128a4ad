// Relative data paths stay inside the data folders: a path that is absolute or climbs above its
// folder is not found by any lookup or match, in one package or across packages. Also the
// lookups whose input and output are one string.
#include "support/TestServer.h"

#include "host/platform.h"
#include "packaging/CPackage.h"
#include "packaging/packageutils.h"
#include "packaging/packaging_c.h"
#include "services/Services.h"
#include "tessaly/kxOrvDir.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// One active package whose data folder is data/d1; a file beside it and one at the root, each
// reachable with ".." from the folder.
class DataPathConfinement : public test::ServerTest {
protected:
    // The data roots are gathered once and then kept for the whole process, so roots left by an
    // earlier test have to be dropped before this package is set up. Otherwise the lookups would
    // search that test's folders.
    DataPathConfinement() {
        services::ResetPackageDataRootsForTesting();
        server.addPackage("orvane/demo", "data " + folder("data/d1") + "\n");
        server.setActive("orvane/demo");
        server.writeFile("data/d1/in/file.txt", "inside");
        server.writeFile("data/beside.txt", "beside");
        server.writeFile("secret.txt", "secret");
        // The work folder is the data folder itself. Lookups that also try the work folder
        // therefore see the same files, and a ".." from either place leads to the same neighbours.
        kxOrvDir::SetDirectory(kxOrvDir::WorkDirectory, W(folder("data/d1")));
    }
    // Roots gathered during the test name this test's folders, so they must not outlive it.
    ~DataPathConfinement() override { services::ResetPackageDataRootsForTesting(); }
    std::string folder(const std::string& relative) const {
        return test::Backslashed(U8(server.path(relative)));
    }
    // Initialised before the constructor body runs, so this object exists before the package is
    // added and must not rely on its configuration at that moment.
    CPackage package{TY_WIDE("orvane/demo")};

    // Each lookup as "was something found for this text".
    typedef std::function<bool(const BaseString&)> Operation;
    struct Named {
        const char* name;
        bool takesAbsolute; // absolute input is this operation's job, not an attempt
        Operation run;
    };
    // Wraps each lookup so that one loop can try the same text on all of them. Outputs are fresh
    // for each call and thrown away; only the verdict counts. The null context makes the
    // packageutils lookups use the roots of the active packages. The two lambdas that capture this
    // are usable only while the fixture lives.
    std::vector<Named> operations() {
        return {
            {"FindRelativeDataPath", false,
             [](const BaseString& p) {
                 BaseString out;
                 return packageutils::FindRelativeDataPath(p, out, nullptr);
             }},
            {"FindRelativeDataPathSpec", false,
             [](const BaseString& p) {
                 Array<BaseString> matches;
                 return packageutils::FindRelativeDataPathSpec(p, matches, nullptr);
             }},
            {"ConfirmAbsolutePathForExistingFile", true,
             [](const BaseString& p) {
                 // The lookup takes its path as input and output and may replace it with the
                 // absolute form, so it works on a copy of the constant argument.
                 BaseString path = p;
                 return packageutils::ConfirmAbsolutePathForExistingFile(path, nullptr);
             }},
            {"FindAbsolutePathsForExistingFileSpec", true,
             [](const BaseString& p) {
                 Array<BaseString> matches;
                 return packageutils::FindAbsolutePathsForExistingFileSpec(p, matches, nullptr);
             }},
            {"CPackage::RelativeDataPathExists", false,
             [this](const BaseString& p) {
                 BaseString out;
                 return package.RelativeDataPathExists(p, out);
             }},
            {"CPackage::MatchRelativeDataPathSpec", false,
             [this](const BaseString& p) {
                 Array<BaseString> matches;
                 return package.MatchRelativeDataPathSpec(p, matches);
             }},
        };
    }
};

// The check judges the text alone, so no server or file is needed. The expected answers follow a
// running depth that must not drop below zero: "a/./../b/.." goes 1, 1, 0, 1, 0 and stays inside,
// while "a/../.." goes 1, 0, -1 and does not. Both slashes separate parts, and only a part that is
// exactly ".." climbs.
TEST(StaysInsideFolder, Parts) {
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"", true},
        {"a", true},
        {"a/b\\c.txt", true},
        {"./a", true},
        {"a/../b", true},
        {"a/./../b/..", true},
        {"a//b", true},
        {"..a/b..", true},
        {"...", true},
        {"..", false},
        {"../a", false},
        {"a/../..", false},
        {"a\\..\\..\\b", false},
        {"./../a", false},
        {"/a", false},
        {"\\a", false},
        {"\\\\server\\share", false},
        {"C:\\a", false},
        {"C:a", false},
        {"c:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(services::StaysInsideFolder(W(c.path)), c.inside) << c.path;
    // Null counts as the empty path, which is inside.
    EXPECT_TRUE(services::StaysInsideFolder(nullptr));
}

// The climbing paths lead to files that exist: "in/../../beside.txt" goes from data/d1/in up to
// data, where beside.txt lies. A false answer for them therefore shows a refusal and not merely a
// missing file.
TEST_F(DataPathConfinement, TraversalAttemptsAgainstEachOperation) {
    struct Attempt {
        std::string path;
        bool absolute;
    } attempts[] = {
        {"../beside.txt", false},
        {"..\\beside.txt", false},
        {"../../secret.txt", false},
        {"in/../../beside.txt", false},
        {"./in/../../../secret.txt", false},
        {"in\\..\\..\\..\\secret.txt", false},
        {"../*.txt", false},
        {"../../secret.*", false},
        {folder("secret.txt"), true},
        {folder("data") + "\\*.txt", true},
        {"\\\\server\\share\\secret.txt", true},
        {"C:\\secret.txt", true},
        {"C:secret.txt", true},
    };
    for (const Named& op : operations()) {
        // what stays inside is found, also through a ".." that comes back
        EXPECT_TRUE(op.run(W("in/file.txt"))) << op.name;
        // Depth goes 1, 0, 1, so refusing every ".." outright would fail here.
        EXPECT_TRUE(op.run(W("in/../in/file.txt"))) << op.name;
        for (const Attempt& a : attempts) {
            // For these two lookups an absolute path is valid input and may rightly succeed, so
            // only the relative attempts apply to them.
            if (a.absolute && op.takesAbsolute)
                continue;
            EXPECT_FALSE(op.run(W(a.path))) << op.name << ": " << a.path;
        }
    }
    // the wildcard forms of what stays inside
    Array<BaseString> matches;
    EXPECT_TRUE(packageutils::FindRelativeDataPathSpec(W("in/*.txt"), matches, nullptr));
    EXPECT_TRUE(package.MatchRelativeDataPathSpec(W("in/*.txt"), matches));
}

TEST_F(DataPathConfinement, DevicesAreNeverFound) {
    // Windows opens these names as the console, a port or the null device in every folder. Here
    // they are ordinary files where the host allows them, which a lookup would otherwise find.
    const std::vector<std::string> names = {
        "CON",    "nul",       "aux.txt",  "defaults\\NUL", "defaults/com1.log",
        "CONIN$", "in/../PRN", "lpt1 .log"};
    // On Windows the names are devices already and cannot be made as files. Elsewhere the files
    // are created, so that a false answer comes from the name and not from absence.
    if (!platform::isWindows()) {
        for (const std::string& name : names)
            server.writeFile("data/d1/" + name, "not a device here");
        server.makeFolder("data/d1/pipes");
        // A named pipe has an ordinary name but is no regular file, and opening one to read can
        // block until a writer appears. The test stops here if it cannot be made.
        ASSERT_EQ(std::system(("mkfifo '" + server.nativePath("data/d1/pipes/fifo") + "'").c_str()),
                  0);
    }
    for (const Named& op : operations()) {
        EXPECT_TRUE(op.run(W("in/file.txt"))) << op.name;
        for (const std::string& name : names)
            EXPECT_FALSE(op.run(W(name))) << op.name << ": " << name;
        // As a wildcard this fits only CON in the folder, so device names must also be dropped
        // from the matches, not just refused in the given text.
        EXPECT_FALSE(op.run(W("CO?"))) << op.name;
        EXPECT_FALSE(op.run(W("pipes/fifo"))) << op.name;
        EXPECT_FALSE(op.run(W("pipes/*"))) << op.name;
        if (op.takesAbsolute) {
            // No such file was created, but a missing absolute path is normally confirmed without
            // an existence test. For that lookup, only the device name can explain the refusal.
            EXPECT_FALSE(op.run(W(folder("data/d1") + "\\nul.txt"))) << op.name;
        }
    }
    // The C interface answers the same.
    int32_t found = 1;
    // Both outputs start with known values: found at 1, so a call that never writes it fails the
    // check, and text at null, so the release below never gets an undefined pointer.
    ty_text* text = nullptr;
    // Finding nothing is a normal result: the status is TY_OK and only found tells the miss.
    EXPECT_EQ(ty_confirm_absolute_path("CON", &found, &text), TY_OK);
    EXPECT_EQ(found, 0);
    ty_text_free(text);
    ty_list* list = nullptr;
    found = 1;
    EXPECT_EQ(ty_find_paths_for_file_spec("defaults/com1.log", &found, &list), TY_OK);
    EXPECT_EQ(found, 0);
    ty_list_free(list);
}

// The reverse direction: the folder is cut from an absolute path and the rest must stay inside it.
// The rest is returned as written, so "in\..\file.txt" keeps its "..". In the last case the rest
// is itself an absolute path and is refused.
TEST_F(DataPathConfinement, AbsolutePathsThatClimbOutAreNotBelowTheFolder) {
    const std::string d1 = folder("data/d1");
    struct Case {
        std::string absolute;
        bool below;
        std::string relative;
    } cases[] = {
        {d1 + "\\in\\file.txt", true, "in\\file.txt"},
        {d1 + "\\in\\..\\file.txt", true, "in\\..\\file.txt"},
        {d1 + "\\..\\beside.txt", false, ""},
        {d1 + "\\in\\..\\..\\..\\secret.txt", false, ""},
        {d1 + "\\\\" + folder("secret.txt"), false, ""},
    };
    for (const Case& c : cases) {
        // The stale text shows what each function does to its output on a miss:
        // FindAbsoluteDataPath empties it, TruncateAbsoluteDataPath leaves it alone.
        BaseString across(TY_WIDE("stale")), one(TY_WIDE("stale"));
        EXPECT_EQ(packageutils::FindAbsoluteDataPath(W(c.absolute), across, nullptr), c.below)
            << c.absolute;
        EXPECT_EQ(U8(across), c.relative) << c.absolute;
        EXPECT_EQ(package.TruncateAbsoluteDataPath(W(c.absolute), one), c.below) << c.absolute;
        EXPECT_EQ(U8(one), c.below ? c.relative : "stale") << c.absolute;
    }
}

// The input pointer points into the string that also receives the answer. A lookup that cleared or
// assigned its output before it had finished reading the input would lose the path.
TEST_F(DataPathConfinement, InputAndOutputMayBeOneString) {
    const std::string inside = folder("data/d1") + "\\in\\file.txt";
    struct Case {
        const char* given;
        bool found;
        std::string across; // FindRelativeDataPath's answer
        std::string one;    // RelativeDataPathExists's answer
    } cases[] = {
        {"in/file.txt", true, inside, inside},
        {"nowhere.txt", false, "", "nowhere.txt"},
    };
    for (const Case& c : cases) {
        BaseString s = W(c.given);
        EXPECT_EQ(packageutils::FindRelativeDataPath(s.text(), s, nullptr), c.found) << c.given;
        EXPECT_EQ(U8(s), c.across) << c.given;
        // The call above has overwritten s, so the input is set again. On a miss the two lookups
        // differ: the first leaves "", this one keeps "nowhere.txt".
        s = W(c.given);
        EXPECT_EQ(package.RelativeDataPathExists(s.text(), s), c.found) << c.given;
        EXPECT_EQ(U8(s), c.one) << c.given;
    }
    BaseString s = W(inside);
    EXPECT_TRUE(packageutils::FindAbsoluteDataPath(s.text(), s, nullptr));
    EXPECT_EQ(U8(s), "in\\file.txt");
    s = W(inside);
    EXPECT_TRUE(package.TruncateAbsoluteDataPath(s.text(), s));
    EXPECT_EQ(U8(s), "in\\file.txt");
    // This path lies beside the data folder, so the miss must empty the very string that held the
    // input.
    s = W(folder("elsewhere") + "\\x");
    EXPECT_FALSE(packageutils::FindAbsoluteDataPath(s.text(), s, nullptr));
    EXPECT_EQ(U8(s), "");
}

// StaysInsideFolder accepts the empty path, so that check alone does not stop it; the lookups have
// to turn it down themselves.
TEST_F(DataPathConfinement, AnEmptyPathIsNoExistingFile) {
    // the work folder and the data folder both exist: joined to them, no name names the folder
    BaseString path;
    EXPECT_FALSE(packageutils::ConfirmAbsolutePathForExistingFile(path, nullptr));
    EXPECT_EQ(U8(path), "");
    Array<BaseString> matches;
    EXPECT_FALSE(packageutils::FindAbsolutePathsForExistingFileSpec(path, matches, nullptr));
    EXPECT_EQ(matches.getSize(), 0u);
}

} // namespace
} // namespace tessaly
