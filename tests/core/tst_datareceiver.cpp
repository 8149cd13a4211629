// A data receiver on the real shared worker thread, draining the process-wide ring with its own
// timer: which jobs reach the window, when a job counts as a new shape, what a failed run or a
// stopped receiver does, that starting and stopping happen once, that a stop cannot deadlock with
// a handler waiting for the GUI thread, that a destroyed receiver gives its cursor back and what
// its drain state says.

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/globaljobreceiver.h"
#include "core/jobresultring.h"
#include "core/sharedworkerthread.h"
#include "deadlockguard.h"
#include "logcapture.h"
#include "ringflood.h"
#include "waitbound.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

JobPtr makeJob(const char *jobName, int results, const char *virtualName = "", qint64 tag = 0)
{
    JobPtr job(new CJob("DME", jobName));
    job->virtualName = virtualName;
    job->lastExecTime = tag;
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "R" + std::to_string(i);
        job->addResult(r);
    }
    return job;
}

// Stands in for a window; records what the receiver calls and on which thread.
class RecordingWindow : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr job) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("job:%1").arg(job->getName());
        m_threads.insert(QThread::currentThread());
    }
    void onNewJob(const CJob &job) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("new:%1:%2").arg(job.getName()).arg(job.getResultCount());
        m_threads.insert(QThread::currentThread());
    }
    void handleJobFailure(JobPtr job, int status) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("failed:%1:%2").arg(job->getName()).arg(status);
        m_threads.insert(QThread::currentThread());
    }
    void handleJobsSkipped(quint64 count, qint64 fromMs, qint64 toMs) override
    {
        QMutexLocker locker(&m_mutex);
        m_events << QStringLiteral("skipped:%1:%2:%3").arg(count).arg(fromMs).arg(toMs);
    }
    QObject *asQObject() override { return this; }

    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    QSet<QThread *> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
    QSet<QThread *> m_threads;
};

struct Fixture
{
    RecordingWindow window;
    std::unique_ptr<DataReceiver> receiver;

    explicit Fixture(CJob *filter = nullptr, int interval = 2)
    {
        receiver = std::make_unique<DataReceiver>(window);
        receiver->setStopped(false);
        receiver->setJob(filter);
        receiver->moveToThread(sharedWorkerThread());
        receiver->startRingDrain(interval);
    }
    ~Fixture()
    {
        receiver->stopRingDrain();
        receiver->setStopped(true);
    }
    // Drains everything published so far, on the receiver's thread, and returns after it: what
    // has not reached the window by then never will.
    void drainNow()
    {
        QMetaObject::invokeMethod(
            receiver.get(), [this] { receiver->drainRingBuffer(); }, Qt::BlockingQueuedConnection);
    }
    // The receiver's drain timer runs (read on its thread).
    bool timerActive()
    {
        bool active = false;
        QMetaObject::invokeMethod(
            receiver.get(),
            [this, &active] {
                const QTimer *timer = receiver->findChild<QTimer *>();
                active = timer && timer->isActive();
            },
            Qt::BlockingQueuedConnection);
        return active;
    }
};

void publish(const JobPtr &job, int status = 0)
{
    JobResultRing::instance().publish(job, status);
}

} // namespace

class TestDataReceiver : public QObject
{
    Q_OBJECT

private slots:
    void withoutFilterEveryJobPassesAndShapesAreTracked();
    void customJobFilterPassesOnlyItsVirtualName();
    void failedRunReachesTheWindowAsAFailure_data();
    void failedRunReachesTheWindowAsAFailure();
    void alternatingVirtualNamesAreAlwaysNewShapes();
    void stoppedReceiverDropsEverything();
    void secondStartKeepsFirstInterval();
    void shortIntervalsUsePreciseTimer_data();
    void shortIntervalsUsePreciseTimer();
    void stopIsFinal();
    void drainStateSaysWhereTheFeedStands();
    void nullFilterChangesNothing();
    void stopWhileHandlerWaitsForGuiThread();
    void destroyedReceiverRetiresItsCursor();
    void fallingALapBehindIsSaidWithItsCount();
    void sourcesOverrunningTheHeldDrainAreCounted();
};

