// Internals of package discovery shared by the iterator, the validation and their tests; not
// exported from the library.
#pragma once

#include "packaging/CPackage.h"
#include "packaging/packageutils.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"

namespace tessaly {

namespace packageutils {

// True when folder (no trailing separator) holds a readable package.conf and its installation
// state, as the marker files show it, is one of the selected ones.
bool ValidatePackagePath(const BaseString& folder, WhichPackages which);

} // namespace packageutils

// Checks the path values of one keyword's records: each must exist and must not start with the
// package folder followed by a parent step. Rewrites "/" to "\" in the values; appends one
// message per problem. True when every record passed.
bool FilesExistInPackageDir(const BaseString& packageDir, const BaseString& label,
                            Array<CPackage::NameValue_Tag>& records, Array<BaseString>& messages);

} // namespace tessaly
