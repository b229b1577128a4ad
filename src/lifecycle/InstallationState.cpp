// Installation state: the marker files .active and .embedded.
#include "packaging/CPackage.h"

#include "host/kxFile.h"
#include "host/platform.h"

namespace tessaly {

namespace {
const WideChar* const ActiveMarker = TY_WIDE(".active");
const WideChar* const EmbeddedMarker = TY_WIDE(".embedded");

bool markerExists(const CPackage& package, const WideChar* marker) {
    BaseString path(package.GetFullPath());
    path.append(PATHSEP);
    path.append(marker);
    return platform::waccess(path, 0) == 0;
}
} // namespace

bool CPackage::IsActivated() const {
    return markerExists(*this, ActiveMarker);
}

bool CPackage::IsEmbedded() const {
    return markerExists(*this, EmbeddedMarker);
}

bool CPackage::IsInstalled() const {
    return IsActivated() || IsEmbedded();
}

} // namespace tessaly
