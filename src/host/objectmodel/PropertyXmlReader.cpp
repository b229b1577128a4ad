// Reads the XML documents of property collections.
#include "host/objectmodel/PropertyXml.h"

#include "tessaly/Exception.h"

#include <memory>

namespace tessaly {
namespace objectmodel {
namespace xml {

namespace {

// Deeper documents are refused rather than read by deep recursion.
const unsigned MaximumDepth = 1024;

// A recursive descent parser that makes a single pass over the text. The read functions each
// consume one construct starting at m_p and leave m_p just behind it, and nodes and values enter
// the tree as they are met. The first error throws through fail, so no function returns an error
// code.
class Reader {
public:
    Reader(const WideChar* path, const Text& text)
        : m_path(path), m_p(text.data()), m_end(text.data() + text.size()) {}

    void readDocument(NodeImpl& root) {
        skipMisc();
        // The XML declaration is skipped unread. An encoding named there has no effect, because
        // the text has already been decoded when it gets here.
        if (m_p < m_end && m_p[0] == '<' && m_p + 1 < m_end && m_p[1] == '?') {
            skipPast(TY_WIDE("?>"));
            skipMisc();
        }
        Tag tag = readStartTag();
        if (tag.element != DocumentElement)
            fail("the document element is not <properties>");
        // <properties/> has no end tag to look for, and leaves the root as it was.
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
        // Checked first, so the inner loop can read four digits at a time without passing the end.
        // "00410042" has eight digits and gives the two units 0x0041 and 0x0042, "AB". Empty input
        // gives an empty text.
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
            // Values and names are passed on as null-terminated text, which a zero unit would cut
            // short.
            if (code == 0)
                fail("encoded text holding character 0");
            units.push_back(static_cast<WideChar>(code));
        }
        return BaseString(units);
    }

    // Being marked as never returning lets callers go on without a return or an else, and lets
    // digit stay unset in the branches that end here.
    [[noreturn]] void fail(const char* what) {
        throw Exception(TY_WIDE("The properties file %ls is not well formed (line %d): %s"), m_path,
                        m_line, what);
    }

    // Looks ahead without moving, and is false when the text ends before the whole marker has been
    // seen.
    bool at(const WideChar* text) const {
        const WideChar* p = m_p;
        for (; *text; ++text, ++p)
            if (p >= m_end || *p != *text)
                return false;
        return true;
    }

    // Needs m_p < m_end. Steps over characters that may be line feeds go through here, so that
    // m_line stays right for error messages; fixed markup and names, which hold none, are passed
    // by moving m_p directly.
    void advance() {
        if (*m_p == '\n')
            ++m_line;
        ++m_p;
    }

    // Moves behind the terminator, not just up to it. Reaching the end of the text without finding
    // it is an error.
    void skipPast(const WideChar* terminator) {
        while (m_p < m_end && !at(terminator))
            advance();
        if (m_p >= m_end)
            fail("unterminated markup");
        for (const WideChar* t = terminator; *t; ++t)
            advance();
    }

    static bool isXmlSpace(WideChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipBlanks() {
        while (m_p < m_end && isXmlSpace(*m_p))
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

    // Narrower than XML itself: only ASCII letters, digits and four signs, which covers every
    // element and attribute name this format uses.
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
        // The limit of 12 characters stops a stray "&" from swallowing the text up to some distant
        // semicolon.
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

    // ref comes without "&" and ";", as in "#65" or "#x41", which both give "A".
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
            // Tested after every digit, so code is at most 0x10FFFF before the next multiplication
            // and cannot overflow, however many digits follow.
            if (code > 0x10FFFF)
                fail("a character reference out of range");
        }
        if (code == 0)
            fail("a reference to character 0");
        // Characters above 0xFFFF take a surrogate pair. For 0x1F600 the remainder is 0xF600: its
        // upper bits give 0xD800 + 0x3D = 0xD83D, its lower ten bits 0xDC00 + 0x200 = 0xDE00.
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
        // The value ends at the same kind of quote that opened it, so the other kind may stand
        // inside it unescaped.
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

    // For <x/> it sets empty, and the caller must then not look for content or an end tag.
    // Attributes it does not know are parsed and dropped, so they do no harm to reading.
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
                // Refused rather than ignored, since the content would otherwise be taken
                // literally and give a wrong value.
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
        // Blanks and line ends are kept as they stand, because they are part of the value.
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
        // A slash separates the names in a path, so splitPath could never produce such a name and
        // the element could not be reached.
        if (tag.name.find(WideChar('/')) != BaseString::npos)
            fail("a name holding \"/\"");
        return tag.name;
    }

    // The properties and nodes inside an element, up to its end tag.
    void readNodeContent(NodeImpl& node, const WideChar* element, unsigned depth) {
        // The document element is depth 1 and its nodes are depth 2, so nodes with content can
        // nest 1023 deep. An empty <node/> makes no further call and is not counted.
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
                // Finds a node of that name if there is one already, so two <node> elements with
                // the same name under one parent are merged.
                NodeImpl* child = node.child(name, true);
                if (!tag.empty)
                    readNodeContent(*child, NodeElement, depth + 1);
            } else if (tag.element == PropertyElement) {
                // With SetReplace, the later of two properties with the same name wins.
                node.setProperty(name, readValue(tag), iPropertyCollection::SetReplace);
            } else {
                fail("an unknown element");
            }
        }
    }

    std::unique_ptr<iValue> readValue(const Tag& tag) {
        // A property without a type is read as text.
        if (tag.type.isEmpty() || tag.type == TypeText) {
            if (tag.empty)
                return std::unique_ptr<iValue>(new TextValue(TY_WIDE("")));
            BaseString text = readContent(tag);
            readEndTag(PropertyElement);
            return std::unique_ptr<iValue>(new TextValue(text.text()));
        }
        if (tag.type != TypeArray)
            fail("an unknown property type");
        // Held by a unique_ptr while the items are read, so it is freed when a bad item throws;
        // release hands it over at the end.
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
                // An empty <item/> still counts as an entry, so the array keeps its length and
                // order.
                array->add(TY_WIDE(""));
                continue;
            }
            BaseString text = readContent(item);
            readEndTag(ItemElement);
            array->add(text.text());
        }
    }

    // The three pointers are borrowed, so path and text must outlive the reader. read meets this
    // by using a temporary reader within one statement.
    const WideChar* m_path;
    const WideChar* m_p;
    const WideChar* m_end;
    int m_line = 1;
};

} // namespace

// Adds to what root already holds, and an error leaves behind whatever was read before it.
// readPropertyCollection therefore starts with a new collection, which is dropped when this
// throws.
void read(const WideChar* path, const Text& text, NodeImpl& root) {
    Reader(path, text).readDocument(root);
}

} // namespace xml
} // namespace objectmodel
} // namespace tessaly
