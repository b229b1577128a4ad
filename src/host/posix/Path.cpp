// The one point where a library path becomes a native POSIX path.
#include "host/HostConfig.h"
#include "host/platform.h"

namespace tessaly {
namespace platform {

std::string nativePath(const WideChar* path) {
    if (!path)
        return std::string();
    BaseString p(path);
    // A log path arrives quoted when it holds a space.
    if (p.length() >= 1 && p[0] == '"') {
        p.erase(0, 1);
        if (p.length() >= 1 && p[p.length() - 1] == '"')
            p.truncate(p.length() - 1);
    }
    std::string prefix;
    size_t start = 0;
    if (p.length() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        std::string folder;
        if (host::mappedDrive(p[0], folder)) {
            prefix = folder;
            // "C:x" and "C:\x" both land inside the mapped folder.
            if (p.length() > 2 && p[2] != '\\' && p[2] != '/' && !prefix.empty() &&
                prefix.back() != '/')
                prefix.push_back('/');
            if (p.length() > 2 && (p[2] == '\\' || p[2] == '/') && !prefix.empty() &&
                prefix.back() == '/')
                prefix.pop_back();
        }
        start = 2;
    }
    std::string rest = p.substr(start).toUtf8();
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    if (prefix.empty() && rest.empty() && start == 2)
        return "/";
    return prefix + rest;
}

} // namespace platform
} // namespace tessaly
