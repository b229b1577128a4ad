// A native path for a call made once per entry of a walk: built on the stack when it is short
// and ASCII, so that the call costs no allocation.
#pragma once

#include "tessaly/BaseString.h"

#include <string>

namespace tessaly {
namespace platform {

class NativePath {
public:
    explicit NativePath(const WideChar* path); // as nativePath(path)
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;
    const char* c_str() const { return m_text; }

private:
    char m_small[512];
    std::string m_large;
    const char* m_text;
};

} // namespace platform
} // namespace tessaly
