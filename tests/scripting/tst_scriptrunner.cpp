// Script runners on their own threads, with a scripted EDIABAS API: the result text of a script's
// value, console lines, globals kept between the scripts of one runner, only the latest waiting
// script run, stopping a running script, callbacks of asynchronous runs between scripts, and the
// scripting service's runScript and runScriptFile (time-out, empty code, never on the window's
// thread, files
// kept inside the scripts folder); script code that never ends wherever it runs (a getter, toJSON,
// an Error's toString or lineNumber, a callback) ended by a stop, the time-out and the runner's
// end; EDIABAS jobs broken off with apiBreak when their script stops or times out, on the program's
// runner over the stand-in library (Stop to apiBreak within 100 ms) and on the script's own
// thread; runScript refused inside an EDIABAS wait; a job run asynchronously broken off by Stop and
// by the runner's end; a stopped script not stuck behind another thread's EDIABAS lock; the memory
// bound; sleep; the caller's output bounded; queue jobs ending with their script unless kept.

#include "scripting/scriptrunner.h"

#include "scripting/scriptingservice.h"

#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "fakeediabasapi.h"
#include "hostscripts.h"
#include "logcapture.h"
#include "loopingscripts.h"
#include "offthread.h"
#include "processusage.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "simsession.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using Run = FakeEdiabasApi::Run;

QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// The service's runScript, which waits for the script's end, called as the command table calls
// it: off the window's thread.
QJsonObject runOff(ScriptingService &service, const QString &code)
{
    return morvatest::answerOffThread([&] { return service.runScript(code); });
}

// The program's runner (a real QRunnerThread on its thread, paused as at the start) over the
// stand-in library, the process-wide scripting service's while it lives, as the main window
// gives it.
struct ProgramRunner
{
    ProgramRunner() { ScriptingService::instance()->setRunner(runner.runner()); }
    ~ProgramRunner() { ScriptingService::instance()->setRunner(nullptr); }
    RunnerOnThread runner{EdiabasApi::library(), true};
};

QStringList strings(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.toString());
    return out;
}

} // namespace

class TstScriptRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resultText_data();
    void resultText();
    void consoleLines_data();
    void consoleLines();
    void globalsPersist();
    void onlyTheLatestWaitingScriptRuns();
    void stopEndsARunningScript();
    void jobCompletedComesBeforeTheScript();
    void callbacksComeBetweenScripts();
    void idleRunnerEndsItsThread();
    void endlessRunnerDestroyed();

    void serviceRunScript();
    void serviceRunScriptTimeOut();
    void serviceEmptyScript();
    void serviceNeverWaitsOnTheWindowThread();
    void scriptCallsRunScript();
    void stopEndsANestedRunScript();
    void serviceRunScriptFile_data();
    void serviceRunScriptFile();

    void scriptCodeEnds_data();
    void scriptCodeEnds();
    void runScriptDuringExecJobWaitIsRefused();
    void stopBreaksABusyJob_data();
    void stopBreaksABusyJob();
    void cancelledCallStopsItsScript();
    void timeOutBreaksTheRunnersJob();
    void stopBreaksAJobOnItsThread_data();
    void stopBreaksAJobOnItsThread();
    void timeOutBreaksABusyJob();
    void asyncJobBrokenOff_data();
    void asyncJobBrokenOff();
    void stopEndsAWaitForTheLock_data();
    void stopEndsAWaitForTheLock();
    void memoryBoundEndsAScript();
    void sleepWaitsUntilStopped();
    void outputForTheCallerIsBounded();
    void queueJobsEndWithTheScript_data();
    void queueJobsEndWithTheScript();

private:
    // Runs code on m_runner and waits for its end: "ok: <result>" or "error: <text>".
    QString runAndWait(const QString &code);
    // Stops the script of scripts; the time until the stand-in traced another apiBreak, -1 for
    // none.
    qint64 msFromStopToBreak(ScriptRunner &scripts) const;

    // The stand-in library with its script and trace, for the tests with the program's runner:
    // its environment is set once, before any thread starts a script host (which reads it).
    TestFolder m_standinFolder;
    std::unique_ptr<simsession::Session> m_standin;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<ScriptRunner> m_runner;
};

void TstScriptRunner::initTestCase()
{
    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.stopAdditivity = true;
    m_log = std::make_unique<LogCapture>(QStringLiteral("scripting"), options);
    // The stand-in library, for the tests with the program's runner.
    QString error;
    QVERIFY2(simsession::bindLibrary(&error), qPrintable(error));
    m_standin = std::make_unique<simsession::Session>(m_standinFolder);
    QVERIFY(m_standin->start(
        QJsonArray{simsession::entry(QStringLiteral("MSD80"), QStringLiteral("STATUS_HELD"),
                       QJsonArray{simsession::run(QJsonArray{APIBUSY})}), // busy until broken off
            simsession::entry(QStringLiteral("*"), QStringLiteral("*"),
                QJsonArray{simsession::run(QJsonArray{APIREADY})})}));
}

void TstScriptRunner::cleanupTestCase()
{
    m_standin.reset();
}

void TstScriptRunner::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    AppSettings::instance().setValue(
        SettingsKeys::ScriptingOutputFolder, m_folder->filePath(QStringLiteral("scripts")));
    m_api = std::make_unique<FakeEdiabasApi>();
    m_api->init();
    // Cleared before the runner starts its thread, which may log before the constructor returns.
    m_log->clear();
    m_runner = std::make_unique<ScriptRunner>(*m_api);
}

void TstScriptRunner::cleanup()
{
    m_runner.reset();
    m_api.reset();
    m_folder.reset();
}

qint64 TstScriptRunner::msFromStopToBreak(ScriptRunner &scripts) const
{
    // Each look reads only the lines the stand-in's trace gained: read whole, the trace that the
    // runner's polls of a busy job make long took longer to parse (under a sanitizer, on a busy
    // machine) than the span measured.
    qint64 read = 0;
    (void)m_standin->traceSince(&read);
    QElapsedTimer sinceStop;
    sinceStop.start();
    scripts.stopScript();
    while (sinceStop.elapsed() < morvatest::waitBound(20000)) {
        for (const simsession::TraceLine &line : m_standin->traceSince(&read)) {
            if (line.call == "apiBreak")
                return sinceStop.elapsed();
        }
        // literal wait: the step of a look at the stand-in's trace within the measured span
        QThread::usleep(200);
    }
    return -1;
}

