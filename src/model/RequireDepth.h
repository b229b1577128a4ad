// How far the walks along require lines go.
#pragma once

#include <cstdint>

namespace tessaly {

// Levels of requirements below the package asked about that the walks follow: required packages
// list packages down to this depth, dependency settings add the settings of packages down to it.
// Deeper chains are cut, so that a long chain never exhausts the stack.
const uint32_t RequireDepthLimit = 40;

} // namespace tessaly
