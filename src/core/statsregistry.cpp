/*
 * Keeps pointers to the live metrics and merges their snapshots by name on request. A metric's
 * destructor takes it off the list under the same mutex that a snapshot holds, so a listed pointer
 * stays valid while it is read. Separately, a count of watchers starts and stops a timer whose
 * signal carries no data; receivers fetch snapshots themselves. Both time functions go through one
 * replaceable clock.
 */
#include "core/statsregistry.h"

#include "core/statmetric.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace morva {

namespace {

std::atomic<StatsRegistry::Clock> s_clock{nullptr};

struct ThreadClock
{
    qint64 base = 0;
    QElapsedTimer elapsed;
};

// Carries the sample count of the last minute beside the snapshot, as the weight and the "has
// values" test for merging.
struct MergeEntry
{
    MetricSnapshot s;
    qint64 samples60s = 0;
};

// The order matters: each average needs the old count or rate of e as its weight, so those fields
// are overwritten only afterwards. Counts 3 and 1 with averages 2 and 6 give (6 + 6) / 4 = 3.
void mergeInto(MergeEntry &e, const MetricSnapshot &s, qint64 samples60s)
{
    const qint64 n = e.s.count + s.count;
    if (n > 0)
        e.s.avgAll = (double(e.s.count) * e.s.avgAll + double(s.count) * s.avgAll) / double(n);
    e.s.count = n;

    const double r = e.s.rate + s.rate;
    const qint64 n60 = e.samples60s + samples60s;
    // Rates 3 and 1 with averages 10 and 20 give (30 + 20) / 4 = 12.5.
    if (r > 0)
        e.s.avg60s = (e.s.rate * e.s.avg60s + s.rate * s.avg60s) / r;
    else if (n60 > 0)
        // No recent rate to weigh by: fall back to the sample counts so an idle entry's zero
        // does not hide the other's minute.
        e.s.avg60s
            = (double(e.samples60s) * e.s.avg60s + double(samples60s) * s.avg60s) / double(n60);
    e.s.rate = r;

    // An entry without samples in the last minute carries 0 for min/max, which is no value.
    if (samples60s > 0) {
        if (e.samples60s > 0) {
            e.s.min60s = std::min(e.s.min60s, s.min60s);
            e.s.max60s = std::max(e.s.max60s, s.max60s);
        } else {
            e.s.min60s = s.min60s;
            e.s.max60s = s.max60s;
        }
    }
    e.samples60s = n60;

    // The newer sample supplies the latest values; on equal time stamps the entry merged first
    // keeps its own.
    if (s.lastTimestamp > e.s.lastTimestamp) {
        e.s.lastTimestamp = s.lastTimestamp;
        e.s.last = s.last;
        e.s.current = s.current;
    }
}

// Caller holds the registry mutex.
QList<MetricSnapshot> snapshotMetrics(QList<StatMetric *> metrics)
{
    // Sorting puts equal names next to each other, so the loop need only compare with the last
    // entry. The list came by value, so the registry's own order is unchanged.
    std::stable_sort(metrics.begin(), metrics.end(),
        [](const StatMetric *a, const StatMetric *b) { return a->name() < b->name(); });
    // One time for all metrics, so that merged entries cover the same minute.
    const qint64 now = StatsRegistry::now();
    QList<MergeEntry> entries;
    entries.reserve(metrics.size());
    for (const StatMetric *metric : std::as_const(metrics)) {
        qint64 samples60s = 0;
        // Takes the metric's mutex while the registry's is held. Code holding a metric's mutex
        // must therefore not call into the registry's list, or the two could deadlock.
        const MetricSnapshot s = metric->snapshotAt(now, &samples60s);
        if (!entries.isEmpty() && entries.last().s.name == s.name)
            mergeInto(entries.last(), s, samples60s);
        else
            entries.append(MergeEntry{s, samples60s});
    }
    QList<MetricSnapshot> result;
    result.reserve(entries.size());
    for (const MergeEntry &e : std::as_const(entries))
        result.append(e.s);
    return result;
}

} // namespace

