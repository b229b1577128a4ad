// The host object model: collections as trees, values, references, the component database,
// contexts, and collections stored as XML files.
#include "support/TestServer.h"

#include "host/platform.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Turns a value into a list that compares and prints easily. A null value gives an empty list, the
// same as an array without elements, so tests that must tell the two apart check for null first.
std::vector<std::string> strings(const iValue* value) {
    std::vector<std::string> out;
    if (!value)
        return out;
    Array<BaseString> s;
    // Getting the strings must replace what the array holds; if it appended, "stale" would lead
    // the list and comparisons would fail.
    s.add(W("stale"));
    value->getStrings(s);
    for (const BaseString& x : s)
        out.push_back(U8(x));
    return out;
}

// The order is kept as getPaths gives it, so comparing two of these lists checks the order of
// nodes and properties as well as their names.
std::vector<std::string> paths(const iPropertyCollection& c) {
    Array<BaseString> p;
    c.getPaths(p);
    std::vector<std::string> out;
    for (const BaseString& x : p)
        out.push_back(U8(x));
    return out;
}

typedef std::vector<std::string> Strings;

TEST(PropertyCollection, PathsBecomeNodesAndProperties) {
    Ref<iPropertyCollection> c = newPropertyCollection();
    // The last part names the property and the parts before it name nodes, made on the way: here
    // a, then b below it, with property c.
    c->setPropertyText(TY_WIDE("/a/b/c"), TY_WIDE("one"), iPropertyCollection::SetReplace);
    c->setPropertyText(TY_WIDE("/a/b/d"), TY_WIDE(""), iPropertyCollection::SetReplace);
    StringArrayValue array;
    array.add(TY_WIDE("x"));
    array.add(TY_WIDE("y"));
    c->setPropertyValue(TY_WIDE("/a/e"), &array, iPropertyCollection::SetReplace);
    // A null text still creates the property, with one empty string as its value.
    c->setPropertyText(TY_WIDE("/f"), nullptr, iPropertyCollection::SetReplace);

    iNode* root = c->getRoot();
    EXPECT_EQ(U8(root->getName()), "");
    ASSERT_EQ(root->getPropertyCount(), 1u);
    EXPECT_EQ(U8(root->getProperty(0)->getName()), "f");
    ASSERT_EQ(root->getChildCount(), 1u);
    iNode* a = root->getChild(0);
    EXPECT_EQ(U8(a->getName()), "a");
    ASSERT_EQ(a->getPropertyCount(), 1u);
    EXPECT_EQ(strings(a->getProperty(0)->getValue()), (Strings{"x", "y"}));
    ASSERT_EQ(a->getChildCount(), 1u);
    iNode* b = a->getChild(0);
    // Both properties sit in one node: the second path found a and b already there and used them
    // again.
    ASSERT_EQ(b->getPropertyCount(), 2u);
    EXPECT_EQ(U8(b->getProperty(1)->getName()), "d");
    EXPECT_EQ(b->getChildCount(), 0u);

    // A node's own properties come before those of its children. So "/f", set last, is first
    // because it sits at the root, and "/a/e" comes before the two in b though it was set after
    // them.
    EXPECT_EQ(paths(*c), (Strings{"/f", "/a/e", "/a/b/c", "/a/b/d"}));
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/a/b/c"))), (Strings{"one"}));
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/f"))), (Strings{""}));
    EXPECT_EQ(c->getPropertyValue(TY_WIDE("/a/b")), nullptr); // a node, not a property
    // A step missing in the middle gives null like a missing end, and asking creates nothing.
    EXPECT_EQ(c->getPropertyValue(TY_WIDE("/a/x/c")), nullptr);

    // Valid indexes end one below the count: the root has 1 child and b has 2 properties, so 1 and
    // 2 are the first ones out of range.
    EXPECT_THROW(root->getChild(1), InvalidIndexException);
    EXPECT_THROW(b->getProperty(2), InvalidIndexException);
}

