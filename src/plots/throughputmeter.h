#pragma once
// The rate a job window shows in its status line: jobs a second over the last seconds, from the
// receiver's running count read at each refresh tick. A rate since the window opened would count
// the time before the job first ran and fall off for ever after a pause. Plain value; GUI thread.

#include <QtGlobal>

#include <deque>
#include <utility>

class ThroughputMeter
{
public:
    // The span the rate is taken over.
    static constexpr qint64 WindowMs = 2000;

    // The running count at time ms (any monotonic clock). Counts before the first are not known.
    void sample(qint64 ms, quint64 count);
    // Jobs a second between the oldest sample of the last WindowMs and the newest; 0 before two
    // samples lie at least 100 ms apart.
    double rate() const;
    void reset() { m_samples.clear(); }

private:
    std::deque<std::pair<qint64, quint64>> m_samples;
};
