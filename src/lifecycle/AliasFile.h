// What the lifecycle operations ask of the alias file before anything else runs.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

// Throws what the alias update of package would fail with whatever the events do: a block that
// a name or value would add a line to (when adding), or an alias file whose lock cannot be
// taken. Asked before the event commands run, so that such a refusal changes nothing.
void checkAliasUpdate(const CPackage& package, const Array<CPackage::NameValue_Tag>& settings,
                      bool add);

} // namespace tessaly
