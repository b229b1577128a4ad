/*
 * Spells the paths of the library's own files in and below the apps folder, and keeps package ids
 * away from those names. Lock files are named by a key made from the package's identity and lie in
 * the library folder, which ensureLibraryFolder makes. Cleaning up takes two steps: the list
 * functions gather leftover temporary files, and removeLeftovers deletes what was gathered.
 */
#include "model/ServerLayout.h"

#include "host/kxFile.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <cerrno>

namespace tessaly {
namespace layout {

namespace {
const WideChar* const LockSuffix = TY_WIDE(".lock");
const WideChar* const OldAliasTemporary = TY_WIDE("pkgalias.conf.tmp");

// Both reasons are formats: the caller fills %ls with the folder name at fault.
const WideChar* const ReservedVendor =
    TY_WIDE("%ls is the name of the server's alias file or one of its companions: no vendor "
            "folder may take it");
const WideChar* const ReservedDotName =
    TY_WIDE("%ls begins with \".\": the library keeps its own files under such names");

// Only spells the path; the library folder must exist before a file can be created there.
BaseString inLibraryFolder(const WideChar* name) {
    BaseString path = libraryFolderPath();
    path.append(WideChar('\\'));
    path.append(name);
    return path;
}

// Leaves out "+" and "%", which packageLockKey writes for a slash and for an escape, so an id
// holding them cannot pass for another id.
bool isKeyUnit(WideChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}
} // namespace

BaseString aliasFilePath() {
    return appsFilePath(AliasFileName);
}

BaseString journalPath() {
    return inLibraryFolder(TY_WIDE("journal"));
}

BaseString libraryFolderPath() {
    return appsFilePath(LibraryFolderName);
}

// False comes with errno set here for a link (ELOOP) or for something that is no folder (ENOTDIR).
// The link test comes first, so that a link leading to a folder is not accepted as the folder
// itself.
bool ensureLibraryFolder() {
    const BaseString folder = libraryFolderPath();
    if (platform::isLink(folder)) {
        platform::setErrno(ELOOP);
        return false;
    }
    platform::FileStatus status;
    if (platform::wstat(folder, status) == 0) {
        if (status.mode & platform::ModeFolder)
            return true;
        platform::setErrno(ENOTDIR);
        return false;
    }
    // Made one level only: an apps folder that is missing is no server root to write into.
    if (!platform::makeFolder(folder))
        return false;
    if (platform::isLink(folder)) { // planted between the look and the creation
        platform::setErrno(ELOOP);
        return false;
    }
    return true;
}

// Flattens an identity into one file name: "Orvane/My Core" becomes "orvane+my%0020core" where
// file names ignore case, and keeps its capitals elsewhere. A null identity gives an empty key.
BaseString packageLockKey(const WideChar* identity) {
    static const char digits[] = "0123456789abcdef";
    const bool fold = platform::fileNamesIgnoreCase();
    BaseString key(TY_WIDE(""));
    for (const WideChar* p = identity; p && *p; ++p) {
        WideChar c = *p;
        if (c == '/') {
            key.append(WideChar('+'));
        } else if (isKeyUnit(c)) {
            key.append(fold && c >= 'A' && c <= 'Z' ? WideChar(c - 'A' + 'a') : c);
        } else {
            unsigned u = static_cast<uint16_t>(c);
            key.append(WideChar('%'));
            // Always four hex digits, highest first, so an escape's end is never in doubt.
            for (int shift = 12; shift >= 0; shift -= 4)
                key.append(WideChar(digits[(u >> shift) & 15]));
        }
    }
    return key;
}

BaseString packageLockPath(const WideChar* identity) {
    BaseString name = packageLockKey(identity);
    name.append(LockSuffix);
    return inLibraryFolder(name.text());
}

BaseString aliasLockPath() {
    BaseString name(AliasFileName);
    name.append(LockSuffix);
    return inLibraryFolder(name.text());
}

// Null means the name is free to use. The dot rule holds at every level of an id, the alias file's
// name only for the vendor folder.
const WideChar* reservedFolderReason(const WideChar* folder, bool vendor) {
    if (!folder || !*folder)
        return nullptr;
    if (folder[0] == '.')
        return ReservedDotName;
    if (vendor) {
        BaseString name(folder);
        const size_t n = util::length(AliasFileName);
        // The length test keeps substr and name[n] in range. The alias file's name itself, or with
        // ".lock" after it, is refused; with "2" after it, it is allowed.
        if (name.length() >= n &&
            util::strcmpAdvanced(name.substr(0, n).text(), AliasFileName, 1) == 0 &&
            (name.length() == n || name[n] == '.'))
            return ReservedVendor;
    }
    return nullptr;
}

// Sets part only when a reason is returned.
const WideChar* reservedIdReason(const WideChar* id, BaseString& part) {
    if (!id)
        return nullptr;
    BaseString text(id);
    size_t start = 0;
    bool vendor = true;
    // An id ending in "/" gives one last empty piece, with start equal to the length, and the loop
    // then breaks.
    while (start <= text.length()) {
        size_t slash = text.find(TY_WIDE("/"), start);
        size_t end = slash == BaseString::npos ? text.length() : slash;
        BaseString piece = text.substr(start, end - start);
        if (!piece.isEmpty()) {
            if (const WideChar* reason = reservedFolderReason(piece.text(), vendor)) {
                part = piece;
                return reason;
            }
            // Cleared by the first piece that is not empty, so in "/orvane//core" the vendor is
            // orvane and core is tested as a plain folder.
            vendor = false;
        }
        if (slash == BaseString::npos)
            break;
        start = slash + 1;
    }
    return nullptr;
}

// Adds to paths without clearing it, and looks at one level only: subfolders are skipped, not
// entered.
void listLeftovers(const BaseString& folder, Array<BaseString>& paths) {
    BaseString pattern = folder;
    pattern.append(TY_WIDE("\\*"));
    kxDirectoryIterator it(pattern.text(), 0);
    kxDirectoryItem item;
    while (it.GetNextItem(item)) {
        if (item.IsFolder() || !tempnames::isTemporaryName(item.GetName().text()))
            continue;
        BaseString path = folder;
        path.append(WideChar('\\'));
        path.append(item.GetName());
        paths.add(path);
    }
}

void listAppsLeftovers(Array<BaseString>& paths) {
    BaseString apps = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
    apps.append(WideChar('\\'));
    apps.append(names::AppsFolder);
    listLeftovers(apps, paths);
    const BaseString old = appsFilePath(OldAliasTemporary);
    platform::FileStatus status;
    // Only a regular file counts; a folder of this name is left alone.
    if (platform::wstat(old, status) == 0 && (status.mode & platform::ModeRegular))
        paths.add(old);
    // A library folder that is a link is not listed, so files at its target never reach
    // removeLeftovers.
    if (!platform::isLink(libraryFolderPath()))
        listLeftovers(libraryFolderPath(), paths);
}

// A file that cannot be deleted is passed over and the rest still tried; a result below the list's
// size shows that some failed.
size_t removeLeftovers(const Array<BaseString>& paths) {
    size_t removed = 0;
    for (size_t i = 0; i < paths.getSize(); ++i)
        if (kxFile::Delete(paths[i].text()))
            ++removed;
    return removed;
}

} // namespace layout
} // namespace tessaly
