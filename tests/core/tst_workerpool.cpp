// The command bus's pool of threads: at most its threads run at once, tasks keep their order,
// waitForDone runs what was given and ends every thread with its thread-local data, an idle
// thread ends, and (in the thread tree) no hand-over is hidden from ThreadSanitizer, as Qt's own
// pool's are (tests/core/qtpoolrace.cpp).

#include "core/workerpool.h"

#include "waitbound.h"

#include <QThread>
#include <QThreadStorage>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds every task that enters until opened.
class Gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_inside;
    }
    bool waitForInside(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(morvatest::waitBound(10000)),
            [&] { return m_inside >= count; });
    }
    int inside()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inside;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_open = false;
};

// Thread-local data whose end is counted (as the bus's per-thread day-file connections).
struct Probe
{
    explicit Probe(std::atomic<int> *ends) : m_ends(ends) { }
    ~Probe() { m_ends->fetch_add(1); }
    std::atomic<int> *m_ends;
};

} // namespace

class tst_WorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void atMostItsThreadsRunAtOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("tasks");
        QTest::newRow("one thread") << 1 << 5;
        QTest::newRow("four threads, fewer tasks") << 4 << 3;
        QTest::newRow("four threads, more tasks") << 4 << 12;
    }

    void atMostItsThreadsRunAtOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, tasks);
        WorkerPool pool(threads);
        Gate gate;
        std::atomic<int> ran{0};
        for (int i = 0; i < tasks; ++i) {
            pool.start([&] {
                gate.pass();
                ran.fetch_add(1);
            });
        }
        const int running = qMin(threads, tasks);
        QVERIFY(gate.waitForInside(running));
        // The rest wait for a thread: none of them gets one of its own.
        QCOMPARE(pool.activeThreadCount(), running);
        QCOMPARE(gate.inside(), running);
        gate.open();
        pool.waitForDone();
        QCOMPARE(ran.load(), tasks);
        QCOMPARE(pool.activeThreadCount(), 0);
    }

    void tasksKeepTheirOrder()
    {
        WorkerPool pool(1);
        std::vector<int> order; // written by the pool's one thread, read after its join
        for (int i = 0; i < 100; ++i)
            pool.start([&order, i] { order.push_back(i); });
        pool.waitForDone();
        QCOMPARE(int(order.size()), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(order[size_t(i)], i);
    }

    // What a thread keeps for itself (a connection to a day file) is gone, on that thread, when
    // waitForDone returns; a pool that was waited for takes work again.
    void waitForDoneEndsEveryThreadWithItsData()
    {
        static QThreadStorage<Probe *> kept;
        std::atomic<int> ends{0};
        WorkerPool pool(3);
        Gate gate;
        for (int i = 0; i < 3; ++i) {
            pool.start([&] {
                kept.setLocalData(new Probe(&ends));
                gate.pass();
            });
        }
        QVERIFY(gate.waitForInside(3));
        gate.open();
        pool.waitForDone();
        QCOMPARE(ends.load(), 3);

        std::atomic<bool> again{false};
        pool.start([&] { again.store(true); });
        pool.waitForDone();
        QVERIFY(again.load());
    }

    // A thread without work for its idle time ends by itself, its data with it; the next task
    // gets a thread again.
    void anIdleThreadEnds()
    {
        static QThreadStorage<Probe *> kept;
        std::atomic<int> ends{0};
        WorkerPool pool(1, 0);
        for (int round = 1; round <= 2; ++round) {
            pool.start([&] { kept.setLocalData(new Probe(&ends)); });
            QTRY_COMPARE(ends.load(), round);
        }
        pool.waitForDone();
        QCOMPARE(ends.load(), 2);
    }

    // Tasks given from many threads at once, and the pool waited for while they come: every task
    // runs once.
    void manyGiversAtOnce()
    {
        WorkerPool pool(4);
        std::atomic<int> ran{0};
        std::vector<std::thread> givers;
        for (int g = 0; g < 4; ++g) {
            givers.emplace_back([&pool, &ran] {
                for (int i = 0; i < 500; ++i)
                    pool.start([&ran] { ran.fetch_add(1); });
            });
        }
        for (std::thread &giver : givers)
            giver.join();
        pool.waitForDone();
        QCOMPARE(ran.load(), 2000);
    }
};

QTEST_GUILESS_MAIN(tst_WorkerPool)
#include "tst_workerpool.moc"
