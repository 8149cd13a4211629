// The session-database writer against a real day file: rows following the job queue, every
// finished job of the real ring reaching `job_executions` (a played one never), the batching of a
// backlog, the disabled writer, stop and restart, virtual jobs, a busy file, a batch that cannot
// be written and a disk that is full (through the process's file size limit), and a device that
// cannot be reached.

#include "logging/databaseworker.h"
#include "core/externalsourceregistry.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "logging/sessiondatabase.h"
#include "filesizelimit.h"
#include "ringflood.h"
#include "drainhold.h"
#include "sessiondbfixture.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using dbtest::execution;
using dbtest::Reader;

namespace {

// The writer loop on a thread of its own. The application runs it on the global pool; a plain
// thread lets ThreadSanitizer see each hand-over, which the pool makes inside uninstrumented Qt.
class Loop
{
public:
    explicit Loop(DatabaseWorker *worker)
        : m_worker(worker)
        , m_thread([this, worker] {
            worker->process();
            m_done.store(true);
        })
    {
    }
    // A test that failed before it stopped the writer ends it here: it reports the failure
    // instead of waiting for a loop that never ends.
    ~Loop()
    {
        if (m_thread.joinable() && !isFinished())
            m_worker->setStopped(true);
        waitForFinished();
    }
    bool isFinished() const { return m_done.load(); }
    void waitForFinished()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    DatabaseWorker *m_worker;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

std::unique_ptr<Loop> runLoop(DatabaseWorker *worker)
{
    return std::make_unique<Loop>(worker);
}

// The shutdown order of the main window: last drain, stop flag, wait for the loop.
void finish(DatabaseWorker &worker, std::unique_ptr<Loop> &loop)
{
    worker.flushRingBuffer();
    worker.setStopped(true);
    loop->waitForFinished();
}

void publish(const JobPtr &job, int status = 0)
{
    JobResultRing::instance().publish(job, status);
}

const QString kCountExecutions = QStringLiteral("SELECT COUNT(*) FROM job_executions");
const QString kSumLost = QStringLiteral("SELECT IFNULL(SUM(count), 0) FROM lost_executions");

// The file's marks of lost executions, oldest first, as "cause/count/row/from/to".
QStringList lostMarks(const Reader &reader)
{
    QStringList marks;
    for (const QVariant &mark : reader.column(QStringLiteral(
             "SELECT cause || '/' || count || '/' || IFNULL(jobId, 'null') || '/' || fromTs || "
             "'/' || toTs FROM lost_executions ORDER BY id")))
        marks.append(mark.toString());
    return marks;
}

// How long a test waits for the writer to have written what it was given.
int writerBound()
{
    return morvatest::waitBound(20000);
}

// What a device's source publishes: a reading (status 0) or, when the device cannot be reached,
// one job with the outage status and no results.
struct DeviceEvent
{
    qint64 atMs; // after the test's start
    int status;
};

// Row ends in the device rows' expectations besides a time after the test's start.
constexpr qint64 kStillOpen = -1;
constexpr qint64 kEndedWhenItsWindowClosed = -2;

} // namespace

Q_DECLARE_METATYPE(DeviceEvent)

class TestDatabaseWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void executionsOfAQueuedJob();
    void jobRunOnceBringsItsOwnRow_data();
    void lastExecutionsBeforeTheJobLeavesAreInItsRow();
    void guiThreadNeitherDrainsNorWaitsForTheDrain();
    void jobLeavingAndComingBackAtOnceKeepsEachRunInItsRow_data();
    void jobLeavingAndComingBackAtOnceKeepsEachRunInItsRow();
    void runsFinishedBeforeTheJobWasAnnouncedAreInItsRow();
    void runsWrittenBeforeTheJobWasAnnouncedAreInItsRow();
    void lockedFileDoesNotHoldTheQueueEvents_data();
    void lockedFileDoesNotHoldTheQueueEvents();
    void jobRunOnceBringsItsOwnRow();
    void playedJobsAreLeftOutBesideLiveOnes_data();
    void playedJobsAreLeftOutBesideLiveOnes();
    void earlierDayFileGainsTheCallerColumn();
    void rowLeftOpenByAnEarlierRunKeepsItsNumbersRising();
    void jobWithoutARowIsSaidOnce();
    void backlogIsWrittenInBatchesOf1000();
    void disabledWriterWritesSchemaOnly();
    void idleWriterKeepsPaceWithTheRing_data();
    void idleWriterKeepsPaceWithTheRing();
    void stopClosesRowsWithExecutionsAndDeletesEmptyOnes();
    void jobsStillQueuedAtAStartGetNewRows();
    void virtualJobsHaveTheirOwnRows();
    void aSecondLoopTakesOverFromTheFirst();
    void busyFileIsRetried();
    void failingBatchIsLoggedWithItsCount();
    void fullDiskIsSaidOnceAndCountedTruly();
    void fullQueueDropsTheOldestAndCountsThem();
    void heldDrainOverrunBySourcesCountsEveryLoss();
    void ringGapIsMarkedBetweenTheRunsAroundIt();
    void failureFromTheStartSaysOnlyItsCause_data();
    void failureFromTheStartSaysOnlyItsCause();
    void unreachableDeviceEndsItsRowAtItsLastReading_data();
    void unreachableDeviceEndsItsRowAtItsLastReading();

private:
    QTemporaryDir *m_dir = nullptr;
    LogCapture *m_log = nullptr;
};

void TestDatabaseWorker::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
    SessionDatabase::setFolder(m_dir->path());
    if (!m_log)
        m_log = dbtest::captureWriterLog();
    m_log->clear();
}

void TestDatabaseWorker::cleanup()
{
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    SessionDatabase::setFolder(QString());
    delete m_dir;
    m_dir = nullptr;
}

