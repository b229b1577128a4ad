// A settings array that must not keep half an answer when a query fails part-way.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

// Empties an array when an exception leaves the scope before dismiss().
class EmptiedOnThrow {
public:
    explicit EmptiedOnThrow(Array<CPackage::NameValue_Tag>& settings) : m_settings(&settings) {}
    ~EmptiedOnThrow() {
        if (m_settings)
            m_settings->clear();
    }
    EmptiedOnThrow(const EmptiedOnThrow&) = delete;
    EmptiedOnThrow& operator=(const EmptiedOnThrow&) = delete;
    void dismiss() { m_settings = nullptr; }

private:
    Array<CPackage::NameValue_Tag>* m_settings;
};

} // namespace tessaly
