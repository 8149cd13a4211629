/*
 * Registers itself with the shared registry on construction, then adds durations to the current
 * bucket and running totals under one lock, but only while statistics are watched.
 */
#include "core/timingmetric.h"

#include "core/statsregistry.h"

#include <QMutexLocker>

namespace morva {

TimingMetric::TimingMetric(const QString &name)
    : StatMetric(name, Timing, QStringLiteral("ns"))
{
    StatsRegistry::instance()->registerMetric(this);
}

void TimingMetric::record(qint64 nanoseconds)
{
    if (!StatsRegistry::instance()->isWatched())
        return;
    // Read before locking, so waiting for the mutex does not shift the sample's time.
    const qint64 t = StatsRegistry::sampleTime();
    const double v = double(nanoseconds);
    QMutexLocker lock(&m_mutex);
    addToBucketLocked(t, v);
    ++m_totalCount;
    m_totalSum += v;
    m_last = v;
    m_lastTimestamp = t;
}

} // namespace morva
