/*
 * Builds JSON by joining strings. Both jsonString overloads end in the UTF-16 one, so keys and
 * texts follow the same escaping rules. JsonObject encodes a key when it is added and keeps the
 * value as given; text() then joins the members in the order of the add calls. Values are not
 * checked, so the caller must pass finished JSON.
 */
#include "Json.h"

namespace tool {

namespace {

void appendEscape(std::string& out, unsigned unit) {
    static const char Hex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += Hex[(unit >> shift) & 0xF];
}

// The caller keeps lone surrogates away from here. 0xE9 becomes C3 A9, and 0x20AC becomes E2 82
// AC.
void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHigh(unsigned u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(unsigned u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

std::string jsonString(const tessaly::BaseString& text) {
    std::string out = "\"";
    const size_t size = text.length();
    for (size_t i = 0; i < size; ++i) {
        unsigned unit = static_cast<unsigned>(text[i]) & 0xFFFF;
        // The continue statements go on to the next unit of the loop; break only leaves the switch
        // for the range tests below.
        switch (unit) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (unit < 0x20 || unit == 0x7F) {
            appendEscape(out, unit);
        } else if (isHigh(unit) && i + 1 < size && isLow(static_cast<unsigned>(text[i + 1]))) {
            // Advancing i consumes the second half, which would otherwise be escaped again as a
            // lone surrogate.
            unsigned low = static_cast<unsigned>(text[++i]) & 0xFFFF;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (isHigh(unit) || isLow(unit)) {
            appendEscape(out, unit);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out + "\"";
}

std::string jsonString(const std::string& utf8) {
    return jsonString(tessaly::BaseString::fromUtf8(utf8));
}

std::string jsonArray(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i)
        out += (i ? "," : "") + elements[i];
    return out + "]";
}

// Returns the object so that calls can be chained. A repeated key is kept as a second member, not
// replaced.
JsonObject& JsonObject::add(const std::string& key, const std::string& json) {
    m_members.emplace_back(jsonString(key), json);
    return *this;
}

JsonObject& JsonObject::add(const tessaly::BaseString& key, const std::string& json) {
    m_members.emplace_back(jsonString(key), json);
    return *this;
}

std::string JsonObject::text() const {
    std::string out = "{";
    for (size_t i = 0; i < m_members.size(); ++i)
        out += (i ? "," : "") + m_members[i].first + ":" + m_members[i].second;
    return out + "}";
}

} // namespace tool
