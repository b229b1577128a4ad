// What every operation that writes or runs something for a package checks first, and the lock
// that keeps two processes from changing one package at the same time.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

// Throws unless the package has an id that names a folder inside the apps folder.
void requireConfinedPackage(const CPackage& package);

// An exclusive lock on the package for the length of one lifecycle operation, held on its lock
// file in the library's folder (layout::packageLockPath), where no package can take the name.
// Throws when the lock cannot be taken; nothing has been changed then. A thread that already
// holds the package's lock (a warning sink that calls back into the library during the
// operation) is let through instead of waiting for itself.
class PackageLock {
public:
    explicit PackageLock(const CPackage& package);
    ~PackageLock();
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

    static BaseString lockPath(const CPackage& package);

private:
    BaseString m_path;
    void* m_lock;
    PackageLock* m_outer; // the lock this thread took before, innermost first
};

} // namespace tessaly
