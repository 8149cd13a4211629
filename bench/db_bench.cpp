// Throughput of the session-database writer: jobs of 20 results published into the real ring,
// drained every 5 ms on the main thread and committed by the writer loop on the global pool,
// first as a burst, then at a steady 2 kHz. Beside it, a bare loop in this process inserts the
// same rows into a file of its own with the same PRAGMAs, batch size and prepared batch insert;
// the ratio of the two rates says what the writer's queueing, look-ups and locking cost.
// The burst is published as fast as the 5 ms drain follows: never more than half the ring (8192
// jobs) ahead of what the writer has drained, since the ring overruns a reader that falls a lap
// behind, by design; "skipped" reports any loss.
//
//   db_bench [burst jobs] [steady jobs] [steady rate Hz]   (defaults 100000 100000 2000)

#include "logging/databaseworker.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/sessiondatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kResults = 20;
constexpr int kPoolSize = 256;
constexpr qint64 kBurstLead = qint64(JobResultRing::SlotCount / 2);

// Distinct finished jobs, reused round-robin so that building them is not measured.
std::vector<JobPtr> makeJobPool(const char *jobName)
{
    std::vector<JobPtr> pool;
    for (int p = 0; p < kPoolSize; ++p) {
        JobPtr job(new CJob("DME", jobName));
        job->lastExecTime = 1767225600000LL + p;
        for (int r = 0; r < kResults; ++r) {
            CJobResult result;
            result.name = "STAT_VALUE_" + std::to_string(r);
            result.unit = "rpm";
            result.format = r % 4 == 0 ? CJobResult::FormatReal
                : r % 4 == 1           ? CJobResult::FormatLong
                : r % 4 == 2           ? CJobResult::FormatWord
                                       : CJobResult::FormatText;
            result.realValue = p * 0.125 + r;
            result.longValue = p * 1000 + r;
            result.wordValue = quint16(p + r);
            result.text = QStringLiteral("TEXT_%1").arg(p);
            job->addResult(result);
        }
        pool.push_back(job);
    }
    return pool;
}

qint64 countRows(const QString &path, const QString &connection)
{
    qint64 rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM job_executions")) && query.next())
                rows = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

struct RunFigures
{
    qint64 rows = 0;
    double rowsPerSecond = 0;
    double publishMs = 0;
    double totalMs = 0;
    int longestQueue = 0;
    double longestDrainMs = 0;
    quint64 skipped = 0;
};

// One writer in a fresh folder; the publisher thread calls publishAll(pool) and returns when done.
template <typename Publish>
RunFigures runWriter(const char *jobName, qint64 jobs, Publish publishAll)
{
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    JobResultRing &ring = JobResultRing::instance();
    const quint64 skippedBefore = ring.totalSkipped();
    const std::vector<JobPtr> pool = makeJobPool(jobName);

    RunFigures figures;
    auto *worker = new DatabaseWorker();
    QFuture<void> loop
        = QtConcurrent::run(QThreadPool::globalInstance(), [worker] { worker->process(); });
    CJob job("DME", jobName);
    JobQueue::instance()->addJob(job);

    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread publisher([&] {
        publishAll(pool, jobs, *worker);
        done.store(true);
    });
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    publisher.join();
    figures.publishMs = clock.nsecsElapsed() / 1e6;
    // Let the timer take what the last chunk left, then the shutdown order of the main window.
    for (int i = 0; i < 5; ++i) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    worker->flushRingBuffer();
    worker->setStopped(true);
    loop.waitForFinished();
    figures.totalMs = clock.nsecsElapsed() / 1e6;

    figures.longestQueue = worker->longestQueue();
    figures.longestDrainMs = worker->longestDrainNs() / 1e6;
    figures.skipped = ring.totalSkipped() - skippedBefore;
    const QString path = SessionDatabase::dayFilePath();
    delete worker;
    JobQueue::instance()->removeJob(job);
    figures.rows = countRows(path, QStringLiteral("bench-count"));
    figures.rowsPerSecond = figures.rows / (figures.totalMs / 1000.0);
    SessionDatabase::setFolder(QString());
    return figures;
}

// The same rows, PRAGMAs, batch size and prepared batch insert, without queue or ring.
double runBare(qint64 jobs)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bare.db"));
    const std::vector<JobPtr> pool = makeJobPool("BENCH_BARE");
    double rowsPerSecond = 0;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        db.open();
        for (const QString &statement :
            SessionDatabase::schemaPragmas() + SessionDatabase::schemaStatements())
            QSqlQuery(db).exec(statement);
        db.close();
        db.open();
        for (const QString &statement : SessionDatabase::writerPragmas())
            QSqlQuery(db).exec(statement);

        QElapsedTimer clock;
        clock.start();
        quint32 jobNum = 0;
        QByteArray text;
        text.reserve(512);
        for (qint64 done = 0; done < jobs;) {
            const int n = int(std::min<qint64>(DatabaseWorker::MaxBatch, jobs - done));
            QVariantList ids, numbers, stamps, vals;
            ids.reserve(n);
            numbers.reserve(n);
            stamps.reserve(n);
            vals.reserve(n);
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QLatin1String(SessionDatabase::InsertExecution));
            for (int i = 0; i < n; ++i) {
                const CJob &job = *pool[size_t((done + i) % kPoolSize)];
                text.clear();
                SessionDatabase::appendVals(text, job);
                ids.append(qint64(1));
                numbers.append(jobNum++);
                stamps.append(qint64(job.lastExecTime));
                vals.append(QString::fromUtf8(text));
            }
            insert.addBindValue(ids);
            insert.addBindValue(numbers);
            insert.addBindValue(stamps);
            insert.addBindValue(vals);
            if (!insert.execBatch())
                std::fprintf(stderr, "bare insert failed\n");
            insert.finish();
            db.commit();
            done += n;
        }
        rowsPerSecond = jobs / (clock.nsecsElapsed() / 1e9);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return rowsPerSecond;
}

