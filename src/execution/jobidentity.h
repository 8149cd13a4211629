#pragma once
// CJob equality (same ECU and same getName) without building strings, for the runner's per-job
// bookkeeping on its hot path. Pure, any thread.

#include "core/cjob.h"

namespace morva {

inline bool sameJob(const CJob &a, const CJob &b)
{
    if (a.ecuName != b.ecuName)
        return false;
    const std::string &nameA = a.virtualName.empty() ? a.jobName : a.virtualName;
    const std::string &nameB = b.virtualName.empty() ? b.jobName : b.virtualName;
    return nameA == nameB;
}

} // namespace morva
