// Throughput of the session-database writer: jobs of 20 results published into the real ring,
// drained every 5 ms on the writer's drain thread (never the main thread, which stands for the
// GUI thread: "longest drain tick on the gui thread ms" is 0 while no drain runs there) and
// committed by the writer loop on the global pool,
// first as a burst, then at a steady 2 kHz. Beside it, a bare loop in this process inserts the
// same rows into a file of its own with the same PRAGMAs, batch size and prepared batch insert;
// the ratio of the two rates says what the writer's queueing, look-ups and locking cost.
// The burst is published as fast as the 5 ms drain follows: never more than half the ring (8192
// jobs) ahead of what the writer has drained, since the ring overruns a reader that falls a lap
// behind, by design. Every run says what was published, stored and counted lost (skipped by the
// ring, dropped by the full queue, failed writes) and what the file itself marks lost; a run
// whose file misses rows that were not counted lost, or whose marks do not add up to the count,
// ends the bench with status 1, and a burst that lost rows does not meet its ratio.
//
// "--sources N JOBS" instead publishes N sources of JOBS jobs each, every source a job of its own
// in the queue on a thread of its own, as fast as it can: the writer is overrun, and the figures
// say whether every loss was counted.
//
//   db_bench [burst jobs] [steady jobs] [steady rate Hz]   (defaults 100000 100000 2000)
//   db_bench --sources 16 20000

#include "logging/databaseworker.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/sessiondatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdio>
#include <cstring>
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

// The one number sql gives on the file at path, or -1.
qint64 fileFigure(const QString &path, const QString &connection, const QString &sql)
{
    qint64 figure = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                figure = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return figure;
}

struct RunFigures
{
    qint64 published = 0;
    qint64 rows = 0;
    double rowsPerSecond = 0;
    double publishMs = 0;
    double totalMs = 0;
    int longestQueue = 0;
    double longestDrainMs = 0;
    double longestGuiDrainMs = 0;
    quint64 lost = 0; // every loss the writer counted
    quint64 skipped = 0; // of them, skipped by the ring
    qint64 marked = 0; // the runs the file's own marks say it lost

    qint64 uncounted() const { return published - rows - qint64(lost); }
    qint64 unmarked() const { return published - rows - marked; }
};

// One writer in a fresh folder, jobs in the queue under each of jobNames; the publisher thread
// calls publishAll(pools, worker), one pool of jobs per name, and returns when done.
template <typename Publish>
RunFigures runWriter(const std::vector<QByteArray> &jobNames, qint64 jobs, Publish publishAll)
{
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    std::vector<std::vector<JobPtr>> pools;
    for (const QByteArray &name : jobNames)
        pools.push_back(makeJobPool(name.constData()));

    RunFigures figures;
    figures.published = jobs;
    auto *worker = new DatabaseWorker();
    QFuture<void> loop
        = QtConcurrent::run(QThreadPool::globalInstance(), [worker] { worker->process(); });
    std::vector<CJob> queued;
    for (const QByteArray &name : jobNames) {
        queued.emplace_back("DME", name.constData());
        JobQueue::instance()->addJob(queued.back());
    }

    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread publisher([&] {
        publishAll(pools, *worker);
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
    figures.longestGuiDrainMs = worker->longestGuiDrainNs() / 1e6;
    figures.lost = worker->lostExecutions();
    figures.skipped = worker->skippedByRing();
    const QString path = SessionDatabase::dayFilePath();
    delete worker;
    for (const CJob &job : queued)
        JobQueue::instance()->removeJob(job);
    figures.rows = fileFigure(
        path, QStringLiteral("bench-count"), QStringLiteral("SELECT COUNT(*) FROM job_executions"));
    figures.marked = fileFigure(path, QStringLiteral("bench-count"),
        QStringLiteral("SELECT IFNULL(SUM(count), 0) FROM lost_executions"));
    figures.rowsPerSecond = figures.rows / (figures.totalMs / 1000.0);
    SessionDatabase::setFolder(QString());
    return figures;
}

// The same rows, PRAGMAs, batch size and prepared batch insert, without queue or ring; rows a
// second, or -1 when the file did not open or an insert failed (no rate to compare with).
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
        bool ok = db.open();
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
        for (qint64 done = 0; ok && done < jobs;) {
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
            if (!insert.execBatch()) {
                std::fprintf(
                    stderr, "bare insert failed: %s\n", qPrintable(insert.lastError().text()));
                ok = false;
            }
            insert.finish();
            db.commit();
            done += n;
        }
        rowsPerSecond = ok ? jobs / (clock.nsecsElapsed() / 1e9) : -1;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return rowsPerSecond;
}

// Says the run's figures; false when rows are missing that the writer did not count lost or the
// file did not mark.
bool print(const char *label, const RunFigures &f)
{
    std::printf("%s: %lld jobs x %d results, published in %.0f ms, all written after %.0f ms\n",
        label, static_cast<long long>(f.published), kResults, f.publishMs, f.totalMs);
    std::printf("  published %lld, stored %lld, counted lost %llu (skipped by the ring %llu), "
                "%.0f rows/s\n",
        static_cast<long long>(f.published), static_cast<long long>(f.rows),
        static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.skipped),
        f.rowsPerSecond);
    std::printf("  marked lost in the file %lld\n", static_cast<long long>(f.marked));
    if (f.uncounted() != 0)
        std::printf("  UNCOUNTED: stored + lost differs from published by %lld rows\n",
            static_cast<long long>(f.uncounted()));
    if (f.unmarked() != 0)
        std::printf("  UNMARKED: stored + marked in the file differs from published by %lld rows\n",
            static_cast<long long>(f.unmarked()));
    std::printf(
        "  longest queue: %d, longest drain tick: %.3f ms\n", f.longestQueue, f.longestDrainMs);
    std::printf("longest drain tick on the gui thread ms: %.3f\n", f.longestGuiDrainMs);
    return f.uncounted() == 0 && f.unmarked() == 0;
}

