// POSIX stand-ins for starting processes: CreateProcessW with a "cmd.exe /c ..." command line and
// the C runtime's system() both go through the command interpreter of Interpreter.cpp.
#include "host/platform.h"
#include "host/posix/Interpreter.h"

#include <unistd.h>

namespace tessaly {
namespace platform {

bool runProcess(const BaseString& commandLine, const BaseString& /*title*/,
                unsigned long& exitCode) {
    std::string line = commandLine.toUtf8();
    std::string command;
    if (interpreter::unwrapCommandProcessor(line, command)) {
        exitCode = interpreter::run(command);
        return true;
    }
    // Any other program is started directly with its words, as CreateProcessW would.
    std::vector<std::string> words;
    if (!interpreter::splitProgramWords(line, words) || words.empty())
        return false;
    int error = 0;
    return interpreter::spawnAndWait(words, STDOUT_FILENO, STDERR_FILENO, exitCode, error);
}

int runSystem(const char* command) {
    if (!command)
        return 1; // an interpreter is available
    return static_cast<int>(interpreter::run(command));
}

} // namespace platform
} // namespace tessaly
