// Helpers of the discovery tests.
#pragma once

#include "support/TestServer.h"

#include "packaging/CPackage.h"
#include "tessaly/Array.h"

#include <string>
#include <vector>

namespace tessaly {
namespace test {

// A vendor name that no other test of this program uses. The settings cache lives as long as
// the process and is keyed by package id, so every test needs ids of its own.
inline std::string freshVendor(const std::string& stem) {
    static unsigned counter = 0;
    return stem + std::to_string(++counter);
}

// The identity lines of a package.conf that passes validation.
const char* const Identity = "name Demo Tools\nvendor Sample Labs\nversion 1.0\n";

inline std::vector<std::string> Strings(const Array<BaseString>& items) {
    std::vector<std::string> out;
    for (const BaseString& item : items)
        out.push_back(U8(item));
    return out;
}

// The package folder as the library forms it (separators rewritten, doubled ones folded).
inline std::string LibraryFolder(const std::string& id) {
    CPackage package(W(id).text());
    return U8(package.GetFullPath());
}

} // namespace test
} // namespace tessaly
