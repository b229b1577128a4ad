// Library paths are Windows paths already: only surrounding quotes are removed where a path
// reaches the operating system.
#include "host/Path.h"
#include "host/platform.h"
#include "host/win32/Win32.h"

#include <cerrno>

namespace tessaly {
namespace platform {
namespace win32 {

std::wstring osPath(const WideChar* path) {
    if (!path)
        return std::wstring();
    return std::wstring(path::unquoted(BaseString(path)).text());
}

void setErrnoFromWin32(DWORD code) {
    int value;
    switch (code) {
    case ERROR_SUCCESS:
        value = 0;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        value = ENOENT;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        value = EEXIST;
        break;
    case ERROR_DIR_NOT_EMPTY:
        value = ENOTEMPTY;
        break;
    case ERROR_DIRECTORY:
        value = ENOTDIR;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        value = ENOMEM;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        value = ENOSPC;
        break;
    case ERROR_NOT_SAME_DEVICE:
        value = EXDEV;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        value = EMFILE;
        break;
    case ERROR_INVALID_PARAMETER:
        value = EINVAL;
        break;
    case ERROR_BUSY:
        value = EBUSY;
        break;
    default:
        value = EACCES;
        break; // access denied, sharing and lock violations, the rest
    }
    errno = value;
}

} // namespace win32

std::string nativePath(const WideChar* path) {
    if (!path)
        return std::string();
    std::wstring p = win32::osPath(path);
    return BaseString(p.c_str()).toUtf8();
}

BaseString nativePathText(const WideChar* path) {
    return BaseString(path); // library paths are native here
}

} // namespace platform
} // namespace tessaly
