// What a packageutils::ReadingScope keeps for the thread it lives on, as the readers ask it.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {

class HeldConfigText;

namespace reading {

// Whether this thread has a scope.
bool inScope();

// The server root as a package's paths begin with it (separators as CPackage::CleanPath leaves
// them), found at the scope's first asking; false without a scope.
bool serverRoot(BaseString& root);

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

// What another part of the library keeps for the batch beside the texts and paths: one object a
// scope, made by its first asker and dropped with the scope.
class Attachment {
public:
    virtual ~Attachment() {}
};
// This thread's scope's attachment, or null (no scope, or none attached yet).
Attachment* attachment();
// Gives the scope an attachment of its own; false without a scope (the object is deleted then).
bool attach(Attachment* attached);
// Counts bytes an attachment keeps against the scope's budget: false when the budget is spent
// (nothing is counted then), and the attachment keeps nothing more.
bool charge(size_t bytes);

} // namespace reading
} // namespace tessaly
