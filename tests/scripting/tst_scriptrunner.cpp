// Script runners on their own threads, with a scripted EDIABAS API: the result text of a script's
// value, console lines, globals kept between the scripts of one runner, only the latest waiting
// script run, stopping a running script, callbacks of asynchronous runs between scripts, and the
// scripting service's runScript and runScriptFile (time-out, empty code, refused nesting, files
// kept inside the scripts folder).

#include "scripting/scriptrunner.h"

#include "scripting/scriptingservice.h"

#include "fakeediabasapi.h"
#include "logcapture.h"
#include "settingsfolder.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Run = FakeEdiabasApi::Run;

QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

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
    void serviceRefusesNestedWait();
    void scriptCallsRunScript();
    void serviceRunScriptFile_data();
    void serviceRunScriptFile();

private:
    // Runs code on m_runner and waits for its end: "ok: <result>" or "error: <text>".
    QString runAndWait(const QString &code);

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
}

void TstScriptRunner::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    AppSettings::instance().setValue(SettingsKeys::ScriptingOutputFolder, m_folder->filePath(QStringLiteral("scripts")));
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

QString TstScriptRunner::runAndWait(const QString &code)
{
    QSignalSpy completed(m_runner.get(), &ScriptRunner::scriptCompleted);
    QSignalSpy failed(m_runner.get(), &ScriptRunner::scriptFailed);
    m_runner->runScript(code);
    if (!QTest::qWaitFor([&] { return completed.size() + failed.size() > 0; }, 20000))
        return QStringLiteral("no end");
    return completed.isEmpty() ? QStringLiteral("error: ") + failed.first().first().toString()
                               : QStringLiteral("ok: ") + completed.first().first().toString();
}

void TstScriptRunner::resultText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected"); // a prefix for the texts of the engine's errors

    QTest::newRow("object, compact") << "({b: 1, a: [1, 'x']})" << R"(ok: {"b":1,"a":[1,"x"]})";
    QTest::newRow("array") << "[1,2]" << "ok: [1,2]";
    QTest::newRow("declaration") << "var x = 1;" << "ok: undefined";
    QTest::newRow("undefined") << "undefined" << "ok: undefined";
    QTest::newRow("null") << "null" << "ok: null";
    QTest::newRow("number") << "40 + 2" << "ok: 42";
    QTest::newRow("text") << "'a text'" << "ok: a text";
    QTest::newRow("empty text") << "''" << "ok: ";
    QTest::newRow("function") << "(function() {})" << "ok: undefined";
    QTest::newRow("cyclic") << "var o = {}; o.self = o; o" << "ok: TypeError: Cannot convert circular structure";
    QTest::newRow("thrown error") << "var a = 1;\nvar b = 2;\nthrow new Error('three');"
                                  << "error: Script error at line 3: Error: three";
    QTest::newRow("thrown text") << "throw 'plain'" << "ok: plain";
    QTest::newRow("syntax error") << "var x = ;" << "error: Script error at line 1: SyntaxError: ";
    QTest::newRow("console has only log") << "console.warn('w')" << "error: Script error at line 1: TypeError: ";
    QTest::newRow("no thread object") << "typeof _scriptThread" << "ok: undefined";
    QTest::newRow("ecu is jobRunner") << "jobRunner === ecu && typeof ecu.listJobs" << "ok: function";
    QTest::newRow("scripting service") << "scripting.listJobs('NOPE').ok" << "ok: true";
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

    QTest::newRow("three arguments") << "console.log('a', {b: 1}, null)" << QStringList{"a {\n  \"b\": 1\n} null"};
    QTest::newRow("print") << "print(1, 2)" << QStringList{"1 2"};
    QTest::newRow("no arguments") << "console.log()" << QStringList{""};
    QTest::newRow("array") << "console.log([1, 2])" << QStringList{"[\n  1,\n  2\n]"};
    QTest::newRow("cyclic object") << "var o = {}; o.o = o; console.log(o)" << QStringList{"[object Object]"};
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
    QCOMPARE(runAndWait(QStringLiteral("var g = 41; function inc(x) { return x + 1; }")), QStringLiteral("ok: undefined"));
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
    m_runner->runScript(QStringLiteral("console.log('started'); 'first ' + jobRunner.execJob('E', 'SLOW').state"));
    QTRY_COMPARE(console.size(), 1);
    m_runner->runScript(QStringLiteral("console.log('second'); 'second'"));
    m_runner->runScript(QStringLiteral("'third'"));
    QTRY_COMPARE(completed.size(), 2);
    QCOMPARE(completed.at(0).first().toString(), QStringLiteral("first 1"));
    QCOMPARE(completed.at(1).first().toString(), QStringLiteral("third"));
    QCOMPARE(console.size(), 1);
    // An empty script handed over while one runs only drops the waiting one and runs nothing.
    m_runner->runScript(QStringLiteral("console.log('again'); 'slow ' + jobRunner.execJob('E', 'SLOW').state"));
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
    QCOMPARE(runAndWait(QStringLiteral("jobRunner.execJob('E', 'J').stateName")), QStringLiteral("ok: APIREADY"));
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
    m_runner->runScript(QStringLiteral("jobRunner.runJob('E', 'J', 0, {}); jobRunner.simpleJob('hello'); 1"));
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
    m_runner->runScript(QStringLiteral(
        "var seen = 0;"
        "jobRunner.runJobAsync('E', 'J', 0, {}, function(e, text) { seen++; console.log('callback ' + text.split('\\n')[1]); });"
        "var t = Date.now(); while (Date.now() - t < 200) {}"
        "console.log('seen in script: ' + seen); 'done'"));
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order, QStringList({"console seen in script: 0", "result done", "console callback Job: J"}));
    QCOMPARE(runAndWait(QStringLiteral("seen")), QStringLiteral("ok: 1"));
}

