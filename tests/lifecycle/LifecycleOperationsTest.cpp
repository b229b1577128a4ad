// Activating, embedding and uninstalling packages: the state table, failures and one whole road
// from activation to removal.
#include "support/LifecycleSupport.h"

#include "host/platform.h"
#include "tessaly/kxOrvDir.h"

#include <filesystem>
#include <map>
#include <set>

namespace tessaly {
namespace {

using test::HeaderOperations;
using test::IsHeaderLine;
using test::PackageProbe;
using test::U8;
using test::W;

// Runs activation, embedding and removal as whole operations on one package and checks what they
// leave behind: markers, stamp, alias block, logs, exception lines and warnings. A test writes a
// package folder, sets the markers it needs, performs the operation and then compares files and
// messages. The commands in the configurations really run, and the header lines in their logs tell
// which events took place. Tests that go through several cases on one server must clear the
// leftovers of the round before, or they would take old files for new results.
typedef std::vector<std::string> Lines;

const char* const Id = "orvane/demo";
const char* const Active = "apps/orvane/demo/.active";
const char* const Embedded = "apps/orvane/demo/.embedded";
const char* const Stamp = "apps/.update";
const char* const Alias = "apps/pkgalias.conf";
const char* const EventsLog = "apps/orvane/demo/logs/events.log";

// Both events write to the same log, so one file shows which of them ran and in what order. The
// web section gives the package an alias block to add and remove.
const char* const Config = "name Demo\n"
                           "<oninstall>\n"
                           "stdout $(package)\\logs\\events.log\n"
                           "command echo installed\n"
                           "</oninstall>\n"
                           "<onuninstall>\n"
                           "stdout $(package)\\logs\\events.log\n"
                           "command echo uninstalled\n"
                           "</onuninstall>\n"
                           "<web>\n"
                           "docs $(package)\\htdocs\n"
                           "</web>\n";

class Lifecycle : public test::ServerTest {
protected:
    bool hasBlock() const {
        // The line end belongs to the search text, so a block of orvane/demo2 would not count as
        // this package's.
        return server.readFile(Alias).find("#BEGIN:orvane/demo\n") != std::string::npos;
    }
    // Only the header lines are kept, so the commands' own output does not matter, and an empty
    // list means that no event ran.
    Lines events() const { return HeaderOperations(server.readLines(EventsLog)); }
};

// True when every expected line (or, for an operation name, its header line) appears in lines,
// in this order.
bool inOrder(const Lines& lines, const Lines& expected) {
    // Index of the expected line still to be found. With the lines x, a, y, b and a and b
    // expected, it goes 0, 1, 1, 2 and the result is true: other lines may stand between, but a
    // line found too early is not looked at again.
    size_t next = 0;
    // The size is tested first because next stands one past the end once everything is found. One
    // line can satisfy only one expected entry.
    for (const std::string& line : lines)
        if (next < expected.size() &&
            (line == expected[next] || IsHeaderLine(line, expected[next])))
            ++next;
    return next == expected.size();
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The values index the table of method names in the state table test, so both must keep the same
// order.
enum Operation { Activate, Embed, Uninstall };

void perform(CPackage& package, Operation operation) {
    switch (operation) {
    case Activate:
        package.OnActivatePackage();
        break;
    case Embed:
        package.OnEmbedPackage();
        break;
    case Uninstall:
        package.OnUninstallPackage();
        break;
    }
}

TEST_F(Lifecycle, StateTable) {
    const std::string notInstalled = "Package orvane/demo is not installed";
    const std::string alreadyActive = "Package orvane/demo is already active";
    const std::string alreadyEmbedded = "Package orvane/demo is already embedded";
    // The first two flags are the state before the operation. Where one of them is set, the test
    // also writes an alias block first, so blockAfter tells whether the block survived. Changing
    // from active to embedded, or back, swaps the marker and runs no event; with both markers set,
    // removal takes away only the active one, but the block goes as well.
    struct Case {
        bool active, embedded;
        Operation operation;
        std::string error; // empty when the operation succeeds
        bool activeAfter, embeddedAfter;
        Lines events;
        bool blockAfter;
    } cases[] = {
        {false, false, Activate, "", true, false, {"Activate Package"}, true},
        {false, false, Embed, "", false, true, {"Embed Package"}, true},
        {false, false, Uninstall, notInstalled, false, false, {}, false},
        {true, false, Activate, alreadyActive, true, false, {}, true},
        {true, false, Embed, "", false, true, {}, true},
        {true, false, Uninstall, "", false, false, {"Deactivate Package"}, false},
        {false, true, Activate, "", true, false, {}, true},
        {false, true, Embed, alreadyEmbedded, false, true, {}, true},
        // An only-embedded package loses its block too: it no longer serves aliases.
        {false, true, Uninstall, "", false, false, {"Deactivate Package"}, false},
        {true, true, Activate, alreadyActive, true, true, {}, true},
        {true, true, Embed, alreadyEmbedded, true, true, {}, true},
        {true, true, Uninstall, "", false, true, {"Deactivate Package"}, false},
    };
    const char* const names[] = {"OnActivatePackage", "OnEmbedPackage", "OnUninstallPackage"};
    server.addPackage(Id, Config);
    for (const Case& c : cases) {
        std::string label = std::string(names[c.operation]) + (c.active ? " active" : "") +
                            (c.embedded ? " embedded" : "");
        // Stamp, logs and alias file are all removed, since each is later checked for being there
        // or not and would otherwise carry over from the row before.
        server.remove(Stamp);
        server.remove("apps/orvane/demo/logs");
        server.remove(Alias);
        server.setActive(Id, c.active);
        server.setEmbedded(Id, c.embedded);
        PackageProbe package(W(Id));
        // An installed package has its block already. A refused operation writes nothing, so
        // without this the rows that expect an error and a block would fail.
        if (c.active || c.embedded) {
            Array<CPackage::NameValue_Tag> web;
            package.GetKeywordSettings(CPackage::KeywordWeb, web, false);
            package.UpdatePkgAliasFile(web, true);
        }

        testing::internal::CaptureStdout();
        try {
            perform(package, c.operation);
            // Reached only when nothing was thrown, so it reports an error that did not come. An
            // exception in a row without an error fails in the comparison below, where the first
            // line is expected to be empty.
            EXPECT_TRUE(c.error.empty()) << label << ": expected " << c.error;
        } catch (const Exception& e) {
            EXPECT_EQ(test::Lines(e),
                      (Lines{c.error, std::string("tessaly::CPackage::") + names[c.operation] +
                                          ": Tessaly exception caught"}))
                << label;
        }
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(package.IsActivated(), c.activeAfter) << label;
        EXPECT_EQ(package.IsEmbedded(), c.embeddedAfter) << label;
        EXPECT_EQ(events(), c.events) << label;
        EXPECT_EQ(hasBlock(), c.blockAfter) << label;
        // The stamp is touched exactly when the operation succeeds; a refused one must not
        // announce a change.
        EXPECT_EQ(server.exists(Stamp), c.error.empty()) << label;
    }
}

TEST_F(Lifecycle, FailedInstallationLeavesThePackageNotInstalled) {
    // The second command runs although the first has failed, which is why the message counts 2
    // errors. The web entry matters too: without it, the lack of an alias file further down would
    // say little.
    server.addPackage(Id, "<oninstall>\n"
                          "stderr $(package)\\logs\\err.log\n"
                          "command exit 3\n"
                          "command exit 4\n"
                          "</oninstall>\n"
                          "web docs $(package)\\htdocs\n");
    // The second round uses what the first has left. Had the failed activation set its marker,
    // embedding would be a mere change of state, and no event would run or fail.
    for (Operation operation : {Activate, Embed}) {
        PackageProbe package(W(Id));
        testing::internal::CaptureStdout();
        try {
            perform(package, operation);
            ADD_FAILURE() << "expected an exception";
        } catch (const Exception& e) {
            // The lines go from the cause outwards: the count, what it means for the package, then
            // one frame for each method the exception passed through.
            EXPECT_EQ(test::Lines(e),
                      (Lines{"There were 2 package event errors.", "Unable to install orvane/demo.",
                             "tessaly::CPackage::DoEventCommand: Tessaly exception caught",
                             operation == Activate
                                 ? "tessaly::CPackage::OnActivatePackage: Tessaly exception caught"
                                 : "tessaly::CPackage::OnEmbedPackage: Tessaly exception caught"}));
        }
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(package.IsInstalled());
        // Failed events stop the installation before the alias file is written, so neither file
        // has to be taken back.
        EXPECT_FALSE(server.exists(Alias));
        EXPECT_FALSE(server.exists(Stamp));
    }
    // The error log names the header of each run; the failures went to standard output, since
    // only an error log is set.
    EXPECT_EQ(HeaderOperations(server.readLines("apps/orvane/demo/logs/err.log")),
              (Lines{"Activate Package", "Embed Package"}));
}

TEST_F(Lifecycle, FailedRemovalWarnsAndUninstallsAllTheSame) {
    server.addPackage(Id, "<onuninstall>\ncommand exit 6\n</onuninstall>\n");
    server.setActive(Id);
    test::WarningCapture warnings;
    PackageProbe package(W(Id));
    testing::internal::CaptureStdout();
    // The same kind of failure that stops an installation only warns here, so a package with a
    // broken removal command can still be removed.
    EXPECT_NO_THROW(package.OnUninstallPackage());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(warnings.warnings(),
              (Lines{"There were 1 package event errors while uninstalling orvane/demo"}));
    EXPECT_FALSE(package.IsInstalled());
}

TEST_F(Lifecycle, UnreadableConfiguration) {
    server.makeFolder("apps/orvane/demo"); // no package.conf
    PackageProbe package(W(Id));
    {
        // The capture ends with this block, before the removal, which has to throw and not just
        // warn.
        test::WarningCapture warnings;
        EXPECT_NO_THROW(package.OnActivatePackage()); // the queries only warn
        // The lower bound leaves open how many queries read the configuration, each of which may
        // warn.
        EXPECT_GE(warnings.count(), 1u);
    }
    EXPECT_TRUE(package.IsActivated());
    EXPECT_EQ(server.readLines(Alias).size(), 2u) << "no web settings: only the header";

    // The removal query requires a readable configuration and fails before changing anything.
    EXPECT_THROW(package.OnUninstallPackage(), Exception);
    EXPECT_TRUE(package.IsActivated());
}

TEST_F(Lifecycle, UnwritableAliasFileStopsBeforeTheMarker) {
    server.addPackage(Id, Config);
    // A folder in the file's place makes writing fail on every host, with no need to change access
    // rights.
    server.makeFolder(Alias);
    PackageProbe package(W(Id));
    testing::internal::CaptureStdout();
    EXPECT_TY_THROW_FIRST(package.OnActivatePackage(),
                          "Cannot write to apache configuration file " + U8(server.root()) +
                              "\\apps\\pkgalias.conf");
    testing::internal::GetCapturedStdout();
    // Refused before the events: a folder can never become the alias file.
    EXPECT_EQ(events(), Lines{}) << "the commands ran";
    EXPECT_FALSE(package.IsInstalled());

    // Removal: refused before the commands as well, the marker in place.
    server.setActive(Id);
    testing::internal::CaptureStdout();
    EXPECT_THROW(package.OnUninstallPackage(), Exception);
    testing::internal::GetCapturedStdout();
    // The log is still empty after both attempts, so neither the install nor the removal commands
    // ran.
    EXPECT_EQ(events(), Lines{});
    EXPECT_TRUE(package.IsActivated());
}

// One package from activation to removal, with a shell command, a Perl entry, both logs and a
// web alias. Only echo, exit and the helper program run, so both hosts' interpreters agree.
TEST_F(Lifecycle, ActivateAndUninstallEndToEnd) {
    // The helper program stands in for the interpreter, so no Perl is needed. It prints its
    // arguments to standard output and the text given with --stderr to the error output, which
    // lets the test follow both streams.
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, W(test::FakePerlPath()));
    // The two events are tied together by installed.lst: the copy entry records there what it
    // wrote, and the delete entry of the removal works from that list.
    server.addPackage(Id, "name Demo\n"
                          "<oninstall>\n"
                          "stdout $(package)\\logs\\out.log\n"
                          "stderr $(package)\\logs\\err.log\n"
                          "command echo installing demo\n"
                          "perl setup.pl --stderr=perl-says-hi\n"
                          "copy -sources $(package)\\files\\*.txt -destdir $(package)\\installed "
                          "-copylist $(package)\\installed.lst\n"
                          "</oninstall>\n"
                          "<onuninstall>\n"
                          "stdout $(package)\\logs\\out.log\n"
                          "stderr $(package)\\logs\\err.log\n"
                          "command echo removing demo\n"
                          "delete -filelist $(package)\\installed.lst\n"
                          "command exit 3\n"
                          "</onuninstall>\n"
                          "<web browsable>\n"
                          "help $(package)\\htdocs\n"
                          "</web>\n");
    server.writeFile("apps/orvane/demo/files/a.txt", "A");
    server.writeFile("apps/orvane/demo/files/b.txt", "B");
    CPackage package(W(Id));
    const std::string folder = U8(package.GetFullPath());
    // A path with a blank is expected in quotes on the command line, any other as it is, so the
    // test holds wherever the server folder lies.
    auto quoted = [](const std::string& p) {
        return p.find(' ') == std::string::npos ? p : "\"" + p + "\"";
    };
    const std::string out = quoted(folder + "\\logs\\out.log");
    const std::string err = quoted(folder + "\\logs\\err.log");
    const std::string perl = quoted(test::FakePerlPath());

    // Activation.
    long long before = platform::currentTime();
    testing::internal::CaptureStdout();
    package.OnActivatePackage();
    std::string output = testing::internal::GetCapturedStdout();
    long long after = platform::currentTime();

    // Both streams are redirected with >>, which appends. The later checks need this, as they find
    // the output of activation and removal one after the other in the same logs.
    EXPECT_NE(output.find("\tCommand: echo installing demo >> " + out + " 2>> " + err + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\tCommand: " + perl + " setup.pl --stderr=perl-says-hi >> " + out +
                          " 2>> " + err + "\n"),
              std::string::npos)
        << output;
    Lines marker = server.readLines(Active);
    ASSERT_EQ(marker.size(), 3u);
    EXPECT_EQ(marker[0], "format\t100");
    EXPECT_EQ(marker[1], "status\tactivated");
    // The times taken around the call enclose the marker's date, so the test needs no fixed clock.
    EXPECT_GE(package.GetPackageInstallationTime(), before);
    EXPECT_LE(package.GetPackageInstallationTime(), after);
    EXPECT_FALSE(package.IsEmbedded());
    EXPECT_TRUE(server.exists(Stamp));

    Lines outLog = server.readLines("apps/orvane/demo/logs/out.log");
    EXPECT_EQ(HeaderOperations(outLog), (Lines{"Activate Package"}));
    EXPECT_TRUE(IsHeaderLine(outLog[0], "Activate Package")) << outLog[0];
    // Lines are compared whole, so the two blanks after the echoed text are part of what is
    // expected.
    EXPECT_TRUE(inOrder(outLog, {"installing demo  ", "fakeperl: [setup.pl]", "Copy Files",
                                 "Number of files to copy: 2"}))
        << joined(outLog);
    Lines errLog = server.readLines("apps/orvane/demo/logs/err.log");
    // Only the header and the helper's line may be here; the echo and the copy entry write nothing
    // to the error log.
    ASSERT_EQ(errLog.size(), 2u) << joined(errLog);
    EXPECT_TRUE(IsHeaderLine(errLog[0], "Activate Package")) << errLog[0];
    EXPECT_EQ(errLog[1], "perl-says-hi");
    EXPECT_EQ(server.readFile("apps/orvane/demo/installed/a.txt"), "A");
    EXPECT_EQ(server.readLines("apps/orvane/demo/installed.lst").size(), 2u);

    const std::string htdocs = test::AliasPath(folder + "\\htdocs");
    // The file is compared line by line from its top, so the two header lines, the order within
    // the block and the absence of anything else are all checked.
    Lines alias = {"# This file contains Apache alias directives extracted from",
                   "# Tessaly application package configuration files.",
                   "#BEGIN:orvane/demo",
                   "Alias /help \"" + htdocs + "\"",
                   "<Directory \"" + htdocs + "\">",
                   "Options +Indexes +FollowSymLinks +MultiViews +IncludesNoExec"};
    for (const std::string& line : test::AliasAccessLines())
        alias.push_back(line);
    alias.push_back("</Directory>");
    alias.push_back("#END:orvane/demo");
    EXPECT_EQ(server.readLines(Alias), alias);

    // Removal: one failing command gives a warning, and the package is removed all the same.
    server.setModificationTime(Stamp, 1000);
    test::WarningCapture warnings;
    testing::internal::CaptureStdout();
    package.OnUninstallPackage();
    output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("\tCommand: exit 3 >> " + out + " 2>> " + err + "\n"), std::string::npos)
        << output;
    EXPECT_EQ(warnings.warnings(),
              (Lines{"There were 1 package event errors while uninstalling orvane/demo"}));
    EXPECT_FALSE(package.IsInstalled());
    EXPECT_FALSE(server.exists(Active));
    EXPECT_GT(server.modificationTime(Stamp), 1000);
    // With no marker left there is no date to read, and the time falls back to 0.
    EXPECT_EQ(package.GetPackageInstallationTime(), 0);

