// Update detection: the change stamp apps\.update against a caller's time or against the stored
// global properties.
#include "host/platform.h"
#include "packaging/packageutils.h"
#include "tessaly/Frame.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {

namespace {

const WideChar* const UtilsClass = TY_WIDE("packageutils");
const WideChar* const AppsFolder = TY_WIDE("apps");
const WideChar* const ChangeStamp = TY_WIDE(".update");

BaseString changeStampPath() {
    BaseString path = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
    path.append(TY_WIDE("\\"));
    path.append(AppsFolder);
    path.append(TY_WIDE("\\"));
    path.append(ChangeStamp);
    return path;
}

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
