// The PostgreSQL session store against a real PostgreSQL 15 started for the test: a session reads
// the same from a day file and from the server (job history, stored run, session query), sending a
// day file twice stores it once, a server stopped mid-drive leaves the sessions in the day file
// and gets them all once it is back, and a wrong password, no server or a bad sslmode is said in
// the server's own words.

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/databaseworker.h"
#include "logging/dayfilestore.h"
#include "logging/dayfileupload.h"
#include "logging/jobexecutionsloader.h"
#include "logging/joblistloader.h"
#include "logging/postgresstore.h"
#include "logging/serversync.h"
#include "logging/sessiondatabase.h"
#include "logging/sessionstoresettings.h"
#include "memorysecretstore.h"
#include "sessiondbfixture.h"
#include "postgresserver.h"
#include "scripting/scriptingsessions.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using dbtest::execution;

namespace {

int writerBound()
{
    return morvatest::waitBound(20000);
}

// One scalar of a statement on a connection, -1 when it fails.
qint64 scalar(const QString &connection, const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(sql) || !query.next()) {
        qWarning() << sql << query.lastError().text();
        return -1;
    }
    return query.value(0).toLongLong();
}

// The session writer on a thread of its own, fed through the result ring and the job queue as
// the program feeds it.
class Drive
{
public:
    explicit Drive(const char *jobName)
        : m_job("DME", jobName)
        , m_name(jobName)
        , m_thread([this] { m_worker.process(); })
    {
        JobQueue::instance()->addJob(m_job);
    }
    ~Drive() { end(); }

    void publish(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            JobResultRing::instance().publish(execution(m_name, i, 1'700'000'000'000 + i), 0);
    }

    // The job leaves the queue (its row closes) and the writer ends.
    void end()
    {
        if (!m_thread.joinable())
            return;
        JobQueue::instance()->removeJob(m_job);
        m_worker.flushRingBuffer();
        m_worker.setStopped(true);
        m_thread.join();
    }

    DatabaseWorker &worker() { return m_worker; }

private:
    CJob m_job;
    const char *m_name;
    DatabaseWorker m_worker;
    std::thread m_thread;
};

} // namespace

class TstPostgresStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void schemaMigratesOnceToItsVersion();
    void sessionReadsTheSameFromEitherStore_data();
    void sessionReadsTheSameFromEitherStore();
    void sendingADayFileTwiceStoresItOnce();
    void serverStoppedMidDriveGetsEverySessionOnce();
    void uploadingTheDayFilesOfAnOfflineLaptopTwiceStoresThemOnce();
    void connectionFailureSaysTheServersWords_data();
    void connectionFailureSaysTheServersWords();

private:
    SessionStoreSettings settings() const;
    // Counts on the server (a connection of the test's own).
    qint64 onServer(const QString &sql);
    qint64 localExecutions();
    // A session of executions executions written by the real writer into today's day file.
    void writeSession(const char *jobName, int executions);

    std::unique_ptr<PostgresServer> m_server;
    std::unique_ptr<MemorySecretStore::Installed> m_secrets;
    std::unique_ptr<QTemporaryDir> m_dayFiles;
    QString m_serverConnection = QStringLiteral("test-server");
};

SessionStoreSettings TstPostgresStore::settings() const
{
    SessionStoreSettings s;
    s.kind = SessionStoreSettings::Kind::Server;
    s.host = m_server->host();
    s.port = m_server->port();
    s.database = m_server->database();
    s.user = m_server->user();
    s.sslmode = QStringLiteral("disable");
    s.vehicle = QStringLiteral("test car");
    return s;
}

void TstPostgresStore::initTestCase()
{
    m_secrets = std::make_unique<MemorySecretStore::Installed>();
    m_secrets->store().set(SessionStoreSettings::passwordSecretName(), PostgresServer::password());
    m_server = std::make_unique<PostgresServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QString error;
    QVERIFY2(PostgresStore(settings()).connect(m_serverConnection, &error), qPrintable(error));
    QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
    QVERIFY2(PostgresStore::migrate(db, &error), qPrintable(error));
}

