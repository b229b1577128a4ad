/*
 * Keeps the settings in process-wide atomics: the packageutils setters clamp and store, and the
 * operationsettings getters load on whichever thread asks. The notice is spread over three atomics
 * that belong together, so the order of its stores matters.
 */
#include "lifecycle/OperationSettings.h"

#include <atomic>

namespace tessaly {

namespace {
std::atomic<int> s_echo{packageutils::EchoToStdout};
std::atomic<long> s_lockWaitLimit{-1};
std::atomic<long> s_commandTimeLimit{0};
std::atomic<packageutils::LockWaitNotice> s_notice{nullptr};
std::atomic<void*> s_noticeUser{nullptr};
std::atomic<long> s_noticeAfter{-1};
} // namespace

namespace packageutils {

void SetCommandEcho(CommandEcho where) {
    s_echo = where;
}

void SetLockWaitLimit(long milliseconds) {
    // Negative input becomes -1, while 0 stays 0 and so differs from no limit.
    s_lockWaitLimit = milliseconds < 0 ? -1 : milliseconds;
}

void SetLockWaitNotice(LockWaitNotice notice, void* user, long afterMilliseconds) {
    s_notice = nullptr; // never the new callback with the old user
    s_noticeUser = user;
    // With a callback, -5 becomes 0, since a negative delay would read as no notice wanted.
    s_noticeAfter = notice ? (afterMilliseconds < 0 ? 0 : afterMilliseconds) : -1;
    s_notice = notice;
}

void SetCommandTimeLimit(long milliseconds) {
    s_commandTimeLimit = milliseconds < 0 ? 0 : milliseconds;
}

} // namespace packageutils

namespace operationsettings {

packageutils::CommandEcho commandEcho() {
    return static_cast<packageutils::CommandEcho>(s_echo.load());
}
long lockWaitLimit() {
    return s_lockWaitLimit;
}
long commandTimeLimit() {
    return s_commandTimeLimit;
}
long lockWaitNoticeAfter() {
    return s_notice ? s_noticeAfter.load() : -1;
}
void noticeLockWait(const WideChar* packageId) {
    // Loaded once, so clearing the callback between test and call cannot yield a null call.
    if (packageutils::LockWaitNotice notice = s_notice)
        notice(packageId, s_noticeUser);
}

} // namespace operationsettings
} // namespace tessaly
