// The scripting service's session queries on real day files written by the application's session
// writer: today's file, two older ones and a damaged one; the newest session (a running one
// included), field selection, limits, the search across files by id and date, the error answers,
// and read-only access: no query creates a file, and every connection is gone afterwards.

#include "scripting/scriptingservice.h"

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "servicelog.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Call = std::function<QJsonObject(ScriptingService &)>;

// Turns a whole envelope into its JSON text, so that one comparison covers every key and value.
// The object holds its keys in alphabetical order, which is why the expected texts put "error"
// before "ok" and "ok" before "result".
QString text(const QJsonObject &envelope)
{
    return QString::fromUtf8(ScriptingService::toJson(envelope));
}

// An error envelope has no "result", which gives an empty object here. Lookups on it then yield
// undefined, 0 or an empty list, so a test that expected an answer fails at its comparison.
QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// Both names follow the yyyy_MM_dd pattern of the day files, so a query with the date 2025-03-14
// has to arrive at kOlder. The tests depend on these names staying in step with the dates they
// pass.
const QString kOldest = QStringLiteral("2025_01_10.db");
const QString kOlder = QStringLiteral("2025_03_14.db");

// One execution of ecu/job as the runner publishes it: a counter, a real and a text result.
JobPtr execution(const std::string &ecu, const std::string &job, qint32 counter, qint64 ts)
{
    JobPtr done(new CJob(ecu, job));
    // This time comes back as the "timestamp" of the sample, and the tests use small numbers such
    // as 4004 to tell the executions apart.
    done->lastExecTime = ts;
    // The order in which results are added is the order of the stored values: counter 4 is
    // answered as [4,13.5,"OKAY"]. Reordering them would break the expected texts, and also the
    // worker test, which takes the first value for the counter.
    CJobResult count;
    count.name = "STAT_COUNTER";
    count.format = CJobResult::FormatLong;
    count.longValue = counter;
    done->addResult(count);
    CJobResult real;
    real.name = "STAT_VOLTAGE";
    real.format = CJobResult::FormatReal;
    real.realValue = 13.5;
    done->addResult(real);
    CJobResult status;
    status.name = "JOB_STATUS";
    status.format = CJobResult::FormatText;
    status.text = QStringLiteral("OKAY");
    done->addResult(status);
    return done;
}