void TestDatabaseWorker::executionsOfAQueuedJob()
{
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());

    CJob job("DME", "STATUS_LESEN");
    job.displayName = "Status lesen";
    job.runningTime = 42;
    QVERIFY(JobQueue::instance()->addJob(job));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        writerBound());

    // Failed executions are stored as well.
    for (int i = 0; i < 120; ++i)
        publish(execution("STATUS_LESEN", i, 1000 + i), i % 10 == 0 ? -1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(120), 20000);

    QSqlQuery rows(reader.db());
    QVERIFY(rows.exec(
        QStringLiteral("SELECT jobId, jobNum, ts, vals FROM job_executions ORDER BY ts")));
    qint64 previousNum = -1;
    int i = 0;
    while (rows.next()) {
        QCOMPARE(rows.value(0).toLongLong(), qint64(1));
        QVERIFY(rows.value(1).toLongLong() > previousNum);
        previousNum = rows.value(1).toLongLong();
        QCOMPARE(rows.value(2).toLongLong(), qint64(1000 + i));
        const QJsonDocument vals = QJsonDocument::fromJson(rows.value(3).toString().toUtf8());
        QCOMPARE(vals.array(), (QJsonArray{i, 13.5, QStringLiteral("OKAY")}));
        ++i;
    }
    QCOMPARE(i, 120);

    QSqlQuery defs(reader.db());
    QVERIFY(defs.exec(
        QStringLiteral("SELECT jobId, idx, name, unit FROM result_definitions ORDER BY idx")));
    QStringList definitions;
    while (defs.next())
        definitions << QStringLiteral("%1/%2/%3/%4")
                           .arg(defs.value(0).toInt())
                           .arg(defs.value(1).toInt())
                           .arg(defs.value(2).toString(), defs.value(3).toString());
    QCOMPARE(
        definitions, (QStringList{"1/0/STAT_COUNTER/1", "1/1/STAT_VOLTAGE/V", "1/2/JOB_STATUS/"}));

    QSqlQuery row(reader.db());
    QVERIFY(row.exec(QStringLiteral("SELECT prgName, name, displayname, startTime, endTime, "
                                    "runningTime, virtualName FROM jobs")));
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toString(), QStringLiteral("DME"));
    QCOMPARE(row.value(1).toString(), QStringLiteral("STATUS_LESEN"));
    QCOMPARE(row.value(2).toString(), QStringLiteral("Status lesen"));
    QVERIFY(row.value(3).toLongLong() > 0);
    QCOMPARE(row.value(4).toLongLong(), qint64(0));
    QCOMPARE(row.value(5).toLongLong(), qint64(42));
    QCOMPARE(row.value(6).toString(), QString());
    row.finish();

    // Leaving the queue closes the row; coming back opens a second one with its own definitions.
    JobQueue::instance()->removeJob(job);
    QTRY_VERIFY_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE id = 1")) > 0, writerBound());
    // The closed row holds how long it ran.
    QCOMPARE(reader.scalar(QStringLiteral("SELECT runningTime FROM jobs WHERE id = 1")),
        reader.scalar(QStringLiteral("SELECT endTime - startTime FROM jobs WHERE id = 1")));
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int k = 0; k < 5; ++k)
        publish(execution("STATUS_LESEN", 500 + k, 5000 + k));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = 2")),
        qint64(5), 20000);
    finish(worker, loop);
    QCOMPARE(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = 2")),
        qint64(3));
    QVERIFY(reader.scalar(QStringLiteral("SELECT MIN(jobNum) FROM job_executions WHERE jobId = 2"))
        > previousNum);
    QVERIFY(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty());
}

void TestDatabaseWorker::jobRunOnceBringsItsOwnRow_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<bool>("queuedToo");
    QTest::newRow("MCP alone") << QStringLiteral("mcp") << false;
    QTest::newRow("WebSocket beside the queue's run") << QStringLiteral("websocket") << true;
    QTest::newRow("console beside the queue's run") << QStringLiteral("console") << true;
}

// A job run once for a caller needs no queue event: its row is opened and closed with its one
// execution and says who asked; a queued run of the same job keeps its own open row.
void TestDatabaseWorker::jobRunOnceBringsItsOwnRow()
{
    QFETCH(QString, caller);
    QFETCH(bool, queuedToo);
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());
    if (queuedToo) {
        CJob queued("DME", "STATUS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(queued));
        publish(execution("STATUS_LESEN", 1, 1000));
    }
    JobPtr once = execution("STATUS_LESEN", 7, 5000);
    once->runningTime = 40;
    once->caller = caller.toStdString();
    publish(once, 0);
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE "
                                                           "caller = '%1'")
                                                .arg(caller)),
        qint64(1), 20000);
    QSqlQuery row(reader.db());
    QVERIFY(row.exec(QStringLiteral("SELECT id, startTime, endTime, runningTime FROM jobs WHERE "
                                    "caller = '%1'")
                         .arg(caller)));
    QVERIFY(row.next());
    const qint64 id = row.value(0).toLongLong();
    QCOMPARE(row.value(1).toLongLong(), qint64(5000 - 40));
    QCOMPARE(row.value(2).toLongLong(), qint64(5000));
    QCOMPARE(row.value(3).toLongLong(), qint64(40));
    row.finish();
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = %1 "
                                          "AND ts = 5000")
                               .arg(id)),
        qint64(1));
    QCOMPARE(
        reader.scalar(
            QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = %1").arg(id)),
        qint64(3));
    if (queuedToo) {
        QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(2), 20000);
        QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE caller = 'queue' "
                                              "AND endTime = 0")),
            qint64(1));
        QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = "
                                              "(SELECT id FROM jobs WHERE caller = 'queue')")),
            qint64(1));
    }
    finish(worker, loop);
    QVERIFY(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty());
}

void TestDatabaseWorker::playedJobsAreLeftOutBesideLiveOnes_data()
{
    QTest::addColumn<QByteArray>("playedJob");
    QTest::newRow("played run of the queued job") << QByteArray("STATUS_LESEN");
    QTest::newRow("played run of a job not queued") << QByteArray("FS_LESEN");
}

// A log player publishes an old drive into the ring between the live runs; the day file keeps
// the live runs and none of the played ones, neither in the queued job's row nor in a row of its
// own.
void TestDatabaseWorker::playedJobsAreLeftOutBesideLiveOnes()
{
    QFETCH(QByteArray, playedJob);
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    auto stop = qScopeGuard([&worker, &loop] { finish(worker, loop); });
    Reader reader(SessionDatabase::dayFilePath());
    CJob queued("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(queued));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        writerBound());

    constexpr int Live = 20;
    for (int i = 0; i < Live; ++i) {
        JobPtr played = execution(playedJob.constData(), 900 + i, 100 + i);
        PlayedJob::mark(*played, QStringLiteral("/logs/drive.csv"));
        ResultLanes::process().played()->publish(played, 0);
        publish(execution("STATUS_LESEN", i, 1000 + i));
    }
    // The last live run is written; the last drain goes through whatever the ring still holds,
    // so a played job that slipped through would be written by then.
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE ts = %1")
                          .arg(1000 + Live - 1)),
        qint64(1), writerBound());
    stop.dismiss();
    finish(worker, loop);

    QCOMPARE(reader.scalar(kCountExecutions), qint64(Live));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE ts < 1000")),
        qint64(0));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE caller = '%1'")
                               .arg(QLatin1String(PlayedJob::Caller))),
        qint64(0));
    QCOMPARE(reader.scalar(kSumLost), qint64(0));
}

// A day file written before callers were kept opens with its rows and executions as they were;
// its rows say no caller, the new ones say theirs.
void TestDatabaseWorker::earlierDayFileGainsTheCallerColumn()
{
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        old.setDatabaseName(SessionDatabase::dayFilePath());
        QVERIFY(old.open());
        QSqlQuery make(old);
        for (const char *sql :
            {"CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name TEXT,"
             "displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName "
             "TEXT)",
                "CREATE TABLE job_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER "
                "NOT NULL,jobNum INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL)",
                "INSERT INTO jobs VALUES (1,'DME','STATUS_ALT','Alt',100,200,100,'')",
                "INSERT INTO job_executions VALUES (1,1,0,150,'[1]')"})
            QVERIFY2(make.exec(QLatin1String(sql)), qPrintable(make.lastError().text()));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());
    JobPtr once = execution("STATUS_LESEN", 7, 5000);
    once->caller = "ai";
    publish(once, 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE caller = 'ai'")), qint64(1),
        20000);
    finish(worker, loop);
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE id = 1 AND name = "
                                          "'STATUS_ALT' AND endTime = 200 AND caller = ''")),
        qint64(1));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = 1 "
                                          "AND vals = '[1]'")),
        qint64(1));
    // It gains the table of lost runs as well, empty.
    QCOMPARE(reader.scalar(kSumLost), qint64(0));
}

