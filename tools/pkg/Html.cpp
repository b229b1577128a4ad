/*
 * Builds HTML text, URL parts and SVG markup as new strings, leaving the input as it was. htmlText
 * and urlPart each make one pass; htmlText asks sequenceLength how many bytes the next character
 * takes. inertSvg cuts the document down to its svg element and hands each tag to copyTag, which
 * checks the name with isDrawingElement and the attributes with harmlessAttribute. One refusal
 * makes the whole SVG result empty; a tag is never repaired or dropped. There is no shared state,
 * so calls can come in any order.
 */
#include "Html.h"

#include <cctype>
#include <cstring>

namespace tool {

namespace {

const char* const Replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the UTF-8 sequence at text[i] (1 to 4), or 0 when it is not one.
size_t sequenceLength(const std::string& text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4.
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    unsigned long code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes to
    // 0, below 0x80, so it is refused as overlong.
    static const unsigned long Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0; // overlong, beyond Unicode, or a surrogate
    return n;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' ||
           c == '.';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Entries must be in lower case, because isDrawingElement lowers the name before comparing;
// linearGradient matches this way.
const char* const DrawingElements[] = {
    "svg",  "g",       "title",          "desc",           "text",     "tspan",
    "path", "polygon", "rect",           "ellipse",        "polyline", "line",
    "a",    "defs",    "lineargradient", "radialgradient", "stop",     "circle"};

bool isDrawingElement(const std::string& name) {
    std::string local = lower(name);
    if (local.compare(0, 4, "svg:") == 0)
        local.erase(0, 4);
    for (const char* allowed : DrawingElements)
        if (local == allowed)
            return true;
    return false;
}

// An attribute value with XML's references replaced, as the browser reads it.
std::string decoded(const std::string& value) {
    // The result serves the checks in harmlessAttribute only; copyTag writes the attribute as it
    // stood in the source. For example &#x6A; becomes j here.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '&') {
            out += value[i];
            continue;
        }
        size_t end = value.find(';', i);
        if (end == std::string::npos)
            return out + value.substr(i);
        std::string name = value.substr(i + 1, end - i - 1);
        unsigned long code = 0;
        if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "amp")
            code = '&';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name.size() > 1 && name[0] == '#')
            code = std::strtoul(name.c_str() + (name[1] == 'x' || name[1] == 'X' ? 2 : 1), nullptr,
                                name[1] == 'x' || name[1] == 'X' ? 16 : 10);
        // Only ASCII matters for the checks; anything else stays a mark that matches nothing.
        out += code > 0 && code < 0x80 ? static_cast<char>(code) : '?';
        // Stops on the semicolon; the loop's own increment steps past it.
        i = end;
    }
    return out;
}

bool harmlessAttribute(const std::string& name, const std::string& rawValue) {
    std::string key = lower(name);
    if (key.compare(0, 2, "on") == 0)
        return false;
    // Whitespace is dropped after decoding, so that a scheme name split by a tab or line end is
    // still found below.
    std::string value;
    for (char c : lower(decoded(rawValue)))
        if (!isSpace(c) && c != '\0')
            value += c;
    if (value.find("javascript:") != std::string::npos)
        return false;
    // Each url( must be followed directly by #, so url(#a) passes and a quoted url('#a') does not.
    for (size_t at = value.find("url("); at != std::string::npos; at = value.find("url(", at + 1))
        if (value.compare(at + 4, 1, "#") != 0)
            return false;
    // Covers prefixed forms such as xlink:href. A link with an empty value is refused too.
    bool link = key == "href" || (key.size() > 5 && key.compare(key.size() - 5, 5, ":href") == 0);
    return !link || (!value.empty() && value[0] == '#');
}

// Reads one start or end tag from text[i] ('<'); appends it to out. False when it is not a
// harmless drawing tag.
bool copyTag(const std::string& text, size_t& i, std::string& out) {
    // On failure i is left inside the tag and out is unchanged, so the caller has to give up and
    // not continue from i.
    size_t start = i++;
    if (i < text.size() && text[i] == '/')
        ++i;
    size_t nameStart = i;
    while (i < text.size() && isNameChar(text[i]))
        ++i;
    // An empty name, as after <? or <!, is not in the list and ends here.
    if (!isDrawingElement(text.substr(nameStart, i - nameStart)))
        return false;
    for (;;) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size())
            return false;
        if (text[i] == '>' || (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>')) {
            i += text[i] == '>' ? 1 : 2;
            break;
        }
        size_t attrStart = i;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        std::string name = text.substr(attrStart, i - attrStart);
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (name.empty() || i >= text.size() || text[i] != '=')
            return false;
        ++i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return false;
        char quote = text[i++];
        // The value runs to the same kind of quote, so a > inside it does not end the tag.
        size_t end = text.find(quote, i);
        if (end == std::string::npos || !harmlessAttribute(name, text.substr(i, end - i)))
            return false;
        i = end + 1;
    }
    out.append(text, start, i - start);
    return true;
}

} // namespace

std::string htmlText(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char c = utf8[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default: {
            size_t n = sequenceLength(utf8, i);
            unsigned char u = static_cast<unsigned char>(c);
            if (n == 0 || (n == 1 && ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F))) {
                out += Replacement;
                // Skips one byte only, so the character after a broken sequence survives: E2
                // followed by A gives U+FFFD and then A.
                ++i;
            } else {
                out.append(utf8, i, n);
                i += n;
            }
            continue;
        }
        }
        ++i;
    }
    return out;
}

std::string urlPart(const std::string& utf8) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : utf8) {
        unsigned char u = static_cast<unsigned char>(c);
        // isalnum depends on the locale, so the second test keeps bytes from 0x80 up encoded: C3
        // A9 becomes %C3%A9.
        if (std::isalnum(u) && u < 0x80)
            out += c;
        else if (c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += {'%', Hex[u >> 4], Hex[u & 0xF]};
    }
    return out;
}

std::string inertSvg(const std::string& document) {
    size_t begin = document.find("<svg");
    size_t close = document.rfind("</svg>");
    if (begin == std::string::npos || close == std::string::npos || close < begin)
        return std::string();
    // 6 is the length of the closing tag, which is kept.
    const std::string text = document.substr(begin, close + 6 - begin);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '<') {
            out += text[i++];
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            // Searching from i + 4 keeps the dashes of the opening mark from counting as part of
            // the end mark.
            size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
                return std::string();
            i = end + 3;
            continue;
        }
        if (!copyTag(text, i, out)) // also a <? or <! other than a comment
            return std::string();
    }
    return out;
}

} // namespace tool
