// How the script thread waits for its script host, driven by a fake clock: it looks without
// sleeping only right after an answer to a running script, for ScriptHostSpin::Microseconds by the
// clock; looks that miss make the next waits sleep at once, twice as many after each miss up to
// the bound, and a look that finds its message ends that; a host asked to stop has StopAnswerMs by
// the clock, the sleep never outlasts that deadline, and without a stop the sleep has no bound.

#include "scripting/scripthostwait.h"
#include "scripting/scriptthread.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The clock a ScriptHostWait reads: it moves only when the test moves it.
struct ManualClock
{
    std::chrono::nanoseconds now{1h};
    ScriptHostWait::Clock clock()
    {
        return [this] { return now; };
    }
};

} // namespace

class TstScriptHostWait : public QObject
{
    Q_OBJECT

private slots:
    void looksOnlyRightAfterAnAnswerToARun_data();
    void looksOnlyRightAfterAnAnswerToARun();
    void aLookLastsItsWindowByTheClock();
    void missesSkipLooksTwiceAsLongUpToTheBound();
    void theStopDeadlineBoundsTheSleep_data();
    void theStopDeadlineBoundsTheSleep();
};

void TstScriptHostWait::looksOnlyRightAfterAnAnswerToARun_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("looks");
    QTest::newRow("answer to a running script") << true << true << true;
    QTest::newRow("answer, nothing runs any more") << true << false << false;
    QTest::newRow("running, no answer since the last wait") << false << true << false;
    QTest::newRow("idle host") << false << false << false;
}

void TstScriptHostWait::looksOnlyRightAfterAnAnswerToARun()
{
    QFETCH(bool, answered);
    QFETCH(bool, busy);
    QFETCH(bool, looks);
    ManualClock time;
    ScriptHostWait wait(time.clock());
    if (answered)
        wait.answered();
    QCOMPARE(wait.startLook(busy), looks);
    QCOMPARE(wait.looking(), looks);
    if (looks)
        wait.lookFound(true);
    // The answer counted for that one wait: the next one sleeps at once.
    QVERIFY(!wait.startLook(busy));
    QVERIFY(!wait.looking());
}

void TstScriptHostWait::aLookLastsItsWindowByTheClock()
{
    ManualClock time;
    ScriptHostWait wait(time.clock());
    const auto window = std::chrono::microseconds(ScriptHostSpin::Microseconds);
    wait.answered();
    QVERIFY(wait.startLook(true));
    time.now += window - 1ns;
    QVERIFY(wait.looking());
    time.now += 1ns;
    QVERIFY(!wait.looking());
    // A look never stretches a wait without a deadline into a bounded one, or the other way.
    QCOMPARE(wait.sleepMs(), -1);
}

void TstScriptHostWait::missesSkipLooksTwiceAsLongUpToTheBound()
{
    ManualClock time;
    ScriptHostWait wait(time.clock());
    // Every wait follows an answer to a running script; each look finds nothing.
    const auto nextWaitLooks = [&] {
        wait.answered();
        return wait.startLook(true);
    };
    QVERIFY(nextWaitLooks());
    wait.lookFound(false);
    QList<int> skippedBetweenLooks;
    for (int looks = 0; looks < 10; ++looks) {
        int skipped = 0;
        while (!nextWaitLooks())
            ++skipped;
        skippedBetweenLooks.append(skipped);
        wait.lookFound(false);
    }
    const int most = ScriptHostSpin::MaxSkipped;
    QCOMPARE(skippedBetweenLooks, (QList<int>{1, 2, 4, 8, 16, 32, 64, 128, most, most}));

    // A look that finds its message makes the very next wait look again.
    int skipped = 0;
    while (!nextWaitLooks())
        ++skipped;
    QCOMPARE(skipped, most);
    wait.lookFound(true);
    QVERIFY(nextWaitLooks());
    wait.lookFound(false);
    QVERIFY(!nextWaitLooks());
    QVERIFY(nextWaitLooks());
}

void TstScriptHostWait::theStopDeadlineBoundsTheSleep_data()
{
    QTest::addColumn<qint64>("afterUs"); // since the stop was sent
    QTest::addColumn<int>("sleepMs");
    QTest::addColumn<bool>("killDue");
    const int answer = ScriptThread::StopAnswerMs;
    QTest::newRow("at the stop") << qint64(0) << answer << false;
    QTest::newRow("40 ms on") << qint64(40000) << answer - 40 << false;
    QTest::newRow("part of a millisecond left") << qint64(answer * 1000 - 300) << 1 << false;
    QTest::newRow("at the deadline") << qint64(answer * 1000) << 0 << true;
    QTest::newRow("past it") << qint64(answer * 1000 + 50000) << 0 << true;
}

void TstScriptHostWait::theStopDeadlineBoundsTheSleep()
{
    QFETCH(qint64, afterUs);
    QFETCH(int, sleepMs);
    QFETCH(bool, killDue);
    ManualClock time;
    ScriptHostWait wait(time.clock());
    QCOMPARE(wait.sleepMs(), -1);
    QVERIFY(!wait.killDue());
    wait.setKillDeadline(ScriptThread::StopAnswerMs);
    time.now += std::chrono::microseconds(afterUs);
    QCOMPARE(wait.sleepMs(), sleepMs);
    QCOMPARE(wait.killDue(), killDue);
    // The script ended: the host is not killed, and the thread sleeps until something comes.
    wait.clearKillDeadline();
    QCOMPARE(wait.sleepMs(), -1);
    QVERIFY(!wait.killDue());
}

QTEST_GUILESS_MAIN(TstScriptHostWait)
#include "tst_scripthostwait.moc"