QString TstScriptRunner::runAndWait(const QString &code)
{
    return HostScripts::run(*m_runner, code);
}

void TstScriptRunner::resultText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected"); // a prefix for the texts of the engine's errors

    QTest::newRow("object, compact") << "({b: 1, a: [1, 'x']})"
                                     << R"(ok: {"b":1,"a":[1,"x"]})";
    QTest::newRow("array") << "[1,2]"
                           << "ok: [1,2]";
    QTest::newRow("declaration") << "var x = 1;"
                                 << "ok: undefined";
    QTest::newRow("undefined") << "undefined"
                               << "ok: undefined";
    QTest::newRow("null") << "null"
                          << "ok: null";
    QTest::newRow("number") << "40 + 2"
                            << "ok: 42";
    QTest::newRow("text") << "'a text'"
                          << "ok: a text";
    QTest::newRow("empty text") << "''"
                                << "ok: ";
    QTest::newRow("function") << "(function() {})"
                              << "ok: undefined";
    QTest::newRow("cyclic") << "var o = {}; o.self = o; o"
                            << "ok: TypeError: Cannot convert circular structure";
    QTest::newRow("thrown error") << "var a = 1;\nvar b = 2;\nthrow new Error('three');"
                                  << "error: Script error at line 3: Error: three";
    QTest::newRow("thrown text") << "throw 'plain'"
                                 << "error: Script error at line 1: uncaught value plain";
    QTest::newRow("syntax error") << "var x = ;"
                                  << "error: Script error at line 1: SyntaxError: ";
    QTest::newRow("console has only log") << "console.warn('w')"
                                          << "error: Script error at line 1: TypeError: ";
    QTest::newRow("no thread object") << "typeof _scriptThread"
                                      << "ok: undefined";
    QTest::newRow("ecu is jobRunner") << "jobRunner === ecu && typeof ecu.listJobs"
                                      << "ok: function";
    QTest::newRow("scripting service") << "scripting.listJobs('NOPE').error.code"
                                       << "ok: ECU_NOT_FOUND";
}

void TstScriptRunner::resultText()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    const QString got = runAndWait(code);
    QVERIFY2(got.startsWith(expected), qPrintable(got));
    if (!expected.contains(QLatin1String("Error: ")) || expected.contains(QLatin1String("three")))
        QCOMPARE(got, expected);
}

void TstScriptRunner::consoleLines_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("three arguments")
        << "console.log('a', {b: 1}, null)" << QStringList{"a {\n  \"b\": 1\n} null"};
    QTest::newRow("print") << "print(1, 2)" << QStringList{"1 2"};
    QTest::newRow("no arguments") << "console.log()" << QStringList{""};
    QTest::newRow("array") << "console.log([1, 2])" << QStringList{"[\n  1,\n  2\n]"};
    QTest::newRow("cyclic object")
        << "var o = {}; o.o = o; console.log(o)" << QStringList{"[object Object]"};
    QTest::newRow("undefined") << "console.log(undefined, 'x')" << QStringList{"undefined x"};
    QTest::newRow("in order") << "for (var i = 0; i < 3; i++) console.log('line ' + i)"
                              << QStringList{"line 0", "line 1", "line 2"};
}

void TstScriptRunner::consoleLines()
{
    QFETCH(QString, code);
    QFETCH(QStringList, lines);
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    QVERIFY(runAndWait(code).startsWith(QLatin1String("ok: ")));
    QStringList got;
    for (const QList<QVariant> &args : console)
        got.append(args.first().toString());
    QCOMPARE(got, lines);
}

void TstScriptRunner::globalsPersist()
{
    QCOMPARE(runAndWait(QStringLiteral("var g = 41; function inc(x) { return x + 1; }")),
        QStringLiteral("ok: undefined"));
    QCOMPARE(runAndWait(QStringLiteral("inc(g)")), QStringLiteral("ok: 42"));
    // Another runner shares none of it.
    ScriptRunner other(*m_api);
    QSignalSpy completed(&other, &ScriptRunner::scriptCompleted);
    other.runScript(QStringLiteral("typeof g"));
    QTRY_COMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().toString(), QStringLiteral("undefined"));
}

void TstScriptRunner::onlyTheLatestWaitingScriptRuns()
{
    // The first script holds the thread in a job that stays busy for a while.
    Run slow;
    slow.states = QList<int>(20, APIBUSY) << APIREADY;
    m_api->script("E", "SLOW", {slow});
    QSignalSpy completed(m_runner.get(), &ScriptRunner::scriptCompleted);
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    m_runner->runScript(
        QStringLiteral("console.log('started'); 'first ' + jobRunner.execJob('E', 'SLOW').state"));
    QTRY_COMPARE(console.size(), 1);
    m_runner->runScript(QStringLiteral("console.log('second'); 'second'"));
    m_runner->runScript(QStringLiteral("'third'"));
    QTRY_COMPARE(completed.size(), 2);
    QCOMPARE(completed.at(0).first().toString(), QStringLiteral("first 1"));
    QCOMPARE(completed.at(1).first().toString(), QStringLiteral("third"));
    QCOMPARE(console.size(), 1);
    // An empty script handed over while one runs only drops the waiting one and runs nothing.
    m_runner->runScript(
        QStringLiteral("console.log('again'); 'slow ' + jobRunner.execJob('E', 'SLOW').state"));
    QTRY_COMPARE(console.size(), 2);
    m_runner->runScript(QStringLiteral("'never'"));
    m_runner->runScript(QString());
    QTRY_COMPARE(completed.size(), 3);
    QCOMPARE(runAndWait(QStringLiteral("'after'")), QStringLiteral("ok: after"));
    QCOMPARE(completed.size(), 4);
    QCOMPARE(completed.at(2).first().toString(), QStringLiteral("slow 1"));
}