// First column of the first row as a number, or -1 when the file cannot be opened, the statement
// fails or there is no row. The -1 lets the polling in Writer treat a table that does not exist
// yet as "not there yet", distinct from a table with 0 rows.
qint64 scalar(const QString &path, const QString &sql)
{
    qint64 value = -1;
    {
        // The inner block ends the query and the connection object before removeDatabase. Qt
        // requires that: removing a connection that is still referenced gives a warning and leaves
        // its queries unusable.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-scalar"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-scalar"));
    return value;
}

// Runs the statements in order on one connection and skips the rest after the first failure. There
// is no surrounding transaction, so what ran before the failure stays in the file. When the file
// cannot be opened, nothing runs and the answer is false.
bool execAll(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-exec"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(sql)) {
                qWarning() << sql << query.lastError().text();
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-exec"));
    return ok;
}

bool setModified(const QString &path, const QDateTime &when)
{
    // setFileTime needs an open file. ReadWrite leaves the content as it is, whereas WriteOnly
    // alone would truncate the database.
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// The application's session writer on today's file of the session folder: each session is one
// stay of a job in the job queue, with the executions written before it leaves.
class Writer
{
public:
    Writer()
        : m_loop([this] { m_worker.process(); })
    {
    }
    // The loop has to be told to stop before the join, and a std::thread must be joined before it
    // is destroyed or the program terminates. Once a Writer has gone out of scope its loop has
    // returned, which is why the tests move or replace day files only after the block that holds
    // it.
    ~Writer()
    {
        m_worker.setStopped(true);
        m_loop.join();
    }

    // False when the executions did not reach the file.
    bool session(const std::string &ecu, const std::string &job,
        const QList<qint64> &timestamps = {}, bool keepRunning = false)
    {
        // Sessions follow one another in time, so that the newest one is plain.
        const qint64 after = m_lastStart;
        while (QDateTime::currentMSecsSinceEpoch() <= after)
            QThread::yieldCurrentThread();
        // The same CJob is used to enter and to leave the queue. If the queue refuses it, the
        // method returns before anything is counted, so m_executions still matches the file.
        CJob queued(ecu, job);
        if (!JobQueue::instance()->addJob(queued))
            return false;
        // Taken after addJob has returned, so it is not earlier than a time read during that call.
        // The next session waits until the clock has gone past it and therefore starts at least a
        // millisecond later.
        m_lastStart = QDateTime::currentMSecsSinceEpoch();
        // The counter is the position in the list: {3000, 3001} gives the samples 3000 with 0 and
        // 3001 with 1.
        for (qsizetype i = 0; i < timestamps.size(); ++i)
            m_worker.onJobFinished(execution(ecu, job, qint32(i), timestamps.at(i)));
        // The total is kept over the whole life of the Writer and compared with the whole table.
        // In initTestCase the last Writer waits for 0 through 13 sessions, then for 2, then for 2
        // + 5 = 7. A Writer must therefore begin on a day file without executions; with rows
        // already there the counts would not meet.
        m_executions += timestamps.size();
        const QString path = SessionDatabase::dayFilePath();
        // The worker writes on its own thread, so the file is polled until the count is right or
        // the bound runs out. A first session without timestamps waits for 0, which scalar answers
        // only once the table exists.
        if (!QTest::qWaitFor(
                [&] {
                    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM job_executions"))
                        == m_executions;
                },
                morvatest::waitBound(20000)))
            return false;
        // Leaving the queue is what ends the session. With keepRunning the job stays queued, its
        // row keeps endTime 0, and the test has to take it out of the queue later.
        if (!keepRunning)
            JobQueue::instance()->removeJob(queued);
        return true;
    }

    // One run of ecu/job for caller outside the queue (as the runner's one-shot lane publishes
    // it): a session of its own; false when it did not reach the file.
    bool once(const std::string &ecu, const std::string &job, const std::string &caller)
    {
        JobPtr run = execution(ecu, job, 0, QDateTime::currentMSecsSinceEpoch());
        // The caller has to be set before the run is handed over, since the worker may write it at
        // once from its own thread. It is the text that listSessions answers as "caller".
        run->caller = caller;
        m_worker.onJobFinished(run);
        ++m_executions;
        return stored();
    }

    // More executions of a session still running (session(..., true)), its counter going on from
    // first; false when they did not reach the file.
    bool more(const std::string &ecu, const std::string &job, qint32 first,
        const QList<qint64> &timestamps)
    {
        // Going on from first keeps the counters in line with the earlier executions: after {1, 2}
        // with counters 0 and 1, first 2 with {3, 4} gives 3 the counter 2 and 4 the counter 3.
        for (qsizetype i = 0; i < timestamps.size(); ++i)
            m_worker.onJobFinished(execution(ecu, job, first + qint32(i), timestamps.at(i)));
        m_executions += timestamps.size();
        return stored();
    }

private:
    // Waits until every execution handed over is in today's file; false when they did not all
    // reach it.
    bool stored() const
    {
        // The path is worked out at the time of the call from the folder set at that moment, so
        // the folder must not be switched while a Writer is still in use.
        const QString path = SessionDatabase::dayFilePath();
        return QTest::qWaitFor(
            [&] {
                return scalar(path, QStringLiteral("SELECT COUNT(*) FROM job_executions"))
                    == m_executions;
            },
            morvatest::waitBound(20000));
    }

    // Must stay declared before m_loop. Members are built in this order and destroyed in reverse,
    // so the worker exists before the thread enters process() and outlives the thread object.
    DatabaseWorker m_worker;
    std::thread m_loop;
    qint64 m_lastStart = 0;
    // Executions handed to the worker so far, over all sessions of this Writer. It is a qint64 so
    // that it compares directly with what scalar returns.
    qint64 m_executions = 0;
};

} // namespace

// Makes Call usable as a column type of the test tables. The macro specialises a Qt template and
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class TstScriptingServiceSessions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once before the first test and cleanupTestCase once after the
    // last. The files built there are shared, so a test that wants other content works in a
    // temporary folder of its own.
    void initTestCase();
    void cleanupTestCase();
    // Runs before every test function and before each data row, so a folder switched by one test
    // does not carry over to the next.
    void init();

    void getSession_data();
    void getSession();
    void sessionQueriesReadWhileTheWriterWrites();
    void workerKeepsItsReaderTrue();
    void listSessions_data();
    void listSessions();
    void sessionObject();
    void listedSessionsSayWhoAsked_data();
    void listedSessionsSayWhoAsked();
    void getSessionById_data();
    void getSessionById();
    void noFileForToday();
    void damagedFiles();
    void logLines();

private:
    // The bare file name, as the error messages give it. The log line for a missing file has the
    // full path instead.
    QString dayFile() const { return SessionDatabase::fileName(QDate::currentDate()); }

    // Shared folder with the three day files that initTestCase builds. The expected session ids
    // and counts come from exactly these files, so adding a session there changes many rows
    // further down.
    QTemporaryDir m_dir;
    // Today's file with sessions of several callers beside a file of an earlier version.
    QTemporaryDir m_callers;
    // Obtained from ScriptingService::instance() and not deleted here.
    ScriptingService *m_service = nullptr;
    std::unique_ptr<LogCapture> m_log;
    SettingsFolder m_settings;
};

