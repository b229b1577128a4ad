// Installation state as the marker files in the package folder show it. The tests live here,
// below both the queries and the lifecycle that writes the markers.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

// The package folder, PATHSEP, marker.
BaseString markerPath(const CPackage& package, const WideChar* marker);

} // namespace tessaly
