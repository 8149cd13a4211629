// The result ring on one thread: where a new cursor starts, order for several readers, statuses,
// the overrun of a reader that fell more than a lap behind, and who holds the jobs' references.
// And a reader that sleeps while the ring is quiet: woken once by the next publication, never
// asleep over one it has not read, and never missing one to publishers on other threads.

#include "core/jobresultring.h"

#include "waitbound.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

JobPtr makeJob(qint64 index, const char *ecu = "ECU")
{
    JobPtr job(new CJob(ecu, "JOB"));
    job->lastExecTime = index;
    return job;
}

// Counts live instances so the tests can see when the ring lets go of a job.
class CountedJob : public CJob
{
public:
    CountedJob() { ++live; }
    ~CountedJob() override { --live; }
    static int live;
};
int CountedJob::live = 0;

// What the cursor reads; lost, when given, adds up the publications the reads said were skipped.
QList<qint64> drain(JobResultRing &ring, JobResultRing::Cursor *cursor,
    QList<int> *statuses = nullptr, quint64 *lost = nullptr)
{
    QList<qint64> seen;
    JobPtr job;
    int status = -1;
    quint64 skipped = 0;
    while (ring.read(cursor, job, status, skipped)) {
        seen << job->lastExecTime;
        if (statuses)
            *statuses << status;
        if (lost)
            *lost += skipped;
    }
    return seen;
}

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> list;
    for (qint64 i = from; i <= to; ++i)
        list << i;
    return list;
}

} // namespace

class TestJobResultRing : public QObject
{
    Q_OBJECT

private slots:
    void subscribeBeforeFirstPublication();
    void subscribeAfterHundredPublications();
    void twoReadersSeeEveryJobInOrder();
    void nullCursor();
    void statusTravelsWithJob_data();
    void statusTravelsWithJob();
    void overrunByOneSkipsTheOldest();
    void overrunBySeveralLaps();
    void overrunReaderCatchesUpAndStaysExact();
    void nullJobIsRefused();
    void referencesAreReleased();
    void readerCopyOutlivesOverwrite();
    void retiredCursorIsReusedFromTheHead();
    void retireIgnoresNullAndRepeats();
    void instanceIsOneRing();
    void sleepingReaderIsWokenOnceByTheNextPublication();
    void sleepingReaderMissesNoPublication();
};

void TestJobResultRing::subscribeBeforeFirstPublication()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    QCOMPARE(ring.nextIndex(cursor), 0u);

    JobPtr job;
    int status = -1;
    quint64 skipped = 9;
    QVERIFY(!ring.read(cursor, job, status, skipped));
    QCOMPARE(skipped, 0u);
    ring.publish(makeJob(0), 7);
    skipped = 9;
    QVERIFY(ring.read(cursor, job, status, skipped));
    QCOMPARE(job->lastExecTime, 0);
    QCOMPARE(status, 7);
    QCOMPARE(skipped, 0u);
    QVERIFY(!ring.read(cursor, job, status, skipped));
}

void TestJobResultRing::subscribeAfterHundredPublications()
{
    JobResultRing ring;
    for (int i = 0; i < 100; ++i)
        ring.publish(makeJob(i), 0);
    JobResultRing::Cursor *cursor = ring.subscribe();
    QVERIFY(drain(ring, cursor).isEmpty());
    ring.publish(makeJob(100), 0);
    ring.publish(makeJob(101), 0);
    QCOMPARE(drain(ring, cursor), (QList<qint64>{100, 101}));
}

