// The PostgreSQL session store against a real PostgreSQL 15 started for the test: a session reads
// the same from a day file and from the server (job history, stored run, session query), sending a
// day file twice stores it once, a server stopped mid-drive leaves the sessions in the day file
// and gets them all once it is back, a server that hangs is said, a wrong password, no server or
// a bad sslmode is said in the server's own words, a server posing as ours gets no password in
// clear unless the user chose a mode that sends it, a schema newer than ours is refused with
// nothing written, every "cannot open" says why, and an oversize row is said.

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
#include "plainpasswordserver.h"
#include "sessiondbfixture.h"
#include "testcertificates.h"
#include "postgresserver.h"
#include "scripting/sessionsamples.h"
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
#include <csignal>
#include <pwd.h>
#include <unistd.h>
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

// The server's processes: the postmaster and its children, each connection's backend among them.
QList<pid_t> serverProcesses(pid_t postmaster)
{
    if (postmaster <= 0)
        return {};
    QList<pid_t> pids{postmaster};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the name: the state, then the parent's pid.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == postmaster)
            pids.append(pid);
    }
    return pids;
}

// Stops every process of a server (SIGSTOP: its connections stay open and nothing answers) and
// lets it go on at resume() or however the test ends.
class HungServer
{
public:
    explicit HungServer(pid_t postmaster)
        : m_pids(serverProcesses(postmaster))
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    ~HungServer() { resume(); }
    bool isHung() const { return m_pids.size() > 1; }
    void resume()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
        m_pids.clear();
    }

private:
    QList<pid_t> m_pids;
};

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
    void uploadOverAnEndedConnectionSaysTheServersWords();
    void connectionFailureSaysTheServersWords_data();
    void connectionFailureSaysTheServersWords();
    void passwordGoesInClearOnlyWhereChosen_data();
    void passwordGoesInClearOnlyWhereChosen();
    void localSocketConnectsUnderTheDefaults();
    void verifyFullChecksTheServersCertificate_data();
    void verifyFullChecksTheServersCertificate();
    void hungServerIsSaidAndGetsEverySessionOnce();
    void newerServerSchemaIsRefusedAndNothingWritten();
    void cannotOpenSaysWhy_data();
    void cannotOpenSaysWhy();
    void oversizeRowIsSaid_data();
    void oversizeRowIsSaid();

private:
    std::unique_ptr<QTemporaryDir> m_certificates;
    SessionStoreSettings settings() const;
    // Turns TLS on in the test's server with certificates made for it (once); the folder of the
    // certificates (ca.crt signed the server's, other.crt did not), empty with *error.
    QString serverWithTls(QString *error);
    // A database of its own on the test's server whose schema says a later program made it.
    SessionStoreSettings newerSchemaDatabase();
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
    // The outage is said with the server's or libpq's words, never a day file's name alone.
    const auto said = [&states] {
        QStringList words;
        for (const QList<QVariant> &change : states) {
            if (change.at(0).value<ServerSync::State>() == ServerSync::State::Unreachable)
                words << change.at(1).toString();
        }
        return words;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!said().isEmpty(), writerBound());
    for (const QString &words : said())
        QVERIFY2(!words.trimmed().isEmpty() && !words.trimmed().endsWith(QLatin1Char(':')),
            qPrintable(words));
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

// A connection the server ended between two sends (a restart, an administrator): the send fails
// with the server's or libpq's words, not with the day file's name and nothing after it.
void TstPostgresStore::uploadOverAnEndedConnectionSaysTheServersWords()
{
    writeSession("STATUS_LESEN", 20);
    const QString connection = QStringLiteral("test-ended");
    {
        QString error;
        QVERIFY2(PostgresStore(settings()).connect(connection, &error), qPrintable(error));
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        const qint64 backend = scalar(connection, QStringLiteral("SELECT pg_backend_pid()"));
        QVERIFY(backend > 0);
        QVERIFY2(m_server->psql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend)),
            qPrintable(m_server->error()));
        const DayFileUpload::Result sent = DayFileUpload::send(SessionDatabase::dayFilePath(), db,
            QStringLiteral("test car"), SessionStoreSettings::laptopName());
        const QString fileName = QFileInfo(SessionDatabase::dayFilePath()).fileName();
        QVERIFY2(!sent.error.isEmpty(), "the send went through an ended connection");
        QVERIFY2(sent.error.trimmed() != fileName + QLatin1Char(':'), qPrintable(sent.error));
        QVERIFY2(sent.error.contains(QStringLiteral("terminating connection"))
                || sent.error.contains(QStringLiteral("server closed the connection")),
            qPrintable(sent.error));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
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

