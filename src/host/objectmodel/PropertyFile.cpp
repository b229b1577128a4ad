// Property collections in files, and the stored global properties.
#include "host/kxFile.h"
#include "host/objectmodel/PropertyXml.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {

namespace {
using objectmodel::NodeImpl;
namespace xml = objectmodel::xml;

const WideChar* const GlobalsExtension = TY_WIDE(".xml");
} // namespace

void writePropertyCollection(const iPropertyCollection* collection, const WideChar* path) {
    // The whole document is built before the file is opened for replacement, so an exception while
    // building it leaves an existing file untouched.
    const xml::Text out = xml::document(collection);
    BaseString folder;
    if (kxFileName::ExtractPathname(path, folder) && !folder.isEmpty() &&
        !kxFile::DoesPathExist(folder))
        kxFile::MakeDirectory(folder);
    kxFile file;
    bool ok = file.Open(path, kxFile::ModeReplace, kxFile::EncodingText, true);
    ok = ok && file.WriteString(BaseString(out).text());
    // Close stands first so that it runs even after a failed open or write. Its own failure counts
    // too, as data may be written out only at that point.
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
    // The runs are joined before decoding, so a UTF-8 sequence divided between two of them still
    // decodes as one character.
    std::string bytes;
    const char* run = nullptr;
    size_t length = 0;
    while (file.ReadLines(run, length))
        bytes.append(run, length);
    file.Close();
    BaseString text = BaseString::fromUtf8(bytes);
    Ref<iPropertyCollection> collection = newPropertyCollection();
    // The cast holds because newPropertyCollection always makes the built-in collection, whose
    // root is a NodeImpl; an object from a replaced factory would not promise that.
    NodeImpl* root = static_cast<NodeImpl*>(collection->getRoot());
    xml::read(path, text.str(), *root);
    return collection;
}

BaseString globalPropertiesPath() {
    BaseString path = kxOrvDir::GetDirectory(kxOrvDir::GlobalsDirectory);
    path.append(PATHSEP);
    path.append(ORV_AppGlobals);
    path.append(GlobalsExtension);
    return path;
}

void storeGlobalProperties(const iPropertyCollection* collection) {
    writePropertyCollection(collection, globalPropertiesPath());
}

Ref<iPropertyCollection> loadGlobalProperties() {
    return readPropertyCollection(globalPropertiesPath());
}

} // namespace tessaly