void TstScriptingServiceSessions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SessionDatabase::setFolder(m_dir.path());
    // The writer writes today's file, so an older day is made by writing today's and renaming it.
    // The "-wal" and "-shm" files belong to the database and must move along: rows may still be in
    // the log, and a log left behind would lie beside the next file begun at today's path.
    const auto moveTodayTo = [this](const QString &name) {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString from = SessionDatabase::dayFilePath() + QLatin1String(suffix);
            if (QFile::exists(from))
                QVERIFY(QFile::rename(from, m_dir.filePath(name + QLatin1String(suffix))));
        }
    };

    {
        Writer oldest;
        // Ids 1 to 5, without executions. Session 40 is added by hand afterwards, since the writer
        // would not produce its odd values.
        for (int i = 0; i < 5; ++i)
            QVERIFY(oldest.session("DME", "STATUS_LESEN"));
    }
    moveTodayTo(kOldest);
    // A session whose executions have more values than names, a gap in the indexes and value
    // texts that are no array (session 40, an id that no newer file has).
    QVERIFY(execAll(m_dir.filePath(kOldest),
        {"INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime, virtualName) "
         "VALUES (40, 'CRAFT', 'X', '', 1000, 2000, '')",
            "INSERT INTO result_definitions (jobId, idx, name) VALUES (40, 0, 'A'), (40, 2, 'C')",
            "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES "
            "(40, 1, 10, '[1,2,3,4]'), (40, 2, 11, 'not json'), (40, 3, 12, '{\"A\":1}'), (40, 4, "
            "13, '[5]')"}));

    {
        Writer older;
        // Takes the ids 1 to 12, so that the IDENT session below gets 13. Its three executions
        // have the counters 0, 1 and 2.
        for (int i = 0; i < 12; ++i)
            QVERIFY(older.session("DME", "STATUS_LESEN"));
        QVERIFY(older.session("MSD80", "IDENT", {1000, 1001, 1002})); // session 13
    }
    moveTodayTo(kOlder);

    {
        Writer today;
        // Thirteen sessions without executions, so id 13 is in this file and in kOlder with
        // different content. That shows which file a search by id has taken: DME with no samples
        // here, MSD80 with three there.
        for (int i = 0; i < 13; ++i)
            QVERIFY(today.session("DME", "STATUS_LESEN"));
        QVERIFY(today.session("DME", "STATUS_LESEN", {3000, 3001})); // 14
        QVERIFY(today.session(
            "DME", "STATUS_LESEN", {4000, 4001, 4002, 4003, 4004}, true)); // 15, running
    }
    // The files are taken newest first by their modification times.
    QVERIFY(setModified(m_dir.filePath(kOldest), QDateTime::currentDateTime().addDays(-2)));
    // The files were all written within this run, so without set times their order would depend on
    // when each was last touched. With them the order is today's, then kOlder, then kOldest.
    QVERIFY(setModified(m_dir.filePath(kOlder), QDateTime::currentDateTime().addDays(-1)));
    // Checks the ground the later tests stand on: session 15 is still running with endTime 0, and
    // session 14 has ended. A failed read would give -1 and match neither check.
    QCOMPARE(scalar(SessionDatabase::dayFilePath(),
                 QStringLiteral("SELECT endTime FROM jobs WHERE id = 15")),
        qint64(0));
    QVERIFY(scalar(SessionDatabase::dayFilePath(),
                QStringLiteral("SELECT endTime FROM jobs WHERE id = 14"))
        > 0);

    QVERIFY(m_callers.isValid());
    SessionDatabase::setFolder(m_callers.path());
    {
        Writer today;
        QVERIFY(today.session("GS19", "STATUS_LESEN", {5000}));
        // Runs outside the queue carry their own caller, while the session before went through the
        // queue and is listed as "queue". Each has a different ECU and job, so a filter finds
        // exactly one.
        QVERIFY(today.once("DME", "IDENT", "mcp"));
        QVERIFY(today.once("EGS", "FS_LESEN", "script"));
    }
    // Written before jobs said who asked: no caller column, and nobody has added it since.
    QVERIFY(execAll(m_callers.filePath(kOldest),
        {"CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name TEXT,"
         "displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName "
         "TEXT)",
            "INSERT INTO jobs (prgName, name, displayname, startTime, endTime, runningTime, "
            "virtualName) VALUES ('KOMBI', 'IDENT', '', 1000, 2000, 1000, '')"}));
    SessionDatabase::setFolder(m_dir.path());

    m_log = captureServiceLog();
    m_service = ScriptingService::instance();
}

void TstScriptingServiceSessions::cleanupTestCase()
{
    // Sessions started with keepRunning are still queued at this point. The queue is a shared
    // instance, so they are taken out here.
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    SessionDatabase::setFolder(QString());
}

void TstScriptingServiceSessions::init()
{
    SessionDatabase::setFolder(m_dir.path());
    // logLines compares the complete log, so lines left by an earlier test would make it fail.
    m_log->clear();
}

