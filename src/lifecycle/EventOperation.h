// The events a lifecycle operation runs: the code handed to DoEventCommand, which names the event
// in the log header and decides whether failures end in an exception.
#pragma once

namespace tessaly {

enum class EventOperation : int { Activate = 1, Embed = 2, Uninstall = 3 };

inline int eventCode(EventOperation operation) {
    return static_cast<int>(operation);
}

} // namespace tessaly