// A row an earlier run of the program left open today takes this run's executions, whose numbers
// start at 0 again: they go on past the row's own, so that every one is kept and the run reads in
// the order it was written.
void TestDatabaseWorker::rowLeftOpenByAnEarlierRunKeepsItsNumbersRising()
{
    {
        QSqlDatabase earlier = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        earlier.setDatabaseName(SessionDatabase::dayFilePath());
        QVERIFY(earlier.open());
        QSqlQuery make(earlier);
        for (const QString &sql : SessionDatabase::schemaStatements())
            QVERIFY2(make.exec(sql), qPrintable(make.lastError().text()));
        for (const char *sql :
            {"INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime, runningTime, "
             "virtualName) VALUES (1,'DME','STATUS_LESEN','',100,0,0,'')",
                "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (1,0,100,'[0]'), "
                "(1,1,101,'[1]'), (1,2,102,'[2]')"})
            QVERIFY2(make.exec(QLatin1String(sql)), qPrintable(make.lastError().text()));
        earlier.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());
    for (int i = 0; i < 3; ++i)
        publish(execution("STATUS_LESEN", i, 5000 + i));
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(6), writerBound());
    finish(worker, loop);
    QCOMPARE(reader.column(
                 QStringLiteral("SELECT ts FROM job_executions WHERE jobId = 1 ORDER BY jobNum")),
        (QVariantList{100, 101, 102, 5000, 5001, 5002}));
    QCOMPARE(worker.lostExecutions(), quint64(0));
}

void TestDatabaseWorker::lastExecutionsBeforeTheJobLeavesAreInItsRow()
{
    // The job leaves the queue right after its last runs were published: they are still in the
    // ring (the writer's drain has not run), and the loop gathers small batches. They belong to
    // the row that closes now, not to no row.
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    auto ended = qScopeGuard([&] { finish(worker, loop); });
    Reader reader(SessionDatabase::dayFilePath());
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    // The loop is running once it has written a first run.
    publish(execution("STATUS_LESEN", 0, 1000));
    QTRY_COMPARE(reader.scalar(kCountExecutions), qint64(1));
    m_log->clear();
    for (int i = 1; i < 4; ++i)
        publish(execution("STATUS_LESEN", i, 1000 + i));
    JobQueue::instance()->removeJob(job);

    // The row closes after its executions were written: once it is closed, they are all in it.
    QTRY_VERIFY_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE id = 1")) > 0, writerBound());
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = 1")),
        qint64(4));
    ended.dismiss();
    finish(worker, loop);
    QVERIFY2(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty(),
        qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(reader.scalar(kCountExecutions), qint64(4));
}

// The drain runs on a thread of its own, and the GUI thread (the test's, where the worker lives)
// never waits for it: with the drain held, a job's runs are published and the job leaves the
// queue, and every call returns. The row's closing waits in order behind the runs: while the
// drain is held the row stays open and holds nothing. Let go, the runs land in the row, which
// then closes, and no drain ever ran on the GUI thread.
void TestDatabaseWorker::guiThreadNeitherDrainsNorWaitsForTheDrain()
{
    DatabaseWorker worker;
    QVERIFY(worker.drainThread() != QThread::currentThread());
    auto loop = runLoop(&worker);
    auto ended = qScopeGuard([&] { finish(worker, loop); });
    Reader reader(SessionDatabase::dayFilePath());
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        writerBound());

    // More than one drain's bunch, so that the closing is behind several hand-overs.
    constexpr int Runs = int(DatabaseWorker::DrainBunch) * 2 + 3;
    qint64 executionsWhileHeld = -1;
    qint64 openWhileHeld = -1;
    const bool heldThrough = dbtest::whileDrainHeld(worker, [&] {
        for (int i = 0; i < Runs; ++i)
            publish(execution("STATUS_LESEN", i, 1000 + i));
        JobQueue::instance()->removeJob(job);
        executionsWhileHeld = reader.scalar(kCountExecutions);
        openWhileHeld
            = reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0"));
    });
    QVERIFY2(heldThrough, "the GUI thread waited for the held drain");
    // A wait the writer bounds itself (a flush) would have ended and said so.
    QVERIFY2(m_log->lines().filter(QStringLiteral("did not answer")).isEmpty(),
        qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(executionsWhileHeld, qint64(0));
    QCOMPARE(openWhileHeld, qint64(1));

    QTRY_VERIFY_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE id = 1")) > 0, writerBound());
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = 1")),
        qint64(Runs));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));
    QCOMPARE(worker.drainedCount(), quint64(Runs));
    QVERIFY(worker.longestDrainNs() > 0);
    QCOMPARE(worker.longestGuiDrainNs(), qint64(0));
    ended.dismiss();
    finish(worker, loop);
    QCOMPARE(worker.lostExecutions(), quint64(0));
}

void TestDatabaseWorker::jobLeavingAndComingBackAtOnceKeepsEachRunInItsRow_data()
{
    QTest::addColumn<bool>("loopRunning");
    QTest::newRow("writer running") << true;
    QTest::newRow("writer started afterwards") << false;
}

// The job is removed and added again before the writer has drained the runs of its first stay:
// those stay in the first row, which closes, and the runs after go to the second, still open.
// Without a running writer the changes wait in order for the loop that comes.
void TestDatabaseWorker::jobLeavingAndComingBackAtOnceKeepsEachRunInItsRow()
{
    QFETCH(bool, loopRunning);
    DatabaseWorker worker;
    std::unique_ptr<Loop> loop;
    if (loopRunning)
        loop = runLoop(&worker);
    auto ended = qScopeGuard([&] {
        if (!loop)
            loop = runLoop(&worker);
        finish(worker, loop);
    });
    Reader reader(SessionDatabase::dayFilePath());
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 3; ++i)
        publish(execution("STATUS_LESEN", i, 1000 + i));
    JobQueue::instance()->removeJob(job);
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 2; ++i)
        publish(execution("STATUS_LESEN", 10 + i, 2000 + i));
    if (!loop)
        loop = runLoop(&worker);

    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(5), writerBound());
    QCOMPARE(reader.column(QStringLiteral("SELECT jobId FROM job_executions ORDER BY ts")),
        (QVariantList{1, 1, 1, 2, 2}));
    QCOMPARE(reader.column(QStringLiteral("SELECT endTime > 0 FROM jobs ORDER BY id")),
        (QVariantList{1, 0}));
    QVERIFY(reader.scalar(QStringLiteral("SELECT startTime FROM jobs WHERE id = 2"))
        >= reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE id = 1")));
    QVERIFY2(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty(),
        qPrintable(m_log->lines().join(QLatin1Char('\n'))));
}

