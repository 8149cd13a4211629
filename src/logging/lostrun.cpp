/*
 * Folds a newly found loss into the marks still waiting to be written, adding its count and
 * widening the time span, and appends a new mark when none of its cause can take it.
 */
#include "logging/lostrun.h"

#include <algorithm>
#include <iterator>

void LostRun::addTo(std::vector<LostRun> &runs, LostRun run)
{
    if (run.count == 0)
        return;
    // Compares pointers, not text: equal causes must be the same constant.
    const auto sameCause = [&run](const LostRun &mark) { return mark.cause == run.cause; };
    auto into = runs.end();
    if (!runs.empty() && sameCause(runs.back())) {
        into = std::prev(runs.end());
    } else if (runs.size() >= MaxWaiting) {
        const auto newest = std::find_if(runs.rbegin(), runs.rend(), sameCause);
        if (newest != runs.rend())
            into = std::prev(newest.base());
    }
    // A full list still grows by a cause it lacks.
    if (into == runs.end()) {
        runs.push_back(std::move(run));
        return;
    }
    LostRun &mark = *into;
    const bool sameJob = mark.rowId == run.rowId
        && (mark.job == run.job
            || (mark.job && run.job && mark.job->ecuName == run.job->ecuName
                && mark.job->jobName == run.job->jobName));
    if (!sameJob) {
        mark.job.reset();
        mark.rowId = -1;
    }
    mark.count += run.count;
    mark.fromTs = std::min(mark.fromTs, run.fromTs);
    mark.toTs = std::max(mark.toTs, run.toTs);
}
