// The runner thread on a real QThread, running jobs through the real binding to the stand-in
// library (scripted mode): status reports, pause and stop, round robin, one-shots and
// external-source jobs, and one publication per run.

#include "core/appsettings.h"
#include "execution/ediabaslibraryloader.h"
#include "core/externalsourceregistry.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/threadendmark.h"
#include "execution/ediabasjobcall.h"
#include "execution/qrunnerthread.h"
#include "fakeclock.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

QJsonObject res(const char *name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
        {QStringLiteral("format"), format}, {QStringLiteral("value"), value}};
}

struct OneShotAnswer
{
    qulonglong socketId = 0;
    QString requestId;
    JobPtr job;
    int result = -1;
};

} // namespace

class TstQRunnerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusSequenceAndPause();
    void roundRobinEachRunPublishedOnce();
    void oneShotKeepsItsIdentity();
    void stopWhilePausedRunsPendingOneShots();
    void oneShotWithItsOwnDelivery_data();
    void oneShotWithItsOwnDelivery();
    void stopWhileRunningFinishesTheJob();
    void externalSourceJobsAreSkipped();
    void cancelledOneShot_data();
    void cancelledOneShot();

private:
    void startRunner();
    void stopRunner();
    QList<int> statuses();
    QList<OneShotAnswer> answers();
    QList<QByteArray> tracedJobs() const;
    // The entry points called, in order; the job of each apiJob into *jobs when given.
    QList<QByteArray> tracedCalls(QList<QByteArray> *jobs = nullptr) const;
    QList<JobPtr> drain(QList<int> *statuses = nullptr);

    TestFolder m_folder;
    QString m_tracePath;
    int m_no = 0;
    JobResultRing::Cursor *m_cursor = nullptr;
    QThread *m_thread = nullptr;
    // The runner thread's end as ThreadSanitizer can see it (Qt's wait is not instrumented).
    std::optional<morva::ThreadEndMark> m_threadEnd;
    QRunnerThread *m_runner = nullptr;
    std::mutex m_signalMutex;
    // Plain vectors: the readers take deep copies, so no implicitly shared block crosses threads.
    std::vector<int> m_statusList;
    std::vector<OneShotAnswer> m_answerList;
};

void TstQRunnerThread::initTestCase()
{
    registerJobMetaTypes();
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    qputenv("EDIABAS_SIM_LATENCY", "0");

    // Every job answers at once; STATUS_SLOW stays busy for a few hundred polls, STATUS_HELD until
    // it is broken off.
    QJsonArray slowStates;
    for (int i = 0; i < 300; ++i)
        slowStates.append(0);
    slowStates.append(1);
    const QJsonArray values{
        res("STAT_A_WERT", 8, 1.5), res("STAT_A_EINH", 6, QStringLiteral("rpm"))};
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")},
                       {QStringLiteral("job"), QStringLiteral("STATUS_SLOW")},
                       {QStringLiteral("runs"),
                           QJsonArray{QJsonObject{{QStringLiteral("states"), slowStates},
                               {QStringLiteral("sets"), QJsonArray{QJsonValue(values)}}}}}},
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")},
                {QStringLiteral("job"), QStringLiteral("STATUS_HELD")},
                {QStringLiteral("runs"),
                    QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{0}},
                        {QStringLiteral("sets"), QJsonArray{QJsonValue(values)}}}}}},
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")},
                {QStringLiteral("job"), QStringLiteral("*")},
                {QStringLiteral("runs"),
                    QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{1}},
                        {QStringLiteral("sets"), QJsonArray{QJsonValue(values)}}}}}}}}};
    QVERIFY(m_folder.write(QStringLiteral("script.json"), QJsonDocument(script).toJson()));
    qputenv("EDIABAS_SIM_SCRIPT", m_folder.filePath(QStringLiteral("script.json")).toLocal8Bit());
}