void TstPostgresStore::passwordGoesInClearOnlyWhereChosen_data()
{
    // The lines of a settings file's group sessionStore (beside kind, host and port), and whether
    // a server on 127.0.0.1 that refuses TLS and asks for the password in clear gets it.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("sent");
    QTest::newRow("the defaults") << QStringList() << false;
    QTest::newRow("prefer, from an earlier version's settings file")
        << QStringList{QStringLiteral("sslmode=prefer")} << false;
    QTest::newRow("require") << QStringList{QStringLiteral("sslmode=require"),
        QStringLiteral("sslmodeChosen=true")}
                             << false;
    QTest::newRow("verify-full with a CA file")
        << QStringList{QStringLiteral("sslmode=verify-full"), QStringLiteral("sslmodeChosen=true"),
               QStringLiteral("caFile=/nonexistent/ca.crt")}
        << false;
    QTest::newRow("prefer, chosen, channel binding required") << QStringList{
        QStringLiteral("sslmode=prefer"), QStringLiteral("sslmodeChosen=true"),
        QStringLiteral("channelBinding=require")} << false;
    // The modes the page says send it in clear do: the server would see a password if one went.
    QTest::newRow("prefer, chosen")
        << QStringList{QStringLiteral("sslmode=prefer"), QStringLiteral("sslmodeChosen=true")}
        << true;
    QTest::newRow("disable, chosen")
        << QStringList{QStringLiteral("sslmode=disable"), QStringLiteral("sslmodeChosen=true")}
        << true;
}

void TstPostgresStore::passwordGoesInClearOnlyWhereChosen()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, sent);
    PlainPasswordServer impostor;
    QVERIFY(impostor.port() != 0);
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("morva.ini"));
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[sessionStore]\nkind=server\nhost=127.0.0.1\nport=%1\n%2\n")
                       .arg(impostor.port())
                       .arg(lines.join(QLatin1Char('\n')))
                       .toUtf8());
    }
    SessionStoreSettings loaded;
    loaded.load(ini);
    QCOMPARE(loaded.sendsPasswordInClear(), sent);

    QString error;
    const QString connection = QStringLiteral("test-impostor");
    QVERIFY(!PostgresStore(loaded).connect(connection, &error));
    QSqlDatabase::removeDatabase(connection);
    QVERIFY(!error.contains(PostgresServer::password()));
    if (sent) {
        QCOMPARE(impostor.passwords(), QList<QByteArray>{PostgresServer::password().toUtf8()});
        return;
    }
    QCOMPARE(impostor.passwords(), QList<QByteArray>());
    QVERIFY2(!error.isEmpty(), qPrintable(error));
    // A server refused for its want of TLS is said with what the mode needs.
    if (impostor.startups() == 0)
        QVERIFY2(
            error.contains(QStringLiteral("only over an encrypted connection")), qPrintable(error));
}

// The server on this computer, through its local socket: the defaults let the password go there,
// where nothing leaves the computer, though the server offers no TLS.
void TstPostgresStore::localSocketConnectsUnderTheDefaults()
{
    SessionStoreSettings local;
    local.kind = SessionStoreSettings::Kind::Server;
    local.host = m_server->folder();
    local.port = m_server->port();
    local.database = m_server->database();
    local.user = m_server->user();
    QCOMPARE(local.sslmode, QStringLiteral("require"));
    QVERIFY(!local.sendsPasswordInClear());
    const QString connection = QStringLiteral("test-local-socket");
    QString error;
    const bool opened = PostgresStore(local).connect(connection, &error);
    QSqlDatabase::removeDatabase(connection);
    QVERIFY2(opened, qPrintable(error));
}

