// Fault injection for tests: make the next file operation of a kind on a path fail, or watch
// every file operation as it is about to happen (a test may stop the process there).
#pragma once

#include "tessaly/BaseString.h"

#include <functional>

namespace tessaly {
namespace host {

enum class FileOp {
    OpenRead,
    OpenWrite,
    OpenAppend,
    Write,
    Delete,
    Rename,
    MakeDirectory,
    Copy,
    Touch,
    // The platform calls below fail with EACCES, as when access is denied.
    Stat,   // platform::wstat and folderIdentity
    Access, // platform::waccess
    List,   // platform::listFolder (kxDirectoryIterator)
    Lock    // platform::lockFileExclusive
};

// Called before each file operation of the file layer and of the platform calls the library
// makes directly (stat, access, listing, locks); true makes the operation fail.
typedef std::function<bool(FileOp op, const BaseString& path)> FaultHook;

class Faults {
public:
    // Installs a hook (an empty one removes it) and returns the previous hook.
    static FaultHook setHook(FaultHook hook);
    // Makes the next operation of that kind on a path ending in pathSuffix fail, once.
    static void failNext(FileOp op, const BaseString& pathSuffix);
    // Removes every hook and pending failure.
    static void clear();
    // True while a hook or a pending failure may stop an operation.
    static bool armed();
    // Asked by the file layer: true when the operation is to fail.
    static bool shouldFail(FileOp op, const WideChar* path);
    // Asked by the platform calls: shouldFail, and when it is true the platform's errno set to
    // EACCES, as when access is denied.
    static bool denied(FileOp op, const WideChar* path);
};

} // namespace host
} // namespace tessaly