void TestDataReceiver::withoutFilterEveryJobPassesAndShapesAreTracked()
{
    Fixture f;
    publish(makeJob("A", 2));
    publish(makeJob("B", 1));
    publish(makeJob("A", 2));
    publish(makeJob("A", 3));
    publish(makeJob("B", 1));
    const QStringList expected{
        "new:A:2", "job:A", "new:B:1", "job:B", "job:A", "new:A:3", "job:A", "job:B"};
    QTRY_COMPARE(f.window.events(), expected);
    QCOMPARE(f.window.threads(), QSet<QThread *>{sharedWorkerThread()});
    QCOMPARE(GlobalJobReceiver::instance()->getJob(QStringLiteral("A")).getResultCount(), 3);
    QCOMPARE(f.receiver->getLastJob()->getName(), QStringLiteral("B"));
}

void TestDataReceiver::customJobFilterPassesOnlyItsVirtualName()
{
    CJob custom("DME", "STATUS");
    custom.virtualName = "V";
    Fixture f(&custom);
    publish(makeJob("STATUS", 1));
    publish(makeJob("STATUS", 2, "V"));
    publish(makeJob("OTHER", 1));
    publish(makeJob("STATUS", 2, "V"));
    publish(makeJob("END", 1)); // filtered too; only tells us the drain got this far
    QTRY_COMPARE(f.window.events(), (QStringList{"new:V:2", "job:V", "job:V"}));
    f.drainNow();
    QCOMPARE(f.window.events().size(), 3);
    QCOMPARE(f.receiver->getLastJob()->getName(), QStringLiteral("V"));
}

void TestDataReceiver::failedRunReachesTheWindowAsAFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("serial port did not open") << 349;
    QTest::newRow("serial message error") << 119;
    QTest::newRow("EDIABAS error") << 20;
}

void TestDataReceiver::failedRunReachesTheWindowAsAFailure()
{
    QFETCH(int, status);
    CJob filter("DME", "FAILING");
    Fixture f(&filter);
    const JobPtr failed = makeJob("FAILING", 2, "", 1);
    publish(failed, status);
    QTRY_COMPARE(f.receiver->getLastJob(), failed);
    QCOMPARE(f.receiver->getLastStatus(), status);
    QCOMPARE(f.receiver->receivedCount(), quint64(1));
    // The window hears of the failure (to show it and mark the gap), not of a new result.
    QTRY_COMPARE(f.window.events(), QStringList{QStringLiteral("failed:FAILING:%1").arg(status)});

    const JobPtr good = makeJob("FAILING", 2, "", 2);
    publish(good, 0);
    QTRY_COMPARE(f.window.events(),
        (QStringList{
            QStringLiteral("failed:FAILING:%1").arg(status), "new:FAILING:2", "job:FAILING"}));
    QCOMPARE(f.receiver->getLastJob(), good);
    QCOMPARE(f.receiver->getLastStatus(), 0);
    QCOMPARE(f.receiver->receivedCount(), quint64(2));
}

void TestDataReceiver::alternatingVirtualNamesAreAlwaysNewShapes()
{
    Fixture f;
    for (int i = 0; i < 3; ++i) {
        publish(makeJob("STATUS", 2, "V1"));
        publish(makeJob("STATUS", 3, "V2"));
    }
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected << "new:V1:2"
                 << "job:V1"
                 << "new:V2:3"
                 << "job:V2";
    QTRY_COMPARE(f.window.events(), expected);
}

void TestDataReceiver::stoppedReceiverDropsEverything()
{
    Fixture f;
    const JobPtr first = makeJob("S", 1);
    publish(first);
    QTRY_COMPARE(f.window.events().size(), 2);
    f.receiver->setStopped(true);
    publish(makeJob("S", 1));
    publish(makeJob("T", 4));
    f.drainNow();
    QCOMPARE(f.window.events().size(), 2);
    QCOMPARE(f.receiver->getLastJob(), first);
}

void TestDataReceiver::secondStartKeepsFirstInterval()
{
    Fixture f(nullptr, 2);
    f.receiver->startRingDrain(50);
    QCOMPARE(f.receiver->drainInterval(), 2);
    QTRY_VERIFY(f.receiver->isDraining());
    int interval = 0;
    QMetaObject::invokeMethod(
        f.receiver.get(), [&] { interval = f.receiver->findChild<QTimer *>()->interval(); },
        Qt::BlockingQueuedConnection);
    QCOMPARE(interval, 2);
}