void TstScriptRunner::stopEndsARunningScript()
{
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    m_runner->runScript(QStringLiteral("console.log('going'); while (true) {}"));
    QTRY_COMPARE(console.size(), 1);
    m_runner->stopScript();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
    // The engine runs the next script as before, and job runs are allowed again.
    m_api->script("E", "J", {Run{}});
    QCOMPARE(runAndWait(QStringLiteral("jobRunner.execJob('E', 'J').stateName")),
        QStringLiteral("ok: APIREADY"));
    // A stop without a running script changes nothing.
    m_runner->stopScript();
    QCOMPARE(runAndWait(QStringLiteral("1 + 1")), QStringLiteral("ok: 2"));
}

void TstScriptRunner::jobCompletedComesBeforeTheScript()
{
    m_api->script("E", "J", {Run{}});
    QStringList order;
    connect(m_runner.get(), &ScriptRunner::jobCompleted, this,
        [&](const QString &job, const QString &) { order.append(QStringLiteral("job ") + job); });
    connect(m_runner.get(), &ScriptRunner::scriptCompleted, this,
        [&](const QString &) { order.append(QStringLiteral("script")); });
    m_runner->runScript(
        QStringLiteral("jobRunner.runJob('E', 'J', 0, {}); jobRunner.simpleJob('hello'); 1"));
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order, QStringList({"job J", "job simple", "script"}));
}

void TstScriptRunner::callbacksComeBetweenScripts()
{
    m_api->script("E", "*", {Run{}});
    QStringList order;
    connect(m_runner.get(), &ScriptRunner::consoleOutput, this,
        [&](const QString &line) { order.append(QStringLiteral("console ") + line); });
    connect(m_runner.get(), &ScriptRunner::scriptCompleted, this,
        [&](const QString &result) { order.append(QStringLiteral("result ") + result); });
    // The job is done long before the script ends; its callback still waits for the end.
    m_runner->runScript(
        QStringLiteral("var seen = 0;"
                       "jobRunner.runJobAsync('E', 'J', 0, {}, function(e, text) { seen++; "
                       "console.log('callback ' + text.split('\\n')[1]); });"
                       "var t = Date.now(); while (Date.now() - t < 200) {}"
                       "console.log('seen in script: ' + seen); 'done'"));
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order,
        QStringList({"console seen in script: 0", "result done", "console callback Job: J"}));
    QCOMPARE(runAndWait(QStringLiteral("seen")), QStringLiteral("ok: 1"));
}

void TstScriptRunner::idleRunnerEndsItsThread()
{
    QSignalSpy ready(m_runner.get(), &ScriptRunner::threadReady);
    QTRY_COMPARE(ready.size(), 1);
    m_runner.reset();
    const QStringList lines = m_log->lines();
    QVERIFY(lines.contains(QStringLiteral("ScriptRunner destroying")));
    QVERIFY(lines.indexOf(QStringLiteral("ScriptThread shutting down"))
        > lines.indexOf(QStringLiteral("ScriptRunner destroying")));
    QVERIFY(lines.contains(QStringLiteral("ScriptThread ready")));
}

void TstScriptRunner::endlessRunnerDestroyed()
{
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    m_runner->runScript(QStringLiteral("console.log('going'); for (;;) { Math.sqrt(2); }"));
    QTRY_COMPARE(console.size(), 1);
    QElapsedTimer timer;
    timer.start();
    m_runner.reset(); // would hang here if the script could not be cut short
    qInfo("runner with an endless script destroyed in %lld ms", timer.elapsed());
    QVERIFY(m_log->lines().contains(QStringLiteral("ScriptThread shutting down")));
}

void TstScriptRunner::serviceRunScript()
{
    ScriptingService *service = ScriptingService::instance();
    QJsonObject answer = runOff(*service, QStringLiteral("console.log('one'); print('two');\n42"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    QJsonObject result = resultOf(answer);
    QCOMPARE(
        result.keys(), QStringList({"consoleOutput", "errors", "executionTimeMs", "returnValue"}));
    QCOMPARE(strings(result.value(QStringLiteral("consoleOutput"))), QStringList({"one", "two"}));
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("42"));
    QVERIFY(result.value(QStringLiteral("errors")).toArray().isEmpty());
    QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger(-1) >= 0);

    answer = runOff(*service, QStringLiteral("var x = ;"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    result = resultOf(answer);
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QString());
    QCOMPARE(result.value(QStringLiteral("errors")).toArray().size(), 1);
    QVERIFY(strings(result.value(QStringLiteral("errors")))
                .first()
                .startsWith(QLatin1String("Script error at line 1: SyntaxError")));

    // The script's job runner drives the API of the service that runs it.
    m_api->script("E", "J", {Run{}});
    ScriptingService own(*m_api);
    QCOMPARE(resultOf(runOff(own, QStringLiteral("jobRunner.execJob('E', 'J').stateName")))
                 .value(QStringLiteral("returnValue"))
                 .toString(),
        QStringLiteral("APIREADY"));
    QCOMPARE(m_api->count("apiJob"), 1);

    // Each call has a runner of its own: nothing is left for the next.
    runOff(*service, QStringLiteral("var kept = 1;"));
    QCOMPARE(resultOf(runOff(*service, QStringLiteral("typeof kept")))
                 .value(QStringLiteral("returnValue"))
                 .toString(),
        QStringLiteral("undefined"));
}

void TstScriptRunner::serviceRunScriptTimeOut()
{
    // Long enough for a new engine to reach the loop on a busy machine under a sanitizer.
    const int timeoutMs = morvatest::waitBound(2000);
    AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, timeoutMs);
    const QJsonObject answer = runOff(*ScriptingService::instance(),
        QStringLiteral("console.log('before the loop'); while (true) {}"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    const QJsonObject result = resultOf(answer);
    QCOMPARE(strings(result.value(QStringLiteral("errors"))),
        QStringList{
            QStringLiteral("Script stopped: it did not finish within %1 ms").arg(timeoutMs)});
    QCOMPARE(
        strings(result.value(QStringLiteral("consoleOutput"))), QStringList{"before the loop"});
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QString());
    QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger() >= timeoutMs);
}

