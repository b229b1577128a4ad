// Package ids name a folder below the apps folder; these tell which ids stay inside it.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {

// True when id names a folder inside the apps folder and nothing else: false for a null or
// empty id, a leading "/" or "\", a backslash or ":" anywhere (a drive, a stream, a second
// separator the parts below would miss), a control character (below 0x20, and 0x7F), a part
// between "/" that ends in a dot or a blank (Windows drops them: "gallery." is the folder
// gallery, "..." is "..") and a part that names a device (path::isDeviceName). Either would give
// one folder a second id, with a lock and an alias block of its own. Empty parts are harmless
// ("orvane//core" is cleaned to orvane\core).
bool isConfinedPackageId(const WideChar* id);

// True when a part of the id names its folder through another name the file system gives it (a
// Windows short name such as LONGPA~1): one folder would have two ids. folder is the package
// folder the id gives. Only an id with a "~" is looked up.
bool reachesFolderByAlias(const WideChar* id, const BaseString& folder);

// True when some part of the id is refused because the file system would read it as another
// name: a part ending in a dot or a blank, or a device name (for the message of a refusal).
bool spellsAnotherName(const WideChar* id);

} // namespace tessaly