TEST(PropertyCollection, ModesAndInvalidPaths) {
    Ref<iPropertyCollection> c = newPropertyCollection();
    c->setPropertyText(TY_WIDE("/n/first"), TY_WIDE("1"), iPropertyCollection::SetReplace);
    c->setPropertyText(TY_WIDE("/n/second"), TY_WIDE("2"), iPropertyCollection::SetReplace);
    c->setPropertyText(TY_WIDE("/n/first"), TY_WIDE("replaced"), iPropertyCollection::SetReplace);
    // The property exists, so this call leaves "2" in place and is not an error.
    c->setPropertyText(TY_WIDE("/n/second"), TY_WIDE("kept?"), iPropertyCollection::SetIfAbsent);
    EXPECT_EQ(paths(*c), (Strings{"/n/first", "/n/second"})); // a replaced entry keeps its place
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/n/first"))), (Strings{"replaced"}));
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/n/second"))), (Strings{"2"}));

    // The path is good here, so the message is about the mode alone.
    EXPECT_TY_THROW_FIRST(c->setPropertyText(TY_WIDE("/n/x"), TY_WIDE("v"), 3),
                          "Invalid property set mode 3");
    // A path needs a leading slash and no empty part: "" and "a/b" lack the slash, while "/",
    // "/a/", "//a" and "/a//b" each have an empty part. The message quotes the path as given.
    for (const char* bad : {"", "a/b", "/", "/a/", "//a", "/a//b"})
        EXPECT_TY_THROW_FIRST(c->setPropertyText(W(bad), TY_WIDE("v"), 2),
                              std::string("Invalid property path \"") + bad + "\"");
    EXPECT_THROW(c->setPropertyText(nullptr, TY_WIDE("v"), 2), Exception);
    // A null value is refused, unlike a null text, which counts as an empty one.
    EXPECT_THROW(c->setPropertyValue(TY_WIDE("/n/x"), nullptr, 2), Exception);
    // Still the two properties set at the start: no refused call left one behind.
    EXPECT_EQ(paths(*c).size(), 2u);
}

TEST(PropertyCollection, KeepsItsOwnCopyOfAValue) {
    Ref<iPropertyCollection> c = newPropertyCollection();
    {
        // The array is changed after the call and then destroyed with this block, so the check
        // below would fail for a collection that had kept only a pointer to it.
        StringArrayValue array;
        array.add(TY_WIDE("D1"));
        c->setPropertyValue(TY_WIDE("/v/p"), &array, 2);
        array.add(TY_WIDE("D2"));
    }
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/v/p"))), (Strings{"D1"}));
}

TEST(PropertyCollection, FindNodesInPreOrder) {
    Ref<iPropertyCollection> c = newPropertyCollection();
    // Three nodes are called x: one in a, one at the top and one inside that. Node a is made
    // first, so its x comes first in the walk although it lies deeper than the next.
    c->setPropertyText(TY_WIDE("/a/x/p"), TY_WIDE("deep"), 2);
    c->setPropertyText(TY_WIDE("/x/q"), TY_WIDE("shallow"), 2);
    c->setPropertyText(TY_WIDE("/x/x/r"), TY_WIDE("inner"), 2);
    NodeReferenceSet found;
    // The search goes on below a node that matches, which is how the x inside x is found right
    // after its parent.
    EXPECT_EQ(c->getRoot()->findNodes(TY_WIDE("x"), found), 3u);
    ASSERT_EQ(found.getSize(), 3u);
    EXPECT_EQ(U8(found[0]->getProperty(0)->getName()), "p");
    EXPECT_EQ(U8(found[1]->getProperty(0)->getName()), "q");
    EXPECT_EQ(U8(found[2]->getProperty(0)->getName()), "r");
    EXPECT_THROW(found[3], InvalidIndexException);

    NodeReferenceSet none;
    EXPECT_EQ(c->getRoot()->findNodes(TY_WIDE("missing"), none), 0u);
    EXPECT_EQ(none.getSize(), 0u);
}

