// What every operation that writes or runs something for a package checks first, and the lock
// that keeps two processes from changing one package at the same time.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

// Throws unless the package has an id that names a folder inside the apps folder.
void requireConfinedPackage(const CPackage& package);

// An exclusive lock on the package for the length of one lifecycle operation, held on the file
// "<package folder>.lock" beside the package folder (inside it a copy entry could take it along).
// Throws when the lock cannot be taken; nothing has been changed then.
class PackageLock {
public:
    explicit PackageLock(const CPackage& package);
    ~PackageLock();
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

    static BaseString lockPath(const CPackage& package);

private:
    void* m_lock;
};

} // namespace tessaly
