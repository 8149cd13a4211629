/*
 * Measures two things on one scratch PostgreSQL server: a paced live drive and a timed replay of
 * the rows it left. A publisher thread feeds the result ring, the worker turns the jobs into day
 * file rows, and the sync passes those on while the calling thread keeps its event loop turning.
 * The replay reuses that day file and the server's own rows, so it depends on the drive having
 * finished with rows on the server. The steps share one named database connection, and a failed
 * step ends the run with 1.
 */
#include "fleetpostgres.h"

#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/databaseworker.h"
#include "logging/dayfileupload.h"
#include "logging/postgresstore.h"
#include "logging/serversync.h"
#include "logging/sessiondatabase.h"
#include "logging/sessionstoresettings.h"
#include "platform/secretstore.h"
#include "postgresserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Together these give 16 x 1000 x 5 = 80,000 jobs, and with ten results each 800,000 values.
constexpr int kSources = 16;
constexpr int kJobsPerSecond = 1000;
constexpr int kSeconds = 5;
constexpr int kResults = 10;
constexpr int kSyncIntervalMs = 250;

// The secrets of this run alone: the bench never touches the user's keyring.
class BenchSecrets : public platform::SecretStore
{
public:
    QString backendName() const override { return QStringLiteral("bench"); }
    // Answers any key with the scratch server's password and clears the error, so a caller that
    // checks the error text sees a successful lookup.
    std::optional<QString> get(const QString &, QString *error) override
    {
        if (error)
            error->clear();
        return PostgresServer::password();
    }
    // Reports success but keeps nothing; get() does not depend on what was set.
    bool set(const QString &, const QString &, QString *) override { return true; }
    bool remove(const QString &, QString *) override { return true; }
};

// Each value follows from the counter and the result's index: counter 3 and r 2 give 3 * 0.5 + 2 =
// 3.5. Successive jobs of a source therefore differ by 0.5 in every result.
JobPtr makeJob(const QByteArray &name, qint64 ts, int counter)
{
    JobPtr job(new CJob("DME", name.constData()));
    job->lastExecTime = ts;
    for (int r = 0; r < kResults; ++r) {
        CJobResult result;
        result.name = "STAT_VALUE_" + std::to_string(r);
        result.unit = "V";
        result.format = CJobResult::FormatReal;
        result.realValue = counter * 0.5 + r;
        job->addResult(result);
    }
    return job;
}

// Returns the first column of the first row, or -1 when the query fails or has no row. A real
// count is never negative, so callers can tell the two apart.
qint64 scalar(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
        return -1;
    }
    return query.value(0).toLongLong();
}