void TstQRunnerThread::init()
{
    AppSettings::setFilePathForTesting(
        m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    m_tracePath = m_folder.filePath(QStringLiteral("trace%1.txt").arg(m_no));
    qputenv("EDIABAS_SIM_TRACE", m_tracePath.toLocal8Bit());
    m_cursor = JobResultRing::instance().subscribe();
    m_statusList.clear();
    m_answerList.clear();
}

void TstQRunnerThread::cleanup()
{
    stopRunner();
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
}

void TstQRunnerThread::startRunner()
{
    m_thread = new QThread;
    m_threadEnd.emplace(m_thread);
    m_runner = new QRunnerThread(false);
    QVERIFY(m_runner->isPaused());
    // Direct connections into locked lists: Qt's own event queue is not instrumented for
    // ThreadSanitizer, so queued delivery would hide the ordering from it.
    connect(
        m_runner, &QRunnerThread::statusChanged, this,
        [this](int status) {
            std::lock_guard<std::mutex> lock(m_signalMutex);
            m_statusList.push_back(status);
        },
        Qt::DirectConnection);
    connect(
        m_runner, &QRunnerThread::oneShotFinished, this,
        [this](qulonglong socketId, QString requestId, JobPtr job, int result) {
            std::lock_guard<std::mutex> lock(m_signalMutex);
            m_answerList.push_back(
                {socketId, QString(requestId.constData(), requestId.size()), job, result});
        },
        Qt::DirectConnection);
    connect(m_thread, &QThread::started, m_runner, &QRunnerThread::runLoop);
    m_runner->moveToThread(m_thread);
    m_thread->start();
}

void TstQRunnerThread::stopRunner()
{
    if (!m_runner)
        return;
    m_runner->stop();
    // runLoop holds the thread; its event loop (and so the quit) comes after the loop returns.
    m_thread->quit();
    QVERIFY(m_threadEnd->wait(QDeadlineTimer(morvatest::waitBound(20000))));
    m_threadEnd.reset();
    delete m_runner;
    delete m_thread;
    m_runner = nullptr;
    m_thread = nullptr;
}

QList<int> TstQRunnerThread::statuses()
{
    std::lock_guard<std::mutex> lock(m_signalMutex);
    return QList<int>(m_statusList.begin(), m_statusList.end());
}

QList<OneShotAnswer> TstQRunnerThread::answers()
{
    std::lock_guard<std::mutex> lock(m_signalMutex);
    QList<OneShotAnswer> out;
    for (const OneShotAnswer &a : m_answerList)
        out.append(
            {a.socketId, QString(a.requestId.constData(), a.requestId.size()), a.job, a.result});
    return out;
}

QList<QByteArray> TstQRunnerThread::tracedCalls(QList<QByteArray> *jobs) const
{
    QFile file(m_tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 5)
            continue;
        calls.append(f[2]);
        if (jobs && f[2] == "apiJob")
            jobs->append(f[3].split(',').value(1));
    }
    return calls;
}

QList<QByteArray> TstQRunnerThread::tracedJobs() const
{
    QList<QByteArray> jobs;
    tracedCalls(&jobs);
    return jobs;
}

QList<JobPtr> TstQRunnerThread::drain(QList<int> *statuses)
{
    QList<JobPtr> out;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (JobResultRing::instance().read(m_cursor, job, status, skipped)) {
        out.append(job);
        if (statuses)
            statuses->append(status);
    }
    return out;
}

void TstQRunnerThread::statusSequenceAndPause()
{
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    CJob job("MSD80", "STATUS_A");
    QVERIFY(JobQueue::instance()->addJob(job));
    // The loop sits in its pause wait: nothing has run.
    QVERIFY(m_runner->isPaused());
    QVERIFY(drain().isEmpty());

    QVERIFY(m_runner->unpause());
    QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2}));
    int published = 0;
    QTRY_VERIFY((published += int(drain().size())) >= 2);
    QVERIFY(m_runner->unpause()); // already running: nothing to report

    QVERIFY(m_runner->pause());
    QVERIFY(!m_runner->pause());
    QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2, 3}));
    drain();
    const int runsSoFar = int(tracedJobs().size());
    QVERIFY(m_runner->unpause());
    QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2, 3, 2}));
    QTRY_VERIFY(tracedJobs().size() > runsSoFar);
}

void TstQRunnerThread::roundRobinEachRunPublishedOnce()
{
    CJob a("MSD80", "STATUS_A");
    CJob b("MSD80", "STATUS_B");
    QVERIFY(JobQueue::instance()->addJob(a));
    QVERIFY(JobQueue::instance()->addJob(b));
    startRunner();
    QVERIFY(m_runner->unpause());
    QList<JobPtr> published;
    QList<int> statuses;
    QTRY_VERIFY((published += drain(&statuses)).size() >= 10);
    stopRunner();
    published += drain(&statuses);

    for (int i = 0; i < published.size(); ++i) {
        QCOMPARE(statuses[i], 0);
        QCOMPARE(published[i]->getResultCount(), 2);
        if (i > 0)
            QVERIFY2(
                published[i]->jobName != published[i - 1]->jobName, qPrintable(QString::number(i)));
    }
    // Every run EDIABAS saw was published exactly once.
    const QList<QByteArray> ran = tracedJobs();
    QCOMPARE(ran.size(), published.size());
    for (int i = 0; i < ran.size(); ++i)
        QCOMPARE(ran[i], QByteArray::fromStdString(published[i]->jobName));
}

