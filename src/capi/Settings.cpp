// The C interface over the settings of the lifecycle operations.
#include "capi/Interface.h"

#include "packaging/packageutils.h"

#include <atomic>
#include <limits>
#include <string>

using namespace tessaly;
using namespace tessaly::capi;
namespace pu = tessaly::packageutils;

namespace {

// Each field is atomic by itself, but the two are not replaced as one unit, so the order of steps
// in ty_set_lock_wait_callback matters.
struct LockWaitCallback {
    std::atomic<ty_lock_wait_callback> callback{nullptr};
    std::atomic<void*> user{nullptr};
};
LockWaitCallback s_lockWait;

void noticeInUtf8(const WideChar* packageId, void*) {
    // Read once, so the null test and the call use the same pointer.
    ty_lock_wait_callback callback = s_lockWait.callback;
    if (!callback)
        return;
    // The UTF-8 text lives only until this function returns; a callback that keeps the id must
    // copy it.
    std::string id = BaseString(packageId).toUtf8();
    callback(s_lockWait.user, id.c_str());
}

// Where long has 32 bits this is 2147483647, so 2147483648 is out of range instead of being cut by
// the casts to long below.
const long long LongestLimit = std::numeric_limits<long>::max();

} // namespace

extern "C" {

ty_status TY_CALL ty_set_command_echo(int32_t where) {
    return entry(__func__, [&] {
        // The cast below carries the number over unchanged, so the TY_ECHO values must match those
        // of pu::CommandEcho.
        inRange(where, TY_ECHO_STDOUT, TY_ECHO_OFF, "where");
        pu::SetCommandEcho(static_cast<pu::CommandEcho>(where));
    });
}

ty_status TY_CALL ty_set_lock_wait_limit(int64_t milliseconds) {
    return entry(__func__, [&] {
        // Unlike the other two times, -1 is in range here and is passed on as it is.
        inRange(milliseconds, -1, LongestLimit, "milliseconds");
        pu::SetLockWaitLimit(static_cast<long>(milliseconds));
    });
}

ty_status TY_CALL ty_set_lock_wait_callback(ty_lock_wait_callback callback, void* user,
                                            int64_t after_milliseconds) {
    return entry(__func__, [&] {
        inRange(after_milliseconds, 0, LongestLimit, "after_milliseconds");
        // Withdrawn before the fields change: a notice arriving between the two stores would hand
        // the new user to the old callback.
        pu::SetLockWaitNotice(nullptr, nullptr, 0);
        s_lockWait.user = user;
        s_lockWait.callback = callback;
        // A null callback leaves the notice withdrawn.
        if (callback)
            pu::SetLockWaitNotice(noticeInUtf8, nullptr, static_cast<long>(after_milliseconds));
    });
}

ty_status TY_CALL ty_set_command_time_limit(int64_t milliseconds) {
    return entry(__func__, [&] {
        inRange(milliseconds, 0, LongestLimit, "milliseconds");
        pu::SetCommandTimeLimit(static_cast<long>(milliseconds));
    });
}

} // extern "C"