    outLog = server.readLines("apps/orvane/demo/logs/out.log");
    // The activation's header is still there, so removal added to the log and did not start it
    // afresh.
    EXPECT_EQ(HeaderOperations(outLog), (Lines{"Activate Package", "Deactivate Package"}));
    // The error line comes last, behind the delete entry: the failing command is the last of the
    // event, and its exit code is reported in this log.
    EXPECT_TRUE(inOrder(outLog, {"installing demo  ", "Deactivate Package", "removing demo  ",
                                 "Delete Files", "Error detected in running command exit 3  "}))
        << joined(outLog);
    errLog = server.readLines("apps/orvane/demo/logs/err.log");
    // Two lines are left from the activation, and removal adds its header. The exit command prints
    // nothing, so its failure shows only in the other log.
    ASSERT_EQ(errLog.size(), 3u) << joined(errLog);
    EXPECT_TRUE(IsHeaderLine(errLog[2], "Deactivate Package")) << errLog[2];
    EXPECT_FALSE(server.exists("apps/orvane/demo/installed/a.txt"));
    EXPECT_FALSE(server.exists("apps/orvane/demo/installed/b.txt"));
    // The delete entry removes the list itself as well as the files named in it.
    EXPECT_FALSE(server.exists("apps/orvane/demo/installed.lst"));

