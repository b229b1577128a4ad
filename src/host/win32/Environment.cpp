// The environment and system messages of the Windows host: the Win32 calls themselves.
#include "host/platform.h"
#include "host/win32/Win32.h"

#include <cstdlib>

namespace tessaly {
namespace platform {

// As Win32 defines it, the result is the length without terminator if the value fits, but the
// needed size with terminator if it does not.
uint32_t getEnvironmentVariable(const WideChar* name, WideChar* buffer, uint32_t size) {
    return GetEnvironmentVariableW(name, buffer, size);
}

// A null value removes the variable.
bool setEnvironmentVariable(const WideChar* name, const WideChar* value) {
    return SetEnvironmentVariableW(name, value) != 0;
}

// 32,767 characters, terminator included.
uint32_t environmentValueLimit() {
    return 32766;
}

uint32_t getLastError() {
    return GetLastError();
}

BaseString formatSystemMessage(uint32_t code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer in text,
    // hence the cast and the LocalFree below. Inserts are ignored because no arguments are passed
    // for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    BaseString result(TY_WIDE(""));
    if (n > 0 && text)
        result = BaseString(text, n);
    if (text)
        LocalFree(text);
    return result;
}

// Reads the C runtime's environment, and leaves value untouched when it returns false.
bool getConfigVariable(const char* name, std::string& value) {
    if (!name)
        return false;
    BaseString wideName = BaseString::fromUtf8(name);
    const wchar_t* v = _wgetenv(wideName.text());
    if (!v)
        return false;
    value = BaseString(v).toUtf8();
    return true;
}

} // namespace platform
} // namespace tessaly