// N sources on threads of their own, each publishing its jobs as fast as it can.
int runSources(int sources, qint64 perSource)
{
    std::vector<QByteArray> names;
    for (int s = 0; s < sources; ++s)
        names.push_back(QByteArray("BENCH_SOURCE_") + QByteArray::number(s));
    const RunFigures figures = runWriter(names, qint64(sources) * perSource,
        [perSource](const std::vector<std::vector<JobPtr>> &pools, const DatabaseWorker &) {
            std::vector<std::thread> threads;
            for (const std::vector<JobPtr> &pool : pools) {
                threads.emplace_back([&pool, perSource] {
                    JobResultRing &ring = JobResultRing::instance();
                    // A new job each time, as a source builds one per reading.
                    for (qint64 i = 0; i < perSource; ++i)
                        ring.publish(JobPtr::create(*pool[size_t(i % kPoolSize)]), 0);
                });
            }
            for (std::thread &thread : threads)
                thread.join();
        });
    const QByteArray label = QByteArray::number(sources) + " sources x "
        + QByteArray::number(perSource) + " jobs, unpaced";
    return print(label.constData(), figures) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    if (argc > 1 && std::strcmp(argv[1], "--sources") == 0) {
        const int sources = argc > 2 ? QByteArray(argv[2]).toInt() : 16;
        const qint64 perSource = argc > 3 ? QByteArray(argv[3]).toLongLong() : 20000;
        return runSources(std::max(1, sources), std::max<qint64>(1, perSource));
    }
    const qint64 burstJobs = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    const qint64 steadyJobs = argc > 2 ? QByteArray(argv[2]).toLongLong() : 100000;
    const int rateHz = argc > 3 ? QByteArray(argv[3]).toInt() : 2000;

    const RunFigures burst = runWriter({"BENCH_BURST"}, burstJobs,
        [burstJobs](const std::vector<std::vector<JobPtr>> &pools, const DatabaseWorker &worker) {
            const std::vector<JobPtr> &pool = pools.front();
            JobResultRing &ring = JobResultRing::instance();
            for (qint64 i = 0; i < burstJobs; ++i) {
                // Stay within half a lap of the drain, however late its timer fires.
                while (i - qint64(worker.drainedCount()) >= kBurstLead)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ring.publish(pool[size_t(i % kPoolSize)], 0);
            }
        });
    bool accounted = print("burst", burst);

    const double bare = runBare(burstJobs);
    if (bare < 0) {
        std::fprintf(stderr, "db_bench: the bare loop wrote no rows: no writer/bare ratio\n");
        return 1;
    }
    std::printf("bare loop: %lld rows, %.0f rows/s\n", static_cast<long long>(burstJobs), bare);
    // A rate of rows of which some never reached the file is no rate of the writer.
    const bool whole = burst.rows == burstJobs;
    std::printf("writer/bare ratio: %.2f (target >= 0.7%s)\n", burst.rowsPerSecond / bare,
        whole ? "" : ", not met: rows were lost");

    const RunFigures steady = runWriter({"BENCH_STEADY"}, steadyJobs,
        [rateHz, steadyJobs](
            const std::vector<std::vector<JobPtr>> &pools, const DatabaseWorker &) {
            const std::vector<JobPtr> &pool = pools.front();
            JobResultRing &ring = JobResultRing::instance();
            const auto start = std::chrono::steady_clock::now();
            const auto period = std::chrono::nanoseconds(1000000000LL / rateHz);
            for (qint64 i = 0; i < steadyJobs; ++i) {
                std::this_thread::sleep_until(start + period * i);
                ring.publish(pool[size_t(i % kPoolSize)], 0);
            }
        });
    accounted
        = print(QByteArray("steady ").append(QByteArray::number(rateHz)).append(" Hz").constData(),
              steady)
        && accounted;
    return accounted ? 0 : 1;
}
