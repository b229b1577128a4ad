// The system's own texts that several parts of the library name: one definition each.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {
namespace names {

// Class names in frame lines and leak reports.
constexpr const WideChar* PackageClass = TY_WIDE("tessaly::CPackage");
constexpr const WideChar* IteratorClass = TY_WIDE("tessaly::CPackageIterator");
constexpr const WideChar* UtilsClass = TY_WIDE("packageutils");

// The server's layout: root\apps\vendor\name\package.conf and the marker files beside it.
constexpr const WideChar* AppsFolder = TY_WIDE("apps");
constexpr const WideChar* ConfigFile = TY_WIDE("package.conf");
constexpr const WideChar* ActiveMarker = TY_WIDE(".active");
constexpr const WideChar* EmbeddedMarker = TY_WIDE(".embedded");

// The warning for a require line whose id names no folder inside apps, given by both walks.
constexpr const WideChar* UnconfinedRequirement =
    TY_WIDE("Package %ls requires %ls, which names no folder inside the apps folder; the "
            "requirement is skipped");

} // namespace names
} // namespace tessaly
