// BaseString: the host's wide string. UTF-16; a null string (no text at all) is distinct from an
// empty one.
#pragma once

#include "tessaly/Export.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace tessaly {

class TY_EXPORT BaseString {
public:
    typedef std::basic_string<WideChar> Storage;
    static const size_t npos = static_cast<size_t>(-1);

    BaseString() = default;
    BaseString(const WideChar* text); // null pointer gives a null string
    BaseString(const WideChar* text, size_t length);
    BaseString(const BaseString&) = default;
    BaseString(BaseString&&) noexcept = default;
    explicit BaseString(const Storage& text) : m_text(text), m_null(false) {}
    BaseString& operator=(const BaseString&) = default;
    BaseString& operator=(BaseString&&) noexcept = default;
    BaseString& operator=(const WideChar* text);

    // Text, or a null pointer for a null string.
    const WideChar* c_str() const { return m_null ? nullptr : m_text.c_str(); }
    // Text, never null: "" for a null string.
    const WideChar* text() const { return m_text.c_str(); }
    operator const WideChar*() const { return c_str(); }

    bool isNull() const { return m_null; }
    bool isEmpty() const { return m_text.empty(); } // true for null and empty
    size_t length() const { return m_text.size(); }
    WideChar operator[](size_t i) const { return m_text[i]; }
    // Any other integer index: where ptrdiff_t is int (32-bit hosts), s[1] would otherwise be
    // ambiguous with the built-in subscript of the pointer conversion.
    template <typename Index,
              typename = typename std::enable_if<std::is_integral<Index>::value>::type>
    WideChar operator[](Index i) const {
        return m_text[static_cast<size_t>(i)];
    }
    WideChar at(size_t i) const { return i < m_text.size() ? m_text[i] : WideChar(0); }
    const Storage& str() const { return m_text; }

    void setNull();
    void clear(); // empty, not null
    BaseString& append(const WideChar* text);
    BaseString& append(const WideChar* text, size_t length);
    BaseString& append(const BaseString& text);
    BaseString& append(WideChar c);
    BaseString& operator+=(const BaseString& text) { return append(text); }
    BaseString& operator+=(const WideChar* text) { return append(text); }
    BaseString& operator+=(WideChar c) { return append(c); }
    // Replaces the text by length units of text (which may lie in this string). Within the
    // length held it writes over the text in place, so that copies into strings that are used
    // again cost no more than the copy of their units.
    BaseString& assign(const WideChar* text, size_t length) {
        m_null = false;
        if (length <= m_text.size()) {
            if (length > 0)
                Storage::traits_type::move(&m_text[0], text, length);
            m_text.resize(length);
        } else {
            m_text.assign(text, length);
        }
        return *this;
    }
    void truncate(size_t length);
    void erase(size_t pos, size_t count);
    BaseString substr(size_t pos, size_t count = npos) const;
    size_t find(const WideChar* needle, size_t from = 0) const;
    size_t find(WideChar c, size_t from = 0) const;
    bool startsWith(const WideChar* prefix) const;
    // Replaces non-overlapping occurrences left to right; the inserted text is not searched again.
    // Returns the number of replacements.
    size_t replaceAll(const WideChar* from, const WideChar* to);
    void reserve(size_t n) { m_text.reserve(n); }

    // UTF-8 conversions, lossless for bytes: each byte that is not UTF-8 decodes to U+DC00 + byte
    // and encodes back to itself; other lone surrogates encode as U+FFFD.
    static BaseString fromUtf8(const char* text);
    static BaseString fromUtf8(const std::string& text);
    std::string toUtf8() const;
    // Decimal rendering of a number.
    static BaseString number(long long value);

    friend bool operator==(const BaseString& a, const BaseString& b) {
        return a.m_null == b.m_null && a.m_text == b.m_text;
    }
    friend bool operator!=(const BaseString& a, const BaseString& b) { return !(a == b); }
    // Against a C string: a null pointer equals only a null string.
    friend bool operator==(const BaseString& a, const WideChar* b) {
        return b == nullptr ? a.m_null : (!a.m_null && a.m_text == b);
    }
    friend bool operator!=(const BaseString& a, const WideChar* b) { return !(a == b); }
    friend BaseString operator+(const BaseString& a, const BaseString& b) {
        BaseString r(a);
        r.append(b);
        return r;
    }
    friend BaseString operator+(const BaseString& a, const WideChar* b) {
        BaseString r(a);
        r.append(b);
        return r;
    }

private:
    Storage m_text;
    bool m_null = true;
};

} // namespace tessaly
