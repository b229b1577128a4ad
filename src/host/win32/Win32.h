// Shared pieces of the Windows platform layer. Only src/host/win32 includes <windows.h>.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "tessaly/BaseString.h"

#include <string>

namespace tessaly {
namespace platform {
namespace win32 {

// The path handed to the operating system: the library path less surrounding double quotes
// (a log path arrives quoted when it holds a space).
std::wstring osPath(const WideChar* path);

// Sets errno from a Win32 error code, so lastErrno() means the same after an API call as after
// a C runtime call.
void setErrnoFromWin32(DWORD code);

} // namespace win32
} // namespace platform
} // namespace tessaly
