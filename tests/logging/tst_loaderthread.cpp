// The loaders' worker thread: requests run in order, a cancel reaches only the requests made
// before it, a resume given before the wait is kept, and a worker that does not stop in time is
// left to finish on its own, cut off from its owner, instead of being terminated.

#include "logging/loaderthread.h"
#include "waitbound.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Counts its copies' destruction, so a test can see that a dropped delivery freed what it held.
struct Tracked
{
    explicit Tracked(std::atomic<int> *counter)
        : freed(counter)
    {
    }
    ~Tracked() { ++*freed; }
    std::atomic<int> *freed;
};

} // namespace

class TstLoaderThread : public QObject
{
    Q_OBJECT

private slots:
    void requestsRunInOrder();
    void cancelReachesOnlyEarlierRequests();
    void earlyResumeIsKept();
    void staleResumeDoesNotReleaseNextLoad();
    void waitingEndsWithResumeOrCancel();
    void stuckWorkerIsLeftToFinish();
};

void TstLoaderThread::requestsRunInOrder()
{
    QObject owner;
    QStringList seen;
    {
        LoaderThread thread(&owner, QStringLiteral("ordered"));
        for (int i = 0; i < 3; ++i) {
            thread.start([&owner, &seen, i](LoaderThread::Task &task) {
                QVERIFY(QThread::currentThread() != owner.thread());
                task.deliver([&seen, i] { seen << QString::number(i); });
            });
        }
        QTRY_COMPARE(seen, (QStringList{"0", "1", "2"}));
        QTRY_VERIFY(!thread.isRunning());
    }
}

void TstLoaderThread::cancelReachesOnlyEarlierRequests()
{
    QObject owner;
    QStringList seen;
    LoaderThread thread(&owner, QStringLiteral("cancel"));
    QSemaphore entered;
    thread.start([&seen, &entered](LoaderThread::Task &task) {
        entered.release();
        const bool resumed = task.waitForResume();
        task.deliver([&seen, resumed] { seen << (resumed ? "first resumed" : "first cancelled"); });
    });
    thread.start(
        [&seen](LoaderThread::Task &task) { task.deliver([&seen] { seen << "queued ran"; }); });
    QVERIFY(entered.tryAcquire(1, morvatest::waitBound(10000)));
    thread.cancel();
    thread.start([&seen](LoaderThread::Task &task) {
        task.deliver([&seen, cancelled = task.isCancelled()] {
            seen << (cancelled ? "new cancelled" : "new runs");
        });
    });
    QTRY_COMPARE(seen, (QStringList{"first cancelled", "new runs"}));
}

void TstLoaderThread::earlyResumeIsKept()
{
    QObject owner;
    bool result = false;
    bool done = false;
    LoaderThread thread(&owner, QStringLiteral("early"));
    QSemaphore resumed;
    thread.start([&](LoaderThread::Task &task) {
        task.deliver([&] {
            thread.resume();
            resumed.release();
        });
        // The owner answers before the worker begins to wait.
        resumed.acquire();
        const bool ok = task.waitForResume();
        task.deliver([&, ok] {
            result = ok;
            done = true;
        });
    });
    QTRY_VERIFY(done);
    QVERIFY(result);
}

void TstLoaderThread::staleResumeDoesNotReleaseNextLoad()
{
    QObject owner;
    LoaderThread thread(&owner, QStringLiteral("stale"));
    QStringList seen;
    thread.resume(); // meant for nothing that runs now
    thread.start([&seen](LoaderThread::Task &task) {
        task.deliver([&seen] { seen << "parked"; });
        const bool ok = task.waitForResume();
        task.deliver([&seen, ok] { seen << (ok ? "resumed" : "cancelled"); });
    });
    QTRY_COMPARE(seen, QStringList{"parked"});
    // The stale resume did not release it: it waits, and nothing more comes.
    QTRY_VERIFY(thread.isWaitingForResume());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen, QStringList{"parked"});
    thread.resume();
    QTRY_COMPARE(seen, (QStringList{"parked", "resumed"}));
}

void TstLoaderThread::waitingEndsWithResumeOrCancel()
{
    QObject owner;
    LoaderThread thread(&owner, QStringLiteral("waiting"));
    QStringList seen;
    // The second park waits for the test's go, so that the load cannot be waiting again before
    // the check right after the resume.
    QSemaphore parkAgain;
    const auto parkTwice = [&seen, &parkAgain](LoaderThread::Task &task) {
        for (int i = 0; i < 2; ++i) {
            if (i == 1)
                parkAgain.acquire();
            const bool ok = task.waitForResume();
            task.deliver([&seen, ok] { seen << (ok ? "resumed" : "cancelled"); });
        }
    };
    QVERIFY(!thread.isWaitingForResume());
    thread.start(parkTwice);
    QTRY_VERIFY(thread.isWaitingForResume());
    thread.resume();
    QVERIFY(!thread.isWaitingForResume()); // at once, whether or not the load has woken yet
    QTRY_COMPARE(seen, QStringList{"resumed"});
    parkAgain.release();
    QTRY_VERIFY(thread.isWaitingForResume());
    thread.cancel();
    QVERIFY(!thread.isWaitingForResume());
    QTRY_COMPARE(seen, (QStringList{"resumed", "cancelled"}));
    QTRY_VERIFY(!thread.isRunning());
    QVERIFY(!thread.isWaitingForResume());
}

void TstLoaderThread::stuckWorkerIsLeftToFinish()
{
    auto gate = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    auto finished = std::make_shared<QSemaphore>();
    std::atomic<int> freed{0};
    bool delivered = false;
    QPointer<QThread> worker;
    {
        auto owner = std::make_unique<QObject>();
        auto thread = std::make_unique<LoaderThread>(owner.get(), QStringLiteral("StuckLoader"));
        worker = thread->thread();
        // A read that ignores the stop, as a read on a hung network share would.
        thread->start([gate, entered, finished, &freed, &delivered](LoaderThread::Task &task) {
            entered->release();
            gate->acquire();
            auto tracked = std::make_shared<Tracked>(&freed);
            task.deliver([tracked, &delivered] { delivered = true; });
            finished->release();
        });
        QVERIFY(entered->tryAcquire(1, morvatest::waitBound(10000)));
        QTest::ignoreMessage(QtWarningMsg,
            "StuckLoader: thread did not quit in time; leaving it to finish on its own");
        thread.reset();
        owner.reset();
    }
    QVERIFY(worker);
    QVERIFY(!worker->isFinished());
    gate->release();
    QVERIFY(finished->tryAcquire(1, morvatest::waitBound(10000)));
    // The late delivery found no owner: it was dropped and what it held was freed.
    QTRY_COMPARE(freed.load(), 1);
    // The thread object deletes itself once the worker has ended.
    QTRY_VERIFY(worker.isNull());
    QVERIFY(!delivered);
}

QTEST_GUILESS_MAIN(TstLoaderThread)
#include "tst_loaderthread.moc"
