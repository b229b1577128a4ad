// The command interpreter behind runProcess ("cmd.exe /c ...") and runSystem. The first group
// holds what both hosts share (on Windows the real interpreter runs); the second checks the POSIX
// stand-in's own parsing and messages.
#include "support/TestServer.h"

#include "host/platform.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

const char* const PosixOnly = "checks the POSIX stand-in's own parsing and messages; on Windows "
                              "the real command interpreter runs";

// The helper program, as a quoted Windows-style path (mapped to the native one on POSIX).
std::string helper() {
    // The quotes keep a folder name with blanks in one word, and the backslashes make the path
    // look the same to the interpreter on both hosts.
    std::string p = std::string(TEST_HELPER_DIR) + "/fakeperl";
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return "\"" + p + "\"";
}

class Interpreter : public test::ServerTest {
protected:
    // A file below the server root, quoted for a command line.
    std::string file(const std::string& name) const { return "\"" + U8(server.path(name)) + "\""; }

    // Wraps the command as cmd.exe /c "..." and returns its exit code. The start itself must
    // succeed even for a command that fails, since the interpreter reports such a failure through
    // the code. 12345 is a start value that no test expects, so a code that was not set shows up.
    unsigned long interpret(const std::string& command) {
        unsigned long code = 12345;
        bool started = platform::runProcess(W("cmd.exe /c \"" + command + "\""), W(command), code);
        EXPECT_TRUE(started) << command;
        return code;
    }

    typedef std::vector<std::string> Lines;
};

// --- behaviour both hosts share ------------------------------------------------------------