void print(const char *label, qint64 jobs, const RunFigures &f)
{
    std::printf("%s: %lld jobs x %d results, published in %.0f ms, all written after %.0f ms\n",
        label, static_cast<long long>(jobs), kResults, f.publishMs, f.totalMs);
    std::printf("  rows in job_executions: %lld%s, %.0f rows/s\n", static_cast<long long>(f.rows),
        f.rows == jobs ? "" : " (MISSING ROWS)", f.rowsPerSecond);
    std::printf("  skipped by ring overrun: %llu, longest queue: %d, longest drain tick: %.3f ms\n",
        static_cast<unsigned long long>(f.skipped), f.longestQueue, f.longestDrainMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    const qint64 burstJobs = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    const qint64 steadyJobs = argc > 2 ? QByteArray(argv[2]).toLongLong() : 100000;
    const int rateHz = argc > 3 ? QByteArray(argv[3]).toInt() : 2000;

    const RunFigures burst = runWriter("BENCH_BURST", burstJobs,
        [](const std::vector<JobPtr> &pool, qint64 jobs, const DatabaseWorker &worker) {
            JobResultRing &ring = JobResultRing::instance();
            for (qint64 i = 0; i < jobs; ++i) {
                // Stay within half a lap of the drain, however late its timer fires.
                while (i - qint64(worker.drainedCount()) >= kBurstLead)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ring.publish(pool[size_t(i % kPoolSize)], 0);
            }
        });
    print("burst", burstJobs, burst);

    const double bare = runBare(burstJobs);
    std::printf("bare loop: %lld rows, %.0f rows/s\n", static_cast<long long>(burstJobs), bare);
    std::printf("writer/bare ratio: %.2f (target >= 0.7)\n", burst.rowsPerSecond / bare);

    const RunFigures steady = runWriter("BENCH_STEADY", steadyJobs,
        [rateHz](const std::vector<JobPtr> &pool, qint64 jobs, const DatabaseWorker &) {
            JobResultRing &ring = JobResultRing::instance();
            const auto start = std::chrono::steady_clock::now();
            const auto period = std::chrono::nanoseconds(1000000000LL / rateHz);
            for (qint64 i = 0; i < jobs; ++i) {
                std::this_thread::sleep_until(start + period * i);
                ring.publish(pool[size_t(i % kPoolSize)], 0);
            }
        });
    print(QByteArray("steady ").append(QByteArray::number(rateHz)).append(" Hz").constData(),
        steadyJobs, steady);
    return 0;
}
