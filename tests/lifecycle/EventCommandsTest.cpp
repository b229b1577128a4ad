// Event commands: the log files they write, the redirection suffix, failures counted and
// reported, and the echo of a failed command.
#include "support/LifecycleSupport.h"

#include "host/Programs.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "tessaly/kxOrvDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace tessaly {
namespace {

using test::Entry;
using test::IsHeaderLine;
using test::PackageProbe;
using test::Settings;
using test::U8;
using test::W;

// Unqualified Lines is this vector of strings, while test::Lines(e), called in the exception
// checks below, is a separate helper that returns the messages of an exception as such a list.
typedef std::vector<std::string> Lines;
typedef Array<CPackage::NameValue_Tag> EventSettings;

const char* const NoCapture = "the output of started programs reaches the test's standard output "
                              "only when the command interpreter runs in process";

// Fixture for the tests of DoEventCommand. Googletest builds a new object for each TEST_F, so log
// files and packages of one test are not carried to the next through server or package.
class EventCommands : public test::ServerTest {
protected:
    // The body runs after the members are built, so package is constructed first and its folder
    // and package.conf are written afterwards, both under the name orvane/demo.
    EventCommands() { server.addPackage("orvane/demo", "name Demo\n"); }

    // A path below the root in the library's form, as package settings give it (on POSIX a
    // native path would begin with "/", which the file commands read as an option).
    std::string path(const std::string& relative) const {
        return U8(kxFileName(server.path(relative).text(), false).GetCanonicalName());
    }