void TstScriptRunner::serviceEmptyScript()
{
    m_log->clear();
    const QJsonObject result = resultOf(ScriptingService::instance()->runScript(QString()));
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QString());
    QVERIFY(result.value(QStringLiteral("errors")).toArray().isEmpty());
    QVERIFY(result.value(QStringLiteral("consoleOutput")).toArray().isEmpty());
    QCOMPARE(result.value(QStringLiteral("executionTimeMs")).toInt(), 0);
}

// The window's thread waits for no script: there runScript starts nothing and answers at once,
// and while a script runs off it, that thread's timers go on.
void TstScriptRunner::serviceNeverWaitsOnTheWindowThread()
{
    ScriptingService *service = ScriptingService::instance();
    m_log->clear();
    const QJsonObject refused = service->runScript(QStringLiteral("console.log('ran'); 42"));
    QCOMPARE(refused.value(QStringLiteral("ok")).toBool(true), false);
    const QJsonObject error = refused.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("WRONG_THREAD"));
    QCOMPARE(error.value(QStringLiteral("message")).toString(), ScriptRunner::WindowThreadText);
    // No script runner was made for it.
    QVERIFY(!m_log->lines().contains(QStringLiteral("ScriptThread shutting down")));

    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start(10);
    const QJsonObject outer = runOff(
        *service, QStringLiteral("var t = Date.now(); while (Date.now() - t < 400) {} 'outer'"));
    QCOMPARE(
        resultOf(outer).value(QStringLiteral("returnValue")).toString(), QStringLiteral("outer"));
    QVERIFY2(ticks > 0, "the window's thread handled no timer while the script ran");
    QVERIFY(!ScriptRunner::isWaitingOnCurrentThread());
}

void TstScriptRunner::scriptCallsRunScript()
{
    // From the script thread the wait handles no events: the outer script goes on afterwards.
    QCOMPARE(
        runAndWait(QStringLiteral("var r = scripting.runScript('console.log(\"inner\"); 6 * 7');"
                                  "r.result.returnValue + ' ' + r.result.consoleOutput.join()")),
        QStringLiteral("ok: 42 inner"));
}

void TstScriptRunner::stopEndsANestedRunScript()
{
    // No time-out: only the stop of the outer script can end the inner one's wait.
    AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, 0);
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    m_runner->runScript(
        QStringLiteral("console.log('calling'); scripting.runScript('while (true) {}')"));
    QTRY_COMPARE(console.size(), 1);
    m_runner->stopScript();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
    QCOMPARE(runAndWait(QStringLiteral("6 * 7")), QStringLiteral("ok: 42"));
}

void TstScriptRunner::serviceRunScriptFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("code"); // empty: an error answer
    QTest::addColumn<QString>("returnValue");

    QTest::newRow("relative name") << "answer.js"
                                   << ""
                                   << "42";
    QTest::newRow("in a sub-folder") << "lib/answer.js"
                                     << ""
                                     << "42";
    QTest::newRow("absolute inside") << "@/scripts/answer.js"
                                     << ""
                                     << "42";
    QTest::newRow("missing file") << "missing.js"
                                  << "FILE_NOT_FOUND"
                                  << "";
    QTest::newRow("dot-dot") << "../outside.js"
                             << "INVALID_ARGS"
                             << "";
    QTest::newRow("absolute outside") << "@/outside.js"
                                      << "INVALID_ARGS"
                                      << "";
    QTest::newRow("link outside") << "link.js"
                                  << "INVALID_ARGS"
                                  << "";
    QTest::newRow("NUL") << QStringLiteral("answer.js") + QChar(0) << "INVALID_ARGS"
                         << "";
}

void TstScriptRunner::serviceRunScriptFile()
{
    QFETCH(QString, path);
    QFETCH(QString, code);
    QFETCH(QString, returnValue);
    QVERIFY(m_folder->write(
        QStringLiteral("scripts/answer.js"), "console.log('from a file');\n6 * 7\n"));
    QVERIFY(m_folder->write(QStringLiteral("scripts/lib/answer.js"), "40 + 2"));
    QVERIFY(m_folder->write(QStringLiteral("outside.js"), "'outside'"));
    QVERIFY(QFile::link(m_folder->filePath(QStringLiteral("outside.js")),
        m_folder->filePath(QStringLiteral("scripts/link.js"))));
    path.replace(QLatin1Char('@'), m_folder->path());

    const QJsonObject answer = morvatest::answerOffThread(
        [&] { return ScriptingService::instance()->runScriptFile(path); });
    if (code.isEmpty()) {
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer).value(QStringLiteral("returnValue")).toString(), returnValue);
        return;
    }
    QVERIFY(!answer.value(QStringLiteral("ok")).toBool());
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), code);
    if (code == QLatin1String("FILE_NOT_FOUND"))
        QCOMPARE(error.value(QStringLiteral("message")).toString(),
            QStringLiteral("Cannot open script file: ") + path);
}

void TstScriptRunner::scriptCodeEnds_data()
{
    loopingscripts::addRows();
}

