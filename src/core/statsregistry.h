#pragma once
// The process-wide list of live metrics and the count of statistics watchers. Metrics register
// from any thread; snapshots may be taken on any thread; acquire/release/setInterval and the
// update timer belong to the GUI thread.

#include "core/metricsnapshot.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

class QTimer;

namespace morva {

class StatMetric;

class StatsRegistry : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the epoch. Tests install their own to drive bucket and report timing.
    using Clock = qint64 (*)();

    static StatsRegistry *instance();

    void registerMetric(StatMetric *metric);
    void unregisterMetric(StatMetric *metric);

    void acquire();
    void release();
    void setInterval(int milliseconds);

    // Snapshots of all live metrics, metrics of the same name merged into one entry, sorted by
    // name. Thread-safe; a metric being destroyed is either included whole or not at all.
    QList<MetricSnapshot> snapshotAll() const;
    // The merged snapshot of the metrics called name, if any is live. Thread-safe.
    std::optional<MetricSnapshot> snapshotOf(const QString &name) const;

    int watcherCount() const { return m_watchers.load(std::memory_order_relaxed); }
    bool isWatched() const { return watcherCount() > 0; }
    int interval() const;
    bool isTimerActive() const;

    // Replaces the wall clock for every metric, timer and snapshot; nullptr restores it.
    // Install it before samples are recorded, not while other threads record.
    static void setClock(Clock clock);
    // The current time as the statistics see it.
    static qint64 now();
    // The time stamp of a timing sample: the injected clock when set, else a per-thread clock
    // (wall time of the thread's first sample plus a monotonic elapsed timer).
    static qint64 sampleTime();

signals:
    void metricsUpdated();

private:
    StatsRegistry();
    ~StatsRegistry() override;
    void onTimeout();

    mutable QMutex m_mutex;
    QList<StatMetric *> m_metrics;
    QTimer *m_timer = nullptr;
    int m_interval = 500;
    std::atomic<int> m_watchers{0};
};

} // namespace morva
