// Package ids name a folder below the apps folder; these tell which ids stay inside it.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {

// True when id names a folder inside the apps folder and nothing else: false for a null or
// empty id, a leading "/" or "\", a backslash or ":" anywhere (a drive, a stream, a second
// separator the parts below would miss), a control character (below 0x20, and 0x7F), and a
// part between "/" made only of dots and blanks ("." and "..", and "..." or ".. ", which
// Windows reads as one of those once it drops a name's trailing dots and blanks). Empty parts
// are harmless ("orvane//core" is cleaned to orvane\core).
bool isConfinedPackageId(const WideChar* id);

} // namespace tessaly
