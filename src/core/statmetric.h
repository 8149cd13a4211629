#pragma once
// A named measurement with one-second buckets over the last minute, fed from any thread and
// snapshotted by the statistics window; each metric's own mutex serialises both.

#include "core/metricsnapshot.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace morva {

class StatMetric
{
public:
    enum Kind { Timing = 0, Counter = 1, Gauge = 2 };
    static constexpr int BucketCount = 60;

    struct Bucket
    {
        qint64 second = 0; // start of the second, ms since the epoch
        qint64 count = 0;
        double sum = 0.0;
        double min = 0.0;
        double max = 0.0;
        double last = 0.0;
    };

    virtual ~StatMetric();
    StatMetric(const StatMetric &) = delete;
    StatMetric &operator=(const StatMetric &) = delete;

    QString name() const { return m_name; }
    int kind() const { return m_kind; }
    QString unit() const { return m_unit; }

    MetricSnapshot snapshot() const;
    // The same, as seen at the given time; samples60s receives the number of samples in the
    // buckets of the last 60 seconds (what merging same-named metrics needs).
    MetricSnapshot snapshotAt(qint64 nowMs, qint64 *samples60s = nullptr) const;

    // Read-only views of the bucket ring, mainly for tests and diagnostics.
    int currentIndex() const;
    Bucket bucketAt(int slot) const;

protected:
    StatMetric(const QString &name, int kind, const QString &unit);

    // Caller holds m_mutex. Picks the bucket for time t (advancing one slot per new second) and
    // adds v to it.
    void addToBucketLocked(qint64 t, double v);

    mutable QMutex m_mutex;
    qint64 m_totalCount = 0;
    double m_totalSum = 0.0;
    double m_current = 0.0;
    double m_last = 0.0;
    qint64 m_lastTimestamp = 0;

private:
    const QString m_name;
    const int m_kind;
    const QString m_unit;
    Bucket m_buckets[BucketCount];
    int m_currentIndex = 0;
};

} // namespace morva
