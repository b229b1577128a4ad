// Files the server keeps in its apps folder, shared by the parts that write and read them, and
// the one home of the names of the library's own files: its hidden folder, the lock files, the
// temporary files (their form is host/TempNames.h) and the folder names a package cannot take.
#pragma once

#include "host/TempNames.h"
#include "model/Names.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/kxOrvDir.h"

namespace tessaly {

// The server root exactly as configured, "\apps\", then name (literal backslashes, no path
// cleaning), as every process of the server forms it.
inline BaseString appsFilePath(const WideChar* name) {
    BaseString path = kxOrvDir::GetDirectory(kxOrvDir::ServerRoot);
    path.append(WideChar('\\'));
    path.append(names::AppsFolder);
    path.append(WideChar('\\'));
    path.append(name);
    return path;
}

// The change stamp, touched after every marker change and compared by update detection.
inline BaseString changeStampPath() {
    return appsFilePath(TY_WIDE(".update"));
}

namespace layout {

// The alias file the web server reads, apps\pkgalias.conf.
constexpr const WideChar* AliasFileName = TY_WIDE("pkgalias.conf");
// The library's hidden folder in apps: its locks, its journal, the temporary files of its writes
// in apps. A dot name, so the walk never lists it, and no package id can name it.
constexpr const WideChar* LibraryFolderName = TY_WIDE(".tessaly");

// apps\pkgalias.conf
BaseString aliasFilePath();
// apps\.tessaly
BaseString libraryFolderPath();
// Makes apps\.tessaly when it is missing. False (lastErrno() set) when it cannot be made, or
// when something other than a folder, or a link, has the name: nothing is put through it then.
bool ensureLibraryFolder();

// The lock file of a package: apps\.tessaly\<key>.lock, where the key is the package identity
// written so that it is one file name on every host: A-Z, a-z (folded to a-z where the host's
// file names ignore case), 0-9, "-", "_" and "." stay, "/" is "+", every other code unit is
// "%" and four hex digits. Two identities have the same key exactly when the lock is the same.
BaseString packageLockPath(const WideChar* identity);
// The key alone (the file name less ".lock"), what the re-entry test of the lock compares.
BaseString packageLockKey(const WideChar* identity);
// The lock of the alias file: apps\.tessaly\pkgalias.conf.lock.
BaseString aliasLockPath();
// The journal of the lifecycle operations: apps\.tessaly\journal.
BaseString journalPath();

// Why a folder cannot be a package's vendor (vendor true) or name folder, or null when it can:
// the alias file's name and its companions ("pkgalias.conf", "pkgalias.conf.lock",
// "pkgalias.conf.tmp", anything "pkgalias.conf." begins, letter case ignored) as a vendor, and
// at either level a name that begins with "." (the library's hidden folder, markers, the change
// stamp and every temporary file are dot names). Suits a %ls format with the folder's name.
const WideChar* reservedFolderReason(const WideChar* folder, bool vendor);
// The same for each part of a package id ("vendor/name"); null when no part is reserved. part
// is set to the part that is.
const WideChar* reservedIdReason(const WideChar* id, BaseString& part);

// The library's temporary files directly in folder (no subfolders), by tempnames::isTemporaryName,
// appended to paths. A folder that cannot be listed has none.
void listLeftovers(const BaseString& folder, Array<BaseString>& paths);
// Those of the apps folder and the library's folder, and the alias file's temporary files of
// earlier versions ("pkgalias.conf.tmp" and "pkgalias.conf.~PID-N").
void listAppsLeftovers(Array<BaseString>& paths);
// Deletes each path; the number deleted.
size_t removeLeftovers(const Array<BaseString>& paths);

} // namespace layout
} // namespace tessaly
