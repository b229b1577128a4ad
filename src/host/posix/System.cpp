// POSIX stand-ins for process-wide services: time, sleeping, locks and configuration variables.
#include "host/Path.h"
#include "host/platform.h"
#include "tessaly/Locks.h"
#include "tessaly/util.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace tessaly {
namespace platform {

void sleepMilliseconds(unsigned long ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // The remainder stays below one second, as nanosleep requires: 1500 ms gives 1 s and 500000000
    // ns.
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000L);
    // When a signal interrupts the sleep, ts receives the time left, so the next round sleeps just
    // that.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool localTime(long long time, std::tm& parts) {
    std::time_t t = static_cast<std::time_t>(time);
    return ::localtime_r(&t, &parts) != nullptr;
}

bool isWindows() {
    return false;
}

bool namesEntryByAlias(const WideChar*) {
    return false; // POSIX file systems give an entry one name
}

BaseString shortNameOf(const WideChar*) {
    return BaseString(TY_WIDE(""));
}

// Accepts the general name "posix" or the system name that uname reports, such as Linux.
bool isHostSystemName(const WideChar* name) {
    if (!name)
        return false;
    if (util::strcmpAdvanced(name, TY_WIDE("posix"), 1) == 0)
        return true;
    struct utsname system;
    if (::uname(&system) != 0)
        return false;
    BaseString own = BaseString::fromUtf8(system.sysname);
    return !own.isEmpty() && util::strcmpAdvanced(name, own.text(), 1) == 0;
}

// The POSIX host's file systems (Linux) tell names apart by letter case.
bool fileNamesIgnoreCase() {
    return false;
}

unsigned long processId() {
    return static_cast<unsigned long>(::getpid());
}

BaseString accountName() {
    // The effective account: the one whose rights the operation used.
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    // A return of 0 with found null means that there is no such account, so both are tested. The
    // name lies in the local buffer and is converted before returning.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return BaseString::fromUtf8(found->pw_name);
    // An account without an entry is given by its number.
    return BaseString::fromUtf8(std::to_string(static_cast<unsigned long>(::geteuid())));
}

void randomBytes(void* buffer, size_t size) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // A request for 600 bytes is filled as 256, 256 and 88.
        size_t n = size < 256 ? size : 256; // getentropy's limit per call
        if (::getentropy(out, n) != 0)
            std::abort(); // no random source: a guessable name would be worse than stopping
        out += n;
        size -= n;
    }
}

// A variable that is set but empty counts as found; value is unchanged when there is none.
bool getConfigVariable(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v)
        return false;
    value = v;
    return true;
}

struct ThreadSlot {
    pthread_key_t key;
};

ThreadSlot* createThreadSlot(ThreadSlotCleanup cleanup) {
    ThreadSlot* slot = new ThreadSlot;
    // The system calls cleanup at the end of a thread whose value is not null.
    if (pthread_key_create(&slot->key, cleanup) != 0) {
        delete slot;
        return nullptr;
    }
    return slot;
}

void freeThreadSlot(ThreadSlot* slot) {
    if (!slot)
        return;
    // Deleting the key runs no cleanup, so values still stored remain the callers' to release.
    pthread_key_delete(slot->key);
    delete slot;
}

void* threadSlotValue(ThreadSlot* slot) {
    // Null also means that this thread has not stored a value yet.
    return slot ? pthread_getspecific(slot->key) : nullptr;
}

bool setThreadSlotValue(ThreadSlot* slot, void* value) {
    return slot && pthread_setspecific(slot->key, value) == 0;
}

} // namespace platform

namespace path {
Style nativeStyle() {
    return Style::Posix;
}
} // namespace path

CriticalSectionBase::CriticalSectionBase() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The owning thread may lock again without blocking itself, and must unlock as many times as
    // it locked.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t* mutex = new pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    // Held through an untyped pointer; the destructor, Lock and Unlock cast it back.
    m_native = mutex;
}

// The mutex must be unlocked by now, since destroying a locked one is undefined.
CriticalSectionBase::~CriticalSectionBase() {
    pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(m_native);
    pthread_mutex_destroy(mutex);
    delete mutex;
}

void CriticalSectionBase::Lock() {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(m_native));
}

void CriticalSectionBase::Unlock() {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_native));
}

} // namespace tessaly
