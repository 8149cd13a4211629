#pragma once
// A metric of durations in nanoseconds (shown in milliseconds). record() may be called from any
// thread and costs one integer comparison while nobody watches the statistics.

#include "core/statmetric.h"

namespace morva {

class TimingMetric : public StatMetric
{
public:
    explicit TimingMetric(const QString &name);

    void record(qint64 nanoseconds);
};

} // namespace morva