void TstScriptRunner::idleRunnerEndsItsThread()
{
    QSignalSpy ready(m_runner.get(), &ScriptRunner::threadReady);
    QTRY_COMPARE(ready.size(), 1);
    m_runner.reset();
    const QStringList lines = m_log->lines();
    QVERIFY(lines.contains(QStringLiteral("ScriptRunner destroying")));
    QVERIFY(lines.indexOf(QStringLiteral("ScriptThread shutting down")) > lines.indexOf(QStringLiteral("ScriptRunner destroying")));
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
    QJsonObject answer = service->runScript(QStringLiteral("console.log('one'); print('two');\n42"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    QJsonObject result = resultOf(answer);
    QCOMPARE(result.keys(), QStringList({"consoleOutput", "errors", "executionTimeMs", "returnValue"}));
    QCOMPARE(strings(result.value(QStringLiteral("consoleOutput"))), QStringList({"one", "two"}));
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("42"));
    QVERIFY(result.value(QStringLiteral("errors")).toArray().isEmpty());
    QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger(-1) >= 0);

    answer = service->runScript(QStringLiteral("var x = ;"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    result = resultOf(answer);
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QString());
    QCOMPARE(result.value(QStringLiteral("errors")).toArray().size(), 1);
    QVERIFY(strings(result.value(QStringLiteral("errors"))).first().startsWith(QLatin1String("Script error at line 1: SyntaxError")));

    // The script's job runner drives the API of the service that runs it.
    m_api->script("E", "J", {Run{}});
    ScriptingService own(*m_api);
    QCOMPARE(resultOf(own.runScript(QStringLiteral("jobRunner.execJob('E', 'J').stateName")))
                 .value(QStringLiteral("returnValue"))
                 .toString(),
             QStringLiteral("APIREADY"));
    QCOMPARE(m_api->count("apiJob"), 1);

    // Each call has a runner of its own: nothing is left for the next.
    service->runScript(QStringLiteral("var kept = 1;"));
    QCOMPARE(resultOf(service->runScript(QStringLiteral("typeof kept"))).value(QStringLiteral("returnValue")).toString(),
             QStringLiteral("undefined"));
}

void TstScriptRunner::serviceRunScriptTimeOut()
{
    // Long enough for a new engine to reach the loop on a busy machine under a sanitizer.
    AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, 2000);
    const QJsonObject answer =
        ScriptingService::instance()->runScript(QStringLiteral("console.log('before the loop'); while (true) {}"));
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    const QJsonObject result = resultOf(answer);
    QCOMPARE(strings(result.value(QStringLiteral("errors"))),
             QStringList{"Script stopped: it did not finish within 2000 ms"});
    QCOMPARE(strings(result.value(QStringLiteral("consoleOutput"))), QStringList{"before the loop"});
    QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QString());
    QVERIFY(result.value(QStringLiteral("executionTimeMs")).toInteger() >= 2000);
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

