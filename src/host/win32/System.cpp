// Process-wide services of the Windows host: sleeping, the process id and the critical
// sections of the host core.
#include "host/platform.h"
#include "host/win32/Win32.h"
#include "tessaly/Locks.h"

namespace tessaly {
namespace platform {

void sleepMilliseconds(unsigned long ms) {
    Sleep(ms);
}

bool isWindows() {
    return true;
}

bool fileNamesIgnoreCase() {
    return true;
}

bool webServerTakesOrderAllow() {
    return true;
}

unsigned long processId() {
    return GetCurrentProcessId();
}

} // namespace platform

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
