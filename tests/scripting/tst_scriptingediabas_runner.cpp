// The EDIABAS state and configuration operations of the scripting service with the program's
// runner on its own thread over our EDIABAS stand-in: while the runner is held inside a job, the
// state is answered from another thread without waiting for the job, and a configuration change
// waits for the runner, is made between two jobs, and is refused clearly once the runner stopped.

#include "scripting/scriptingservice.h"

#include "core/jobmetatypes.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/qrunnerthread.h"
#include "offthread.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "simsession.h"
#include "testfolder.h"
#include "trytimeout.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

using morvatest::answerOffThread;

QString text(const QJsonObject &envelope)
{
    return QString::fromUtf8(ScriptingService::toJson(envelope));
}

// The longest the stand-in holds a job: the runner is broken out of it long before.
constexpr int HeldJobMs = 600000;

} // namespace

class TstScriptingEdiabasRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void idleRunnerAnswersAsTheApiItself_data();
    void idleRunnerAnswersAsTheApiItself();
    void stateAnswersWhileTheRunnerIsInsideAJob();
    void configChangeWaitsForTheJobAndIsMadeAfterIt();
    void configChangeRefusedOnceTheRunnerStopped();
    void configChangeInsideACallSequenceIsRefused();

private:
    // Queues the held job on the runner and returns once EDIABAS was asked to run it; ended is
    // set when the runner has answered it.
    bool holdRunner(std::atomic<bool> *ended);
    // The runner breaks the held job off (its busy wait ends at once).
    void releaseRunner() { m_runner->runner()->runner().stop(); }
    // Index in the trace of the first call named call with arguments starting so; -1 for none.
    int traceIndex(const QByteArray &call, const QByteArray &arguments = {}) const;

    TestFolder m_folder;
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<simsession::Session> m_sim;
    std::unique_ptr<RunnerOnThread> m_runner;
    // The operations with the runner, and the same API without one (the direct road).
    std::unique_ptr<ScriptingService> m_service;
    std::unique_ptr<ScriptingService> m_direct;
};

void TstScriptingEdiabasRunner::initTestCase()
{
    registerJobMetaTypes();
    m_settings = std::make_unique<SettingsFolder>();
    QString error;
    QVERIFY2(simsession::bindLibrary(&error), qPrintable(error));
    m_sim = std::make_unique<simsession::Session>(m_folder);
    m_direct = std::make_unique<ScriptingService>(EdiabasApi::library());
}

void TstScriptingEdiabasRunner::init()
{
    // A session and a trace of its own for each test.
    QJsonObject held = simsession::run(QJsonArray{1});
    held.insert(QStringLiteral("busyMs"), HeldJobMs);
    QVERIFY(m_sim->start(QJsonArray{
        simsession::entry(QStringLiteral("*"), QStringLiteral("STATUS_HELD"), QJsonArray{held}),
        simsession::entry(QStringLiteral("*"), QStringLiteral("*"),
            QJsonArray{simsession::run(QJsonArray{1})})}));
    // A runner of its own for each test: breaking a job off stops its busy waits for good.
    // Paused, as the program starts it: the callers' one-shots and tasks run all the same.
    m_runner = std::make_unique<RunnerOnThread>(EdiabasApi::library(), true);
    m_service = std::make_unique<ScriptingService>(EdiabasApi::library());
    m_service->setRunner(m_runner->runner());
}

void TstScriptingEdiabasRunner::cleanup()
{
    m_service->setRunner(nullptr);
    if (m_runner->runner())
        releaseRunner();
    QVERIFY(m_runner->stop());
    m_runner.reset();
    m_service.reset();
}

void TstScriptingEdiabasRunner::cleanupTestCase()
{
    m_direct.reset();
    m_sim.reset();
}

bool TstScriptingEdiabasRunner::holdRunner(std::atomic<bool> *ended)
{
    CJob job("MSD80", "STATUS_HELD");
    m_runner->runner()->runOnce(
        job, false, [ended](const JobPtr &, int, const ResultList &) { ended->store(true); });
    return morvatest::waitUntil(
        [this] { return m_runner->runner()->apiState().current().inJob; }, 20000)
        && morvatest::waitUntil([this] { return traceIndex("apiJob") >= 0; }, 20000);
}

int TstScriptingEdiabasRunner::traceIndex(const QByteArray &call, const QByteArray &arguments) const
{
    const QList<simsession::TraceLine> trace = m_sim->trace();
    for (qsizetype i = 0; i < trace.size(); ++i) {
        if (trace.at(i).call == call && trace.at(i).arguments.startsWith(arguments))
            return int(i);
    }
    return -1;
}

void TstScriptingEdiabasRunner::idleRunnerAnswersAsTheApiItself_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << QStringLiteral("SimLatency") << QStringLiteral("0") << true;
    QTest::newRow("refused: the API is left in APIERROR")
        << QStringLiteral("SimLatency") << QStringLiteral("not a number") << false;
}

