// The names of the library's temporary files: a dot name beside the file it will replace, with
// an unpredictable part, so that nobody can plant a link or a file at the name beforehand.
// model/ServerLayout.h is where the rest of the library's own names live; the form is here
// because the file layer itself writes such files.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {
namespace tempnames {

// folder + "\" + "." + name + ".~ty" + sixteen random hex digits. Every call gives a fresh
// name; creation is exclusive, so a name that happens to exist is simply drawn again.
BaseString temporaryPath(const BaseString& folder, const WideChar* name);
// The same for the folder and name of target.
BaseString temporaryPathBeside(const WideChar* target);
// True when a file name (no folder) has the form temporaryPath gives, or the forms earlier
// versions of the library used for their temporary files ("X.~PID-N", "X.~copyPID-N").
bool isTemporaryName(const WideChar* name);
// The name of the file a temporary file name was made for ("X" for ".X.~ty…", "X.~PID-N" and
// "X.~copyPID-N"); empty when name is no temporary name.
BaseString targetOf(const WideChar* name);

// Where a file that was at target before a copy replaced it is kept: "." + name + ".~tykept"
// beside it. Not a temporary: nothing removes it but the delete that puts it back.
BaseString keptPathBeside(const WideChar* target);
bool isKeptName(const WideChar* name);
// The name of the file a kept name keeps ("X" for ".X.~tykept"); empty for any other name.
BaseString keptTargetOf(const WideChar* name);

} // namespace tempnames
} // namespace tessaly