// Runs the event loop (the writer's drain is on this thread) until done() or boundMs passed.
bool runUntil(const std::function<bool()> &done, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The bound is checked only between calls of done(), so a slow done() can overrun it. The
        // callers ignore the result, and a timeout shows up in the printed counts instead.
        if (clock.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without this pause the loop would spin at full speed whenever no events are pending and
        // take CPU time from the threads being measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

int runFleetPostgres()
{
    // Installed before the store connects, so that a password lookup is answered by the bench.
    platform::SecretStore::setInstance(std::make_unique<BenchSecrets>());
    PostgresServer server;
    if (!server.start()) {
        std::printf("postgres: no server: %s\n", qPrintable(server.error()));
        return 1;
    }
    SessionStoreSettings settings;
    settings.kind = SessionStoreSettings::Kind::Server;
    settings.host = server.host();
    settings.port = server.port();
    settings.database = server.database();
    settings.user = server.user();
    settings.sslmode = QStringLiteral("disable");
    settings.vehicle = QStringLiteral("bench car");
    const PostgresStore store(settings);
    const QString connection = QStringLiteral("fleet-bench");
    QString error;
    if (!store.connect(connection, &error)) {
        std::printf("postgres: cannot connect: %s\n", qPrintable(error));
        return 1;
    }
    // The false keeps Qt from trying to open the connection again; connect() above has already
    // done so.
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!PostgresStore::migrate(db, &error)) {
        std::printf("postgres: no schema: %s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir dayFiles;
    SessionDatabase::setFolder(dayFiles.path());
    std::vector<QByteArray> names;
    // Copies of the queued jobs, kept so that the same ones can be taken off the queue after the
    // drive.
    std::vector<CJob> queued;
    for (int s = 0; s < kSources; ++s) {
        names.push_back("STATUS_SOURCE_" + QByteArray::number(s));
        queued.emplace_back("DME", names.back().constData());
        JobQueue::instance()->addJob(queued.back());
    }

    // The drive: the writer and the sync live, sources paced at their rate.
    qint64 published = 0;
    qint64 stored = 0;
    quint64 lostCounted = 0;
    double lagMs = 0;
    {
        DatabaseWorker worker;
        QFuture<void> loop = QtConcurrent::run(
            QThreadPool::globalInstance(), [&worker] { worker.process(); });
        ServerSync sync(store);
        sync.start(kSyncIntervalMs);
        std::atomic<bool> done{false};
        const qint64 total = qint64(kSources) * kJobsPerSecond * kSeconds;
        std::thread publisher([&] {
            const auto start = std::chrono::steady_clock::now();
            const qint64 base = QDateTime::currentMSecsSinceEpoch();
            for (int tick = 0; tick < kJobsPerSecond * kSeconds; ++tick) {
                // Waiting for an absolute time keeps delays from adding up: a late tick is
                // followed by quick ones until the pace is regained. A tick is 1 ms, which matches
                // kJobsPerSecond only at 1000; at 500 the loop would run 2500 ticks in 2.5 s,
                // still at 1000 jobs/s.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
                for (int s = 0; s < kSources; ++s)
                    JobResultRing::instance().publish(makeJob(names[s], base + tick, tick), 0);
            }
            done.store(true);
        });
        runUntil([&] { return done.load(); }, (kSeconds + 60) * 1000);
        publisher.join();
        published = total;
        QElapsedTimer lag;
        lag.start();
        runUntil(
            [&] {
                // Lost executions count too, otherwise a single loss would hold this wait until
                // its 60 s bound.
                return qint64(worker.storedExecutions() + worker.lostExecutions()) >= published;
            },
            60000);
        sync.sendNow();
        runUntil(
            [&] {
                // A failed query gives -1, which stays below the stored count, so the wait goes on
                // until a later query succeeds or the bound passes.
                return scalar(db, QStringLiteral("SELECT COUNT(*) FROM session_executions"))
                    >= qint64(worker.storedExecutions());
            },
            60000);
        lagMs = lag.nsecsElapsed() / 1e6;
        for (const CJob &job : queued)
            JobQueue::instance()->removeJob(job);
        worker.flushRingBuffer();
        worker.setStopped(true);
        // The pool thread uses the worker by reference, so process() must have returned before
        // this block destroys it. The counters are read after that, when they are final.
        loop.waitForFinished();
        stored = qint64(worker.storedExecutions());
        lostCounted = worker.lostExecutions();
    }
    const qint64 onServer = scalar(db, QStringLiteral("SELECT COUNT(*) FROM session_executions"));
    std::printf("postgres drive: %d sources x %d jobs/s x %d s of %d results: published %lld, in "
                "the day file %lld, counted lost %llu, on the server %lld (all there %.0f ms after "
                "the last job)\n",
        kSources, kJobsPerSecond, kSeconds, kResults, static_cast<long long>(published),
        static_cast<long long>(stored), static_cast<unsigned long long>(lostCounted),
        static_cast<long long>(onServer), lagMs);
    if (onServer <= 0) {
        std::printf("postgres: nothing reached the server\n");
        return 1;
    }

    // The same rows once more into empty tables, the best of three tries each (the machine may
    // be busy with other work): the writer's path to the server...
    const QString dayFile = SessionDatabase::dayFilePath();
    QSqlQuery clear(db);
    double writerMs = 0;
    qint64 sentRows = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Every attempt starts from empty tables, so each one has the same rows to send.
        clear.exec(QStringLiteral("TRUNCATE sessions, session_definitions, session_executions, "
                                  "session_losses"));
        QElapsedTimer clock;
        clock.start();
        const DayFileUpload::Result sent = DayFileUpload::send(
            dayFile, db, settings.vehicle, SessionStoreSettings::laptopName());
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!sent.error.isEmpty() || sent.executionsSent <= 0) {
            std::printf("postgres: the send failed: %s\n", qPrintable(sent.error));
            return 1;
        }
        // The first attempt seeds the minimum, since the initial 0 would otherwise win. Times of
        // 400, 380 and 390 ms leave 380.
        writerMs = attempt == 0 ? ms : std::min(writerMs, ms);
        sentRows = sent.executionsSent;
    }
    // ... against COPY of them from a CSV file into the same table, its index kept.
    const QString csvPath = QDir(server.folder()).filePath(QStringLiteral("rows.csv"));
    {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        QFile csv(csvPath);
        if (!csv.open(QIODevice::WriteOnly)
            || !rows.exec(QStringLiteral("SELECT session, jobnum, ts, vals FROM session_executions")))
            return 1;
        while (rows.next()) {
            QByteArray vals = rows.value(3).toByteArray();
            // CSV doubles a quote inside a quoted field: a"b is written as "a""b". The quoting
            // also keeps commas and line breaks in vals within one field.
            vals.replace('"', "\"\"");
            csv.write(rows.value(0).toByteArray() + ',' + rows.value(1).toByteArray() + ','
                + rows.value(2).toByteArray() + ",\"" + vals + "\"\n");
        }
    }
    // psql may run as another user than the bench, so everyone gets read access. The block above
    // has closed the file by now, which puts all its rows on disk.
    QFile::setPermissions(csvPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther
            | QFile::WriteOwner);
    double copyMs = 0;
    qint64 copied = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        clear.exec(QStringLiteral("TRUNCATE session_executions"));
        QString output;
        // With timing on, psql prints how long the copy itself took, so starting the psql process
        // is not counted.
        if (!server.psql({QStringLiteral("\\timing on"),
                             QStringLiteral("\\copy session_executions (session, jobnum, ts, "
                                            "vals) FROM '%1' WITH (FORMAT csv)")
                                 .arg(csvPath)},
                &output, server.database())) {
            std::printf("postgres: COPY failed: %s\n", qPrintable(server.error()));
            return 1;
        }
        const QRegularExpressionMatch time
            = QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms")).match(output);
        const double ms = time.hasMatch() ? time.captured(1).toDouble() : 0;
        copied = scalar(db, QStringLiteral("SELECT COUNT(*) FROM session_executions"));
        // Output without a time leaves ms at 0 and is refused here. The row counts must match as
        // well, or the two rates would describe different work.
        if (ms <= 0 || copied != sentRows) {
            std::printf("postgres: COPY not measured (%s)\n", qPrintable(output));
            return 1;
        }
        copyMs = attempt == 0 ? ms : std::min(copyMs, ms);
    }
    const double writerRate = sentRows / (writerMs / 1000.0);
    const double copyRate = copied / (copyMs / 1000.0);
    std::printf("postgres writer: %lld rows in %.0f ms (%.0f rows/s); COPY: %lld rows in %.0f ms "
                "(%.0f rows/s)\n",
        static_cast<long long>(sentRows), writerMs, writerRate,
        static_cast<long long>(copied), copyMs, copyRate);
    // Above 1 the writer is faster than COPY. For 80,000 rows, 400 ms against 200 ms is 200,000
    // over 400,000 rows/s, a ratio of 0.50.
    std::printf("postgres writer to copy ratio: %.2f\n", writerRate / copyRate);
    // Uses the server count taken right after the drive, before the tables were emptied for the
    // replay.
    std::printf("postgres lost rows: %lld\n", static_cast<long long>(published - onServer));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    SessionDatabase::setFolder(QString());
    return 0;
}
