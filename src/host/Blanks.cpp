/*
 * Moves two indexes inward past blanks; an all-blank text makes them meet and yields an empty,
 * non-null string.
 */
#include "host/Blanks.h"

namespace tessaly {

BaseString trimBlanks(const BaseString& text) {
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && isTrimmedBlank(text[begin]))
        ++begin;
    while (end > begin && isTrimmedBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace tessaly
