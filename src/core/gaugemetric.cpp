#include "core/gaugemetric.h"

#include "core/statsregistry.h"

#include <QMutexLocker>

namespace morva {

GaugeMetric::GaugeMetric(const QString &name, const QString &unit)
    : StatMetric(name, Gauge, unit)
{
    StatsRegistry::instance()->registerMetric(this);
}

void GaugeMetric::set(double value)
{
    if (!StatsRegistry::instance()->isWatched())
        return;
    const qint64 t = StatsRegistry::now();
    // Gauges keep the totals untouched: their snapshot count stays 0 and the window shows the
    // current value instead of an all-time average.
    QMutexLocker lock(&m_mutex);
    addToBucketLocked(t, value);
    m_current = value;
    m_last = value;
    m_lastTimestamp = t;
}

} // namespace morva
