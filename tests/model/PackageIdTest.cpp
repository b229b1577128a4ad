// Confined package ids: an id that would reach outside the apps folder names no package, and
// nothing it points at is read.
#include "support/TestServer.h"

#include "host/Path.h"
#include "model/PackageId.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;
typedef CPackage::NameValue_Tag Record;

// Fixes the answer for single ids. Empty parts are accepted after the first one, as in
// "orvane//core" and "a/", but a leading slash is not. Device names are refused by the part before
// the first dot, so "Prn.tar.gz" fails while "x.con" passes.
TEST(ConfinedPackageId, Table) {
    struct Case {
        const char* id;
        bool confined;
    } cases[] = {
        {"orvane/core", true},
        {"orvane//core", true}, // cleaned to orvane\core
        {"a/b/c", true},
        {"orvane", true},
        {"a/", true},
        {"a.b/c..d", true},
        {"x/.hidden", true},
        {"sample/gallery\xc3\xa9", true},
        {"", false},
        {"/x", false},
        {"/abs", false},
        {"\\x", false},
        {"sample\\gallery", false},
        {"../../outside/evil", false},
        {"..", false},
        {".", false},
        {"a/..", false},
        {"a/../b", false},
        {"a/./b", false},
        {"a/...", false},
        {"a/.. /b", false},
        {"C:x/y", false},
        {"a/b:stream", false},
        {"y\nOptions +Indexes", false},
        {"a/b\r", false},
        {"a\tb/c", false},
        {"a/b\x7f", false},
        // Another spelling of a folder: Windows drops trailing dots and blanks.
        {"sample/gallery.", false},
        {"sample/gallery ", false},
        {"sample./gallery", false},
        {"sample/gallery. .", false},
        {"sample/ gallery", true}, // a leading blank is kept
        {"sample/gal lery", true},
        {"sample/.gallery", true},
        // Devices, in any case and with any extension.
        {"vendor/COM1", false},
        {"nul/aux", false},
        {"vendor/lpt1.txt", false},
        {"vendor/con", false},
        {"vendor/Prn.tar.gz", false},
        {"vendor/nul .txt", false},
        {"vendor/CONIN$", false},
        {"vendor/conout$.log", false},
        {"vendor/COM\xc2\xb9", false}, // superscript one
        {"vendor/lpt\xc2\xb3", false},
        {"vendor/COM0", true},
        {"vendor/COM10", true},
        {"vendor/console", true},
        {"vendor/nullable", true},
        {"vendor/auxiliary.txt", true},
        {"vendor/x.con", true},
        {"vendor/CONIN", true},
        {"con-tools/nul-check", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isConfinedPackageId(W(c.id).text()), c.confined) << c.id;
    // Kept out of the table because W needs a string to convert; a null id must give false and not
    // be read.
    EXPECT_FALSE(isConfinedPackageId(nullptr));
}

// The test as it was first written, one rule at a time: the table-driven one must agree with it.
bool confinedByRules(const WideChar* id) {
    // A leading slash is refused here because the loop below lets empty parts pass.
    if (!id || !*id || *id == '/')
        return false;
    const WideChar* part = id;
    // The loop has no end condition on purpose: the terminator must be handled as the end of the
    // last part, and the branch for it always returns.
    for (const WideChar* p = id;; ++p) {
        const WideChar c = *p;
        if (c == 0 || c == '/') {
            // One test covers ".", "..", "..." and names with a trailing dot or blank, as all of
            // them end in one of the two. In "a/../b" the second slash finds a dot before it. The
            // check p > part skips empty parts, so "a//b" is not refused.
            if (p > part && (p[-1] == '.' || p[-1] == ' '))
                return false;
            // The part is passed with its length since it may be followed by a slash and more text
            // instead of a terminator.
            if (path::isDeviceName(part, size_t(p - part)))
                return false;
            if (c == 0)
                return true;
            // The next part starts after the slash. Without this step the device check would see
            // "vendor/con" as a single name and let it through.
            part = p + 1;
        } else if (c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            // These characters are refused anywhere in the id: the backslash as a second
            // separator, the colon for drives and streams, and control characters including line
            // ends.
            return false;
        }
    }
}

// Compares both versions on all ids of up to five units from a set of 17, which makes 1 + 17 + 289
// + 4913 + 83521 + 1419857 = 1508598 ids.
TEST(ConfinedPackageId, AgreesWithTheRulesOnEveryShortId) {
    // Every id of up to five units over units that matter to some rule, and neighbours of them.
    const WideChar units[] = {'a',  '.',  ' ',  '/',    '\\',   ':', '\n', 0x1F, '!',
                              0x7F, 0x80, 0xE9, 0xFF0E, 0xD83D, 'N', 'u',  'l'};
    const size_t count = sizeof units / sizeof units[0];
    size_t tested = 0, confined = 0;
    for (size_t length = 0; length <= 5; ++length) {
        // For length 0 the product stays 1, so the empty id is tested once.
        size_t total = 1;
        for (size_t i = 0; i < length; ++i)
            total *= count;
        for (size_t n = 0; n < total; ++n) {
            // Five units and the terminator; a longer limit in the loop above needs a larger
            // array.
            WideChar id[6];
            size_t rest = n;
            // Reads n as a number in base 17, lowest digit first. With length 2 and n = 18 the
            // digits are 1 and 1, which gives "..". Each n below total yields a different id.
            for (size_t i = 0; i < length; ++i, rest /= count)
                id[i] = units[rest % count];
            id[length] = 0;
            const bool expected = confinedByRules(id);
            // Stops at the first disagreement, since going on could print the same fault many
            // thousands of times.
            ASSERT_EQ(isConfinedPackageId(id), expected) << U8(BaseString(id));
            ++tested;
            confined += expected;
        }
    }
    // The limit is 1508598 / 20 = 75429. A test that refused everything on both sides would agree
    // perfectly and prove nothing.
    EXPECT_GT(confined, tested / 20); // both answers are well represented
    EXPECT_LT(confined, tested);
}

// Hostile ids, each of which reaches a real package (with both markers) if taken as a path.
class HostileIds : public test::ServerTest {
protected:
    // Places a readable package at the spots the ids would lead to, so that a failed check shows
    // up as real data instead of a harmless missing file.
    void SetUp() override {
        const char* config = "name Evil\nvendor Evil\nversion 6\nrequire orvane/core\n"
                             "data $(package)/data\n<web>\nevil $(package)\n</web>\n";
        server.addPackage("sample/gallery", config);
        server.addPackage("a/b", config);
        server.addPackage("orvane/core", "name Core\nvendor Orvane\nversion 9\n");
        // This package lies beside the apps folder, where "../outside/evil" would arrive.
        server.makeFolder("outside/evil");
        server.writeFile("outside/evil/package.conf", config);
        // Makes the apps folder look like a package itself, for ids such as "a/.." that climb back
        // to it and for empty ids.
        server.writeFile("apps/package.conf", config);
        // The markers make these folders count as active and embedded, so IsActivated and
        // IsEmbedded would answer true if an id were followed.
        for (const char* folder : {"apps/sample/gallery", "apps/a/b", "outside/evil", "apps"}) {
            server.writeFile(std::string(folder) + "/.active", "format\t100\n");
            server.writeFile(std::string(folder) + "/.embedded", "format\t100\n");
        }
    }

    // The list is built on the first call and lives to the end of the process, so returning a
    // reference is valid.
    static const std::vector<std::string>& ids() {
        static const std::vector<std::string> list = {"../outside/evil",
                                                      "../../outside/evil",
                                                      "sample\\gallery",
                                                      "C:x/y",
                                                      "/abs",
                                                      "/a/b",
                                                      "a/./b",
                                                      "a/b/.",
                                                      "a/..",
                                                      "a/b/..",
                                                      "a\nb",
                                                      "a/b\n",
                                                      "a/b\r\n",
                                                      "a/b\x01",
                                                      "\\a\\b",
                                                      "..\\outside\\evil",
                                                      "sample/gallery.",
                                                      "sample/gallery ",
                                                      "sample/gallery. ",
                                                      "nul/aux",
                                                      "sample/CON",
                                                      "sample/lpt1.txt"};
        return list;
    }
};

// Puts each id through the package's queries. All must act as if the folder were missing, although
// for these ids there is something to find.
TEST_F(HostileIds, NameNoPackageAndReadNothing) {
    for (const std::string& id : ids()) {
        // Adds the id to failure messages, as the checks below do not name it.
        SCOPED_TRACE(id);
        CPackage package(W(id).text());
        EXPECT_EQ(package.IsValid(false), CPackage::PackageFolderMissing);
        EXPECT_EQ(package.IsValid(true), CPackage::PackageFolderMissing);
        EXPECT_FALSE(package.IsActivated());
        EXPECT_FALSE(package.IsEmbedded());
        EXPECT_FALSE(package.IsInstalled());

        BaseString text;
        package.GetErrorTextForState(package.IsValid(false), text);
        EXPECT_EQ(U8(text).rfind("The folder for this package cannot be located.", 0), 0u);

        test::WarningCapture warnings;
        for (CPackage::PackageKeyword keyword :
             {CPackage::KeywordName, CPackage::KeywordRequire, CPackage::KeywordData,
              CPackage::KeywordWeb, CPackage::KeywordPerl}) {
            // New for each keyword, so a record left by one query cannot be blamed on the next.
            Array<Record> records;
            package.GetKeywordSettings(keyword, records, false);
            EXPECT_TRUE(records.isEmpty()) << "keyword " << keyword;
            // Whether this throws depends on the cache, so both outcomes are accepted. What
            // matters is that the array is still empty afterwards.
            try {
                package.GetKeywordSettings(keyword, records, true); // throws unless cached
            } catch (const Exception&) {
            }
            EXPECT_TRUE(records.isEmpty()) << "keyword " << keyword;
        }
        Array<Record> nested;
        package.GetNestedKeywordSettings(CPackage::KeywordWeb, CPackage::KeywordXml, nested, false);
        EXPECT_TRUE(nested.isEmpty());
        // One capture spans all the queries above, so this shows that the reason was reported at
        // least once, not by which query.
        EXPECT_TRUE(warnings.contains("The folder for this package cannot be located."));
        BaseString display;
        EXPECT_FALSE(package.GetPackageDisplayName(display));
        // The call returns false but may still fill the text, so the text is checked for the name
        // in the planted configuration.
        EXPECT_EQ(U8(display).find("Evil"), std::string::npos) << U8(display);

        Array<BaseString> required;
        package.GetRequiredPackages(required, false);
        EXPECT_TRUE(required.isEmpty());
        Array<BaseString> messages;
        EXPECT_FALSE(package.IsPackageConfigValid(messages));
        // The messages may say that the package is wrong but must not contain the word "path", as
        // a "Package path:" part would.
        for (const BaseString& message : messages)
            EXPECT_EQ(U8(message).find("path"), std::string::npos) << U8(message);
    }
}

// A default object and one made from an empty string must behave alike. Their state is a missing
// name, which differs from the missing folder reported for the hostile ids.
TEST_F(HostileIds, EmptyAndNullIdsHaveNoNameAndNoMarkers) {
    // The apps folder itself holds both markers here.
    CPackage none;
    CPackage empty(TY_WIDE(""));
    test::WarningCapture warnings;
    // Iterates over pointers so that the two objects themselves are used and not copies of them.
    for (CPackage* package : {&none, &empty}) {
        EXPECT_EQ(package->IsValid(false), CPackage::PackageNameMissing);
        EXPECT_EQ(package->IsValid(true), CPackage::PackageNameMissing);
        EXPECT_FALSE(package->IsActivated());
        EXPECT_FALSE(package->IsEmbedded());
        EXPECT_FALSE(package->IsInstalled());
        // The apps folder's own package.conf is not read either.
        for (CPackage::PackageKeyword keyword :
             {CPackage::KeywordVersion, CPackage::KeywordPerl, CPackage::KeywordData}) {
            // The planted apps/package.conf has version and data lines, so reading it by mistake
            // would give records here.
            Array<Record> records;
            package->GetKeywordSettings(keyword, records, false);
            EXPECT_TRUE(records.isEmpty()) << "keyword " << keyword;
        }
        Array<BaseString> required;
        package->GetRequiredPackages(required, false);
        EXPECT_TRUE(required.isEmpty());
        Array<BaseString> messages;
        EXPECT_FALSE(package->IsPackageConfigValid(messages));
    }
    EXPECT_TRUE(warnings.contains("No package name has been defined."));
}

// The counterpart to the refusals: with the same files in place, permitted ids must still find
// their package and markers. "a//b" leads to the same folder as "a/b".
TEST_F(HostileIds, OrdinaryIdsStillRead) {
    for (const char* id : {"a/b", "a//b", "sample/gallery"}) {
        CPackage package(W(id).text());
        EXPECT_EQ(package.IsValid(true), CPackage::PackageValid) << id;
        EXPECT_TRUE(package.IsActivated()) << id;
        EXPECT_TRUE(package.IsEmbedded()) << id;
        Array<Record> records;
        package.GetKeywordSettings(CPackage::KeywordVersion, records, false);
        // ASSERT stops here when the count is wrong, because records[0] below needs a record to
        // exist.
        ASSERT_EQ(records.getSize(), 1u) << id;
        EXPECT_EQ(U8(records[0].value), "6") << id;
    }
}

} // namespace
} // namespace tessaly
