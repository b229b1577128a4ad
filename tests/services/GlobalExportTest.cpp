// The global-properties export: entries, the PackageState rule, data folders, references and
// failures.
#include "support/TestServer.h"

#include "host/objectmodel/ClassFactory.h"
#include "packaging/packageutils.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

#include <cstring>

namespace tessaly {
namespace {

using test::U8;
using test::W;

// Runs ExportPackageGlobalProperties on packages set up on a test server and checks what the
// component database then holds under ORV_AppGlobals. A test writes package configurations, marks
// packages active or embedded, exports, and reads the collection back as plain strings. Two tests
// replace the class factory for the property collection, so that the export works on a local
// object whose reference count can be read. Such an object reaches its factory through a
// file-level pointer, which has to be set before the export runs.
typedef std::vector<std::string> Strings;

Strings paths(const iPropertyCollection* c) {
    Array<BaseString> p;
    c->getPaths(p);
    Strings out;
    for (const BaseString& x : p)
        out.push_back(U8(x));
    return out;
}

// An absent path gives the text "(missing)", so it cannot be mistaken for an entry with an empty
// text, which gives one empty string.
Strings strings(const iPropertyCollection* c, const char* path) {
    const iValue* value = c->getPropertyValue(W(path));
    Strings out;
    if (!value)
        return {"(missing)"};
    Array<BaseString> s;
    value->getStrings(s);
    for (const BaseString& x : s)
        out.push_back(U8(x));
    return out;
}

// A collection that counts the references taken on it and lives as long as the test says.
class TrackedCollection : public iPropertyCollection {
public:
    // Release only lowers the count and deletes nothing, so the object can stand on the test's
    // stack and its count can still be read at zero.
    int references = 0;
    void AddRef() override { ++references; }
    void Release() override { --references; }
    // Compares the tag by content and gives null for a null or different one. The count is not
    // touched here.
    void* queryInterface(const char* tag) override {
        return tag && std::strcmp(tag, iPropertyCollection::Tag) == 0
                   ? static_cast<iPropertyCollection*>(this)
                   : nullptr;
    }
    void setPropertyText(const WideChar* p, const WideChar* t, int m) override {
        m_inner->setPropertyText(p, t, m);
    }
    void setPropertyValue(const WideChar* p, const iValue* v, int m) override {
        m_inner->setPropertyValue(p, v, m);
    }
    const iValue* getPropertyValue(const WideChar* p) const override {
        return m_inner->getPropertyValue(p);
    }
    void getPaths(Array<BaseString>& p) const override { m_inner->getPaths(p); }
    iNode* getRoot() const override { return m_inner->getRoot(); }

private:
    // Holds the entries for the forwarding methods above, so that this class adds nothing but the
    // counting.
    Ref<iPropertyCollection> m_inner = newPropertyCollection();
};

// An object without the collection interface.
class BareObject : public iObject {
public:
    int references = 0;
    void AddRef() override { ++references; }
    void Release() override { --references; }
    // Denies every interface, so a request for the collection gives null although the object
    // itself exists.
    void* queryInterface(const char*) override { return nullptr; }
};

// The factories take no arguments, so the object to hand out is passed through these pointers.
// They own nothing and point to a test's local variable.
TrackedCollection* s_tracked = nullptr;
BareObject* s_bare = nullptr;
Ref<iObject> trackedFactory() {
    return Ref<iObject>(s_tracked);
}
Ref<iObject> bareFactory() {
    return Ref<iObject>(s_bare);
}

class GlobalExport : public test::ServerTest {
protected:
    // Registers null for the class after each test. A factory left in place would hand the next
    // test a pointer to a local that is gone.
    ~GlobalExport() override { objectmodel::setClassFactory(PropertyCollectionClass, nullptr); }
    // Looks for the entry first, because a null result can also come from an entry that holds a
    // null collection. A failed EXPECT_TRUE does not stop the test, so a caller that lists the
    // paths first asserts that the result is not null.
    iPropertyCollection* exported() {
        EXPECT_TRUE(db.hasEntry(ORV_AppGlobals));
        return db.getCollection(ORV_AppGlobals);
    }
    ComponentDB db;
};

TEST_F(GlobalExport, GlobalEntriesAndThePackageStateRule) {
    // An empty PackageState is filled with the package's state. PackageStateX stays empty, which
    // shows that the whole name has to match, not just its beginning.
    server.addPackage("v/p", "global Colour red\nglobal PackageState\nglobal Empty\n"
                             "global PackageStateX\n");
    server.setActive("v/p");
    // The name matches in any letter case, and the exported path keeps the spelling of the
    // configuration.
    server.addPackage("w/e", "global packagestate\n");
    server.setEmbedded("w/e");
    server.addPackage("x/both", "global PACKAGESTATE\n");
    server.setActive("x/both");
    // The package is now both active and embedded; Active is the state expected below.
    server.setEmbedded("x/both");
    // A value written in the configuration wins over the state: busy is kept although the package
    // is embedded.
    server.addPackage("y/written", "global PackageState busy\n");
    server.setEmbedded("y/written");

    packageutils::ExportPackageGlobalProperties(&db);
    iPropertyCollection* c = exported();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(paths(c),
              (Strings{"/v/p/Colour", "/v/p/PackageState", "/v/p/Empty", "/v/p/PackageStateX",
                       "/w/e/packagestate", "/x/both/PACKAGESTATE", "/y/written/PackageState"}));
    EXPECT_EQ(strings(c, "/v/p/Colour"), Strings{"red"});
    EXPECT_EQ(strings(c, "/v/p/PackageState"), Strings{"Active"});
    EXPECT_EQ(strings(c, "/v/p/Empty"), Strings{""});
    EXPECT_EQ(strings(c, "/v/p/PackageStateX"), Strings{""});
    EXPECT_EQ(strings(c, "/w/e/packagestate"), Strings{"Embedded"});
    EXPECT_EQ(strings(c, "/x/both/PACKAGESTATE"), Strings{"Active"});
    EXPECT_EQ(strings(c, "/y/written/PackageState"), Strings{"busy"});
}

// The number of data lines decides the kind of the entry: one gives a text, as for a/one, two give
// an array in the order written, as for a/two, and none gives no entry, as for b/nothing.
TEST_F(GlobalExport, DataFoldersAsTextOrArray) {
    server.addPackage("a/one", "global G 1\ndata C:\\One\n");
    server.setActive("a/one");
    server.addPackage("a/two", "data C:\\Two\\First\ndata C:\\Two\\Second\nglobal G 2\n");
    server.setEmbedded("a/two");
    server.addPackage("b/nothing", "name nothing\n");
    server.setActive("b/nothing");
    // Not installed: not visited, so not even its broken configuration is noticed.
    server.addPackage("c/uninstalled", "global G 3\ndata C:\\Three\n");
    // A folder stands where the configuration file belongs, so an attempt to read it would end the
    // export with an exception.
    server.makeFolder("apps/c/broken/package.conf");

    packageutils::ExportPackageGlobalProperties(&db);
    iPropertyCollection* c = exported();
    ASSERT_NE(c, nullptr);
    // Each package's globals come before its data entry.
    EXPECT_EQ(paths(c),
              (Strings{"/a/one/G", "/a/two/G", "/tessaly_data/a/one", "/tessaly_data/a/two"}));
    // The strings helper gives the same result for a text and for an array of one element, so the
    // kind has to be checked separately.
    const iValue* one = c->getPropertyValue(TY_WIDE("/tessaly_data/a/one"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->getKind(), iValue::KindText);
    EXPECT_EQ(strings(c, "/tessaly_data/a/one"), Strings{"C:\\One"});
    const iValue* two = c->getPropertyValue(TY_WIDE("/tessaly_data/a/two"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->getKind(), iValue::KindStringArray);
    EXPECT_EQ(strings(c, "/tessaly_data/a/two"), (Strings{"C:\\Two\\First", "C:\\Two\\Second"}));
}

TEST_F(GlobalExport, NothingToExportStoresAnEmptyCollection) {
    server.addPackage("a/x", "name x\n");
    server.setActive("a/x");
    packageutils::ExportPackageGlobalProperties(&db);
    iPropertyCollection* c = exported();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(paths(c), Strings{});
}

TEST_F(GlobalExport, WithoutACollectionInterface) {
    BareObject bare;
    s_bare = &bare;
    // From here on the export receives an object that it cannot use as a collection.
    objectmodel::setClassFactory(PropertyCollectionClass, bareFactory);

    // Nothing to write: the database receives a null collection.
    server.addPackage("a/x", "name x\n");
    server.setActive("a/x");
    packageutils::ExportPackageGlobalProperties(&db);
    EXPECT_TRUE(db.hasEntry(ORV_AppGlobals));
    EXPECT_EQ(db.getCollection(ORV_AppGlobals), nullptr);
    EXPECT_EQ(bare.references, 0);

    // Something to write: the first write fails, and nothing more is stored.
    ComponentDB other;
    for (const char* config : {"global G 1\n", "data C:\\D\n"}) {
        // Replaces the configuration of a package that is already active. The exception shows that
        // the export reads the new text, since the old one gave it nothing to write.
        server.writeFile("apps/a/x/package.conf", config);
        try {
            packageutils::ExportPackageGlobalProperties(&other);
            ADD_FAILURE() << "expected an exception for " << config;
        } catch (const Exception& e) {
            EXPECT_EQ(test::Lines(e),
                      (Strings{"Cannot dereference a NULL pointer",
                               "packageutils::ExportPackageGlobalProperties: Tessaly "
                               "exception caught"}));
        }
        // This needs a database of its own: db already has the null entry from the first export.
        EXPECT_FALSE(other.hasEntry(ORV_AppGlobals));
    }
    EXPECT_EQ(bare.references, 0);
}

TEST_F(GlobalExport, HoldsOneReferenceUntilTheEndAlsoOnFailure) {
    server.addPackage("a/x", "global G 1\n");
    server.setActive("a/x");
    {
        TrackedCollection tracked;
        s_tracked = &tracked;
        objectmodel::setClassFactory(PropertyCollectionClass, trackedFactory);
        {
            ComponentDB local;
            packageutils::ExportPackageGlobalProperties(&local);
            EXPECT_EQ(local.getCollection(ORV_AppGlobals), &tracked);
            EXPECT_EQ(tracked.references, 1); // the database's own
        }
        // The inner scope has destroyed the database and with it the one reference left. A higher
        // count would mean that the export had kept one.
        EXPECT_EQ(tracked.references, 0);
    }
    {
        // An installed package whose configuration cannot be read ends the export.
        server.makeFolder("apps/b/broken/package.conf");
        // The earlier package a/x is still active, so this export has a valid global besides the
        // broken configuration.
        server.setActive("b/broken");
        TrackedCollection tracked;
        s_tracked = &tracked;
        objectmodel::setClassFactory(PropertyCollectionClass, trackedFactory);
        ComponentDB local;
        try {
            packageutils::ExportPackageGlobalProperties(&local);
            ADD_FAILURE() << "expected an exception";
        } catch (const Exception& e) {
            Strings lines = test::Lines(e);
            ASSERT_GE(lines.size(), 2u);
            // Searching backwards from position 0 can only match at the start, so this compares
            // the beginning of the line and leaves the rest open.
            EXPECT_EQ(lines[0].rfind("The package configuration file cannot be read.", 0), 0u)
                << lines[0];
            EXPECT_EQ(lines.back(),
                      "packageutils::ExportPackageGlobalProperties: Tessaly exception caught");
        }
        EXPECT_FALSE(local.hasEntry(ORV_AppGlobals));
        // No reference may stay behind when the exception leaves the export, and the database
        // never received one.
        EXPECT_EQ(tracked.references, 0);
    }
}

TEST_F(GlobalExport, StoredFileReadsBackWhatPackagesPublish) {
    // control characters in a value, a name and a value beyond the basic plane
    server.addPackage("v/p", "global Colour red\x01green\x1B\nglobal G\x02x y\xF0\x9F\x98\x80\n");
    server.setActive("v/p");
    // The stored file is written to and read from this directory, so it is set before the store
    // and the load.
    kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, server.path("globals"));
    packageutils::ExportPackageGlobalProperties(&db);
    storeGlobalProperties(exported());
    std::string file = server.readFile("globals/AppGlobals.xml");
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there and fail the comparison with 0x20.
    for (char c : file)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t')
            << static_cast<int>(c);
    EXPECT_EQ(file.find("&#x1;"), std::string::npos); // no reference XML 1.0 forbids
    Ref<iPropertyCollection> back = loadGlobalProperties();
    // The escape ends before the x, which is no hex digit, so the name is G, the byte 2 and x.
    EXPECT_EQ(paths(back.get()), (Strings{"/v/p/Colour", "/v/p/G\x02x"}));
    EXPECT_EQ(strings(back.get(), "/v/p/Colour"), Strings{"red\x01green\x1B"});
    EXPECT_EQ(strings(back.get(), "/v/p/G\x02x"), Strings{"y\xF0\x9F\x98\x80"});
}

TEST_F(GlobalExport, AFailureNamesThePackageAndTheProperty) {
    server.addPackage("a/good", "global G 1\n");
    server.setActive("a/good");
    // The empty part between the two slashes makes the path invalid, while Fine before it is a
    // valid entry.
    server.addPackage("v/p", "global Fine 1\nglobal bad//name 2\n");
    server.setActive("v/p");
    try {
        packageutils::ExportPackageGlobalProperties(&db);
        ADD_FAILURE() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ(
            test::Lines(e),
            (Strings{"Invalid property path \"/v/p/bad//name\"",
                     "Cannot export the global property \"bad//name\" of package v/p",
                     "packageutils::ExportPackageGlobalProperties: Tessaly exception caught"}));
    }
    // One bad property discards the whole export, the valid entries of both packages included.
    EXPECT_FALSE(db.hasEntry(ORV_AppGlobals));
}

TEST_F(GlobalExport, NullDatabaseIsRefused) {
    server.addPackage("a/x", "global G 1\n");
    server.setActive("a/x");
    EXPECT_TY_THROW_FIRST(packageutils::ExportPackageGlobalProperties(nullptr),
                          "No component database to export the global properties to");
}

} // namespace
} // namespace tessaly