    // Only the block is taken out; the file stays with its two header lines.
    EXPECT_EQ(server.readLines(Alias),
              (Lines{"# This file contains Apache alias directives extracted from",
                     "# Tessaly application package configuration files."}));
}

// Every file below a native folder, relative to it, with its content.
std::map<std::string, std::string> contentsBelow(const test::TestServer& server,
                                                 const std::string& relative) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    fs::path base = fs::u8path(server.nativePath(relative));
    // With an error code the walk ends quietly where it would otherwise throw, so a folder that
    // cannot be opened gives an empty map.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The generic form has forward slashes on every host, so a name can be matched by its
        // beginning and joined to relative again.
        std::string name = it->path().lexically_relative(base).generic_u8string();
        // Folders get an entry of their own, so a newly made empty one shows up too. Keeping each
        // file's text makes a changed file differ, not just a new or removed one.
        files[name] = it->is_directory() ? "<folder>" : server.readFile(relative + "/" + name);
    }
    return files;
}

// Copy and delete entries under a server root whose path holds blanks and a non-ASCII
// character, written with both macros, with and without quotes: the files land where the entry
// names, the list records them, the delete removes them, and nothing outside the root changes.
TEST_F(Lifecycle, CopyAndDeleteUnderARootWithBlanks) {
    // The last two bytes are one character in UTF-8. Together with the three blanks they try both
    // the splitting of entries and the conversion of names.
    const std::string rootName = "my server root \xC3\xA9";
    const std::string prefix = rootName + "/apps/orvane/demo/";
    // The package now looks for its folder below this subfolder, while the server helpers still
    // start at the outer root. That is why their paths need the prefix.
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(server.nativeRoot() + "/" + rootName).text());
    // What an entry split after the macros were replaced would write, read or delete.
    server.writeFile("my", "bystander\n");
    // Cut at its first blank, the root's path ends in "my", at the second in "my server". Both
    // files exist, so an entry split there would hit one of them and the comparison at the end
    // would notice.
    server.writeFile("my server", "bystander\n");
    struct Case {
        const char* what;
        std::string copy, remove;
    } cases[] = {
        {"unquoted",
         "-sources $(package)/files/* -destdir $(package)/installed -copylist "
         "$(package)/copy.lst",
         "-filelist $(package)/copy.lst"},
        {"quoted",
         "-sources \"$(package)/files/*\" -destdir \"$(package)/installed\" -copylist "
         "\"$(package)/copy.lst\"",
         "-filelist \"$(package)/copy.lst\""},
        {"root macro",
         "-sources $(orvroot)/apps/orvane/demo/files/* -destdir \"$(orvroot)/apps/orvane/demo/"
         "installed\" -copylist $(orvroot)\\apps\\orvane\\demo\\copy.lst",
         "-filelist $(orvroot)/apps/orvane/demo/copy.lst"},
    };
    for (const Case& c : cases) {
        for (Operation install : {Activate, Embed}) {
            SCOPED_TRACE(std::string(c.what) + (install == Activate ? " activate" : " embed"));
            // Each round starts with an empty server root. The two bystander files lie beside it
            // and stay for all six rounds.
            server.remove(rootName);
            server.writeFile(prefix + "package.conf",
                             "name Demo\n"
                             "oninstall stdout $(package)/logs/out.log\n"
                             "oninstall stderr $(package)/logs/out.log\n"
                             "oninstall copy " +
                                 c.copy +
                                 "\n"
                                 "onuninstall stdout $(package)/logs/out.log\n"
                                 "onuninstall stderr $(package)/logs/out.log\n"
                                 "onuninstall delete " +
                                 c.remove + "\n");
            server.writeFile(prefix + "files/one.txt", "one");
            server.writeFile(prefix + "files/two \xC3\xA9.txt", "two");
            // Taken after the package is written and before anything runs, so any later difference
            // outside the root comes from the operations.
            const auto outsideBefore = contentsBelow(server, ".");

            CPackage package(W(Id));
            const std::string folder = U8(package.GetFullPath());
            testing::internal::CaptureStdout();
            EXPECT_NO_THROW(perform(package, install));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(server.readFile(prefix + "installed/one.txt"), "one");
            EXPECT_EQ(server.readFile(prefix + "installed/two \xC3\xA9.txt"), "two");
            // The list holds full paths of the copies, not of the sources, with backslashes even
            // where the entry was written with forward slashes.
            EXPECT_EQ(
                server.readLines(prefix + "copy.lst"),
                (Lines{folder + "\\installed\\one.txt", folder + "\\installed\\two \xC3\xA9.txt"}));
            // Both streams go to this log, so an error that was only reported there, without an
            // exception, still fails the test.
            for (const std::string& line : server.readLines(prefix + "logs/out.log"))
                EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

            testing::internal::CaptureStdout();
            EXPECT_NO_THROW(package.OnUninstallPackage());
            testing::internal::GetCapturedStdout();
            EXPECT_FALSE(server.exists(prefix + "installed/one.txt"));
            EXPECT_FALSE(server.exists(prefix + "installed/two \xC3\xA9.txt"));
            // The list goes with the files, whichever way its path was written in the entry.
            EXPECT_FALSE(server.exists(prefix + "copy.lst"));
            EXPECT_FALSE(package.IsInstalled());

            // Outside the root nothing was created, changed or removed.
            auto outsideAfter = contentsBelow(server, ".");
            // The loop header has no step, because erase already returns the entry that follows.
            // The root's folder and everything below it begin with rootName and are dropped; "my"
            // and "my server" are shorter and stay in the comparison.
            for (auto it = outsideAfter.begin(); it != outsideAfter.end();)
                it = it->first.rfind(rootName, 0) == 0 ? outsideAfter.erase(it) : std::next(it);
            // The snapshot is const, so a copy is filtered in the same way; the package's own
            // files were part of it.
            auto expected = outsideBefore;
            for (auto it = expected.begin(); it != expected.end();)
                it = it->first.rfind(rootName, 0) == 0 ? expected.erase(it) : std::next(it);
            // Names and contents must match in both directions, which covers files created,
            // changed and removed.
            EXPECT_EQ(outsideAfter, expected);
        }
    }
}

} // namespace
} // namespace tessaly
