// Starting programs on the Windows host: CreateProcessW for event commands and for the C
// runtime's system. The command interpreter is always the cmd.exe of the system folder, named as
// the application, so that Windows never searches the program's or the current folder for it.
#include "host/Programs.h"
#include "host/platform.h"
#include "host/win32/Win32.h"

#include <cwctype>
#include <string>
#include <vector>

namespace tessaly {
namespace platform {

namespace {

std::wstring systemInterpreter() {
    wchar_t folder[MAX_PATH + 1] = {0};
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n > MAX_PATH)
        return std::wstring();
    std::wstring path(folder, n);
    if (path.back() != L'\\')
        path.push_back(L'\\');
    return path + L"cmd.exe";
}

bool equalsFolded(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

// The first word of a command line, without its quotes.
std::wstring firstWord(const std::wstring& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
        ++i;
    std::wstring word;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t')); ++i) {
        if (line[i] == L'"')
            quoted = !quoted;
        else
            word.push_back(line[i]);
    }
    return word;
}

std::wstring environmentVariable(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(n + 1);
    DWORD got = GetEnvironmentVariableW(name, buffer.data(), n + 1);
    if (got == 0 || got > n)
        return std::wstring();
    return std::wstring(buffer.data(), got);
}

bool isAbsolute(const std::wstring& p) {
    if (p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/'))
        return true; // a network path
    return p.size() >= 3 && iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

bool isFile(const std::wstring& p) {
    DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> split(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring part = text.substr(start, end - start);
        if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"')
            part = part.substr(1, part.size() - 2);
        if (!part.empty())
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

const DWORD TimedOutExitCode = ERROR_TIMEOUT;

// A job object that ends every process in it when the limit is reached or it is closed.
class ProcessTree {
public:
    ProcessTree() : m_job(CreateJobObjectW(nullptr, nullptr)) {
        if (!m_job)
            return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ~ProcessTree() {
        if (m_job)
            CloseHandle(m_job);
    }
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    bool adopt(HANDLE process) { return m_job && AssignProcessToJobObject(m_job, process); }
    void end() {
        if (m_job)
            TerminateJobObject(m_job, TimedOutExitCode);
    }

private:
    HANDLE m_job;
};

// Starts application with the command line and waits for it to end; with a limit (0: none)
// no longer than that, then ends it with every process it started.
bool startAndWait(const wchar_t* application, const std::wstring& commandLine,
                  const BaseString& title, bool inheritHandles, unsigned long& exitCode,
                  const RunSettings& settings = RunSettings(), bool* timedOut = nullptr) {
    const unsigned long limitMs = settings.limitMs;
    // CreateProcessW may write into the command line, and lpTitle is not const either.
    std::wstring command(commandLine);
    std::wstring windowTitle(title.isNull() ? L"" : title.text());
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.lpTitle = title.isNull() ? nullptr : &windowTitle[0];
    if (settings.outputToError) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        inheritHandles = true;
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    // Under a limit the process starts suspended, so that it is in the job before it can start
    // anything of its own.
    ProcessTree tree;
    DWORD flags = limitMs != 0 ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(application, &command[0], nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                        flags, nullptr, nullptr, &startup, &process)) {
        win32::setErrnoFromWin32(GetLastError());
        return false;
    }
    if (limitMs != 0) {
        if (!tree.adopt(process.hProcess)) {
            // A process that cannot be held to the limit is not left running without it.
            win32::setErrnoFromWin32(GetLastError());
            TerminateProcess(process.hProcess, TimedOutExitCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return false;
        }
        ResumeThread(process.hThread);
    }
    // A GUI program gets the chance to come up before the wait; a console program returns at
    // once. The wait itself lasts until the process has ended or the limit is reached.
    const ULONGLONG start = GetTickCount64();
    WaitForInputIdle(process.hProcess, limitMs != 0 && limitMs < 30000 ? limitMs : 30000);
    DWORD waited = static_cast<DWORD>(GetTickCount64() - start);
    DWORD rest = limitMs == 0 ? INFINITE : (waited >= limitMs ? 0 : limitMs - waited);
    if (WaitForSingleObject(process.hProcess, rest) == WAIT_TIMEOUT) {
        tree.end();
        WaitForSingleObject(process.hProcess, INFINITE);
        if (timedOut)
            *timedOut = true;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace

bool runProcess(const BaseString& commandLine, const BaseString& title, unsigned long& exitCode) {
    bool timedOut = false;
    return runProcessWithin(commandLine, title, RunSettings(), exitCode, timedOut);
}

bool runProcessWithin(const BaseString& commandLine, const BaseString& title,
                      const RunSettings& settings, unsigned long& exitCode, bool& timedOut) {
    timedOut = false;
    std::wstring line(commandLine.isNull() ? L"" : commandLine.text());
    std::wstring program = firstWord(line);
    std::wstring application;
    if (equalsFolded(program, L"cmd.exe") || equalsFolded(program, L"cmd")) {
        application = systemInterpreter();
        if (application.empty()) {
            win32::setErrnoFromWin32(GetLastError());
            return false;
        }
    }
    return startAndWait(application.empty() ? nullptr : application.c_str(), line, title, false,
                        exitCode, settings, &timedOut);
}

int runSystem(const char* command) {
    std::wstring interpreter = systemInterpreter();
    if (!command)
        return !interpreter.empty() && isFile(interpreter) ? 1 : 0;
    if (interpreter.empty())
        return -1;
    // As the C runtime's system: the interpreter's "/c" and the text, with the standard handles
    // of this process.
    std::wstring line = L"cmd.exe /c ";
    line += BaseString::fromUtf8(command).text();
    unsigned long code = 0;
    if (!startAndWait(interpreter.c_str(), line, BaseString(), true, code))
        return -1;
    return static_cast<int>(code);
}

BaseString findProgram(const WideChar* name) {
    std::wstring n(name ? name : L"");
    if (n.empty())
        return BaseString();
    if (isAbsolute(n))
        return BaseString(n.c_str());
    if (n.find_first_of(L"\\/:") != std::wstring::npos)
        return absolutePath(n.c_str());
    std::vector<std::wstring> extensions;
    if (n.find(L'.') != std::wstring::npos)
        extensions.push_back(std::wstring());
    std::wstring pathext = environmentVariable(L"PATHEXT");
    for (const std::wstring& e : split(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext))
        extensions.push_back(e);
    for (const std::wstring& folder : split(environmentVariable(L"PATH"))) {
        if (!isAbsolute(folder))
            continue; // "." and other relative folders would reach the current folder
        std::wstring base = folder;
        if (base.back() != L'\\' && base.back() != L'/')
            base.push_back(L'\\');
        base += n;
        for (const std::wstring& e : extensions)
            if (isFile(base + e))
                return BaseString((base + e).c_str());
    }
    return BaseString();
}

} // namespace platform
} // namespace tessaly
