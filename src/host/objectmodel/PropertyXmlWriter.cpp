// Writes property collections as XML documents.
#include "host/objectmodel/PropertyXml.h"

namespace tessaly {
namespace objectmodel {
namespace xml {

namespace {

// Builds a property collection's XML in memory as one text. The entry point, document, writes the
// header and the outermost element, then writeContent walks the tree recursively, putting a node's
// properties before its children. Names and string values are tested with xmlCanHold first: what
// XML can carry is escaped, anything else becomes hex digits, marked as such by an attribute. The
// writing helpers append to one shared out, so the order of calls is the order of the output, and
// a start tag stays open until a later call or the caller ends it.
const WideChar* const XmlHeader = TY_WIDE("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

bool isHighSurrogate(WideChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(WideChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The division yields the lowest digit first, so digits are collected in buffer and read back in
// reverse: 0x1F stores F, then 1, and comes out as 1F. The do loop gives a code of zero its one
// digit.
void appendReference(Text& out, unsigned code) {
    static const char digits[] = "0123456789ABCDEF";
    char buffer[8];
    int n = 0;
    do {
        buffer[n++] = digits[code % 16];
        code /= 16;
    } while (code);
    out.append(TY_WIDE("&#x"));
    while (n > 0)
        out.push_back(static_cast<WideChar>(buffer[--n]));
    out.push_back(';');
}

// True when every code unit of text can stand in an XML 1.0 document, as itself or as a
// reference: tab, line feed, carriage return, U+0020 to U+FFFD except lone surrogates.
bool xmlCanHold(const BaseString& text) {
    const Text& s = text.str();
    for (size_t i = 0; i < s.size(); ++i) {
        WideChar c = s[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF || isLowSurrogate(c))
            return false;
        if (isHighSurrogate(c)) {
            if (i + 1 >= s.size() || !isLowSurrogate(s[i + 1]))
                return false;
            // Steps over the low half just checked; on the next pass it would be refused as a lone
            // surrogate.
            ++i;
        }
    }
    return true;
}

// Writes four hex digits per code unit, highest first and with no separator, so a reader can split
// by length alone: the letter A followed by U+0001 gives 00410001.
void appendCodeUnits(Text& out, const BaseString& text) {
    static const char digits[] = "0123456789ABCDEF";
    for (WideChar c : text.str())
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(static_cast<WideChar>(digits[(c >> shift) & 0xF]));
}

void appendEscaped(Text& out, const BaseString& text, bool attribute) {
    const Text& s = text.str();
    for (size_t i = 0; i < s.size(); ++i) {
        WideChar c = s[i];
        switch (c) {
        case '&':
            out.append(TY_WIDE("&amp;"));
            continue;
        case '<':
            out.append(TY_WIDE("&lt;"));
            continue;
        case '>':
            out.append(TY_WIDE("&gt;"));
            continue;
        case '"':
            out.append(TY_WIDE("&quot;"));
            continue;
        case '\'':
            out.append(TY_WIDE("&apos;"));
            continue;
        default:
            break;
        }
        // Only what xmlCanHold lets through comes here.
        bool plainControl = !attribute && (c == '\n' || c == '\t');
        // An XML parser turns a literal tab or line feed in an attribute into a space, and a
        // literal carriage return into a line feed anywhere. As references they survive reading,
        // so only tabs and line feeds in element content are left literal.
        if ((c < 0x20 && !plainControl) || c == 0x7F) {
            appendReference(out, c);
        } else if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            out.push_back(c);
            out.push_back(s[++i]);
        } else {
            out.push_back(c);
        }
    }
}

void indent(Text& out, unsigned depth) {
    out.append(static_cast<size_t>(depth) * 2, WideChar(' '));
}

// Leaves the start tag unclosed, so the caller can add attributes or end it as an empty element. A
// null name or type drops that attribute. Element and type are written unescaped and must already
// be valid XML.
void openElement(Text& out, const WideChar* element, const WideChar* name, const WideChar* type) {
    out.push_back('<');
    out.append(element);
    if (name) {
        BaseString text(name);
        bool plain = xmlCanHold(text);
        out.push_back(' ');
        // The attribute's own name tells a reader whether the value is escaped text or hex digits.
        out.append(plain ? NameAttribute : EncodedNameAttribute);
        out.append(TY_WIDE("=\""));
        if (plain)
            appendEscaped(out, text, true);
        else
            appendCodeUnits(out, text);
        out.push_back('"');
    }
    if (type) {
        out.push_back(' ');
        out.append(TypeAttribute);
        out.append(TY_WIDE("=\""));
        out.append(type);
        out.push_back('"');
    }
}

// The rest of a start tag and the content of an element holding text.
void appendContent(Text& out, const BaseString& text) {
    if (xmlCanHold(text)) {
        out.push_back('>');
        appendEscaped(out, text, false);
        return;
    }
    // The start tag is still open here, which is why the encoding can be added as an attribute
    // before the content.
    out.push_back(' ');
    out.append(EncodingAttribute);
    out.append(TY_WIDE("=\""));
    out.append(EncodingUtf16);
    out.append(TY_WIDE("\">"));
    appendCodeUnits(out, text);
}

void closeElement(Text& out, const WideChar* element) {
    out.append(TY_WIDE("</"));
    out.append(element);
    out.append(TY_WIDE(">\n"));
}

void writeProperty(Text& out, const iProperty& property, unsigned depth) {
    const iValue* value = property.getValue();
    Array<BaseString> strings;
    value->getStrings(strings);
    indent(out, depth);
    // The kind decides, not the number of strings: an array of one still gets its item element,
    // and an empty array becomes a single empty element.
    if (value->getKind() == iValue::KindStringArray) {
        openElement(out, PropertyElement, property.getName(), TypeArray);
        if (strings.isEmpty()) {
            out.append(TY_WIDE("/>\n"));
            return;
        }
        out.append(TY_WIDE(">\n"));
        for (const BaseString& s : strings) {
            indent(out, depth + 1);
            // This start tag is spelled out while its end tag comes from ItemElement; the two
            // names must stay equal.
            out.append(TY_WIDE("<item"));
            appendContent(out, s);
            closeElement(out, ItemElement);
        }
        indent(out, depth);
        closeElement(out, PropertyElement);
        return;
    }
    openElement(out, PropertyElement, property.getName(), TypeText);
    // Only the first string is written for kinds other than an array; with none, the element is
    // empty text.
    appendContent(out, strings.isEmpty() ? BaseString(TY_WIDE("")) : strings[0]);
    closeElement(out, PropertyElement);
}

// The properties of node, then its children, each child as a node element.
void writeContent(Text& out, const iNode& node, unsigned depth) {
    for (size_t i = 0; i < node.getPropertyCount(); ++i)
        writeProperty(out, *node.getProperty(i), depth);
    for (size_t i = 0; i < node.getChildCount(); ++i) {
        const iNode& child = *node.getChild(i);
        indent(out, depth);
        openElement(out, NodeElement, child.getName(), nullptr);
        if (child.getPropertyCount() == 0 && child.getChildCount() == 0) {
            out.append(TY_WIDE("/>\n"));
            continue;
        }
        out.append(TY_WIDE(">\n"));
        writeContent(out, child, depth + 1);
        indent(out, depth);
        closeElement(out, NodeElement);
    }
}

} // namespace

// A null collection, a missing root and a root with nothing in it all give the same empty document
// element. The root's own name is not written: its properties and children stand directly inside
// that element.
Text document(const iPropertyCollection* collection) {
    Text out(XmlHeader);
    out.push_back('<');
    out.append(DocumentElement);
    iNode* root = collection ? collection->getRoot() : nullptr;
    if (!root || (root->getPropertyCount() == 0 && root->getChildCount() == 0)) {
        out.append(TY_WIDE("/>\n"));
    } else {
        out.append(TY_WIDE(">\n"));
        writeContent(out, *root, 1);
        closeElement(out, DocumentElement);
    }
    return out;
}

} // namespace xml
} // namespace objectmodel
} // namespace tessaly