// Each row holds a call and the complete text of its answer. The calls go to today's file, where
// the newest DME/STATUS_LESEN session is 15 with the timestamps 4000 to 4004 and the counters 0 to
// 4.
void TstScriptingServiceSessions::getSession_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    // One sample with all its values: sample(4004, 4) gives
    // {"timestamp":4004,"values":[4,13.5,"OKAY"]}. The last two are the fixed results of
    // execution().
    const auto sample = [](qint64 ts, int counter) {
        return QStringLiteral(R"({"timestamp":%1,"values":[%2,13.5,"OKAY"]})").arg(ts).arg(counter);
    };
    QTest::newRow("newest session, running, newest samples first")
        << Call([](ScriptingService &s) {
               return s.getSession("DME", "STATUS_LESEN", QString(), 3);
           })
        << R"({"ok":true,"result":{"count":3,"ecu":"DME","fieldName":"","jobName":"STATUS_LESEN","samples":[)"
            + sample(4004, 4) + "," + sample(4003, 3) + "," + sample(4002, 2) + "]}}";
    // With a field the sample has a single "value" in place of the "values" list.
    QTest::newRow("one field") << Call([](ScriptingService &s) {
        return s.getSession("DME", "STATUS_LESEN", "STAT_COUNTER", 2);
    }) << R"({"ok":true,"result":{"count":2,"ecu":"DME","fieldName":"STAT_COUNTER","jobName":"STATUS_LESEN","samples":[{"timestamp":4004,"value":4},{"timestamp":4003,"value":3}]}})";
    // Field names are compared with case, so this one matches nothing. That is not an error: the
    // sample comes with all its values, and fieldName repeats what was asked.
    QTest::newRow("a field the job does not have")
        << Call([](ScriptingService &s) {
               return s.getSession("DME", "STATUS_LESEN", "stat_counter", 1);
           })
        << R"({"ok":true,"result":{"count":1,"ecu":"DME","fieldName":"stat_counter","jobName":"STATUS_LESEN","samples":[)"
            + sample(4004, 4) + "]}}";
    // A limit of 0 still looks for the session and answers it with no samples, which is different
    // from JOB_NOT_FOUND.
    QTest::newRow("limit 0") << Call([](ScriptingService &s) {
        return s.getSession("DME", "STATUS_LESEN", QString(), 0);
    }) << R"({"ok":true,"result":{"count":0,"ecu":"DME","fieldName":"","jobName":"STATUS_LESEN","samples":[]}})";
    QTest::newRow("negative limit, every sample")
        << Call([](ScriptingService &s) {
               return s.getSession("DME", "STATUS_LESEN", "JOB_STATUS", -1);
           })
        << R"({"ok":true,"result":{"count":5,"ecu":"DME","fieldName":"JOB_STATUS","jobName":"STATUS_LESEN","samples":[)"
           R"({"timestamp":4004,"value":"OKAY"},{"timestamp":4003,"value":"OKAY"},{"timestamp":4002,"value":"OKAY"},)"
           R"({"timestamp":4001,"value":"OKAY"},{"timestamp":4000,"value":"OKAY"}]}})";
    // The default limit is 100, as logLines shows, so the five samples come back in full.
    QTest::newRow("default limit")
        << Call([](ScriptingService &s) { return s.getSession("DME", "STATUS_LESEN"); })
        << R"({"ok":true,"result":{"count":5,"ecu":"DME","fieldName":"","jobName":"STATUS_LESEN","samples":[)"
            + sample(4004, 4) + "," + sample(4003, 3) + "," + sample(4002, 2) + ","
            + sample(4001, 1) + "," + sample(4000, 0) + "]}}";
    // Only today's file counts: MSD80/IDENT was recorded on an older day.
    QTest::newRow("no session today") << Call([](ScriptingService &s) {
        return s.getSession("MSD80", "IDENT");
    }) << R"({"error":{"code":"JOB_NOT_FOUND","message":"No job session found for MSD80/IDENT"},"ok":false})";
    QTest::newRow("names compared with case") << Call([](ScriptingService &s) {
        return s.getSession("dme", "STATUS_LESEN");
    }) << R"({"error":{"code":"JOB_NOT_FOUND","message":"No job session found for dme/STATUS_LESEN"},"ok":false})";
    // Read as part of the statement, this text would make the condition true for any row and find
    // a session. As a plain value it matches no ECU.
    QTest::newRow("values that look like SQL are values") << Call([](ScriptingService &s) {
        return s.getSession("DME' OR '1'='1", "x");
    }) << R"({"error":{"code":"JOB_NOT_FOUND","message":"No job session found for DME' OR '1'='1/x"},"ok":false})";
}

void TstScriptingServiceSessions::getSession()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QCOMPARE(text(call(*m_service)), expected);
}

// The writer keeps today's file open in its own connections and writes on: the queries read it
// alongside, and what they read is what has been written.
void TstScriptingServiceSessions::sessionQueriesReadWhileTheWriterWrites()
{
    // A fresh folder lets the Writer count from zero. It is declared before the Writer and so
    // destroyed after it: the writing thread has ended before the folder is deleted.
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    Writer writer;
    QVERIFY(writer.session("GS19", "STATUS_BLOCK_LESEN", {1, 2}, true));
    QCOMPARE(resultOf(m_service->getSession(
                          QStringLiteral("GS19"), QStringLiteral("STATUS_BLOCK_LESEN")))
                 .value(QStringLiteral("count")),
        QJsonValue(2));
    // The second session gets id 2 while the first is still running. The Writer now waits for
    // three executions, two of the first session and this one.
    QVERIFY(writer.session("GS19", "IDENT", {3}, true));
    QCOMPARE(resultOf(m_service->listSessions(QStringLiteral("GS19"), QString()))
                 .value(QStringLiteral("count")),
        QJsonValue(2));
    // Id 2 is the IDENT session with its single execution, so a count of 2 here would mean that
    // the wrong session was read.
    QCOMPARE(resultOf(m_service->getSessionById(
                          2, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))))
                 .value(QStringLiteral("count")),
        QJsonValue(1));
    // The DME job that initTestCase left running is also in the queue and stays there. The Writer
    // is still alive while the GS19 jobs leave.
    for (const CJob &job : JobQueue::instance()->getJobs()) {
        if (job.ecuName == "GS19")
            JobQueue::instance()->removeJob(job);
    }
}

