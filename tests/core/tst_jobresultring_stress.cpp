// Four publishers and four readers on the result ring at full speed, one reader lagging far
// behind, and one more that keeps subscribing, reading a little and retiring its cursor: no torn
// job, every reader that keeps up sees every job exactly once in each publisher's order, and the
// lagging reader sees a gap-counted, duplicate-free, ordered subset. Meant for the ThreadSanitizer
// build as much as for the normal one.

#include "core/jobresultring.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int Publishers = 4;
constexpr int Readers = 4; // the last one lags
constexpr quint64 Window = 4096; // publishers stay this close to the slowest punctual reader

// A million jobs take about 20 s under ThreadSanitizer; MORVA_RING_STRESS_JOBS scales the run for
// slower machines.
quint64 jobCount()
{
    const QByteArray fromEnv = qgetenv("MORVA_RING_STRESS_JOBS");
    return fromEnv.isEmpty() ? 1000000 : qMax<quint64>(Publishers, fromEnv.toULongLong());
}

struct ReaderResult
{
    quint64 received = 0;
    quint64 skipped = 0;
    QString fault; // first broken rule, empty when all held
};

} // namespace

class TestJobResultRingStress : public QObject
{
    Q_OBJECT

private slots:
    void publishersAndReaders();
};

void TestJobResultRingStress::publishersAndReaders()
{
    const quint64 total = jobCount();
    const quint64 perPublisher = total / Publishers;
    JobResultRing ring;

    std::vector<JobResultRing::Cursor *> cursors;
    for (int r = 0; r < Readers; ++r)
        cursors.push_back(ring.subscribe());

    std::atomic<quint64> progress[Readers - 1];
    for (auto &p : progress)
        p.store(0);
    std::atomic<int> publishersDone{0};
    std::vector<ReaderResult> results(Readers);

    auto slowestPunctual = [&] {
        quint64 slowest = ~quint64(0);
        for (auto &p : progress)
            slowest = qMin(slowest, p.load(std::memory_order_acquire));
        return slowest;
    };

    std::vector<std::thread> threads;
    for (int p = 0; p < Publishers; ++p) {
        threads.emplace_back([&, p] {
            const std::string ecu = "P" + std::to_string(p);
            for (quint64 i = 0; i < perPublisher; ++i) {
                // The punctual readers must be able to keep up whatever the scheduler does; the
                // lagging reader is not waited for.
                while (ring.head() - slowestPunctual() > Window)
                    std::this_thread::yield();
                JobPtr job(new CJob(ecu, "STRESS"));
                job->lastExecTime = qint64(i);
                job->responseTime = p;
                ring.publish(std::move(job), int(i % 400));
            }
            publishersDone.fetch_add(1);
        });
    }

    for (int r = 0; r < Readers; ++r) {
        threads.emplace_back([&, r] {
            const bool lagging = r == Readers - 1;
            ReaderResult &out = results[r];
            qint64 next[Publishers];
            for (qint64 &n : next)
                n = lagging ? -1 : 0;
            JobPtr job;
            int status = 0;
            quint64 skipped = 0;
            quint64 drains = 0;
            for (;;) {
                const bool finished = publishersDone.load() == Publishers;
                while (ring.read(cursors[r], job, status, skipped)) {
                    ++out.received;
                    out.skipped += skipped;
                    const int publisher = int(job->responseTime);
                    const qint64 seq = job->lastExecTime;
                    if (out.fault.isEmpty()) {
                        if (publisher < 0 || publisher >= Publishers
                            || job->ecuName != "P" + std::to_string(publisher)
                            || job->jobName != "STRESS")
                            out.fault = QStringLiteral("torn job");
                        else if (status != int(seq % 400))
                            out.fault
                                = QStringLiteral("status %1 with job %2").arg(status).arg(seq);
                        else if (!lagging && seq != next[publisher])
                            out.fault = QStringLiteral("publisher %1: got %2, expected %3")
                                            .arg(publisher)
                                            .arg(seq)
                                            .arg(next[publisher]);
                        else if (lagging && seq <= next[publisher])
                            out.fault = QStringLiteral(
                                "publisher %1: %2 after %3 (duplicate or out of order)")
                                            .arg(publisher)
                                            .arg(seq)
                                            .arg(next[publisher]);
                    }
                    next[publisher] = lagging ? seq : seq + 1;
                    if (!lagging)
                        progress[r].store(ring.nextIndex(cursors[r]), std::memory_order_release);
                }
                if (finished)
                    break;
                if (lagging && ++drains % 4 == 0)
                    // literal wait: a lagging reader's pace: falling behind is the scenario
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                else
                    std::this_thread::yield();
            }
        });
    }
    // Windows opening and closing all the while: cursors retired and handed out again.
    QString churnFault;
    quint64 churnRounds = 0;
    threads.emplace_back([&] {
        JobPtr job;
        int status = 0;
        quint64 skipped = 0;
        while (publishersDone.load() < Publishers) {
            JobResultRing::Cursor *cursor = ring.subscribe();
            for (int i = 0; i < 200 && ring.read(cursor, job, status, skipped);) {
                const int publisher = int(job->responseTime);
                if (churnFault.isEmpty()
                    && (publisher < 0 || publisher >= Publishers || job->jobName != "STRESS"
                        || status != int(job->lastExecTime % 400)))
                    churnFault = QStringLiteral("torn job");
                if (++i % 50 == 0)
                    std::this_thread::yield();
            }
            ring.retire(cursor);
            ++churnRounds;
            std::this_thread::yield();
        }
    });
    for (std::thread &t : threads)
        t.join();
    QVERIFY2(churnFault.isEmpty(), qPrintable(churnFault));
    QVERIFY(churnRounds > 0);
    QCOMPARE(ring.liveCursors(), Readers);

    const quint64 published = perPublisher * Publishers;
    QCOMPARE(ring.head(), published);
    for (int r = 0; r < Readers; ++r) {
        const ReaderResult &res = results[r];
        QVERIFY2(
            res.fault.isEmpty(), qPrintable(QStringLiteral("reader %1: %2").arg(r).arg(res.fault)));
        QCOMPARE(res.received + res.skipped, published);
        if (r < Readers - 1) {
            QCOMPARE(res.received, published);
            QCOMPARE(res.skipped, 0u);
        }
    }
    qInfo("published %llu, lagging reader received %llu and skipped %llu", published,
        results[Readers - 1].received, results[Readers - 1].skipped);
}

QTEST_GUILESS_MAIN(TestJobResultRingStress)
#include "tst_jobresultring_stress.moc"
