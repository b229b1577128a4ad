// UTF-8 <-> UTF-16 conversion of the host core, independent of the locale, and lossless for
// bytes: text the library reads and writes back keeps its bytes even when it is not UTF-8.
//
// Decoding: every byte that does not begin a valid UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, an encoded surrogate, a code point above U+10FFFF, 0xF5-0xFF)
// becomes the lone low surrogate U+DC00 + byte (U+DC80..U+DCFF), and decoding goes on at the
// next byte. Valid UTF-8 never decodes to a lone surrogate, so nothing else maps there.
// Encoding: a lone U+DC80..U+DCFF becomes its byte again, so bytes -> UTF-16 -> bytes is exact.
// Any other lone surrogate (one from UTF-16 text or a Windows name, U+D800..U+DBFF or
// U+DC00..U+DC7F without its partner) becomes U+FFFD. A lone U+DC80..U+DCFF from such a source
// becomes a single byte 0x80..0xFF, which decodes back to the same unit: the round trip
// UTF-16 -> bytes -> UTF-16 is exact for those too, though the bytes are not UTF-8.
#pragma once

#include "tessaly/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly {
namespace utf {

// Appends the UTF-16 form of UTF-8 bytes; each invalid byte becomes U+DC00 + byte.
void decodeUtf8(const char* bytes, size_t length, std::basic_string<WideChar>& out);
// The number of code units decodeUtf8 gives for the bytes.
size_t utf16Length(const char* bytes, size_t length);
// Appends the UTF-8 form of UTF-16 code units; U+DC80..U+DCFF alone become their byte, other
// lone surrogates U+FFFD.
void encodeUtf8(const WideChar* units, size_t length, std::string& out);
// The length of the longest prefix of bytes that ends at the end of a complete sequence or at a
// byte that is invalid whatever follows, so that a text cut there decodes as it would whole.
size_t completePrefix(const char* bytes, size_t length);

// Widens bytes into code units; true when they were all ASCII, whose bytes are their code units
// (decodeUtf8 gives the same). The buffers never overlap and the loop has no early exit, so that
// it runs vectorised; inline, since it runs for nearly every line read.
inline bool widenAscii(WideChar* __restrict out, const char* __restrict in, size_t n) {
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        any |= c;
        out[i] = static_cast<WideChar>(c);
    }
    return any < 0x80;
}

} // namespace utf
} // namespace tessaly