QString TstPostgresStore::serverWithTls(QString *error)
{
    if (m_certificates)
        return m_certificates->path();
    auto certificates = std::make_unique<QTemporaryDir>();
    if (!morvatest::makeCertificates(certificates->path(), error))
        return {};
    // The server's own copies, in its folder and its user's (it refuses a key others can read).
    const QString tls = m_server->folder() + QStringLiteral("/tls");
    QDir().mkpath(tls);
    for (const char *name : {"server.crt", "server.key"}) {
        const QString to = tls + u'/' + QLatin1String(name);
        QFile::remove(to);
        if (!QFile::copy(certificates->filePath(QLatin1String(name)), to)
            || !QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            *error = QStringLiteral("cannot copy %1 to %2").arg(QLatin1String(name), tls);
            return {};
        }
        if (::geteuid() == 0) {
            const passwd *postgres = ::getpwnam("postgres");
            if (!postgres || ::chown(qPrintable(to), postgres->pw_uid, postgres->pw_gid) != 0
                || ::chown(qPrintable(tls), postgres->pw_uid, postgres->pw_gid) != 0) {
                *error = QStringLiteral("cannot hand %1 to the postgres user").arg(to);
                return {};
            }
        }
    }
    if (!m_server->psql({QStringLiteral("ALTER SYSTEM SET ssl_cert_file = '%1/server.crt'").arg(tls),
            QStringLiteral("ALTER SYSTEM SET ssl_key_file = '%1/server.key'").arg(tls),
            QStringLiteral("ALTER SYSTEM SET ssl = on"), QStringLiteral("SELECT pg_reload_conf()")})) {
        *error = m_server->error();
        return {};
    }
    // The server reads its settings again on its own time: a connection that needs TLS shows it.
    SessionStoreSettings tlsOnly = settings();
    tlsOnly.sslmode = QStringLiteral("require");
    const QString connection = QStringLiteral("test-tls-on");
    const bool on = morvatest::waitUntil(
        [&] {
            const bool opened = PostgresStore(tlsOnly).connect(connection, error);
            QSqlDatabase::removeDatabase(connection);
            return opened;
        },
        10000);
    if (!on)
        return {};
    m_certificates = std::move(certificates);
    return m_certificates->path();
}

void TstPostgresStore::verifyFullChecksTheServersCertificate_data()
{
    // The server's certificate names 127.0.0.1 and was signed by ca.crt; caFile is one of the
    // test's certificates, or that CA copied to a folder whose name needs quoting.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("sslmode");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("refusedWith"); // empty: the connection opens, encrypted
    QTest::newRow("verify-full, the CA that signed it")
        << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full") << QStringLiteral("ca.crt")
        << QString();
    QTest::newRow("verify-full, the CA in a folder named with quotes and spaces")
        << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full")
        << QStringLiteral("it's a \\ \"folder\"/ca.crt") << QString();
    // Qt turns every ";" of the connect options into a blank, so another file would be read.
    QTest::newRow("verify-full, the CA in a folder named with a semicolon")
        << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full")
        << QStringLiteral("semi;colon/ca.crt") << QStringLiteral("cannot hold a \";\"");
    QTest::newRow("verify-full, another CA")
        << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full")
        << QStringLiteral("other.crt") << QStringLiteral("certificate verify failed");
    QTest::newRow("verify-full, a name the certificate does not hold")
        << QStringLiteral("localhost") << QStringLiteral("verify-full")
        << QStringLiteral("ca.crt") << QStringLiteral("does not match host name");
    QTest::newRow("verify-ca, a name the certificate does not hold")
        << QStringLiteral("localhost") << QStringLiteral("verify-ca") << QStringLiteral("ca.crt")
        << QString();
    QTest::newRow("verify-ca, another CA") << QStringLiteral("127.0.0.1")
                                           << QStringLiteral("verify-ca")
                                           << QStringLiteral("other.crt")
                                           << QStringLiteral("certificate verify failed");
}

void TstPostgresStore::verifyFullChecksTheServersCertificate()
{
    QFETCH(QString, host);
    QFETCH(QString, sslmode);
    QFETCH(QString, caFile);
    QFETCH(QString, refusedWith);
    QString error;
    const QString certificates = serverWithTls(&error);
    QVERIFY2(!certificates.isEmpty(), qPrintable(error));
    const QString path = certificates + u'/' + caFile;
    if (!QFile::exists(path)) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::copy(certificates + QStringLiteral("/ca.crt"), path));
    }
    SessionStoreSettings checked = settings();
    checked.host = host;
    checked.sslmode = sslmode;
    checked.caFile = path;
    QVERIFY(!checked.sendsPasswordInClear());
    const QString connection = QStringLiteral("test-verify");
    const bool opened = PostgresStore(checked).connect(connection, &error);
    bool encrypted = false;
    if (opened) {
        QSqlQuery query(QSqlDatabase::database(connection, false));
        QVERIFY2(query.exec(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = "
                                           "pg_backend_pid()"))
                && query.next(),
            qPrintable(query.lastError().text()));
        encrypted = query.value(0).toBool();
        QSqlDatabase::database(connection, false).close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (refusedWith.isEmpty()) {
        QVERIFY2(opened, qPrintable(error));
        QVERIFY(encrypted);
        return;
    }
    QVERIFY(!opened);
    QVERIFY2(error.contains(refusedWith), qPrintable(error));
    QVERIFY(!error.contains(PostgresServer::password()));
}

