#include "host/Utf.h"

namespace tessaly {
namespace utf {

static const WideChar Replacement = 0xFFFD;

void decodeUtf8(const char* bytes, size_t length, std::basic_string<WideChar>& out) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    out.reserve(out.size() + length);
    while (i < length) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<WideChar>(c));
            ++i;
            continue;
        }
        unsigned need;
        unsigned long cp;
        unsigned long minimum;
        if ((c & 0xE0) == 0xC0) {
            need = 1;
            cp = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2;
            cp = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3;
            cp = c & 0x07;
            minimum = 0x10000;
        } else {
            out.push_back(Replacement);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= length || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= need) { // truncated sequence: replace what was consumed
            out.push_back(Replacement);
            i += j;
            continue;
        }
        i += need + 1;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(Replacement);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<WideChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WideChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WideChar>(cp));
        }
    }
}

void encodeUtf8(const WideChar* units, size_t length, std::string& out) {
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length; ++i) {
        unsigned long cp = static_cast<unsigned long>(static_cast<uint16_t>(units[i]));
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length) {
            unsigned long low = static_cast<uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = Replacement;
            }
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

} // namespace utf
} // namespace tessaly
