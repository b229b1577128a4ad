/*
 * Runs the command-line tool through the host's shell and hands back its exit code and both output
 * streams. ToolRunner builds one command line from quoted words, sends the output to two files in
 * the server root, waits for the end, then reads and deletes the files. The remaining helpers
 * serve the tests around such a run: assertions that show the text they failed on, an environment
 * variable set for a scope, and a copy of the example packages.
 */
#include "support/ToolRunner.h"

#include "host/platform.h"
#include "packaging/packageutils.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace tessaly {
namespace test {

namespace {

// Both /bin/sh and cmd.exe take a double-quoted word as one argument; the tests pass no text
// that either would expand inside the quotes.
std::string shellWord(const std::string& word) {
    // Besides the characters that a shell expands, this refuses a double backslash, which sh would
    // shorten to one, and a backslash at the end, which would escape the closing quote. A single
    // one inside, as in a\b, passes unchanged. The check records a failure but does not stop the
    // run.
    bool plain = word.find_first_of("\"$`%") == std::string::npos &&
                 word.find("\\\\") == std::string::npos && (word.empty() || word.back() != '\\');
    EXPECT_TRUE(plain) << "cannot pass " << word;
    return "\"" + word + "\"";
}

// std::system gives the exit code itself on Windows and a wait status on POSIX hosts.
int exitCodeOf(int status) {
    if (platform::isWindows())
        return status;
    // The low seven bits of a wait status hold the signal and the next byte the exit code: 768
    // gives 3, while 9 (signal 9) gives -1. The -1 that std::system returns on failure has the low
    // bits set and gives -1 as well.
    if ((status & 0x7f) != 0)
        return -1;
    return (status >> 8) & 0xff;
}

// Reads the bytes unchanged; a file that cannot be opened gives empty text.
std::string readAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

std::vector<std::string> ToolResult::outLines() const {
    return SplitLines(out);
}
std::vector<std::string> ToolResult::errLines() const {
    return SplitLines(err);
}

std::string Shown(const std::string& libraryPath) {
    return U8(packageutils::NativePath(W(libraryPath).text()));
}

std::string toolProgram() {
    fs::path folder = fs::absolute(fs::u8path(TEST_HELPER_DIR));
    // Goes by what lies in the folder, not by the host. If neither name exists, the recorded
    // failure marks the test as failed whatever the returned bare name leads to.
    for (const char* name : {"tessaly-pkg.exe", "tessaly-pkg"}) {
        fs::path candidate = folder / name;
        if (fs::exists(candidate))
            return candidate.make_preferred().u8string();
    }
    ADD_FAILURE() << "tessaly-pkg not found in " << folder.u8string();
    return "tessaly-pkg";
}

ToolResult ToolRunner::run(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--root", m_server.nativeRoot()};
    all.insert(all.end(), args.begin(), args.end());
    return runBare(all);
}

ToolResult ToolRunner::runBare(const std::vector<std::string>& args) const {
    // Shared by all runners of the process, so that each run writes to files of its own, such as
    // tool-7.out and tool-7.err.
    static std::atomic<unsigned> counter{0};
    std::string stem = "tool-" + std::to_string(++counter);
    std::string outPath = m_server.nativePath(stem + ".out");
    std::string errPath = m_server.nativePath(stem + ".err");

    // The program path goes first and unquoted: cmd.exe /c would strip a leading quote.
    std::string program = toolProgram();
    // Being unquoted, a path with a blank would be split into two words by the shell.
    EXPECT_EQ(program.find(' '), std::string::npos) << "the tool's path holds a blank";
    std::string command = program;
    for (const std::string& a : args)
        command += " " + shellWord(a);
    command += " > " + shellWord(outPath) + " 2> " + shellWord(errPath);

    ToolResult result;
    // std::system returns only after the shell has ended, so the files are read after the run.
    result.exitCode = exitCodeOf(std::system(command.c_str()));
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

namespace {
std::string shown(const std::vector<std::string>& lines) {
    std::string text = "{";
    for (const std::string& l : lines)
        text += "\n  \"" + l + "\"";
    return text + "\n}";
}
} // namespace

::testing::AssertionResult Holds(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" is not in \"" << text << "\"";
}

::testing::AssertionResult Begins(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares as unequal and does not throw.
    if (text.compare(0, prefix.size(), prefix) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" does not begin with \"" << prefix << "\"";
}

::testing::AssertionResult HasLine(const std::vector<std::string>& lines, const std::string& line) {
    // Compares whole lines, whereas Holds accepts a part.
    for (const std::string& l : lines)
        if (l == line)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" in " << shown(lines);
}

::testing::AssertionResult AllBegin(const std::vector<std::string>& lines,
                                    const std::string& prefix) {
    // An empty list passes, so a test that expects output must also check that there are lines.
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) != 0)
            return ::testing::AssertionFailure()
                   << "line \"" << l << "\" does not begin with \"" << prefix << "\"";
    return ::testing::AssertionSuccess();
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    BaseString wideName = W(name);
    // The old value has to be read before the new one is set. m_hadValue tells a variable that was
    // unset from one that was empty, so the destructor knows whether to remove it or write it
    // back.
    m_hadValue = platform::getConfigVariable(name, m_previous);
    // The temporary from W(value) lives until the end of this statement. Storing its text()
    // pointer for a later call would leave the pointer dangling.
    platform::setEnvironmentVariable(wideName.text(), value ? W(value).text() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() {
    platform::setEnvironmentVariable(W(m_name).text(), m_hadValue ? W(m_previous).text() : nullptr);
}

void CopyExampleApps(const TestServer& server) {
    namespace fs = std::filesystem;
    // Files already there under the same name are overwritten and others stay. Without an error
    // code, a failed copy throws and so fails the test.
    fs::copy(fs::u8path(TEST_SOURCE_DIR) / "examples" / "server" / "apps",
             fs::u8path(server.nativePath("apps")),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

} // namespace test
} // namespace tessaly
