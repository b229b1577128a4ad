// What interrupted writes and removed packages leave in apps: the temporary files of the
// library's writes and lock files that belong to no package, for the audit to find and remove.
#include "host/kxFile.h"
#include "host/platform.h"
#include "model/ServerLayout.h"
#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"
#include "packaging/packageutils.h"

#include <set>

namespace tessaly {
namespace packageutils {

namespace {

bool endsWith(const BaseString& text, const WideChar* suffix) {
    BaseString tail(suffix);
    return text.length() >= tail.length() &&
           text.substr(text.length() - tail.length(), tail.length()) == tail;
}

// Calls found with each file (not folder) of folder whose name ends in suffix.
template <typename Found>
void eachFile(const BaseString& folder, const WideChar* suffix, Found found) {
    BaseString pattern = folder;
    pattern.append(TY_WIDE("\\*"));
    kxDirectoryIterator it(pattern.text(), 0);
    kxDirectoryItem item;
    while (it.GetNextItem(item)) {
        if (item.IsFolder() || !endsWith(item.GetName(), suffix))
            continue;
        BaseString path = folder;
        path.append(WideChar('\\'));
        path.append(item.GetName());
        found(path, item.GetName());
    }
}

} // namespace

void FindLeftovers(Array<BaseString>& paths) {
    paths.clear();
    layout::listAppsLeftovers(paths);
    // The lock files the library keeps, less those of the packages there are now.
    std::set<BaseString::Storage> kept;
    kept.insert(layout::aliasLockPath().str());
    CPackageIterator walk(AllPackages);
    CPackage package;
    while (walk.GetNextPackage(package))
        kept.insert(layout::packageLockPath(package.GetPackageId()).str());
    if (!platform::isLink(layout::libraryFolderPath()))
        eachFile(layout::libraryFolderPath(), TY_WIDE(".lock"),
                 [&](const BaseString& path, const BaseString&) {
                     if (!kept.count(path.str()))
                         paths.add(path);
                 });
    // Earlier versions kept a package's lock beside its folder: apps\vendor\name.lock.
    BaseString apps = appsFilePath(TY_WIDE(""));
    apps.truncate(apps.length() - 1);
    BaseString pattern = apps;
    pattern.append(TY_WIDE("\\*"));
    kxDirectoryIterator vendors(pattern.text(), 0);
    kxDirectoryItem vendor;
    while (vendors.GetNextItem(vendor)) {
        if (!vendor.IsFolder() || vendor.GetName().text()[0] == '.')
            continue;
        BaseString folder = apps;
        folder.append(WideChar('\\'));
        folder.append(vendor.GetName());
        eachFile(folder, TY_WIDE(".lock"),
                 [&](const BaseString& path, const BaseString&) { paths.add(path); });
    }
}

size_t RemoveLeftovers(const Array<BaseString>& paths) {
    size_t removed = 0;
    for (const BaseString& path : paths) {
        // A lock file goes only while no one holds it.
        void* lock = nullptr;
        if (endsWith(path, TY_WIDE(".lock"))) {
            bool busy = false;
            lock = platform::tryLockFileExclusive(path.text(), busy);
            if (!lock)
                continue;
        }
        if (platform::removeFile(path.text()))
            ++removed;
        platform::unlockFile(lock);
    }
    return removed;
}

} // namespace packageutils
} // namespace tessaly