// On a worker thread the service keeps today's file open and takes the samples it answered last
// again: what it answers is still what the file holds, after new executions, with another field
// or limit, and after today's file was replaced by another at the same path.
void TstScriptingServiceSessions::workerKeepsItsReaderTrue()
{
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    // One thread for every call, kept until the end of the test.
    QThreadPool worker;
    worker.setMaxThreadCount(1);
    // An idle pool thread would otherwise end after its expiry time, and a new one would take the
    // next call. The test needs the same thread throughout, since it is about what the service
    // keeps between calls.
    worker.setExpiryTimeout(-1);
    // Runs getSession on the pool thread and writes the samples as "timestamp=counter" in the
    // order answered, so "2=1 1=0" means timestamp 2 with counter 1, then timestamp 1 with counter
    // 0.
    const auto onWorker = [&worker](const QString &field, int limit) {
        QString answer;
        std::atomic<bool> done{false};
        worker.start([&] {
            const QJsonObject result = resultOf(ScriptingService::instance()->getSession(
                QStringLiteral("GS19"), QStringLiteral("STATUS_BLOCK_LESEN"), field, limit));
            QStringList samples;
            for (const QJsonValue &sample : result.value(QStringLiteral("samples")).toArray()) {
                const QJsonObject one = sample.toObject();
                // With a field the sample has "value"; without one the counter is the first of
                // "values". Both forms give the same text, so answers with and without a field can
                // be compared directly.
                const QJsonValue value = one.contains(QStringLiteral("value"))
                    ? one.value(QStringLiteral("value"))
                    : one.value(QStringLiteral("values")).toArray().first();
                samples << QStringLiteral("%1=%2")
                               .arg(one.value(QStringLiteral("timestamp")).toInteger())
                               .arg(value.toInteger());
            }
            answer = samples.join(QLatin1Char(' '));
            // The release store pairs with the acquire load in the wait: once the waiting thread
            // sees true, the text written to answer before it is visible too.
            done.store(true, std::memory_order_release);
        });
        // The task writes to answer and done by reference. Returning after a timeout would leave
        // it writing to variables that are gone, so the program is ended instead.
        if (!QTest::qWaitFor([&done] { return done.load(std::memory_order_acquire); },
                morvatest::waitBound(30000)))
            qFatal("getSession on the worker did not answer");
        return answer;
    };
    const QString counter = QStringLiteral("STAT_COUNTER");
    {
        Writer writer;
        QVERIFY(writer.session("GS19", "STATUS_BLOCK_LESEN", {1, 2}, true));
        QCOMPARE(onWorker(QString(), 5), QStringLiteral("2=1 1=0"));
        // The same call again with nothing written in between, so samples kept from the first call
        // have to give the same text.
        QCOMPARE(onWorker(QString(), 5), QStringLiteral("2=1 1=0"));
        QVERIFY(writer.more("GS19", "STATUS_BLOCK_LESEN", 2, {3, 4}));
        // Two new executions and a smaller limit at once: the answer needs the new rows and must
        // stop after three of the four.
        QCOMPARE(onWorker(QString(), 3), QStringLiteral("4=3 3=2 2=1"));
        QCOMPARE(onWorker(counter, 5), QStringLiteral("4=3 3=2 2=1 1=0"));
        // The limit shrinks after a longer answer for the same field, so kept samples have to be
        // cut to the newest one.
        QCOMPARE(onWorker(counter, 1), QStringLiteral("4=3"));
        for (const CJob &job : JobQueue::instance()->getJobs())
            JobQueue::instance()->removeJob(job);
    }
    // Today's file moved away and a new one begun at its path: the kept reader reads the new one.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        // An open connection stays with its file through a rename where the system allows one. A
        // reader that relied on its open handle would go on answering 4=3 and so on from the moved
        // file.
        const QString file = SessionDatabase::dayFilePath() + QLatin1String(suffix);
        if (QFile::exists(file))
            QVERIFY(QFile::rename(file, dir.filePath(QStringLiteral("moved") + suffix)));
    }
    {
        Writer writer;
        QVERIFY(writer.session("GS19", "STATUS_BLOCK_LESEN", {7}));
        // The new file has one execution with counter 0. Anything with timestamps 1 to 4 would
        // come from the file moved away.
        QCOMPARE(onWorker(QString(), 5), QStringLiteral("7=0"));
    }
    // A file of an earlier version whose session holds a number twice (the row stayed open
    // across a start of the program): each execution answers with its own values.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(SessionDatabase::dayFilePath() + QLatin1String(suffix));
    {
        // Written by hand on a connection that stays open over both queries, so that the repeated
        // number can be added between them to a file the reader already knows.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        db.setDatabaseName(SessionDatabase::dayFilePath());
        QVERIFY(db.open());
        QSqlQuery make(db);
        for (const QString &sql : SessionDatabase::interleavedSchemaStatements())
            QVERIFY(make.exec(sql));
        // The vals texts hold a single number, which onWorker takes as the counter. The session
        // has endTime 0, so it counts as still running.
        for (const char *sql :
            {"INSERT INTO jobs (prgName, name, startTime, endTime) VALUES ('GS19', "
             "'STATUS_BLOCK_LESEN', 1, 0)",
                "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (1, 0, 100, '[10]'), "
                "(1, 1, 110, '[11]')"})
            QVERIFY(make.exec(QLatin1String(sql)));
        QCOMPARE(onWorker(QString(), 5), QStringLiteral("110=11 100=10"));
        // Repeats number 0 of the same session with another time and another value.
        QVERIFY(make.exec(QStringLiteral(
            "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (1, 0, 200, '[20]')")));
        // The order follows the number and not the time: 110 has number 1 and comes first, then
        // the two rows with number 0, the later one before the earlier. Values matched to
        // executions by number alone would give 200 and 100 the same value.
        QCOMPARE(onWorker(QString(), 5), QStringLiteral("110=11 200=20 100=10"));
        db.close();
    }
    // Comes after the block, because db and make have to be gone before the connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
    // Waits for the pool's thread to exit, so that it is gone before dir deletes the folder.
    worker.waitForDone();
}

