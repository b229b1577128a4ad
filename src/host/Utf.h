// UTF-8 <-> UTF-16 conversion of the host core, independent of the locale.
#pragma once

#include "tessaly/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly {
namespace utf {

// Appends the UTF-16 form of UTF-8 bytes; invalid sequences become U+FFFD.
void decodeUtf8(const char* bytes, size_t length, std::basic_string<WideChar>& out);
// Appends the UTF-8 form of UTF-16 code units; lone surrogates become U+FFFD.
void encodeUtf8(const WideChar* units, size_t length, std::string& out);

} // namespace utf
} // namespace tessaly