void TestDataReceiver::shortIntervalsUsePreciseTimer_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("type");
    QTest::newRow("2 ms") << 2 << int(Qt::PreciseTimer);
    QTest::newRow("19 ms") << 19 << int(Qt::PreciseTimer);
    QTest::newRow("20 ms") << 20 << int(Qt::CoarseTimer);
    QTest::newRow("100 ms") << 100 << int(Qt::CoarseTimer);
}

void TestDataReceiver::shortIntervalsUsePreciseTimer()
{
    QFETCH(int, interval);
    QFETCH(int, type);
    Fixture f(nullptr, interval);
    QTRY_VERIFY(f.receiver->isDraining());
    int actual = -1;
    QMetaObject::invokeMethod(
        f.receiver.get(), [&] { actual = int(f.receiver->findChild<QTimer *>()->timerType()); },
        Qt::BlockingQueuedConnection);
    QCOMPARE(actual, type);
}

void TestDataReceiver::stopIsFinal()
{
    Fixture f;
    QTRY_VERIFY(f.receiver->isDraining());
    f.receiver->stopRingDrain();
    QVERIFY(!f.receiver->isDraining());
    f.receiver->startRingDrain(2);
    publish(makeJob("AFTER_STOP", 1));
    // No timer runs any more, so nothing will ever drain what was published.
    QVERIFY(!f.timerActive());
    QVERIFY(!f.receiver->isDraining());
    QVERIFY(f.window.events().isEmpty());
    QVERIFY(f.receiver->getLastJob().isNull());
}

// What a failure message says about a feed that showed nothing: the jobs read (of any name) and
// accepted, and whether the cursor has caught up with the ring or jobs wait there undrained.
void TestDataReceiver::drainStateSaysWhereTheFeedStands()
{
    CJob filter("DME", "KEPT");
    Fixture f(&filter);
    QTRY_VERIFY(f.receiver->isDraining());
    DataReceiver::DrainState state = f.receiver->drainState();
    QCOMPARE(state.read, quint64(0));
    QCOMPARE(state.nextIndex, state.head);

    publish(makeJob("KEPT", 1));
    publish(makeJob("OTHER", 1));
    publish(makeJob("KEPT", 1));
    QTRY_COMPARE(f.receiver->drainState().read, quint64(3));
    state = f.receiver->drainState();
    QCOMPARE(state.accepted, quint64(2));
    QCOMPARE(state.nextIndex, state.head);
    QVERIFY(state.drains > 0);
    QVERIFY(state.msSinceLastDrain >= 0);
    QVERIFY(state.timerRunning);
    QVERIFY(!state.stopped);
    QVERIFY2(f.receiver->drainReport().contains(QStringLiteral("3 jobs read, 2 accepted")),
        qPrintable(f.receiver->drainReport()));

    // A stopped drain leaves what is published after it in the ring, and says so.
    f.receiver->stopRingDrain();
    publish(makeJob("KEPT", 1));
    state = f.receiver->drainState();
    QVERIFY(state.stopped);
    QVERIFY(!state.timerRunning);
    QCOMPARE(state.read, quint64(3));
    QCOMPARE(state.head - state.nextIndex, quint64(1));
}

void TestDataReceiver::nullFilterChangesNothing()
{
    CJob filter("DME", "ONLY");
    Fixture f(&filter);
    f.receiver->setJob(nullptr);
    publish(makeJob("OTHER", 1));
    publish(makeJob("ONLY", 1));
    QTRY_COMPARE(f.window.events(), (QStringList{"new:ONLY:1", "job:ONLY"}));
}

namespace {

// A window that hands every job to the GUI thread and waits until the GUI has taken it.
class HandOverWindow : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr) override
    {
        entered.release();
        QMetaObject::invokeMethod(
            this, [this] { ++delivered; }, Qt::BlockingQueuedConnection);
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }

    QSemaphore entered;
    int delivered = 0; // GUI thread only
};

} // namespace

