// The server version: the version of the core package, kept once a non-empty one was read.
#include "packaging/packageutils.h"

#include "host/Frame.h"
#include "model/Names.h"
#include "model/ProcessState.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace packageutils {

namespace {
const WideChar* const CorePackage = TY_WIDE("orvane/core");
const size_t VersionCacheSize = sizeof(ProcessState::versionCache) / sizeof(WideChar);
} // namespace

BaseString GetTYVersion() {
    return frame(names::UtilsClass, TY_WIDE("GetTYVersion"), [&] {
        ProcessState& state = processState();
        WideChar* cache = state.versionCache;
        {
            Guard hold(state.critPackageCaches);
            if (cache[0] != 0)
                return BaseString(cache);
        }
        // Read without the lock: the query may give warnings, and a warning sink may call back
        // into the library from any thread. Two first readers store equal text.
        CPackage core(CorePackage);
        Array<CPackage::NameValue_Tag> records;
        core.GetKeywordSettings(CPackage::KeywordVersion, records, false);
        Guard hold(state.critPackageCaches);
        if (cache[0] == 0 && !records.isEmpty() && !records[0].value.isEmpty()) {
            const WideChar* value = records[0].value.text();
            for (size_t i = 0; i < VersionCacheSize; ++i) {
                cache[i] = value[i];
                if (value[i] == 0)
                    break;
            }
            // A longer value keeps its first characters only.
            cache[VersionCacheSize - 1] = 0;
        }
        return BaseString(cache);
    });
}

} // namespace packageutils
} // namespace tessaly
