// Finding a program to start. A bare name is looked up only in the absolute folders of PATH,
// never in the current folder or the folder of the running program, so that a file planted
// there cannot stand in for the program.
#pragma once

#include "tessaly/BaseString.h"

namespace tessaly {
namespace platform {

// The absolute path of the program that name names: an absolute path as it is, a relative path
// with a folder in it against the current folder, a bare name through PATH (on Windows also
// with each extension of PATHEXT). Null when a bare name is found nowhere.
BaseString findProgram(const WideChar* name);

} // namespace platform
} // namespace tessaly
