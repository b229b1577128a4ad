// The floors: the least work that gives a case's output, written with nothing but the operating
// system and the standard library, so that a ratio shows what the library adds to the machine.
#pragma once

#include <string>
#include <vector>

namespace tessaly {
namespace bench {
namespace machine {

// The whole file in one buffer: open, fstat, read until the end, close.
bool readWhole(const std::string& path, std::string& data);

// The bytes written to path.tmp, flushed to disk with fsync, then renamed over path: the same
// durability as the library's replaced files.
bool replaceDurably(const std::string& path, const std::string& bytes);

// The bytes written over path without a flush (resetting state between timed parts).
bool writePlain(const std::string& path, const std::string& bytes);

// The program started through PATH with posix_spawnp and waited for; true when it exited 0.
bool spawnAndWait(const char* program);

} // namespace machine
} // namespace bench
} // namespace tessaly
