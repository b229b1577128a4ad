/*
 * Holds text as WideChar units together with a null flag, so a null string and an empty one stay
 * distinct. Setting from a null pointer gives a null string, while appending makes the string
 * non-null even when nothing is added. Positions past the end are checked here before the standard
 * string, which would throw, sees them. UTF-8 text enters and leaves through the utf helpers.
 * Replacement picks one of several loops by the lengths of the two texts and by whether they lie
 * in this string's own buffer.
 */
#include "tessaly/BaseString.h"

#include "host/Utf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace tessaly {

// Counts units up to the terminating zero; text must not be null, so callers that accept null test
// for it first.
static size_t wideLength(const WideChar* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// A null pointer leaves the members at their defaults instead of recording an empty text.
BaseString::BaseString(const WideChar* text) {
    if (text) {
        m_text.assign(text, wideLength(text));
        m_null = false;
    }
}

// The length is taken as given, so zero units inside the text are kept, and a length of 0 gives an
// empty string, not a null one.
BaseString::BaseString(const WideChar* text, size_t length) : m_text(text, length), m_null(false) {}

BaseString& BaseString::operator=(const WideChar* text) {
    if (text) {
        m_text.assign(text, wideLength(text));
        m_null = false;
    } else {
        setNull();
    }
    return *this;
}

void BaseString::setNull() {
    m_text.clear();
    m_null = true;
}

// Unlike setNull, this leaves an empty string that counts as present.
void BaseString::clear() {
    m_text.clear();
    m_null = false;
}

// A null pointer adds no text but still turns a null string into an empty one.
BaseString& BaseString::append(const WideChar* text) {
    m_null = false;
    if (text)
        m_text.append(text, wideLength(text));
    return *this;
}

BaseString& BaseString::append(const WideChar* text, size_t length) {
    m_null = false;
    m_text.append(text, length);
    return *this;
}

BaseString& BaseString::append(const BaseString& text) {
    m_null = false;
    m_text.append(text.m_text);
    return *this;
}

BaseString& BaseString::append(WideChar c) {
    m_null = false;
    m_text.push_back(c);
    return *this;
}

// Only ever shortens: without the test, resize would pad a shorter text with zero units.
void BaseString::truncate(size_t length) {
    if (length < m_text.size())
        m_text.resize(length);
}

// The standard erase throws when pos lies beyond the end; here that does nothing. A count reaching
// past the end is cut to what is there.
void BaseString::erase(size_t pos, size_t count) {
    if (pos < m_text.size())
        m_text.erase(pos, count);
}

// A start at or past the end yields an empty, non-null string where the standard substr could
// throw.
BaseString BaseString::substr(size_t pos, size_t count) const {
    if (pos >= m_text.size())
        return BaseString(TY_WIDE(""));
    return BaseString(m_text.substr(pos, count));
}

size_t BaseString::find(const WideChar* needle, size_t from) const {
    size_t r = m_text.find(needle, from);
    return r == Storage::npos ? npos : r;
}

size_t BaseString::find(WideChar c, size_t from) const {
    size_t r = m_text.find(c, from);
    return r == Storage::npos ? npos : r;
}

// An empty prefix matches any string, a null one included.
bool BaseString::startsWith(const WideChar* prefix) const {
    size_t n = wideLength(prefix);
    return m_text.size() >= n && m_text.compare(0, n, prefix) == 0;
}

// The first occurrence of needle (n > 0 units) at or after from; a plain loop, since the
// standard search for 16-bit units makes a call per candidate.
static size_t findUnits(const BaseString::Storage& text, size_t from, const WideChar* needle,
                        size_t n) {
    size_t size = text.size();
    // The first test must come first: with n above size, size - n would wrap to a huge value and
    // let the scan run out of the buffer.
    if (n > size || from > size - n)
        return BaseString::Storage::npos;
    const WideChar* const begin = text.data();
    // One past the last position where needle still fits: 5 units and a needle of 3 give starts 0
    // to 2, so stop is begin + 3.
    const WideChar* const stop = begin + (size - n) + 1;
    const WideChar first = needle[0];
    for (const WideChar* q = begin + from; q < stop; ++q) {
        if (*q != first)
            continue;
        size_t k = 1;
        while (k < n && q[k] == needle[k])
            ++k;
        if (k == n)
            return static_cast<size_t>(q - begin);
    }
    return BaseString::Storage::npos;
}

// Replaces matches from left to right without overlap and returns how many there were. Inserted
// text is not searched again, so replacing "a" with "aa" ends; "aaa" with "aa" replaced by "b"
// becomes "ba", count 1. An empty from matches nothing.
size_t BaseString::replaceAll(const WideChar* from, const WideChar* to) {
    size_t fromLength = wideLength(from);
    if (fromLength == 0 || m_text.size() < fromLength)
        return 0;
    size_t toLength = wideLength(to);
    size_t count = 0;
    // Texts that lie inside this string's own buffer take the copying road, which reads them
    // unchanged.
    std::less<const WideChar*> before;
    const WideChar* const data = m_text.data();
    const WideChar* const limit = data + m_text.size();
    // std::less gives a usable order for pointers into unrelated buffers, which a plain < does not
    // promise.
    bool inside =
        (!before(from, data) && before(from, limit)) || (!before(to, data) && before(to, limit));
    if (!inside && fromLength == 1 && toLength == 1) {
        // One unit for another (separators): loops without an early exit and with 16-bit
        // counters, which compilers vectorise.
        const WideChar f = from[0], t = to[0];
        WideChar* d = &m_text[0];
        const size_t n = m_text.size();
        for (size_t i = 0; i < n;) {
            // A block holds at most 65535 units, the most a 16-bit counter can count without
            // wrapping: 70000 units run as 65535 and then 4465.
            const size_t m = n - i < 0xFFFF ? n - i : 0xFFFF;
            uint16_t c = 0;
            for (size_t j = 0; j < m; ++j)
                c = static_cast<uint16_t>(c + (d[i + j] == f));
            count += c;
            i += m;
        }
        if (count > 0)
            for (size_t i = 0; i < n; ++i)
                d[i] = d[i] == f ? t : d[i];
        return count;
    }
    size_t pos = findUnits(m_text, 0, from, fromLength);
    if (pos == Storage::npos)
        return 0;
    if (!inside && toLength == fromLength) {
        // The text beyond a replacement is still the original, so this finds what a copy would.
        while (pos != Storage::npos) {
            Storage::traits_type::copy(&m_text[pos], to, toLength);
            ++count;
            pos = findUnits(m_text, pos + fromLength, from, fromLength);
        }
        return count;
    }
    Storage out;
    // Room for one replacement; most texts hold one.
    out.reserve(m_text.size() - fromLength + toLength);
    size_t last = 0;
    while (pos != Storage::npos) {
        out.append(m_text, last, pos - last);
        out.append(to, toLength);
        last = pos + fromLength;
        ++count;
        pos = findUnits(m_text, last, from, fromLength);
    }
    // Copies what follows the last match; out is built apart from m_text, so from and to may point
    // into the old buffer until the swap.
    out.append(m_text, last, Storage::npos);
    m_text.swap(out);
    return count;
}

BaseString BaseString::fromUtf8(const char* text) {
    BaseString r;
    if (!text)
        return r;
    r.m_null = false;
    utf::decodeUtf8(text, std::strlen(text), r.m_text);
    return r;
}

BaseString BaseString::fromUtf8(const std::string& text) {
    BaseString r(TY_WIDE(""));
    utf::decodeUtf8(text.data(), text.size(), r.m_text);
    return r;
}

std::string BaseString::toUtf8() const {
    std::string out;
    utf::encodeUtf8(m_text.data(), m_text.size(), out);
    return out;
}

// The longest 64-bit value, with its sign, takes 20 characters plus the terminator, so 32 bytes
// are enough.
BaseString BaseString::number(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return fromUtf8(buffer);
}

} // namespace tessaly
