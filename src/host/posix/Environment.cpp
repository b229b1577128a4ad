// POSIX stand-ins for the Windows environment calls, over the process environment in UTF-8.
#include "host/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessaly {
namespace platform {

namespace {
// Answers Windows-style environment calls from the process environment, converting names and
// values between wide text and UTF-8. A failed lookup or change leaves a Windows error number for
// the calling thread, which getLastError returns and formatSystemMessage can put into words.
// Success does not reset that number, so it says something only after a failure.
thread_local uint32_t t_lastError = 0;
}

uint32_t getEnvironmentVariable(const WideChar* name, WideChar* buffer, uint32_t size) {
    std::string key = BaseString(name).toUtf8();
    const char* value = std::getenv(key.c_str());
    if (!value) {
        t_lastError = 203; // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    BaseString wide = BaseString::fromUtf8(value);
    uint32_t n = static_cast<uint32_t>(wide.length());
    // The terminator counts in the size asked for but not in the length returned: for "abc" a size
    // of 3 returns 4, while a size of 4 copies the value and returns 3.
    if (n + 1 > size)
        return n + 1; // too small: the size needed, buffer untouched
    std::memcpy(buffer, wide.text(), (n + 1) * sizeof(WideChar));
    return n;
}

bool setEnvironmentVariable(const WideChar* name, const WideChar* value) {
    std::string key = BaseString(name).toUtf8();
    if (key.empty() || key.find('=') != std::string::npos) {
        t_lastError = 87; // ERROR_INVALID_PARAMETER
        return false;
    }
    // A null value removes the variable, whereas an empty one keeps it set to empty text.
    int rc = value ? ::setenv(key.c_str(), BaseString(value).toUtf8().c_str(), 1)
                   : ::unsetenv(key.c_str());
    if (rc != 0) {
        t_lastError = errno == ENOMEM ? 8 : 87;
        return false;
    }
    return true;
}

uint32_t environmentValueLimit() {
    return 0; // bounded only by memory
}

uint32_t getLastError() {
    return t_lastError;
}

BaseString formatSystemMessage(uint32_t code) {
    // Besides 0, these are the codes the functions above set; other codes give empty text.
    switch (code) {
    case 0:
        return BaseString(TY_WIDE("The operation completed successfully.\r\n"));
    case 8:
        return BaseString(
            TY_WIDE("Not enough memory resources are available to process this command.\r\n"));
    case 87:
        return BaseString(TY_WIDE("The parameter is incorrect.\r\n"));
    case 203:
        return BaseString(
            TY_WIDE("The system could not find the environment option that was entered.\r\n"));
    default:
        return BaseString(TY_WIDE(""));
    }
}

} // namespace platform
} // namespace tessaly