    // Runs the event with the standard output captured; returns it.
    std::string run(EventSettings settings, int operation) {
        // Googletest allows one capture of standard output at a time, so run() must end its own on
        // both ways out. A test must not call it while holding a capture.
        testing::internal::CaptureStdout();
        try {
            package.DoEventCommand(settings, operation);
        } catch (...) {
            // Ends the capture and drops its text before rethrowing. Without this, the next
            // CaptureStdout would abort the test program. A caller that needs the echoes therefore
            // has to use an operation that does not throw, which is why many tests pass 3.
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }

    // The lines of the "\tCommand: " echoes in captured output.
    static Lines commandEchoes(const std::string& output) {
        Lines echoes;
        size_t start = 0;
        // The marker is 10 characters long, tab and blank included. In "\tCommand: exit 0\n" start
        // is 0 and end is 16, so substr(10, 6) gives "exit 0". If the last echo has no line end,
        // end is npos: substr takes the rest, and the next find starts at npos and ends the loop.
        while ((start = output.find("\tCommand: ", start)) != std::string::npos) {
            size_t end = output.find('\n', start);
            echoes.push_back(output.substr(start + 10, end - start - 10));
            start = end;
        }
        return echoes;
    }

    PackageProbe package{TY_WIDE("orvane/demo")};
};

// With no entries there is no echo, and the package's log folder is not created either.
TEST_F(EventCommands, EmptySettingsWriteNothing) {
    EXPECT_EQ(run(EventSettings(), 1), "");
    EXPECT_FALSE(server.exists("apps/orvane/demo/logs"));
}

// Logs are opened by their entries, not by a command: the header appears although nothing runs.
// The folders logs and errs do not exist beforehand, so the call has to create them.
TEST_F(EventCommands, LogEntriesAloneWriteOneHeaderIntoEachLog) {
    run(Settings({Entry("stdout", path("logs/out.log")), Entry("stderr", path("errs/err.log"))}),
        1);
    Lines out = server.readLines("logs/out.log");
    Lines err = server.readLines("errs/err.log");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(IsHeaderLine(out[0], "Activate Package")) << out[0];
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(IsHeaderLine(err[0], "Activate Package")) << err[0];
}

// Operations 1 to 3 have names of their own, and the values 0 and 7 outside that range give
// "Unknown". The entry is spelled "StdOut" here and "stdout" elsewhere, so entry names must match
// without regard to case.
TEST_F(EventCommands, HeaderNamesTheOperation) {
    struct Case {
        int operation;
        const char* text;
    } cases[] = {{1, "Activate Package"},
                 {2, "Embed Package"},
                 {3, "Deactivate Package"},
                 {0, "Unknown"},
                 {7, "Unknown"}};
    for (const Case& c : cases) {
        // Removing the log first leaves just the header of this round to count.
        server.remove("log.txt");
        run(Settings({Entry("StdOut", path("log.txt"))}), c.operation);
        Lines lines = server.readLines("log.txt");
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_TRUE(IsHeaderLine(lines[0], c.text)) << lines[0];
    }
}

// Checks the suffix echoed after the command for different sets of log entries. Several rows place
// stdout or stderr after the command and still expect the suffix, so all log entries must be
// collected before the first command runs.
TEST_F(EventCommands, EveryCommandGetsTheRedirectionSuffix) {
    const std::string out = path("out.log");
    const std::string err = path("err.log");
    std::string outUpper = out;
    // Changes ASCII letters only, which gives a second spelling of the same path for the row that
    // compares without regard to case.
    for (char& c : outUpper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    struct Case {
        EventSettings settings;
        std::string suffix;
        // Only the first element is looked at: "-" means that the log must not exist, and anything
        // else, here "A", means exactly one "Activate Package" header.
        Lines outLog; // header operations expected in out.log; "-" for no file
        Lines errLog;
    } cases[] = {
        {Settings({Entry("command", "exit 0")}), "", {"-"}, {"-"}},
        {Settings({Entry("command", "exit 0"), Entry("stdout", out)}), " >> " + out, {"A"}, {"-"}},
        {Settings({Entry("stdout", out), Entry("stderr", out), Entry("command", "exit 0")}),
         " >> " + out + " 2>>&1",
         {"A"},
         {"-"}},
        // Letter case aside, the same file: one header and the shared form.
        {Settings({Entry("stdout", out), Entry("stderr", outUpper), Entry("command", "exit 0")}),
         " >> " + out + " 2>>&1",
         {"A"},
         {"-"}},
        {Settings({Entry("stdout", out), Entry("stderr", err), Entry("command", "exit 0")}),
         " >> " + out + " 2>> " + err,
         {"A"},
         {"A"}},
        {Settings({Entry("command", "exit 0"), Entry("stderr", err)}), " 2>> " + err, {"-"}, {"A"}},
        // Quotes and blanks around a path do not make it another file.
        {Settings({Entry("stdout", out), Entry("stderr", " \"" + out + "\" "),
                   Entry("command", "exit 0")}),
         " >> " + out + " 2>>&1",
         {"A"},
         {"-"}},
        // The last of repeated log entries wins.
        {Settings({Entry("stdout", err), Entry("command", "exit 0"), Entry("stdout", out)}),
         " >> " + out,
         {"A"},
         {"-"}},
    };
    for (const Case& c : cases) {
        server.remove("out.log");
        server.remove("err.log");
        std::string output = run(c.settings, 1);
        // Compares the whole list, so it also proves that the command was echoed exactly once.
        EXPECT_EQ(commandEchoes(output), (Lines{"exit 0" + c.suffix}));
        struct Log {
            const char* file;
            // A reference is enough because the cases array outlives this inner one.
            const Lines& expected;
        } logs[] = {{"out.log", c.outLog}, {"err.log", c.errLog}};
        for (const Log& log : logs) {
            if (log.expected[0] == "-") {
                EXPECT_FALSE(server.exists(log.file)) << c.suffix;
                continue;
            }
            Lines lines = server.readLines(log.file);
            // The command "exit 0" prints nothing, so the header is the only line. When both
            // entries name one file, a second header would make this 2.
            ASSERT_EQ(lines.size(), 1u) << c.suffix;
            EXPECT_TRUE(IsHeaderLine(lines[0], "Activate Package")) << lines[0];
        }
    }
}

// The blanks around the path are trimmed before the quotes are added; the blank inside it is what
// calls for quotes. The result is "...my logs/out.log" in one pair of quotes, with no blanks
// between quote and path.
TEST_F(EventCommands, LogPathWithABlankIsQuotedOnce) {
    const std::string out = path("my logs/out.log");
    const std::string quoted = "\"" + out + "\"";
    std::string output =
        run(Settings({Entry("stdout", "  " + out + " "), Entry("command", "echo hi")}), 1);
    EXPECT_EQ(commandEchoes(output), (Lines{"echo hi >> " + quoted}));
    Lines lines = server.readLines("my logs/out.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsHeaderLine(lines[0], "Activate Package"));
    // The interpreter's echo prints everything before the redirection, including the blank that
    // separates it from ">>", hence "hi" with one blank.
    EXPECT_EQ(lines[1], "hi ");
}

// Runs a shell command and a Perl script in one event. Entries run in the order given, names match
// in any letter case, and the unknown name "note" is skipped: two echoes are expected, not three.
TEST_F(EventCommands, CommandAndPerlOutputLandInTheLogs) {
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, W(test::FakePerlPath()));
    const std::string out = path("logs/out.log");
    const std::string err = path("logs/err.log");
    std::string output = run(Settings({
                                 Entry("COMMAND", "echo hello"),
                                 Entry("Perl", "setup.pl one --stderr=careful"),
                                 Entry("note", "echo ignored"),
                                 Entry("stdout", out),
                                 Entry("stderr", err),
                             }),
                             1);
    std::string perl = test::FakePerlPath(); // no blank in it: not quoted
    EXPECT_EQ(commandEchoes(output),
              (Lines{"echo hello >> " + out + " 2>> " + err,
                     perl + " setup.pl one --stderr=careful >> " + out + " 2>> " + err}));
    Lines outLines = server.readLines("logs/out.log");
    ASSERT_EQ(outLines.size(), 3u);
    EXPECT_TRUE(IsHeaderLine(outLines[0], "Activate Package"));
    EXPECT_EQ(outLines[1], "hello  "); // the blanks before both redirections
    // The fake interpreter lists its arguments in brackets but leaves out --stderr=careful, which
    // it obeys by writing "careful" to its error output. That word must then arrive in the error
    // log below.
    EXPECT_EQ(outLines[2], "fakeperl: [setup.pl] [one]");
    Lines errLines = server.readLines("logs/err.log");
    ASSERT_EQ(errLines.size(), 2u);
    EXPECT_TRUE(IsHeaderLine(errLines[0], "Activate Package"));
    EXPECT_EQ(errLines[1], "careful");
}

// The interpreter does not exist, so the start fails and counts as one error. Operation 3 only
// warns about it, which lets run() return the echo with the quoted path; with 1 the exception
// would discard it.
TEST_F(EventCommands, PerlInterpreterPathWithABlankIsQuoted) {
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, W(path("no such folder/perl")).text());
    test::WarningCapture warnings;
    std::string output = run(Settings({Entry("perl", "x.pl")}), 3);
    EXPECT_EQ(commandEchoes(output), (Lines{"\"" + path("no such folder/perl") + "\" x.pl"}));
    EXPECT_TRUE(warnings.contains("There were 1 package event errors while uninstalling"));
}

// A failed command does not stop the event: the ones after it still run, and the failures are
// summed up at the end. Here "exit 2" and "exit 5" count and "echo between" does not, which makes
// 2.
TEST_F(EventCommands, FailuresOfAnInstallationEndInAnException) {
    const std::string log = path("log.txt");
    try {
        run(Settings({Entry("stdout", log), Entry("stderr", log), Entry("command", "exit 2"),
                      Entry("command", "echo between"), Entry("command", "exit 5")}),
            1);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        // The count comes first, then the package it concerns, then the method that passed the
        // exception on. The order is part of the check.
        EXPECT_EQ(test::Lines(e),
                  (Lines{"There were 2 package event errors.", "Unable to install orvane/demo.",
                         "tessaly::CPackage::DoEventCommand: Tessaly exception caught"}));
    }
    Lines lines = server.readLines("log.txt");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(IsHeaderLine(lines[0], "Activate Package"));
    // The two blanks at the end come from the shared suffix " >> log 2>>&1": the line is written
    // by an echo with that suffix, and one blank stands before each redirection.
    EXPECT_EQ(lines[1], "Error detected in running command exit 2  ");
    EXPECT_EQ(lines[2], "between  ");
    EXPECT_EQ(lines[3], "Error detected in running command exit 5  ");

    // Operation 2 and the unknown 9 throw just as 1 does, so the milder treatment of an
    // uninstallation belongs to operation 3 alone.
    for (int operation : {2, 9})
        EXPECT_TY_THROW_FIRST(run(Settings({Entry("command", "exit 1")}), operation),
                              "There were 1 package event errors.");
}

// Both failures end in one warning carrying the total, and no exception leaves the call. The log
// gets three lines: the header and one line for each failed command, although its entry comes
// last.
TEST_F(EventCommands, FailuresOfAnUninstallOnlyWarn) {
    test::WarningCapture warnings;
    EXPECT_NO_THROW(run(Settings({Entry("command", "exit 3"), Entry("command", "exit 4"),
                                  Entry("stdout", path("log.txt"))}),
                        3));
    ASSERT_EQ(warnings.count(), 1u);
    EXPECT_EQ(warnings.warnings()[0],
              "There were 2 package event errors while uninstalling orvane/demo");
    Lines lines = server.readLines("log.txt");
    EXPECT_EQ(lines.size(), 3u);
}

// The two file commands work as a pair: copy records what it wrote in copy.lst, and delete reads
// that list to remove the same files again.
TEST_F(EventCommands, BuiltinFileCommandsCopyAndDeleteWithTheEventLogs) {
    server.writeFile("src/a.txt", "A");
    server.writeFile("src/b.txt", "B");
    const std::string out = path("logs/out.log");
    const std::string err = path("logs/err.log");
    const std::string list = path("copy.lst");
    // The value carries its own -stdout option pointing to other.log, which must lose against the
    // stdout entry of the event. The doubled blank after -sources must not disturb the reading of
    // the options.
    run(Settings({Entry("stdout", out), Entry("stderr", err),
                  Entry("Copy", "-sources  " + path("src/*.txt") + " -destdir " + path("dest") +
                                    " -copylist " + list + " -stdout " + path("other.log"))}),
        1);
    EXPECT_EQ(server.readFile("dest/a.txt"), "A");
    EXPECT_EQ(server.readFile("dest/b.txt"), "B");
    // One line for each copied file, a.txt and b.txt.
    EXPECT_EQ(server.readLines("copy.lst").size(), 2u);
    EXPECT_FALSE(server.exists("other.log")) << "the event's own log overrides the value's";
    Lines outLines = server.readLines("logs/out.log");
    ASSERT_GE(outLines.size(), 3u);
    EXPECT_TRUE(IsHeaderLine(outLines[0], "Activate Package"));
    EXPECT_NE(std::find(outLines.begin(), outLines.end(), "Copy Files"), outLines.end());
    Lines errLines = server.readLines("logs/err.log");
    EXPECT_EQ(errLines.size(), 1u) << "only the header: nothing failed";

    run(Settings({Entry("stdout", out), Entry("DELETE", "-filelist " + list)}), 3);
    EXPECT_FALSE(server.exists("dest/a.txt"));
    EXPECT_FALSE(server.exists("dest/b.txt"));
    // Delete also removes the list itself once its files are gone, so the same list cannot be used
    // for a second run.
    EXPECT_FALSE(server.exists("copy.lst"));
    outLines = server.readLines("logs/out.log");
    EXPECT_NE(std::find(outLines.begin(), outLines.end(), "Delete Files"), outLines.end());
}

// Makes each file command fail in its own way: copy names a source that does not exist, and delete
// is given no -filelist. Each case runs once with only an error log and once with only an output
// log.
TEST_F(EventCommands, FailedFileCommandsAlwaysCountAndAreLoggedWithAnErrorLog) {
    struct Case {
        CPackage::NameValue_Tag entry;
        const char* logged;
    } cases[] = {
        {Entry("copy", "-sources " + path("missing.txt") + " -destdir " + path("dest") +
                           " -copylist " + path("copy.lst")),
         "Error during file copying "},
        {Entry("delete", "-stdout " + path("x.log")), "Error during file deletion "},
    };
    for (const Case& c : cases) {
        server.remove("err.log");
        EXPECT_TY_THROW_FIRST(run(Settings({Entry("stderr", path("err.log")), c.entry}), 1),
                              "There were 1 package event errors.");
        Lines lines = server.readLines("err.log");
        ASSERT_GE(lines.size(), 3u) << c.logged;
        EXPECT_TRUE(IsHeaderLine(lines[0], "Activate Package"));
        // The prefix is 20 characters long. It is expected for the failed delete too, since both
        // cases share this check.
        EXPECT_EQ(lines[1].compare(0, 20, "ERROR: CopyPkgFiles:"), 0) << lines[1];
        EXPECT_EQ(lines.back(), c.logged);

        // Without an error log the failure still fails the installation; nothing is logged.
        server.remove("out.log");
        EXPECT_TY_THROW_FIRST(run(Settings({Entry("stdout", path("out.log")), c.entry}), 1),
                              "There were 1 package event errors.");
        for (const std::string& line : server.readLines("out.log"))
            EXPECT_EQ(line.find("Error during"), std::string::npos) << line;
    }
}

// The text of a failed command is itself written to the log through the interpreter, so characters
// such as &, >, < and ^ must be escaped there. Otherwise echoing "exit 3 & echo boom > victim"
// would run the second half and overwrite victim.txt. The file's content "keep" is the witness.
TEST_F(EventCommands, EchoingAFailedCommandNeverRunsPartsOfIt) {
    const std::string log = path("log.txt");
    const std::string victim = "\"" + path("victim.txt") + "\"";
    const std::string perl = "\"" + test::FakePerlPath() + "\"";
    server.writeFile("victim.txt", "keep\n");
    const std::string commands[] = {
        "exit 3 & echo boom > " + victim,
        "exit 3 ^& echo boom >> " + victim,
        "exit 3 < " + victim,
        "exit 3 \"unclosed",
        "exit 3 \"a & b\" ^| x", // nothing is escaped inside quotes
    };
    test::WarningCapture warnings;
    for (const std::string& command : commands) {
        server.remove("log.txt");
        run(Settings({Entry("stdout", log), Entry("stderr", log), Entry("command", command)}), 3);
        Lines lines = server.readLines("log.txt");
        ASSERT_EQ(lines.size(), 2u) << command;
        // The logged text must equal the command character for character, with no escape signs
        // left over; only the two blanks before the redirections are added.
        EXPECT_EQ(lines[1], "Error detected in running command " + command + "  ");
        EXPECT_EQ(server.readFile("victim.txt"), "keep\n") << command;
    }

    // A redirection of the command that the log suffix does not override: the program wrote
    // its error output there, and the echo of the failure must not truncate it.
    server.remove("log.txt");
    // The event has no stderr entry here, so its suffix is just " >> log" and the command's own
    // "2> victim.txt" stays in force. The program replaces "keep" with "message", and echoing the
    // failure must leave that in place.
    const std::string command = perl + " --stderr=message --exit=4 2> " + victim;
    run(Settings({Entry("stdout", log), Entry("command", command)}), 3);
    Lines lines = server.readLines("log.txt");
    // The header, the program's own output and the error line. The last ends in one blank, not
    // two, because this suffix has a single redirection.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "fakeperl:");
    EXPECT_EQ(lines[2], "Error detected in running command " + command + " ");
    EXPECT_EQ(server.readLines("victim.txt"), (Lines{"message"}));
}

// Calls LogError directly, without log entries, so both the error line and the explanation of the
// code go to standard output, and no blank follows the command.
TEST_F(EventCommands, ExitCodeMessagesGoToStandardOutput) {
    if (platform::isWindows())
        GTEST_SKIP() << NoCapture;
    struct Case {
        // Codes 2, 7, 8 and 12 have texts of their own; others are printed as signed 32-bit
        // numbers. So 4294967295 becomes -1 and 2147483648 becomes -2147483648, while 9009 stays
        // as it is.
        unsigned long code;
        const char* message;
    } cases[] = {
        {2, "Command interpreter cannot be found."},
        {7, "Argument list is too big."},
        {8, "Command-interpreter file has invalid format and is not executable."},
        {12, "Not enough memory is available to execute command."},
        {5, "Error code is 5"},
        {9009, "Error code is 9009"},
        {4294967295ul, "Error code is -1"},
        {2147483648ul, "Error code is -2147483648"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        package.LogError(c.code, W("some command"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error detected in running command some command\n" + std::string(c.message) +
                      "\n");
    }
}

// The result is true for exit code 0 only, and the code itself comes back through the third
// argument. A program that cannot be found gives 9009 on every platform, the number the Windows
// interpreter uses for that.
TEST_F(EventCommands, SystemCallReportsTheExitCode) {
    struct Case {
        const char* command;
        bool result;
        unsigned long code;
    } cases[] = {
        {"exit 0", true, 0}, {"exit 4", false, 4}, {"no-such-program-tytest", false, 9009}};
    for (const Case& c : cases) {
        BaseString command = W(c.command);
        // Starts from a value no case expects, so a call that leaves the code untouched fails the
        // check, even where 0 is expected.
        unsigned long code = 12345;
        testing::internal::CaptureStdout();
        bool result = PackageProbe::SystemCall(command, true, code);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.command;
        EXPECT_EQ(code, c.code) << c.command;
        // Position 0 means that the echo comes before anything the command prints.
        EXPECT_EQ(output.find(std::string("\tCommand: ") + c.command + "\n"), 0u) << output;
    }
    // The second argument switches the echo: with false, a successful command leaves standard
    // output empty.
    BaseString quiet = W("exit 0");
    unsigned long code = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(PackageProbe::SystemCall(quiet, false, code));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The files below a folder of the test root, as paths relative to it.
std::set<std::string> filesBelow(const std::string& nativeFolder) {
    // Folders are listed as well as files, so "logs" and "logs/out.log" are separate entries. The
    // set makes comparisons independent of the order in which the system lists a folder, and the
    // generic form gives forward slashes on every platform.
    std::set<std::string> files;
    // Errors are taken as codes, not exceptions: a folder that cannot be opened gives an empty
    // set, and an error on the way ends the walk with what was found so far.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             std::filesystem::u8path(nativeFolder), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        files.insert(it->path()
                         .lexically_relative(std::filesystem::u8path(nativeFolder))
                         .generic_u8string());
    return files;
}

// Runs the test in a working folder of its own, restored afterwards.
class InWorkingFolder {
public:
    // The old folder is saved before the change, and the new one is created first because
    // current_path fails on a folder that does not exist. As a local of the test body, the object
    // restores the old folder before the fixture is destroyed.
    explicit InWorkingFolder(const std::string& nativeFolder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::create_directories(std::filesystem::u8path(nativeFolder));
        std::filesystem::current_path(std::filesystem::u8path(nativeFolder));
    }
    ~InWorkingFolder() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// Sets an environment variable while it lives.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::string& value) : m_name(W(name)) {
        // 32767 characters is the Windows limit for a variable's value. A length of 0 or one that
        // does not fit counts as no old value, so an empty variable is treated like an unset one.
        WideChar buffer[32767];
        uint32_t n = platform::getEnvironmentVariable(m_name.text(), buffer, 32767);
        m_had = n > 0 && n < 32767;
        if (m_had)
            m_old = BaseString(buffer, n);
        platform::setEnvironmentVariable(m_name.text(), W(value).text());
    }
    ~EnvironmentValue() {
        // Null, not an empty text, is passed when there was no old value to put back.
        platform::setEnvironmentVariable(m_name.text(), m_had ? m_old.text() : nullptr);
    }

private:
    BaseString m_name, m_old;
    bool m_had = false;
};

// The helper folder in native form. On Windows the slashes are turned round, because the tests
// compare this text with the path the library echoes.
std::string nativeHelperDir() {
    std::string dir = TEST_HELPER_DIR;
    if (platform::isWindows())
        for (char& c : dir)
            if (c == '/')
                c = '\\';
    return dir;
}

// A program planted in the working folder under the name of one the library starts: a batch
// file on Windows, a shell script elsewhere. It leaves a file "planted-ran" when it runs.
void plant(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name + (platform::isWindows() ? ".cmd" : "");
    // Binary mode keeps the line ends as written: the batch file needs its \r\n, and a shell
    // script with a \r after /bin/sh would not start.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    if (platform::isWindows())
        out << "@echo planted> planted-ran\r\n";
    else
        out << "#!/bin/sh\necho planted > planted-ran\n";
    out.close();
    // A new file has no execute permission on POSIX. Without it the planted program could not run
    // even if the library picked it, and the check for "planted-ran" would prove nothing.
    std::filesystem::permissions(std::filesystem::u8path(path), std::filesystem::perms::owner_all);
}

// Runs a full event with logs in each of these folders. Unquoted, "r1amp&evil&x/logs/out.log"
// would end the redirection at r1amp and then start evil, which is planted in the working folder
// along with x.
TEST_F(EventCommands, LogPathsWithTheInterpretersSpecialCharactersStayOneWord) {
    // Each folder name holds what would end, split or change an unquoted path.
    const char* const folders[] = {"r1amp&evil&x", "r2 caret^x",   "r3,comma",
                                   "r4;semi",      "r5(paren)=eq", "r6 blank \xC3\xA9"};
    const std::string work = server.nativePath("work");
    InWorkingFolder inWork(work);
    plant(work, "evil");
    plant(work, "x");
    std::set<std::string> planted = {platform::isWindows() ? "evil.cmd" : "evil",
                                     platform::isWindows() ? "x.cmd" : "x"};
    // On Windows the command interpreter is itself a program to be found, so a wrong cmd.exe is
    // placed where a search by bare name could meet it.
    if (platform::isWindows()) {
        // A program that is not the interpreter, where a search of the working folder finds it.
        std::filesystem::copy_file(std::filesystem::u8path(nativeHelperDir() + "\\fakeperl.exe"),
                                   std::filesystem::u8path(work + "/cmd.exe"));
        planted.insert("cmd.exe");
    }
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const std::string base = folder;
        const std::string out = path(base + "/logs/out.log");
        const std::string err = path(base + "/logs/err.log");
        test::WarningCapture warnings;
        std::string output =
            run(Settings({Entry("stdout", out), Entry("stderr", err), Entry("command", "echo hi"),
                          Entry("command", "exit 3"),
                          Entry("copy", "-sources " + path("missing.txt") + " -destdir " +
                                            path("dest") + " -copylist " + path("c.lst"))}),
                3);
        // All these paths are quoted, also "r3,comma" and "r4;semi", which have no blank: the
        // special characters alone must call for quotes.
        EXPECT_EQ(commandEchoes(output)[0], "echo hi >> \"" + out + "\" 2>> \"" + err + "\"");
        Lines outLines = server.readLines(base + "/logs/out.log");
        ASSERT_GE(outLines.size(), 3u);
        EXPECT_TRUE(IsHeaderLine(outLines[0], "Deactivate Package")) << outLines[0];
        EXPECT_EQ(outLines[1], "hi  ");
        EXPECT_EQ(outLines[2], "Error detected in running command exit 3  ");
        EXPECT_NE(std::find(outLines.begin(), outLines.end(), "Copy Files"), outLines.end());
        Lines errLines = server.readLines(base + "/logs/err.log");
        ASSERT_GE(errLines.size(), 2u);
        EXPECT_TRUE(IsHeaderLine(errLines[0], "Deactivate Package")) << errLines[0];
        EXPECT_EQ(errLines.back(), "Error during file copying ");
        // Two failures are counted, "exit 3" and the copy of a source that does not exist; "echo
        // hi" succeeds.
        EXPECT_TRUE(warnings.contains("There were 2 package event errors"));
        // The exact listing shows that both logs arrived under the full folder name and that
        // nothing else was written beside them.
        EXPECT_EQ(filesBelow(server.nativePath(base)),
                  (std::set<std::string>{"logs", "logs/out.log", "logs/err.log"}));
    }
    EXPECT_EQ(filesBelow(work), planted) << "nothing ran in or wrote to the working folder";
}

TEST_F(EventCommands, AVerbatimLogPathGetsItsFolderAndTheOutput) {
    // A path with a drive: the native one on Windows, a mapped drive elsewhere.
    std::string drivePath = U8(server.path("logs/out.log"));
    if (!platform::isWindows()) {
        // Drive T stands for the test root, so T:\logs\out.log and logs/out.log below the root are
        // the same file.
        kxOrvDir::MapDrive('T', server.nativeRoot().c_str());
        drivePath = "T:\\logs\\out.log";
    }
    std::string output =
        run(Settings({Entry("stdout", "\\\\?\\" + drivePath), Entry("command", "echo hi")}), 1);
    EXPECT_EQ(commandEchoes(output), (Lines{"echo hi >> " + drivePath}));
    Lines lines = server.readLines("logs/out.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsHeaderLine(lines[0], "Activate Package")) << lines[0];
    EXPECT_EQ(lines[1], "hi ");
}

// The interpreter expands %OS% even inside quotes, a quote would end the quoting, and a line end
// would end the command, so quoting cannot help and the event is refused. Unlike counted failures,
// this throws for operation 3 as well as for 1.
TEST_F(EventCommands, PathsThatCannotBePassedSafelyAreRefusedBeforeAnythingRuns) {
    server.writeFile("src/a.txt", "A");
    const std::string copy = "-sources " + path("src/a.txt") + " -destdir " + path("dest") +
                             " -copylist " + path("c.lst");
    struct Case {
        const char* what;
        std::string out, perl;
        const char* message;
    } cases[] = {
        {"a variable", path("r8%OS%/out.log"), "", "a \"%\""},
        {"a percent sign", path("100%/out.log"), "", "a \"%\""},
        {"a quote", path("a\"b/out.log"), "", "a double quote"},
        {"a line end", path("a\nb/out.log"), "", "a line end"},
        {"a perl interpreter with a variable", path("logs/out.log"), path("%OS%/perl"), "a \"%\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.remove("logs");
        kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter,
                               c.perl.empty() ? nullptr : W(c.perl).text());
        for (int operation : {1, 3}) {
            try {
                // The copy entry comes before perl and command. If paths were checked only when
                // their entry is reached, the bad interpreter path in the last case would be
                // noticed after the copy had created dest.
                run(Settings({Entry("stdout", c.out), Entry("copy", copy), Entry("perl", "x.pl"),
                              Entry("command", "echo ran")}),
                    operation);
                // Records the failure without leaving the test, so the checks of the folder below
                // still run and show what was written.
                ADD_FAILURE() << "expected a refusal";
            } catch (const Exception& e) {
                Lines lines = test::Lines(e);
                ASSERT_GE(lines.size(), 1u);
                EXPECT_NE(lines[0].find("cannot be handed to the command interpreter: it holds " +
                                        std::string(c.message)),
                          std::string::npos)
                    << lines[0];
            }
            EXPECT_FALSE(server.exists("dest")) << "the copy entry ran";
            EXPECT_FALSE(server.exists("logs"));
            // The root holds exactly what the test set up, the package and the source file. This
            // also catches a stray file under a name cut off at the special character.
            EXPECT_EQ(filesBelow(server.nativeRoot()),
                      (std::set<std::string>{"apps", "apps/orvane", "apps/orvane/demo",
                                             "apps/orvane/demo/package.conf", "src", "src/a.txt"}));
        }
    }
}

// A bare interpreter name is looked up in PATH, and the absolute path found is what gets echoed
// and run. The current folder must be passed over although PATH begins with "." and holds a
// planted program of that name.
TEST_F(EventCommands, PerlIsStartedByAnAbsolutePathFromPath) {
    const std::string work = server.nativePath("work");
    InWorkingFolder inWork(work);
    plant(work, "fakeperl");
    plant(work, "no-such-perl-tytest");
    // "." first: a search that looked at the current folder would find the planted program.
    EnvironmentValue searchPath("PATH", std::string(".") + (platform::isWindows() ? ";" : ":") +
                                            nativeHelperDir());
    const std::string log = path("logs/out.log");

    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, TY_WIDE("fakeperl"));
    std::string output = run(Settings({Entry("stdout", log), Entry("perl", "setup.pl")}), 1);
    Lines echoes = commandEchoes(output);
    ASSERT_EQ(echoes.size(), 1u);
    std::string program =
        nativeHelperDir() + (platform::isWindows() ? "\\fakeperl.exe" : "/fakeperl");
    EXPECT_EQ(echoes[0], program + " setup.pl >> " + log);
    EXPECT_EQ(server.readLines("logs/out.log").back(), "fakeperl: [setup.pl]");

    // A name found nowhere is not started at all: one error, reported like a missing program.
    kxOrvDir::SetDirectory(kxOrvDir::PerlInterpreter, TY_WIDE("no-such-perl-tytest"));
    test::WarningCapture warnings;
    run(Settings({Entry("stdout", log), Entry("perl", "setup.pl")}), 3);
    EXPECT_TRUE(warnings.contains("The Perl interpreter no-such-perl-tytest was not found"));
    EXPECT_TRUE(warnings.contains("There were 1 package event errors"));
    // The failure is logged under the configured name, since there is no absolute path to show.
    EXPECT_EQ(server.readLines("logs/out.log").back(),
              "Error detected in running command no-such-perl-tytest setup.pl ");
    EXPECT_FALSE(server.exists("work/planted-ran"));
}

TEST_F(EventCommands, RealPerlRunsAScript) {
    if (platform::isWindows())
        GTEST_SKIP() << "no Perl interpreter under Wine";
    std::string configured;
    if (platform::getConfigVariable("TESSALY_PERL", configured))
        GTEST_SKIP() << "TESSALY_PERL names another interpreter: " << configured;
    if (platform::findProgram(TY_WIDE("perl")).isNull())
        GTEST_SKIP() << "perl is not installed on this machine";
    // $| = 1 makes Perl write each print at once. Output and error output share one log here, and
    // with buffering "perl says" would come after "perl warns". The second argument is the exit
    // code, 0 if absent, so "one" succeeds and "two 3" fails with 3.
    server.writeFile("scripts/setup.pl", "$| = 1;\n"
                                         "print \"perl says $ARGV[0]\\n\";\n"
                                         "print STDERR \"perl warns\\n\";\n"
                                         "exit($ARGV[1] || 0);\n");
    const std::string script = path("scripts/setup.pl");
    const std::string log = path("logs/out.log");
    test::WarningCapture warnings;
    std::string output =
        run(Settings({Entry("stdout", log), Entry("stderr", log), Entry("perl", script + " one"),
                      Entry("perl", script + " two 3")}),
            3);
    Lines echoes = commandEchoes(output);
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes[0].compare(0, 1, "/"), 0) << "an absolute interpreter path: " << echoes[0];
    Lines lines = server.readLines("logs/out.log");
    // The header, two lines from each of the two runs, and the error line of the second run.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "perl says one");
    EXPECT_EQ(lines[2], "perl warns");
    EXPECT_EQ(lines[3], "perl says two");
    EXPECT_EQ(lines[4], "perl warns");
    // Only the fixed 34 characters are compared, because the rest holds the interpreter's path on
    // this machine.
    EXPECT_EQ(lines[5].compare(0, 34, "Error detected in running command "), 0) << lines[5];
    EXPECT_TRUE(warnings.contains("There were 1 package event errors"));
}

// The text is changed in place: white space at both ends is trimmed, then quotes are added if a
// blank remains inside and the text does not already begin with a quote. So "ab c" gains quotes,
// an opening quote without its partner is left as it is, and a text of blanks becomes empty, not a
// pair of quotes.
TEST(CheckDelimiters, TrimsAndQuotesATextWithABlank) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  C:\\a b\\x.log \t\r\n", "\"C:\\a b\\x.log\""},
        {"C:\\ab\\x.log", "C:\\ab\\x.log"},
        {"\xC2\xA0 x \xC2\xA0", "x"}, // no-break spaces are trimmed too
        {"a\tb", "a\tb"},             // a tab is no reason to quote
        {"\"C:\\a b", "\"C:\\a b"},   // already begins with a quote
        {"\"a b\"", "\"a b\""},
        {"ab c", "\"ab c\""},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        BaseString text = W(c.in);
        PackageProbe::CheckDelimiters(text);
        EXPECT_EQ(U8(text), c.out) << c.in;
    }
}

} // namespace
} // namespace tessaly