void TestJobResultRing::twoReadersSeeEveryJobInOrder()
{
    JobResultRing ring;
    JobResultRing::Cursor *fast = ring.subscribe();
    JobResultRing::Cursor *slow = ring.subscribe();
    QList<qint64> fastSeen, slowSeen;
    quint64 fastLost = 0;
    quint64 slowLost = 0;
    for (int i = 0; i < 20000; ++i) {
        ring.publish(makeJob(i), 0);
        if (i % 3 == 0)
            fastSeen << drain(ring, fast, nullptr, &fastLost);
        if (i % 5000 == 4999)
            slowSeen << drain(ring, slow, nullptr, &slowLost);
    }
    fastSeen << drain(ring, fast, nullptr, &fastLost);
    slowSeen << drain(ring, slow, nullptr, &slowLost);
    QCOMPARE(fastSeen, range(0, 19999));
    QCOMPARE(slowSeen, range(0, 19999));
    QCOMPARE(fastLost, 0u);
    QCOMPARE(slowLost, 0u);
}

void TestJobResultRing::nullCursor()
{
    JobResultRing ring;
    ring.publish(makeJob(0), 0);
    JobPtr job;
    int status = 5;
    quint64 skipped = 9;
    QVERIFY(!ring.read(nullptr, job, status, skipped));
    QVERIFY(job.isNull());
    QCOMPARE(status, 5);
    QCOMPARE(skipped, 0u);
}

void TestJobResultRing::statusTravelsWithJob_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("success") << 0;
    QTest::newRow("serial message or timeout error") << 119;
    QTest::newRow("serial port did not open") << 349;
    QTest::newRow("EDIABAS error code") << 134;
    QTest::newRow("negative") << -1;
}

void TestJobResultRing::statusTravelsWithJob()
{
    QFETCH(int, status);
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    ring.publish(makeJob(1), 0);
    ring.publish(makeJob(2), status);
    ring.publish(makeJob(3), 0);
    QList<int> statuses;
    QCOMPARE(drain(ring, cursor, &statuses), (QList<qint64>{1, 2, 3}));
    QCOMPARE(statuses, (QList<int>{0, status, 0}));
}

void TestJobResultRing::overrunByOneSkipsTheOldest()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    for (int i = 0; i < 8193; ++i)
        ring.publish(makeJob(i), i == 8192 ? 349 : (i == 1 ? 119 : 0));

    // The loss comes with the first job after it, and only with that one.
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    QVERIFY(ring.read(cursor, job, status, skipped));
    QCOMPARE(job->lastExecTime, 1); // the 8193rd publication took the first one's slot
    QCOMPARE(status, 119);
    QCOMPARE(skipped, 1u);
    quint64 lostLater = 0;
    QList<int> statuses;
    const QList<qint64> seen = drain(ring, cursor, &statuses, &lostLater);
    QCOMPARE(seen, range(2, 8192));
    QCOMPARE(statuses.last(), 349);
    QCOMPARE(lostLater, 0u);
    QCOMPARE(ring.totalSkipped(), 1u);
}

void TestJobResultRing::overrunBySeveralLaps()
{
    JobResultRing ring;
    JobResultRing::Cursor *lagging = ring.subscribe();
    JobResultRing::Cursor *current = ring.subscribe();
    const int total = 3 * 8192 + 17;
    for (int i = 0; i < total; ++i) {
        ring.publish(makeJob(i), 0);
        drain(ring, current);
    }
    quint64 laggingLost = 0;
    QCOMPARE(drain(ring, lagging, nullptr, &laggingLost), range(total - 8192, total - 1));
    QCOMPARE(laggingLost, quint64(total - 8192));
    quint64 currentLost = 0;
    ring.publish(makeJob(total), 0);
    QCOMPARE(drain(ring, current, nullptr, &currentLost), QList<qint64>{total});
    QCOMPARE(currentLost, 0u);
}

void TestJobResultRing::overrunReaderCatchesUpAndStaysExact()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    for (int i = 0; i < 10000; ++i)
        ring.publish(makeJob(i), 0);
    quint64 lost = 0;
    QCOMPARE(drain(ring, cursor, nullptr, &lost).first(), 10000 - 8192);
    QCOMPARE(lost, quint64(10000 - 8192));
    for (int i = 10000; i < 10010; ++i)
        ring.publish(makeJob(i), 0);
    QCOMPARE(drain(ring, cursor, nullptr, &lost), range(10000, 10009));
    QCOMPARE(lost, quint64(10000 - 8192));
}