// Nothing of the answers' shape changes with the runner: the same call on the same API state
// answers the same bytes on both roads.
void TstScriptingEdiabasRunner::idleRunnerAnswersAsTheApiItself()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    const QJsonObject directAnswer = m_direct->setConfig(key, value);
    QCOMPARE(directAnswer.value(QStringLiteral("ok")).toBool(), accepted);
    if (!accepted)
        QCOMPARE(directAnswer.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("state"))
                     .toString(),
            QStringLiteral("APIERROR"));
    const QString direct = text(directAnswer);
    const QString directState = text(m_direct->getApiState());
    const QString viaRunner
        = text(answerOffThread([&] { return m_service->setConfig(key, value); }));
    QCOMPARE(viaRunner, direct);
    QCOMPARE(text(answerOffThread([&] { return m_service->getApiState(); })), directState);
    // Both were made.
    int made = 0;
    for (const simsession::TraceLine &line : m_sim->trace())
        made += line.call == "apiSetConfig" && line.arguments.startsWith(key.toUtf8()) ? 1 : 0;
    QCOMPARE(made, 2);
}

void TstScriptingEdiabasRunner::stateAnswersWhileTheRunnerIsInsideAJob()
{
    std::atomic<bool> ended{false};
    QVERIFY(holdRunner(&ended));
    const QJsonObject state = answerOffThread([&] { return m_service->getApiState(); });
    // Answered while the job still runs: it has not ended, nothing has broken it off.
    QVERIFY(!ended.load());
    QCOMPARE(traceIndex("apiBreak"), -1);
    QCOMPARE(text(state),
        QStringLiteral(R"({"ok":true,"result":{"errorCode":0,"errorText":"","isReady":false,)"
                       R"("state":0,"stateName":"APIBUSY"}})"));
    releaseRunner();
    QVERIFY(morvatest::waitUntil([&] { return ended.load(); }, 20000));
}

void TstScriptingEdiabasRunner::configChangeWaitsForTheJobAndIsMadeAfterIt()
{
    std::atomic<bool> ended{false};
    QVERIFY(holdRunner(&ended));
    std::promise<QJsonObject> answered;
    std::future<QJsonObject> answer = answered.get_future();
    std::thread caller([&] {
        answered.set_value(
            m_service->setConfig(QStringLiteral("SimLatency"), QStringLiteral("0")));
    });
    // The change is not made inside the job: the job is broken off, then the change follows.
    releaseRunner();
    const bool came = morvatest::waitUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000);
    caller.join();
    QVERIFY(came);
    QCOMPARE(text(answer.get()),
        QStringLiteral(
            R"({"ok":true,"result":{"key":"SimLatency","success":true,"value":"0"}})"));
    QVERIFY(ended.load());
    const int jobEnd = traceIndex("apiBreak");
    QVERIFY(jobEnd >= 0);
    QVERIFY2(traceIndex("apiSetConfig", "SimLatency") > jobEnd,
        "the configuration was changed inside the runner's job");
    // The runner goes on with its next job after it.
    std::atomic<bool> next{false};
    m_runner->runner()->runOnce(CJob("MSD80", "IDENT"), false,
        [&next](const JobPtr &, int, const ResultList &) { next.store(true); });
    QVERIFY(morvatest::waitUntil([&] { return next.load(); }, 20000));
}

void TstScriptingEdiabasRunner::configChangeRefusedOnceTheRunnerStopped()
{
    std::atomic<bool> ended{false};
    QVERIFY(holdRunner(&ended));
    // Asked to stop while its job runs: a change queued meanwhile or after is never made.
    m_runner->runner()->stop();
    const QJsonObject queued = answerOffThread([&] {
        return m_service->setConfig(QStringLiteral("SimLatency"), QStringLiteral("0"));
    });
    m_service->setRunner(nullptr);
    releaseRunner();
    QVERIFY(m_runner->stop());
    const QString refused = QStringLiteral(
        R"({"error":{"code":"EDIABAS_BUSY","message":"setConfig not applied: the EDIABAS runner )"
        R"(has stopped"},"ok":false})");
    QCOMPARE(text(queued), refused);
    QCOMPARE(traceIndex("apiSetConfig", "SimLatency"), -1);
}

// A thread inside an EDIABAS call sequence of its own holds the lock the runner's task would wait
// for: it is refused at once, as without a runner, rather than both waiting for each other.
void TstScriptingEdiabasRunner::configChangeInsideACallSequenceIsRefused()
{
    const QJsonObject answer = answerOffThread([&] {
        EdiabasCallGuard outer(EdiabasApi::library());
        return m_service->setConfig(QStringLiteral("SimLatency"), QStringLiteral("0"));
    });
    QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
        QJsonValue(QStringLiteral("EDIABAS_BUSY")));
    QCOMPARE(traceIndex("apiSetConfig", "SimLatency"), -1);
    // The runner is free for the next change.
    QCOMPARE(text(answerOffThread([&] {
        return m_service->setConfig(QStringLiteral("SimLatency"), QStringLiteral("0"));
    })),
        QStringLiteral(
            R"({"ok":true,"result":{"key":"SimLatency","success":true,"value":"0"}})"));
}

QTEST_GUILESS_MAIN(TstScriptingEdiabasRunner)
#include "tst_scriptingediabas_runner.moc"