TEST(ObjectCreation, KnownClassesAndInterfaces) {
    Ref<iObject> object = newInstance(PropertyCollectionClass);
    ASSERT_TRUE(object);
    EXPECT_NE(object->queryInterface(iPropertyCollection::Tag), nullptr);
    // Asking for the base interface gives back the very same address, so pointers got that way can
    // be compared for identity.
    EXPECT_EQ(object->queryInterface(iObject::Tag), static_cast<void*>(object.get()));
    // An unknown tag, like a null one, gives null and no exception; an unknown class name does
    // throw.
    EXPECT_EQ(object->queryInterface("tessaly.iNothing"), nullptr);
    EXPECT_EQ(object->queryInterface(nullptr), nullptr);
    EXPECT_TY_THROW_FIRST(newInstance("Orvane.data.Nothing"), "Unknown class Orvane.data.Nothing");
}

// A collection that counts its references and lives on the stack.
class CountingCollection : public iPropertyCollection {
public:
    // Starts at 0 and counts what others hold, since the test itself takes no reference.
    int references = 0;
    void AddRef() override { ++references; }
    // Only counts down and deletes nothing: the object is on the stack, and its count must stay
    // readable at 0.
    void Release() override { --references; }
    void* queryInterface(const char*) override { return nullptr; }
    void setPropertyText(const WideChar*, const WideChar*, int) override {}
    void setPropertyValue(const WideChar*, const iValue*, int) override {}
    const iValue* getPropertyValue(const WideChar*) const override { return nullptr; }
    void getPaths(Array<BaseString>& p) const override { p.clear(); }
    iNode* getRoot() const override { return nullptr; }
};

TEST(ComponentDatabase, TakesAndReleasesItsOwnReferences) {
    // Declared outside the block so that they outlive the database, whose last release is read
    // after the block ends.
    CountingCollection first, second;
    {
        ComponentDB db;
        EXPECT_FALSE(db.hasEntry(ORV_AppGlobals));
        db.storeCollection(ORV_AppGlobals, &first);
        EXPECT_EQ(first.references, 1);
        EXPECT_EQ(db.getCollection(ORV_AppGlobals), &first);
        db.storeCollection(ORV_AppGlobals, &first); // again: still one reference
        EXPECT_EQ(first.references, 1);
        // Replacing an entry lets go of the old collection and takes hold of the new one in the
        // same call.
        db.storeCollection(ORV_AppGlobals, &second);
        EXPECT_EQ(first.references, 0);
        EXPECT_EQ(second.references, 1);
        // Storing null releases the collection but keeps the name: hasEntry stays true while
        // getCollection gives null, so the two answer different questions.
        db.storeCollection(ORV_AppGlobals, nullptr);
        EXPECT_EQ(second.references, 0);
        EXPECT_TRUE(db.hasEntry(ORV_AppGlobals));
        EXPECT_EQ(db.getCollection(ORV_AppGlobals), nullptr);
        db.storeCollection(TY_WIDE("Other"), &first);
        EXPECT_EQ(db.getCollection(TY_WIDE("other")), nullptr); // names are exact
    }
    // The entry "Other" still held first when the block ended, so the count returns to 0 only if
    // the database releases its entries on destruction.
    EXPECT_EQ(first.references, 0);
}

TEST(ComponentDatabase, KeepsACollectionAliveForAContext) {
    ComponentDB db;
    {
        Ref<iPropertyCollection> c = newPropertyCollection();
        c->setPropertyText(TY_WIDE("/tessaly_data/v/p"), TY_WIDE("D"), 2);
        db.storeCollection(ORV_AppGlobals, c.get());
    } // the database's reference is now the only one
    ExecutionContext context(db);
    NodeReferenceSet found;
    // The set path is "/tessaly_data/v/p": the node found has v as child 0, and v has p as
    // property 0.
    context.getPropertyTree()->findNodes(TY_WIDE("tessaly_data"), found);
    ASSERT_EQ(found.getSize(), 1u);
    EXPECT_EQ(strings(found[0]->getChild(0)->getProperty(0)->getValue()), (Strings{"D"}));

    // A database without the entry and a null collection both lead to an empty tree, so users of a
    // context need no test for null before they walk it.
    ComponentDB empty;
    ExecutionContext none(empty);
    ExecutionContext null(static_cast<iPropertyCollection*>(nullptr));
    for (iContext* c : {static_cast<iContext*>(&none), static_cast<iContext*>(&null)}) {
        ASSERT_NE(c->getPropertyTree(), nullptr);
        EXPECT_EQ(c->getPropertyTree()->getChildCount(), 0u);
    }
}

