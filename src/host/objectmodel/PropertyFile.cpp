// Property collections as small XML documents, and the stored global properties.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <properties>
//     <node name="vendor">
//       <property name="colour" type="text">red</property>
//       <property name="folders" type="array">
//         <item>C:\one</item>
//       </property>
//     </node>
//   </properties>
//
// Texts are kept exactly and the document is always well-formed XML 1.0: markup characters and
// carriage returns are written as references. A text holding a code unit that XML 1.0 cannot
// hold at all, not even as a reference (a control character other than tab, line feed and
// carriage return, a lone surrogate, U+FFFE, U+FFFF), is written whole as its UTF-16 code units,
// four hexadecimal digits each: a value as the content of an element marked encoding="utf-16",
// a name in the attribute name-utf-16 instead of name:
//
//       <property name-utf-16="0061000162" type="text" encoding="utf-16">0078001F</property>
//
// so a read gives back the code units that were written.
#include "host/kxFile.h"
#include "host/objectmodel/PropertyTree.h"
#include "tessaly/kxOrvDir.h"

#include <string>

namespace tessaly {

namespace {

using objectmodel::NodeImpl;

const WideChar* const XmlHeader = TY_WIDE("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
const WideChar* const DocumentElement = TY_WIDE("properties");
const WideChar* const NodeElement = TY_WIDE("node");
const WideChar* const PropertyElement = TY_WIDE("property");
const WideChar* const ItemElement = TY_WIDE("item");
const WideChar* const NameAttribute = TY_WIDE("name");
const WideChar* const EncodedNameAttribute = TY_WIDE("name-utf-16");
const WideChar* const EncodingAttribute = TY_WIDE("encoding");
const WideChar* const EncodingUtf16 = TY_WIDE("utf-16");
const WideChar* const TypeAttribute = TY_WIDE("type");
const WideChar* const TypeText = TY_WIDE("text");
const WideChar* const TypeArray = TY_WIDE("array");
const WideChar* const FileExtension = TY_WIDE(".xml");
// Deeper documents are refused rather than read by deep recursion.
const unsigned MaximumDepth = 1024;

typedef std::basic_string<WideChar> Text;

bool isHighSurrogate(WideChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(WideChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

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
            ++i;
        }
    }
    return true;
}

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

void openElement(Text& out, const WideChar* element, const WideChar* name, const WideChar* type) {
    out.push_back('<');
    out.append(element);
    if (name) {
        BaseString text(name);
        bool plain = xmlCanHold(text);
        out.push_back(' ');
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
    if (value->getKind() == iValue::KindStringArray) {
        openElement(out, PropertyElement, property.getName(), TypeArray);
        if (strings.isEmpty()) {
            out.append(TY_WIDE("/>\n"));
            return;
        }
        out.append(TY_WIDE(">\n"));
        for (const BaseString& s : strings) {
            indent(out, depth + 1);
            out.append(TY_WIDE("<item"));
            appendContent(out, s);
            closeElement(out, ItemElement);
        }
        indent(out, depth);
        closeElement(out, PropertyElement);
        return;
    }
    openElement(out, PropertyElement, property.getName(), TypeText);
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

// --- reading ---------------------------------------------------------------------------------

class Reader {
public:
    Reader(const WideChar* path, const Text& text)
        : m_path(path), m_p(text.data()), m_end(text.data() + text.size()) {}

    void readDocument(NodeImpl& root) {
        skipMisc();
        if (m_p < m_end && m_p[0] == '<' && m_p + 1 < m_end && m_p[1] == '?') {
            skipPast(TY_WIDE("?>"));
            skipMisc();
        }
        Tag tag = readStartTag();
        if (tag.element != DocumentElement)
            fail("the document element is not <properties>");
        if (!tag.empty)
            readNodeContent(root, DocumentElement, 1);
        skipMisc();
        if (m_p != m_end)
            fail("text after the document element");
    }

private:
    struct Tag {
        Text element;
        BaseString name;
        BaseString type;
        bool hasName = false;
        bool empty = false;
        bool encoded = false; // content as UTF-16 code units
    };

    // Four hexadecimal digits per code unit.
    BaseString decodedCodeUnits(const Text& hex) {
        if (hex.size() % 4 != 0)
            fail("encoded text whose length is not a multiple of four digits");
        Text units;
        for (size_t i = 0; i < hex.size(); i += 4) {
            unsigned code = 0;
            for (size_t k = i; k < i + 4; ++k) {
                WideChar c = hex[k];
                unsigned digit;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    fail("encoded text holding a character other than a hexadecimal digit");
                code = code * 16 + digit;
            }
            if (code == 0)
                fail("encoded text holding character 0");
            units.push_back(static_cast<WideChar>(code));
        }
        return BaseString(units);
    }

    [[noreturn]] void fail(const char* what) {
        throw Exception(TY_WIDE("The properties file %ls is not well formed (line %d): %s"), m_path,
                        m_line, what);
    }

    bool at(const WideChar* text) const {
        const WideChar* p = m_p;
        for (; *text; ++text, ++p)
            if (p >= m_end || *p != *text)
                return false;
        return true;
    }

    void advance() {
        if (*m_p == '\n')
            ++m_line;
        ++m_p;
    }

    void skipPast(const WideChar* terminator) {
        while (m_p < m_end && !at(terminator))
            advance();
        if (m_p >= m_end)
            fail("unterminated markup");
        for (const WideChar* t = terminator; *t; ++t)
            advance();
    }

    static bool isBlank(WideChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipBlanks() {
        while (m_p < m_end && isBlank(*m_p))
            advance();
    }

    // Blanks and comments.
    void skipMisc() {
        for (;;) {
            skipBlanks();
            if (at(TY_WIDE("<!--")))
                skipPast(TY_WIDE("-->"));
            else
                return;
        }
    }

    static bool isNameChar(WideChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    }

    Text readName() {
        const WideChar* start = m_p;
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        if (m_p == start)
            fail("a name was expected");
        return Text(start, m_p);
    }

    // A reference after "&"; appends its text.
    void readReference(Text& out) {
        ++m_p; // '&'
        const WideChar* start = m_p;
        while (m_p < m_end && *m_p != ';' && m_p - start < 12)
            ++m_p;
        if (m_p >= m_end || *m_p != ';')
            fail("an unterminated reference");
        Text ref(start, m_p);
        ++m_p; // ';'
        if (ref == TY_WIDE("amp"))
            out.push_back('&');
        else if (ref == TY_WIDE("lt"))
            out.push_back('<');
        else if (ref == TY_WIDE("gt"))
            out.push_back('>');
        else if (ref == TY_WIDE("quot"))
            out.push_back('"');
        else if (ref == TY_WIDE("apos"))
            out.push_back('\'');
        else if (ref.size() >= 2 && ref[0] == '#')
            appendCode(out, ref);
        else
            fail("an unknown reference");
    }

    void appendCode(Text& out, const Text& ref) {
        bool hex = ref[1] == 'x' || ref[1] == 'X';
        size_t i = hex ? 2 : 1;
        if (i >= ref.size())
            fail("an empty character reference");
        unsigned long code = 0;
        for (; i < ref.size(); ++i) {
            WideChar c = ref[i];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                fail("a bad character reference");
            code = code * (hex ? 16 : 10) + digit;
            if (code > 0x10FFFF)
                fail("a character reference out of range");
        }
        if (code == 0)
            fail("a reference to character 0");
        if (code > 0xFFFF) {
            code -= 0x10000;
            out.push_back(static_cast<WideChar>(0xD800 + (code >> 10)));
            out.push_back(static_cast<WideChar>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<WideChar>(code));
        }
    }

    Text readAttributeValue() {
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            fail("a quoted attribute value was expected");
        WideChar quote = *m_p++;
        Text value;
        while (m_p < m_end && *m_p != quote) {
            if (*m_p == '<')
                fail("\"<\" in an attribute value");
            if (*m_p == '&')
                readReference(value);
            else {
                value.push_back(*m_p);
                advance();
            }
        }
        if (m_p >= m_end)
            fail("an unterminated attribute value");
        ++m_p;
        return value;
    }

    Tag readStartTag() {
        if (m_p >= m_end || *m_p != '<')
            fail("an element was expected");
        ++m_p;
        Tag tag;
        tag.element = readName();
        for (;;) {
            skipBlanks();
            if (m_p >= m_end)
                fail("an unterminated start tag");
            if (*m_p == '>') {
                ++m_p;
                return tag;
            }
            if (at(TY_WIDE("/>"))) {
                m_p += 2;
                tag.empty = true;
                return tag;
            }
            Text attribute = readName();
            skipBlanks();
            if (m_p >= m_end || *m_p != '=')
                fail("\"=\" was expected after an attribute name");
            ++m_p;
            skipBlanks();
            Text value = readAttributeValue();
            if (attribute == NameAttribute) {
                tag.name = BaseString(value);
                tag.hasName = true;
            } else if (attribute == EncodedNameAttribute) {
                tag.name = decodedCodeUnits(value);
                tag.hasName = true;
            } else if (attribute == TypeAttribute) {
                tag.type = BaseString(value);
            } else if (attribute == EncodingAttribute) {
                if (value != EncodingUtf16)
                    fail("an unknown encoding");
                tag.encoded = true;
            }
        }
    }

    void readEndTag(const WideChar* element) {
        if (!at(TY_WIDE("</")))
            fail("an end tag was expected");
        m_p += 2;
        if (readName() != element)
            fail("an end tag does not match its start tag");
        skipBlanks();
        if (m_p >= m_end || *m_p != '>')
            fail("an unterminated end tag");
        ++m_p;
    }

    // Character data up to the next "<".
    Text readText() {
        Text text;
        while (m_p < m_end && *m_p != '<') {
            if (*m_p == '&')
                readReference(text);
            else {
                text.push_back(*m_p);
                advance();
            }
        }
        return text;
    }

    BaseString readContent(const Tag& tag) {
        Text text = readText();
        return tag.encoded ? decodedCodeUnits(text) : BaseString(text);
    }

    BaseString checkedName(const Tag& tag) {
        if (!tag.hasName || tag.name.isEmpty())
            fail("an element without a name");
        if (tag.name.find(WideChar('/')) != BaseString::npos)
            fail("a name holding \"/\"");
        return tag.name;
    }

    // The properties and nodes inside an element, up to its end tag.
    void readNodeContent(NodeImpl& node, const WideChar* element, unsigned depth) {
        if (depth > MaximumDepth)
            fail("nodes nested too deeply");
        for (;;) {
            skipMisc();
            if (m_p >= m_end)
                fail("the document ends inside an element");
            if (at(TY_WIDE("</"))) {
                readEndTag(element);
                return;
            }
            Tag tag = readStartTag();
            BaseString name = checkedName(tag);
            if (tag.element == NodeElement) {
                NodeImpl* child = node.child(name, true);
                if (!tag.empty)
                    readNodeContent(*child, NodeElement, depth + 1);
            } else if (tag.element == PropertyElement) {
                node.setProperty(name, readValue(tag), iPropertyCollection::SetReplace);
            } else {
                fail("an unknown element");
            }
        }
    }

    std::unique_ptr<iValue> readValue(const Tag& tag) {
        if (tag.type.isEmpty() || tag.type == TypeText) {
            if (tag.empty)
                return std::unique_ptr<iValue>(new TextValue(TY_WIDE("")));
            BaseString text = readContent(tag);
            readEndTag(PropertyElement);
            return std::unique_ptr<iValue>(new TextValue(text.text()));
        }
        if (tag.type != TypeArray)
            fail("an unknown property type");
        std::unique_ptr<StringArrayValue> array(new StringArrayValue());
        if (tag.empty)
            return std::unique_ptr<iValue>(array.release());
        for (;;) {
            skipMisc();
            if (at(TY_WIDE("</"))) {
                readEndTag(PropertyElement);
                return std::unique_ptr<iValue>(array.release());
            }
            Tag item = readStartTag();
            if (item.element != ItemElement)
                fail("an array holds an element other than <item>");
            if (item.empty) {
                array->add(TY_WIDE(""));
                continue;
            }
            BaseString text = readContent(item);
            readEndTag(ItemElement);
            array->add(text.text());
        }
    }

    const WideChar* m_path;
    const WideChar* m_p;
    const WideChar* m_end;
    int m_line = 1;
};

} // namespace

void writePropertyCollection(const iPropertyCollection* collection, const WideChar* path) {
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
    BaseString folder;
    if (kxFileName::ExtractPathname(path, folder) && !folder.isEmpty() &&
        !kxFile::DoesPathExist(folder))
        kxFile::MakeDirectory(folder);
    kxFile file;
    bool ok = file.Open(path, kxFile::ModeReplace, kxFile::EncodingText, true);
    ok = ok && file.WriteString(BaseString(out).text());
    ok = file.Close() && ok;
    if (!ok)
        throw Exception(TY_WIDE("Cannot write the properties file %ls"),
                        path ? path : TY_WIDE("(null)"));
}

Ref<iPropertyCollection> readPropertyCollection(const WideChar* path) {
    kxFile file;
    if (!path || !file.Open(path, kxFile::ModeRead, kxFile::EncodingText, true))
        throw Exception(TY_WIDE("Cannot read the properties file %ls"),
                        path ? path : TY_WIDE("(null)"));
    std::string bytes;
    char buffer[65536];
    size_t count = 0;
    while (file.ReadString(buffer, sizeof buffer, count))
        bytes.append(buffer, count);
    file.Close();
    BaseString text = BaseString::fromUtf8(bytes);
    Ref<iPropertyCollection> collection = newPropertyCollection();
    NodeImpl* root = static_cast<NodeImpl*>(collection->getRoot());
    Reader(path, text.str()).readDocument(*root);
    return collection;
}

BaseString globalPropertiesPath() {
    BaseString path = kxOrvDir::GetDirectory(kxOrvDir::GlobalsDirectory);
    path.append(PATHSEP);
    path.append(ORV_AppGlobals);
    path.append(FileExtension);
    return path;
}

void storeGlobalProperties(const iPropertyCollection* collection) {
    writePropertyCollection(collection, globalPropertiesPath());
}

Ref<iPropertyCollection> loadGlobalProperties() {
    return readPropertyCollection(globalPropertiesPath());
}

} // namespace tessaly
