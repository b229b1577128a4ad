// The library's two sets of blanks: the wide white-space class, which separates the words of
// package.conf lines, and the smaller set trimmed from the ends of values, paths and list lines.
#pragma once

#include "tessaly/BaseString.h"
#include "tessaly/util.h"

namespace tessaly {

// util::isSpace, with the ASCII answers given inline: it is asked of nearly every unit read.
inline bool isWhiteSpace(WideChar c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return util::isSpace(c);
}

// Space, tab, carriage return, line feed and no-break space.
inline bool isTrimmedBlank(WideChar c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x00A0;
}

// The text without the isTrimmedBlank characters at either end.
BaseString trimBlanks(const BaseString& text);

} // namespace tessaly