void TstScriptRunner::scriptCodeEnds()
{
    QFETCH(QString, code);
    QFETCH(bool, callback);
    m_api->script("E", "J", {Run{}});
    const auto looping = [](const QSignalSpy &console) {
        return std::any_of(console.cbegin(), console.cend(), [](const QList<QVariant> &args) {
            return args.first().toString() == QLatin1String("looping");
        });
    };

    // Stop: the runner answers the next script.
    {
        QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
        QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
        m_runner->runScript(code);
        QTRY_VERIFY_WITH_TIMEOUT(looping(console), 20000);
        m_runner->stopScript();
        if (!callback) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
            QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
        }
        QCOMPARE(runAndWait(QStringLiteral("6 * 7")), QStringLiteral("ok: 42"));
    }

    // The runner's end: its destructor returns (a hang here is the fault).
    {
        QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
        m_runner->runScript(code);
        QTRY_VERIFY_WITH_TIMEOUT(looping(console), 20000);
        QElapsedTimer timer;
        timer.start();
        m_runner.reset();
        qInfo("runner destroyed %lld ms after the stop request", timer.elapsed());
        QVERIFY(m_log->lines().contains(QStringLiteral("ScriptThread shutting down")));
    }

    // The time-out of runScript: the call returns, the script reported stopped at the time-out.
    // The time-out counts from the call, the script host's start included: on a loaded machine
    // 300 ms can pass before the script reaches its loop. Such a try says nothing of the stop; the
    // next one allows more time.
    for (const int timeoutMs :
        {morvatest::waitBound(300), morvatest::waitBound(1200), morvatest::waitBound(4800)}) {
        AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, timeoutMs);
        ScriptingService own(*m_api);
        QElapsedTimer timer;
        timer.start();
        const QJsonObject result = resultOf(runOff(own, code));
        const qint64 waited = timer.elapsed();
        qInfo("runScript with a %d ms time-out returned after %lld ms (executionTimeMs %lld)",
            timeoutMs, waited, result.value(QStringLiteral("executionTimeMs")).toInteger());
        QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger() <= waited);
        if (callback) {
            if (result.value(QStringLiteral("returnValue")).toString().isEmpty())
                continue;
            QCOMPARE(
                result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("queued"));
            return;
        }
        // A host not ready within the time-out never got the script: that try, too, says
        // nothing of the stop.
        if (strings(result.value(QStringLiteral("errors")))
                .value(0)
                .startsWith(ScriptThread::NotStartedText))
            continue;
        QCOMPARE(strings(result.value(QStringLiteral("errors"))),
            QStringList{
                QStringLiteral("Script stopped: it did not finish within %1 ms").arg(timeoutMs)});
        if (strings(result.value(QStringLiteral("consoleOutput"))).isEmpty())
            continue;
        QCOMPARE(strings(result.value(QStringLiteral("consoleOutput"))), QStringList{"looping"});
        QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger() >= timeoutMs);
        return;
    }
    QFAIL("the script never reached its loop, even with the longest time-out");
}

void TstScriptRunner::runScriptDuringExecJobWaitIsRefused()
{
    // A job busy for 40 polls: execJob handles this thread's events while it waits, lock held.
    Run slow;
    slow.states = QList<int>(40, APIBUSY) << APIREADY;
    m_api->script("E", "SLOW", {slow});
    ScriptingService own(*m_api);
    QJsonObject nested;
    bool timerRan = false;
    QTimer::singleShot(200, this, [&] {
        timerRan = true;
        nested = own.runScript(QStringLiteral("jobRunner.execJob('E', 'SLOW').stateName"));
    });
    const QJsonObject outer = own.execJob(QStringLiteral("E"), QStringLiteral("SLOW"));
    QVERIFY(timerRan);
    QVERIFY(outer.value(QStringLiteral("ok")).toBool());
    QCOMPARE(nested.value(QStringLiteral("ok")).toBool(true), false);
    const QJsonObject error = nested.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("EDIABAS_BUSY"));
    QVERIFY2(error.value(QStringLiteral("message"))
                 .toString()
                 .startsWith(QLatin1String("runScript refused")),
        qPrintable(error.value(QStringLiteral("message")).toString()));
    // Only the outer job ran: the refused script never started one.
    QCOMPARE(m_api->count("apiJob"), 1);
}

void TstScriptRunner::stopBreaksABusyJob_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("async"); // the script ends at once; its job runs on after it

    QTest::newRow("jobRunner.execJob")
        << "jobRunner.execJob('MSD80', 'STATUS_HELD').stateName" << false;
    QTest::newRow("jobRunner.runJob") << "jobRunner.runJob('MSD80', 'STATUS_HELD', 0, {})" << false;
    QTest::newRow("scripting.execJob") << "scripting.execJob('MSD80', 'STATUS_HELD').ok" << false;
    QTest::newRow("jobRunner.runJobAsync")
        << "jobRunner.runJobAsync('MSD80', 'STATUS_HELD', 0, {}, function() { called = true; }); "
           "'queued'"
        << true;
}

// As in the program: the script's job runs on the program's runner (a real QRunnerThread on its
// thread, over the stand-in EDIABAS library), where the script's thread cannot break it itself.
// Stop breaks it there with apiBreak within 100 ms, the script ends stopped (an asynchronous run's
// callback never comes), and the runner runs the next job at once.
void TstScriptRunner::stopBreaksABusyJob()
{
    QFETCH(QString, code);
    QFETCH(bool, async);
    const simsession::Session &session = *m_standin;
    const int breaks = session.count("apiBreak");
    const int states = session.count("apiState");
    const ProgramRunner runner;
    ScriptRunner scripts; // the library's API, as the console's runner

    QSignalSpy completed(&scripts, &ScriptRunner::scriptCompleted);
    QSignalSpy failed(&scripts, &ScriptRunner::scriptFailed);
    scripts.runScript(code);
    if (async)
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
    // In the runner's busy wait.
    QTRY_VERIFY_WITH_TIMEOUT(session.count("apiState") >= states + 2, 20000);
    const qint64 toBreak = msFromStopToBreak(scripts);
    qInfo("Stop to apiBreak in the stand-in's trace: %lld ms", toBreak);
    QVERIFY2(toBreak >= 0, "no apiBreak after Stop");
    QVERIFY2(toBreak <= morvatest::waitBound(100), qPrintable(QString::number(toBreak)));
    if (!async) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
    }
    QCOMPARE(session.count("apiBreak"), breaks + 1);

    // The runner is free: the next script's job answers.
    const qsizetype before = completed.size();
    scripts.runScript(
        QStringLiteral("typeof called + ' ' + jobRunner.execJob('MSD80', 'IDENT').stateName"));
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), before + 1, 20000);
    QCOMPARE(completed.last().first().toString(), QStringLiteral("undefined APIREADY"));
    QCOMPARE(session.count("apiBreak"), breaks + 1);
}

