// The job queue and its manager under concurrent use: windows and scripts adding and removing
// jobs while the runner thread rotates through the queue, with receivers calling back from a
// direct connection. Meant for the thread sanitizer as much as for the counts it checks.

#include "deadlockguard.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"

#include <QSet>
#include <QTest>

#include <log4cplus/logger.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Three stress tests run threads against one shared JobQueue, the last of them through a
// JobQueueManager. Receivers are connected directly, so they run inside whichever thread changed
// the queue, and the tallies they share with the threads are therefore atomic. Threads count what
// they see and leave the judging to the main thread, which compares totals after joining them. How
// the threads interleave differs from run to run, so checks rest on balances, such as adds against
// removals, wherever the exact number cannot be known.
constexpr int kWriters = 4;
constexpr int kKeysPerWriter = 8;
constexpr int kRounds = 2000;

// The writer number keeps the writers' names apart: writer 2 with index 5 gives STATUS_W2_5, which
// no other writer produces.
std::string writerJobName(int writer, int index)
{
    return "STATUS_W" + std::to_string(writer) + "_" + std::to_string(index);
}

} // namespace

class TestJobQueueThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Formatting thousands of debug lines with no appender would only slow the sanitizer down.
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    }
    // Each test then gets a new queue from instance(), without jobs or connections from the test
    // before.
    void init() { JobQueue::destroy(); }
    void cleanup() { JobQueue::destroy(); }

    void addNextRemove_whileRunnerRotates();
    void sameKey_fromManyThreads();
    void manager_startStopFromManyThreads();
};

void TestJobQueueThreads::addNextRemove_whileRunnerRotates()
{
    JobQueue *queue = JobQueue::instance();
    // Filled before the threads start and only read afterwards, so the runner needs no lock for
    // it. It holds 4 * 8 = 32 keys.
    QSet<QString> knownKeys;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kKeysPerWriter; ++i)
            knownKeys.insert(JobQueue::getKey(CJob("ECU", writerJobName(w, i))));

    std::atomic<int> addedEvents{0};
    std::atomic<int> removedEvents{0};
    std::atomic<int> badCallbackCounts{0};
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &) {
            (event == JobQueue::JobAdded ? addedEvents : removedEvents).fetch_add(1);
            // Calling back into the queue from its own signal would hang if the signal were sent
            // under a non-recursive lock.
            const int count = queue->count();
            if (count < 0 || count > kWriters * kKeysPerWriter)
                badCallbackCounts.fetch_add(1);
        },
        Qt::DirectConnection);

    std::atomic<bool> writersDone{false};
    std::atomic<int> refusedAdds{0};
    std::atomic<int> unknownKeys{0};
    std::atomic<int> mismatchedJobs{0};
    std::atomic<long> handedOut{0};

    DeadlockGuard guard("concurrent add/next/remove");
    std::thread runner([&] {
        // The runner polls without waiting. An empty key means there was nothing to hand out at
        // that moment, so it looks at the flag again.
        while (!writersDone.load()) {
            const QString key = queue->getNextJob();
            if (key.isEmpty())
                continue;
            handedOut.fetch_add(1);
            if (!knownKeys.contains(key))
                unknownKeys.fetch_add(1);
            // The job may have left the queue since; then the default job comes back.
            const CJob job = queue->getJob(key);
            // An empty jobName marks the default job and is skipped. If the writer has queued the
            // key again in between, the newer job still yields the same key.
            if (!job.jobName.empty() && JobQueue::getKey(job) != key)
                mismatchedJobs.fetch_add(1);
        }
    });

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                // Cycles through the writer's eight keys, so round 9 uses index 1 and each key is
                // added 250 times.
                const int index = round % kKeysPerWriter;
                CJob job("ECU", writerJobName(w, index));
                // The argument changes with the round but is not part of the key.
                job.argument = std::to_string(round);
                if (!queue->addJob(job))
                    refusedAdds.fetch_add(1);
                // Adds full reads of the list to the mix, in rounds 0, 3, 6 and so on.
                if (round % 3 == 0)
                    queue->getJobs();
                // Removing in the same round frees the key before it comes up again eight rounds
                // later; otherwise that add would be refused.
                queue->removeJob(job);
            }
        });
    }
    // The order matters: the runner must keep rotating until the last writer has finished, and it
    // leaves its loop only once the flag is set, so joining it earlier would hang.
    for (std::thread &writer : writers)
        writer.join();
    writersDone.store(true);
    runner.join();

    // Each writer owns its keys and removes what it added, so nothing may be refused or left.
    QCOMPARE(refusedAdds.load(), 0);
    QCOMPARE(addedEvents.load(), kWriters * kRounds);
    QCOMPARE(removedEvents.load(), kWriters * kRounds);
    QCOMPARE(queue->count(), 0);
    QCOMPARE(unknownKeys.load(), 0);
    QCOMPARE(mismatchedJobs.load(), 0);
    QCOMPARE(badCallbackCounts.load(), 0);
    // Reported but not compared, since the number depends on scheduling.
    qInfo("runner was handed %ld keys", handedOut.load());
}