void TstScriptRunner::serviceRefusesNestedWait()
{
    ScriptingService *service = ScriptingService::instance();
    QJsonObject nested;
    bool timerRan = false;
    // A timer on this thread fires while runScript waits: events other than user input go on,
    // but a second runScript does not start inside the first.
    QTimer::singleShot(50, this, [&] {
        timerRan = true;
        QVERIFY(ScriptRunner::isWaitingOnCurrentThread());
        nested = service->runScript(QStringLiteral("'inner'"));
    });
    const QJsonObject outer =
        service->runScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 400) {} 'outer'"));
    QVERIFY(timerRan);
    QCOMPARE(resultOf(outer).value(QStringLiteral("returnValue")).toString(), QStringLiteral("outer"));
    QCOMPARE(nested.value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(nested.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
             QStringLiteral("SCRIPT_BUSY"));
    QVERIFY(!ScriptRunner::isWaitingOnCurrentThread());
}

void TstScriptRunner::scriptCallsRunScript()
{
    // From the script thread the wait handles no events: the outer script goes on afterwards.
    QCOMPARE(runAndWait(QStringLiteral("var r = scripting.runScript('console.log(\"inner\"); 6 * 7');"
                                       "r.result.returnValue + ' ' + r.result.consoleOutput.join()")),
             QStringLiteral("ok: 42 inner"));
}

void TstScriptRunner::serviceRunScriptFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("code"); // empty: an error answer
    QTest::addColumn<QString>("returnValue");

    QTest::newRow("relative name") << "answer.js" << "" << "42";
    QTest::newRow("in a sub-folder") << "lib/answer.js" << "" << "42";
    QTest::newRow("absolute inside") << "@/scripts/answer.js" << "" << "42";
    QTest::newRow("missing file") << "missing.js" << "FILE_NOT_FOUND" << "";
    QTest::newRow("dot-dot") << "../outside.js" << "INVALID_ARGS" << "";
    QTest::newRow("absolute outside") << "@/outside.js" << "INVALID_ARGS" << "";
    QTest::newRow("link outside") << "link.js" << "INVALID_ARGS" << "";
    QTest::newRow("NUL") << QStringLiteral("answer.js") + QChar(0) << "INVALID_ARGS" << "";
}

void TstScriptRunner::serviceRunScriptFile()
{
    QFETCH(QString, path);
    QFETCH(QString, code);
    QFETCH(QString, returnValue);
    QVERIFY(m_folder->write(QStringLiteral("scripts/answer.js"), "console.log('from a file');\n6 * 7\n"));
    QVERIFY(m_folder->write(QStringLiteral("scripts/lib/answer.js"), "40 + 2"));
    QVERIFY(m_folder->write(QStringLiteral("outside.js"), "'outside'"));
    QVERIFY(QFile::link(m_folder->filePath(QStringLiteral("outside.js")), m_folder->filePath(QStringLiteral("scripts/link.js"))));
    path.replace(QLatin1Char('@'), m_folder->path());

    const QJsonObject answer = ScriptingService::instance()->runScriptFile(path);
    if (code.isEmpty()) {
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer).value(QStringLiteral("returnValue")).toString(), returnValue);
        return;
    }
    QVERIFY(!answer.value(QStringLiteral("ok")).toBool());
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), code);
    if (code == QLatin1String("FILE_NOT_FOUND"))
        QCOMPARE(error.value(QStringLiteral("message")).toString(), QStringLiteral("Cannot open script file: ") + path);
}

QTEST_GUILESS_MAIN(TstScriptRunner)
#include "tst_scriptrunner.moc"
