// How far the walks along require lines go.
#pragma once

#include <cstdint>

namespace tessaly {

// Levels of requirements below the package asked about that the list of required packages
// follows; deeper chains are cut.
const uint32_t RequireDepthLimit = 40;

// Records that one query of dependency settings gives at most: a package reached by many paths
// adds its records once for each, and a few dozen packages can make billions.
const uint32_t DependencyRecordLimit = 100000;
// Steps along require lines that laying out one query's records takes at most: paths through
// packages without records of their own cost steps but add nothing.
const uint64_t DependencyStepLimit = 20 * uint64_t(DependencyRecordLimit);

} // namespace tessaly
