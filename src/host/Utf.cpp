#include "host/Utf.h"

namespace tessaly {
namespace utf {

namespace {

const WideChar Replacement = 0xFFFD;
const unsigned EscapeBase = 0xDC00;

// The code point of the valid sequence at s (length bytes available) and its size; 0 when the
// bytes there do not begin a valid sequence, and need (when not null) set to the size the lead
// byte asks for.
size_t sequence(const unsigned char* s, size_t length, unsigned long& cp, size_t* need = nullptr) {
    unsigned char c = s[0];
    size_t n;
    unsigned long minimum;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0; // a continuation byte, 0xC0, 0xC1 or 0xF5-0xFF
    }
    if (need)
        *need = n;
    for (size_t j = 1; j < n; ++j) {
        if (j >= length || (s[j] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

void decodeUtf8(const char* bytes, size_t length, std::basic_string<WideChar>& out) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    out.reserve(out.size() + length);
    size_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            out.push_back(static_cast<WideChar>(s[i++]));
            continue;
        }
        unsigned long cp;
        size_t n = sequence(s + i, length - i, cp);
        if (n == 0) {
            out.push_back(static_cast<WideChar>(EscapeBase + s[i]));
            ++i;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
            i += n;
        } else {
            out.push_back(static_cast<WideChar>(cp));
            i += n;
        }
    }
}

size_t utf16Length(const char* bytes, size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t units = 0;
    size_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            ++units;
            continue;
        }
        unsigned long cp;
        size_t n = sequence(s + i, length - i, cp);
        units += n != 0 && cp >= 0x10000 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

void encodeUtf8(const WideChar* units, size_t length, std::string& out) {
    // Nearly all text is ASCII: its code units are its bytes. Tested without an early exit, so
    // that the loop runs vectorised.
    unsigned high = 0;
    for (size_t i = 0; i < length; ++i)
        high |= static_cast<uint16_t>(units[i]);
    if (high < 0x80) {
        const size_t at = out.size();
        out.resize(at + length);
        for (size_t i = 0; i < length; ++i)
            out[at + i] = static_cast<char>(units[i]);
        return;
    }
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length; ++i) {
        unsigned long cp = static_cast<unsigned long>(static_cast<uint16_t>(units[i]));
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length &&
            static_cast<uint16_t>(units[i + 1]) >= 0xDC00 &&
            static_cast<uint16_t>(units[i + 1]) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= EscapeBase + 0x80 && cp <= EscapeBase + 0xFF) {
            out.push_back(static_cast<char>(cp - EscapeBase)); // an escaped byte
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = Replacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

size_t completePrefix(const char* bytes, size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    // Only the last three bytes can begin a sequence that the next bytes would complete.
    size_t from = length > 3 ? length - 3 : 0;
    for (size_t i = from; i < length; ++i) {
        if (s[i] < 0xC2 || s[i] > 0xF4)
            continue;
        unsigned long cp;
        size_t need = 0;
        if (sequence(s + i, length - i, cp, &need) == 0 && i + need > length) {
            // Incomplete at the end: keep it for later if what is there is a valid beginning.
            bool prefixValid = true;
            for (size_t j = i + 1; j < length; ++j)
                prefixValid = prefixValid && (s[j] & 0xC0) == 0x80;
            if (prefixValid)
                return i;
        }
    }
    return length;
}

} // namespace utf
} // namespace tessaly
