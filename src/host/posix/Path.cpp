// The one point where a library path becomes a native POSIX path.
#include "host/Path.h"
#include "host/platform.h"
#include "host/posix/NativePath.h"
#include "tessaly/util.h"

namespace tessaly {
namespace platform {

namespace {

// ASCII is its own UTF-8: one pass, separators turned. False when a unit is not ASCII, which
// takes the full road.
bool mapAscii(const WideChar* path, size_t n, char* out) {
    // The two never overlap; saying so lets the loop run vectorised.
    char* __restrict to = out;
    const WideChar* __restrict from = path;
    uint16_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = static_cast<uint16_t>(from[i]);
        any |= c;
        to[i] = c == '\\' ? '/' : static_cast<char>(c);
    }
    return any < 0x80;
}

} // namespace

std::string nativePath(const WideChar* path) {
    if (!path)
        return std::string();
    if (path::mapsBySeparatorsOnly(path)) {
        const size_t n = util::length(path);
        std::string out(n, '\0');
        if (mapAscii(path, n, &out[0]))
            return out;
    }
    return path::windowsToPosix(path).toUtf8();
}

NativePath::NativePath(const WideChar* path) : m_text(m_small) {
    if (path && path::mapsBySeparatorsOnly(path)) {
        const size_t n = util::length(path);
        if (n < sizeof m_small && mapAscii(path, n, m_small)) {
            m_small[n] = 0;
            return;
        }
    }
    m_large = nativePath(path);
    m_text = m_large.c_str();
}

BaseString nativePathText(const WideChar* path) {
    return path::windowsToPosix(path);
}

} // namespace platform
} // namespace tessaly
