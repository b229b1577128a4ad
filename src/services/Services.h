// Internal functions of the cross-package services, shared by their parts and reached by tests.
#pragma once

#include "packaging/packageutils.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

namespace tessaly {

class iContext;

namespace services {

// The node below which the export publishes every package's data folders, and from which the
// data-root lookup reads them back.
extern const WideChar* const DataNodeName; // "tessaly_data"

// The data-path join: folder, one backslash, relative (null adds nothing), then every "/" made
// PATHSEP and, unless the result is a network path, backslash pairs folded in one pass.
BaseString JoinDataPath(const WideChar* folder, const WideChar* relative);

// True when the first characters of path are folder + "\", ignoring the case of A-Z only; rest
// is then what follows. A null path never matches.
bool StripDataFolder(const WideChar* path, const BaseString& folder, BaseString& rest);

// True when relative, joined to a folder, names a place inside that folder: not absolute (no
// leading separator, no drive, no network path) and no ".." part climbing above the start. A null
// text is the folder itself. Every data lookup refuses the others, so input never reaches outside
// the data folders.
bool StaysInsideFolder(const WideChar* relative);
// True when path names an existing regular file or folder: never a device (a part named CON,
// nul.txt, COM1... opens the console or a port on Windows in every folder), a FIFO or a socket.
bool IsFileOrFolder(const BaseString& path);

// Test hook: empties the process-wide fallback data roots, so the next lookup without context
// roots walks the active packages again. Never called by the library itself.
void ResetPackageDataRootsForTesting();

} // namespace services

namespace packageutils {

// The host's wildcard expansion, framed.
bool GetWildCardFiles(const BaseString& spec, Array<BaseString>& matches);

// The data roots: the folders published in context, else those of every active package
// (gathered once per process).
bool GetPackageDataRootPaths(iContext* context, Array<BaseString>& roots);

// Expands a relative specification below the first data root where it matches.
bool FindRelativeDataPathSpec(const WideChar* relativeSpec, Array<BaseString>& matches,
                              iContext* context);

} // namespace packageutils
} // namespace tessaly
