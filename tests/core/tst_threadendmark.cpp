// The thread-end mark and the queue drain: what the owner reads and frees after them was written
// by the thread before. (They serve ThreadSanitizer in the thread owners' own tests; here, Qt's
// start and stop of a bare thread, which the sanitizer cannot see into, would drown them.)
#include "core/threadendmark.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Fills a buffer of its own on whatever thread it lives on.
class Filler : public QObject
{
    Q_OBJECT

public:
    // A queued meta-call carries nothing of ours across the threads, unlike a queued lambda.
    Q_INVOKABLE void fillOnceMore() { fill(m_fills + 1); }

    void fill(int count)
    {
        auto buffer = std::make_unique<std::vector<int>>();
        for (int i = 0; i < count; ++i)
            buffer->push_back(i);
        m_buffer = std::move(buffer);
        ++m_fills;
    }
    std::unique_ptr<std::vector<int>> m_buffer;
    int m_fills = 0;
};

// Starts thread and returns once it runs, so that posting to it (quit() too wakes its event
// dispatcher) comes after the dispatcher was made, as ThreadSanitizer sees it.
void startAndWait(QThread &thread)
{
    auto running = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        &thread, &QThread::started, &thread,
        [running] { running->store(true, std::memory_order_release); }, Qt::DirectConnection);
    thread.start();
    while (!running->load(std::memory_order_acquire))
        QThread::yieldCurrentThread();
}

} // namespace

class TestThreadEndMark : public QObject
{
    Q_OBJECT

private slots:
    void ownerFreesWhatTheEndedThreadAllocated()
    {
        QThread thread;
        morva::ThreadEndMark end(&thread);
        auto *filler = new Filler;
        filler->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, filler, [filler] { filler->fill(1000); });
        startAndWait(thread);
        thread.quit();
        QVERIFY(end.wait());
        QVERIFY(end.ended());
        QVERIFY(filler->m_buffer);
        QCOMPARE(filler->m_buffer->back(), 999);
        delete filler; // frees the buffer the thread allocated
    }

    void waitGivesUpAtItsDeadlineWhileTheThreadIsBusy()
    {
        QSemaphore hold;
        std::atomic<bool> busy{false};
        QThread thread;
        morva::ThreadEndMark end(&thread);
        QObject::connect(
            &thread, &QThread::started, &thread,
            [&hold, &busy] {
                busy.store(true, std::memory_order_release);
                hold.acquire();
            },
            Qt::DirectConnection);
        thread.start();
        while (!busy.load(std::memory_order_acquire))
            QThread::yieldCurrentThread();
        thread.quit();
        // literal wait: a wait that must not end; a slower machine weakens it, never fails it
        QVERIFY(!end.wait(QDeadlineTimer(30)));
        QVERIFY(!end.ended());
        hold.release();
        QVERIFY(end.wait());
        QVERIFY(end.ended());
    }

    void aCopyOutlivesTheOwnersMark()
    {
        QThread thread;
        std::optional<morva::ThreadEndMark> end;
        end.emplace(&thread);
        const morva::ThreadEndMark copy = *end;
        end.reset();
        startAndWait(thread);
        thread.quit();
        QVERIFY(copy.wait());
        QVERIFY(copy.ended());
    }

    void drainSeesEveryQueuedCallsWrites()
    {
        QThread thread;
        morva::ThreadEndMark end(&thread);
        // Made and moved before the thread starts: Qt's hand-over of a moved object is not what is
        // tested here.
        auto *filler = new Filler;
        filler->moveToThread(&thread);
        startAndWait(thread);
        for (int round = 1; round <= 20; ++round)
            QMetaObject::invokeMethod(filler, "fillOnceMore", Qt::QueuedConnection);
        morva::drainQueuedCalls(filler);
        QCOMPARE(filler->m_fills, 20);
        QCOMPARE(filler->m_buffer->size(), size_t(20));
        delete filler;
        thread.quit();
        QVERIFY(end.wait());
    }
};

QTEST_GUILESS_MAIN(TestThreadEndMark)
#include "tst_threadendmark.moc"
