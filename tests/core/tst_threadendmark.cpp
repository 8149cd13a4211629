// The thread-end mark and the queue drain are the hand-overs ThreadSanitizer must see: in its tree
// these tests fail with a data race if the owner's reads and frees are not ordered after the
// thread's writes.
#include "core/threadendmark.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Fills a buffer of its own on whatever thread it lives on.
class Filler : public QObject
{
public:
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
        thread.start();
        QTRY_VERIFY(thread.isRunning());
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
        QThread thread;
        morva::ThreadEndMark end(&thread);
        QObject::connect(&thread, &QThread::started, &thread, [&hold] { hold.acquire(); }, Qt::DirectConnection);
        thread.start();
        thread.quit();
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
        thread.start();
        thread.quit();
        QVERIFY(copy.wait());
        QVERIFY(copy.ended());
    }

    void drainSeesEveryQueuedCallsWrites()
    {
        QThread thread;
        morva::ThreadEndMark end(&thread);
        thread.start();
        auto *filler = new Filler;
        filler->moveToThread(&thread);
        for (int round = 1; round <= 20; ++round)
            QMetaObject::invokeMethod(filler, [filler, round] { filler->fill(round); }, Qt::QueuedConnection);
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