void TstPostgresStore::hungServerIsSaidAndGetsEverySessionOnce()
{
    ServerSync sync{PostgresStore(settings())};
    // A time-out the test sets for the product: the point is that it is said, not how soon.
    sync.setAnswerTimeout(morvatest::waitBound(1000));
    QSignalSpy states(&sync, &ServerSync::stateChanged);
    Drive drive("STATUS_LESEN");
    sync.start(50); // literal wait: the pass interval, a pace rather than a wait
    drive.publish(0, 300);
    QTRY_COMPARE_WITH_TIMEOUT(onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")),
        qint64(300), writerBound());
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::Current, writerBound());

    {
        HungServer hung(pid_t(m_server->pid()));
        QVERIFY(hung.isHung());
        drive.publish(300, 400);
        QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::NotAnswering, writerBound());
        QTRY_COMPARE_WITH_TIMEOUT(drive.worker().storedExecutions(), quint64(700), writerBound());
        hung.resume();
    }
    drive.end();
    QTRY_COMPARE_WITH_TIMEOUT(onServer(QStringLiteral("SELECT COUNT(*) FROM session_executions")),
        qint64(700), writerBound());
    QTRY_COMPARE_WITH_TIMEOUT(sync.state(), ServerSync::State::Current, writerBound());
    bool saidSilence = false;
    for (const QList<QVariant> &change : states)
        saidSilence = saidSilence
            || (change.at(0).value<ServerSync::State>() == ServerSync::State::NotAnswering
                && change.at(1).toString().startsWith(QStringLiteral("no answer from the server")));
    QVERIFY(saidSilence);
}

SessionStoreSettings TstPostgresStore::newerSchemaDatabase()
{
    SessionStoreSettings newer = settings();
    newer.database = QStringLiteral("newer");
    QString output;
    if (!m_server->psql(
            QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'newer'"), &output))
        return {};
    if (output.contains(QLatin1Char('1')))
        return newer; // made by an earlier test
    if (!m_server->psql(QStringLiteral("CREATE DATABASE newer")))
        return {};
    const QString connection = QStringLiteral("test-newer");
    QString error;
    bool made = PostgresStore(newer).connect(connection, &error);
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        made = made && PostgresStore::migrate(db, &error);
        QSqlQuery later(db);
        made = made
            && later.exec(QStringLiteral("INSERT INTO schema_version (version, applied) VALUES "
                                         "(99, 0) ON CONFLICT DO NOTHING"));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!made)
        qWarning() << error;
    return made ? newer : SessionStoreSettings();
}

void TstPostgresStore::newerServerSchemaIsRefusedAndNothingWritten()
{
    const SessionStoreSettings newer = newerSchemaDatabase();
    QCOMPARE(newer.database, QStringLiteral("newer"));
    const auto countOf = [&](const char *table) {
        QString output;
        if (!m_server->psql({QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))},
                &output, QStringLiteral("newer")))
            return qint64(-1);
        return output.trimmed().toLongLong();
    };
    writeSession("STATUS_LESEN", 50);

    ServerSync sync{PostgresStore(newer)};
    QSignalSpy states(&sync, &ServerSync::stateChanged);
    sync.start(50); // literal wait: the pass interval, a pace rather than a wait
    const auto refusedWith = [&states] {
        QString words;
        for (const QList<QVariant> &change : states) {
            if (change.at(0).value<ServerSync::State>() == ServerSync::State::Refused)
                words = change.at(1).toString();
        }
        return words;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!refusedWith().isEmpty(), writerBound());
    const QString words = refusedWith();
    QVERIFY2(words.contains(QStringLiteral("schema is version 99, newer than this program's 1")),
        qPrintable(words));
    QCOMPARE(countOf("sessions"), qint64(0));
    QCOMPARE(countOf("session_executions"), qint64(0));
    QCOMPARE(countOf("schema_version"), qint64(2)); // as it was: 1 and 99
}

