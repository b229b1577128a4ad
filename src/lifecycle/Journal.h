// The journal of the lifecycle operations: one line per operation in the library's folder of
// apps, appended durably, never failing the operation it records.
#pragma once

#include "tessaly/BaseString.h"
#include "tessaly/Exception.h"

namespace tessaly {
namespace journal {

// Appends the line of one operation: result "ok", or "failed" with the first line of error.
void record(const WideChar* operation, const WideChar* packageId, const Exception* error);

// Runs body as the operation on packageId and journals how it ended; what body throws is
// thrown on unchanged.
template <typename Body>
void journaled(const WideChar* operation, const WideChar* packageId, Body body) {
    try {
        body();
    } catch (const Exception& e) {
        record(operation, packageId, &e);
        throw;
    }
    record(operation, packageId, nullptr);
}

// "2026-12-25T17:45:09Z" for seconds since 1970.
BaseString isoTime(long long seconds);

} // namespace journal
} // namespace tessaly
