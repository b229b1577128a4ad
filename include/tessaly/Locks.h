// Locks of the host core: both are recursive critical sections; Guard holds one for a scope.
#pragma once

#include "tessaly/Export.h"

namespace tessaly {

class TY_EXPORT CriticalSectionBase {
public:
    CriticalSectionBase();
    virtual ~CriticalSectionBase();
    CriticalSectionBase(const CriticalSectionBase&) = delete;
    CriticalSectionBase& operator=(const CriticalSectionBase&) = delete;
    void Lock();
    void Unlock();

private:
    void* m_native;
};

class TY_EXPORT AutoCriticalSection : public CriticalSectionBase {};
class TY_EXPORT ForcedCriticalSection : public CriticalSectionBase {};

class Guard {
public:
    explicit Guard(CriticalSectionBase& lock) : m_lock(lock) { m_lock.Lock(); }
    ~Guard() { m_lock.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CriticalSectionBase& m_lock;
};

} // namespace tessaly
