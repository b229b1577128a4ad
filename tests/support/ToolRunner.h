// Runs tessaly-pkg as a process against a test server root and collects what it printed.
#pragma once

#include "support/TestServer.h"

#include <string>
#include <vector>

namespace tessaly {
namespace test {

struct ToolResult {
    int exitCode = -1; // -1 when the program died of a signal
    std::string out;
    std::string err;
    std::vector<std::string> outLines() const; // line ends ("\n" or "\r\n") dropped
    std::vector<std::string> errLines() const;
};

// A path of the library as the tool prints it by default (in the host's native form).
std::string Shown(const std::string& libraryPath);

// Copies the checked-in example server's apps folder into the server's root (over what is there).
void CopyExampleApps(const TestServer& server);

// The path of the tool, beside the test programs.
std::string toolProgram();

class ToolRunner {
public:
    explicit ToolRunner(const TestServer& server) : m_server(server) {}
    // tessaly-pkg --root <server root> args...
    ToolResult run(const std::vector<std::string>& args) const;
    // tessaly-pkg args... (no --root added)
    ToolResult runBare(const std::vector<std::string>& args) const;

private:
    const TestServer& m_server;
};

// Checks with the text in the failure message (the cross build has no gmock matchers).
::testing::AssertionResult Holds(const std::string& text, const std::string& part);
::testing::AssertionResult Begins(const std::string& text, const std::string& prefix);
::testing::AssertionResult HasLine(const std::vector<std::string>& lines, const std::string& line);
::testing::AssertionResult AllBegin(const std::vector<std::string>& lines,
                                    const std::string& prefix);

// Sets (or with a null value removes) an environment variable for its lifetime; started
// programs inherit it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_previous;
};

} // namespace test
} // namespace tessaly
