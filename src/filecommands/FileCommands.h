// The built-in file commands that package events run in process. Arguments are UTF-8; the
// first is the command name. Neither lets an exception out.
#pragma once

#include "tessaly/BaseString.h"

#include <vector>

namespace tessaly {

bool copyfiles(int argc, char** argv);
bool deletefiles(int argc, char** argv);

// What the same arguments would copy or delete, found as the commands find it, with nothing
// created, written or removed: for a copy each source and destination and whether the
// destination is there; for a delete each file the copy list names and whether it is there.
struct PlannedFile {
    BaseString from; // empty for a delete
    BaseString to;
    bool exists = false;
};
void plancopyfiles(int argc, char** argv, std::vector<PlannedFile>& files);
void plandeletefiles(int argc, char** argv, std::vector<PlannedFile>& files);

} // namespace tessaly
