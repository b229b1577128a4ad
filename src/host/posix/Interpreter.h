// The POSIX host's stand-in for the Windows command interpreter: enough of its syntax for the
// event commands of packages and their logging, and a clear refusal of everything else.
//
// Supported: double-quoted words; "^" escaping the next character outside quotes; %NAME%
// replaced by a defined environment variable; the redirections >, >>, 1>, 1>>, 2>, 2>>, 2>&1,
// 2>>&1 and >&2 anywhere on the line (targets are library paths; an unquoted one ends at a
// blank, ",", ";" or "="); the built-ins echo and exit; any other command runs as a program found
// in an absolute folder of PATH. Not supported, and refused without running anything: chaining and
// pipes (& && | ||), input redirection (<), other handles, unbalanced quotes, a trailing "^",
// parenthesised blocks and the interpreter's other built-in commands.
#pragma once

#include <string>
#include <vector>

namespace tessaly {
namespace interpreter {

// Exit code of a command whose program cannot be found, as the Windows interpreter gives it.
const unsigned long ProgramNotFound = 9009;
// Exit code of a command line that is refused.
const unsigned long Refused = 255;
// Exit code when a program exists but cannot be started, or a redirection target cannot be
// opened.
const unsigned long CannotRun = 1;
// The exit code of a program ended at its time limit (the Windows code of a timeout).
const unsigned long TimedOutExitCode = 1460;

struct Redirection {
    int handle = 1;      // 1 standard output, 2 standard error
    bool append = false; // ">>" rather than ">"
    int duplicateOf = 0; // 1 or 2 for "&1" / "&2"; 0 when the target is a file
    std::string target;  // library path of the file, quotes removed
};

struct Command {
    enum Kind { Nothing, Echo, Exit, Program, Unsupported };
    Kind kind = Nothing;
    std::string refusal;            // why an Unsupported line is refused
    std::vector<std::string> words; // program and arguments, quotes removed, paths mapped
    std::string echoText;           // what echo prints, without its line end
    unsigned long exitCode = 0;     // for exit
    std::vector<Redirection> redirections;
};

// %NAME% replaced by the value of a defined variable; undefined names stay as written.
std::string expandVariables(const std::string& line);
// Parses one command line (variables already expanded).
Command parse(const std::string& line);
// Expands, parses and runs one command line; returns its exit code. A refusal is reported on
// standard error.
unsigned long run(const std::string& line);
// How the commands run on this thread while it lasts: a time limit (0: none) for the programs
// spawnAndWait starts, one past it ended with its whole process group and its exit code
// TimedOutExitCode; and whether their standard output goes to standard error.
class ScopedRunSettings {
public:
    ScopedRunSettings(unsigned long limitMs, bool outputToError);
    ~ScopedRunSettings();
    ScopedRunSettings(const ScopedRunSettings&) = delete;
    ScopedRunSettings& operator=(const ScopedRunSettings&) = delete;
    bool timedOut() const;
    static int outputFd(); // where a command's standard output goes unless it redirects it
};

// "cmd.exe /c ..." (or "cmd /c", any letter case, also with a folder in front): the command text
// after the switch, with a leading double quote and the last double quote removed, as the
// Windows interpreter does. False for any other command line.
bool unwrapCommandProcessor(const std::string& commandLine, std::string& command);
// Splits a command line into words at blanks outside double quotes, quotes removed, Windows-style
// absolute paths mapped to native ones. False when a quote is not closed.
bool splitProgramWords(const std::string& commandLine, std::vector<std::string>& words);
// The program a bare name names: the first executable regular file of that name in a folder of
// PATH that is absolute ("." and empty entries, which would reach the current folder, are
// skipped). Empty when there is none.
std::string findOnPath(const std::string& name);
// Starts words[0] (searched with findOnPath when it holds no "/") with the given standard output
// and error descriptors and waits for it to end. False when it cannot be started; errorNumber then
// holds the reason.
bool spawnAndWait(const std::vector<std::string>& words, int outFd, int errFd,
                  unsigned long& exitCode, int& errorNumber);

} // namespace interpreter
} // namespace tessaly
