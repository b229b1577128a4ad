#include "tessaly/BaseString.h"

#include "host/Utf.h"

#include <cstdio>
#include <cstring>

namespace tessaly {

static size_t wideLength(const WideChar* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

BaseString::BaseString(const WideChar* text) {
    if (text) {
        m_text.assign(text, wideLength(text));
        m_null = false;
    }
}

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

void BaseString::clear() {
    m_text.clear();
    m_null = false;
}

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

void BaseString::truncate(size_t length) {
    if (length < m_text.size())
        m_text.resize(length);
}

void BaseString::erase(size_t pos, size_t count) {
    if (pos < m_text.size())
        m_text.erase(pos, count);
}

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

bool BaseString::startsWith(const WideChar* prefix) const {
    size_t n = wideLength(prefix);
    return m_text.size() >= n && m_text.compare(0, n, prefix) == 0;
}

size_t BaseString::replaceAll(const WideChar* from, const WideChar* to) {
    size_t fromLength = wideLength(from);
    if (fromLength == 0 || m_text.size() < fromLength)
        return 0;
    size_t toLength = wideLength(to);
    size_t count = 0;
    size_t pos = m_text.find(from, 0, fromLength);
    if (pos == Storage::npos)
        return 0;
    Storage out;
    out.reserve(m_text.size());
    size_t last = 0;
    while (pos != Storage::npos) {
        out.append(m_text, last, pos - last);
        out.append(to, toLength);
        last = pos + fromLength;
        ++count;
        pos = m_text.find(from, last, fromLength);
    }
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

BaseString BaseString::number(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return fromUtf8(buffer);
}

} // namespace tessaly
