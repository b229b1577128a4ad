// What packages require of each other, as the tool checks it before changing one.
#pragma once

#include "packaging/packaging.h"

#include <string>
#include <vector>

namespace tool {

// As deep as the library follows require lines.
const size_t RequireDepth = 40;

// A package exists when its folder holds a package.conf the library can read.
bool packageExists(const tessaly::BaseString& id);

// Every package id requires, directly or through others, each once, a package after all it
// requires (the order in which they can be installed). id itself is not listed.
std::vector<tessaly::BaseString> requiredDeepestFirst(const tessaly::BaseString& id);

// A requirement that is not met: the package required, and why.
struct UnmetRequirement {
    tessaly::BaseString id;
    bool exists = false; // false: it does not exist; true: it exists but is not installed
    std::string text() const;
};
std::vector<UnmetRequirement> unmetRequirements(const tessaly::BaseString& id);

// Every package of the root whose requirements, directly or through others, include id, in the
// order of the package walk; with installedOnly only the installed ones.
std::vector<tessaly::BaseString> dependentsOf(const tessaly::BaseString& id, bool installedOnly);

} // namespace tool