// A job added on another thread reaches the writer by a queued event, after the runner may have
// finished it: those runs go to the row of that stay, not before it to none, and not to the row of
// the stay before.
void TestDatabaseWorker::runsFinishedBeforeTheJobWasAnnouncedAreInItsRow()
{
    DatabaseWorker worker;
    CJob job("DME", "STATUS_LESEN");
    worker.jobStarted(job);
    worker.onJobFinished(execution("STATUS_LESEN", 0, 1000));
    worker.jobStopped(job);
    worker.onJobFinished(execution("STATUS_LESEN", 1, 2000));
    worker.onJobFinished(execution("STATUS_LESEN", 2, 2001));
    worker.jobStarted(job);
    worker.onJobFinished(execution("STATUS_LESEN", 3, 2002));
    worker.setStopped(true);
    worker.process();

    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.column(QStringLiteral("SELECT jobId FROM job_executions ORDER BY ts")),
        (QVariantList{1, 2, 2, 2}));
    QCOMPARE(reader.column(QStringLiteral("SELECT endTime > 0 FROM jobs ORDER BY id")),
        (QVariantList{1, 0}));
    QVERIFY2(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty(),
        qPrintable(m_log->lines().join(QLatin1Char('\n'))));
}

// A job added on another thread is announced to the writer by a queued event; on a loaded machine
// the runner runs it and the writer writes its runs before that event comes. The runs go into
// the row of the job's stay, opened from the first of them, and the late event opens no second
// row. A source that never queued its job still gets none.
void TestDatabaseWorker::runsWrittenBeforeTheJobWasAnnouncedAreInItsRow()
{
    DatabaseWorker worker;
    CJob job("DME", "STATUS_LESEN");
    job.displayName = "Status lesen";
    job.runningTime = 42;
    bool added = false;
    std::thread([&job, &added] { added = JobQueue::instance()->addJob(job); }).join();
    QVERIFY(added);

    worker.onJobFinished(execution("STATUS_LESEN", 0, 1000));
    worker.onJobFinished(execution("UNQUEUED", 0, 1000));
    worker.onJobFinished(execution("STATUS_LESEN", 1, 1001));
    worker.setStopped(true);
    worker.process();
    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.column(QStringLiteral("SELECT jobId FROM job_executions ORDER BY ts")),
        (QVariantList{1, 1}));
    QCOMPARE(reader.column(QStringLiteral(
                 "SELECT prgName || '/' || name || '/' || displayName || '/' || startTime || '/' "
                 "|| endTime FROM jobs")),
        (QVariantList{QStringLiteral("DME/STATUS_LESEN/Status lesen/1000/0")}));

    // The announcement comes; the next run goes into the same row.
    QCoreApplication::sendPostedEvents(&worker);
    worker.onJobFinished(execution("STATUS_LESEN", 2, 1002));
    worker.process();
    QCOMPARE(reader.column(QStringLiteral("SELECT jobId FROM job_executions ORDER BY ts")),
        (QVariantList{1, 1, 1}));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));

    // Its stay ends and a new one, announced in time, has a row of its own.
    JobQueue::instance()->removeJob(job);
    QVERIFY(JobQueue::instance()->addJob(job));
    worker.onJobFinished(execution("STATUS_LESEN", 3, 2000));
    worker.process();
    QCOMPARE(reader.column(QStringLiteral("SELECT jobId FROM job_executions ORDER BY ts")),
        (QVariantList{1, 1, 1, 2}));
    QCOMPARE(reader.column(QStringLiteral("SELECT endTime > 0 FROM jobs ORDER BY id")),
        (QVariantList{1, 0}));

    // Only the unqueued source's run is lost, and said.
    QCOMPARE(worker.lostExecutions(), quint64(1));
    const QStringList said = m_log->linesStartingWith(QStringLiteral("_Can't get jobid"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(QLatin1String(":UNQUEUED")), qPrintable(said[0]));
}

void TestDatabaseWorker::lockedFileDoesNotHoldTheQueueEvents_data()
{
    QTest::addColumn<bool>("leaves");
    QTest::newRow("a job enters") << false;
    QTest::newRow("a job enters and leaves") << true;
}

// Another program holds the day file for writing while a job enters (and leaves) the queue: the
// events return without waiting for the file, and once it is free the row is written with the
// times the job entered and left, not the times the writer got to them.
void TestDatabaseWorker::lockedFileDoesNotHoldTheQueueEvents()
{
    QFETCH(bool, leaves);
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    auto ended = qScopeGuard([&] { finish(worker, loop); });
    Reader reader(SessionDatabase::dayFilePath());
    Reader other(SessionDatabase::dayFilePath(), QStringLiteral("other-program"));
    QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    auto released = qScopeGuard([&] { other.exec(QStringLiteral("ROLLBACK")); });

    CJob job("DME", "STATUS_LESEN");
    const qint64 beforeStart = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(JobQueue::instance()->addJob(job));
    const qint64 afterStart = QDateTime::currentMSecsSinceEpoch();
    qint64 beforeStop = 0;
    qint64 afterStop = 0;
    if (leaves) {
        beforeStop = QDateTime::currentMSecsSinceEpoch();
        JobQueue::instance()->removeJob(job);
        afterStop = QDateTime::currentMSecsSinceEpoch();
    }
    released.dismiss();
    QVERIFY(other.exec(QStringLiteral("COMMIT")));

    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE %1")
                                                .arg(leaves ? "endTime > 0" : "endTime = 0")),
        qint64(1), writerBound());
    const qint64 start = reader.scalar(QStringLiteral("SELECT startTime FROM jobs"));
    QVERIFY2(start >= beforeStart && start <= afterStart,
        qPrintable(QStringLiteral("started %1 ms after the call began").arg(start - beforeStart)));
    if (leaves) {
        const qint64 end = reader.scalar(QStringLiteral("SELECT endTime FROM jobs"));
        QVERIFY2(end >= beforeStop && end <= afterStop,
            qPrintable(QStringLiteral("ended %1 ms after the call began").arg(end - beforeStop)));
    }
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));
    QVERIFY2(m_log->linesStartingWith(QStringLiteral("Error inserting job")).isEmpty(),
        qPrintable(m_log->lines().join(QLatin1Char('\n'))));
}

