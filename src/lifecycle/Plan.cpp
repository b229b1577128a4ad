/*
 * Keeps a thread-local pointer to the array a dry run fills; Recording objects set it and put the
 * outer one back, so they must end innermost first.
 */
#include "lifecycle/Plan.h"

namespace tessaly {
namespace plan {

namespace {
thread_local Array<packageutils::PlanStep>* t_steps = nullptr;
}

Array<packageutils::PlanStep>* recording() {
    return t_steps;
}

void record(packageutils::PlanStepKind kind, const BaseString& text) {
    packageutils::PlanStep step;
    step.kind = kind;
    step.text = text;
    t_steps->add(step);
}

Recording::Recording(Array<packageutils::PlanStep>& steps) : m_outer(t_steps) {
    t_steps = &steps;
}

Recording::~Recording() {
    t_steps = m_outer;
}

} // namespace plan
} // namespace tessaly
