// The process-wide settings of the lifecycle operations, as the embedding program chose them.
#pragma once

#include "packaging/packageutils.h"

namespace tessaly {
namespace operationsettings {

packageutils::CommandEcho commandEcho();
long lockWaitLimit();    // milliseconds; negative: no limit
long commandTimeLimit(); // milliseconds; 0: no limit

// Tells the embedding program, once per wait, that packageId's lock is held by another
// operation.
void noticeLockWait(const WideChar* packageId);
long lockWaitNoticeAfter(); // milliseconds; negative when no notice is wanted

} // namespace operationsettings
} // namespace tessaly
