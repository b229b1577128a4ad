// From packages to a data file: export the global properties, store them as the globals file,
// read them back as a context and resolve a data path through it.
#include "support/TestServer.h"

#include "packaging/packageutils.h"
#include "services/Services.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {
namespace {

using test::U8;
using test::W;

class EndToEnd : public test::ServerTest {
protected:
    EndToEnd() {
        services::ResetPackageDataRootsForTesting();
        kxOrvDir::SetDirectory(kxOrvDir::GlobalsDirectory, server.path("globals"));
    }
    ~EndToEnd() override { services::ResetPackageDataRootsForTesting(); }
    std::string folder(const std::string& relative) const {
        return test::Backslashed(U8(server.path(relative)));
    }
};

TEST_F(EndToEnd, ExportStoreReadBackAndFindADataFile) {
    server.addPackage("orvane/core",
                      "global Colour red\nglobal PackageState\ndata " + folder("core") + "\n");
    server.setActive("orvane/core");
    // Embedded only: the fallback (active packages) would not see its folders.
    server.addPackage("orvane/extra", "global PackageState\ndata " + folder("extra/one") +
                                          "\ndata " + folder("extra/two") + "\n");
    server.setEmbedded("orvane/extra");
    server.writeFile("extra/two/reports/q1.txt", "figures");
    server.writeFile("apps/.update", "");
    server.setModificationTime("apps/.update", 1200000000);

    EXPECT_TRUE(packageutils::PackageGlobalPropertiesNeedUpdate()); // nothing stored yet
    ComponentDB db;
    packageutils::ExportPackageGlobalProperties(&db);
    storeGlobalProperties(db.getCollection(ORV_AppGlobals));
    server.setModificationTime("globals/AppGlobals.xml", 1200000100);
    EXPECT_FALSE(packageutils::PackageGlobalPropertiesNeedUpdate());

    Ref<iPropertyCollection> stored = loadGlobalProperties();
    ExecutionContext context(stored.get());
    BaseString found;
    ASSERT_TRUE(packageutils::FindRelativeDataPath(TY_WIDE("reports/q1.txt"), found, &context));
    EXPECT_EQ(U8(found), folder("extra/two") + "\\reports\\q1.txt");
    BaseString relative;
    ASSERT_TRUE(packageutils::FindAbsoluteDataPath(found, relative, &context));
    EXPECT_EQ(U8(relative), "reports\\q1.txt");
    // Without the context only the active package's folder is a root.
    EXPECT_FALSE(packageutils::FindRelativeDataPath(TY_WIDE("reports/q1.txt"), found, nullptr));

    const iValue* state = stored->getPropertyValue(TY_WIDE("/orvane/extra/PackageState"));
    ASSERT_NE(state, nullptr);
    Array<BaseString> texts;
    state->getStrings(texts);
    ASSERT_EQ(texts.getSize(), 1u);
    EXPECT_EQ(U8(texts[0]), "Embedded");

    // A later change to the packages makes the stored file stale again.
    server.setModificationTime("apps/.update", 1200000200);
    EXPECT_TRUE(packageutils::PackageGlobalPropertiesNeedUpdate());
}

} // namespace
} // namespace tessaly
