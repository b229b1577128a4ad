#include "model/ProcessState.h"

#include "model/Names.h"

namespace tessaly {

ProcessState::ProcessState()
    : packageRegistry(names::PackageClass, false), iteratorRegistry(names::IteratorClass, false),
      settingsTable(31), versionCache{0} {}

ProcessState::~ProcessState() {
    // A use after unload finds a table without buckets and throws instead of touching freed memory.
    Guard hold(settingsLock);
    settingsTable.destroy();
}

ProcessState& processState() {
    static ProcessState state;
    return state;
}

// Built when the library is loaded, not on first use.
static ProcessState& s_loaded = processState();

} // namespace tessaly