void TestDatabaseWorker::jobWithoutARowIsSaidOnce()
{
    // A source that never queued its job publishes reading after reading: the missing row is one
    // cause, said once, not once a reading.
    DatabaseWorker worker;
    CJob queued("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(queued));
    for (int i = 0; i < 300; ++i) {
        worker.onJobFinished(execution("UNQUEUED", i, i));
        worker.onJobFinished(execution("STATUS_LESEN", i, i));
    }
    worker.setStopped(true);
    m_log->clear();
    worker.process();
    const QStringList said = m_log->linesStartingWith(QStringLiteral("_Can't get jobid"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(QLatin1String(":UNQUEUED")), qPrintable(said[0]));
    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions")), qint64(300));
    // The file says where the rowless runs are missing: one mark for the batch, of no row.
    QCOMPARE(lostMarks(reader), QStringList{QStringLiteral("no open row/300/null/0/299")});
    QCOMPARE(worker.lostExecutions(), quint64(300));
}

void TestDatabaseWorker::backlogIsWrittenInBatchesOf1000()
{
    DatabaseWorker worker;
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 2500; ++i)
        worker.onJobFinished(execution("STATUS_LESEN", i, i));
    QCOMPARE(worker.queueCount(), 2500);

    worker.setStopped(true);
    m_log->clear();
    worker.process();

    QStringList batches;
    for (const QString &line : m_log->linesStartingWith(QStringLiteral("_batch:")))
        batches << line.section(QLatin1Char(','), 0, 0);
    QCOMPARE(batches, (QStringList{"_batch:1000", "_batch:1000", "_batch:500"}));
    QCOMPARE(worker.queueCount(), 0);

    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(kCountExecutions), qint64(2500));
    // Numbers follow the queue order without gaps when every job finds its row.
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobNum = ts")),
        qint64(2500));
}

void TestDatabaseWorker::disabledWriterWritesSchemaOnly()
{
    DatabaseWorker worker;
    worker.setEnabled(false);
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 20; ++i)
        publish(execution("STATUS_LESEN", i, i));
    QTRY_COMPARE(worker.drainedCount(), quint64(20));
    QCOMPARE(worker.queueCount(), 0);
    JobQueue::instance()->removeJob(job);

    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")),
        qint64(SessionDatabase::schemaStatements().size()));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(0));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM result_definitions")), qint64(0));
    QCOMPARE(reader.scalar(kCountExecutions), qint64(0));
}

void TestDatabaseWorker::idleWriterKeepsPaceWithTheRing_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("disabled") << false;
    QTest::newRow("stopped, as the settings dialog does it") << true;
}

void TestDatabaseWorker::idleWriterKeepsPaceWithTheRing()
{
    QFETCH(bool, stopped);
    JobResultRing &ring = JobResultRing::instance();
    DatabaseWorker worker;
    std::unique_ptr<Loop> loop;
    worker.setEnabled(false);
    if (stopped) {
        loop = runLoop(&worker);
        worker.stop();
        QTRY_VERIFY(loop->isFinished());
    }
    const quint64 skippedBefore = ring.totalSkipped();
    // More than a lap of the ring while not writing, at a pace the 5 ms drain follows.
    quint64 published = worker.drainedCount();
    for (int chunk = 0; chunk < 20; ++chunk) {
        for (int i = 0; i < 500; ++i)
            publish(execution("STATUS_LESEN", i, i));
        published += 500;
        QTRY_COMPARE(worker.drainedCount(), published);
    }

    worker.setEnabled(true);
    if (stopped)
        worker.start();
    loop = runLoop(&worker);
    CJob job("DME", "IDENT");
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 5; ++i)
        publish(execution("IDENT", i, i));
    finish(worker, loop);

    QCOMPARE(ring.totalSkipped(), skippedBefore);
    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(kCountExecutions), qint64(5));
    // Nothing published meanwhile was kept for later.
    QVERIFY(m_log->linesStartingWith(QStringLiteral("_Can't get jobid")).isEmpty());
}

void TestDatabaseWorker::stopClosesRowsWithExecutionsAndDeletesEmptyOnes()
{
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());

    CJob idle("DME", "IDENT");
    CJob busy("DME", "STATUS_LESEN");
    CJob closed("DME", "FS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(idle));
    QVERIFY(JobQueue::instance()->addJob(busy));
    QVERIFY(JobQueue::instance()->addJob(closed));
    JobQueue::instance()->removeJob(closed); // closed before any execution: stop leaves it alone
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(2),
        writerBound());
    const qint64 idleId = reader.scalar(QStringLiteral("SELECT id FROM jobs WHERE name = 'IDENT'"));
    const qint64 busyId
        = reader.scalar(QStringLiteral("SELECT id FROM jobs WHERE name = 'STATUS_LESEN'"));
    QVERIFY(reader.exec(QStringLiteral(
        "INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (%1, 0, 'LEFTOVER', '')")
                            .arg(idleId)));

    for (int i = 0; i < 10; ++i)
        publish(execution("STATUS_LESEN", i, i));
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(10), 20000);

    // As the settings dialog's stop request does it.
    worker.setEnabled(false);
    worker.stop();
    QVERIFY(worker.isStopped());
    QVERIFY(loop->isFinished());

    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE id = ?"), {idleId}),
        qint64(0));
    QCOMPARE(
        reader.scalar(
            QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = ?"), {idleId}),
        qint64(0));
    QVERIFY(reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE id = ?"), {busyId}) > 0);
    QCOMPARE(reader.scalar(QStringLiteral("SELECT runningTime FROM jobs WHERE id = ?"), {busyId}),
        reader.scalar(
            QStringLiteral("SELECT endTime - startTime FROM jobs WHERE id = ?"), {busyId}));
    QCOMPARE(
        reader.scalar(
            QStringLiteral("SELECT COUNT(*) FROM result_definitions WHERE jobId = ?"), {busyId}),
        qint64(3));
    QVERIFY(reader.scalar(QStringLiteral("SELECT endTime FROM jobs WHERE name = 'FS_LESEN'")) > 0);
    QCOMPARE(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(0));

    // While stopped, the queue's events do not reach the writer.
    JobQueue::instance()->removeJob(idle);
    JobQueue::instance()->removeJob(busy);
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(2));

    // The settings dialog's start request.
    worker.setEnabled(true);
    worker.start();
    QVERIFY(!worker.isStopped());
    loop = runLoop(&worker);
    QVERIFY(JobQueue::instance()->addJob(busy));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        writerBound());
    const qint64 newId = reader.scalar(QStringLiteral("SELECT id FROM jobs WHERE endTime = 0"));
    QVERIFY(newId > busyId);
    for (int i = 0; i < 3; ++i)
        publish(execution("STATUS_LESEN", i, i));
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(
            QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = ?"), {newId}),
        qint64(3), 20000);
    finish(worker, loop);
}

void TestDatabaseWorker::jobsStillQueuedAtAStartGetNewRows()
{
    // Stopped and started from the settings while a job runs on: its runs after the start go into
    // a new row of their own, none is lost.
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    Reader reader(SessionDatabase::dayFilePath());
    CJob busy("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(busy));
    for (int i = 0; i < 4; ++i)
        publish(execution("STATUS_LESEN", i, i));
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(4), writerBound());
    worker.setEnabled(false);
    worker.stop();
    const qint64 firstId = reader.scalar(QStringLiteral("SELECT id FROM jobs"));

    worker.setEnabled(true);
    worker.start();
    loop = runLoop(&worker);
    for (int i = 4; i < 7; ++i)
        publish(execution("STATUS_LESEN", i, i));
    finish(worker, loop);

    QCOMPARE(reader.scalar(kCountExecutions), qint64(7));
    QCOMPARE(worker.lostExecutions(), quint64(0));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(2));
    const qint64 secondId
        = reader.scalar(QStringLiteral("SELECT id FROM jobs WHERE id <> ?"), {firstId});
    QCOMPARE(reader.scalar(
                 QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = ?"), {secondId}),
        qint64(3));
}

