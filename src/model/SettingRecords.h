// The record of one setting line of package.conf, built over a record that may hold an earlier
// one: a query that writes over the caller's array keeps the storage of its texts.
#pragma once

#include "host/Blanks.h"
#include "packaging/CPackage.h"

namespace tessaly {
namespace records {

// Where the setting of a line starts; null for a line of blanks only, which gives no record.
inline const WideChar* settingStart(const WideChar* line) {
    if (!line)
        return nullptr;
    while (*line && isWhiteSpace(*line))
        ++line;
    return *line ? line : nullptr;
}

// Sets all three fields of record from the setting at start (settingStart's answer): the macros
// stand for the package folder and the server root, both already cleaned as paths.
void fill(CPackage::NameValue_Tag& record, const WideChar* start, CPackage::PackageKeyword keyword,
          const WideChar* options, const BaseString& packageFolder, const BaseString& serverRoot);

} // namespace records
} // namespace tessaly