// The outside call that waits for a script (an MCP client's run_script) is cancelled: the script
// stops as on Stop, and its job on the program's runner is broken off.
void TstScriptRunner::cancelledCallStopsItsScript()
{
    const simsession::Session &session = *m_standin;
    const int breaks = session.count("apiBreak");
    const int states = session.count("apiState");
    const ProgramRunner runner;
    const auto cancellation = std::make_shared<CommandCancellation>();
    std::atomic<bool> answered{false};
    ScriptRunner::Outcome outcome;
    std::thread caller([&] {
        ScriptRunner scripts;
        outcome = scripts.runToEnd(
            QStringLiteral("jobRunner.execJob('MSD80', 'STATUS_HELD').stateName"), 0, cancellation);
        answered.store(true);
    });
    const auto join = qScopeGuard([&] {
        cancellation->cancel();
        caller.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(session.count("apiState") >= states + 2, 20000);
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    cancellation->cancel(QStringLiteral("the client cancelled"));
    QTRY_VERIFY_WITH_TIMEOUT(session.count("apiBreak") > breaks, 20000);
    qInfo("cancel to apiBreak: %lld ms", sinceCancel.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 20000);
    QCOMPARE(outcome.errors, QStringList{ScriptThread::StoppedText});
    QCOMPARE(session.count("apiBreak"), breaks + 1);
}

// The script's time-out breaks the job on the program's runner as Stop does, not only at the
// runner's own limit. The answer waits a bounded grace for the script's end, so on a loaded
// machine the break may follow the answer.
void TstScriptRunner::timeOutBreaksTheRunnersJob()
{
    const simsession::Session &session = *m_standin;
    const ProgramRunner runner;
    // The time-out counts from the call, the script engine's start included: a try whose script
    // never reached its job says nothing of the break; the next one allows more time.
    for (const int timeoutMs :
        {morvatest::waitBound(500), morvatest::waitBound(2000), morvatest::waitBound(8000)}) {
        const int jobsBefore = session.count("apiJob");
        const int breaksBefore = session.count("apiBreak");
        AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, timeoutMs);
        const QJsonObject result = resultOf(morvatest::answerOffThread([] {
            return ScriptingService::instance()->runScript(
                QStringLiteral("jobRunner.execJob('MSD80', 'STATUS_HELD').stateName"));
        }));
        // A host not ready within the time-out never got the script: no job to break either.
        if (strings(result.value(QStringLiteral("errors")))
                .value(0)
                .startsWith(ScriptThread::NotStartedText))
            continue;
        QCOMPARE(strings(result.value(QStringLiteral("errors"))),
            QStringList{
                QStringLiteral("Script stopped: it did not finish within %1 ms").arg(timeoutMs)});
        if (session.count("apiJob") == jobsBefore)
            continue;
        QTRY_VERIFY_WITH_TIMEOUT(session.count("apiBreak") > breaksBefore, 20000);
        QCOMPARE(session.count("apiBreak") - breaksBefore, 1);
        return;
    }
    QFAIL("the script never reached its job, even with the longest time-out");
}

void TstScriptRunner::stopBreaksAJobOnItsThread_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ignoreBreak");

    for (const bool ignore : {false, true}) {
        const char *suffix = ignore ? ", apiBreak ignored" : "";
        QTest::addRow("jobRunner.execJob%s", suffix)
            << "jobRunner.execJob('E', 'BUSY').stateName" << ignore;
        QTest::addRow("jobRunner.runJob%s", suffix)
            << "jobRunner.runJob('E', 'BUSY', 0, {})" << ignore;
        QTest::addRow("scripting.execJob%s", suffix)
            << "scripting.execJob('E', 'BUSY').ok" << ignore;
    }
}

// Without the program's runner (a service of its own: tools and tests) the job runs on the
// script's thread, whose stop breaks it there; the runner's end too.
void TstScriptRunner::stopBreaksAJobOnItsThread()
{
    QFETCH(QString, code);
    QFETCH(bool, ignoreBreak);
    Run busy;
    busy.states = {APIBUSY}; // busy until broken off
    busy.ignoreBreak = ignoreBreak;
    m_api->script("E", "BUSY", {busy});

    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    m_runner->runScript(code);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->count("apiJob"), 1, 20000);
    QTRY_VERIFY(m_api->count("apiState") >= 2); // in the busy wait
    m_runner->stopScript();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
    QCOMPARE(m_api->count("apiBreak"), 1);

    // The runner's end breaks a job off the same way.
    m_runner->runScript(code);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->count("apiJob"), 2, 20000);
    m_runner.reset();
    QCOMPARE(m_api->count("apiBreak"), 2);
}

void TstScriptRunner::timeOutBreaksABusyJob()
{
    Run busy;
    busy.states = {APIBUSY};
    busy.ignoreBreak = true;
    m_api->script("E", "BUSY", {busy});
    // The time-out counts from the call, the script engine's start included: on a loaded machine
    // 300 ms can pass before the script reaches its job, and then there is no job to break. Such
    // a try says nothing of the break; the next one allows more time.
    for (const int timeoutMs :
        {morvatest::waitBound(300), morvatest::waitBound(1200), morvatest::waitBound(4800)}) {
        const int jobsBefore = m_api->count("apiJob");
        const int breaksBefore = m_api->count("apiBreak");
        AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, timeoutMs);
        ScriptingService own(*m_api);
        QElapsedTimer timer;
        timer.start();
        const QJsonObject result
            = resultOf(runOff(own, QStringLiteral("jobRunner.execJob('E', 'BUSY').stateName")));
        const qint64 waited = timer.elapsed();
        const qint64 reported = result.value(QStringLiteral("executionTimeMs")).toInteger();
        // A host not ready within the time-out never got the script: no job to break either.
        if (strings(result.value(QStringLiteral("errors")))
                .value(0)
                .startsWith(ScriptThread::NotStartedText))
            continue;
        QCOMPARE(strings(result.value(QStringLiteral("errors"))),
            QStringList{
                QStringLiteral("Script stopped: it did not finish within %1 ms").arg(timeoutMs)});
        if (m_api->count("apiJob") == jobsBefore)
            continue;
        qInfo("runScript with a %d ms time-out and a job that ignores apiBreak returned after %lld "
              "ms "
              "(executionTimeMs %lld)",
            timeoutMs, waited, reported);
        QCOMPARE(m_api->count("apiBreak") - breaksBefore, 1);
        // The job was broken off by the stop at the time-out, not given up by the busy wait's own
        // limit seconds later.
        QVERIFY2(m_log->lines().contains(
                     QStringLiteral("execJob failed. State=3 Error=EDIABAS job broken off with "
                                    "apiBreak: its caller was stopped")),
            qPrintable(m_log->lines().join(QLatin1Char('\n'))));
        // The wall time the caller waited, the runner's end included.
        QVERIFY(reported >= timeoutMs && reported <= waited);
        return;
    }
    QFAIL("the script never reached its job, even with the longest time-out");
}

