// The global-properties export: every installed package's global settings and data folders in
// one collection, kept in the component database under the application-globals name.
#include "host/Frame.h"
#include "model/Names.h"
#include "packaging/CPackageIterator.h"
#include "services/Services.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/util.h"

namespace tessaly {

namespace {

// Walks the installed packages and writes what each one publishes into a single new property
// collection, which goes to the database in one call after the walk. Settings land at
// "/<id>/<name>" and data folders at "/tessaly_data/<id>", the node that contextDataRoots in
// DataRoots.cpp reads. An exception anywhere in the walk skips the store, so the database is never
// handed a partial collection.
const WideChar* const UtilsClass = names::UtilsClass;
const WideChar* const NullCollection = TY_WIDE("Cannot dereference a NULL pointer");
const WideChar* const PackageStateSetting = TY_WIDE("PackageState");
const WideChar* const StateActive = TY_WIDE("Active");
const WideChar* const StateEmbedded = TY_WIDE("Embedded");
const WideChar* const PathSeparator = TY_WIDE("/");
const WideChar* const PropertyFailed =
    TY_WIDE("Cannot export the global property \"%ls\" of package %ls");
const int ModeReplace = 2;

// Hands the same pointer back so that it can wrap a use in place; a null becomes an exception the
// caller can report.
iPropertyCollection* checked(iPropertyCollection* collection) {
    if (!collection)
        throw Exception(NullCollection);
    return collection;
}

// A PackageState setting left empty says what the package's state is.
BaseString globalValue(const CPackage& package, const CPackage::NameValue_Tag& setting) {
    if (setting.value.isEmpty() &&
        util::strcmpAdvanced(setting.name.text(), PackageStateSetting, 1) == 0) {
        // Activation is asked first, so a package that is both activated and embedded exports
        // "Active". One that is neither falls through and exports the empty value.
        if (package.IsActivated())
            return BaseString(StateActive);
        if (package.IsEmbedded())
            return BaseString(StateEmbedded);
    }
    return setting.value;
}

// settings is scratch space lent by the loop and must arrive empty, since both of its fillings are
// taken as this package's alone.
void exportPackage(const CPackage& package, iPropertyCollection* collection,
                   Array<CPackage::NameValue_Tag>& settings) {
    BaseString id(package.GetPackageId());
    package.GetKeywordSettings(CPackage::KeywordGlobal, settings, true);
    for (const CPackage::NameValue_Tag& setting : settings) {
        BaseString path(PathSeparator);
        path.append(id);
        path.append(PathSeparator);
        path.append(setting.name);
        BaseString value = globalValue(package, setting);
        iPropertyCollection* target = checked(collection);
        // The exception is caught by reference and rethrown with a bare throw, so the same object
        // travels on with the setting and package named. One failing setting ends the whole
        // export.
        try {
            target->setPropertyText(path, value.text(), ModeReplace);
        } catch (Exception& e) {
            e.appendMessage(PropertyFailed, setting.name.text(), id.text());
            throw;
        }
    }
    // Without this the global settings could be counted and exported as data folders below.
    settings.clear();

    package.GetKeywordSettings(CPackage::KeywordData, settings, true);
    if (settings.isEmpty())
        return;
    BaseString path(PathSeparator);
    path.append(services::DataNodeName);
    path.append(PathSeparator);
    path.append(id);
    checked(collection);
    // One folder is stored as plain text, several as a string array. contextDataRoots reads either
    // form through getStrings.
    if (settings.getSize() == 1) {
        collection->setPropertyText(path, settings[0].value.text(), ModeReplace);
    } else {
        StringArrayValue folders;
        for (const CPackage::NameValue_Tag& setting : settings)
            folders.add(setting.value.text());
        collection->setPropertyValue(path, &folders, ModeReplace);
    }
    settings.clear();
}

} // namespace

void packageutils::ExportPackageGlobalProperties(iComponentDB* database) {
    frame(UtilsClass, TY_WIDE("ExportPackageGlobalProperties"), [&] {
        // A missing database is refused before any work rather than dereferenced at the end.
        if (!database)
            throw Exception(TY_WIDE("No component database to export the global properties to"));
        CPackageIterator iterator(InstalledPackages);
        CPackage package;

        // Declared outside the block so that it outlives object, whose reference is dropped at the
        // closing brace.
        Ref<iPropertyCollection> collection;
        {
            Ref<iObject> object = newInstance(PropertyCollectionClass);
            collection = Ref<iPropertyCollection>(static_cast<iPropertyCollection*>(
                object->queryInterface(iPropertyCollection::Tag)));
        } // from here on the collection lives by the reference taken on the interface

        Array<CPackage::NameValue_Tag> settings;
        while (iterator.GetNextPackage(package)) {
            settings.clear();
            exportPackage(package, collection.get(), settings);
        }
        database->storeCollection(ORV_AppGlobals, collection.get());
    });
}

} // namespace tessaly
