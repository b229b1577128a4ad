// Every platform call a file fault can stop, each asking the fault hook once before the host
// makes it.
#include "host/Faults.h"
#include "host/NativeCalls.h"

namespace tessaly {
namespace platform {

using host::Faults;
using host::FileOp;

// On a refusal denied has already set errno to EACCES, so the caller sees an ordinary access
// failure and the host is not asked.
int waccess(const WideChar* path, int mode) {
    if (Faults::denied(FileOp::Access, path))
        return -1;
    return native::waccess(path, mode);
}

int waccess(const BaseString& path, int mode) {
    if (Faults::denied(FileOp::Access, path.c_str()))
        return -1;
    return native::waccess(path, mode);
}

int wstat(const WideChar* path, FileStatus& status) {
    if (Faults::denied(FileOp::Stat, path))
        return -1;
    return native::wstat(path, status);
}

// Clearing comes before the fault check, so a refused listing does not leave the entries of an
// earlier folder behind.
bool FolderListing::list(const WideChar* folder) {
    clear();
    if (Faults::denied(FileOp::List, folder))
        return false;
    return native::listFolder(*this, folder);
}

// Asks under Stat, as wstat does, so one queued Stat fault is spent by whichever of the two first
// meets its path.
bool folderIdentity(const WideChar* folder, unsigned long long& device, unsigned long long& node) {
    if (Faults::denied(FileOp::Stat, folder))
        return false;
    return native::folderIdentity(folder, device, node);
}

void* lockFileExclusive(const WideChar* lockPath) {
    if (Faults::denied(FileOp::Lock, lockPath))
        return nullptr;
    bool busy = false;
    return native::lockFile(lockPath, true, busy);
}

// busy is reset first, so a refusal by the fault hook is not mistaken for a lock held elsewhere.
void* tryLockFileExclusive(const WideChar* lockPath, bool& busy) {
    busy = false;
    if (Faults::denied(FileOp::Lock, lockPath))
        return nullptr;
    return native::lockFile(lockPath, false, busy);
}

} // namespace platform
} // namespace tessaly
