// Update detection: the change stamp apps\.update against a caller's time or against the stored
// global properties.
#include "host/Frame.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/ServerLayout.h"
#include "packaging/packageutils.h"
#include "tessaly/ObjectModel.h"

namespace tessaly {

namespace {

const WideChar* const UtilsClass = names::UtilsClass;

} // namespace

bool packageutils::PackagesHaveBeenUpdated(long since) {
    return frame(UtilsClass, TY_WIDE("PackagesHaveBeenUpdated"), [&] {
        if (since == 0)
            return true;
        platform::FileStatus status;
        if (platform::wstat(changeStampPath(), status) != 0)
            return true; // a stamp that cannot be examined counts as a change
        return static_cast<long>(status.mtime) >= since;
    });
}

bool packageutils::PackageGlobalPropertiesNeedUpdate() {
    return frame(UtilsClass, TY_WIDE("PackageGlobalPropertiesNeedUpdate"), [&] {
        platform::FileStatus status;
        if (platform::wstat(globalPropertiesPath(), status) != 0)
            return true;
        return PackagesHaveBeenUpdated(static_cast<long>(status.mtime));
    });
}

} // namespace tessaly