TEST_F(Interpreter, ExitCodesPassThrough) {
    struct Case {
        std::string command;
        // 259 does not fit into the eight bits of a POSIX exit status, where it would arrive as 3,
        // so the interpreter has to hand over the full number itself. A bare "exit" gives 0.
        unsigned long code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 5", 5},
        {"exit", 0},
        {"exit /b 3", 3},
        {"exit 259", 259}, // what a running process reports on Windows: the wait must still end
        {helper() + " --exit=7", 7},
        {helper(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interpret(c.command), c.code) << c.command;
}

TEST_F(Interpreter, EchoWritesTheTextAndTheBlanksAroundRemovedRedirections) {
    // Removing ">> file" and "2>>&1" leaves the blank in front of each, hence the two blanks after
    // "text". Running it twice shows that >> adds a second line.
    interpret("echo text >> " + file("a.log") + " 2>>&1");
    interpret("echo text >> " + file("a.log") + " 2>>&1");
    EXPECT_EQ(server.readLines("a.log"), (Lines{"text  ", "text  "}));

    interpret("echo one > " + file("b.log"));
    EXPECT_EQ(server.readLines("b.log"), (Lines{"one "}));
    // No blank stands before the sign here, so the line ends right after "two".
    interpret("echo two>" + file("b.log")); // ">" replaces the content
    EXPECT_EQ(server.readLines("b.log"), (Lines{"two"}));

    // A redirection may stand in the middle of the text. What is left on both sides is joined with
    // both blanks, "x " and " y".
    interpret("echo x >" + file("c.log") + " y");
    EXPECT_EQ(server.readLines("c.log"), (Lines{"x  y"}));
}

TEST_F(Interpreter, AnUnquotedTargetEndsAtTheInterpretersDelimiters) {
    for (const char* delimiter : {",", ";", "="}) {
        // The round before left this file behind; without removing it the check below would pass
        // on the old one.
        server.remove("a");
        // The path is unquoted on purpose: the target stops at the delimiter, so the file "a" is
        // made and not, for example, "a,b.log".
        interpret("echo x > " + U8(server.path("a")) + delimiter + "b.log");
        EXPECT_TRUE(server.exists("a")) << delimiter;
        EXPECT_FALSE(server.exists(std::string("a") + delimiter + "b.log")) << delimiter;
        // Quoted, the whole path is the target.
        interpret("echo x > \"" + U8(server.path("a")) + delimiter + "b.log\"");
        EXPECT_TRUE(server.exists(std::string("a") + delimiter + "b.log")) << delimiter;
    }
}

TEST_F(Interpreter, ErrorOutputGoesWhereTheRedirectionsSay) {
    // The helper prints its arguments in brackets to standard output and the --stderr text to
    // standard error. 2>>&1 stands after the file redirection, so both lines end up in the file.
    EXPECT_EQ(interpret(helper() + " one --stderr=oops >> " + file("both.log") + " 2>>&1"), 0u);
    EXPECT_EQ(server.readLines("both.log"), (Lines{"fakeperl: [one]", "oops"}));

    // With a target of its own, the error text must stay out of the output file, and the other way
    // round.
    EXPECT_EQ(interpret(helper() + " two --stderr=warn >> " + file("out.log") + " 2>> " +
                        file("err.log")),
              0u);
    EXPECT_EQ(server.readLines("out.log"), (Lines{"fakeperl: [two]"}));
    EXPECT_EQ(server.readLines("err.log"), (Lines{"warn"}));

    // Appending creates the file even when nothing is written to it.
    interpret(helper() + " >> " + file("out2.log") + " 2>> " + file("err2.log"));
    EXPECT_TRUE(server.exists("err2.log"));
    EXPECT_EQ(server.readFile("err2.log"), "");
}

TEST_F(Interpreter, MissingProgramGives9009) {
    EXPECT_EQ(interpret("no-such-program-tytest x >> " + file("log.txt") + " 2>>&1"), 9009u);
    // Just the presence of a text is checked, because the wording is the interpreter's own and
    // differs between the hosts.
    EXPECT_FALSE(server.readFile("log.txt").empty()) << "the reason lands in the error output";
}

TEST_F(Interpreter, SystemRunsTextThroughTheInterpreter) {
    // runSystem takes the bare command without cmd.exe in front and returns the exit code as its
    // result, where runProcess fills a reference.
    EXPECT_EQ(platform::runSystem(("echo hi >> " + file("sys.log")).c_str()), 0);
    EXPECT_EQ(server.readLines("sys.log"), (Lines{"hi "}));
    EXPECT_EQ(platform::runSystem("exit 3"), 3);
}

TEST_F(Interpreter, DefinedVariablesAreExpanded) {
    ASSERT_TRUE(platform::setEnvironmentVariable(TY_WIDE("TY_INTERP_TEST"), TY_WIDE("hello")));
    // A name that is not defined stays in the text with its percent signs, and so does the single
    // sign after 100.
    interpret("echo %TY_INTERP_TEST% %TY_INTERP_UNDEFINED% 100% >> " + file("v.log"));
    // The environment belongs to the whole process, so the variable is reset before other tests
    // run.
    platform::setEnvironmentVariable(TY_WIDE("TY_INTERP_TEST"), nullptr);
    EXPECT_EQ(server.readLines("v.log"), (Lines{"hello %TY_INTERP_UNDEFINED% 100% "}));
}

TEST_F(Interpreter, OtherCommandLinesStartTheProgramDirectly) {
    unsigned long code = 12345;
    // Without cmd.exe in front no interpreter is involved. A missing program is then a failed
    // start, reported by false, and not the exit code 9009.
    EXPECT_TRUE(platform::runProcess(W(helper() + " --exit=4"), W("x"), code));
    EXPECT_EQ(code, 4u);
    code = 12345;
    EXPECT_FALSE(platform::runProcess(W("no-such-program-tytest --exit=4"), W("x"), code));
    EXPECT_EQ(code, 12345u) << "the exit code is left alone when nothing started";
}

// --- the POSIX stand-in ---------------------------------------------------------------------

TEST_F(Interpreter, WordsReachTheProgramUnquotedAndWindowsPathsMapped) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    // With this mapping C:\data\f.txt must reach the program as a path below the server root.
    kxOrvDir::MapDrive('C', server.nativeRoot().c_str());
    // The capture replaces the standard output of the process itself, so it also catches what a
    // child process prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        interpret(helper() + " \"a b\" c \"\" d^ e x^\"y C:\\data\\f.txt \\srv\\g -o=C:\\x rel\\p"),
        0u);
    std::string out = testing::internal::GetCapturedStdout();
    // The escaped blank joins d and e into one word, and the escaped quote is plain text. Words
    // that begin with a drive or a separator are mapped; "-o=C:\x" and "rel\p" begin with neither
    // and arrive unchanged.
    EXPECT_EQ(out, "fakeperl: [a b] [c] [] [d e] [x\"y] [" + server.nativeRoot() +
                       "/data/f.txt] [/srv/g] [-o=C:\\x] [rel\\p]\n");
}