void TestJobResultRing::nullJobIsRefused()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    ring.publish(JobPtr(), 0);
    QCOMPARE(ring.head(), 0u);
    ring.publish(makeJob(4), 0);
    QCOMPARE(drain(ring, cursor), (QList<qint64>{4}));
}

void TestJobResultRing::referencesAreReleased()
{
    CountedJob::live = 0;
    {
        JobResultRing ring;
        JobResultRing::Cursor *cursor = ring.subscribe();
        for (int i = 0; i < 100; ++i)
            ring.publish(JobPtr(new CountedJob), 0);
        QCOMPARE(CountedJob::live, 100); // the ring holds one reference per slot
        JobPtr job;
        int status = 0;
        quint64 skipped = 0;
        while (ring.read(cursor, job, status, skipped)) { }
        job.reset();
        QCOMPARE(CountedJob::live, 100); // reads take references of their own, not the ring's
        for (int i = 0; i < int(JobResultRing::SlotCount); ++i)
            ring.publish(JobPtr(new CountedJob), 0);
        QCOMPARE(CountedJob::live, int(JobResultRing::SlotCount)); // overwritten slots let go
    }
    QCOMPARE(CountedJob::live, 0);
}

void TestJobResultRing::readerCopyOutlivesOverwrite()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    JobPtr published = makeJob(42);
    QWeakPointer<CJob> watch = published;
    ring.publish(published, 0);
    published.reset();

    JobPtr held;
    int status = 0;
    quint64 skipped = 0;
    QVERIFY(ring.read(cursor, held, status, skipped));
    for (int i = 0; i < int(JobResultRing::SlotCount); ++i)
        ring.publish(makeJob(i), 0);
    QVERIFY(!watch.isNull());
    QCOMPARE(held->lastExecTime, 42);
    QCOMPARE(held.data(), watch.toStrongRef().data());
    held.reset();
    QVERIFY(watch.isNull());
}

void TestJobResultRing::retiredCursorIsReusedFromTheHead()
{
    JobResultRing ring;
    JobResultRing::Cursor *idle = ring.subscribe();
    JobResultRing::Cursor *active = ring.subscribe();
    QCOMPARE(ring.liveCursors(), 2);
    for (int i = 0; i < 9000; ++i) // the idle reader falls more than a lap behind
        ring.publish(makeJob(i), 0);
    quint64 idleLost = 0;
    QCOMPARE(drain(ring, idle, nullptr, &idleLost).size(), 8192);
    QCOMPARE(idleLost, quint64(9000 - 8192));
    ring.retire(idle);
    QCOMPARE(ring.liveCursors(), 1);

    // Publications go on without the retired reader; a new reader gets its cursor back, clean.
    for (int i = 9000; i < 9000 + 3 * 8192; ++i) {
        ring.publish(makeJob(i), 0);
        drain(ring, active);
    }
    const quint64 skippedBefore = ring.totalSkipped();
    JobResultRing::Cursor *again = ring.subscribe();
    QCOMPARE(again, idle);
    QCOMPARE(ring.liveCursors(), 2);
    QCOMPARE(ring.nextIndex(again), ring.head());
    ring.publish(makeJob(-1), 3);
    QList<int> statuses;
    quint64 againLost = 0;
    QCOMPARE(drain(ring, again, &statuses, &againLost), QList<qint64>{-1});
    QCOMPARE(againLost, 0u); // nothing of the cursor's earlier owner
    QCOMPARE(statuses, QList<int>{3});
    QCOMPARE(drain(ring, active), QList<qint64>{-1});
    QCOMPARE(ring.totalSkipped(), skippedBefore);
}

void TestJobResultRing::retireIgnoresNullAndRepeats()
{
    JobResultRing ring;
    ring.retire(nullptr);
    JobResultRing::Cursor *cursor = ring.subscribe();
    ring.retire(cursor);
    ring.retire(cursor);
    QCOMPARE(ring.liveCursors(), 0);
    // Retired once, handed out once.
    JobResultRing::Cursor *first = ring.subscribe();
    JobResultRing::Cursor *second = ring.subscribe();
    QVERIFY(first != second);
    QCOMPARE(ring.liveCursors(), 2);
}

