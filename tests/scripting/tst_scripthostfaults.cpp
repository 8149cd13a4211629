// Scripts that once took the program down, froze its window or held its memory, run over the real
// script runner and the real script host: a deep list that overran the engine's collector, one
// allocation of gigabytes, a script that runs itself through runScript, six commands of a console
// that each keep 120 MB, a list of ten million nodes torn down with its runner, beside scripts that
// always ended well. For each: this process survives and keeps its memory, the call returns within
// its time-out and half a second, the main thread's longest gap between two timer ticks stays
// within 100 ms, and the runner (or a new runScript) answers 6 * 7 afterwards. The durations are
// product deadlines: on a machine busier than its processors, their bounds grow with the load, and
// the scripts' time-out with the suite's wait factor (a new host must start and answer within it).

#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "fakeediabasapi.h"
#include "offthread.h"
#include "processusage.h"
#include "scripthostpids.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

// The scripts' time-out: an endless loop ends by it, and a host started anew after a crash must
// answer 6 * 7 within it, which a busy machine's process start alone can take seconds of.
int timeoutMs()
{
    return 3000 * morvatest::waitFactor();
}

// The deadlines' scale: the suite's wait factor, or how much busier than its processors the
// machine is when that is more. The load average follows a load that just began a minute late,
// so on its own it reads 1 while the burners of a stress round are already running.
double loadScale()
{
    const double factor = morvatest::waitFactor();
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return factor;
    const double load = file.readAll().split(' ').value(0).toDouble();
    return qMax(factor, load / qMax(1, QThread::idealThreadCount()));
}

// The longest gap between two ticks of a 5 ms timer of the main thread while it lives, less the time
// the thread waited for a processor meanwhile (what the machine's load took, not this process).
// Beside it, how much of that gap the thread spent on a processor: a gap the thread worked through
// is this process's work on it; one it did not is a wait in the kernel or on a lock.
class GapMeter
{
public:
    GapMeter()
    {
        m_clock.start();
        m_queued = processusage::runQueueWaitMs();
        m_cpu = threadCpuMs();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_timer.start(5);
    }
    qint64 longestMs()
    {
        tick();
        return m_longest;
    }
    // The main thread's processor time within the longest gap.
    qint64 longestOnProcessorMs() const { return m_longestCpu; }

private:
    static qint64 threadCpuMs()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 queued = processusage::runQueueWaitMs();
        const qint64 cpu = threadCpuMs();
        const qint64 gap = now - m_last - (queued - m_queued);
        if (gap > m_longest) {
            m_longest = gap;
            m_longestCpu = cpu - m_cpu;
        }
        m_last = now;
        m_queued = queued;
        m_cpu = cpu;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_queued = 0;
    qint64 m_cpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

// What a script ended with: "ok: <value>" or "error: <text>".
QString outcomeOf(const QJsonObject &envelope)
{
    const QJsonObject result = envelope.value(QStringLiteral("result")).toObject();
    const QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
    if (!errors.isEmpty())
        return QStringLiteral("error: ") + errors.first().toString();
    return QStringLiteral("ok: ") + result.value(QStringLiteral("returnValue")).toString();
}

// A script that runs its own code through runScript, again and again: the text with its own
// quoted text put in for X.
QString selfCalling()
{
    const QString text = QStringLiteral(
        "var me = X; JSON.stringify(scripting.runScript(me.replace('X', JSON.stringify(me))))");
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QString code = text;
    return code.replace(
        code.indexOf(QLatin1Char('X')), 1, QString::fromUtf8(quoted.mid(1, quoted.size() - 2)));
}

} // namespace

class TstScriptHostFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scriptEndsWellWhateverItDoes_data();
    void scriptEndsWellWhateverItDoes();
    void hostIsLockedDown();

private:
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
};

void TstScriptHostFaults::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, timeoutMs());
    m_api = std::make_unique<FakeEdiabasApi>();
    m_api->init();
}

void TstScriptHostFaults::cleanup()
{
    m_api.reset();
    m_folder.reset();
}

