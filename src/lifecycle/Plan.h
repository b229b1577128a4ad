// The recorder of a dry run: while one is set on the thread, the lifecycle operations record each
// change they would make instead of making it.
#pragma once

#include "packaging/packageutils.h"

namespace tessaly {
namespace plan {

// The steps being recorded on this thread; null when the operation acts.
Array<packageutils::PlanStep>* recording();

void record(packageutils::PlanStepKind kind, const BaseString& text);

// Records into steps for its lifetime.
class Recording {
public:
    explicit Recording(Array<packageutils::PlanStep>& steps);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    Array<packageutils::PlanStep>* m_outer;
};

} // namespace plan
} // namespace tessaly
