// The wide printf-style formatter behind Exception, Exception::warn and kxFile::WriteFormatted.
// Conversions: %ls (wide text, null shown as "(null)"), %s (UTF-8 text), %d, %ld, %u, %lu, %%.
// An unknown conversion is copied as written.
#pragma once

#include "tessaly/BaseString.h"

#include <cstdarg>

namespace tessaly {

void formatAppendV(BaseString& out, const WideChar* format, va_list args);
BaseString formatV(const WideChar* format, va_list args);
BaseString format(const WideChar* format, ...);

} // namespace tessaly