void TstPostgresStore::init()
{
    m_dayFiles = std::make_unique<QTemporaryDir>();
    SessionDatabase::setFolder(m_dayFiles->path());
    QSqlQuery clear(QSqlDatabase::database(m_serverConnection, false));
    QVERIFY2(clear.exec(QStringLiteral("TRUNCATE sessions, session_definitions, "
                                       "session_executions, session_losses")),
        qPrintable(clear.lastError().text()));
}

void TstPostgresStore::cleanup()
{
    SessionStore::setCurrent(nullptr);
    SessionDatabase::setFolder(QString());
    m_dayFiles.reset();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TstPostgresStore::cleanupTestCase()
{
    QSqlDatabase::database(m_serverConnection, false).close();
    QSqlDatabase::removeDatabase(m_serverConnection);
    m_server.reset();
    m_secrets.reset();
}

qint64 TstPostgresStore::onServer(const QString &sql)
{
    // A server restarted since the last count ended the connection: one more try on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
        QSqlQuery query(db);
        if (query.exec(sql) && query.next())
            return query.value(0).toLongLong();
        db.close();
        db.open();
    }
    return -1;
}

qint64 TstPostgresStore::localExecutions()
{
    const QString name = QStringLiteral("test-local");
    qint64 count = -1;
    {
        QString error;
        if (DayFileStore().openReader(SessionDatabase::dayFilePath(), name, &error))
            count = scalar(name, QStringLiteral("SELECT COUNT(*) FROM job_executions"));
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

void TstPostgresStore::writeSession(const char *jobName, int executions)
{
    Drive drive(jobName);
    drive.publish(0, executions);
    QTRY_COMPARE_WITH_TIMEOUT(drive.worker().storedExecutions(), quint64(executions), writerBound());
    drive.end();
    QCOMPARE(drive.worker().lostExecutions(), quint64(0));
}

void TstPostgresStore::schemaMigratesOnceToItsVersion()
{
    QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
    QString error;
    // A second laptop's start finds the schema done.
    QVERIFY2(PostgresStore::migrate(db, &error), qPrintable(error));
    QCOMPARE(PostgresStore::schemaVersion(db), PostgresStore::SchemaVersion);
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM schema_version")),
        qint64(PostgresStore::SchemaVersion));
}

void TstPostgresStore::sessionReadsTheSameFromEitherStore_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("day file") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TstPostgresStore::sessionReadsTheSameFromEitherStore()
{
    QFETCH(bool, server);
    constexpr int Executions = 250;
    writeSession("STATUS_LESEN", Executions);
    QString location = SessionDatabase::dayFilePath();
    if (server) {
        QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
        const DayFileUpload::Result sent = DayFileUpload::send(
            location, db, QStringLiteral("test car"), SessionStoreSettings::laptopName());
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        QCOMPARE(sent.executionsSent, qint64(Executions));
        const auto store = std::make_shared<PostgresStore>(settings());
        location = store->location();
        SessionStore::setCurrent(store);
    }

    // The job history lists it.
    JobListLoader list;
    QList<JobData> jobs;
    int listed = -1;
    QStringList errors;
    connect(&list, &JobListLoader::jobsChunk, this, [&](QList<JobData> *page, const QString &) {
        jobs += *page;
        delete page;
        list.resume();
    });
    connect(&list, &JobListLoader::scanFinished, this, [&](int total) { listed = total; });
    connect(&list, &JobListLoader::error, this, [&](const QString &text) { errors << text; });
    list.requestScan({location}, 50);
    QTRY_VERIFY_WITH_TIMEOUT(listed >= 0, writerBound());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(jobs.size(), 1);
    const JobData job = jobs.first();
    QCOMPARE(job.prgName, QStringLiteral("DME"));
    QCOMPARE(job.name, QStringLiteral("STATUS_LESEN"));
    QVERIFY(job.startTime.isValid());
    QVERIFY(job.endTime.isValid());

    // The stored run opens whole.
    JobExecutionsLoader run;
    QList<CJob> executions;
    int loaded = -1;
    connect(&run, &JobExecutionsLoader::queryStarted, this, [&](int, const CJob &) { run.resume(); });
    connect(&run, &JobExecutionsLoader::chunkReady, this, [&](QList<CJob> *chunk, int, int) {
        executions += *chunk;
        delete chunk;
        run.resume();
    });
    connect(&run, &JobExecutionsLoader::queryFinished, this, [&](int total) { loaded = total; });
    connect(&run, &JobExecutionsLoader::error, this, [&](const QString &text) { errors << text; });
    run.requestQuery(job.id, location);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, writerBound());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(loaded, Executions);
    QCOMPARE(executions.size(), Executions);
    for (int i = 0; i < Executions; ++i) {
        QCOMPARE(executions.at(i).lastExecTime, qint64(1'700'000'000'000 + i));
        QCOMPARE(executions.at(i).getResultCount(), 3);
        QCOMPARE(executions.at(i).resultAt(0).name, std::string("STAT_COUNTER"));
        QCOMPARE(executions.at(i).resultAt(0).realValue, double(i));
        QCOMPARE(executions.at(i).resultAt(1).unit, std::string("V"));
    }

    // A session query (MCP, scripts, WebSocket) answers it.
    const QJsonObject listedSessions
        = ScriptingSessions::listSessions(QStringLiteral("DME"), QString(), 10);
    const QJsonArray sessions
        = listedSessions.value(QStringLiteral("result")).toObject().value(QStringLiteral("sessions")).toArray();
    QVERIFY2(sessions.size() == 1, qPrintable(QJsonDocument(listedSessions).toJson()));
    QCOMPARE(sessions.at(0).toObject().value(QStringLiteral("jobName")).toString(),
        QStringLiteral("STATUS_LESEN"));
    const int sessionId = sessions.at(0).toObject().value(QStringLiteral("sessionId")).toInt();
    const QJsonObject answer = ScriptingSessions::getSessionById(
        sessionId, QString(), QStringLiteral("STAT_COUNTER"), 3);
    const QJsonObject data = answer.value(QStringLiteral("result")).toObject();
    QVERIFY2(data.value(QStringLiteral("count")).toInt() == 3,
        qPrintable(QJsonDocument(answer).toJson()));
    const QJsonArray samples = data.value(QStringLiteral("samples")).toArray();
    QCOMPARE(samples.at(0).toObject().value(QStringLiteral("timestamp")).toVariant().toLongLong(),
        qint64(1'700'000'000'000 + Executions - 1));
}

