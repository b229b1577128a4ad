// Placeholder until the POSIX command interpreter lands: nothing can be started yet.
#include "host/platform.h"

namespace tessaly {
namespace platform {

bool runProcess(const BaseString&, const BaseString&, unsigned long&) {
    return false;
}
int runSystem(const char*) {
    return -1;
}

} // namespace platform
} // namespace tessaly