void TstQRunnerThread::oneShotKeepsItsIdentity()
{
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    QVERIFY(m_runner->unpause());
    QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2}));
    // The queue is empty: the one-shot wakes the loop.
    CJob job("GS19", "STATUS_ONE");
    job.argument = "1;2";
    m_runner->executeOneShot(job, 42, QStringLiteral("req-7"));
    m_runner->executeOneShot(CJob("GS19", "STATUS_TWO"), 43, QStringLiteral("req-8"));
    QTRY_COMPARE(answers().size(), 2);
    QCOMPARE(answers()[0].socketId, qulonglong(42));
    QCOMPARE(answers()[0].requestId, QStringLiteral("req-7"));
    QCOMPARE(answers()[0].result, 0);
    QCOMPARE(answers()[0].job->jobName, std::string("STATUS_ONE"));
    QCOMPARE(answers()[0].job->getResultCount(), 2);
    QCOMPARE(answers()[1].socketId, qulonglong(43));
    QCOMPARE(answers()[1].requestId, QStringLiteral("req-8"));
    QCOMPARE(answers()[1].job->jobName, std::string("STATUS_TWO"));
    // An EDIABAS one-shot is published once, by the runner.
    QCOMPARE(drain().size(), 2); // published before the answer was sent
}

void TstQRunnerThread::stopWhilePausedRunsPendingOneShots()
{
    CJob queued("MSD80", "STATUS_A");
    QVERIFY(JobQueue::instance()->addJob(queued));
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    m_runner->executeOneShot(CJob("GS19", "STATUS_ONE"), 7, QStringLiteral("r"));
    stopRunner();
    QCOMPARE(answers().size(), 1);
    QCOMPARE(answers()[0].socketId, qulonglong(7));
    QCOMPARE(tracedJobs(), QList<QByteArray>{"STATUS_ONE"});
}

void TstQRunnerThread::oneShotWithItsOwnDelivery_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused queue") << true;
    QTest::newRow("running queue") << false;
}

// A one-shot handed with its own delivery runs also while the queue is paused (a remote client's
// waits for the start), with its caller, every result set, and the very job it published.
void TstQRunnerThread::oneShotWithItsOwnDelivery()
{
    QFETCH(bool, paused);
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    if (!paused) {
        QVERIFY(m_runner->unpause());
        QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2}));
    }
    m_runner->executeOneShot(CJob("GS19", "STATUS_TWO"), 5, QStringLiteral("held"));
    CJob job("GS19", "STATUS_ONE");
    job.caller = "mcp";
    std::mutex lock;
    JobPtr delivered;
    int result = -1;
    ResultList sets;
    m_runner->runOnce(job, true, [&](const JobPtr &ran, int code, const ResultList &all) {
        std::lock_guard<std::mutex> guard(lock);
        delivered = ran;
        result = code;
        sets = all;
    });
    QTRY_VERIFY([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !delivered.isNull();
    }());
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(result, 0);
    QCOMPARE(delivered->caller, std::string("mcp"));
    QCOMPARE(delivered->getResultCount(), 2);
    QCOMPARE(sets.value(1).size(), 2);
    QCOMPARE(sets.value(1).at(0).name, std::string("STAT_A_WERT"));
    QTRY_COMPARE(answers().size(), paused ? 0 : 1);
    // Published once, as the object delivered; the remote client's run (when not held) too.
    const QList<JobPtr> published = drain();
    QCOMPARE(published.size(), paused ? 1 : 2);
    QCOMPARE(std::count_if(published.begin(), published.end(),
                 [&](const JobPtr &one) { return one.data() == delivered.data(); }),
        1);
    QCOMPARE(statuses().last(), paused ? 3 : 2);
}

void TstQRunnerThread::stopWhileRunningFinishesTheJob()
{
    CJob slow("MSD80", "STATUS_SLOW");
    QVERIFY(JobQueue::instance()->addJob(slow));
    startRunner();
    QVERIFY(m_runner->unpause());
    QTRY_COMPARE(tracedJobs().size(), 1);
    stopRunner();
    QList<int> statuses;
    const QList<JobPtr> published = drain(&statuses);
    QCOMPARE(published.size(), 1);
    QCOMPARE(statuses, QList<int>{0});
    QCOMPARE(published[0]->getResultCount(), 2);
    QCOMPARE(tracedJobs().size(), 1);
}

