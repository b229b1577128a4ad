#include "capi/LastErrors.h"

#include <atomic>
#include <new>

namespace tessaly {
namespace capi {

namespace {
// The live store, for the end-of-thread callback; null once the store is gone, so a callback
// that comes late (a thread ending during unload) leaves the sweep of the destructor alone.
std::atomic<LastErrors*> s_live{nullptr};
} // namespace

LastErrors::LastErrors() : m_slot(platform::createThreadSlot(&LastErrors::endOfThread)) {
    s_live.store(this);
}

LastErrors::~LastErrors() {
    s_live.store(nullptr);
    platform::freeThreadSlot(m_slot);
    Guard hold(m_lock);
    for (ErrorRecord* record : m_records)
        delete record;
    m_records.clear();
}

void LastErrors::endOfThread(void* value) {
    LastErrors* self = s_live.load();
    if (!self)
        return;
    ErrorRecord* record = static_cast<ErrorRecord*>(value);
    {
        Guard hold(self->m_lock);
        if (self->m_records.erase(record) == 0)
            return; // already swept
    }
    delete record;
}

ErrorRecord* LastErrors::mine(bool create) noexcept {
    ErrorRecord* record = static_cast<ErrorRecord*>(platform::threadSlotValue(m_slot));
    if (record || !create || !m_slot)
        return record;
    record = new (std::nothrow) ErrorRecord;
    if (!record)
        return nullptr;
    try {
        Guard hold(m_lock);
        m_records.insert(record);
    } catch (...) {
        delete record;
        return nullptr;
    }
    if (!platform::setThreadSlotValue(m_slot, record)) {
        {
            Guard hold(m_lock);
            m_records.erase(record);
        }
        delete record;
        return nullptr;
    }
    return record;
}

void LastErrors::set(std::vector<std::string>&& lines) noexcept {
    if (ErrorRecord* record = mine(true))
        record->lines.swap(lines);
}

std::vector<std::string> LastErrors::get() const {
    ErrorRecord* record = static_cast<ErrorRecord*>(platform::threadSlotValue(m_slot));
    return record ? record->lines : std::vector<std::string>();
}

LastErrors& lastErrors() {
    static LastErrors errors;
    return errors;
}

// Built when the library is loaded, not on the first failure.
static LastErrors& s_loaded = lastErrors();

} // namespace capi
} // namespace tessaly
