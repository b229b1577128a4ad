// Configuration validation: every message, its pieces, labels, numbering and order.
#include "discovery/DiscoveryTest.h"

#include "discovery/Discovery.h"
#include "host/Faults.h"
#include "host/kxFile.h"

#include <map>

namespace tessaly {
namespace {

using test::Identity;
using test::U8;
using test::W;

// Holds file names and message lists alike. Two lists are equal only with the same strings in the
// same order, so comparing whole lists also pins the number and the order of the messages.
typedef std::vector<std::string> Lines;

// Replaces every "{pkg}" by the package folder.
std::string expand(std::string text, const std::string& folder) {
    // The search resumes behind the inserted folder, not at its start, so a folder name that
    // itself held "{pkg}" could not make the loop run forever. The 5 is the length of "{pkg}". In
    // "x:\t{pkg}\\a" the match is at 3, and the next search starts at 3 plus the folder's length.
    for (size_t at = text.find("{pkg}"); at != std::string::npos; at = text.find("{pkg}", at))
        text.replace(at, 5, folder), at += folder.size();
    return text;
}

// The table tests hand their rows to check(), which builds a package and compares the full
// outcome. Tests that need their own message array, a second package or a failing read call
// validate() or CPackage directly.
class ConfigValidation : public test::ServerTest {
protected:
    // The return value and the messages are kept together so that a test can also verify that the
    // two agree.
    struct Outcome {
        bool valid;
        Lines messages;
    };

    // A package of a vendor of its own with config and the given files (relative to its
    // folder; a name ending in "/" is a folder).
    std::string addPackage(const std::string& config, const Lines& files = {}) {
        // The fresh vendor matters for rows that create "../sibling/": that folder lands beside
        // pkg inside the vendor folder, where another row's package must not find it.
        const std::string id = test::freshVendor("valid") + "/pkg";
        server.addPackage(id, config);
        for (const std::string& file : files) {
            // The path is relative to the server root and is not normalized here, so a file entry
            // may climb out of pkg. The test for an empty name comes first because back() on an
            // empty string is undefined.
            const std::string path = "apps/" + id + "/" + file;
            if (!file.empty() && file.back() == '/')
                server.makeFolder(path);
            else
                server.writeFile(path, "x\n");
        }
        return id;
    }

    // The array is taken by value: messages added by the validation show up in the outcome only,
    // and the caller can pass the same starting entries again. If the validation throws, the
    // messages gathered so far are lost with the copy, so a test of that case must call
    // IsPackageConfigValid itself.
    Outcome validate(const std::string& id, Array<BaseString> messages = Array<BaseString>()) {
        // A new CPackage is made for each call, so whatever a second validation of the same id
        // finds cached was not kept in this object.
        CPackage package(W(id).text());
        Outcome outcome;
        outcome.valid = package.IsPackageConfigValid(messages);
        outcome.messages = test::Strings(messages);
        return outcome;
    }

    // The package folder is known only once check() has drawn a fresh vendor, hence the
    // placeholders. "$(package)" is left for the configuration reader to resolve, while "{pkg}" in
    // the expected messages is replaced by expand().
    struct Case {
        std::string config; // "$(package)" and "{pkg}" name the package folder
        Lines files;
        Lines expected;
    };

