#pragma once
// How many runs of one job the runner has seen, so that measurement-block jobs get their
// argument rewritten from the fourth run on. Plain value, kept under the runner's counter mutex.

#include "core/cjob.h"

struct BlockJobCallCounter
{
    BlockJobCallCounter() = default;
    BlockJobCallCounter(const CJob &job, int calls)
        : m_job(job)
        , m_calls(calls)
    {
    }

    CJob job() const { return m_job; }
    const CJob &jobRef() const { return m_job; }
    void setJob(const CJob &job) { m_job = job; }
    int callCount() const { return m_calls; }
    void setCallCount(int calls) { m_calls = calls; }

private:
    CJob m_job;
    int m_calls = 0;
};
