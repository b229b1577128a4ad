// How long a line of package.conf may be.
#pragma once

#include "tessaly/BaseString.h"

#include <cstddef>
#include <vector>

namespace tessaly {

// Characters (UTF-16 units) of one line of package.conf that are read; the rest of a longer
// line is dropped, with a warning, and never read as a line of its own.
const size_t ConfigLineLimit = 1024 * 1024;

struct LongConfigLine {
    size_t number; // from 1
    size_t length; // characters, without the line end
};

// The lines of the file at path longer than ConfigLineLimit; none when it cannot be read.
std::vector<LongConfigLine> longConfigLines(const BaseString& path);

} // namespace tessaly
