// What a packageutils::ReadingScope keeps for the thread it lives on, as the readers ask it.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {

class HeldConfigText;

namespace reading {

// The text of the package.conf at path as this thread's scope keeps it (made on first asking,
// read at its first load), or null: no scope, or past its budget.
HeldConfigText* keptText(const BaseString& path);

// True when this thread's scope has found the package.conf at path readable: the package's folder
// and file are not looked at again for the rest of the batch.
bool seenReadable(const BaseString& path);
// Reads the text the scope keeps for path, when there is a scope with room for it: true when the
// file was (or had been) read, which shows its folder and file are there and readable.
bool readKept(const BaseString& path);
// The validity check found the package.conf at path readable, or a load of it failed.
void noteReadable(const BaseString& path, bool readable);

// The existence of a path checked by validation, asked of the host once per scope. known is false
// (and nothing is looked at) without a scope or past its budget.
bool pathExists(const BaseString& path, bool& known);

} // namespace reading
} // namespace tessaly