void TstScriptingServiceSessions::listSessions_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("limit");
    // "<database>:<sessionId>" of every session answered, in order.
    QTest::addColumn<QStringList>("sessions");

    // Counts down from the first id to the second, both included, as the newest session is listed
    // first: from 3 to 1 gives database:3, database:2, database:1.
    const auto ids = [](const QString &database, int from, int to) {
        QStringList out;
        for (int id = from; id >= to; --id)
            out << database + QLatin1Char(':') + QString::number(id);
        return out;
    };
    const QString today = SessionDatabase::fileName(QDate::currentDate());
    // 15 from today's file, not yet 20: 12 more from the next file, and no third file.
    QTest::newRow("15 + 12") << "DME"
                             << "STATUS_LESEN" << 20 << ids(today, 15, 1) + ids(kOlder, 12, 1);
    // -2 is a marker for listSessions(), which then leaves the limit argument out. As with the
    // limit of 20 above, the answer has 27 sessions: the limit bounds what one file gives and
    // decides whether another file is read, but does not cut the sum.
    QTest::newRow("default limit")
        << "DME"
        << "STATUS_LESEN" << -2 << ids(today, 15, 1) + ids(kOlder, 12, 1);
    QTest::newRow("limit reached in the first file") << "DME"
                                                     << "STATUS_LESEN" << 4 << ids(today, 15, 12);
    QTest::newRow("limit 0") << "DME"
                             << "STATUS_LESEN" << 0 << QStringList();
    // A negative limit does not cut the first file, and its 15 sessions are already more than the
    // limit, so no second file is read. Empty ECU and job names filter nothing.
    QTest::newRow("negative limit: the whole first file") << ""
                                                          << "" << -1 << ids(today, 15, 1);
    // Today's file has no match, so the search goes on to the next one. A file without a match
    // does not end it.
    QTest::newRow("ECU only") << "MSD80"
                              << "" << 20 << QStringList{kOlder + QStringLiteral(":13")};
    QTest::newRow("job only") << ""
                              << "X" << 20 << QStringList{kOldest + QStringLiteral(":40")};
    // 15 + 13 + 6 = 34 sessions stay below 100, so all three files are read. Session 40 comes last
    // in its file despite the highest id, because its startTime of 1000 is the earliest: the order
    // goes by start, not by id.
    QTest::newRow("no filter, every file") << ""
                                           << "" << 100
                                           << ids(today, 15, 1) + ids(kOlder, 13, 1)
            + ids(kOldest, 5, 1) + QStringList{kOldest + ":40"};
    // The ECU and the job both occur, but not in one session, so the two filters have to hold
    // together.
    QTest::newRow("nothing matches") << "DME"
                                     << "IDENT" << 20 << QStringList();
}

void TstScriptingServiceSessions::listSessions()
{
    QFETCH(QString, ecu);
    QFETCH(QString, job);
    QFETCH(int, limit);
    QFETCH(QStringList, sessions);

    const QJsonObject answer = limit == -2 ? m_service->listSessions(ecu, job)
                                           : m_service->listSessions(ecu, job, limit);
    const QJsonObject result = resultOf(answer);
    QCOMPARE(result.value(QStringLiteral("ecu")).toString(), ecu);
    QCOMPARE(result.value(QStringLiteral("jobName")).toString(), job);
    QStringList found;
    for (const QJsonValue &session : result.value(QStringLiteral("sessions")).toArray()) {
        found << session.toObject().value(QStringLiteral("database")).toString() + QLatin1Char(':')
                + QString::number(session.toObject().value(QStringLiteral("sessionId")).toInt());
    }
    QCOMPARE(found, sessions);
    // The count is the number of sessions in this answer, not the number that the files hold.
    QCOMPARE(result.value(QStringLiteral("count")).toInt(), sessions.size());
}

// One session as listed: its row, the day it started, and the file that holds it.
void TstScriptingServiceSessions::sessionObject()
{
    const QJsonArray sessions
        = resultOf(m_service->listSessions(QStringLiteral("MSD80"), QStringLiteral("IDENT")))
              .value(QStringLiteral("sessions"))
              .toArray();
    QCOMPARE(sessions.size(), 1);
    QJsonObject session = sessions.first().toObject();
    // The times come from the clock during initTestCase, so they are read from the file itself for
    // comparison.
    const qint64 start = scalar(
        m_dir.filePath(kOlder), QStringLiteral("SELECT startTime FROM jobs WHERE id = 13"));
    const qint64 end
        = scalar(m_dir.filePath(kOlder), QStringLiteral("SELECT endTime FROM jobs WHERE id = 13"));
    QVERIFY(start > 0 && end >= start);
    // take() checks each changing value and removes it, so that the rest of the object can be
    // compared as one fixed text. A new key in the answer shows up there.
    QCOMPARE(session.take(QStringLiteral("startTime")), QJsonValue(start));
    QCOMPARE(session.take(QStringLiteral("endTime")), QJsonValue(end));
    // The date comes from startTime in local time and not from the file name. The file was renamed
    // after writing, so the two differ here.
    QCOMPARE(session.take(QStringLiteral("date")).toString(),
        QDateTime::fromMSecsSinceEpoch(start).date().toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(text(session),
        R"({"caller":"queue","database":"2025_03_14.db","displayName":"","ecu":"MSD80","jobName":"IDENT","sessionId":13,"virtualName":""})");
}

void TstScriptingServiceSessions::listedSessionsSayWhoAsked_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("caller");
    const QString today = SessionDatabase::fileName(QDate::currentDate());
    QTest::newRow("a job of the queue") << "GS19"
                                        << "STATUS_LESEN" << today << "queue";
    QTest::newRow("an MCP client's job") << "DME"
                                         << "IDENT" << today << "mcp";
    QTest::newRow("a script's job") << "EGS"
                                    << "FS_LESEN" << today << "script";
    // Listed all the same, as the column would say of its rows once added.
    QTest::newRow("a file of an earlier version") << "KOMBI"
                                                  << "IDENT" << kOldest << "";
}

