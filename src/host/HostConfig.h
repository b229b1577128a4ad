// Host configuration shared by the portable file layer and the platform layers: the folders set
// by the program and the drive map of POSIX hosts.
#pragma once

#include "tessaly/BaseString.h"

#include <string>

namespace tessaly {
namespace host {

// The value set by the program for a directory type; false when none is set.
bool programDirectory(int type, BaseString& path);
void setProgramDirectory(int type, const WideChar* path);
// The native folder for a drive letter (A-Z, either case); false when the drive is not mapped.
bool mappedDrive(WideChar letter, std::string& folder);
void mapDrive(WideChar letter, const char* folder);
void clearDriveMap();

} // namespace host
} // namespace tessaly