void TestDatabaseWorker::virtualJobsHaveTheirOwnRows()
{
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    CJob first("DME", "STATUS_LESEN");
    first.virtualName = "V_OIL";
    CJob second("DME", "STATUS_LESEN");
    second.virtualName = "V_WATER";
    QVERIFY(JobQueue::instance()->addJob(first));
    QVERIFY(JobQueue::instance()->addJob(second));
    for (int i = 0; i < 6; ++i) {
        publish(execution("STATUS_LESEN", i, i, "V_WATER"));
        if (i < 4)
            publish(execution("STATUS_LESEN", i, i, "V_OIL"));
    }
    Reader reader(SessionDatabase::dayFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(10), 20000);
    finish(worker, loop);

    QCOMPARE(reader.column(QStringLiteral("SELECT virtualName FROM jobs ORDER BY id")),
        (QVariantList{QStringLiteral("V_OIL"), QStringLiteral("V_WATER")}));
    QCOMPARE(reader.column(QStringLiteral("SELECT name FROM jobs ORDER BY id")),
        (QVariantList{QStringLiteral("STATUS_LESEN"), QStringLiteral("STATUS_LESEN")}));
    QCOMPARE(reader.column(QStringLiteral(
                 "SELECT COUNT(*) FROM job_executions GROUP BY jobId ORDER BY jobId")),
        (QVariantList{4, 6}));
}

void TestDatabaseWorker::aSecondLoopTakesOverFromTheFirst()
{
    DatabaseWorker worker;
    auto first = runLoop(&worker);
    // The first loop owns the loop state and waits for work before the second one comes.
    QTRY_VERIFY(!m_log->linesStartingWith(QStringLiteral("m_stop=0")).isEmpty());
    auto second = runLoop(&worker);
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), 20000);
    // The second one runs on: it writes everything below.

    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    for (int i = 0; i < 60; ++i)
        publish(execution("STATUS_LESEN", i, i));
    Reader reader(SessionDatabase::dayFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(60), 20000);
    worker.flushRingBuffer();
    worker.setStopped(true);
    first->waitForFinished();
    second->waitForFinished();
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(DISTINCT jobNum) FROM job_executions")),
        qint64(60));
}

void TestDatabaseWorker::busyFileIsRetried()
{
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    publish(execution("STATUS_LESEN", 0, 0));
    Reader reader(SessionDatabase::dayFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(1), 20000);

    // Another writer holds the file longer than one attempt's busy wait (5 s), shorter than two.
    Reader other(SessionDatabase::dayFilePath(), QStringLiteral("other-writer"));
    QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    for (int i = 1; i <= 5; ++i)
        publish(execution("STATUS_LESEN", i, i));
    QTRY_COMPARE_WITH_TIMEOUT(worker.queueCount(), 0, 20000);
    // Held until the first attempt has given up on the busy file; the retry then gets it.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_log->linesStartingWith(QStringLiteral("_Retrying batch of 5 executions")).isEmpty(),
        20000);
    QVERIFY(other.exec(QStringLiteral("COMMIT")));

    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(6), 20000);
    finish(worker, loop);
    QCOMPARE(worker.lostExecutions(), quint64(0));
    QVERIFY(!m_log->linesStartingWith(QStringLiteral("_Retrying batch of 5 executions")).isEmpty());
}

void TestDatabaseWorker::failingBatchIsLoggedWithItsCount()
{
    DatabaseWorker worker;
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    Reader reader(SessionDatabase::dayFilePath());
    QVERIFY(reader.exec(QStringLiteral(
        "CREATE TRIGGER poison BEFORE INSERT ON job_executions WHEN NEW.vals LIKE '%POISON%' "
        "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END")));

    JobPtr poisoned = execution("STATUS_LESEN", 1, 1);
    poisoned->resultAt(2).text = QStringLiteral("POISON");
    worker.onJobFinished(execution("STATUS_LESEN", 0, 0));
    worker.onJobFinished(poisoned);
    worker.onJobFinished(execution("STATUS_LESEN", 2, 2));
    worker.setStopped(true);
    worker.process();

    QCOMPARE(worker.lostExecutions(), quint64(3));
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("_Retrying batch of 3 executions")).size(), 1);
    const QStringList lost = m_log->linesStartingWith(
        QStringLiteral("_Error inserting execution batch: 3 executions lost"));
    QCOMPARE(lost.size(), 1);
    QVERIFY(lost.first().contains(QStringLiteral("poisoned row")));
    QCOMPARE(reader.scalar(kCountExecutions), qint64(0));
    // The file takes the mark of the batch it refused: its row, its span.
    QCOMPARE(lostMarks(reader), QStringList{QStringLiteral("write failed/3/1/0/2")});

    // The next batch is written, definitions included, once the file accepts rows again.
    QVERIFY(reader.exec(QStringLiteral("DROP TRIGGER poison")));
    worker.setStopped(false);
    worker.onJobFinished(execution("STATUS_LESEN", 3, 3));
    worker.setStopped(true);
    worker.process();
    QCOMPARE(reader.scalar(kCountExecutions), qint64(1));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM result_definitions")), qint64(3));
}

void TestDatabaseWorker::fullDiskIsSaidOnceAndCountedTruly()
{
    DatabaseWorker worker;
    CJob stored("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(stored));
    for (int i = 0; i < 10; ++i)
        worker.onJobFinished(execution("STATUS_LESEN", i, i));
    worker.setStopped(true);
    worker.process();
    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(kCountExecutions), qint64(10));
    m_log->clear();

    {
        FileSizeLimit full(0);
        if (!full.isActive())
            QSKIP("the file size limit cannot be set here");
        // A job added now gets no row; its executions are lost as well as the stored job's.
        CJob unstored("DME", "FS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(unstored));
        worker.setStopped(false);
        for (int i = 0; i < 2500; ++i) {
            worker.onJobFinished(execution("STATUS_LESEN", 100 + i, 100 + i));
            worker.onJobFinished(execution("FS_LESEN", i, 100 + i));
        }
        worker.setStopped(true);
        worker.process();
    }
    QCOMPARE(worker.lostExecutions(), quint64(5000));
    // One cause, said once, by the first statement it met: the disk, not a parameter count.
    QVERIFY2(
        m_log->linesStartingWith(QStringLiteral("Error inserting job DME:FS_LESEN: ")).size() == 1,
        qPrintable(m_log->lines().join('\n')));
    const QString said
        = m_log->linesStartingWith(QStringLiteral("Error inserting job DME:FS_LESEN: ")).first();
    // "database or disk is full" on a full disk, "disk I/O error" over the file size limit.
    QVERIFY2(said.contains(QLatin1String("disk")), qPrintable(said));
    QVERIFY(!m_log->lines().join('\n').contains(QLatin1String("Parameter count mismatch")));
    QCOMPARE(
        m_log->linesStartingWith(QStringLiteral("_Error inserting execution batch")).size(), 0);
    // Five batches of 1000, each tried twice; said once in all.
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("_Retrying batch")).size(), 5);
    QCOMPARE(reader.scalar(kCountExecutions), qint64(10));

    // Room again: the stored job's executions go in, the count of the lost stays as it was.
    worker.setStopped(false);
    for (int i = 0; i < 5; ++i)
        worker.onJobFinished(execution("STATUS_LESEN", 5000 + i, 5000 + i));
    worker.setStopped(true);
    worker.process();
    QCOMPARE(reader.scalar(kCountExecutions), qint64(15));
    QCOMPARE(worker.lostExecutions(), quint64(5000));
    // What was lost while the file took nothing is marked once it takes rows again, in one mark:
    // the rows of both jobs failed alike.
    QCOMPARE(lostMarks(reader), QStringList{QStringLiteral("write failed/5000/null/100/2599")});
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("session database: writes go through again"))
                 .size(),
        1);
}

