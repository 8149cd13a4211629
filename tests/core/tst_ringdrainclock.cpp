// A reader's drain clock on the test's thread, over a ring of the test's own: it drains while the
// ring gives jobs, sleeps after a drain that found none, and a publication on another thread wakes
// it at once; the spans in which it must stay asleep are beats of a timer of the test, not times.

#include "core/ringdrainclock.h"

#include <QTimer>
#include <QtTest>

#include <thread>

namespace {

constexpr int IntervalMs = 2;
constexpr int SpanBeats = 50;

JobPtr makeJob(qint64 index)
{
    JobPtr job(new CJob("ECU", "JOB"));
    job->lastExecTime = index;
    return job;
}

// Publishes on a thread of its own, as the runner and the sources do.
void publishElsewhere(JobResultRing &ring, qint64 index)
{
    std::thread([&ring, index] { ring.publish(makeJob(index), 0); }).join();
}

} // namespace

class TestRingDrainClock : public QObject
{
    Q_OBJECT

private slots:
    void sleepsWhileQuietAndWakesForAPublication();

private:
    // Lets the test's event loop run for SpanBeats beats of a timer at the drain's interval.
    void span();
};

void TestRingDrainClock::span()
{
    int beats = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, this, [&beats] { ++beats; });
    beat.start(IntervalMs);
    QTRY_VERIFY(beats >= SpanBeats);
}

void TestRingDrainClock::sleepsWhileQuietAndWakesForAPublication()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    int drains = 0;
    QList<qint64> seen;
    RingDrainClock clock([&] {
        ++drains;
        JobPtr job;
        int status = 0;
        quint64 skipped = 0;
        while (ring.read(cursor, job, status, skipped))
            seen << job->lastExecTime;
    });
    clock.start(ring, cursor, IntervalMs);
    QVERIFY(clock.isActive());
    QTRY_VERIFY(!clock.isTicking());

    // Asleep: no drain over the span.
    const int drainsAsleep = drains;
    span();
    QCOMPARE(drains, drainsAsleep);

    // A publication wakes it once and is read; a drain that finds nothing more puts it to sleep.
    publishElsewhere(ring, 1);
    QTRY_COMPARE(seen, QList<qint64>{1});
    QCOMPARE(clock.wakeCount(), 1u);
    QTRY_VERIFY(!clock.isTicking());
    publishElsewhere(ring, 2);
    publishElsewhere(ring, 3);
    QTRY_COMPARE(seen, (QList<qint64>{1, 2, 3}));
    QVERIFY(clock.wakeCount() <= 3u);

    // Stopped, it is neither woken nor drains; the cursor stays the caller's.
    QTRY_VERIFY(!clock.isTicking());
    clock.stop();
    QVERIFY(!clock.isActive());
    const quint64 wakes = clock.wakeCount();
    const int drainsStopped = drains;
    publishElsewhere(ring, 4);
    span();
    QCOMPARE(clock.wakeCount(), wakes);
    QCOMPARE(drains, drainsStopped);
    ring.retire(cursor);
}

QTEST_GUILESS_MAIN(TestRingDrainClock)
#include "tst_ringdrainclock.moc"