    // The package has to be created first, because the folder put into the expected messages comes
    // from its id. The configuration text is attached to both expectations so that a failure tells
    // which row of a table it belongs to.
    void check(const Case& c) {
        const std::string id = addPackage(c.config, c.files);
        const std::string folder = test::LibraryFolder(id);
        Lines expected;
        for (const std::string& message : c.expected)
            expected.push_back(expand(message, folder));
        test::WarningCapture warnings;
        Outcome outcome = validate(id);
        EXPECT_EQ(outcome.messages, expected) << c.config;
        // This equation holds only because validate() starts from an empty array here; with
        // earlier entries present, a valid package still leaves a list that is not empty.
        EXPECT_EQ(outcome.valid, expected.empty()) << c.config;
    }
};

TEST_F(ConfigValidation, IdentityKeywords) {
    // These rows pin that keywords match in either case, that a value which is absent or only a
    // comment counts as missing, and that a repeated keyword gives one message however often it
    // occurs: three vendor lines yield a single one. Messages come in the order Name, Vendor,
    // Version, whatever the order of the lines.
    const Case cases[] = {
        {"name Demo Tools\nvendor Sample Labs\nversion 1.0\n", {}, {}},
        {"NAME Demo\nVendor Labs\nVERSION 2\n", {}, {}},
        {"",
         {},
         {"Directive \"Name\" is required.", "Directive \"Vendor\" is required.",
          "Directive \"Version\" is required."}},
        {"name Demo\nvendor Labs\nversion\n", {}, {"Directive \"Version\" is required."}},
        {"name Demo\nvendor Labs\nversion   # to come\n",
         {},
         {"Directive \"Version\" is required."}},
        {"name Demo\nvendor Labs\nversion 1.0\nversion 1.1\n",
         {},
         {"Directive \"Version\" is limited to 1 occurence.\n"}},
        // A missing first value wins over the repetition.
        {"name Demo\nvendor Labs\nversion #\nversion 1.1\n",
         {},
         {"Directive \"Version\" is required."}},
        {"name A\nname B\nvendor V\nvendor W\nvendor X\nversion 1\n",
         {},
         {"Directive \"Name\" is limited to 1 occurence.\n",
          "Directive \"Vendor\" is limited to 1 occurence.\n"}},
        {"version 1\nvendor V\n", {}, {"Directive \"Name\" is required."}},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(ConfigValidation, PathsOfEachKeyword) {
    // The identity lines go in front of each row, so the three required directives are present and
    // the expected lists need to hold path messages only.
    const std::string id = std::string(Identity);
    // A lone value is reported without a number. With several, the number is the position among
    // the values of that keyword, counting those that exist: of data, gone and $(orvroot) only the
    // second is missing, so it is "#2". Lines inside a <web> block count as values in the same
    // way, and the limit on Xml is reported before its paths.
    const Case cases[] = {
        {"xml $(package)/a.xml\nxml $(package)/b.xml\n",
         {},
         {"Directive \"Xml\" is limited to 1 occurence.\n",
          "Directive \"Xml\" value #1 path does not exist:\t{pkg}\\a.xml",
          "Directive \"Xml\" value #2 path does not exist:\t{pkg}\\b.xml"}},
        {"xml $(package)/a.xml\nxml $(package)/b.xml\n",
         {"a.xml", "b.xml"},
         {"Directive \"Xml\" is limited to 1 occurence.\n"}},
        {"xml $(package)/a.xml\n", {"a.xml"}, {}},
        {"data $(package)/missing\n",
         {},
         {"Directive \"Data\" value path does not exist:\t{pkg}\\missing"}},
        {"data $(package)/data\ndata $(package)/gone\ndata $(orvroot)\n",
         {"data/"},
         {"Directive \"Data\" value #2 path does not exist:\t{pkg}\\gone"}},
        // Values without a macro keep their "/" in the settings; the check reports them rewritten.
        {"web alias some/missing/dir\n",
         {},
         {"Directive \"Web\" value path does not exist:\tsome\\missing\\dir"}},
        {"<web browsable>\nhelp $(package)/htdocs\nimages $(package)/img\n</web>\n",
         {"htdocs/"},
         {"Directive \"Web\" value #2 path does not exist:\t{pkg}\\img"}},
        {"perl lib $(package)/lib\n",
         {},
         {"Directive \"Perl\" value path does not exist:\t{pkg}\\lib"}},
        {"perl lib $(package)/lib\n", {"lib/"}, {}},
        {"java jar $(package)/a.jar\nvbscript s $(package)/s.vbs\n",
         {},
         {"Directive \"Java\" value path does not exist:\t{pkg}\\a.jar",
          "Directive \"VBScript\" value path does not exist:\t{pkg}\\s.vbs"}},
        // The checks run in a fixed order, whatever the order of the lines.
        {"<helpdoc>\nlocation $(package)/h\n</helpdoc>\nweb w $(package)/w\ndata $(package)/d\n"
         "vbscript v $(package)/v\njava j $(package)/j\nperl p $(package)/p\nxml $(package)/x\n",
         {},
         {"Directive \"Xml\" value path does not exist:\t{pkg}\\x",
          "Directive \"Perl\" value path does not exist:\t{pkg}\\p",
          "Directive \"Java\" value path does not exist:\t{pkg}\\j",
          "Directive \"VBScript\" value path does not exist:\t{pkg}\\v",
          "Directive \"Data\" value path does not exist:\t{pkg}\\d",
          "Directive \"Web\" value path does not exist:\t{pkg}\\w",
          "Directive \"HelpDoc\" value path does not exist:\t{pkg}\\h"}},
    };
    for (const Case& c : cases)
        check(Case{id + c.config, c.files, c.expected});
}

TEST_F(ConfigValidation, PathsLeavingThePackageFolder) {
    const std::string id = std::string(Identity);
    // The outside test is independent of the existence test and looks at the start of the
    // rewritten text: the folder followed by "\\..\\". "{pkg}\\logs\\..\\..\\sibling" continues
    // with "logs" instead, and "{pkg}\\.." ends before the closing separator, so neither gives a
    // message.
    const Case cases[] = {
        // Starts with the folder and a parent step: reported even though the path exists.
        {"data $(package)/../sibling\n",
         {"../sibling/"},
         {"Directive \"Data\" value path is outside package directory:\t{pkg}\\..\\sibling"}},
        // Missing as well: both messages, in this order.
        {"data $(package)/../nothere\ndata $(package)/data\n",
         {"data/"},
         {"Directive \"Data\" value #1 path does not exist:\t{pkg}\\..\\nothere",
          "Directive \"Data\" value #1 path is outside package directory:\t{pkg}\\..\\nothere"}},
        {"perl lib $(package)/../sibling\n",
         {"../sibling/"},
         {"Directive \"Perl\" value path is outside package directory:\t{pkg}\\..\\sibling"}},
        // Climbing out further along the path, or from elsewhere, is not caught.
        {"data $(package)/logs/../../sibling\n", {"logs/", "../sibling/"}, {}},
        {"data $(orvroot)/apps\n", {}, {}},
        {"data $(package)/..\n", {}, {}},
    };
    for (const Case& c : cases)
        check(Case{id + c.config, c.files, c.expected});
}

TEST_F(ConfigValidation, HelpDocItems) {
    const std::string id = std::string(Identity);
    // It ends in a line break so that it can be spliced into a block as a line of its own, or
    // follow "helpdoc " to make the one-line form.
    const std::string location = "location $(package)/doc/index.html\n";
    // Creating the target of the location line keeps the path check silent, so that the rows using
    // it show item messages alone, or a message about another path.
    const Lines doc = {"doc/index.html"};
    // The Location item is required only once there is some help entry; a configuration without
    // any passes. Unknown items are reported before a missing Location. Two blocks are treated as
    // one list: the locations a and b of the last row are numbered 1 and 2 although each block has
    // only one.
    const Case cases[] = {
        {"", {}, {}}, // no help at all is fine
        {("<helpdoc>\ntitle User guide\n" + location + "</helpdoc>\n"), doc, {}},
        {"helpdoc " + location, doc, {}},
        {"<helpdoc>\nLOCATION $(package)/doc/index.html\nTitle Guide\n</helpdoc>\n", doc, {}},
        {"<helpdoc>\ntitle User guide\n</helpdoc>\n",
         {},
         {"Directive \"HelpDoc\" is missing \"Location\" item.\n"}},
        {"<helpdoc>\nauthor Ann Example\n</helpdoc>\n",
         {},
         {"Directive \"HelpDoc\" contains unknown item \"author\" with value \"Ann Example\".",
          "Directive \"HelpDoc\" is missing \"Location\" item.\n"}},
        {("<helpdoc>\nauthor\n" + location + "</helpdoc>\n"),
         doc,
         {"Directive \"HelpDoc\" contains unknown item \"author\" with value \"\"."}},
        // Only A-Z are folded: a dotless i makes another name.
        {("<helpdoc>\nt\xc4\xb1tle Guide\n" + location + "</helpdoc>\n"),
         doc,
         {"Directive \"HelpDoc\" contains unknown item \"t\xc4\xb1tle\" with value \"Guide\"."}},
        // Numbered among the location items only.
        {("<helpdoc>\n" + location +
          "title Guide\nlocation $(package)/doc/gone.html\n</helpdoc>\n"),
         doc,
         {"Directive \"HelpDoc\" value #2 path does not exist:\t{pkg}\\doc\\gone.html"}},
        {"<helpdoc>\nlocation $(package)/a\n</helpdoc>\n<helpdoc>\ntitle Two\nlocation "
         "$(package)/b\n"
         "</helpdoc>\n",
         {"b"},
         {"Directive \"HelpDoc\" value #1 path does not exist:\t{pkg}\\a"}},
    };
    for (const Case& c : cases)
        check(Case{id + c.config, c.files, c.expected});
}

TEST_F(ConfigValidation, MessagesFollowExistingEntries) {
    const std::string id = addPackage("name Demo\nversion 1\nversion 2\n");
    // The blank entry checks that existing entries are kept as they are, even when empty, and that
    // new messages are appended behind them.
    Array<BaseString> messages;
    messages.add(W("earlier"));
    messages.add(W(""));
    Outcome outcome = validate(id, messages);
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.messages, (Lines{"earlier", "", "Directive \"Vendor\" is required.",
                                       "Directive \"Version\" is limited to 1 occurence.\n"}));

    // A valid package adds nothing and leaves the entries alone.
    const std::string clean = addPackage(Identity);
    // The array still holds just its two entries, because the first call worked on a copy. The
    // result is true in spite of them: validity depends on what this validation adds, not on the
    // length of the list.
    outcome = validate(clean, messages);
    EXPECT_TRUE(outcome.valid);
    EXPECT_EQ(outcome.messages, (Lines{"earlier", ""}));
}

TEST_F(ConfigValidation, UnreadableConfiguration) {
    // A configuration that cannot be read gives the same messages as an empty one. What tells the
    // two apart is the warning, which is checked separately below.
    const Lines identityMissing = {"Directive \"Name\" is required.",
                                   "Directive \"Vendor\" is required.",
                                   "Directive \"Version\" is required."};
    const std::string v = test::freshVendor("unread");
    server.makeFolder("apps/" + v + "/confdir/package.conf");
    server.makeFolder("apps/" + v + "/noconf");
    // The four ids stand for package.conf being a folder, a package folder without package.conf,
    // no package folder at all, and an id without a slash and so without a package part.
    for (const std::string& id : {v + "/confdir", v + "/noconf", v + "/missing", v + "alone"}) {
        test::WarningCapture warnings;
        Outcome outcome = validate(id);
        EXPECT_FALSE(outcome.valid) << id;
        EXPECT_EQ(outcome.messages, identityMissing) << id;
        EXPECT_TRUE(warnings.contains("Package name: " + id)) << id;
    }
}

TEST_F(ConfigValidation, LanguageSettingsOfRequiredPackagesAreChecked) {
    const std::string v = test::freshVendor("merged");
    // Package a requires b, and none of the paths named in either configuration is created. Perl
    // values of both packages form one list, a's first, so they are numbered 1 and 2. Only b has a
    // java line, so that message carries no number even though it is reported for a.
    const std::string a = v + "/a", b = v + "/b";
    server.addPackage(a, std::string(Identity) + "require " + b + "\nperl lib $(package)/alib\n");
    server.addPackage(b, std::string(Identity) +
                             "perl lib $(package)/blib\njava jar $(package)/b.jar\n");
    test::WarningCapture warnings;
    Outcome outcome = validate(a);
    EXPECT_EQ(outcome.messages, (Lines{"Directive \"Perl\" value #1 path does not exist:\t" +
                                           test::LibraryFolder(a) + "\\alib",
                                       "Directive \"Perl\" value #2 path does not exist:\t" +
                                           test::LibraryFolder(b) + "\\blib",
                                       "Directive \"Java\" value path does not exist:\t" +
                                           test::LibraryFolder(b) + "\\b.jar"}));

    // The separators were rewritten in the records of the check only, not in the settings.
    CPackage package(W(a).text());
    Array<CPackage::NameValue_Tag> perl;
    package.GetKeywordSettings(CPackage::KeywordPerl, perl, false);
    // The count is asserted, not just expected, since the next lines index both records.
    ASSERT_EQ(perl.getSize(), 2u);
    EXPECT_EQ(U8(perl[0].value), test::LibraryFolder(a) + "/alib");
    EXPECT_EQ(U8(perl[1].value), test::LibraryFolder(b) + "/blib");
}

// addPackage() sets no active or embedded marker, so this package is in the uninstalled state. The
// one message is the missing data path; the state adds neither a message nor a warning.
TEST_F(ConfigValidation, NotInstalledPackageIsExaminedToo) {
    const std::string id = addPackage(std::string(Identity) + "data $(package)/gone\n");
    test::WarningCapture warnings;
    Outcome outcome = validate(id);
    EXPECT_EQ(outcome.messages.size(), 1u);
    EXPECT_FALSE(warnings.contains("inactive package"));
}

TEST_F(ConfigValidation, FailureKeepsTheMessagesSoFar) {
    const std::string id = addPackage("name Demo\nvendor Labs\nxml $(package)/a.xml\n");
    // First run: the identity keywords are read and cached.
    ASSERT_EQ(validate(id).messages, (Lines{"Directive \"Version\" is required.",
                                            "Directive \"Xml\" value path does not exist:\t" +
                                                test::LibraryFolder(id) + "\\a.xml"}));
    // Second run: the xml read fails, after the cached identity checks.
    host::Faults::setHook([](host::FileOp op, const BaseString&) {
        // Only opening for reading fails. Returning false lets the other file operations go ahead
        // as usual.
        if (op == host::FileOp::OpenRead)
            throw Exception(TY_WIDE("injected read failure"));
        return false;
    });
    CPackage package(W(id).text());
    // The array is passed directly instead of through validate(), because it has to outlive the
    // exception for its contents to be examined.
    Array<BaseString> messages;
    try {
        package.IsPackageConfigValid(messages);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        Lines lines = test::Lines(e);
        // The first line is the original failure and the last is the context added by the
        // outermost method. At least two lines are needed for these to be different ones.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), "injected read failure");
        EXPECT_EQ(lines.back(),
                  "tessaly::CPackage::IsPackageConfigValid: Tessaly exception caught");
    }
    // The Xml message of the first run is absent: the read threw before the path could be checked,
    // and nothing is added for the failed step.
    EXPECT_EQ(test::Strings(messages), Lines{"Directive \"Version\" is required."});
}

TEST_F(ConfigValidation, EachValidationReadsThePackageConfigurationOnce) {
    // Every keyword of the validation, a long line, a required package; two packages so that the
    // second finds nothing of its own in the cache.
    const std::string v = test::freshVendor("once");
    // Both packages get the same text, and a has a require line in addition. Their paths therefore
    // differ only by folder, which is what the last check of this test uses to tell them apart.
    const std::string a = v + "/a", b = v + "/b";
    const std::string text =
        std::string(Identity) + "xml $(package)/x.xml\nperl lib $(package)/l\n" +
        "java jar $(package)/j\nvbscript vb $(package)/v\ndata $(package)/d\n" +
        "<web $(package)/w>\n</web>\n<helpdoc>\nlocation $(package)/h\n" +
        "</helpdoc>\nglobal Huge " + std::string(1100000, 'h') + "\n";
    server.addPackage(b, text);
    server.addPackage(a, text + "require " + b + "\n");
    std::map<std::string, int> opens;
    // Opens are counted by path, because b's configuration is opened during the same validation
    // and must not be added to a's count.
    host::Faults::setHook([&](host::FileOp op, const BaseString& path) {
        if (op == host::FileOp::OpenRead)
            ++opens[U8(path)];
        return false;
    });
    test::WarningCapture warnings;
    const Outcome outcome = validate(a);
    // The hook holds a reference to opens, so it is removed as soon as the validation is over and
    // before the count is read.
    host::Faults::clear();
    // The key must match the path text given to the hook, hence the platform's own separator. With
    // a different spelling the lookup would create a new entry of 0 and the check would fail.
    const std::string conf = test::LibraryFolder(a) + U8(BaseString(PATHSEP)) + "package.conf";
    EXPECT_EQ(opens[conf], 1) << conf;
    // The messages as ever: the required package's paths after the package's own.
    Lines leads;
    // The part behind the tab is the path, which is left out here. A message without a tab, such
    // as the one about the long line, stays whole because find() then returns npos.
    for (const std::string& message : outcome.messages)
        leads.push_back(message.substr(0, message.find('\t')));
    // Perl, Java and VBScript have two values each since b's are merged in; Xml, Data and HelpDoc
    // come from a alone and have no number. The long line is the 14th: three identity lines, then
    // ten lines from xml to </helpdoc>. Its length is 12 for "global Huge " plus 1100000. It is
    // reported once, between Data and HelpDoc, though b has the same line.
    EXPECT_EQ(leads, (Lines{"Directive \"Xml\" value path does not exist:",
                            "Directive \"Perl\" value #1 path does not exist:",
                            "Directive \"Perl\" value #2 path does not exist:",
                            "Directive \"Java\" value #1 path does not exist:",
                            "Directive \"Java\" value #2 path does not exist:",
                            "Directive \"VBScript\" value #1 path does not exist:",
                            "Directive \"VBScript\" value #2 path does not exist:",
                            "Directive \"Data\" value path does not exist:",
                            "Line 14 is 1100012 characters long: only its first 1048576 are read.",
                            "Directive \"HelpDoc\" value path does not exist:"}));
    // Index 2 is the second Perl message, and adding 1 skips the tab. The path shows that this
    // value comes from the required package.
    EXPECT_EQ(outcome.messages[2].substr(outcome.messages[2].find('\t') + 1),
              test::LibraryFolder(b) + "\\l");
}

// Calls the path check directly, with values such as an empty string that the configuration tests
// above do not supply.
class PathCheck : public test::ServerTest {};

TEST_F(PathCheck, RewritesInPlaceAndTestsEachRecord) {
    server.makeFolder("apps/v/p/there");
    const BaseString folder = W(test::LibraryFolder("v/p"));
    const std::string f = U8(folder);
    // The first record exists and gives no message. An empty value counts as missing. The third
    // and fourth exist but start with a parent step, and the fourth is reported although it leads
    // back into the package. The fifth is both missing and outside, so it gives two messages.
    Array<CPackage::NameValue_Tag> records;
    for (const std::string& value :
         {f + "/there", std::string(""), f + "\\..\\", f + "\\..\\p/there", f + "\\..\\gone"}) {
        records.addNew().value = W(value);
    }
    // The prefix is compared exactly, case included.
    std::string upper = f;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have for bytes outside ASCII.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    records.addNew().value = W(upper + "\\..\\x");

    Array<BaseString> messages;
    EXPECT_FALSE(FilesExistInPackageDir(folder, W("Label"), records, messages));
    const std::string lead = "Directive \"Label\" value #";
    const Lines expected = {
        lead + "2 path does not exist:\t",
        lead + "3 path is outside package directory:\t" + f + "\\..\\",
        lead + "4 path is outside package directory:\t" + f + "\\..\\p\\there",
        lead + "5 path does not exist:\t" + f + "\\..\\gone",
        lead + "5 path is outside package directory:\t" + f + "\\..\\gone",
        lead + "6 path does not exist:\t" + upper + "\\..\\x",
    };
    EXPECT_EQ(test::Strings(messages), expected);
    // Message numbers start at 1 and array indexes at 0, so this is value #1. The caller's own
    // record now has backslashes, so a caller that needs the original spelling has to pass a copy.
    EXPECT_EQ(U8(records[0].value), f + "\\there");
    EXPECT_EQ(U8(records[3].value), f + "\\..\\p\\there");

    Array<CPackage::NameValue_Tag> none;
    // An empty list passes. The array still holds the messages of the first call, so the result
    // covers the records of this call only.
    EXPECT_TRUE(FilesExistInPackageDir(folder, W("Label"), none, messages));
    Array<CPackage::NameValue_Tag> one;
    one.addNew().value = W(f + "/there");
    EXPECT_TRUE(FilesExistInPackageDir(folder, W("Label"), one, messages));
    EXPECT_EQ(messages.getSize(), expected.size());
}

TEST_F(ConfigValidation, ALineTheReaderCutsIsReported) {
    // A long line below the limit is read whole and is no problem; one beyond it is.
    const std::string id =
        addPackage(std::string(Identity) + "global Long " + std::string(70000, 'l') + "\n" +
                   "global Huge " + std::string(1100000, 'h') + "\r\n");
    test::WarningCapture warnings;
    Outcome outcome = validate(id);
    EXPECT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.messages,
              Lines{"Line 5 is 1100012 characters long: only its first 1048576 are read."});
}

} // namespace
} // namespace tessaly
