// The job runner object on a script thread of its own, against one scripted EDIABAS API that the
// job runner's thread uses at the same time: no call sequence interleaves with another, the
// callbacks of asynchronous runs come on the script thread, and a runner that goes while its runs
// are still on the thread pool breaks off the one that runs and waits for it.

#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"
#include "fakeediabasapi.h"
#include "scriptdoor.h"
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

    std::atomic<int> callbacks{0};
    std::atomic<int> callbacksElsewhere{0};
    std::atomic<int> failures{0};
    std::atomic<bool> scriptDone{false};
    Qt::HANDLE scriptThreadId = nullptr;
    ScriptingService service(api);
    std::unique_ptr<QThread> script(QThread::create([&] {
        scriptThreadId = QThread::currentThreadId();
        JobRunner runner(api);
        // The callbacks go to the script's host from the thread that serves it.
        runner.setHostCallbackForwarder([&](quint64, const QString &) {
            ++callbacks;
            if (QThread::currentThreadId() != scriptThreadId)
                ++callbacksElsewhere;
        });
        const auto call = [&](const char *method, const QJsonArray &arguments) {
            return scriptdoor::call(
                service, QStringLiteral("jobRunner"), QLatin1String(method), arguments, &runner);
        };
        int bad = 0;
        for (int i = 0; i < AsyncJobs; ++i) {
            if (!call("runJobAsync",
                    {"SCRIPT", QStringLiteral("ASYNC%1").arg(i), 0, QJsonObject(), i + 1})
                     .value(QStringLiteral("ok"))
                     .toBool())
                ++bad;
        }
        for (int i = 0; i < ScriptJobs; ++i) {
            const QJsonObject r
                = call("execJob", {"SCRIPT", QStringLiteral("JOB%1").arg(i), QJsonObject{{"n", i}}})
                      .value(QStringLiteral("result"))
                      .toObject();
            if (r.value(QStringLiteral("state")).toInt() != 1
                || r.value(QStringLiteral("totalResults")).toInt() != 3)
                ++bad;
        }
        if (bad != 0)
            ++failures;
        QElapsedTimer waited;
        waited.start();
        while (callbacks < AsyncJobs && waited.elapsed() < morvatest::waitBound(20000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        scriptDone = true;
    }));
    script->start();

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
    QVERIFY(script->wait(morvatest::waitBound(30000)));
    QVERIFY(scriptDone);
    QCOMPARE(runnerFailures, 0);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(callbacks.load(), AsyncJobs);
    QCOMPARE(callbacksElsewhere.load(), 0);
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
    std::atomic<int> called{0};
    ScriptingService service(api);
    std::unique_ptr<QThread> script(QThread::create([&] {
        auto *runner = new JobRunner(api);
        runner->setHostCallbackForwarder([&](quint64, const QString &) { ++called; });
        for (int i = 0; i < 8; ++i)
            scriptdoor::call(service, QStringLiteral("jobRunner"), QStringLiteral("runJobAsync"),
                {"E", QStringLiteral("J%1").arg(i), 0, QJsonObject(), i + 1}, runner);
        // The first run goes through before the runner goes; this thread's events wait (its
        // callbacks must not come).
        const QDeadlineTimer deadline(morvatest::waitBound(30000));
        while (api.count("apiResultSets") == 0 && !deadline.hasExpired())
            std::this_thread::yield();
        delete runner;
        QCoreApplication::processEvents();
    }));
    script->start();
    QVERIFY(script->wait(morvatest::waitBound(30000)));
    // Every run that started had ended before the runner went: its results read, or (the one busy
    // then) broken off with apiBreak; the others were dropped, and no callback came after it.
    const int started = api.count("apiJob");
    QVERIFY(started >= 1 && started <= 8);
    QVERIFY(api.count("apiBreak") <= 1);
    QCOMPARE(api.count("apiResultSets") + api.count("apiBreak"), started);
    QCOMPARE(called.load(), 0);
}

QTEST_GUILESS_MAIN(TstJobRunnerThreads)
#include "tst_jobrunner_threads.moc"
