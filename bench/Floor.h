// The floors: the least work that gives a case's output, written with nothing but the operating
// system and the standard library, so that a ratio shows what the library adds to the machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessaly {
namespace bench {
namespace machine {

// The whole file in one buffer: open, fstat, read until the end, close.
bool readWhole(const std::string& path, std::string& data);

// A read buffer kept from one read to the next: it grows to the largest file read and is never
// cleared.
struct KeptBuffer {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
};

// The whole file into the kept buffer: open, read until the end, close (no fstat: the buffer
// already fits a file read before).
bool readKept(const std::string& path, KeptBuffer& buffer);

// The bytes written to path.tmp, flushed to disk with fsync, then renamed over path: the same
// durability as the library's replaced files.
bool replaceDurably(const std::string& path, const std::string& bytes);

// The bytes appended to path (made when missing) and flushed to the disk.
bool appendDurably(const std::string& path, const std::string& bytes);

// The bytes written over path without a flush (resetting state between timed parts).
bool writePlain(const std::string& path, const std::string& bytes);

// The program started through PATH with posix_spawnp and waited for; true when it exited 0.
bool spawnAndWait(const char* program);

} // namespace machine
} // namespace bench
} // namespace tessaly
