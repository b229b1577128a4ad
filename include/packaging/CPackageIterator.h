// CPackageIterator: enumerates the packages below the apps folder by installation state. An
// iterator belongs to one thread at a time; separate iterators may walk on separate threads.
#pragma once

#include "packaging/CPackage.h"
#include "packaging/packageutils.h"
#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <cstdint>

namespace tessaly {

class TY_EXPORT CPackageIterator {
public:
    explicit CPackageIterator(packageutils::WhichPackages which = packageutils::ActivePackages);
    CPackageIterator(const CPackageIterator& other);
    virtual ~CPackageIterator();
    CPackageIterator& operator=(const CPackageIterator& other);

    // Points package at the next id; false (package untouched) after the last one.
    bool GetNextPackage(CPackage& package);
    // Rewinds to the first id of the same list.
    void Reset();

protected:
    void InitPackageList();

private:
    BaseString m_appsDir;
    BaseString m_idUnits;     // the ids found, each followed by a NUL
    Array<size_t> m_idStarts; // where each begins in m_idUnits
    uint32_t m_nextIndex;
    packageutils::WhichPackages m_which;
};

} // namespace tessaly
