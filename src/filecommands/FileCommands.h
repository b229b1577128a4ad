// The built-in file commands that package events run in process. Arguments are UTF-8; the
// first is the command name. Neither lets an exception out.
#pragma once

namespace tessaly {

bool copyfiles(int argc, char** argv);
bool deletefiles(int argc, char** argv);

} // namespace tessaly