void TstPostgresStore::sendingADayFileTwiceStoresItOnce()
{
    writeSession("STATUS_LESEN", 120);
    writeSession("STATUS_IO_LESEN", 80);
    QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
    const QString laptop = SessionStoreSettings::laptopName();
    const DayFileUpload::Result first
        = DayFileUpload::send(SessionDatabase::dayFilePath(), db, QStringLiteral("car"), laptop);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.sessions, qint64(2));
    QCOMPARE(first.executionsSent, qint64(200));
    const DayFileUpload::Result second
        = DayFileUpload::send(SessionDatabase::dayFilePath(), db, QStringLiteral("car"), laptop);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    QCOMPARE(second.sessions, qint64(2));
    QCOMPARE(second.executionsSent, qint64(0));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM sessions")), qint64(2));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")), qint64(200));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM session_definitions")), qint64(6));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(DISTINCT laptop || vehicle) FROM sessions")),
        qint64(1));
    // Another laptop's file of the same name and rows is other sessions.
    const DayFileUpload::Result other = DayFileUpload::send(
        SessionDatabase::dayFilePath(), db, QStringLiteral("car"), laptop + QStringLiteral("-2"));
    QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM sessions")), qint64(4));
}

void TstPostgresStore::serverStoppedMidDriveGetsEverySessionOnce()
{
    ServerSync sync{PostgresStore(settings())};
    QSignalSpy states(&sync, &ServerSync::stateChanged);
    Drive drive("STATUS_LESEN");
    sync.start(50); // literal wait: the pass interval, a pace rather than a wait
    drive.publish(0, 500);
    QTRY_COMPARE_WITH_TIMEOUT(
        onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")), qint64(500),
        writerBound());
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::Current, writerBound());

    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    drive.publish(500, 700);
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::Unreachable, writerBound());
    QTRY_COMPARE_WITH_TIMEOUT(drive.worker().storedExecutions(), quint64(1200), writerBound());
    QCOMPARE(localExecutions(), qint64(1200));

    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    drive.publish(1200, 300);
    drive.end();
    QTRY_COMPARE_WITH_TIMEOUT(
        onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")), qint64(1500),
        writerBound());
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::Current, writerBound());
    QCOMPARE(drive.worker().lostExecutions(), quint64(0));
    QCOMPARE(localExecutions(), qint64(1500));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(DISTINCT (session, jobnum)) FROM "
                                     "session_executions")),
        qint64(1500));
    QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM sessions")), qint64(1));
    // The closed row reached the server too.
    QTRY_VERIFY_WITH_TIMEOUT(
        onServer(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE endtime > 0")) == 1,
        writerBound());
    bool saidUnreachable = false;
    for (const QList<QVariant> &change : states)
        saidUnreachable = saidUnreachable
            || (change.at(0).value<ServerSync::State>() == ServerSync::State::Unreachable
                && !change.at(1).toString().isEmpty());
    QVERIFY(saidUnreachable);
}