void TstPostgresStore::cannotOpenSaysWhy_data()
{
    QTest::addColumn<QString>("store"); // "newer", "password", "not a database"
    QTest::addColumn<QString>("why");
    QTest::newRow("server schema newer than ours")
        << QStringLiteral("newer") << QStringLiteral("newer than this program's");
    QTest::newRow("wrong password")
        << QStringLiteral("password") << QStringLiteral("password authentication failed");
    QTest::newRow("a day file that is not a database")
        << QStringLiteral("not a database") << QStringLiteral("not a database");
}

void TstPostgresStore::cannotOpenSaysWhy()
{
    QFETCH(QString, store);
    QFETCH(QString, why);
    if (store == QLatin1String("not a database")) {
        QFile garbage(SessionDatabase::dayFilePath());
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    } else {
        SessionStoreSettings server
            = store == QLatin1String("newer") ? newerSchemaDatabase() : settings();
        QVERIFY(!server.host.isEmpty());
        SessionStore::setCurrent(std::make_shared<PostgresStore>(server));
        if (store == QLatin1String("password"))
            m_secrets->store().set(
                SessionStoreSettings::passwordSecretName(), QStringLiteral("not-the-password"));
    }
    const QJsonObject answers[] = {ScriptingSessions::getSession(QStringLiteral("DME"),
                                       QStringLiteral("STATUS_LESEN"), QString(), 5),
        ScriptingSessions::listSessions(QStringLiteral("DME"), QString(), 5),
        ScriptingSessions::getSessionById(1, QString(), QString(), 5)};
    m_secrets->store().set(SessionStoreSettings::passwordSecretName(), PostgresServer::password());
    for (const QJsonObject &answer : answers) {
        const QString text
            = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), false);
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("DB_OPEN_FAILED"));
        QVERIFY2(error.value(QStringLiteral("message"))
                     .toString()
                     .startsWith(QStringLiteral("Cannot open database: ")),
            qPrintable(text));
        QVERIFY2(error.value(QStringLiteral("message")).toString().contains(why), qPrintable(text));
        QVERIFY(!text.contains(PostgresServer::password()));
    }
}

void TstPostgresStore::oversizeRowIsSaid_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("day file") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TstPostgresStore::oversizeRowIsSaid()
{
    QFETCH(bool, server);
    writeSession("STATUS_LESEN", 5);
    const QString huge = QString(SessionSamples::MaxValuesBytes + 1, QLatin1Char('7'));
    if (server) {
        QSqlDatabase db = QSqlDatabase::database(m_serverConnection, false);
        const DayFileUpload::Result sent = DayFileUpload::send(SessionDatabase::dayFilePath(), db,
            QStringLiteral("test car"), SessionStoreSettings::laptopName());
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE session_executions SET vals = ? WHERE jobnum = 4"));
        update.addBindValue(huge);
        QVERIFY2(update.exec(), qPrintable(update.lastError().text()));
        SessionStore::setCurrent(std::make_shared<PostgresStore>(settings()));
    } else {
        const QString name = QStringLiteral("test-oversize");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(SessionDatabase::dayFilePath());
            QVERIFY(db.open());
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE job_executions SET vals = ? WHERE jobNum = 4"));
            update.addBindValue(huge);
            QVERIFY2(update.exec(), qPrintable(update.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    const QJsonObject answer = ScriptingSessions::getSession(
        QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), QString(), 2);
    const QJsonArray samples = answer.value(QStringLiteral("result"))
                                   .toObject()
                                   .value(QStringLiteral("samples"))
                                   .toArray();
    QCOMPARE(samples.size(), 2);
    // The newest first: the oversize one says so, the one before reads whole.
    const QJsonObject oversize = samples.at(0).toObject();
    QVERIFY2(oversize.value(QStringLiteral("error"))
                 .toString()
                 .contains(QStringLiteral("%1 bytes").arg(huge.size())),
        qPrintable(oversize.value(QStringLiteral("error")).toString()));
    QCOMPARE(oversize.value(QStringLiteral("values")).toArray().size(), 0);
    QVERIFY(!samples.at(1).toObject().contains(QStringLiteral("error")));
    QCOMPARE(samples.at(1).toObject().value(QStringLiteral("values")).toArray().size(), 3);
}

QTEST_GUILESS_MAIN(TstPostgresStore)
#include "tst_postgresstore.moc"
