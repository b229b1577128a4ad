// POSIX stand-ins for starting processes: CreateProcessW with a "cmd.exe /c ..." command line and
// the C runtime's system() both go through the command interpreter of Interpreter.cpp.
#include "host/Programs.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "host/posix/Interpreter.h"

#include <unistd.h>

namespace tessaly {
namespace platform {

bool runProcess(const BaseString& commandLine, const BaseString& title, unsigned long& exitCode) {
    bool timedOut = false;
    return runProcessWithin(commandLine, title, RunSettings(), exitCode, timedOut);
}

bool runProcessWithin(const BaseString& commandLine, const BaseString& /*title*/,
                      const RunSettings& settings, unsigned long& exitCode, bool& timedOut) {
    timedOut = false;
    interpreter::ScopedRunSettings limit(settings.limitMs, settings.outputToError);
    std::string line = commandLine.toUtf8();
    std::string command;
    if (interpreter::unwrapCommandProcessor(line, command)) {
        exitCode = interpreter::run(command);
        timedOut = limit.timedOut();
        return true;
    }
    // Any other program is started directly with its words, as CreateProcessW would.
    std::vector<std::string> words;
    if (!interpreter::splitProgramWords(line, words) || words.empty())
        return false;
    int error = 0;
    bool started =
        interpreter::spawnAndWait(words, limit.outputFd(), STDERR_FILENO, exitCode, error);
    timedOut = limit.timedOut();
    return started;
}

int runSystem(const char* command) {
    if (!command)
        return 1; // an interpreter is available
    return static_cast<int>(interpreter::run(command));
}

BaseString findProgram(const WideChar* name) {
    if (!name || !*name)
        return BaseString();
    BaseString text(name);
    if (!kxFileName::IsRelativePath(name))
        return text;
    if (text.find(WideChar('\\')) != BaseString::npos ||
        text.find(WideChar('/')) != BaseString::npos)
        return absolutePath(name);
    std::string found = interpreter::findOnPath(text.toUtf8());
    return found.empty() ? BaseString() : BaseString::fromUtf8(found);
}

} // namespace platform
} // namespace tessaly