void TestJobResultRing::instanceIsOneRing()
{
    QCOMPARE(&JobResultRing::instance(), &JobResultRing::instance());
}

void TestJobResultRing::sleepingReaderIsWokenOnceByTheNextPublication()
{
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    JobResultRing::Cursor *awake = ring.subscribe();
    int wakes = 0;
    ring.setWake(cursor, [&wakes] { ++wakes; });
    QVERIFY(ring.sleep(cursor));
    QVERIFY(ring.sleep(cursor)); // asleep already
    ring.publish(makeJob(1), 0);
    QCOMPARE(wakes, 1);
    // Not read yet: no sleep over it, and the next publication finds the reader awake.
    QVERIFY(!ring.sleep(cursor));
    ring.publish(makeJob(2), 0);
    QCOMPARE(wakes, 1);
    QCOMPARE(drain(ring, cursor), (QList<qint64>{1, 2}));
    QCOMPARE(drain(ring, awake), (QList<qint64>{1, 2})); // a reader that never sleeps reads on
    QVERIFY(ring.sleep(cursor));
    ring.publish(makeJob(3), 0);
    QCOMPARE(wakes, 2);
    QCOMPARE(drain(ring, cursor), QList<qint64>{3});

    // Retiring takes the wake away, asleep or not.
    QVERIFY(ring.sleep(cursor));
    ring.retire(cursor);
    ring.publish(makeJob(4), 0);
    QCOMPARE(wakes, 2);
    QVERIFY(!ring.sleep(nullptr));
}

// Publishers on four threads flood the ring while a reader on another sleeps whenever it finds
// nothing and waits for its wake: it takes or is told the loss of every publication, and is never
// left asleep with one unread (its wait would then only end at the bound).
void TestJobResultRing::sleepingReaderMissesNoPublication()
{
    constexpr int Publishers = 4;
    constexpr int PerPublisher = 20000;
    constexpr quint64 Total = quint64(Publishers) * PerPublisher;
    JobResultRing ring;
    JobResultRing::Cursor *cursor = ring.subscribe();
    QSemaphore woken;
    ring.setWake(cursor, [&woken] { woken.release(); });
    std::atomic<quint64> taken{0};
    std::atomic<quint64> lost{0};
    std::atomic<int> sleeps{0};
    std::atomic<bool> stranded{false};
    std::thread reader([&] {
        JobPtr job;
        int status = 0;
        quint64 skipped = 0;
        while (taken.load() + lost.load() < Total) {
            while (ring.read(cursor, job, status, skipped)) {
                taken.fetch_add(1);
                lost.fetch_add(skipped);
            }
            if (taken.load() + lost.load() >= Total)
                break;
            if (!ring.sleep(cursor)) {
                std::this_thread::yield(); // a publication is being written: look again
                continue;
            }
            sleeps.fetch_add(1);
            if (!woken.tryAcquire(1, morvatest::waitBound(60000))) {
                stranded.store(true);
                return;
            }
        }
    });
    std::vector<std::thread> publishers;
    for (int p = 0; p < Publishers; ++p) {
        publishers.emplace_back([&ring, p] {
            for (int i = 0; i < PerPublisher; ++i) {
                ring.publish(makeJob(qint64(p) * PerPublisher + i), 0);
                if (i % 64 == 0)
                    std::this_thread::yield(); // room for the reader to catch up and sleep
            }
        });
    }
    for (std::thread &publisher : publishers)
        publisher.join();
    reader.join();
    QVERIFY(!stranded.load());
    QCOMPARE(taken.load() + lost.load(), Total);
    QVERIFY(sleeps.load() > 0);
    ring.retire(cursor);
}

QTEST_GUILESS_MAIN(TestJobResultRing)
#include "tst_jobresultring.moc"
