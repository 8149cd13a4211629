// The stall watch against a clock of the test's own: the GUI thread (the test's thread) is held
// while a ping is out, the clock moves on by the stall's length, and the GUI thread is let go.
// Each stall over the threshold gives exactly one WARN line with its length and, when named, what
// the GUI thread was doing; a stall at or under the threshold gives none.

#include "core/guistallwatch.h"
#include "logcapture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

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
        QVERIFY(ticks.tryAcquire(2, HangMs));
        clock.fetch_add(stall);
        // One more tick sees the ping still out and what the thread is doing.
        QVERIFY(ticks.tryAcquire(1, HangMs));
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
            QVERIFY(ticks.tryAcquire(1, HangMs));
        clock.fetch_add(5000);
        watch.stop();
    }
    // The ping's answer was queued to the watch, which is gone: running the events is harmless.
    QCoreApplication::processEvents();
    QCOMPARE(log.lines(), QStringList());
}

QTEST_GUILESS_MAIN(TestGuiStallWatch)
#include "tst_guistallwatch.moc"
