#pragma once
// A run of executions the day database does not hold, as one row of `lost_executions` marks it.
// The drain and the queue find losses, the batch writer finds its own and writes the marks; a
// value, used by one thread at a time (handed over under the writer's queue lock).

#include "core/cjob.h"

#include <cstddef>
#include <vector>

struct LostRun
{
    // Losses found and not yet written wait as marks, at most this many; beyond it a loss joins
    // the newest mark of its cause, which then spans both. A mark that follows one of the same
    // cause joins it in any case: a flood leaves one mark per batch, not one per run.
    static constexpr size_t MaxWaiting = 64;
    // Adds run to the marks, joined as said above; a run of no executions adds nothing.
    static void addTo(std::vector<LostRun> &runs, LostRun run);

    const char *cause = nullptr; // one of SessionDatabase's Lost* texts
    quint64 count = 0;
    qint64 fromTs = 0; // the first and last time the run spans, as job_executions.ts
    qint64 toTs = 0;
    JobPtr job; // the job all of them ran for, when one; its row is looked up when written
    qint64 rowId = -1; // the row all of them belonged to, when known
};
