// The one point where a library path becomes a native POSIX path.
#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/util.h"

namespace tessaly {
namespace platform {

std::string nativePath(const WideChar* path) {
    if (!path)
        return std::string();
    if (path::mapsBySeparatorsOnly(path)) {
        // ASCII is its own UTF-8: one pass, separators turned; any other unit takes the full road.
        const size_t n = util::length(path);
        std::string out(n, '\0');
        // The two never overlap; saying so lets the loop run vectorised.
        char* __restrict to = &out[0];
        const WideChar* __restrict from = path;
        uint16_t any = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t c = static_cast<uint16_t>(from[i]);
            any |= c;
            to[i] = c == '\\' ? '/' : static_cast<char>(c);
        }
        if (any < 0x80)
            return out;
    }
    return path::windowsToPosix(path).toUtf8();
}

BaseString nativePathText(const WideChar* path) {
    return path::windowsToPosix(path);
}

} // namespace platform
} // namespace tessaly
