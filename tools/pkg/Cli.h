// Command-line model of tessaly-pkg: the command table, one parsed invocation, and help texts.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tool {

// Exit codes shared by every command.
const int ExitOk = 0;
const int ExitFailed = 1; // the operation failed, or its answer is negative
const int ExitUsage = 2;

struct OptionSpec {
    std::string name;  // "--state"
    std::string value; // placeholder of its value; empty for a flag
    std::string help;
};

struct Invocation;

struct CommandSpec {
    std::string name;   // "list", or "data find" for a subcommand
    std::string args;   // positional placeholders as the usage line shows them
    size_t minArgs = 0; // positional arguments expected
    size_t maxArgs = 0; // (static_cast<size_t>(-1) for any number)
    std::vector<OptionSpec> options;
    std::string summary; // one line for the overview
    std::string details; // what it does, what it prints and its exit codes
    std::function<int(const Invocation&)> run;

    const OptionSpec* findOption(const std::string& option) const;
    std::string usage() const; // "tessaly-pkg [GLOBAL] list [--state STATE]"
};

const size_t AnyNumber = static_cast<size_t>(-1);

// One parsed command line.
struct Invocation {
    const CommandSpec* command = nullptr;
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> options; // values in order; "" for a flag
    bool json = false;         // --json: one JSON document instead of lines
    bool libraryPaths = false; // --library-paths: paths in the library's own form

    bool has(const std::string& option) const { return options.count(option) != 0; }
    // The last value given for an option, or fallback.
    std::string value(const std::string& option, const std::string& fallback = "") const;
};

struct ParsedLine {
    bool help = false;    // --help was given (for the command, or overall)
    bool version = false; // --version was given
    std::string group;    // "data" when only the group was named
    bool hasRoot = false;
    std::string root;
    std::vector<std::string> drives; // "X=DIR" as given
    Invocation invocation;
};

// Thrown for a usage error; what() is the message, usage the line to show.
struct UsageError {
    std::string message;
    std::string usage;
};

// Every command of the tool, built the first time a command line names a command (or asks for
// the help that lists them): --version needs none of it.
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> (*build)()) : m_build(build) {}
    const std::vector<CommandSpec>& commands() const;

private:
    std::vector<CommandSpec> (*m_build)();
    mutable bool m_built = false;
    mutable std::vector<CommandSpec> m_commands;
};

// Parses argv[1..]. Throws UsageError.
ParsedLine parseCommandLine(const std::vector<std::string>& argv, const CommandTable& table);

// The global options, for the help texts, the manual page and completion.
struct GlobalOption {
    const char* name;
    const char* value;
    const char* help;
};
const std::vector<GlobalOption>& globalOptions();

std::string overallUsage();
std::string overallHelp(const std::vector<CommandSpec>& table);
std::string groupHelp(const std::string& group, const std::vector<CommandSpec>& table);
std::string commandHelp(const CommandSpec& command);

} // namespace tool
