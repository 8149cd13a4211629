// Runtime statistics: bucket ring, snapshot reduction, rates, gauges, merging by name, the
// "[timing]" log summary, watcher gating and recording from several threads.

#include "core/gaugemetric.h"
#include "logcapture.h"
#include "core/perftimer.h"
#include "core/statsregistry.h"
#include "core/timingmetric.h"
#include "waitbound.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using morva::GaugeMetric;
using morva::MetricSnapshot;
using morva::StatMetric;
using morva::StatsRegistry;
using morva::TimingMetric;

namespace {

// Fake time in milliseconds. Tests assign it before each call that reads the clock, so bucket
// edges and report intervals never depend on how fast the test runs.
std::atomic<qint64> g_now{1000000};

qint64 fakeNow()
{
    return g_now.load();
}

// The tolerance is relative for large values and 1e-9 absolute below 1, so comparing against an
// expected 0.0 still works.
bool fuzzyEqual(double a, double b)
{
    return qAbs(a - b) <= 1e-9 * qMax(1.0, qMax(qAbs(a), qAbs(b)));
}

// This is a macro so that a failing QVERIFY2 returns from the test itself and reports the caller's
// line. The arguments are expanded more than once, so they must have no side effects.
#define COMPARE_DOUBLE(actual, expected)                                                           \
    QVERIFY2(fuzzyEqual((actual), (expected)),                                                     \
        qPrintable(                                                                                \
            QStringLiteral("%1 is %2, expected %3").arg(#actual).arg(actual).arg(expected)))

// The watcher count lives in the process-wide registry, so a test that ended early may leave it
// above zero. Looping to zero gives a known state whatever ran before.
void releaseAll()
{
    while (StatsRegistry::instance()->watcherCount() > 0)
        StatsRegistry::instance()->release();
}

} // namespace

// The tests share one registry singleton, one fake clock and the "perf" logger. init() and
// cleanup() put these back around each test, so a test may change them without restoring them
// itself. The exception is the registry's interval, which the tests that change it set back to
// 500.
class TestRuntimeStats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bucketSelection_data();
    void bucketSelection();
    void timingSnapshotInMilliseconds();
    void samplesOlderThanAMinuteLeaveTheMinuteEmpty();
    void rate_data();
    void rate();
    void gaugeKeepsBucketsButNoTotals();
    void neverRecordedMetricReportsConstructionTime();
    void sameNameMetricsMergeIntoOneSnapshot();
    void mergeIgnoresMinMaxOfEntryWithoutRecentSamples();
    void snapshotAllSortsByName();
    void registrationFollowsLifetime();
    void recordingIsDroppedWithoutWatcher();
    void perfTimerReportsEveryInterval();
    void perfTimerResetsEvenWhenPerfIsQuiet();
    void perfTimerScopeRecordsOnce();
    void intervalAndWatcherCount();
    void timerTicksEmitMetricsUpdated();
    void perThreadClockStampsWallTime();
    void recordFromSeveralThreads();

private:
    static std::unique_ptr<LogCapture> attachPerfCapture();
};

void TestRuntimeStats::initTestCase()
{
    // The clock must be in place before a metric is built, because construction already takes a
    // time stamp from it.
    StatsRegistry::setClock(&fakeNow);
}

void TestRuntimeStats::init()
{
    g_now = 1000000;
    // Dropping leftovers before acquiring leaves exactly one watcher. Without one, samples would
    // be discarded and most count checks would see 0.
    releaseAll();
    StatsRegistry::instance()->acquire();
    // The timing summary is logged at INFO, so WARN keeps it silent unless a test attaches a
    // capture.
    log4cplus::Logger::getInstance("perf").setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

void TestRuntimeStats::cleanup()
{
    releaseAll();
    // Some tests switch to the built-in clock with setClock(nullptr). Reinstalling the fake here
    // keeps that from reaching the next test.
    StatsRegistry::setClock(&fakeNow);
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

// Opens "perf" for INFO again after init() has set it to WARN, so a level set by a test must come
// after this call. The caller owns the capture and has to hold it for as long as it reads lines.
std::unique_ptr<LogCapture> TestRuntimeStats::attachPerfCapture()
{
    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.stopAdditivity = true;
    return std::make_unique<LogCapture>(QStringLiteral("perf"), options);
}

// A fresh metric stands at slot 0 and its first sample already moves to slot 1, so the expected
// indices are one higher than a zero-based count of distinct seconds. The second column is the
// sample time cut down to a whole second, still in milliseconds: 10999 gives 10000.
void TestRuntimeStats::bucketSelection_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("second");
    QTest::addColumn<qint64>("count");

    QTest::newRow("one second") << QList<qint64>{10000, 10500, 10999} << 1 << qint64(10000)
                                << qint64(3);
    QTest::newRow("next second") << QList<qint64>{10000, 10500, 10999, 11000} << 2 << qint64(11000)
                                 << qint64(1);
    // Four empty seconds lie between 11000 and 15000, yet the index goes from 2 to 3. Slots are
    // used per second that has samples, not per second elapsed, so a slot's age must be read from
    // its second field and not from its position.
    QTest::newRow("gap advances one slot")
        << QList<qint64>{10000, 10500, 10999, 11000, 15000} << 3 << qint64(15000) << qint64(1);
    QList<qint64> sixtyOne;
    // The 61 samples fall in 61 different seconds. The first, at 20000, takes slot 1 and the last,
    // at 80000, takes it again since 61 mod 60 is 1. The expected count of 1 proves the slot was
    // cleared before reuse.
    for (int i = 0; i < 61; ++i)
        sixtyOne << 20000 + i * 1000;
    QTest::newRow("ring wraps after 60 seconds") << sixtyOne << 1 << qint64(80000) << qint64(1);
    // A sample from an earlier second than the current slot is neither added to that slot nor
    // dropped; any change of second opens the next one.
    QTest::newRow("clock going back opens a slot")
        << QList<qint64>{12000, 11000} << 2 << qint64(11000) << qint64(1);
}

void TestRuntimeStats::bucketSelection()
{
    QFETCH(QList<qint64>, times);
    QFETCH(int, index);
    QFETCH(qint64, second);
    QFETCH(qint64, count);

    TimingMetric metric(QStringLiteral("t.buckets"));
    QCOMPARE(metric.currentIndex(), 0);
    for (qint64 t : times) {
        g_now = t;
        metric.record(1000);
    }
    QCOMPARE(metric.currentIndex(), index);
    const StatMetric::Bucket bucket = metric.bucketAt(index);
    QCOMPARE(bucket.second, second);
    QCOMPARE(bucket.count, count);
    // Buckets keep the raw nanoseconds given to record(); the conversion to milliseconds shows
    // only in snapshots.
    QCOMPARE(bucket.last, 1000.0);
}

// Samples go in as nanoseconds and come out as milliseconds, so 2000000 and 4000000 give a minimum
// of 2, a maximum of 4 and an average of 3. The unit field still says "ns", naming the recorded
// unit and not that of the reduced values.
void TestRuntimeStats::timingSnapshotInMilliseconds()
{
    TimingMetric metric(QStringLiteral("t.snapshot"));
    g_now = 1000100;
    metric.record(2000000);
    g_now = 1000900;
    metric.record(4000000);
    g_now = 1001500;
    const MetricSnapshot s = metric.snapshot();
    QCOMPARE(s.name, QStringLiteral("t.snapshot"));
    QCOMPARE(s.kind, 0);
    QCOMPARE(s.unit, QStringLiteral("ns"));
    QCOMPARE(s.count, qint64(2));
    COMPARE_DOUBLE(s.avgAll, 3.0);
    COMPARE_DOUBLE(s.avg60s, 3.0);
    COMPARE_DOUBLE(s.min60s, 2.0);
    COMPARE_DOUBLE(s.max60s, 4.0);
    COMPARE_DOUBLE(s.last, 4.0);
    // Only gauges fill current; a timing leaves it at 0 and reports its newest sample in last.
    COMPARE_DOUBLE(s.current, 0.0);
    // The time stamp keeps the full milliseconds of the last sample, unlike a bucket's second,
    // which would be 1000000 here.
    QCOMPARE(s.lastTimestamp, qint64(1000900));
}

void TestRuntimeStats::samplesOlderThanAMinuteLeaveTheMinuteEmpty()
{
    TimingMetric metric(QStringLiteral("t.old"));
    g_now = 1000000;
    metric.record(5000000);
    // The sample is 61 s old, just past the window. The lifetime count and average survive, while
    // the minute values fall back to 0 and not to some extreme starting value of a minimum search.
    g_now = 1000000 + 61000;
    const MetricSnapshot s = metric.snapshot();
    QCOMPARE(s.count, qint64(1));
    COMPARE_DOUBLE(s.avgAll, 5.0);
    QCOMPARE(s.avg60s, 0.0);
    QCOMPARE(s.min60s, 0.0);
    QCOMPARE(s.max60s, 0.0);
    QCOMPARE(s.rate, 0.0);
}

// The rate is the number of samples in the recent slots divided by the seconds they span, counting
// both ends. Slots more than five seconds old do not take part.
void TestRuntimeStats::rate_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<double>("rate");

    QList<qint64> tenInOneSecond;
    for (int i = 0; i < 10; ++i)
        tenInOneSecond << 1000000 + i * 50;
    QTest::newRow("ten in the current second") << tenInOneSecond << qint64(1000600) << 10.0;
    QList<qint64> twoSeconds = tenInOneSecond;
    for (int i = 0; i < 10; ++i)
        twoSeconds << 1001000 + i * 50;
    // Twenty samples over the seconds 1000000 and 1001000 span two seconds, so 20 / 2 gives 10.
    QTest::newRow("ten per second over two seconds") << twoSeconds << qint64(1001900) << 10.0;
    QTest::newRow("only older than five seconds") << tenInOneSecond << qint64(1006001) << 0.0;
    // The two samples at 990000 are ten seconds older. Including them would stretch the span to 11
    // seconds and give 12 / 11 instead of 10.
    QTest::newRow("older slot ends the walk")
        << (QList<qint64>{990000, 990100} + tenInOneSecond) << qint64(1000600) << 10.0;
    // Four samples lie in the seconds 1000000 and 1003000. The empty seconds between them count
    // towards the span, so the result is 4 / 4 = 1 and not 4 / 2 = 2.
    QTest::newRow("seconds apart count as one run")
        << QList<qint64>{1000000, 1000100, 1003000, 1003100} << qint64(1003500) << 1.0;
    QTest::newRow("nothing recorded") << QList<qint64>() << qint64(1000000) << 0.0;
}

// The same times are fed to a timing and a gauge, because both must derive their rate from the
// buckets in the same way, although a gauge keeps no lifetime count.
void TestRuntimeStats::rate()
{
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, now);
    QFETCH(double, rate);
    TimingMetric metric(QStringLiteral("t.rate"));
    GaugeMetric gauge(QStringLiteral("g.rate"), QStringLiteral("items"));
    for (qint64 t : times) {
        g_now = t;
        metric.record(100);
        gauge.set(1.0);
    }
    g_now = now;
    COMPARE_DOUBLE(metric.snapshot().rate, rate);
    COMPARE_DOUBLE(gauge.snapshot().rate, rate);
}

// The minute values come from the buckets: 5, 7 and 3 average to 5. The lifetime count and average
// stay 0 for a gauge even after three calls to set().
void TestRuntimeStats::gaugeKeepsBucketsButNoTotals()
{
    GaugeMetric gauge(QStringLiteral("g.depth"), QStringLiteral("jobs"));
    g_now = 1000100;
    gauge.set(5);
    g_now = 1000200;
    gauge.set(7);
    g_now = 1000300;
    gauge.set(3);
    const MetricSnapshot s = gauge.snapshot();
    QCOMPARE(s.kind, 2);
    QCOMPARE(s.unit, QStringLiteral("jobs"));
    QCOMPARE(s.count, qint64(0));
    QCOMPARE(s.avgAll, 0.0);
    COMPARE_DOUBLE(s.avg60s, 5.0);
    COMPARE_DOUBLE(s.min60s, 3.0);
    COMPARE_DOUBLE(s.max60s, 7.0);
    COMPARE_DOUBLE(s.current, 3.0);
    COMPARE_DOUBLE(s.last, 3.0);
    COMPARE_DOUBLE(s.rate, 3.0);
    QCOMPARE(s.lastTimestamp, qint64(1000300));
}

void TestRuntimeStats::neverRecordedMetricReportsConstructionTime()
{
    g_now = 4242000;
    TimingMetric metric(QStringLiteral("t.fresh"));
    GaugeMetric gauge(QStringLiteral("g.fresh"), QStringLiteral("x"));
    // Moving the clock after construction tells the two possible stamps apart: the snapshot must
    // report 4242000, not the time at which it was taken.
    g_now = 5000000;
    QCOMPARE(metric.snapshot().lastTimestamp, qint64(4242000));
    QCOMPARE(gauge.snapshot().lastTimestamp, qint64(4242000));
    QCOMPARE(metric.snapshot().count, qint64(0));
    QCOMPARE(metric.snapshot().avgAll, 0.0);
}

// Two live timers under one name must appear as one entry. Counts and rates add up (2 + 3),
// averages are weighted by count, and last comes from the entry with the newest time stamp.
void TestRuntimeStats::sameNameMetricsMergeIntoOneSnapshot()
{
    PerfTimer first(QStringLiteral("PlotWindow::draw"), 2000);
    PerfTimer second(QStringLiteral("PlotWindow::draw"), 2000);
    g_now = 1000100;
    first.record(1000000);
    first.record(1000000);
    second.record(4000000);
    g_now = 1000200;
    second.record(4000000);
    second.record(4000000);

    const std::optional<MetricSnapshot> merged
        = StatsRegistry::instance()->snapshotOf(QStringLiteral("PlotWindow::draw"));
    QVERIFY(merged.has_value());
    QCOMPARE(merged->count, qint64(5));
    // Weighting gives 14 / 5 = 2.8 ms; a plain mean of the two averages would give 2.5.
    COMPARE_DOUBLE(merged->avgAll, (2 * 1.0 + 3 * 4.0) / 5);
    COMPARE_DOUBLE(merged->rate, 5.0);
    COMPARE_DOUBLE(merged->avg60s, (2 * 1.0 + 3 * 4.0) / 5);
    COMPARE_DOUBLE(merged->min60s, 1.0);
    COMPARE_DOUBLE(merged->max60s, 4.0);
    COMPARE_DOUBLE(merged->last, 4.0);
    QCOMPARE(merged->lastTimestamp, qint64(1000200));

    int entries = 0;
    for (const MetricSnapshot &s : StatsRegistry::instance()->snapshotAll())
        entries += s.name == QLatin1String("PlotWindow::draw");
    // Both timers stay registered separately, so this checks that the full listing merges names
    // just as the lookup by name does.
    QCOMPARE(entries, 1);
}

void TestRuntimeStats::mergeIgnoresMinMaxOfEntryWithoutRecentSamples()
{
    // The first-listed metric's samples are older than a minute; its empty minute must not pull
    // the merged minimum to 0 or hide the other metric's average.
    TimingMetric stale(QStringLiteral("t.merge"));
    // Built second on purpose, so that the stale metric is the one the merge starts from.
    TimingMetric recent(QStringLiteral("t.merge"));
    g_now = 1000000;
    stale.record(1000000);
    g_now = 1070000;
    recent.record(6000000);
    recent.record(8000000);
    g_now = 1079000; // recent's samples are 9 s old: no rate, still in the minute
    const std::optional<MetricSnapshot> merged
        = StatsRegistry::instance()->snapshotOf(QStringLiteral("t.merge"));
    QVERIFY(merged.has_value());
    QCOMPARE(merged->count, qint64(3));
    QCOMPARE(merged->rate, 0.0);
    COMPARE_DOUBLE(merged->min60s, 6.0);
    COMPARE_DOUBLE(merged->max60s, 8.0);
    COMPARE_DOUBLE(merged->avg60s, 7.0);
}

// The metrics are created out of order to show that sorting is by name and not by registration.
// The comparison is case-sensitive, which puts "ZZ" before "zz".
void TestRuntimeStats::snapshotAllSortsByName()
{
    TimingMetric b(QStringLiteral("zz.sort.b"));
    GaugeMetric a(QStringLiteral("zz.sort.a"), QStringLiteral("x"));
    TimingMetric upper(QStringLiteral("ZZ.sort"));
    QStringList names;
    // The prefix filter keeps the check independent of other metrics that may be registered in the
    // process.
    for (const MetricSnapshot &s : StatsRegistry::instance()->snapshotAll()) {
        if (s.name.startsWith(QLatin1String("zz.sort"))
            || s.name.startsWith(QLatin1String("ZZ.sort")))
            names << s.name;
    }
    QCOMPARE(names, (QStringList{"ZZ.sort", "zz.sort.a", "zz.sort.b"}));
}

void TestRuntimeStats::registrationFollowsLifetime()
{
    StatsRegistry *registry = StatsRegistry::instance();
    {
        auto metric = std::make_unique<TimingMetric>(QStringLiteral("t.lifetime"));
        // Construction alone registers the metric; no sample is needed for it to be found.
        QVERIFY(registry->snapshotOf(QStringLiteral("t.lifetime")).has_value());
        registry->registerMetric(metric.get()); // already listed: no second entry
        registry->registerMetric(nullptr);
        g_now = 1000100;
        metric->record(3000000);
        // A duplicate entry would be merged with itself and show a count of 2.
        QCOMPARE(registry->snapshotOf(QStringLiteral("t.lifetime"))->count, qint64(1));
        registry->unregisterMetric(nullptr);
    }
    // The destructor has removed the metric, so the registry holds no dangling pointer once the
    // owner is gone.
    QVERIFY(!registry->snapshotOf(QStringLiteral("t.lifetime")).has_value());
}

void TestRuntimeStats::recordingIsDroppedWithoutWatcher()
{
    TimingMetric metric(QStringLiteral("t.unwatched"));
    GaugeMetric gauge(QStringLiteral("g.unwatched"), QStringLiteral("x"));
    releaseAll();
    metric.record(1000);
    gauge.set(9);
    QCOMPARE(metric.snapshot().count, qint64(0));
    // An index still at 0 shows that the sample was dropped before a slot was opened, not merely
    // left out of the count.
    QCOMPARE(metric.currentIndex(), 0);
    QCOMPARE(gauge.snapshot().current, 0.0);

    // Buckets survive a watcher going away and coming back.
    StatsRegistry::instance()->acquire();
    metric.record(1000);
    releaseAll();
    StatsRegistry::instance()->acquire();
    QCOMPARE(metric.snapshot().count, qint64(1));
}

void TestRuntimeStats::perfTimerReportsEveryInterval()
{
    const std::unique_ptr<LogCapture> capture = attachPerfCapture();
    releaseAll(); // the log summary does not depend on watchers
    g_now = 100000;
    PerfTimer timer(QStringLiteral("DataReceiver::drainRingBuffer"), 2000);
    timer.record(2000);
    g_now = 101000;
    timer.record(2000);
    QVERIFY(capture->lines().isEmpty());
    g_now = 102000;
    timer.record(2000);
    QCOMPARE(capture->lines(),
        QStringList{"[timing] DataReceiver::drainRingBuffer: calls=3, avg=2.000 us, "
                    "total=0.006 ms, rate=1.5/sec"});
    g_now = 103000;
    timer.record(5000);
    QCOMPARE(capture->lines().size(), 1);
    // The report is late, so the rate uses the real gap and not the nominal interval: 2 calls over
    // the 4 s since 102000 give 0.5 per second.
    g_now = 106000;
    timer.record(1000);
    QCOMPARE(capture->lines().size(), 2);
    QCOMPARE(capture->lines().at(1),
        QStringLiteral("[timing] DataReceiver::drainRingBuffer: calls=2, avg=3.000 us, "
                       "total=0.006 ms, rate=0.5/sec"));
    // With no watcher the metric stayed empty although both summaries were logged, so the timer
    // keeps its own totals for the log.
    QCOMPARE(timer.metric().snapshot().count, qint64(0));
}

// A muted logger must not let totals pile up. Without the reset at 102000 the later line would
// show three calls averaging 2 us instead of one call of 4 us.
void TestRuntimeStats::perfTimerResetsEvenWhenPerfIsQuiet()
{
    const std::unique_ptr<LogCapture> capture = attachPerfCapture();
    // Has to follow the attach, which lowered the level to INFO.
    log4cplus::Logger::getInstance("perf").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    g_now = 100000;
    PerfTimer timer(QStringLiteral("t.quiet"), 2000);
    timer.record(1000);
    g_now = 102000;
    timer.record(1000); // report due: nothing logged, totals reset
    log4cplus::Logger::getInstance("perf").setLogLevel(log4cplus::INFO_LOG_LEVEL);
    g_now = 104000;
    timer.record(4000);
    QCOMPARE(capture->lines(),
        QStringList{"[timing] t.quiet: calls=1, avg=4.000 us, total=0.004 ms, rate=0.5/sec"});
    // The reset touches only the log totals; the metric still holds the three samples.
    QCOMPARE(timer.metric().snapshot().count, qint64(3));
}

// The scope records when it is destroyed, hence the inner block before the snapshot. Its duration
// is real time, so only its sign can be checked.
void TestRuntimeStats::perfTimerScopeRecordsOnce()
{
    PerfTimer timer(QStringLiteral("t.scope"), 2000);
    {
        PerfTimer::Scope scope(timer);
    }
    const MetricSnapshot s = timer.metric().snapshot();
    QCOMPARE(s.count, qint64(1));
    QVERIFY(s.last >= 0.0);
}

void TestRuntimeStats::intervalAndWatcherCount()
{
    StatsRegistry *registry = StatsRegistry::instance();
    releaseAll();
    // An extra release at zero must be ignored. A count of -1 would make the next acquire() reach
    // only 0 and leave the timer stopped.
    registry->release();
    QCOMPARE(registry->watcherCount(), 0);
    QVERIFY(!registry->isTimerActive());
    registry->acquire();
    QVERIFY(registry->isTimerActive());
    registry->acquire();
    // The timer runs from the first watcher to the last, so one release out of two must not stop
    // it.
    registry->release();
    QCOMPARE(registry->watcherCount(), 1);
    QVERIFY(registry->isTimerActive());
    registry->release();
    QCOMPARE(registry->watcherCount(), 0);
    QVERIFY(!registry->isTimerActive());

    registry->setInterval(10);
    // Intervals below 50 are raised to 50, while larger ones are taken as given.
    QCOMPARE(registry->interval(), 50);
    registry->setInterval(2000);
    QCOMPARE(registry->interval(), 2000);
    registry->setInterval(500);
}

// Relies on the watcher acquired in init(), since the timer runs only while someone watches.
// wait() spins the event loop and returns at the first signal, so the long bound costs time only
// on failure.
void TestRuntimeStats::timerTicksEmitMetricsUpdated()
{
    StatsRegistry *registry = StatsRegistry::instance();
    registry->setInterval(50);
    QSignalSpy spy(registry, &StatsRegistry::metricsUpdated);
    QVERIFY(spy.wait(morvatest::waitBound(30000)));
    releaseAll();
    registry->setInterval(500);
}

// A null clock selects the built-in one, which must agree with wall time in milliseconds since the
// epoch.
void TestRuntimeStats::perThreadClockStampsWallTime()
{
    StatsRegistry::setClock(nullptr);
    TimingMetric metric(QStringLiteral("t.wall"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    metric.record(1000);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const qint64 stamp = metric.snapshot().lastTimestamp;
    // The per-thread clock may have started a little before this test; allow that much skew.
    QVERIFY2(stamp >= before - 1000 && stamp <= after + 1000,
        qPrintable(QString::number(stamp - before)));
    QCOMPARE(metric.snapshot().count, qint64(1));
}

// Writers, short-lived owners and a snapshot reader run together to show that no sample is lost
// and that metrics can register and unregister during a snapshot. The fake clock is off, so the
// threads use the built-in one.
void TestRuntimeStats::recordFromSeveralThreads()
{
    StatsRegistry::setClock(nullptr);
    constexpr int kThreads = 4;
    constexpr int kSamples = 5000;
    TimingMetric shared(QStringLiteral("t.threads"));
    GaugeMetric gauge(QStringLiteral("g.threads"), QStringLiteral("x"));
    // An interval of 1 ms makes the report and reset path run often while other threads are
    // recording.
    PerfTimer perf(QStringLiteral("t.threads.perf"), 1);
    std::atomic<bool> done{false};

    // std::thread rather than QThread: the sanitizer build sees its joins (Qt is not instrumented).
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest are references to locals that outlive the joins.
        threads.emplace_back([&, i] {
            for (int n = 0; n < kSamples; ++n) {
                shared.record(1000 + n);
                gauge.set(i);
                perf.record(10);
                // Each thread does this 10 times, for n = 0, 500 and so on up to 4500.
                if (n % 500 == 0) {
                    // Owners come and go while snapshots run.
                    TimingMetric shortLived(QStringLiteral("t.threads.short"));
                    shortLived.record(n);
                }
            }
        });
    }
    std::thread reader([&] {
        while (!done.load())
            StatsRegistry::instance()->snapshotAll();
    });
    for (std::thread &t : threads)
        t.join();
    // Set only after the writers are joined, so the reader overlaps their whole run, and before
    // its own join, which would otherwise never return.
    done = true;
    reader.join();

    // The checks wait until every thread is joined, because a failing one returns at once and
    // destroying a joinable std::thread ends the process. Four threads of 5000 samples must give
    // exactly 20000.
    QCOMPARE(shared.snapshot().count, qint64(kThreads * kSamples));
    QCOMPARE(perf.metric().snapshot().count, qint64(kThreads * kSamples));
    // The last writer is unpredictable, so any thread index from 0 to 3 is accepted.
    QVERIFY(gauge.snapshot().current >= 0 && gauge.snapshot().current < kThreads);
    QVERIFY(!StatsRegistry::instance()->snapshotOf(QStringLiteral("t.threads.short")).has_value());
}

QTEST_GUILESS_MAIN(TestRuntimeStats)
#include "tst_runtimestats.moc"
