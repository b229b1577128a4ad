// LeakDetector: a named registry of live objects.
#pragma once

#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <cstddef>
#include <memory>

namespace tessaly {

class TY_EXPORT LeakDetector {
public:
    LeakDetector(const WideChar* name, bool reportAtExit);
    ~LeakDetector();
    LeakDetector(const LeakDetector&) = delete;
    LeakDetector& operator=(const LeakDetector&) = delete;

    void Add(const void* object, const WideChar* name);
    void Sub(const void* object);
    // Number of objects registered and not yet removed.
    size_t GetCount() const;
    const BaseString& GetName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tessaly
