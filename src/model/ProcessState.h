// The library's process-wide state, in one place, built when the library is loaded and destroyed
// when it is unloaded. Lock order: critPackageCaches before the settings-cache lock.
#pragma once

#include "model/RequireGraph.h"
#include "model/SettingsTable.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/LeakDetector.h"
#include "tessaly/Locks.h"

#include <string>
#include <unordered_set>

namespace tessaly {

struct ProcessState {
    ProcessState();
    ~ProcessState();

    LeakDetector packageRegistry;  // "tessaly::CPackage"
    LeakDetector iteratorRegistry; // "tessaly::CPackageIterator"

    AutoCriticalSection settingsLock;
    SettingsTable settingsTable; // 31 buckets at load; 0 after unload
    RequireGraph requireGraph;   // the require entries of settingsTable (guarded by settingsLock)
    // Packages found on a require cycle; their dependency settings are never cached (guarded by
    // settingsLock).
    std::unordered_set<std::basic_string<WideChar>> cyclicPackages;

    ForcedCriticalSection critPackageCaches; // s_critPackageCaches
    WideChar versionCache[24];               // empty until a version was read
    Array<BaseString> packageDataRoots;      // s_packageDataRoots
};

ProcessState& processState();

} // namespace tessaly