void TstScriptRunner::asyncJobBrokenOff_data()
{
    QTest::addColumn<bool>("byStop"); // else by the runner's end (a console closing)
    QTest::addColumn<bool>("ignoreBreak");
    for (const bool byStop : {true, false}) {
        const char *how = byStop ? "Stop" : "runner's end";
        QTest::addRow("%s, job ends on apiBreak", how) << byStop << false;
        QTest::addRow("%s, job ignores apiBreak", how) << byStop << true;
    }
}

void TstScriptRunner::asyncJobBrokenOff()
{
    QFETCH(bool, byStop);
    QFETCH(bool, ignoreBreak);
    Run busy;
    busy.states = {APIBUSY}; // busy until broken off, or for good
    busy.ignoreBreak = ignoreBreak;
    m_api->script("E", "BUSY", {busy});
    m_api->script("E", "QUICK", {Run{}});
    QCOMPARE(runAndWait(QStringLiteral(
                 "jobRunner.runJobAsync('E', 'BUSY', 0, {}, function() { called = true; });"
                 "'queued'")),
        QStringLiteral("ok: queued"));
    QTRY_COMPARE_WITH_TIMEOUT(m_api->count("apiJob"), 1, 20000);
    QTRY_VERIFY(m_api->count("apiState") >= 2); // the pool thread waits for the busy job

    // The job is broken off at once, not waited for until the busy wait's own limit gives up on it
    // (that would end with another text).
    const QString brokenOff = QStringLiteral(
        "Job failed. State=3 Error=EDIABAS job broken off with apiBreak: its caller was stopped");
    QElapsedTimer timer;
    timer.start();
    if (byStop) {
        m_runner->stopScript();
        QTRY_VERIFY_WITH_TIMEOUT(m_log->lines().contains(brokenOff), 20000);
    } else {
        m_runner.reset();
    }
    qInfo("busy asynchronous job broken off after %lld ms", timer.elapsed());
    QCOMPARE(m_api->count("apiBreak"), 1);
    QVERIFY2(
        m_log->lines().contains(brokenOff), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    if (!byStop)
        return;

    // Its callback never comes; a job asked for afterwards runs and calls back as usual.
    QCOMPARE(runAndWait(QStringLiteral("typeof called")), QStringLiteral("ok: undefined"));
    QCOMPARE(runAndWait(QStringLiteral(
                 "jobRunner.runJobAsync('E', 'QUICK', 0, {}, function(e, text) { later = text; });"
                 "'queued'")),
        QStringLiteral("ok: queued"));
    QTRY_COMPARE_WITH_TIMEOUT(
        runAndWait(QStringLiteral("typeof later")), QStringLiteral("ok: string"), 20000);
    QCOMPARE(m_api->count("apiBreak"), 1);
    QCOMPARE(runAndWait(QStringLiteral("typeof called")), QStringLiteral("ok: undefined"));
}

void TstScriptRunner::stopEndsAWaitForTheLock_data()
{
    QTest::addColumn<QString>("code");

    QTest::newRow("jobRunner.execJob")
        << "console.log('calling'); jobRunner.execJob('E', 'J').stateName";
    QTest::newRow("scripting.execJob") << "console.log('calling'); scripting.execJob('E', 'J').ok";
    QTest::newRow("jobRunner.apiState") << "console.log('calling'); jobRunner.apiState()";
}

void TstScriptRunner::stopEndsAWaitForTheLock()
{
    QFETCH(QString, code);
    m_api->script("E", "J", {Run{}});
    // Another thread's job holds the EDIABAS lock for longer than anyone waits here.
    std::unique_lock<std::recursive_mutex> held(m_api->callLock());
    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    m_runner->runScript(code);
    QTRY_COMPARE(console.size(), 1);
    // literal wait: a head start into the wait for the lock; a stop before it ends the same way
    QTest::qWait(100);
    m_runner->stopScript();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
    QCOMPARE(m_api->count("apiJob"), 0);
    held.unlock();
    QCOMPARE(runAndWait(QStringLiteral("jobRunner.execJob('E', 'J').stateName")),
        QStringLiteral("ok: APIREADY"));
}

void TstScriptRunner::memoryBoundEndsAScript()
{
    // The default bound, as the program runs with it (each test has a settings file of its own).
    QVERIFY(!AppSettings::instance().contains(SettingsKeys::ScriptingMemoryLimitMB));
    const qint64 boundMB = SettingsKeys::ScriptingMemoryLimitMB.defaultValue;

    // The process's peak, sampled beside the script.
    const qint64 before = processusage::residentBytes();
    std::atomic<qint64> peak{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak = qMax(peak.load(), processusage::residentBytes());
            // literal wait: the sampler's pace; a slower one sees the same peak or a lower one
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each doubling copies the whole string: on a slow machine that takes seconds near the bound.
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    QSignalSpy completed(m_runner.get(), &ScriptRunner::scriptCompleted);
    m_runner->runScript(
        QStringLiteral("var s = 'a'; while (s.length < (1 << 30)) s = s + s; s.length"));
    const bool ended = QTest::qWaitFor(
        [&] { return failed.size() + completed.size() > 0; }, morvatest::waitBound(120000));
    sampling = false;
    sampler.join();
    const qint64 grownMB = (peak.load() - before) >> 20;
    qInfo("resident memory %lld MB before, %lld MB at the peak: grown by %lld MB (bound %lld MB)",
        before >> 20, peak.load() >> 20, grownMB, boundMB);
    QVERIFY(ended);
    QCOMPARE(completed.size(), 0);
    QCOMPARE(failed.first().first().toString(),
        ScriptThread::MemoryLimitText + QStringLiteral(" (limit 512 MB)"));
    // The loop asks for gigabytes; the statement under way when the stop came (one doubling) ends
    // within the bound. Sanitizers keep shadow and freed memory of their own.
    if (!processusage::sanitizedBuild)
        QVERIFY2(grownMB < boundMB + 100, qPrintable(QString::number(grownMB)));
    // The program goes on: the same runner answers the next script.
    QCOMPARE(runAndWait(QStringLiteral("6 * 7")), QStringLiteral("ok: 42"));
}

void TstScriptRunner::sleepWaitsUntilStopped()
{
    QCOMPARE(runAndWait(QStringLiteral("var t = Date.now(); sleep(200); Date.now() - t >= 190")),
        QStringLiteral("ok: true"));
    QCOMPARE(runAndWait(QStringLiteral("sleep('no number'); sleep(-5); 'at once'")),
        QStringLiteral("ok: at once"));

    QSignalSpy console(m_runner.get(), &ScriptRunner::consoleOutput);
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    m_runner->runScript(QStringLiteral("console.log('asleep'); sleep(3600 * 1000); 'woke'"));
    QTRY_COMPARE(console.size(), 1);
    // A sleep that polls its stop flag in a busy loop keeps a processor for the whole span; one
    // that waits on it takes next to none. A busy machine gives this process less time, never
    // more, so it cannot fail the bound: half the span.
    const double cpuBefore = processusage::cpuSeconds();
    // literal wait: the span whose processor time is measured
    QTest::qWait(300);
    const double cpu = processusage::cpuSeconds() - cpuBefore;
    QVERIFY2(cpu < 0.15,
        qPrintable(
            QStringLiteral("the process took %1 s of CPU while the script slept 300 ms").arg(cpu)));
    m_runner->stopScript();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), ScriptThread::StoppedText);
}

