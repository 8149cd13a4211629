// The job runner object serving a script in its host, against one scripted EDIABAS API that the
// job runner's thread uses at the same time: no call sequence interleaves with another, each
// callback of an asynchronous run reaches the script once with its own run's text, and a runner
// that goes while its runs are still queued breaks off the one that runs and waits for it.

#include "scripting/scriptrunner.h"

#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"
#include "fakeediabasapi.h"
#include "hostscripts.h"
#include "waitbound.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Run = FakeEdiabasApi::Run;
using Result = FakeEdiabasApi::Result;

constexpr int ScriptJobs = 20;
constexpr int AsyncJobs = 6;
constexpr int RunnerJobs = 30;

// True when a thread read results or polled while another thread's job was the current one: the
// calls of two sequences interleaved on the one handle. pollingThreads poll in their sequences.
bool interleaved(const QList<FakeEdiabasApi::Call> &calls, const QList<Qt::HANDLE> &pollingThreads)
{
    QHash<Qt::HANDLE, bool> current;
    for (const FakeEdiabasApi::Call &call : calls) {
        if (call.name == "apiJob") {
            for (auto it = current.begin(); it != current.end(); ++it)
                it.value() = false;
            current[call.thread] = true;
            continue;
        }
        const bool inSequence = call.name.startsWith("apiResult")
            || (call.name == "apiState" && pollingThreads.contains(call.thread));
        if (inSequence && !current.value(call.thread))
            return true;
    }
    return false;
}

} // namespace

class TstJobRunnerThreads : public QObject
{
    Q_OBJECT

private slots:
    void scriptThreadBesideTheRunner();
    void runnerGoesWhileRunsAreOnThePool();
};

void TstJobRunnerThreads::scriptThreadBesideTheRunner()
{
    FakeEdiabasApi api;
    api.init();
    Run ready;
    ready.setZero = {Result{"JOBSTATUS", 6, QStringLiteral("OKAY")}};
    ready.sets = {{Result{"A", 6, QStringLiteral("1")}, Result{"B", 2, 2}}};
    api.script("SCRIPT", "*", {ready});
    Run busy = ready;
    busy.states = {APIBUSY, APIBUSY, APIREADY};
    api.script("RUNNER", "*", {busy});

    HostScripts scripts(api);
    QCOMPARE(scripts.run(QStringLiteral("'up'")), QStringLiteral("ok: up"));
    QSignalSpy completed(&scripts.runner(), &ScriptRunner::scriptCompleted);
    QSignalSpy failed(&scripts.runner(), &ScriptRunner::scriptFailed);
    // Its asynchronous runs first, then its own runs one after another; it answers how many of
    // them were not what the API was scripted to give.
    scripts.runner().runScript(QStringLiteral(
        "for (var i = 0; i < %1; ++i)"
        "  jobRunner.runJobAsync('SCRIPT', 'ASYNC' + i, 0, {}, function (error, text) {"
        "    console.log(text.split('\\n')[1]); });"
        "var bad = 0;"
        "for (var i = 0; i < %2; ++i) {"
        "  var r = jobRunner.execJob('SCRIPT', 'JOB' + i, {n: i});"
        "  if (r.state !== 1 || r.totalResults !== 3) ++bad;"
        "}"
        "bad")
                                   .arg(AsyncJobs)
                                   .arg(ScriptJobs));

    // Meanwhile the job runner's thread (here) runs its jobs the way the runner does.
    int runnerFailures = 0;
    for (int i = 0; i < RunnerJobs; ++i) {
        EdiabasCallGuard guard(api);
        const EdiabasJobCall::Outcome outcome = EdiabasJobCall::run(api, "RUNNER", "STATUS", "",
            EdiabasJobCall::BusyPolicy::runner(5000, [] { return false; }));
        ResultList sets;
        if (outcome.state == APIREADY)
            EdiabasJobCall::readSetsAsText(api, sets);
        if (outcome.state != APIREADY || sets.value(1).size() != 2)
            ++runnerFailures;
    }
    QVERIFY(QTest::qWaitFor(
        [&] { return completed.size() + failed.size() > 0; }, morvatest::waitBound(30000)));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().first().toString(), QStringLiteral("0"));
    QCOMPARE(runnerFailures, 0);
    // Each callback once, with its own run's text.
    QTRY_COMPARE_WITH_TIMEOUT(scripts.console().size(), AsyncJobs, 30000);
    QStringList expected;
    for (int i = 0; i < AsyncJobs; ++i)
        expected << QStringLiteral("Job: ASYNC%1").arg(i);
    QCOMPARE(scripts.console(), expected);
    QCOMPARE(api.count("apiJob"), ScriptJobs + AsyncJobs + RunnerJobs);
    QVERIFY(!interleaved(api.calls(), {QThread::currentThreadId()}));
}

void TstJobRunnerThreads::runnerGoesWhileRunsAreOnThePool()
{
    FakeEdiabasApi api;
    api.init();
    Run slow;
    slow.states = {APIBUSY, APIBUSY, APIREADY};
    api.script("*", "*", {slow});
    HostScripts scripts(api);
    QCOMPARE(scripts.run(QStringLiteral("for (var i = 0; i < 8; ++i)"
                                        "  jobRunner.runJobAsync('E', 'J' + i, 0, {}, function () {"
                                        "    console.log('called'); });"
                                        "'queued'")),
        QStringLiteral("ok: queued"));
    // The first run goes through before the runner goes.
    const QDeadlineTimer deadline(morvatest::waitBound(30000));
    while (api.count("apiResultSets") == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    scripts.end();
    QCoreApplication::processEvents();
    // Every run that started had ended before the runner went: its results read, or (the one busy
    // then) broken off with apiBreak; the others were dropped, and only a run whose results were
    // read may have called back.
    const int started = api.count("apiJob");
    QVERIFY(started >= 1 && started <= 8);
    QVERIFY(api.count("apiBreak") <= 1);
    QCOMPARE(api.count("apiResultSets") + api.count("apiBreak"), started);
    QVERIFY(scripts.console().size() <= api.count("apiResultSets"));
}

QTEST_GUILESS_MAIN(TstJobRunnerThreads)
#include "tst_jobrunner_threads.moc"
