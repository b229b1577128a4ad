/*
 * Replaces the global allocation functions so that a test can make a chosen allocation fail. Every
 * form of new ends in allocate(), which asks counted() whether to throw and otherwise uses malloc;
 * the deletes pair with it through free. The state is held in atomics, since any thread may
 * allocate, and nothing on this path may itself use operator new, or it would call itself.
 */
#include "alloc/AllocFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tessaly {
namespace test {
namespace alloc {

namespace {
std::atomic<bool> g_armed{false};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_fired{false};
std::atomic<unsigned long> g_count{0};
std::atomic<unsigned long> g_failAt{0}; // 0: count only
std::atomic<size_t> g_largest{0};

// True when this allocation is to fail.
bool counted(size_t size) {
    if (!g_armed.load(std::memory_order_acquire))
        return false;
    unsigned long n = ++g_count;
    size_t seen = g_largest.load();
    // A failed exchange loads the current value into seen, so the loop ends once another thread
    // has stored a size at least as large.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
    unsigned long at = g_failAt.load();
    // With a failure point of 3, allocations 1 and 2 pass, 3 fails, and 4 onward fail only when
    // persistent.
    if (at == 0 || n < at || (n > at && !g_persistent.load()))
        return false;
    g_fired = true;
    return true;
}

void* allocate(size_t size) {
    if (counted(size))
        throw std::bad_alloc();
    // malloc(0) may return null, but operator new must not, so one byte is requested.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* allocateNothrow(size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
} // namespace

void failAt(unsigned long n, bool persistent) {
    // Disarmed first and armed last, so that other threads do not count against half-reset values.
    g_armed = false;
    g_count = 0;
    g_fired = false;
    g_largest = 0;
    g_persistent = persistent;
    g_failAt = n;
    g_armed = true;
}

void countOnly() {
    failAt(0);
}

void disarm() {
    g_armed = false;
}

unsigned long count() {
    return g_count;
}

bool fired() {
    return g_fired;
}

size_t largest() {
    return g_largest;
}

} // namespace alloc
} // namespace test
} // namespace tessaly

// The replaceable global allocation functions.
void* operator new(size_t size) {
    return tessaly::test::alloc::allocate(size);
}
void* operator new[](size_t size) {
    return tessaly::test::alloc::allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return tessaly::test::alloc::allocateNothrow(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return tessaly::test::alloc::allocateNothrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