// A caller that waits for a script's end (MCP's run_script) gets at most MaxOutputBytes of its
// console lines, then one line saying how many were cut; the script itself runs on.
void TstScriptRunner::outputForTheCallerIsBounded()
{
    ScriptingService own(*m_api);
    // 100 bytes a line, its end included: 10485 lines fill the bound.
    const QJsonObject result = resultOf(runOff(own,
        QStringLiteral("for (var i = 0; i < 20000; i++) console.log('x'.repeat(99)); 'done'")));
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("done"));
    const QStringList lines = strings(result.value(QStringLiteral("consoleOutput")));
    const qsizetype kept = ScriptRunner::MaxOutputBytes / 100;
    QCOMPARE(lines.size(), kept + 1);
    QCOMPARE(lines.first(), QString(99, QLatin1Char('x')));
    QCOMPARE(lines.at(kept - 1), QString(99, QLatin1Char('x')));
    QCOMPARE(lines.last(), QStringLiteral("\u2026 %1 lines cut").arg(20000 - kept));

    // A flood stopped at the time-out is bounded the same way. How far the loop gets before the
    // time-out depends on the machine, so the cut is asserted only where the output reached the
    // bound: an output stopped short of it has nothing to cut.
    AppSettings::instance().setValue(
        SettingsKeys::ScriptingRunScriptTimeoutMs, morvatest::waitBound(1000));
    const QJsonObject flood
        = resultOf(runOff(own, QStringLiteral("while (true) console.log('x'.repeat(100))")));
    const QStringList flooded = strings(flood.value(QStringLiteral("consoleOutput")));
    qInfo("a flood stopped at a 1000 ms time-out answered after %lld ms with %lld lines",
        flood.value(QStringLiteral("executionTimeMs")).toInteger(), qint64(flooded.size()));
    qint64 bytes = 0;
    for (const QString &line : flooded)
        bytes += line.toUtf8().size() + 1;
    QVERIFY2(bytes <= ScriptRunner::MaxOutputBytes + 64, qPrintable(QString::number(bytes)));
    // The kept part of a cut output lies within one line (101 bytes) of the bound.
    if (bytes > ScriptRunner::MaxOutputBytes - 101)
        QVERIFY2(flooded.last().endsWith(QLatin1String(" lines cut")), qPrintable(flooded.last()));
}

void TstScriptRunner::queueJobsEndWithTheScript_data()
{
    QTest::addColumn<bool>("remote"); // a script an outside caller ran
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("started"); // what startHeadlessJob answered
    QTest::addColumn<bool>("stays"); // the job is still queued after the script
    QTest::newRow("console") << false << false << "true" << false;
    QTest::newRow("console, kept") << false << true << "true" << true;
    QTest::newRow("remote") << true << false << "true" << false;
    QTest::newRow("remote, kept: refused") << true << true << "false" << false;
}

// A queue job a script starts runs while the script does and ends with it, unless the user's own
// script keeps it; a script an outside caller ran cannot keep one.
void TstScriptRunner::queueJobsEndWithTheScript()
{
    QFETCH(bool, remote);
    QFETCH(bool, keep);
    QFETCH(QString, started);
    QFETCH(bool, stays);
    const auto clear = qScopeGuard([] {
        for (const CJob &job : JobQueueManager::instance()->getManagedJobs())
            JobQueueManager::instance()->stopJob(
                QString::fromStdString(job.ecuName), job.getName());
    });
    const QString code = QStringLiteral(
        "var s = jobRunner.startHeadlessJob('MSD80', 'STATUS_Q', '', '', %1); "
        "var q = jobRunner.startHeadlessJob('MSD80', 'STATUS_Q'); String(s) + ' ' + q")
                             .arg(keep ? QStringLiteral("true") : QStringLiteral("false"));
    QString answer;
    if (remote) {
        ScriptingService own(*m_api);
        answer = resultOf(morvatest::answerOffThread([&] { return own.runScriptForOutside(code); }))
                     .value(QStringLiteral("returnValue"))
                     .toString();
    } else {
        answer = runAndWait(code).mid(4);
    }
    // Started, the job was queued while the script ran: the second start found it there.
    QCOMPARE(answer,
        started + QStringLiteral(" ") + (started == QLatin1String("true") ? "false" : "true"));
    const QList<CJob> left = JobQueueManager::instance()->getManagedJobs();
    QCOMPARE(left.size(), stays ? 1 : 0);
    QCOMPARE(JobQueue::instance()->getJobs().size(), stays ? 1 : 0);
    if (stays)
        QCOMPARE(left.first().requestorId, std::string("console script"));
}

QTEST_GUILESS_MAIN(TstScriptRunner)
#include "tst_scriptrunner.moc"