void TstScriptHostFaults::scriptEndsWellWhateverItDoes_data()
{
    QTest::addColumn<QStringList>("commands"); // one runScript, or commands of one console
    QTest::addColumn<bool>("console");
    // A pattern one command's outcome matches (the last, for a single one).
    QTest::addColumn<QString>("outcome");

    const QString memory
        = QStringLiteral("^error: Script stopped: out of script memory \\(limit 512 MB\\)$");
    const QString memoryOrTime
        = QStringLiteral("^error: (Script stopped: (out of script memory \\(limit 512 MB\\)|it did "
                         "not finish within "
                         "%1 ms)|Script ended: its script host aborted \\(signal 6\\))$")
              .arg(timeoutMs());
    QTest::newRow("deep list of 5e7")
        << QStringList{"var root = {}, cur = root; for (var i = 0; i < 5e7; i++) { cur.n = {v: i, "
                       "w: 'x' + i}; cur = cur.n } 'done'"}
        << false << memoryOrTime;
    QTest::newRow("ArrayBuffer(4e9)")
        << QStringList{"new ArrayBuffer(4e9).byteLength"} << false
        << QStringLiteral("^error: (Script error at line 1: RangeError.*|Script stopped: out of "
                          "script memory \\(limit 512 MB\\))$");
    QTest::newRow("'a'.repeat(1e9)")
        << QStringList{"'a'.repeat(1e9).length"} << false
        << QStringLiteral("^error: (Script error at line 1: RangeError.*|Script stopped: out of "
                          "script memory \\(limit 512 MB\\))$");
    QTest::newRow("self-calling runScript") << QStringList{
        selfCalling()} << false << QStringLiteral("^ok: .*scripts run at most two deep.*$");
    QStringList keep;
    for (int i = 1; i <= 6; ++i)
        keep.append(QStringLiteral("var keep%1 = 'x'.repeat(6e7); keep%1.length").arg(i));
    QTest::newRow("six 120 MB commands") << keep << true << memory;
    QTest::newRow("1e7-node list torn down")
        << QStringList{"var list = null; for (var i = 0; i < 1e7; i++) list = {next: list}; "
                       "'built'"}
        << true << QStringLiteral("^(ok: built|%1)$").arg(memory.mid(1, memory.size() - 2));
    // Rows that always ended well.
    QTest::newRow("6 * 7") << QStringList{"6 * 7"} << false << QStringLiteral("^ok: 42$");
    // On a machine this busy, a new host may not be ready within the time-out: then the script
    // never started, and says so.
    QTest::newRow("endless loop")
        << QStringList{"while (true) {}"} << false
        << QStringLiteral("^error: Script (stopped: it did not finish|not started: its script host "
                          "did not become ready) within %1 ms$")
               .arg(timeoutMs());
    QTest::newRow("thrown error") << QStringList{"throw new Error('no')"} << false
                                  << QStringLiteral("^error: Script error at line 1: Error: no$");
    QTest::newRow("console keeps its globals")
        << QStringList{"var kept = 6", "kept * 7"} << true << QStringLiteral("^ok: 42$");
}

