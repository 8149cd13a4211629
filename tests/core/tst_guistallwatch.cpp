// The stall watch against a clock of the test's own: the GUI thread (the test's thread) is held
// while a ping is out, the clock moves on by the stall's length, and the GUI thread is let go.
// Each stall over the threshold gives exactly one WARN line with its length and, when named, what
// the GUI thread was doing; a stall at or under the threshold gives none. While the test's event
// loop waits, the watch neither ticks nor wakes the loop, and a stall inside an event wakes it.

#include "core/guistallwatch.h"
#include "logcapture.h"

#include "waitbound.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Bounds that only a hang reaches.
constexpr int HangMs = 60000;

} // namespace

class TestGuiStallWatch : public QObject
{
    Q_OBJECT

private slots:
    void oneLinePerStallOverThreshold_data();
    void oneLinePerStallOverThreshold();
    void stopDropsAPingStillOut();
    void stillLoopIsNotWokenAndAStallIsCaught();
};

void TestGuiStallWatch::oneLinePerStallOverThreshold_data()
{
    QTest::addColumn<QList<qint64>>("stalls");
    QTest::addColumn<QByteArray>("activity");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("under and at the threshold")
        << QList<qint64>{0, 120, 250} << QByteArray() << QStringList();
    QTest::newRow("just over") << QList<qint64>{251} << QByteArray()
                               << QStringList{"WARN GUI thread stalled for 251 ms"};
    QTest::newRow("each stall once")
        << QList<qint64>{400, 100, 2600} << QByteArray()
        << QStringList{"WARN GUI thread stalled for 400 ms", "WARN GUI thread stalled for 2600 ms"};
    QTest::newRow("with what it was doing")
        << QList<qint64>{900} << QByteArray("reading the day file")
        << QStringList{"WARN GUI thread stalled for 900 ms (reading the day file)"};
}

