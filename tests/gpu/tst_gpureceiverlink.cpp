// The receiver side of the GPU window frame on the real shared worker thread and the process-wide
// ring: one receiver however often start() is called, a filter only once started, stopped links
// deliver nothing, teardown waits for a drain in progress, and the hand-off to the window's thread.

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobresultring.h"
#include "core/sharedworkerthread.h"
#include "gpu/gpuhandoff.h"
#include "gpu/gpureceiverlink.h"
#include "waitbound.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

JobPtr makeJob(const char *jobName)
{
    JobPtr job(new CJob("DME", jobName));
    CJobResult r;
    r.name = "STAT_MOTORDREHZAHL_WERT";
    job->addResult(r);
    return job;
}

void publish(const char *jobName)
{
    JobResultRing::instance().publish(makeJob(jobName), 0);
}

class RecordingWindow : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr job) override
    {
        if (m_blockNext.exchange(false)) {
            m_entered.release();
            m_release.tryAcquire(1, morvatest::waitBound(5000));
            m_leftBlockedCall = true;
        }
        QMutexLocker locker(&m_mutex);
        m_names << job->getName();
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }

    QStringList names() const
    {
        QMutexLocker locker(&m_mutex);
        return m_names;
    }

    std::atomic<bool> m_blockNext{false};
    std::atomic<bool> m_leftBlockedCall{false};
    QSemaphore m_entered;
    QSemaphore m_release;

private:
    mutable QMutex m_mutex;
    QStringList m_names;
};

} // namespace

class TstGpuReceiverLink : public QObject
{
    Q_OBJECT

private slots:
    void secondStartKeepsTheFirstReceiverAndInterval()
    {
        RecordingWindow window;
        GpuReceiverLink link(window);
        link.start(2);
        DataReceiver *first = link.receiver();
        QVERIFY(first);
        QCOMPARE(first->thread(), sharedWorkerThread());
        link.start(10);
        QCOMPARE(link.receiver(), first);
        QTRY_VERIFY(first->isDraining());
        QCOMPARE(first->drainInterval(), 2);
    }

    void filterBeforeStartLetsEveryJobThrough()
    {
        RecordingWindow window;
        GpuReceiverLink link(window);
        link.setJobFilter(CJob("DME", "FILTER_ME"));
        link.start(2);
        QTRY_VERIFY(link.receiver()->isDraining());
        publish("GPU_A");
        publish("GPU_B");
        QTRY_VERIFY(window.names().contains(QStringLiteral("GPU_B")));
        QVERIFY(window.names().contains(QStringLiteral("GPU_A")));
    }

    void filterAfterStartPassesOnlyThatJob()
    {
        RecordingWindow window;
        GpuReceiverLink link(window);
        link.start(2);
        link.setJobFilter(CJob("DME", "GPU_KEEP"));
        QTRY_VERIFY(link.receiver()->isDraining());
        publish("GPU_DROP");
        publish("GPU_KEEP");
        QTRY_COMPARE(window.names(), QStringList{QStringLiteral("GPU_KEEP")});
    }

    void stoppedLinkDeliversNothing()
    {
        RecordingWindow window;
        GpuReceiverLink link(window);
        link.start(2);
        QTRY_VERIFY(link.receiver()->isDraining());
        link.setStopped(true);
        publish("GPU_STOPPED");
        // A drain of its own, run to its end on the receiver's thread.
        QMetaObject::invokeMethod(
            link.receiver(), &DataReceiver::drainRingBuffer, Qt::BlockingQueuedConnection);
        QVERIFY(window.names().isEmpty());
    }

    void shutdownWaitsForADrainInProgress()
    {
        RecordingWindow window;
        auto link = std::make_unique<GpuReceiverLink>(window);
        link->start(2);
        QTRY_VERIFY(link->receiver()->isDraining());
        window.m_blockNext = true;
        publish("GPU_SLOW");
        QVERIFY(window.m_entered.tryAcquire(1, morvatest::waitBound(5000)));
        // Release the handler a little later, from another thread; shutdown must not return first.
        std::thread releaser([&window] {
            // literal wait: a head start for shutdown into its wait; later weakens it, never fails
            QThread::msleep(200);
            window.m_release.release();
        });
        link->shutdown();
        QVERIFY(window.m_leftBlockedCall.load());
        QVERIFY(!link->receiver());
        releaser.join();
        const int delivered = int(window.names().size());
        publish("GPU_LATE");
        // Nothing reaches the window any more: a live witness sees the job, the window does not.
        RecordingWindow witness;
        GpuReceiverLink witnessLink(witness);
        witnessLink.start(2);
        QTRY_VERIFY(witnessLink.receiver()->isDraining());
        publish("GPU_LATER");
        QTRY_VERIFY(witness.names().contains(QStringLiteral("GPU_LATER")));
        QCOMPARE(int(window.names().size()), delivered);
    }

    void handOffRunsOnTheWindowsThread()
    {
        QObject target;
        QThread *seen = nullptr;
        gpu::runOnThreadOf(&target, [&seen] { seen = QThread::currentThread(); });
        QCOMPARE(seen, QThread::currentThread()); // on the window's own thread: at once

        std::atomic<QThread *> queuedOn{nullptr};
        runOnWorker([&target, &queuedOn] {
            gpu::runOnThreadOf(&target, [&queuedOn] { queuedOn = QThread::currentThread(); });
        });
        QCOMPARE(queuedOn.load(), static_cast<QThread *>(nullptr)); // queued, not run on the worker
        QTRY_COMPARE(queuedOn.load(), QThread::currentThread());
    }

    void handOffToADestroyedWindowIsDropped()
    {
        auto target = std::make_unique<QObject>();
        std::atomic<int> runs{0};
        QObject *raw = target.get();
        runOnWorker([raw, &runs] { gpu::runOnThreadOf(raw, [&runs] { ++runs; }); });
        target.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(runs.load(), 0);
    }

private:
    // Runs work on the shared worker thread and waits for it.
    static void runOnWorker(const std::function<void()> &work)
    {
        auto *context = new QObject;
        context->moveToThread(sharedWorkerThread());
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
        context->deleteLater();
    }
};

QTEST_GUILESS_MAIN(TstGpuReceiverLink)
#include "tst_gpureceiverlink.moc"
