// Process-wide services of the Windows host: sleeping, the process id and the critical
// sections of the host core.
#include "host/Path.h"
#include "host/platform.h"
#include "host/win32/Win32.h"
#include "tessaly/Locks.h"
#include "tessaly/util.h"

#include <new>

namespace tessaly {
namespace platform {

void sleepMilliseconds(unsigned long ms) {
    Sleep(ms);
}

bool localTime(long long time, std::tm& parts) {
    std::time_t t = static_cast<std::time_t>(time);
    return localtime_s(&parts, &t) == 0;
}

bool isWindows() {
    return true;
}

bool isHostSystemName(const WideChar* name) {
    return name && util::strcmpAdvanced(name, TY_WIDE("win32"), 1) == 0;
}

bool fileNamesIgnoreCase() {
    return true;
}

BaseString accountName() {
    wchar_t name[257] = {0};
    DWORD size = 257;
    if (!GetUserNameW(name, &size))
        return BaseString(L"");
    return BaseString(name);
}

unsigned long processId() {
    return GetCurrentProcessId();
}

// Fiber-local storage: unlike a TLS slot it calls back when a thread ends, without DllMain. The
// callback has the WINAPI convention, so each thread's value sits in a cell that also names the
// caller's cleanup.
struct ThreadSlot {
    DWORD index;
    ThreadSlotCleanup cleanup;
};

namespace {
struct SlotCell {
    ThreadSlotCleanup cleanup;
    void* value;
};

void WINAPI endOfThread(void* data) {
    SlotCell* cell = static_cast<SlotCell*>(data);
    if (cell->value && cell->cleanup)
        cell->cleanup(cell->value);
    delete cell;
}
} // namespace

ThreadSlot* createThreadSlot(ThreadSlotCleanup cleanup) {
    DWORD index = FlsAlloc(endOfThread);
    if (index == FLS_OUT_OF_INDEXES)
        return nullptr;
    ThreadSlot* slot = new ThreadSlot;
    slot->index = index;
    slot->cleanup = cleanup;
    return slot;
}

void freeThreadSlot(ThreadSlot* slot) {
    if (!slot)
        return;
    FlsFree(slot->index); // calls endOfThread for every thread's cell
    delete slot;
}

void* threadSlotValue(ThreadSlot* slot) {
    SlotCell* cell = slot ? static_cast<SlotCell*>(FlsGetValue(slot->index)) : nullptr;
    return cell ? cell->value : nullptr;
}

bool setThreadSlotValue(ThreadSlot* slot, void* value) {
    if (!slot)
        return false;
    SlotCell* cell = static_cast<SlotCell*>(FlsGetValue(slot->index));
    if (cell) {
        cell->value = value;
        return true;
    }
    cell = new (std::nothrow) SlotCell{slot->cleanup, value};
    if (!cell)
        return false;
    if (!FlsSetValue(slot->index, cell)) {
        delete cell;
        return false;
    }
    return true;
}

} // namespace platform

namespace path {
Style nativeStyle() {
    return Style::Windows;
}
} // namespace path

CriticalSectionBase::CriticalSectionBase() {
    CRITICAL_SECTION* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    m_native = section;
}

CriticalSectionBase::~CriticalSectionBase() {
    CRITICAL_SECTION* section = static_cast<CRITICAL_SECTION*>(m_native);
    DeleteCriticalSection(section);
    delete section;
}

void CriticalSectionBase::Lock() {
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_native));
}

void CriticalSectionBase::Unlock() {
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_native));
}

} // namespace tessaly