class PropertyFile : public test::ServerTest {
protected:
    // The base fixture is complete before this body runs, so server can be used here. The
    // directory is set through the class and not on an object, so every test sets it anew to its
    // own folder.
    PropertyFile() { kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, server.path("globals")); }
};

TEST_F(PropertyFile, TextsSurviveTheRoundTripExactly) {
    // Half of a surrogate pair on its own is no character: neither UTF-8 nor XML has a form for
    // it, yet the text must come back unchanged.
    const WideChar loneHigh[] = {'a', 0xD800, 'b', 0};
    const WideChar loneLow[] = {0xDC00, 0};
    const WideChar pair[] = {0xD83D, 0xDE00, 0}; // outside the basic plane
    // XML 1.0 forbids 0x01 and 0x1F even as references, while 0x7F is allowed, so one text mixes
    // both sorts.
    const WideChar control[] = {'x', 0x01, 0x1F, 0x7F, 'y', 0};
    // Each text aims at one way to lose data: no content, markup characters, something that
    // already looks escaped, outer blanks, line ends, units outside any character, and sequences
    // that close or open other XML constructs.
    std::vector<BaseString> texts = {
        W(""),
        W("plain"),
        W("a & b < c > d"),
        W("\"quoted\" and 'single'"),
        W("&amp; not a reference"),
        W("  padded  "),
        W("line\nbreak\r\nand\ttab"),
        W("äöü ∑ 中文"),
        BaseString(loneHigh),
        BaseString(loneLow),
        BaseString(pair),
        BaseString(control),
        W("]]> <!-- --> <?pi?>"),
        W("C:\\Data\\x"),
    };
    Ref<iPropertyCollection> c = newPropertyCollection();
    StringArrayValue array;
    // Every text is stored twice, as a property of its own and as an element of one array, so both
    // forms in the file have to carry it.
    for (size_t i = 0; i < texts.size(); ++i) {
        BaseString path = W("/node/p" + std::to_string(i));
        c->setPropertyText(path, texts[i], 2);
        array.add(texts[i]);
    }
    c->setPropertyValue(TY_WIDE("/node/all"), &array, 2);
    // An array without elements must come back as an array and not turn into one empty text, which
    // would look much alike in the file.
    StringArrayValue empty;
    c->setPropertyValue(TY_WIDE("/node/none"), &empty, 2);
    // Names are texts too.
    c->setPropertyText(W("/n \"&<>' ä\t/prop \"&<>'\n"), TY_WIDE("named"), 2);
    c->setPropertyText(TY_WIDE("/top"), TY_WIDE("root property"), 2);

    storeGlobalProperties(c.get());
    std::string file = server.readFile("globals/AppGlobals.xml");
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // file begins.
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<properties>\n", 0), 0u);
    // The ampersand of "&amp;" is escaped again, giving "&amp;amp;"; otherwise reading would turn
    // that text into a bare "&".
    for (const char* escaped :
         {"a &amp; b &lt; c &gt; d", "&quot;quoted&quot; and &apos;single&apos;",
          "&amp;amp; not a reference", "break&#xD;\nand"})
        EXPECT_NE(file.find(escaped), std::string::npos) << escaped;
    EXPECT_EQ(file.find('\r'), std::string::npos); // a reader would fold a raw one

    Ref<iPropertyCollection> back = loadGlobalProperties();
    EXPECT_EQ(paths(*back), paths(*c));
    for (size_t i = 0; i < texts.size(); ++i) {
        const iValue* v = back->getPropertyValue(W("/node/p" + std::to_string(i)));
        ASSERT_NE(v, nullptr) << i;
        Array<BaseString> s;
        v->getStrings(s);
        ASSERT_EQ(s.getSize(), 1u);
        // Compared as wide text and not through U8, since UTF-8 has no form for the lone
        // surrogates among the texts.
        EXPECT_TRUE(s[0] == texts[i]) << i << ": " << U8(s[0]);
    }
    const iValue* all = back->getPropertyValue(TY_WIDE("/node/all"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getKind(), iValue::KindStringArray);
    Array<BaseString> s;
    all->getStrings(s);
    ASSERT_EQ(s.getSize(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(s[i] == texts[i]) << i;
    // Null is ruled out first, because strings() gives an empty list for a missing property too.
    const iValue* none = back->getPropertyValue(TY_WIDE("/node/none"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getKind(), iValue::KindStringArray);
    EXPECT_EQ(strings(none), Strings{});
    EXPECT_EQ(strings(back->getPropertyValue(W("/n \"&<>' ä\t/prop \"&<>'\n"))),
              (Strings{"named"}));
}

// Every character of the document is one XML 1.0 allows, and so is every character reference.
std::string notXml10(const std::string& document) {
    // What matters is the gaps: control characters other than tab, line feed and carriage return,
    // the surrogates D800 to DFFF, and FFFE and FFFF.
    auto isChar = [](unsigned long c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    };
    std::u32string chars;
    for (size_t i = 0; i < document.size();) {
        unsigned char b = static_cast<unsigned char>(document[i]);
        // The first byte tells the length: 0xC3 gives 2. A byte from 0x80 to 0xBF can only
        // continue a character, so it gives 0 and is refused.
        int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        // The second test stops a sequence cut off by the end of the document before bytes past it
        // are read.
        if (n == 0 || i + n > document.size())
            return "bad UTF-8 at byte " + std::to_string(i);
        // The mask keeps the lead byte's payload: for C3 A9, n is 2 and the mask 0x1F, leaving 3;
        // the loop then makes 3 * 64 + 0x29 = 0xE9, which is "é".
        unsigned long c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(document[i + k]) & 0x3F);
        // This also catches a surrogate written as three bytes: ED A0 80 decodes to D800, which
        // falls in the gap.
        if (!isChar(c))
            return "character " + std::to_string(c) + " at byte " + std::to_string(i);
        chars.push_back(static_cast<char32_t>(c));
        i += n;
    }
    // A second pass is needed because "&#1;" is made of allowed characters while naming one that
    // is not.
    for (size_t at = document.find("&#"); at != std::string::npos;
         at = document.find("&#", at + 1)) {
        size_t end = document.find(';', at);
        bool hex = document[at + 2] == 'x';
        // For "&#xD;" three characters are skipped and "D" is read in base 16, giving 13. The
        // number ends at the first character that is no digit of the base, here the semicolon.
        unsigned long c =
            std::stoul(document.substr(at + (hex ? 3 : 2), end), nullptr, hex ? 16 : 10);
        if (!isChar(c))
            return "reference " + document.substr(at, end - at + 1);
    }
    // Empty means nothing was found; otherwise the text says what and where, so a failed
    // comparison prints the reason.
    return "";
}

TEST_F(PropertyFile, EveryCodeUnitIsStoredWellFormedAndReadBack) {
    // each code unit 1..0xFFFF alone (lone surrogates among them), all of them in one text, and
    // names holding what XML cannot hold
    StringArrayValue each;
    BaseString::Storage all;
    // Starts at 1 because a zero unit would end the text instead of being part of it.
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        WideChar unit[] = {static_cast<WideChar>(c), 0};
        each.add(unit);
        // In rising order only DBFF and DC00 meet as a high and a low surrogate, forming the
        // single character 10FC00; the other surrogates in this text stand alone, so it mixes both
        // cases.
        all.push_back(static_cast<WideChar>(c));
    }
    const WideChar controlName[] = {'g', 0x01, 0x1B, 0xFFFE, 0};
    const WideChar surrogateName[] = {'v', 0xDC00, 'x', 0xD800, 0};
    Ref<iPropertyCollection> c = newPropertyCollection();
    c->setPropertyValue(TY_WIDE("/units/each"), &each, 2);
    c->setPropertyText(TY_WIDE("/units/all"), BaseString(all).text(), 2);
    // The first name becomes a node and the second a property, so both kinds of name have to carry
    // units that XML cannot.
    BaseString named = BaseString(TY_WIDE("/")) + surrogateName + TY_WIDE("/") + controlName;
    c->setPropertyText(named, BaseString(controlName).text(), 2);
    c->setPropertyText(TY_WIDE("/units/plain"), TY_WIDE("a\tb & c"), 2);

    storeGlobalProperties(c.get());
    std::string file = server.readFile("globals/AppGlobals.xml");
    EXPECT_EQ(notXml10(file), "");
    EXPECT_NE(file.find("<property name=\"plain\" type=\"text\">a\tb &amp; c</property>"),
              std::string::npos); // what XML can hold stays readable
    // The outside check runs only where xmllint is installed: "command -v" succeeds only if the
    // shell finds it. Elsewhere the check above stands alone.
    if (!platform::isWindows() && std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        // and a real XML parser agrees
        std::string command =
            "xmllint --noout '" + server.nativePath("globals/AppGlobals.xml") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    Ref<iPropertyCollection> back = loadGlobalProperties();
    EXPECT_EQ(paths(*back), paths(*c));
    Array<BaseString> got;
    back->getPropertyValue(TY_WIDE("/units/each"))->getStrings(got);
    ASSERT_EQ(got.getSize(), 0xFFFFu);
    // Differences are counted and reported once; a check inside the loop could print tens of
    // thousands of failures.
    size_t differing = 0;
    // The element for unit u is at u - 1, as the list begins with unit 1. The length is tested
    // first, so an empty text is not indexed.
    for (unsigned u = 1; u <= 0xFFFF; ++u)
        if (!(got[u - 1].length() == 1 && got[u - 1][0] == static_cast<WideChar>(u)))
            ++differing;
    EXPECT_EQ(differing, 0u);
    back->getPropertyValue(TY_WIDE("/units/all"))->getStrings(got);
    ASSERT_EQ(got.getSize(), 1u);
    EXPECT_TRUE(got[0].str() == all);
    const iValue* v = back->getPropertyValue(named);
    ASSERT_NE(v, nullptr);
    v->getStrings(got);
    ASSERT_EQ(got.getSize(), 1u);
    EXPECT_TRUE(got[0] == BaseString(controlName));
}

TEST_F(PropertyFile, NullOrEmptyCollectionIsAnEmptyDocument) {
    storeGlobalProperties(nullptr); // the folder is made as well
    EXPECT_EQ(server.readFile("globals/AppGlobals.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<properties/>\n");
    Ref<iPropertyCollection> back = loadGlobalProperties();
    EXPECT_EQ(paths(*back), Strings{});
    EXPECT_EQ(back->getRoot()->getChildCount(), 0u);
}

TEST_F(PropertyFile, ReaderAcceptsCommentsReferencesAndEmptyElements) {
    // One document gathers the liberties a person may take: a byte order mark, single quotes,
    // comments outside and inside the root, a property with no type, and empty elements in short
    // form.
    server.writeFile("in.xml", "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- made by hand -->\n"
                               "<properties>\n"
                               " <node name='v'><!-- c --><property name='a' type='text'/>"
                               "<property name=\"b\">x&#65;&#x42;&#x1F600;</property>"
                               "<property name='c' type='array'><item/><item>i</item></property>"
                               "</node>\n <node name='empty'/>\n"
                               "</properties>\n<!-- end -->\n");
    Ref<iPropertyCollection> c = readPropertyCollection(server.path("in.xml"));
    EXPECT_EQ(paths(*c), (Strings{"/v/a", "/v/b", "/v/c"}));
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/v/a"))), (Strings{""}));
    // The references are decimal 65 for A, hexadecimal 42 for B and 1F600 for a character of four
    // UTF-8 bytes; property b, which names no type, is read as one text.
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/v/b"))), (Strings{"xAB\xF0\x9F\x98\x80"}));
    // An empty item counts as an element holding an empty string and is not dropped.
    EXPECT_EQ(strings(c->getPropertyValue(TY_WIDE("/v/c"))), (Strings{"", "i"}));
    // The node without properties is kept, though no path in the list above shows it.
    ASSERT_EQ(c->getRoot()->getChildCount(), 2u);
    EXPECT_EQ(U8(c->getRoot()->getChild(1)->getName()), "empty");
}

TEST_F(PropertyFile, MalformedDocumentsAreRefused) {
    // Two thousand nodes opened and none closed: the reader has to end in its ordinary exception
    // however deep the nesting goes. The string is declared here because the array below keeps a
    // pointer into it.
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<node name='n'>";
    // The cases cover a wrong, missing or second root, bad nesting, bad names and types, broken
    // references, and stray text. Those marked utf-16 give three digits, a letter that is no
    // hexadecimal digit, and a zero unit; the misspelt length in a name has only two digits.
    const char* documents[] = {
        "",
        "plain text",
        "<other/>",
        "<properties>",
        "<properties><node name='a'></properties>",
        "<properties><node name='a'/></node></properties>",
        "<properties><node/></properties>",
        "<properties><node name=''/></properties>",
        "<properties><node name='a/b'/></properties>",
        "<properties><property name='p' type='number'>1</property></properties>",
        "<properties><property name='p'>a<b</property></properties>",
        "<properties><property name='p'>&unknown;</property></properties>",
        "<properties><property name='p'>&#0;</property></properties>",
        "<properties><property name='p'>&#x110000;</property></properties>",
        "<properties><property name='p'>&#xZZ;</property></properties>",
        "<properties><property name='p'>&amp</property></properties>",
        "<properties><property name='p' type='array'>text</property></properties>",
        "<properties><property name='p' type='array'><other/></property></properties>",
        "<properties><node name=a/></properties>",
        "<properties><node name='a' </properties>",
        "<properties><!-- open </properties>",
        "<properties/><properties/>",
        "<properties/>trailing",
        "<properties><unknown name='x'/></properties>",
        "<properties><property name='p' encoding='utf-16'>004</property></properties>",
        "<properties><property name='p' encoding='utf-16'>00G1</property></properties>",
        "<properties><property name='p' encoding='utf-16'>0000</property></properties>",
        "<properties><property name='p' encoding='utf-8'>a</property></properties>",
        "<properties><node name-utf-16='12'/></properties>",
        deep.c_str(),
    };
    for (const char* document : documents) {
        server.writeFile("bad.xml", document);
        try {
            readPropertyCollection(server.path("bad.xml"));
            // Reached only when nothing was thrown. The document is cut to 80 characters, since
            // the nested one would fill the log.
            ADD_FAILURE() << "accepted: " << std::string(document).substr(0, 80);
        } catch (const Exception& e) {
            // The wording is checked so that a failure of another kind, such as a file that cannot
            // be read, does not pass for a refusal of the contents.
            EXPECT_NE(U8(e.getMessage(0)).find("is not well formed"), std::string::npos)
                << U8(e.getMessage(0));
        }
    }
}

TEST_F(PropertyFile, UnreadableOrUnwritableFilesAreErrors) {
    // Nothing has been stored in this test's folder yet, so the missing file is the reason for the
    // error.
    EXPECT_TY_THROW_FIRST(loadGlobalProperties(),
                          "Cannot read the properties file " + U8(globalPropertiesPath()));

    Ref<iPropertyCollection> c = newPropertyCollection();
    c->setPropertyText(TY_WIDE("/a/b"), TY_WIDE("first"), 2);
    storeGlobalProperties(c.get());
    std::string before = server.readFile("globals/AppGlobals.xml");
    // The collection now differs from the file, so a write that got through, wholly or in part,
    // would show in the comparison at the end.
    c->setPropertyText(TY_WIDE("/a/b"), TY_WIDE("second"), 2);
    // Armed after the first store has succeeded, so the fault falls on the second one, when there
    // is an older file to lose.
    host::Faults::failNext(host::FileOp::Write, TY_WIDE("AppGlobals.xml"));
    EXPECT_TY_THROW_FIRST(storeGlobalProperties(c.get()),
                          "Cannot write the properties file " + U8(globalPropertiesPath()));
    EXPECT_EQ(server.readFile("globals/AppGlobals.xml"), before); // replaced whole or not at all
}

} // namespace
} // namespace tessaly
