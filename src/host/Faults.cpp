/*
 * Decides whether a platform call is to fail before the host makes it. Queued one-shot entries,
 * matched by operation and path ending, are tried first, then the installed hook. Both live in one
 * state shared by all threads under a mutex, with an atomic flag that lets calls skip the lock
 * when neither is set.
 */
#include "host/Faults.h"

#include "host/platform.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace tessaly {
namespace host {

namespace {

struct Pending {
    FileOp op;
    BaseString suffix;
};

struct State {
    std::mutex lock;
    FaultHook hook;
    std::vector<Pending> pending;
    // Changed only under the lock, to tell whether a hook or a pending entry exists; shouldFail
    // reads it without the lock.
    std::atomic<bool> armed{false};
};

State& state() {
    static State* instance = new State();
    return *instance;
}

// The length test keeps the subtraction from wrapping; an empty suffix matches any path.
bool endsWith(const BaseString& text, const BaseString& suffix) {
    return text.length() >= suffix.length() &&
           text.str().compare(text.length() - suffix.length(), suffix.length(), suffix.str()) == 0;
}

} // namespace

FaultHook Faults::setHook(FaultHook hook) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    FaultHook previous = std::move(s.hook);
    s.hook = std::move(hook);
    s.armed = s.hook || !s.pending.empty();
    return previous;
}

// Each entry fails one matching call, so queuing the same one twice fails two.
void Faults::failNext(FileOp op, const BaseString& pathSuffix) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.pending.push_back(Pending{op, pathSuffix});
    s.armed = true;
}

void Faults::clear() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.hook = nullptr;
    s.pending.clear();
    s.armed = false;
}

bool Faults::armed() {
    return state().armed;
}

bool Faults::shouldFail(FileOp op, const WideChar* path) {
    State& s = state();
    if (!s.armed) // the common case costs one atomic load
        return false;
    BaseString p(path ? path : TY_WIDE(""));
    FaultHook hook;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (size_t i = 0; i < s.pending.size(); ++i) {
            if (s.pending[i].op == op && endsWith(p, s.pending[i].suffix)) {
                s.pending.erase(s.pending.begin() + static_cast<std::ptrdiff_t>(i));
                s.armed = s.hook || !s.pending.empty();
                return true;
            }
        }
        hook = s.hook;
    }
    // Called outside the lock, so the hook may itself use setHook or failNext without deadlock.
    return hook && hook(op, p);
}

bool Faults::denied(FileOp op, const WideChar* path) {
    if (!shouldFail(op, path))
        return false;
    // Set after the hook has run, so nothing the hook does can overwrite the error the caller
    // reads.
    platform::setErrno(EACCES);
    return true;
}

} // namespace host
} // namespace tessaly