void TstScriptingServiceSessions::listedSessionsSayWhoAsked()
{
    QFETCH(QString, ecu);
    QFETCH(QString, job);
    QFETCH(QString, database);
    QFETCH(QString, caller);
    // init() has just set the shared folder, so the switch has to be made in each row.
    SessionDatabase::setFolder(m_callers.path());
    const QJsonArray sessions
        = resultOf(m_service->listSessions(ecu, job)).value(QStringLiteral("sessions")).toArray();
    QCOMPARE(sessions.size(), 1);
    const QJsonObject session = sessions.first().toObject();
    QCOMPARE(session.value(QStringLiteral("database")).toString(), database);
    // Compared as a JSON value: a missing "caller" would be undefined and not equal to an empty
    // string, so for the older file the key must be present and empty.
    QCOMPARE(session.value(QStringLiteral("caller")), QJsonValue(caller));
    // Read only: the older file still has no column of that name.
    QCOMPARE(scalar(m_callers.filePath(kOldest),
                 QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name = "
                                "'caller'")),
        qint64(0));
}

void TstScriptingServiceSessions::getSessionById_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    const QString today = SessionDatabase::fileName(QDate::currentDate());
    QTest::newRow("date names the file") << Call([](ScriptingService &s) {
        return s.getSessionById(13, "2025-03-14", "STAT_COUNTER", 2);
    }) << R"({"ok":true,"result":{"count":2,"database":"2025_03_14.db","ecu":"MSD80","fieldName":"STAT_COUNTER","jobName":"IDENT","samples":[{"timestamp":1002,"value":2},{"timestamp":1001,"value":1}],"sessionId":13}})";
    // Ids start again in every file: without a date the newest file that holds the id wins.
    QTest::newRow("no date, newest file first")
        << Call([](ScriptingService &s) { return s.getSessionById(13, QString(), QString(), 1); })
        << QStringLiteral(
               R"({"ok":true,"result":{"count":0,"database":"%1","ecu":"DME","fieldName":"","jobName":"STATUS_LESEN","samples":[],"sessionId":13}})")
               .arg(today);
    // A well-formed date without a file does not end the search: every file is tried, newest
    // first. Session 14 of today's file has 3000 and 3001, and the limit of 1 leaves 3001 with
    // counter 1.
    QTest::newRow("date without a file, every file")
        << Call(
               [](ScriptingService &s) { return s.getSessionById(14, "2024-01-01", QString(), 1); })
        << QStringLiteral(
               R"({"ok":true,"result":{"count":1,"database":"%1","ecu":"DME","fieldName":"","jobName":"STATUS_LESEN","samples":[{"timestamp":3001,"values":[1,13.5,"OKAY"]}],"sessionId":14}})")
               .arg(today);
    // Two names, so only values 0 and 1 are named: C, at index 2, is not among them. A values text
    // that is no list is said, not answered as an execution without values.
    QTest::newRow("unparsable date, every file") << Call([](ScriptingService &s) {
        // Id 40 is in the oldest file alone, so the search has to pass the two newer ones first.
        return s.getSessionById(40, "14.03.2025", "C");
    }) << R"({"ok":true,"result":{"count":4,"database":"2025_01_10.db","ecu":"CRAFT","fieldName":"C","jobName":"X","samples":[{"timestamp":13,"values":[5]},{"error":"the stored values are not a list","timestamp":12,"values":[]},{"error":"the stored values cannot be read: illegal value at byte 1","timestamp":11,"values":[]},{"timestamp":10,"values":[1,2,3,4]}],"sessionId":40}})";
    // Index 1 has no name of its own.
    QTest::newRow("a gap in the names") << Call([](ScriptingService &s) {
        // val_1 is the name for the unnamed value at index 1. In [1,2,3,4] that is 2; the list [5]
        // has no index 1, so that sample comes with all its values instead.
        return s.getSessionById(40, "2025-01-10", "val_1");
    }) << R"({"ok":true,"result":{"count":4,"database":"2025_01_10.db","ecu":"CRAFT","fieldName":"val_1","jobName":"X","samples":[{"timestamp":13,"values":[5]},{"error":"the stored values are not a list","timestamp":12,"values":[]},{"error":"the stored values cannot be read: illegal value at byte 1","timestamp":11,"values":[]},{"timestamp":10,"value":2}],"sessionId":40}})";
    QTest::newRow("first name") << Call([](ScriptingService &s) {
        return s.getSessionById(40, "2025-01-10", "A", 1);
    }) << R"({"ok":true,"result":{"count":1,"database":"2025_01_10.db","ecu":"CRAFT","fieldName":"A","jobName":"X","samples":[{"timestamp":13,"value":5}],"sessionId":40}})";
    // When the date does have a file, that file alone decides. Today's file holds a session 14,
    // but it is not searched.
    QTest::newRow("the date's file does not hold the id") << Call([](ScriptingService &s) {
        return s.getSessionById(14, "2025-03-14");
    }) << R"({"error":{"code":"SESSION_NOT_FOUND","message":"No session found with ID: 14 on date: 2025-03-14"},"ok":false})";
    // The message repeats the date text as it was given, even though it names no day. Without a
    // date that part is left out, as the next row shows.
    QTest::newRow("no file holds the id, unparsable date") << Call([](ScriptingService &s) {
        return s.getSessionById(99, "14.03.2025");
    }) << R"({"error":{"code":"SESSION_NOT_FOUND","message":"No session found with ID: 99 on date: 14.03.2025"},"ok":false})";
    QTest::newRow("negative id") << Call([](ScriptingService &s) {
        return s.getSessionById(-1);
    }) << R"({"error":{"code":"SESSION_NOT_FOUND","message":"No session found with ID: -1"},"ok":false})";
    QTest::newRow("date that tries to leave the folder") << Call([](ScriptingService &s) {
        return s.getSessionById(99, "../2025-03-14");
    }) << R"({"error":{"code":"SESSION_NOT_FOUND","message":"No session found with ID: 99 on date: ../2025-03-14"},"ok":false})";
}

