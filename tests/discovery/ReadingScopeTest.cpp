// A reading scope: one reading of each package.conf and one look at each path for a batch of
// validations, with the messages of validations made one by one.
#include "discovery/DiscoveryTest.h"

#include "host/kxFile.h"
#include "model/ConfigLines.h"
#include "packaging/packageutils.h"

#include <functional>
#include <map>
#include <memory>
#include <random>

namespace tessaly {
namespace {

using test::Identity;
using test::U8;
using test::W;

typedef std::vector<std::string> Lines;

bool mentions(const Lines& lines, const std::string& fragment) {
    for (const std::string& line : lines)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ReadingScope : public test::ServerTest {
protected:
    // Counts the opens for reading and the existence tests of every path while it lives.
    struct Counts {
        Counts() {
            host::Faults::setHook([this](host::FileOp op, const BaseString& path) {
                if (op == host::FileOp::OpenRead)
                    ++opens[U8(path)];
                else if (op == host::FileOp::Access)
                    ++looks[U8(path)];
                return false;
            });
        }
        ~Counts() { host::Faults::setHook(nullptr); }
        std::map<std::string, int> opens, looks;
    };

    std::string config(const std::string& id) const {
        return test::LibraryFolder(id) + U8(BaseString(PATHSEP)) + "package.conf";
    }

    // Messages of each package, and every warning, with the vendor written as {v}.
    Lines validateAll(const std::string& vendor, const Lines& names) {
        Lines out;
        test::WarningCapture warnings;
        for (const std::string& name : names) {
            CPackage package(W(vendor + "/" + name).text());
            Array<BaseString> messages;
            const bool valid = package.IsPackageConfigValid(messages);
            out.push_back(name + (valid ? " valid" : " invalid"));
            for (const std::string& message : test::Strings(messages))
                out.push_back(message);
        }
        for (const std::string& warning : warnings.warnings())
            out.push_back("warning: " + warning);
        for (std::string& line : out)
            line = replaced(line, vendor, "{v}");
        return out;
    }

    // validateAll in one reading scope.
    Lines validateInScope(const std::string& vendor, const Lines& names) {
        packageutils::ReadingScope scope;
        return validateAll(vendor, names);
    }

    // The same root below two vendors: missing paths, paths leaving the package folder, a package
    // two others require, one whose requirement is missing, one without package.conf, one that
    // requires itself.
    void addRoot(const std::string& v) {
        const std::string shared = std::string(Identity) +
                                   "perl lib $(package)/lib\njava jar $(package)/../up.jar\n"
                                   "data $(package)/data\nrequire " +
                                   v + "/gone\n";
        server.addPackage(v + "/shared", shared);
        server.makeFolder("apps/" + v + "/shared/lib");
        server.addPackage(v + "/a", std::string(Identity) + "perl lib $(package)/alib\nrequire " +
                                        v + "/shared\nxml $(package)/a.xml\nxml /a/b.xml\n");
        server.addPackage(v + "/b", std::string("name B\nversion 1\nrequire ") + v +
                                        "/shared\nrequire " + v +
                                        "/a\n<helpdoc>\nauthor Me\n"
                                        "location $(package)/doc\n</helpdoc>\n");
        server.makeFolder("apps/" + v + "/empty");
        server.addPackage(v + "/self", std::string(Identity) +
                                           "vbscript vb $(package)/vb\n"
                                           "require " +
                                           v + "/self\n");
    }
};

TEST_F(ReadingScope, ABatchReadsEachFileAndLooksAtEachPathOnce) {
    const std::string v = test::freshVendor("scope");
    addRoot(v);
    Counts counts;
    {
        packageutils::ReadingScope scope;
        validateAll(v, {"a", "b", "shared", "self", "empty"});
    }
    for (const char* name : {"a", "b", "shared", "self"})
        EXPECT_EQ(counts.opens[config(v + "/" + name)], 1) << name;
    // shared's paths come to a and b by their requirements as well: looked at once all the same.
    const std::string lib = test::LibraryFolder(v + "/shared") + "\\lib";
    const std::string data = test::LibraryFolder(v + "/shared") + "\\data";
    EXPECT_EQ(counts.looks[lib], 1);
    EXPECT_EQ(counts.looks[data], 1);
    // Folders without a readable package.conf are looked at by each query, each warning as
    // without a scope; every other path once.
    const std::string empty = test::LibraryFolder(v + "/empty");
    const std::string gone = test::LibraryFolder(v + "/gone");
    for (const auto& look : counts.looks) {
        if (look.first != empty && look.first != gone) {
            EXPECT_LE(look.second, 1) << look.first;
        }
    }

    // Without a scope the required package is read again by its requirers' queries.
    const std::string w = test::freshVendor("scope");
    addRoot(w);
    counts.opens.clear();
    validateAll(w, {"a", "b", "shared", "self", "empty"});
    EXPECT_GT(counts.opens[config(w + "/shared")], 1);
}

TEST_F(ReadingScope, MessagesAndWarningsAreThoseOfSingleValidations) {
    const Lines names = {"a", "b", "shared", "self", "empty", "missing", "a"};
    const std::string alone = test::freshVendor("scope"), batch = test::freshVendor("scope");
    addRoot(alone);
    addRoot(batch);
    const Lines expected = validateAll(alone, names);
    EXPECT_EQ(validateInScope(batch, names), expected);
    // The root shows each kind of message.
    EXPECT_TRUE(mentions(expected, "path does not exist"));
    EXPECT_TRUE(mentions(expected, "path is outside package directory"));
    EXPECT_TRUE(mentions(expected, "\"Xml\" is limited"));
    EXPECT_TRUE(mentions(expected, "contains unknown item"));
    EXPECT_TRUE(mentions(expected, "warning: "));
}

// What a package takes in from those it requires is judged once for the batch; every message and
// warning must stay those of single validations, whatever the require graph holds.
TEST_F(ReadingScope, MergedSettingsGiveTheMessagesOfSingleValidations) {
    // Each case writes the same root below the vendor it is given.
    struct Case {
        const char* what;
        std::function<Lines(const std::string&)> make; // the packages to validate
    };
    auto package = [this](const std::string& id, const std::string& lines) {
        server.addPackage(id, std::string(Identity) + lines);
    };
    const std::vector<Case> cases = {
        {"own path missing, required sound: numbered by the whole answer",
         [&](const std::string& v) {
             package(v + "/a", "perl lib $(package)/nolib\nrequire " + v + "/b\n");
             package(v + "/b", "perl lib $(package)/lib\n");
             server.makeFolder("apps/" + v + "/b/lib");
             return Lines{"a", "b"};
         }},
        {"a required path missing, two levels down, asked top first and bottom first",
         [&](const std::string& v) {
             package(v + "/a", "java j $(package)/j\nrequire " + v + "/b\n");
             package(v + "/b", "java j $(package)/j\nrequire " + v + "/c\n");
             package(v + "/c", "java j $(package)/gone\njava k $(package)/j\n");
             for (const char* n : {"a", "b", "c"})
                 server.makeFolder("apps/" + v + "/" + n + "/j");
             return Lines{"a", "b", "c", "c", "b", "a"};
         }},
        {"a path with .. that exists, in a required package",
         [&](const std::string& v) {
             package(v + "/a", "perl lib $(package)/lib\nrequire " + v + "/b\n");
             package(v + "/b", "perl lib $(package)/../a/lib\n");
             server.makeFolder("apps/" + v + "/a/lib");
             return Lines{"b", "a"};
         }},
        {"a cycle below a package, and one through it",
         [&](const std::string& v) {
             package(v + "/top", "perl lib $(package)/lib\nrequire " + v + "/x\n");
             package(v + "/x", "perl lib $(package)/lib\nrequire " + v + "/y\n");
             package(v + "/y", "perl lib $(package)/lib\nrequire " + v + "/x\n");
             for (const char* n : {"top", "x", "y"})
                 server.makeFolder("apps/" + v + "/" + n + "/lib");
             return Lines{"top", "x", "y"};
         }},
        {"a required package missing, one without package.conf, an unconfined requirement",
         [&](const std::string& v) {
             package(v + "/a", "perl lib $(package)\nrequire " + v + "/gone\n");
             package(v + "/b", "perl lib $(package)\nrequire " + v + "/empty\n");
             package(v + "/c",
                     "perl lib $(package)\nrequire ../" + v + "/a\nrequire " + v + "/a\n");
             package(v + "/d", "perl lib $(package)\nrequire " + v + "/c\n");
             server.makeFolder("apps/" + v + "/empty");
             return Lines{"d", "a", "b", "c", "d"};
         }},
        {"a line the reader cuts in a required package with a path missing",
         [&](const std::string& v) {
             package(v + "/a", "perl lib $(package)\nrequire " + v + "/long\n");
             package(v + "/long", "perl lib $(package)/gone\n# " +
                                      std::string(ConfigLineLimit + 10, 'x') + "\n");
             return Lines{"a", "long", "a"};
         }},
        {"more records than a query gives: a lattice of 18 levels",
         [&](const std::string& v) {
             for (int level = 0; level < 18; ++level)
                 for (const char* side : {"l", "r"}) {
                     std::string lines = "vbscript vb $(package)\n";
                     if (level < 17)
                         for (const char* below : {"l", "r"})
                             lines +=
                                 "require " + v + "/" + below + std::to_string(level + 1) + "\n";
                     package(v + "/" + side + std::to_string(level), lines);
                 }
             return Lines{"l0", "l1", "r16", "l0"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string alone = test::freshVendor("merged"), batch = test::freshVendor("merged");
        const Lines names = c.make(alone);
        c.make(batch);
        const Lines expected = validateAll(alone, names);
        EXPECT_EQ(validateInScope(batch, names), expected);
    }

    // Random roots: paths that exist, are missing or climb out, requirements among a dozen
    // packages (cycles, self, repeats, missing and unconfined ones), packages without package.conf.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
        const unsigned count = 4 + pick(9);
        struct Spec {
            bool folderOnly;
            std::string lines;
            std::vector<std::string> made; // folders below the package's
        };
        std::vector<Spec> specs(count);
        const char* const keywords[] = {"perl p", "java j", "vbscript v"};
        for (unsigned i = 0; i < count; ++i) {
            Spec& spec = specs[i];
            spec.folderOnly = pick(12) == 0;
            for (const char* keyword : keywords)
                for (unsigned r = pick(3); r > 0; --r) {
                    switch (pick(8)) {
                    case 0:
                        spec.lines += std::string(keyword) + " $(package)/gone\n";
                        break;
                    case 1:
                        spec.lines += std::string(keyword) + " $(package)/../up\n";
                        break;
                    case 2:
                        spec.lines += std::string(keyword) + " $(package)/x/../lib\n";
                        break;
                    default:
                        spec.lines += std::string(keyword) + " $(package)/lib\n";
                    }
                }
            spec.made.push_back("lib");
            if (pick(2))
                spec.made.push_back("x");
            for (unsigned r = pick(4); r > 0; --r) {
                const unsigned kind = pick(10);
                spec.lines += "require " +
                              std::string(kind == 0   ? "{v}/gone"
                                          : kind == 1 ? "../{v}/p0"
                                                      : "{v}/p") +
                              (kind > 1 ? std::to_string(pick(count)) : "") + "\n";
            }
        }
        const std::string alone = test::freshVendor("merged"), batch = test::freshVendor("merged");
        Lines names;
        for (const std::string& v : {alone, batch})
            for (unsigned i = 0; i < count; ++i) {
                const std::string id = v + "/p" + std::to_string(i);
                if (specs[i].folderOnly)
                    server.makeFolder("apps/" + id);
                else
                    package(id, replaced(specs[i].lines, "{v}", v));
                for (const std::string& folder : specs[i].made)
                    server.makeFolder("apps/" + id + "/" + folder);
            }
        for (unsigned i = 0; i < count + 3; ++i)
            names.push_back("p" + std::to_string(pick(count)));
        const Lines expected = validateAll(alone, names);
        EXPECT_EQ(validateInScope(batch, names), expected);
    }
}

// In a scope a validation takes all of a package's own keywords from one pass over its text, a
// line going only to the keywords its first letters may concern; each keyword's records must stay
// those its own query reads. Every record here either counts (name, vendor, version) or names a
// missing path, so a line lost or taken wrongly shows in the messages.
TEST_F(ReadingScope, OnePassOverATextGivesEachKeywordItsOwnRecords) {
    const std::string longData = "data $(package)/" + std::string(700, 'd') + "\n";
    static const char withNul[] = "# name hidden\n  #vendor hidden\nnames X\nvendors Y\nname N\n"
                                  "vendor V\nversion 1\0version 2\nxmlx $(package)/no.xml\n"
                                  "datas $(package)/no\ndata $(package)/yes\n";
    const Lines texts = {
        // identity inside blocks named like them, and the same keywords at the top level
        "<name>\nname Inner\n</name>\nname Outer\n<vendor x>\nvendor In\n</vendor>\nvendor V\n"
        "version 1\n<version>\n<xml>\nxml $(package)/nested.xml\n</xml>\n</version>\n",
        // blanks beyond ASCII, tabs and upper case before and after keywords
        "\xC2\xA0name A\n\xE3\x80\x80vendor B\n\tVERSION\t1\nXml $(package)/upper.xml\n"
        "data\xC2\xA0$(package)/nbsp\n",
        // CR alone and CR LF as line ends, a last line without one
        "name A\rvendor B\r\nversion 1\rxml $(package)/cr.xml\r\ndata $(package)/last",
        // comments, words that begin with a keyword, a NUL within a line
        std::string(withNul, sizeof withNul - 1),
        // nested tags within helpdoc, lines in blocks that begin like other keywords
        "name A\nvendor B\nversion 1\n<helpdoc>\n<item>\nlocation $(package)/inner\n</item>\n"
        "title T\nxml $(package)/inhelp.xml\nlocation $(package)/doc\n</helpdoc>\n"
        "< helpdoc >\n  location $(package)/spaced\n</helpdoc>\n<web w>\ndata $(package)/inweb\n"
        "</web>\nweb $(package)/web\n",
        // a line longer than the reader settles in place; one package path checked both ways
        "name A\nvendor B\nversion 1\n" + longData +
            "perl lib $(package)/nolib\n"
            "  PERL lib2 $(package)/nolib2\n<perl>\nlib3 $(package)/inperl\n</perl>\n"
            "java j $(package)/noj\n",
        // an unclosed block swallows the rest
        "name A\nvendor B\n<data>\nversion 1\nxml $(package)/swallowed.xml\n",
    };
    const std::string alone = test::freshVendor("pass"), batch = test::freshVendor("pass");
    Lines names;
    for (size_t i = 0; i < texts.size(); ++i) {
        names.push_back("t" + std::to_string(i));
        server.addPackage(alone + "/" + names.back(), texts[i]);
        server.addPackage(batch + "/" + names.back(), texts[i]);
    }
    const Lines expected = validateAll(alone, names);
    EXPECT_EQ(validateInScope(batch, names), expected);
    // The texts give records of every kind: some are found, some are not.
    for (const char* fragment :
         {"upper.xml", "\\nbsp", "cr.xml", "\\last", "\\yes", "\\inweb", "inhelp.xml", "\\doc",
          "\\spaced", "\\nolib2", "\\inperl", "\\noj", "ddddd", "swallowed.xml",
          "\"Name\" is limited", "\"Version\" is required"})
        EXPECT_TRUE(mentions(expected, fragment)) << fragment;
}

TEST_F(ReadingScope, WhatTheScopeSawHoldsUntilItEnds) {
    const std::string id = test::freshVendor("scope") + "/late";
    // data is not cached: without a scope each validation looks again.
    server.addPackage(id, std::string(Identity) + "data $(package)/made\n");
    const Lines missing = {"Directive \"Data\" value path does not exist:\t" +
                           test::LibraryFolder(id) + "\\made"};
    auto messages = [&] {
        CPackage package(W(id).text());
        Array<BaseString> found;
        package.IsPackageConfigValid(found);
        return test::Strings(found);
    };
    Counts counts;
    {
        packageutils::ReadingScope scope;
        EXPECT_EQ(messages(), missing);
        server.makeFolder("apps/" + id + "/made");
        server.appendFile("apps/" + id + "/package.conf", "xml $(package)/x.xml\n");
        {
            packageutils::ReadingScope inner; // adds nothing, and drops nothing as it ends
            EXPECT_EQ(messages(), missing);
        }
        EXPECT_EQ(messages(), missing); // the batch's moment: the folder and the edit unseen
        EXPECT_EQ(counts.opens[config(id)], 1);
    }
    EXPECT_EQ(messages(), (Lines{"Directive \"Xml\" value path does not exist:\t" +
                                 test::LibraryFolder(id) + "\\x.xml"}));
    EXPECT_EQ(counts.opens[config(id)], 2);
}

TEST_F(ReadingScope, AFailedReadIsMetWhereItIsWithoutAScope) {
    const std::string id = test::freshVendor("scope") + "/fails";
    server.addPackage(id, "name Demo\nvendor Labs\nversion 1\ndata $(package)/d\n");
    auto failure = [&] {
        CPackage package(W(id).text());
        Array<BaseString> messages;
        try {
            package.IsPackageConfigValid(messages);
        } catch (const Exception& e) {
            return test::Lines(e);
        }
        return Lines{"no failure"};
    };
    host::Faults::setHook([](host::FileOp op, const BaseString&) {
        if (op == host::FileOp::OpenRead)
            throw Exception(TY_WIDE("injected read failure"));
        return false;
    });
    const Lines alone = failure();
    Lines batch;
    {
        packageutils::ReadingScope scope;
        batch = failure();
    }
    host::Faults::clear();
    EXPECT_EQ(alone.front(), "injected read failure");
    EXPECT_EQ(batch, alone);
    // The scope kept nothing of the failure: the file reads whole afterwards.
    packageutils::ReadingScope scope;
    CPackage package(W(id).text());
    Array<BaseString> messages;
    EXPECT_FALSE(package.IsPackageConfigValid(messages));
    EXPECT_EQ(test::Strings(messages), (Lines{"Directive \"Data\" value path does not exist:\t" +
                                              test::LibraryFolder(id) + "\\d"}));
}

} // namespace
} // namespace tessaly
