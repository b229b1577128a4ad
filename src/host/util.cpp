/*
 * Helpers for splitting, comparing, converting and measuring text, plus thin calls through the
 * platform layer for the last error, local time and sleeping. The two splitters run the same scan,
 * one on wide text and one on bytes. The comparisons share one case folding that touches only A to
 * Z, so their results do not depend on the locale. Nothing here keeps state between calls.
 */
#include "tessaly/util.h"

#include "host/platform.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace tessaly {
namespace util {

// The loop runs one step past the last character, so the end of the text closes the final part
// like a delimiter. With ";" as delimiter, "a;;b" gives "a", "" and "b", or "a" and "b" with
// skipEmpty. Empty text gives one empty part, or none with skipEmpty. Null delimiters leave the
// text whole.
void singleStringToMultipleStrings(const BaseString& text, const WideChar* delimiters,
                                   Array<BaseString>& parts, bool skipEmpty) {
    parts.clear();
    const WideChar* s = text.text();
    size_t n = text.length();
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        bool cut = i == n;
        for (const WideChar* d = delimiters; !cut && d && *d; ++d)
            cut = s[i] == *d;
        if (!cut)
            continue;
        if (i > start || !skipEmpty)
            parts.add(BaseString(s + start, i - start));
        start = i + 1;
    }
}

void singleCStringToMultipleCStrings(const char* text, const char* delimiters,
                                     Array<std::string>& parts, bool skipEmpty) {
    parts.clear();
    if (!text)
        return;
    size_t n = std::strlen(text);
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        // The end is tested first because strchr also finds the terminator of the delimiter list.
        bool cut = i == n || (delimiters && std::strchr(delimiters, text[i]) != nullptr);
        if (!cut)
            continue;
        if (i > start || !skipEmpty)
            parts.add(std::string(text + start, i - start));
        start = i + 1;
    }
}

WideChar foldAscii(WideChar c) {
    return (c >= 'A' && c <= 'Z') ? WideChar(c + ('a' - 'A')) : c;
}

// Only flag 1 folds case; other values compare exactly. Null counts as empty text.
int strcmpAdvanced(const WideChar* a, const WideChar* b, int flag) {
    static const WideChar empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    for (;; ++a, ++b) {
        WideChar x = flag == 1 ? foldAscii(*a) : *a;
        WideChar y = flag == 1 ? foldAscii(*b) : *b;
        // Comparing as unsigned 16-bit units keeps the order the same whether WideChar is signed,
        // unsigned or wider.
        if (x != y)
            return static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

// Stops at n units or at a shared terminator, so neither text is read past its end; n of 0
// compares equal.
int strnicmpAscii(const WideChar* a, const WideChar* b, size_t n) {
    static const WideChar empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    for (size_t i = 0; i < n; ++i) {
        WideChar x = foldAscii(a[i]);
        WideChar y = foldAscii(b[i]);
        if (x != y)
            return static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

bool ConvertStringtoUTF8(const BaseString& wide, std::string& narrow) {
    narrow = wide.toUtf8();
    return true;
}

bool ConvertUTF8toString(BaseString& wide, const char* narrow) {
    wide = BaseString::fromUtf8(narrow ? narrow : "");
    return true;
}

bool GetLastErrorMsg(BaseString& text) {
    text = platform::lastErrorText();
    return !text.isEmpty();
}

// Gives local time, such as "Thu Jan 01 00:00:00 1970" and a newline: 25 characters, so 26 bytes
// with the terminator. A smaller buffer gets a truncated, still terminated text, and a failed
// conversion an empty one.
char* ctime(long long time, char* buffer, size_t size) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!buffer || size == 0)
        return buffer;
    std::tm parts;
    if (!platform::localTime(time, parts)) {
        buffer[0] = 0;
        return buffer;
    }
    std::snprintf(buffer, size, "%s %s %02d %02d:%02d:%02d %d\n", days[parts.tm_wday % 7],
                  months[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, parts.tm_year + 1900);
    return buffer;
}

bool isSpace(WideChar c) {
    // The wide space class of the C library, fixed so both hosts agree.
    switch (static_cast<uint16_t>(c)) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

size_t length(const WideChar* text) {
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

void Sleep(unsigned long milliseconds) {
    platform::sleepMilliseconds(milliseconds);
}

} // namespace util
} // namespace tessaly