void TstScriptingServiceSessions::getSessionById()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QCOMPARE(text(call(*m_service)), expected);
    // connectionNames() covers the whole process, so a connection of the service left open on
    // another thread would be found here as well.
    const QStringList left
        = QSqlDatabase::connectionNames().filter(QStringLiteral("ScriptingService"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

// A day without a file of its own: getSession says so, even though older files hold the session,
// and no query leaves a file behind.
void TstScriptingServiceSessions::noFileForToday()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(m_dir.filePath(kOlder), dir.filePath(kOlder)));
    SessionDatabase::setFolder(dir.path());
    QCOMPARE(text(m_service->getSession(QStringLiteral("MSD80"), QStringLiteral("IDENT"))),
        QStringLiteral(
            R"({"error":{"code":"DB_NOT_FOUND","message":"No database found for today: %1"},"ok":false})")
            .arg(dayFile()));
    QCOMPARE(resultOf(m_service->getSessionById(13, QStringLiteral("2025-03-14")))
                 .value(QStringLiteral("ecu"))
                 .toString(),
        QStringLiteral("MSD80"));
    // Today has no file in this folder, so the date leads to a search of every file, and kOlder
    // answers.
    QCOMPARE(resultOf(m_service->getSessionById(
                          13, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))))
                 .value(QStringLiteral("database"))
                 .toString(),
        kOlder);
    QCOMPARE(resultOf(m_service->listSessions(QString(), QString())).value(QStringLiteral("count")),
        QJsonValue(13));
    // No day file was made (beside the one there, SQLite may keep its shared-memory and log files).
    QCOMPARE(
        QDir(dir.path()).entryList({QStringLiteral("*.db")}, QDir::Files), QStringList{kOlder});
}

// A day file that is not a database: today's cannot be opened, which is said with SQLite's words,
// and the others are passed over.
void TstScriptingServiceSessions::damagedFiles()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(m_dir.filePath(kOlder), dir.filePath(kOlder)));
    {
        // The block closes the file and so writes its content out before the first query opens it.
        QFile damaged(dir.filePath(dayFile()));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // SQLite does not check the content when it opens a file; the missing header is noticed at
        // the first read. The service has to report that as DB_OPEN_FAILED as well, with SQLite's
        // own text in brackets.
        damaged.write(QByteArray(4096, 'x'));
    }
    SessionDatabase::setFolder(dir.path());
    // The raw string needs the delimiter x because its text contains a closing bracket followed by
    // a quote, which would end a plain one too early.
    QCOMPARE(text(m_service->getSession(QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"))),
        QStringLiteral(
            R"x({"error":{"code":"DB_OPEN_FAILED","message":"Cannot open database: %1 (file is not a database)"},"ok":false})x")
            .arg(dayFile()));
    QCOMPARE(resultOf(m_service->listSessions(QString(), QString())).value(QStringLiteral("count")),
        QJsonValue(13));
    // Without a date the newest file, here the damaged one, is tried first. The search has to go
    // on from it to kOlder.
    QCOMPARE(resultOf(m_service->getSessionById(13)).value(QStringLiteral("database")).toString(),
        kOlder);
    QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("ScriptingService")).isEmpty());
}

// A query logs its arguments first and then its outcome, with the number of samples or sessions.
// Empty arguments leave nothing after the equals sign.
void TstScriptingServiceSessions::logLines()
{
    m_service->getSession(
        QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), QStringLiteral("JOB_STATUS"), 2);
    m_service->listSessions(QStringLiteral("MSD80"), QString(), 5);
    m_service->getSessionById(13, QStringLiteral("2025-03-14"), QString(), 1);
    QTemporaryDir empty;
    SessionDatabase::setFolder(empty.path());
    // The limit is left out, so the log shows the default of 100. The missing file gives a WARN
    // line with the full path in place of the "returned" line.
    m_service->getSession(QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"));
    QCOMPARE(m_log->take(),
        (QStringList{"INFO getSession ecu=DME job=STATUS_LESEN field=JOB_STATUS limit=2",
            "INFO getSession returned 2 samples", "INFO listSessions ecu=MSD80 job= limit=5",
            "INFO listSessions returned 1 sessions",
            "INFO getSessionById sessionId=13 date=2025-03-14 field= limit=1",
            "INFO getSessionById returned 1 samples",
            "INFO getSession ecu=DME job=STATUS_LESEN field= limit=100",
            "WARN getSession: DB not found: " + QDir(empty.path()).filePath(dayFile())}));
}

// The tests need an application object for the event processing in qWaitFor, but no windows. The
// moc output is included below because the class with Q_OBJECT is declared in a source file, not
// in a header.
QTEST_GUILESS_MAIN(TstScriptingServiceSessions)
#include "tst_scriptingservice_sessions.moc"