void TestDatabaseWorker::fullQueueDropsTheOldestAndCountsThem()
{
    // A writer that falls behind a burst: the queue keeps its bound, the oldest go, and what went
    // is counted as lost and said once.
    DatabaseWorker worker;
    worker.setMaxQueuedJobs(100);
    CJob stored("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(stored));
    m_log->clear();
    for (int i = 0; i < 250; ++i)
        worker.onJobFinished(execution("STATUS_LESEN", i, 1000 + i));
    QCOMPARE(worker.queueCount(), 100);
    QCOMPARE(worker.lostExecutions(), quint64(150));
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("_Session database queue full")).size(), 1);
    worker.setStopped(true);
    worker.process();
    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(reader.scalar(kCountExecutions), qint64(100));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT MIN(ts) FROM job_executions")), qint64(1150));
    QCOMPARE(worker.lostExecutions(), quint64(150));
    // The drops of the one job are one mark in its row, before what was kept.
    QCOMPARE(lostMarks(reader), QStringList{QStringLiteral("writer queue full/150/1/1000/1149")});
}

void TestDatabaseWorker::heldDrainOverrunBySourcesCountsEveryLoss()
{
    // Sixteen sources flood the ring while the drain (on its thread) is held: the ring skips what
    // it cannot hold, and the small queue drops what the writer has not taken. Either way the run
    // is counted lost, in one figure, and said naming the day database.
    constexpr int PerSource = 2000;
    JobResultRing &ring = JobResultRing::instance();
    DatabaseWorker worker;
    worker.setMaxQueuedJobs(1000);
    const quint64 headAtStart = ring.head();
    auto loop = runLoop(&worker);
    for (int s = 0; s < morvatest::FloodPublishers; ++s) {
        CJob source("DME", "SOURCE_" + std::to_string(s));
        QVERIFY(JobQueue::instance()->addJob(source));
    }
    m_log->clear();

    quint64 published = 0;
    const bool heldThrough = dbtest::whileDrainHeld(worker, [&] {
        published = morvatest::floodRing(
            ring, morvatest::FloodPublishers, PerSource, [](int source, int i) {
                const std::string name = "SOURCE_" + std::to_string(source);
                return execution(name.c_str(), i, 1000 + i);
            });
    });
    QVERIFY(heldThrough);
    QCOMPARE(ring.head() - headAtStart, published);
    finish(worker, loop);

    Reader reader(SessionDatabase::dayFilePath());
    const qint64 stored = reader.scalar(kCountExecutions);
    QCOMPARE(quint64(stored), worker.storedExecutions());
    QCOMPARE(quint64(stored) + worker.lostExecutions(), published);
    // The drain read the last lap the ring held.
    QCOMPARE(worker.skippedByRing(), published - JobResultRing::SlotCount);
    // The file itself accounts for every run: its rows and its marks add up to the published,
    // the ring's hole is one mark, and the full queue's drops are a mark a bunch at most.
    QCOMPARE(quint64(stored + reader.scalar(kSumLost)), published);
    QCOMPARE(quint64(reader.scalar(QStringLiteral("SELECT SUM(count) FROM lost_executions WHERE "
                                                  "cause = 'ring overran the writer'"))),
        worker.skippedByRing());
    QCOMPARE(reader.scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM lost_executions WHERE cause = 'ring overran the writer'")),
        qint64(1));
    QVERIFY(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM lost_executions")) - 1
        <= qint64(JobResultRing::SlotCount / DatabaseWorker::DrainBunch) + 1);
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM lost_executions WHERE fromTs > "
                                          "toTs OR fromTs < 1000 OR toTs >= %1")
                               .arg(1000 + PerSource)),
        qint64(0));
    const QStringList said = m_log->linesStartingWith(QStringLiteral("The day database lost "));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith(QStringLiteral("The day database lost %1 runs: ")
                                         .arg(published - JobResultRing::SlotCount)),
        qPrintable(said.first()));
}

void TestDatabaseWorker::ringGapIsMarkedBetweenTheRunsAroundIt()
{
    // The drain read a run at 900, then fell a lap and seven runs behind: the mark spans from the
    // run read before the hole to the first one read after it, and names no job.
    DatabaseWorker worker;
    CJob job("DME", "STATUS_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    const bool heldThrough = dbtest::whileDrainHeld(worker, [&] {
        publish(execution("STATUS_LESEN", 0, 900));
        worker.drainRingBuffer();
        const int behind = int(JobResultRing::SlotCount) + 7;
        for (int i = 0; i < behind; ++i)
            publish(execution("STATUS_LESEN", i, 1000 + i));
        worker.drainRingBuffer();
    });
    QVERIFY(heldThrough);
    worker.setStopped(true);
    worker.process();

    Reader reader(SessionDatabase::dayFilePath());
    QCOMPARE(lostMarks(reader),
        QStringList{QStringLiteral("ring overran the writer/7/null/900/1007")});
    QCOMPARE(reader.scalar(kCountExecutions), qint64(1 + JobResultRing::SlotCount));
    QCOMPARE(worker.lostExecutions(), quint64(7));
}

void TestDatabaseWorker::failureFromTheStartSaysOnlyItsCause_data()
{
    QTest::addColumn<bool>("missingFolder");
    QTest::newRow("full disk from the start") << false;
    QTest::newRow("missing log folder") << true;
}

