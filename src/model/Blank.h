// The blanks of package.conf text.
#pragma once

#include "tessaly/util.h"

namespace tessaly {

// util::isSpace, with the ASCII answers given inline: it is asked of nearly every unit read.
inline bool isBlank(WideChar c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return util::isSpace(c);
}

} // namespace tessaly
