// Starting programs on the Windows host: CreateProcessW for event commands, the C runtime's
// system for logging.
#include "host/platform.h"
#include "host/win32/Win32.h"

#include <cstdlib>
#include <process.h>

namespace tessaly {
namespace platform {

bool runProcess(const BaseString& commandLine, const BaseString& title, unsigned long& exitCode) {
    // CreateProcessW may write into the command line, and lpTitle is not const either.
    std::wstring command(commandLine.text());
    std::wstring windowTitle(title.text());
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.lpTitle = title.isNull() ? nullptr : &windowTitle[0];
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        win32::setErrnoFromWin32(GetLastError());
        return false;
    }
    // A GUI program gets the chance to come up before the wait; a console program returns at
    // once. The wait itself lasts until the process has ended.
    WaitForInputIdle(process.hProcess, 30000);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

int runSystem(const char* command) {
    if (!command)
        return _wsystem(nullptr);
    BaseString wide = BaseString::fromUtf8(command);
    return _wsystem(wide.text());
}

} // namespace platform
} // namespace tessaly