void TestDatabaseWorker::failureFromTheStartSaysOnlyItsCause()
{
    // A job that starts, runs and stops on a session database that never took a byte: every line
    // said names a cause, none is a parameter count or an empty cause after a colon.
    QFETCH(bool, missingFolder);
    std::unique_ptr<FileSizeLimit> full;
    if (missingFolder) {
        SessionDatabase::setFolder(m_dir->filePath(QStringLiteral("no/such/folder")));
    } else {
        full = std::make_unique<FileSizeLimit>(0);
        if (!full->isActive())
            QSKIP("the file size limit cannot be set here");
    }
    {
        DatabaseWorker worker;
        CJob job("DME", "STATUS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(job));
        for (int i = 0; i < 10; ++i)
            worker.onJobFinished(execution("STATUS_LESEN", i, i));
        worker.setStopped(true);
        worker.process();
        JobQueue::instance()->removeJob(job);
        QCOMPARE(worker.lostExecutions(), quint64(10));
    }
    full.reset();
    const QStringList lines = m_log->lines();
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QLatin1String("Parameter count mismatch")), qPrintable(all));
    // An empty cause shows as a colon with nothing after it.
    QVERIFY2(!all.contains(QLatin1String(":  (")), qPrintable(all));
    for (const QString &line : lines)
        QVERIFY2(!line.startsWith(QLatin1String("Can't")) || !line.trimmed().endsWith(':'),
            qPrintable(all));
    // The first failure says the cause: the folder, or the disk (the tables could not be made).
    QVERIFY2(!all.contains(QLatin1String("no cause given")), qPrintable(all));
    const QStringList said = m_log->linesStartingWith(missingFolder
            ? QStringLiteral("cannot open the session database")
            : QStringLiteral("cannot make the tables of "));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(missingFolder ? QLatin1String("no/such/folder does not exist")
                                            : QLatin1String("disk")),
        qPrintable(all));
}

void TestDatabaseWorker::unreachableDeviceEndsItsRowAtItsLastReading_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QList<DeviceEvent>>("events");
    QTest::addColumn<bool>("windowCloses");
    QTest::addColumn<QList<qint64>>("ends");
    QTest::addColumn<QVariantList>("executions");
    QTest::addColumn<qint64>("backAt"); // the second row's start, the device's first reading back

    const int outage = ExternalSourceRegistry::OutageStatus;
    QTest::newRow("silent, then back")
        << QByteArray("PLX")
        << QList<DeviceEvent>{{0, 0}, {100, 0}, {200, 0}, {2200, outage}, {5000, 0}, {5100, 0}}
        << false << QList<qint64>{200, kStillOpen} << QVariantList{4, 2} << qint64(5000);
    QTest::newRow("never reached") << QByteArray("PLX") << QList<DeviceEvent>{{50, outage}} << false
                                   << QList<qint64>{50} << QVariantList{1} << qint64(-1);
    QTest::newRow("two outages, then back")
        << QByteArray("PLX") << QList<DeviceEvent>{{0, 0}, {100, outage}, {200, outage}, {300, 0}}
        << false << QList<qint64>{0, kStillOpen} << QVariantList{3, 1} << qint64(300);
    QTest::newRow("window closed while the device is away")
        << QByteArray("PLX") << QList<DeviceEvent>{{0, 0}, {100, outage}} << true
        << QList<qint64>{0} << QVariantList{2} << qint64(-1);
    QTest::newRow("window closed after the device came back")
        << QByteArray("PLX") << QList<DeviceEvent>{{0, 0}, {100, outage}, {300, 0}} << true
        << QList<qint64>{0, kEndedWhenItsWindowClosed} << QVariantList{2, 1} << qint64(300);
    // The status means an outage only for a device's job: an ECU job failing with it runs on.
    QTest::newRow("ECU job with the same status")
        << QByteArray("DME") << QList<DeviceEvent>{{0, 0}, {100, outage}, {200, 0}} << false
        << QList<qint64>{kStillOpen} << QVariantList{3} << qint64(-1);
}

void TestDatabaseWorker::unreachableDeviceEndsItsRowAtItsLastReading()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QList<DeviceEvent>, events);
    QFETCH(bool, windowCloses);
    QFETCH(QList<qint64>, ends);
    QFETCH(QVariantList, executions);
    QFETCH(qint64, backAt);

    ExternalSourceRegistry::instance()->add(QStringLiteral("PLX"));
    DatabaseWorker worker;
    auto loop = runLoop(&worker);
    const auto finished = qScopeGuard([&] { finish(worker, loop); });
    Reader reader(SessionDatabase::dayFilePath());

    CJob queued(ecu.toStdString(), "DEVICE_DATA");
    queued.displayName = "Device";
    QVERIFY(JobQueue::instance()->addJob(queued));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (const DeviceEvent &event : events) {
        JobPtr job(new CJob(ecu.toStdString(), "DEVICE_DATA"));
        job->lastExecTime = start + event.atMs;
        if (event.status == 0)
            job->addResult(dbtest::longResult("AFR", 147, "AFR"));
        else
            job->errorText = "silent";
        publish(job, event.status);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(kCountExecutions), qint64(events.size()), 20000);
    const QString endsQuery = QStringLiteral(
        "SELECT CASE WHEN endTime = 0 THEN -1 ELSE endTime - ? END FROM jobs ORDER BY id");
    const auto endsNow = [&] {
        QList<qint64> now;
        for (const QVariant &end : reader.column(endsQuery, {start}))
            now.append(end.toLongLong());
        return now;
    };
    QList<qint64> before = ends;
    if (windowCloses)
        std::replace(before.begin(), before.end(), kEndedWhenItsWindowClosed, kStillOpen);
    QTRY_COMPARE_WITH_TIMEOUT(endsNow(), before, 20000);

    if (windowCloses) {
        const qint64 closedAt = QDateTime::currentMSecsSinceEpoch() - start;
        JobQueue::instance()->removeJob(queued);
        QTRY_VERIFY_WITH_TIMEOUT(!endsNow().contains(kStillOpen), writerBound());
        const QList<qint64> after = endsNow();
        QCOMPARE(after.size(), ends.size());
        for (int i = 0; i < ends.size(); ++i) {
            if (ends[i] == kEndedWhenItsWindowClosed)
                QVERIFY2(after[i] >= closedAt, qPrintable(QString::number(after[i])));
            else
                QCOMPARE(after[i], ends[i]);
        }
    }
    // Each row's running time is its own span, and a row opened by the device's return starts at
    // that reading.
    QCOMPARE(
        reader.scalar(QStringLiteral(
            "SELECT COUNT(*) FROM jobs WHERE endTime > 0 AND runningTime <> endTime - startTime")),
        qint64(0));
    if (backAt >= 0)
        QCOMPARE(reader.scalar(
                     QStringLiteral("SELECT startTime - ? FROM jobs ORDER BY id LIMIT 1 OFFSET 1"),
                     {start}),
            backAt);
    QCOMPARE(reader.column(QStringLiteral(
                 "SELECT COUNT(*) FROM job_executions GROUP BY jobId ORDER BY jobId")),
        executions);
    QCOMPARE(reader.column(QStringLiteral("SELECT DISTINCT displayName FROM jobs")),
        (QVariantList{QStringLiteral("Device")}));
}

QTEST_GUILESS_MAIN(TestDatabaseWorker)
#include "tst_databaseworker.moc"
