// Read tests of names inside one folder, for walks that test a few names in each of many
// folders: where the host can, the folder is opened once and each test passes only the name
// relative to it, so the folder's path is not converted and looked up again for every name.
#pragma once

#include "tessaly/BaseString.h"

#include <cstddef>

namespace tessaly {
namespace platform {

class FolderTests {
public:
    FolderTests() = default;
    ~FolderTests();
    FolderTests(const FolderTests&) = delete;
    FolderTests& operator=(const FolderTests&) = delete;

    // Tests inside folder (a library path with its last separator, length units) from now on.
    void open(const WideChar* folder, size_t length);
    // As waccess(folder + relative, mode), relative being a name inside the folder or names
    // joined by "\". A test the fault hook may stop takes the path whole.
    int access(const BaseString& relative, int mode);

private:
    void close();

    BaseString m_path; // the folder, then the name of the last test of a whole path
    size_t m_folderEnd = 0;
    int m_handle = -1; // the host's handle of the open folder, or -1: every test takes the path
};

} // namespace platform
} // namespace tessaly
