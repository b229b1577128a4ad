// Read tests of names inside one folder, for walks that test a few names in each of many
// folders, and for batches that test and read many paths below one folder: where the host can,
// the folder is opened once and each test passes only the name relative to it, so the folder's
// path is not converted and looked up again for every name.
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

    // Whole paths: one that lies below the folder as its text shows (the folder's text, then a
    // relative part without a root, drive or quote) is tested or opened relative to the folder,
    // any other by its whole path. As waccess and openRegularDescriptor.
    int accessPath(const BaseString& path, int mode);
    int openRegularPath(const BaseString& path, long long& size);

private:
    void close();
    // Where the relative part of path begins, or 0 when path is not below the folder.
    size_t below(const BaseString& path) const;

    BaseString m_path; // the folder, then the name of the last test of a whole path
    size_t m_folderEnd = 0;
    int m_handle = -1; // the host's handle of the open folder, or -1: every test takes the path
};

} // namespace platform
} // namespace tessaly