void TestDataReceiver::stopWhileHandlerWaitsForGuiThread()
{
    JobResultRing ring;
    HandOverWindow window;
    auto receiver = std::make_unique<DataReceiver>(window);
    receiver->setRing(&ring);
    receiver->setStopped(false);
    receiver->moveToThread(sharedWorkerThread());
    receiver->startRingDrain(2);
    ring.publish(makeJob("HANDED", 1), 0);
    ring.publish(makeJob("NOT_DRAINED", 1), 0);
    QVERIFY(window.entered.tryAcquire(
        1, morvatest::waitBound(10000))); // the handler now waits for this thread
    {
        DeadlockGuard guard(
            "stopRingDrain while the handler waits for the GUI thread", std::chrono::seconds(20));
        receiver->stopRingDrain();
    }
    QCOMPARE(window.delivered, 1);
    QVERIFY(!receiver->isDraining());
    // The stop ended the drain before the second job.
    QCOMPARE(window.entered.available(), 0);
    receiver.reset();
}

void TestDataReceiver::destroyedReceiverRetiresItsCursor()
{
    JobResultRing ring;
    RecordingWindow window;
    for (int round = 0; round < 3; ++round) {
        auto receiver = std::make_unique<DataReceiver>(window);
        receiver->setRing(&ring);
        receiver->setStopped(false);
        receiver->moveToThread(sharedWorkerThread());
        receiver->startRingDrain(2);
        QCOMPARE(ring.liveCursors(), 1);
        ring.publish(makeJob("ROUND", 1, "", round), 0);
        QTRY_COMPARE(window.events().size(), 2 * (round + 1));
        // Destroyed without a stop of its own, as a closing window may do.
        receiver.reset();
        QCOMPARE(ring.liveCursors(), 0);
    }
}

void TestDataReceiver::fallingALapBehindIsSaidWithItsCount()
{
    // A drain interval that never comes in the test: the receiver reads only when told.
    Fixture f(nullptr, 600000);
    QTRY_VERIFY(f.receiver->isDraining());
    const int total = int(JobResultRing::SlotCount) + 100;
    for (int i = 0; i < total; ++i)
        publish(makeJob("LAP", 1, "", 1000 + i));
    f.drainNow();
    const QStringList events = f.window.events();
    // The gap before the oldest job still held, said once with its exact size and the time of
    // that job; then every job still held.
    QCOMPARE(events.filter(QStringLiteral("skipped:")),
        QStringList{QStringLiteral("skipped:100:1100:1100")});
    QCOMPARE(events.first(), QStringLiteral("skipped:100:1100:1100"));
    QCOMPARE(events.filter(QStringLiteral("job:LAP")).size(), int(JobResultRing::SlotCount));

    // Keeping up again: nothing more is said.
    publish(makeJob("LAP", 1, "", 1000 + total));
    f.drainNow();
    QCOMPARE(f.window.events().filter(QStringLiteral("skipped:")).size(), 1);
}

void TestDataReceiver::sourcesOverrunningTheHeldDrainAreCounted()
{
    constexpr int PerSource = 1000;
    LogCapture log(QStringLiteral("datareceiver"), log4cplus::WARN_LOG_LEVEL);
    // A drain interval that never comes in the test: the receiver reads only when told.
    Fixture f(nullptr, 600000);
    QTRY_VERIFY(f.receiver->isDraining());
    const quint64 published
        = morvatest::floodRing(JobResultRing::instance(), morvatest::FloodPublishers, PerSource,
            [](int source, int i) { return makeJob("FLOOD", 1, "", source * PerSource + i); });
    f.drainNow();

    QCOMPARE(f.receiver->receivedCount() + f.receiver->lostCount(), published);
    QCOMPARE(f.receiver->lostCount(), published - JobResultRing::SlotCount);
    // The window was told the same count, before the first job after the gap.
    const QStringList events = f.window.events();
    QCOMPARE(events.filter(QStringLiteral("skipped:")).size(), 1);
    QVERIFY2(events.first().startsWith(
                 QStringLiteral("skipped:%1:").arg(published - JobResultRing::SlotCount)),
        qPrintable(events.first()));
    QCOMPARE(
        log.linesStartingWith(QStringLiteral("The data receiver of "))
            .filter(QStringLiteral(" lost %1 jobs: ").arg(published - JobResultRing::SlotCount))
            .size(),
        1);
}

QTEST_GUILESS_MAIN(TestDataReceiver)
#include "tst_datareceiver.moc"