void TstPostgresStore::uploadingTheDayFilesOfAnOfflineLaptopTwiceStoresThemOnce()
{
    // Two days driven without the server: an earlier day's file beside today's.
    writeSession("STATUS_LESEN", 300);
    const QString earlier = QDir(SessionDatabase::folder())
                                .filePath(SessionDatabase::fileName(QDate::currentDate().addDays(-3)));
    QVERIFY(QFile::copy(SessionDatabase::dayFilePath(), earlier));
    writeSession("STATUS_IO_LESEN", 200);

    ServerSync sync{PostgresStore(settings())};
    QSignalSpy passes(&sync, &ServerSync::passFinished);
    for (int upload = 0; upload < 2; ++upload) {
        passes.clear();
        sync.sendAll();
        QTRY_VERIFY_WITH_TIMEOUT(!passes.isEmpty(), writerBound());
        QCOMPARE(passes.first().at(1).toString(), QString());
        QCOMPARE(passes.first().at(0).toLongLong(), upload == 0 ? qint64(300 + 300 + 200) : 0);
        QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM sessions")), qint64(3));
        QCOMPARE(onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")),
            qint64(800));
        QCOMPARE(onServer(QStringLiteral("SELECT COUNT(DISTINCT day) FROM sessions")), qint64(1));
        QCOMPARE(onServer(QStringLiteral("SELECT COUNT(DISTINCT source_file) FROM sessions")),
            qint64(2));
    }
}

void TstPostgresStore::connectionFailureSaysTheServersWords_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("portShift");
    QTest::addColumn<QString>("sslmode");
    QTest::addColumn<QString>("words");
    QTest::newRow("wrong password") << QStringLiteral("not-the-password") << 0
                                    << QStringLiteral("disable")
                                    << QStringLiteral("password authentication failed");
    QTest::newRow("no server") << PostgresServer::password() << 1 << QStringLiteral("disable")
                               << QStringLiteral("Connection refused");
    QTest::newRow("unknown sslmode") << PostgresServer::password() << 0
                                     << QStringLiteral("sometimes")
                                     << QStringLiteral("invalid sslmode value");
    QTest::newRow("sslmode with options") << PostgresServer::password() << 0
                                          << QStringLiteral("disable;host=elsewhere")
                                          << QStringLiteral("invalid sslmode value");
    QTest::newRow("server without TLS") << PostgresServer::password() << 0
                                        << QStringLiteral("require")
                                        << QStringLiteral("server does not support SSL");
}

void TstPostgresStore::connectionFailureSaysTheServersWords()
{
    QFETCH(QString, password);
    QFETCH(int, portShift);
    QFETCH(QString, sslmode);
    QFETCH(QString, words);
    m_secrets->store().set(SessionStoreSettings::passwordSecretName(), password);
    SessionStoreSettings s = settings();
    // The port after the server's, where nothing listens (the server holds its own).
    s.port += portShift;
    s.sslmode = sslmode;
    QString error;
    const QString connection = QStringLiteral("test-failing");
    const bool opened = PostgresStore(s).connect(connection, &error);
    QSqlDatabase::removeDatabase(connection);
    m_secrets->store().set(SessionStoreSettings::passwordSecretName(), PostgresServer::password());
    QVERIFY(!opened);
    QVERIFY2(error.contains(words), qPrintable(error));
    QVERIFY(!error.contains(PostgresServer::password()));
}

QTEST_GUILESS_MAIN(TstPostgresStore)
#include "tst_postgresstore.moc"