TEST_F(Interpreter, EchoPrintsTheRestOfTheLineAsWritten) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    struct Case {
        const char* command;
        // The text without the line break, which the check adds. In "echo 2>&1 hello" the blank
        // after echo is dropped as the delimiter and the one after the redirection stays, so "
        // hello" is printed.
        const char* printed;
    } cases[] = {
        {"echo   a  b", "  a  b"},           // one delimiter after echo is dropped
        {"echo \"a > b\" c", "\"a > b\" c"}, // quotes stay, nothing inside them is special
        {"echo a^&b^|c^>d^^", "a&b|c>d^"},   // escapes are resolved
        {"echo 2>&1 hello", " hello"},
        {"ECHO Mixed", "Mixed"},
        {"@echo quiet", "quiet"},
        {"echo", "ECHO is on."},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(interpret(c.command), 0u) << c.command;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.printed) + "\n")
            << c.command;
    }
}

TEST_F(Interpreter, RedirectionsApplyFromLeftToRight) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    // 2>&1 before >> copies the original standard output; the program's own output goes to the
    // file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(interpret(helper() + " --stderr=err 2>&1 >> " + file("f.log")), 0u);
    // The order matters: standard error is tied to the output as it was before the file was
    // opened, so "err" lands in the capture and the file gets just the helper's own line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "err\n");
    EXPECT_EQ(server.readLines("f.log"), (Lines{"fakeperl:"}));
}

TEST_F(Interpreter, UnsupportedSyntaxIsRefusedWithoutRunningAnything) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    // All commands write to the same file, so its absence proves that not even the part before an
    // unsupported sign was run. The whole line has to be checked before anything is opened or
    // started.
    const std::string f = file("ran.log");
    // The target is itself quoted, so the line with a quote before the a holds three quotes and
    // the last one stays open. The lines with dir and set are well formed, but those commands are
    // refused too.
    const std::string cases[] = {
        "echo a >> " + f + " & echo b",
        "echo a >> " + f + " && echo b",
        "echo a >> " + f + " | more",
        "echo a >> " + f + " || echo b",
        helper() + " >> " + f + " < " + f,
        "echo \"a >> " + f,
        "echo a >> " + f + " ^",
        "(echo a >> " + f + ")",
        "echo a >> " + f + " 3> " + f,
        "echo a >> " + f + " 2>&3",
        "echo a >> " + f + " >>",
        "dir >> " + f,
        "set X=1 >> " + f,
    };
    for (const std::string& command : cases) {
        testing::internal::CaptureStderr();
        // 255 is the interpreter's code for a refused line, distinct from 9009 for a program that
        // cannot be found.
        EXPECT_EQ(interpret(command), 255u) << command;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("is not supported; the command was not run"), std::string::npos)
            << command << "\n"
            << err;
        EXPECT_FALSE(server.exists("ran.log")) << command;
    }
}

TEST_F(Interpreter, FailuresToStartAreReported) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    testing::internal::CaptureStderr();
    EXPECT_EQ(interpret("no-such-program-tytest"), 9009u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'no-such-program-tytest' cannot be run"),
              std::string::npos);

    // A target that cannot be opened: nothing runs.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The folder does not exist, so opening the target fails before the helper starts. The empty
    // output shows that it did not run, and the code is 1, not 9009.
    EXPECT_EQ(interpret(helper() + " >> " + file("missing/folder/x.log")), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

TEST_F(Interpreter, OnlyTheCommandProcessorSwitchIsUnwrapped) {
    if (platform::isWindows())
        GTEST_SKIP() << PosixOnly;
    struct Case {
        // The command processor is recognised in any case, with or without a folder, and the
        // command may stand without quotes. In the last row the line ends in two layers of quotes,
        // of which just the outer one goes.
        std::string line;
        unsigned long code;
    } cases[] = {
        {"CMD /C \"exit 4\"", 4},
        {"C:\\Windows\\System32\\cmd.exe /c \"exit 6\"", 6},
        {"cmd.exe /c exit 8", 8},
        // The first and the last quote are removed; the quotes around the program stay.
        {"cmd.exe /c \"" + helper() + " --exit=9\"", 9},
    };
    for (const Case& c : cases) {
        unsigned long code = 12345;
        EXPECT_TRUE(platform::runProcess(W(c.line), W("t"), code)) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
    }
    unsigned long code = 12345;
    // With /k the line is not taken apart, so cmd.exe is looked for as a program, which a POSIX
    // host does not have.
    EXPECT_FALSE(platform::runProcess(W("cmd.exe /k \"exit 4\""), W("t"), code))
        << "only /c is the interpreter's; anything else is a program to start";
}

} // namespace
} // namespace tessaly