// All threads compete for one key, so how many adds succeed is open. The test counts the accepted
// ones and holds both kinds of event against that number.
void TestJobQueueThreads::sameKey_fromManyThreads()
{
    JobQueue *queue = JobQueue::instance();
    std::atomic<int> addedEvents{0};
    std::atomic<int> removedEvents{0};
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &) {
            (event == JobQueue::JobAdded ? addedEvents : removedEvents).fetch_add(1);
        },
        Qt::DirectConnection);

    std::atomic<int> accepted{0};
    DeadlockGuard guard("concurrent adds of one key");
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                CJob job("ECU", "SHARED");
                if (queue->addJob(job))
                    accepted.fetch_add(1);
                // The key is of no interest here; the call only moves the rotation on while others
                // add and remove.
                queue->getNextJob();
                // Even rounds remove the job whoever added it, odd rounds leave it for the others
                // to run into.
                if (round % 2 == 0)
                    queue->removeJob(job);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // The last round, 1999, is odd, so a job may still be queued. If none is, this call must not
    // send an event, or removals would outnumber accepted adds.
    queue->removeJob(CJob("ECU", "SHARED"));

    // Every accepted add is announced once and is matched by exactly one removal.
    QVERIFY(accepted.load() >= 1);
    QCOMPARE(addedEvents.load(), accepted.load());
    QCOMPARE(removedEvents.load(), accepted.load());
    QCOMPARE(queue->count(), 0);
}

void TestJobQueueThreads::manager_startStopFromManyThreads()
{
    JobQueue *queue = JobQueue::instance();
    JobQueueManager manager;

    // A receiver that asks the manager on every queue change: with the queue's event sent while
    // the manager's mutex is held, this would hang the first start.
    std::atomic<int> events{0};
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event, const CJob &) {
            manager.getManagedJobs();
            events.fetch_add(1);
        },
        Qt::DirectConnection);

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> unexpectedErrors{0};
    DeadlockGuard guard("concurrent JobQueueManager start/stop");
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                JobStartParams params;
                params.prgName = QStringLiteral("ECU");
                // All threads share JOB0, JOB1 and JOB2, so their starts and stops collide.
                params.jobName = QStringLiteral("JOB%1").arg(round % 3);
                params.requestorId = QStringLiteral("thread-%1").arg(t);
                QString error;
                if (manager.startJob(params, &error))
                    starts.fetch_add(1);
                else if (error != QLatin1String("job already queued")
                    && error
                        != QLatin1String(
                            "job already present in JobQueue (added by another source)"))
                    unexpectedErrors.fetch_add(1);
                // Emptied so that the text checked after a refused stop can only come from
                // stopJob.
                error.clear();
                // Tried even after a refused start, so a thread may stop what another one started.
                // Only the totals over all threads can balance.
                if (manager.stopJob(params.prgName, params.jobName, &error))
                    stops.fetch_add(1);
                else if (error != QLatin1String("job not managed by JobQueueManager"))
                    unexpectedErrors.fetch_add(1);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(unexpectedErrors.load(), 0);
    // A started job is either stopped or still listed: 5000 starts and 4999 stops would leave one
    // managed job.
    QCOMPARE(starts.load(), stops.load() + int(manager.getManagedJobs().size()));
    QCOMPARE(queue->count(), int(manager.getManagedJobs().size()));
    // Removals send events too, so there may be more events than starts but not fewer.
    QVERIFY(events.load() >= starts.load());
}

QTEST_GUILESS_MAIN(TestJobQueueThreads)
#include "tst_jobqueue_threads.moc"
