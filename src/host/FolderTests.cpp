#include "host/FolderTests.h"

#include "host/Faults.h"
#include "host/NativeCalls.h"
#include "host/platform.h"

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
        native::accessIn(m_handle, relative, mode, result))
        return result;
    m_path.truncate(m_folderEnd);
    m_path.append(relative);
    return waccess(m_path, mode);
}

} // namespace platform
} // namespace tessaly
