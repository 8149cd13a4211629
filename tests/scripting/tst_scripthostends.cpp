// How a script's end is told, over the real runner and the real script host: each end in its
// exact words, as it happened, and the host kept where the script only failed (a global the
// script set is there for the runner's next one). A host that never says it is ready is answered
// at the time-out as not started; a host that ended is replaced in the pool at once.

#include "scripting/scripthost.h"
#include "scripting/scripthostpool.h"
#include "scripting/scriptrunner.h"

#include "core/appsettings.h"

#include "fakeediabasapi.h"
#include "offthread.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QtTest>

#include <memory>
#include <mutex>

namespace {

int timeoutMs()
{
    return 3000 * morvatest::waitFactor();
}

// What a script ended with: "ok: <result>" or "error: <first error>".
QString outcomeOf(const ScriptRunner::Outcome &outcome)
{
    // The console's lines, if any, after the value: a refusal is said there.
    const QString console = outcome.consoleOutput.isEmpty()
        ? QString()
        : QStringLiteral(" | ") + outcome.consoleOutput.join(QLatin1String(" | "));
    return outcome.errors.isEmpty()
        ? QStringLiteral("ok: %1").arg(outcome.returnValue) + console
        : QStringLiteral("error: %1").arg(outcome.errors.first());
}

} // namespace

class TstScriptHostEnds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endSaidAsItHappened_data();
    void endSaidAsItHappened();
    void allocationThatEndsTheHostSaysMemory_data();
    void allocationThatEndsTheHostSaysMemory();
    void hostNeverReadyIsSaidAtTheTimeOut();
    void poolRefilledAfterAHostEnded();
    void processorTimeBackstopsTheTimeOut();

private:
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
};

void TstScriptHostEnds::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    m_api = std::make_unique<FakeEdiabasApi>();
    m_api->init();
}

void TstScriptHostEnds::cleanup()
{
    ScriptHost::setTrialArguments({});
    m_api.reset();
    m_folder.reset();
}

void TstScriptHostEnds::endSaidAsItHappened_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("console line over the bound")
        << "var kept = 6; console.log('x'.repeat(17e6))"
        << "error: Script error at line 1: Error: a console line of 17000000 bytes is larger than "
           "the 16 MB a message may carry";
    QTest::newRow("result over the bound")
        << "var kept = 6; 'x'.repeat(17e6)"
        << "error: Script error: its result of 17000000 bytes is larger than the 16 MB a message "
           "may carry";
    QTest::newRow("error over the bound")
        << "var kept = 6; throw new Error('x'.repeat(17e6))"
        << "error: Script error: its error of 17000031 bytes is larger than the 16 MB a message "
           "may carry";
    QTest::newRow("thrown string") << "var kept = 6; throw 'boom'"
                                   << "error: Script error at line 1: uncaught value boom";
    QTest::newRow("thrown number") << "var kept = 6;\nthrow 42"
                                   << "error: Script error at line 2: uncaught value 42";
    QTest::newRow("thrown null") << "var kept = 6; throw null"
                                 << "error: Script error at line 1: uncaught value null";
    QTest::newRow("thrown object") << "var kept = 6; throw {code: 7}"
                                   << "error: Script error at line 1: uncaught object {\"code\":7}";
    QTest::newRow("thrown error") << "var kept = 6; throw new TypeError('no')"
                                  << "error: Script error at line 1: TypeError: no";
    // writeFile answers false when it did not write, as it always has; the reason is said.
    QTest::newRow("writeFile refused")
        << "var kept = 6; jobRunner.writeFile('../outside.txt', 'x')"
        << "ok: false | jobRunner.writeFile refused: \"..\" is not allowed in a script file name";
    QTest::newRow("internal deliverer hidden")
        << "var kept = 6; typeof _deliver + ' ' + Object.keys(this).indexOf('_deliver')"
        << "ok: undefined -1";
}

void TstScriptHostEnds::endSaidAsItHappened()
{
    QFETCH(QString, script);
    QFETCH(QString, outcome);
    const auto [first, second] = morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        const QString ended = outcomeOf(runner.runToEnd(script, timeoutMs()));
        // The same host, its globals kept.
        const QString next = outcomeOf(runner.runToEnd(QStringLiteral("kept * 7"), timeoutMs()));
        return std::make_pair(ended, next);
    });
    QCOMPARE(first, outcome);
    QCOMPARE(second, QStringLiteral("ok: 42"));
}

// However an allocation fails past the script's memory (the default 512 MB): one huge request the
// bound refuses at once (a string, an array, a buffer), or memory filled a piece at a time, the
// script ends with the out-of-memory words, never as a host that aborted; the next script runs.
void TstScriptHostEnds::allocationThatEndsTheHostSaysMemory_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("limitMb");
    for (const int limit : {64, 512}) {
        QTest::addRow("one string of two gigabytes, %d MB", limit) << "'a'.repeat(1e9)" << limit;
        QTest::addRow("its length asked, %d MB", limit) << "'a'.repeat(1e9).length" << limit;
        QTest::addRow("a string doubled until it fails, %d MB", limit)
            << "var s = 'a'; for (;;) s = s + s; s.length" << limit;
        QTest::addRow("strings kept a megabyte at a time, %d MB", limit)
            << "var a = []; for (;;) a.push('x'.repeat(1e6) + a.length)" << limit;
        QTest::addRow("an array of numbers grown until it fails, %d MB", limit)
            << "var a = []; for (var i = 0; ; ++i) a.push(i + 0.5)" << limit;
    }
}

