#pragma once
// A metric of sampled values in the owner's unit (a queue depth, a frame rate). set() may be
// called from any thread and does nothing while nobody watches the statistics.

#include "core/statmetric.h"

namespace morva {

class GaugeMetric : public StatMetric
{
public:
    GaugeMetric(const QString &name, const QString &unit);

    void set(double value);
};

} // namespace morva
