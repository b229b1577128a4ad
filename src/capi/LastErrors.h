// The message lines of each thread's most recent failed call of the C interface. Each thread's
// record hangs in a host thread slot (no thread_local object with a destructor: the MinGW
// runtime ran those on freed heap) and is freed when the thread ends, or with this object when
// the library is unloaded.
#pragma once

#include "host/platform.h"
#include "tessaly/Locks.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace tessaly {
namespace capi {

struct ErrorRecord {
    std::vector<std::string> lines; // UTF-8, innermost cause first
};

class LastErrors {
public:
    LastErrors();
    ~LastErrors();
    LastErrors(const LastErrors&) = delete;
    LastErrors& operator=(const LastErrors&) = delete;

    // Replaces the calling thread's lines. Never throws: without memory the record is emptied.
    void set(std::vector<std::string>&& lines) noexcept;
    // A copy of the calling thread's lines (empty when it has none).
    std::vector<std::string> get() const;

private:
    ErrorRecord* mine(bool create) noexcept;
    static void endOfThread(void* value);

    platform::ThreadSlot* m_slot;
    mutable AutoCriticalSection m_lock; // guards m_records
    std::unordered_set<ErrorRecord*> m_records;
};

// The C interface's store, built when the library is loaded.
LastErrors& lastErrors();

} // namespace capi
} // namespace tessaly