StatsRegistry *StatsRegistry::instance()
{
    static StatsRegistry registry;
    return &registry;
}

StatsRegistry::StatsRegistry()
    : m_timer(new QTimer())
{
    qRegisterMetaType<morva::MetricSnapshot>();
    m_timer->setInterval(m_interval);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &StatsRegistry::onTimeout);
    // The first metric may be built on a worker thread; the timer still belongs to the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (app->thread() != QThread::currentThread()) {
            moveToThread(app->thread());
            // The timer has no parent, so moving the registry does not take it along.
            m_timer->moveToThread(app->thread());
        }
    }
}

StatsRegistry::~StatsRegistry()
{
    delete m_timer;
}

void StatsRegistry::registerMetric(StatMetric *metric)
{
    if (!metric)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_metrics.contains(metric))
        m_metrics.append(metric);
}

void StatsRegistry::unregisterMetric(StatMetric *metric)
{
    if (!metric)
        return;
    QMutexLocker lock(&m_mutex);
    m_metrics.removeAll(metric);
}

void StatsRegistry::acquire()
{
    // fetch_add() returns the old count, so only the step from 0 to 1 starts the timer.
    if (m_watchers.fetch_add(1, std::memory_order_relaxed) == 0)
        m_timer->start(m_interval);
}

void StatsRegistry::release()
{
    // A surplus release is reset to 0; a negative count would keep the next acquire() from
    // starting the timer.
    if (m_watchers.fetch_sub(1, std::memory_order_relaxed) - 1 <= 0) {
        m_watchers.store(0, std::memory_order_relaxed);
        m_timer->stop();
    }
}

void StatsRegistry::setInterval(int milliseconds)
{
    // Shorter intervals are raised to 50 ms. The value is kept for the next acquire() when the
    // timer is stopped.
    m_interval = std::max(milliseconds, 50);
    m_timer->setInterval(m_interval);
}

int StatsRegistry::interval() const
{
    return m_interval;
}

bool StatsRegistry::isTimerActive() const
{
    return m_timer->isActive();
}

QList<MetricSnapshot> StatsRegistry::snapshotAll() const
{
    // Held across all snapshots: an owner destroying its metric waits in unregisterMetric.
    QMutexLocker lock(&m_mutex);
    return snapshotMetrics(m_metrics);
}

std::optional<MetricSnapshot> StatsRegistry::snapshotOf(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    QList<StatMetric *> named;
    for (StatMetric *metric : m_metrics) {
        if (metric->name() == name)
            named.append(metric);
    }
    if (named.isEmpty())
        return std::nullopt;
    // All metrics here share one name and merge into a single entry; the empty check above is what
    // makes constFirst() valid.
    return snapshotMetrics(named).constFirst();
}

void StatsRegistry::onTimeout()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&StatsRegistry::metricsUpdated)))
        emit metricsUpdated();
}

void StatsRegistry::setClock(Clock clock)
{
    s_clock.store(clock, std::memory_order_release);
}

qint64 StatsRegistry::now()
{
    // The pointer is loaded once and then called, so a reset in between cannot lead to a null
    // call.
    if (Clock clock = s_clock.load(std::memory_order_acquire))
        return clock();
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 StatsRegistry::sampleTime()
{
    if (Clock clock = s_clock.load(std::memory_order_acquire))
        return clock();
    // One wall-clock query per thread, then only the monotonic clock.
    thread_local ThreadClock threadClock;
    if (!threadClock.elapsed.isValid()) {
        threadClock.base = QDateTime::currentMSecsSinceEpoch();
        threadClock.elapsed.start();
    }
    // Later changes of the wall clock do not move this thread's time: base 1000000 and 250 ms
    // elapsed give 1000250.
    return threadClock.base + threadClock.elapsed.elapsed();
}

} // namespace morva
