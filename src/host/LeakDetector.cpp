/*
 * Tracks live objects by address: Add enters one, Sub removes it, and the destructor prints how
 * many remain if reporting was requested. A mutex serialises Add, Sub and GetCount.
 */
#include "tessaly/LeakDetector.h"

#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace tessaly {

struct LeakDetector::Impl {
    BaseString name;
    bool reportAtExit;
    mutable std::mutex lock;
    std::unordered_set<const void*> live;
};

LeakDetector::LeakDetector(const WideChar* name, bool reportAtExit) : m_impl(new Impl()) {
    m_impl->name = name;
    m_impl->reportAtExit = reportAtExit;
}

LeakDetector::~LeakDetector() {
    if (m_impl->reportAtExit && !m_impl->live.empty())
        std::fprintf(stderr, "%s: %lu objects not destroyed\n", m_impl->name.toUtf8().c_str(),
                     static_cast<unsigned long>(m_impl->live.size()));
}

void LeakDetector::Add(const void* object, const WideChar*) {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    // A set holds an address once, so a repeated Add counts once, and Sub of an unknown address
    // changes nothing.
    m_impl->live.insert(object);
}

void LeakDetector::Sub(const void* object) {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->live.erase(object);
}

size_t LeakDetector::GetCount() const {
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->live.size();
}

// The name is written only in the constructor, so it is returned without the lock.
const BaseString& LeakDetector::GetName() const {
    return m_impl->name;
}

} // namespace tessaly
