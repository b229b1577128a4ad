// Data paths across packages: the data roots (from the caller's context, else from every active
// package, gathered once per process) and the lookups built on them.
#include "host/Frame.h"
#include "host/Path.h"
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/Names.h"
#include "model/ProcessState.h"
#include "packaging/CPackageIterator.h"
#include "services/Services.h"
#include "tessaly/ObjectModel.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {

namespace {

const WideChar* const UtilsClass = names::UtilsClass;

// The folders published below the first "tessaly_data" node of the context's tree: every
// string of every property of every child, in the tree's order.
void contextDataRoots(iContext* context, Array<BaseString>& roots) {
    iNode* tree = context->getPropertyTree();
    NodeReferenceSet found;
    tree->findNodes(services::DataNodeName, found);
    if (found.getSize() == 0)
        return;
    iNode* data = found[0];
    Array<BaseString> strings;
    size_t children = data->getChildCount();
    for (size_t c = 0; c < children; ++c) {
        iNode* vendor = data->getChild(c);
        size_t properties = vendor->getPropertyCount();
        for (size_t p = 0; p < properties; ++p) {
            vendor->getProperty(p)->getValue()->getStrings(strings);
            for (const BaseString& s : strings)
                roots.add(s);
        }
    }
}

// The data folders of every active package, in the iterator's order. Gathered into a list of
// its own and stored only when the walk completes: a walk that fails part-way must not leave a
// partial list that every later lookup would take for the whole.
void gatherActiveDataRoots(Array<BaseString>& folders) {
    CPackageIterator iterator(packageutils::ActivePackages);
    CPackage package;
    Array<CPackage::NameValue_Tag> settings;
    while (iterator.GetNextPackage(package)) {
        settings.clear();
        package.GetKeywordSettings(CPackage::KeywordData, settings, true);
        for (const CPackage::NameValue_Tag& setting : settings)
            folders.add(setting.value);
    }
}

bool hasWildcard(const BaseString& spec) {
    return spec.find(WideChar('*')) != BaseString::npos ||
           spec.find(WideChar('?')) != BaseString::npos;
}

} // namespace

void services::ResetPackageDataRootsForTesting() {
    ProcessState& state = processState();
    Guard hold(state.critPackageCaches);
    state.packageDataRoots.clear();
}

bool packageutils::GetPackageDataRootPaths(iContext* context, Array<BaseString>& roots) {
    return frame(UtilsClass, TY_WIDE("GetPackageDataRootPaths"), [&] {
        roots.clear();
        if (context)
            contextDataRoots(context, roots);
        if (roots.isEmpty()) {
            ProcessState& state = processState();
            {
                Guard hold(state.critPackageCaches);
                roots = state.packageDataRoots;
            }
            if (roots.isEmpty()) {
                // Gathered without the lock: the walk may give warnings, and a warning sink may
                // call back into the library from any thread. Two first walkers store equal lists.
                Array<BaseString> folders;
                gatherActiveDataRoots(folders);
                Guard hold(state.critPackageCaches);
                if (state.packageDataRoots.isEmpty())
                    state.packageDataRoots = std::move(folders);
                roots = state.packageDataRoots;
            }
        }
        return !roots.isEmpty();
    });
}

bool packageutils::FindRelativeDataPath(const WideChar* relativePath, BaseString& absolutePath,
                                        iContext* context) {
    return frame(UtilsClass, TY_WIDE("FindRelativeDataPath"), [&] {
        // A copy first: the caller may pass the text of absolutePath itself.
        BaseString relative(relativePath); // null stays null
        absolutePath.clear();
        Array<BaseString> roots;
        if (!services::StaysInsideFolder(relative.c_str()) ||
            !GetPackageDataRootPaths(context, roots))
            return false;
        for (const BaseString& root : roots) {
            BaseString path = services::JoinDataPath(root, relative.c_str());
            if (services::IsFileOrFolder(path)) {
                absolutePath = path;
                return true;
            }
        }
        return false;
    });
}

bool packageutils::FindRelativeDataPathSpec(const WideChar* relativeSpec,
                                            Array<BaseString>& matches, iContext* context) {
    return frame(UtilsClass, TY_WIDE("FindRelativeDataPathSpec"), [&] {
        matches.clear();
        Array<BaseString> roots;
        if (!services::StaysInsideFolder(relativeSpec) || !GetPackageDataRootPaths(context, roots))
            return false;
        for (const BaseString& root : roots)
            if (GetWildCardFiles(services::JoinDataPath(root, relativeSpec), matches))
                break;
        return !matches.isEmpty();
    });
}

bool packageutils::FindAbsoluteDataPath(const WideChar* absolutePath, BaseString& relativePath,
                                        iContext* context) {
    return frame(UtilsClass, TY_WIDE("FindAbsoluteDataPath"), [&] {
        BaseString absolute(absolutePath); // may be the text of relativePath; null stays null
        relativePath.clear();
        Array<BaseString> roots;
        if (!GetPackageDataRootPaths(context, roots))
            return false;
        // A path that climbs out again ("D:\\data\\..\\x") does not lie below the root.
        BaseString rest;
        for (const BaseString& root : roots)
            if (services::StripDataFolder(absolute.c_str(), root, rest) &&
                services::StaysInsideFolder(rest.text())) {
                relativePath = rest;
                return true;
            }
        return false;
    });
}

bool packageutils::ConfirmAbsolutePathForExistingFile(BaseString& path, iContext* context) {
    return frame(UtilsClass, TY_WIDE("ConfirmAbsolutePathForExistingFile"), [&] {
        // No name is no file (joined to a folder it would name the folder).
        if (path.isEmpty())
            return false;
        kxFileName name(path, false);
        if (!name.IsRelative()) {
            // Not looked up, but a device is never confirmed: the caller would open it.
            if (path::hasDevicePart(path.text()))
                return false;
            path = name.GetCanonicalName();
            return true;
        }
        // A relative name is looked for below the work folder and the data folders only.
        if (!services::StaysInsideFolder(path))
            return false;
        BaseString candidate = kxOrvDir::GetDirectory(kxOrvDir::WorkDirectory);
        candidate.append(TY_WIDE("\\"));
        candidate.append(path);
        candidate.replaceAll(TY_WIDE("/"), PATHSEP);
        if (services::IsFileOrFolder(candidate)) {
            path = candidate;
            return true;
        }
        BaseString found;
        if (FindRelativeDataPath(path, found, context)) {
            path = found;
            return true;
        }
        return false;
    });
}

bool packageutils::FindAbsolutePathsForExistingFileSpec(const BaseString& spec,
                                                        Array<BaseString>& matches,
                                                        iContext* context) {
    return frame(UtilsClass, TY_WIDE("FindAbsolutePathsForExistingFileSpec"), [&] {
        matches.clear();
        if (!hasWildcard(spec)) {
            BaseString path(spec);
            bool found = ConfirmAbsolutePathForExistingFile(path, context);
            if (found)
                matches.add(path);
            return found;
        }
        if (kxFileName::IsRelativePath(spec) && !services::StaysInsideFolder(spec))
            return false;
        if (GetWildCardFiles(kxFile::GetAbsolutePath(spec), matches))
            return true;
        return FindRelativeDataPathSpec(spec, matches, context);
    });
}

} // namespace tessaly
