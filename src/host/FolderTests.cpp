/*
 * Answers access tests and opens files below one folder through a host handle, falling back to
 * whole-path calls when there is no handle or the handle call declines. open() must come first: it
 * puts the folder's text in m_path and its length in m_folderEnd, which the tests then rely on.
 * While a fault is armed the handle is bypassed, so that a hook sees the whole path.
 */
#include "host/FolderTests.h"

#include "host/Faults.h"
#include "host/NativeCalls.h"
#include "host/Path.h"
#include "host/platform.h"

#include <cstring>

namespace tessaly {
namespace platform {

FolderTests::~FolderTests() {
    close();
}

void FolderTests::close() {
    if (m_handle >= 0)
        native::closeFolderHandle(m_handle);
    m_handle = -1;
}

void FolderTests::open(const WideChar* folder, size_t length) {
    close();
    m_path.clear();
    m_path.append(folder, length);
    m_handle = native::openFolderHandle(m_path.text());
    m_folderEnd = m_path.length();
}

int FolderTests::access(const BaseString& relative, int mode) {
    int result = 0;
    if (m_handle >= 0 && !host::Faults::armed() &&
        native::accessIn(m_handle, relative.text(), relative.length(), mode, result))
        return result;
    // m_path may still end in the name of an earlier test, so it is cut back to the folder before
    // this one is appended.
    m_path.truncate(m_folderEnd);
    m_path.append(relative);
    return waccess(m_path, mode);
}

// The match is exact, case included: with the folder "C:\a\", "C:\a\b.txt" gives 5 and
// "c:\a\b.txt" gives 0, which costs speed only, since the caller then takes the whole path.
size_t FolderTests::below(const BaseString& path) const {
    const size_t at = m_folderEnd;
    if (m_handle < 0 || at == 0 || path.length() <= at ||
        std::memcmp(path.text(), m_path.text(), at * sizeof(WideChar)) != 0)
        return 0;
    // The relative part must name a path inside the folder the way the whole path does: no
    // second separator, no drive, no quote, nothing the host reads as a root of its own.
    const WideChar* rest = path.text() + at;
    if (rest[0] == '\\' || rest[0] == '/' || rest[0] == '"' || !path::mapsBySeparatorsOnly(rest))
        return 0;
    return at;
}

int FolderTests::accessPath(const BaseString& path, int mode) {
    int result = 0;
    const size_t at = host::Faults::armed() ? 0 : below(path);
    if (at > 0 && native::accessIn(m_handle, path.text() + at, path.length() - at, mode, result))
        return result;
    return waccess(path, mode);
}

int FolderTests::openRegularPath(const BaseString& path, long long& size) {
    int fd = -1;
    const size_t at = host::Faults::armed() ? 0 : below(path);
    if (at > 0 && native::openRegularIn(m_handle, path.text() + at, path.length() - at, size, fd))
        return fd;
    return openRegularDescriptor(path, size);
}

} // namespace platform
} // namespace tessaly