void TestGuiStallWatch::oneLinePerStallOverThreshold()
{
    QFETCH(QList<qint64>, stalls);
    QFETCH(QByteArray, activity);
    QFETCH(QStringList, lines);

    LogCapture log(
        QStringLiteral("stallwatch"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
    std::atomic<qint64> clock{1000};
    std::atomic<int> pings{0};
    QSemaphore ticks;
    GuiStallWatch::Options options;
    options.thresholdMs = 250;
    options.tickMs = 5;
    options.clock = [&clock] { return clock.load(); };
    options.afterTick = [&](int sent) {
        pings.store(sent);
        ticks.release();
    };
    GuiStallWatch watch(options);
    QSignalSpy stalled(&watch, &GuiStallWatch::stalled);
    watch.start();

    for (const qint64 stall : stalls) {
        // From here the test's thread runs no events, so it answers no ping. Ticks counted before
        // may have seen a ping it answered since; the second tick from now leaves one out, sent
        // before the clock moves.
        const GuiStallWatch::Activity doing(activity.isEmpty() ? nullptr : activity.constData());
        ticks.acquire(ticks.available());
        QVERIFY(ticks.tryAcquire(2, morvatest::waitBound(HangMs)));
        clock.fetch_add(stall);
        // One more tick sees the ping still out and what the thread is doing.
        QVERIFY(ticks.tryAcquire(1, morvatest::waitBound(HangMs)));
        const int sent = pings.load();
        // Let go: the ping is answered, after which the next one goes out.
        QTRY_VERIFY_WITH_TIMEOUT(pings.load() > sent, HangMs);
    }
    watch.stop();

    QCOMPARE(log.lines(), lines);
    QCOMPARE(stalled.size(), lines.size());
}

void TestGuiStallWatch::stopDropsAPingStillOut()
{
    LogCapture log(
        QStringLiteral("stallwatch"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
    std::atomic<qint64> clock{0};
    std::atomic<int> pings{0};
    QSemaphore ticks;
    GuiStallWatch::Options options;
    options.tickMs = 5;
    options.clock = [&clock] { return clock.load(); };
    options.afterTick = [&](int sent) {
        pings.store(sent);
        ticks.release();
    };
    {
        GuiStallWatch watch(options);
        watch.start();
        while (pings.load() < 1)
            QVERIFY(ticks.tryAcquire(1, morvatest::waitBound(HangMs)));
        clock.fetch_add(5000);
        watch.stop();
    }
    // The ping's answer was queued to the watch, which is gone: running the events is harmless.
    QCoreApplication::processEvents();
    QCOMPARE(log.lines(), QStringList());
}

// The loop of the test's thread runs for real. Once the watch sleeps, a span of forty of its ticks
// passes on another thread: the watch ticks no more and the loop wakes for nothing (its
// dispatcher's awake). Then an event holds the thread, as a slow handler does: the watch wakes for
// it, a ping goes out, and the stall is said once its event returns.
void TestGuiStallWatch::stillLoopIsNotWokenAndAStallIsCaught()
{
    constexpr int TickMs = 5;
    constexpr int SpanTicks = 40;
    LogCapture log(
        QStringLiteral("stallwatch"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
    std::atomic<qint64> clock{0};
    QSemaphore parks;
    QSemaphore ticks;
    GuiStallWatch::Options options;
    options.thresholdMs = 250;
    options.tickMs = TickMs;
    options.clock = [&clock] { return clock.load(); };
    options.parked = [&parks] { parks.release(); };
    options.afterTick = [&ticks](int) { ticks.release(); };
    GuiStallWatch watch(options);
    QSignalSpy stalled(&watch, &GuiStallWatch::stalled);
    std::atomic<int> awakes{0};
    const QMetaObject::Connection counting = connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
        [&awakes] { awakes.fetch_add(1); }, Qt::DirectConnection);

    QEventLoop loop;
    std::atomic<int> spanTicks{-1};
    std::atomic<int> spanAwakes{-1};
    std::atomic<int> spanPings{-1};
    std::atomic<bool> stallHeld{false};
    std::thread other([&] {
        // The watch sleeps once its first ping was answered and the loop waits.
        if (!parks.tryAcquire(1, morvatest::waitBound(HangMs))) {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            return;
        }
        const int ticksBefore = watch.tickCount();
        const int pingsBefore = watch.pingCount();
        const int awakesBefore = awakes.load();
        for (int beat = 0; beat < SpanTicks; ++beat) {
            // literal wait: the watch's own rhythm, a span in which it must stay asleep
            std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
        }
        spanTicks.store(watch.tickCount() - ticksBefore);
        spanPings.store(watch.pingCount() - pingsBefore);
        spanAwakes.store(awakes.load() - awakesBefore);
        // Now a slow event: it holds the thread until the watch has a ping out and has looked
        // once more, while the clock moves on by the stall's length.
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                const GuiStallWatch::Activity doing("drawing the plot");
                const int pings = watch.pingCount();
                ticks.acquire(ticks.available());
                while (watch.pingCount() == pings) {
                    if (!ticks.tryAcquire(1, morvatest::waitBound(HangMs)))
                        return loop.quit();
                }
                clock.fetch_add(900);
                stallHeld.store(ticks.tryAcquire(1, morvatest::waitBound(HangMs)));
            },
            Qt::QueuedConnection);
    });
    connect(&watch, &GuiStallWatch::stalled, &loop, &QEventLoop::quit);
    watch.start();
    QTimer::singleShot(morvatest::waitBound(HangMs), &loop, &QEventLoop::quit);
    loop.exec();
    other.join();
    watch.stop();
    disconnect(counting);

    QCOMPARE(spanTicks.load(), 0);
    QCOMPARE(spanPings.load(), 0);
    QCOMPARE(spanAwakes.load(), 0);
    QVERIFY(stallHeld.load());
    QCOMPARE(stalled.size(), 1);
    QCOMPARE(log.lines(), QStringList{"WARN GUI thread stalled for 900 ms (drawing the plot)"});
}

QTEST_GUILESS_MAIN(TestGuiStallWatch)
#include "tst_guistallwatch.moc"
