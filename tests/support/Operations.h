// The lifecycle operations by the names the tests and the pkgop helper give them: "activate",
// "embed" and "uninstall". Header-only, so the helper programs can use it without the test
// support library.
#pragma once

#include "packaging/CPackage.h"
#include "tessaly/BaseString.h"

#include <stdexcept>
#include <string>

namespace tessaly {
namespace test {

// False, with nothing run, for a name that is none of the three.
inline bool runOperation(const std::string& operation, CPackage& package) {
    if (operation == "activate")
        package.OnActivatePackage();
    else if (operation == "embed")
        package.OnEmbedPackage();
    else if (operation == "uninstall")
        package.OnUninstallPackage();
    else if (operation == "repair")
        package.OnRepairPackage();
    else
        return false;
    return true;
}

// Runs the operation on a package object of its own; a misspelt name fails the test instead of
// running some other operation.
inline void run(const std::string& operation, CPackage& package) {
    if (!runOperation(operation, package))
        throw std::invalid_argument("no lifecycle operation named " + operation);
}

inline void run(const std::string& operation, const std::string& id) {
    CPackage package(BaseString::fromUtf8(id).text());
    run(operation, package);
}

} // namespace test
} // namespace tessaly