void TstScriptHostEnds::allocationThatEndsTheHostSaysMemory()
{
    QFETCH(QString, script);
    QFETCH(int, limitMb);
    AppSettings::instance().setValue(SettingsKeys::ScriptingMemoryLimitMB, limitMb);
    const auto [first, second] = morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        const QString ended = outcomeOf(runner.runToEnd(script, 120000 * morvatest::waitFactor()));
        const QString next = outcomeOf(runner.runToEnd(QStringLiteral("6 * 7"), timeoutMs()));
        return std::make_pair(ended, next);
    });
    QVERIFY2(first.startsWith(QLatin1String("error: Script stopped: out of script memory")),
        qPrintable(first));
    QCOMPARE(second, QStringLiteral("ok: 42"));
}

void TstScriptHostEnds::hostNeverReadyIsSaidAtTheTimeOut()
{
    ScriptHost::setTrialArguments({"--trial-never-ready"});
    const int timeout = 500 * morvatest::waitFactor();
    const ScriptRunner::Outcome outcome = morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        return runner.runToEnd(QStringLiteral("6 * 7"), timeout);
    });
    QCOMPARE(outcomeOf(outcome),
        QStringLiteral(
            "error: Script not started: its script host did not become ready within %1 ms")
            .arg(timeout));
    QVERIFY(!outcome.timedOut);
    QCOMPARE(ScriptRunner::recordedOutcome(outcome.toJson()), QStringLiteral("not started"));
    // The program goes on with hosts that are.
    ScriptHost::setTrialArguments({});
    QCOMPARE(outcomeOf(morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        return runner.runToEnd(QStringLiteral("6 * 7"), timeoutMs());
    })),
        QStringLiteral("ok: 42"));
}

void TstScriptHostEnds::poolRefilledAfterAHostEnded()
{
    AppSettings::instance().setValue(SettingsKeys::ScriptingMemoryLimitMB, 64);
    QCOMPARE(outcomeOf(morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        return runner.runToEnd(QStringLiteral("6 * 7"), timeoutMs());
    })),
        QStringLiteral("ok: 42"));
    QVERIFY(QTest::qWaitFor(
        [] { return ScriptHostPool::instance().waiting() == ScriptHostPool::Size; },
        morvatest::waitBound(30000)));
    // The runner takes a waiting host in the dead one's place as it is told of the end, and goes
    // away at once, as the scripting service's runScript does: the pool is refilled when that
    // host is taken, not at a script that never comes.
    QCOMPARE(outcomeOf(morvatest::answerOffThread([&] {
        ScriptRunner runner(*m_api);
        return runner.runToEnd(
            QStringLiteral("var a = []; for (;;) a.push('x'.repeat(1e6) + a.length)"), timeoutMs());
    })),
        QStringLiteral("error: Script stopped: out of script memory (limit 64 MB)"));
    QVERIFY(QTest::qWaitFor(
        [] { return ScriptHostPool::instance().waiting() == ScriptHostPool::Size; },
        morvatest::waitBound(30000)));
}

// A script whose runner's own time-out did not come (its thread held elsewhere) is ended by the
// kernel at the processor time of that time-out, and says so; the next script gets a new host.
void TstScriptHostEnds::processorTimeBackstopsTheTimeOut()
{
    std::mutex mutex;
    QStringList ends;
    ScriptThread thread(*m_api);
    const auto keep = [&](const QString &prefix) {
        return [&, prefix](const QString &text) {
            std::lock_guard<std::mutex> lock(mutex);
            ends.append(prefix + text);
        };
    };
    connect(&thread, &ScriptThread::scriptError, &thread, keep(QStringLiteral("error: ")),
        Qt::DirectConnection);
    connect(&thread, &ScriptThread::scriptFinished, &thread, keep(QStringLiteral("ok: ")),
        Qt::DirectConnection);
    const auto ended = [&](int count) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return ends.size() >= count;
            },
            morvatest::waitBound(60000));
    };
    // Its time-out, 1 ms, gives the host a second or two of processor time past what it used.
    thread.setProcessorBudget(1);
    thread.start();
    thread.queueScript(QStringLiteral("for (;;) {}"));
    QVERIFY(ended(1));
    thread.queueScript(QStringLiteral("6 * 7"));
    QVERIFY(ended(2));
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(ends,
        QStringList({"error: Script stopped: out of processor time (the backstop of its 1 ms "
                     "time-out)",
            "ok: 42"}));
}

QTEST_GUILESS_MAIN(TstScriptHostEnds)
#include "tst_scripthostends.moc"