void TstScriptHostFaults::scriptEndsWellWhateverItDoes()
{
    QFETCH(QStringList, commands);
    QFETCH(bool, console);
    QFETCH(QString, outcome);
    const double scale = loadScale();
    const qint64 residentBefore = processusage::residentBytes();

    QStringList outcomes;
    qint64 longestCallMs = 0;
    qint64 longestGapMs = 0;
    qint64 gapOnProcessorMs = 0;
    if (!console) {
        ScriptingService service(*m_api);
        GapMeter gaps;
        QElapsedTimer call;
        call.start();
        // Called as the command table calls it, off this thread, which goes on meanwhile.
        outcomes.append(outcomeOf(
            morvatest::answerOffThread([&] { return service.runScript(commands.first()); })));
        longestCallMs = call.elapsed();
        longestGapMs = gaps.longestMs();
        gapOnProcessorMs = gaps.longestOnProcessorMs();
        QCOMPARE(outcomeOf(morvatest::answerOffThread(
                     [&] { return service.runScript(QStringLiteral("6 * 7")); })),
            QStringLiteral("ok: 42"));
    } else {
        auto runner = std::make_unique<ScriptRunner>(*m_api);
        GapMeter gaps;
        for (const QString &command : commands) {
            QSignalSpy completed(runner.get(), &ScriptRunner::scriptCompleted);
            QSignalSpy failed(runner.get(), &ScriptRunner::scriptFailed);
            QElapsedTimer call;
            call.start();
            runner->runScript(command);
            // A console has no time-out; its commands here end by themselves or by the bound.
            QVERIFY(QTest::qWaitFor(
                [&] { return completed.size() + failed.size() > 0; }, morvatest::waitBound(60000)));
            longestCallMs = qMax(longestCallMs, call.elapsed());
            outcomes << (completed.isEmpty()
                    ? QStringLiteral("error: ") + failed.first().first().toString()
                    : QStringLiteral("ok: ") + completed.first().first().toString());
        }
        QSignalSpy completed(runner.get(), &ScriptRunner::scriptCompleted);
        runner->runScript(QStringLiteral("6 * 7"));
        QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty(); }, morvatest::waitBound(60000)));
        QCOMPARE(completed.first().first().toString(), QStringLiteral("42"));
        // Whatever the runner's host holds, the runner goes at once.
        QElapsedTimer teardown;
        teardown.start();
        runner.reset();
        const qint64 teardownMs = teardown.elapsed();
        qInfo("runner torn down in %lld ms", teardownMs);
        QVERIFY2(teardownMs <= 100 * scale, qPrintable(QString::number(teardownMs)));
        longestGapMs = gaps.longestMs();
        gapOnProcessorMs = gaps.longestOnProcessorMs();
    }
    const qint64 grownMB = (processusage::residentBytes() - residentBefore) >> 20;
    qInfo("outcome \"%s\"; longest call %lld ms, longest gap of the main thread %lld ms (%lld ms "
          "of it on a processor), this process grew %lld MB (load scale %.1f)",
        qPrintable(outcomes.join(QLatin1String(" | ")).left(400)), longestCallMs, longestGapMs,
        gapOnProcessorMs, grownMB, scale);
    const QRegularExpression expected(outcome);
    QVERIFY2(std::any_of(outcomes.cbegin(), outcomes.cend(),
                 [&](const QString &one) { return expected.match(one).hasMatch(); }),
        qPrintable(outcomes.join(QLatin1Char('\n')).left(600)));
    if (!console)
        QVERIFY2(
            longestCallMs <= timeoutMs() + 500 * scale, qPrintable(QString::number(longestCallMs)));
    QVERIFY2(longestGapMs <= 100 * scale, qPrintable(QString::number(longestGapMs)));
    if (!processusage::sanitizedBuild)
        QVERIFY2(grownMB < 64, qPrintable(QString::number(grownMB)));
}

// The hosts this process started: after their start-up none may gain privileges or open a file
// or socket (the kernel's filter is on), and each has its address space bounded.
void TstScriptHostFaults::hostIsLockedDown()
{
    ScriptRunner runner(*m_api);
    QSignalSpy completed(&runner, &ScriptRunner::scriptCompleted);
    runner.runScript(QStringLiteral("6 * 7"));
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty(); }, morvatest::waitBound(60000)));

    const auto hosts = [] { return morvatest::scriptHostPids(); };
    const auto status = [](qint64 pid, const char *field) {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed();
        }
        return QByteArray();
    };
    const auto bounded = [](qint64 pid) {
        QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Max address space"))
                return !line.contains("unlimited");
        }
        return false;
    };
    // The hosts waiting in the pool lock themselves down once their start-up is done, and bound
    // their address space before that: the ones waiting in the pool too. Read at one moment, as
    // the pool may be starting another meanwhile.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<qint64> pids = hosts();
            return !pids.isEmpty() && std::all_of(pids.cbegin(), pids.cend(), [&](qint64 pid) {
                return status(pid, "Seccomp:") == "2" && status(pid, "NoNewPrivs:") == "1"
                    && bounded(pid);
            });
        },
        morvatest::waitBound(60000)));
}

QTEST_GUILESS_MAIN(TstScriptHostFaults)
#include "tst_scripthostfaults.moc"
