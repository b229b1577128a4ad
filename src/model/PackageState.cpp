#include "model/PackageState.h"

#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/PackageId.h"

namespace tessaly {

namespace {
// A package whose id reaches outside the apps folder has no markers: nothing there is looked at.
bool markerExists(const CPackage& package, const WideChar* marker) {
    return isConfinedPackageId(package.GetPackageId()) &&
           !reachesFolderByAlias(package.GetPackageId(), package.GetFullPath()) &&
           platform::waccess(markerPath(package, marker), 0) == 0;
}
} // namespace

BaseString markerPath(const CPackage& package, const WideChar* marker) {
    BaseString path(package.GetFullPath());
    path.append(PATHSEP);
    path.append(marker);
    return path;
}

bool CPackage::IsActivated() const {
    return markerExists(*this, names::ActiveMarker);
}

bool CPackage::IsEmbedded() const {
    return markerExists(*this, names::EmbeddedMarker);
}

bool CPackage::IsInstalled() const {
    return IsActivated() || IsEmbedded();
}

} // namespace tessaly
