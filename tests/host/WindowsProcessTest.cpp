// Starting programs on the Windows host: the real cmd.exe through CreateProcessW, and the C
// runtime's system. The POSIX host's command interpreter stand-in has its own tests.
#include "support/TestServer.h"

#include "host/Programs.h"
#include "host/platform.h"

#include <filesystem>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Starts real child processes through platform::runProcess and platform::runSystem and judges them
// by their exit codes and by the files they leave in the test server's folder. Tests that expect a
// start go through run(), which checks that the process started and hands back its exit code;
// where the start itself is in question, platform::runProcess is called directly. Two tests change
// state of the whole process, the working folder and PATH, and put it back before they check
// results.
class WindowsProcess : public test::ServerTest {
protected:
    void SetUp() override {
        if (!platform::isWindows())
            GTEST_SKIP() << "Windows' cmd.exe; the POSIX command interpreter has its own tests";
    }

    // A Windows path of a helper program beside the test program.
    static std::string helper(const char* name) {
        // Backslashes throughout let the PATH test cut the folder off at the last one and compare
        // the found path as text.
        std::string path = std::string(TEST_HELPER_DIR) + "/" + name + ".exe";
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
    }

    unsigned long run(const std::string& commandLine) {
        // A start value that no test expects as an exit code, so a code that was never filled in
        // shows up as a mismatch.
        unsigned long code = 12345;
        EXPECT_TRUE(platform::runProcess(W(commandLine), W("packaging test"), code)) << commandLine;
        return code;
    }
};

TEST_F(WindowsProcess, CmdExitCodes) {
    // 9009 does not fit in a byte: cut to eight bits it would come back as 49, so the full width
    // of the code is checked.
    for (int code : {0, 1, 5, 255, 9009}) {
        std::string line = "cmd.exe /c \"exit " + std::to_string(code) + "\"";
        EXPECT_EQ(run(line), static_cast<unsigned long>(code)) << line;
    }
}

TEST_F(WindowsProcess, CmdWritesThroughRedirection) {
    std::string file = U8(server.path("out.txt"));
    EXPECT_EQ(run("cmd.exe /c \"echo hi >> " + file + "\""), 0ul);
    EXPECT_EQ(run("cmd.exe /c \"echo again>> " + file + "\""), 0ul);
    std::vector<std::string> lines = server.readLines("out.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "hi "); // cmd keeps the blank before the redirection
    EXPECT_EQ(lines[1], "again");
}

TEST_F(WindowsProcess, WaitsForTheProcessToEnd) {
    std::string file = U8(server.path("late.txt"));
    // The file is read as soon as run() returns, so a return before the child's end would miss its
    // text and its code 7.
    EXPECT_EQ(run("\"" + helper("ty_platform_child") + "\" 500 \"" + file + "\" 7"), 7ul);
    EXPECT_EQ(server.readFile("late.txt"), "done");
}

TEST_F(WindowsProcess, ProgramThatCannotStart) {
    unsigned long code = 12345;
    EXPECT_FALSE(platform::runProcess(W(U8(server.path("missing.exe"))), W("t"), code));
    // A failed start leaves the caller's code untouched, for a missing program and for an empty
    // command line alike.
    EXPECT_EQ(code, 12345ul);
    EXPECT_FALSE(platform::runProcess(W(""), W("t"), code));
    EXPECT_EQ(code, 12345ul);
}

TEST_F(WindowsProcess, SystemRunsThroughTheCommandInterpreter) {
    EXPECT_EQ(platform::runSystem("exit 3"), 3);
    std::string file = U8(server.path("system.txt"));
    EXPECT_EQ(platform::runSystem(("echo written> \"" + file + "\"").c_str()), 0);
    EXPECT_EQ(server.readLines("system.txt"), std::vector<std::string>{"written"});
    EXPECT_NE(platform::runSystem(nullptr), 0); // an interpreter is there
}

TEST_F(WindowsProcess, APlantedInterpreterInTheWorkingFolderNeverRuns) {
    // A program that writes nothing, named as the interpreter, in the working folder.
    namespace fs = std::filesystem;
    fs::path work = fs::u8path(server.nativePath("work"));
    fs::create_directories(work);
    // Were this copy started in place of the real interpreter, the echoed lines would be missing
    // from out.txt.
    fs::copy_file(fs::u8path(helper("fakeperl")), work / "cmd.exe");
    fs::path previous = fs::current_path();
    fs::current_path(work);
    std::string file = U8(server.path("out.txt"));
    unsigned long code = 12345;
    bool started = platform::runProcess(W("cmd.exe /c \"echo hi >> " + file + "\""), W("t"), code);
    int systemCode = platform::runSystem(("echo again>> " + file).c_str());
    // The working folder belongs to the whole process, so it is restored before any check, with
    // the results held in locals.
    fs::current_path(previous);
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 0ul);
    EXPECT_EQ(systemCode, 0);
    EXPECT_EQ(server.readLines("out.txt"), (std::vector<std::string>{"hi ", "again"}));
}

TEST_F(WindowsProcess, ProgramsAreFoundInTheAbsoluteFoldersOfPathOnly) {
    std::string helpers = helper("fakeperl");
    helpers = helpers.substr(0, helpers.rfind('\\'));
    BaseString previous;
    WideChar buffer[32767];
    uint32_t n = platform::getEnvironmentVariable(TY_WIDE("PATH"), buffer, 32767);
    previous = BaseString(buffer, n);
    // Three entries: a relative folder, the helper folder in quotes, and an empty one after the
    // last semicolon. The path found must come back without the quotes.
    platform::setEnvironmentVariable(TY_WIDE("PATH"), W(".;\"" + helpers + "\";").text());
    BaseString found = platform::findProgram(TY_WIDE("fakeperl"));
    BaseString missing = platform::findProgram(TY_WIDE("no-such-program-tytest"));
    platform::setEnvironmentVariable(TY_WIDE("PATH"), previous.text());
    EXPECT_EQ(U8(found), helpers + "\\fakeperl.exe");
    EXPECT_TRUE(missing.isNull());
}

} // namespace
} // namespace tessaly