void TstQRunnerThread::externalSourceJobsAreSkipped()
{
    // The loop's pause after each skip costs no wall time here, and is counted.
    FakeClock clock;
    ExternalSourceRegistry::instance()->add(QStringLiteral("EXT_WIDEBAND"));
    CJob external("EXT_WIDEBAND", "LAMBDA");
    QVERIFY(JobQueue::instance()->addJob(external));
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    QVERIFY(m_runner->unpause());
    QTRY_COMPARE(statuses(), (QList<int>{2, 3, 2}));
    // The loop skips the external job again and again (a pause each), and keeps doing so; a few
    // turns go by before the one-shot comes.
    const int pausesThen = clock.pauses();
    QTRY_VERIFY(clock.pauses() >= pausesThen + 3);
    // A one-shot still runs while the external job keeps being skipped.
    m_runner->executeOneShot(CJob("GS19", "STATUS_ONE"), 1, QStringLiteral("x"));
    QTRY_COMPARE(answers().size(), 1);
    stopRunner();
    QCOMPARE(tracedJobs(), QList<QByteArray>{"STATUS_ONE"});
    QCOMPARE(drain().size(), 1);
}

void TstQRunnerThread::cancelledOneShot_data()
{
    QTest::addColumn<bool>("beforeItRuns");
    QTest::addColumn<bool>("callersThread"); // handed without one: the asking thread's is taken
    QTest::newRow("cancelled while it runs") << false << false;
    QTest::newRow("the asking thread's, cancelled while it runs") << false << true;
    QTest::newRow("cancelled before it runs") << true << false;
}

// A one-shot whose caller cancels while EDIABAS is busy with it is broken off with one apiBreak
// and answered as such, published once; cancelled before it ran, it never reaches EDIABAS. A
// cancel after the job's end breaks nothing of the runs that follow.
void TstQRunnerThread::cancelledOneShot()
{
    QFETCH(bool, beforeItRuns);
    QFETCH(bool, callersThread);
    startRunner();
    QTRY_COMPARE(statuses(), (QList<int>{2, 3}));
    const auto cancellation = std::make_shared<CommandCancellation>();
    if (beforeItRuns)
        cancellation->cancel(QStringLiteral("caller gone"));
    std::mutex lock;
    JobPtr delivered;
    int result = -1;
    const auto done = [&](const JobPtr &ran, int code, const ResultList &) {
        std::lock_guard<std::mutex> guard(lock);
        delivered = ran;
        result = code;
    };
    const auto isDelivered = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return !delivered.isNull();
    };
    if (callersThread) {
        std::thread asking([&] {
            EdiabasJobCall::setThreadCancellation(cancellation);
            m_runner->runOnce(CJob("MSD80", "STATUS_HELD"), false, done);
            EdiabasJobCall::setThreadCancellation(nullptr);
        });
        asking.join();
    } else {
        m_runner->runOnce(CJob("MSD80", "STATUS_HELD"), false, done, cancellation);
    }
    if (beforeItRuns) {
        QTRY_VERIFY(isDelivered());
        QCOMPARE(result, int(QRunnerThread::StoppedErrorCode));
        QVERIFY(tracedJobs().isEmpty());
        QVERIFY(drain().isEmpty());
        return;
    }
    // In the busy wait: EDIABAS was asked for the state more than once.
    QTRY_VERIFY(tracedCalls().count("apiState") >= 2);
    QVERIFY(!isDelivered());
    QElapsedTimer timer;
    timer.start();
    cancellation->cancel(QStringLiteral("caller gone"));
    QTRY_VERIFY(isDelivered());
    qInfo("cancel to answer: %lld ms", timer.elapsed());
    {
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(result, int(CRunner::BusyErrorCode));
        QCOMPARE(delivered->errorText,
            std::string("EDIABAS job broken off with apiBreak: its caller was stopped"));
    }
    QCOMPARE(tracedCalls().count("apiBreak"), 1);
    QCOMPARE(drain().size(), 1);

    // The next one-shot, with no cancellation of its own, runs to its end.
    bool nextDone = false;
    int nextResult = -1;
    m_runner->runOnce(
        CJob("MSD80", "STATUS_ONE"), false, [&](const JobPtr &, int code, const ResultList &) {
            std::lock_guard<std::mutex> guard(lock);
            nextDone = true;
            nextResult = code;
        });
    QTRY_VERIFY([&] {
        std::lock_guard<std::mutex> guard(lock);
        return nextDone;
    }());
    QCOMPARE(nextResult, 0);
    QCOMPARE(tracedCalls().count("apiBreak"), 1);
}

QTEST_GUILESS_MAIN(TstQRunnerThread)
#include "tst_qrunnerthread.moc"
