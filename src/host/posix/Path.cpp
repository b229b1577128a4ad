// The one point where a library path becomes a native POSIX path.
#include "host/Path.h"
#include "host/platform.h"

namespace tessaly {
namespace platform {

std::string nativePath(const WideChar* path) {
    if (!path)
        return std::string();
    return path::windowsToPosix(path).toUtf8();
}

BaseString nativePathText(const WideChar* path) {
    return path::windowsToPosix(path);
}

} // namespace platform
} // namespace tessaly
