// The scripting service asked for first by several threads at the same moment: one instance,
// created once, living on the main thread after the threads that made it have ended; and its
// operations called from those threads at once, custom-job additions included, none of them lost,
// session queries and EDIABAS jobs giving every thread the answers one thread alone gets.

#include "scripting/scriptingservice.h"

#include "catalog/prgutils.h"
#include "fakeediabasapi.h"
#include "logcapture.h"
#include "logging/sessiondatabase.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Together these give the total checked at the end of the first test: 4 threads with 5 additions
// each leave 20 custom jobs.
constexpr int ThreadCount = 4;
constexpr int AddsPerThread = 5;

} // namespace

// The order of the slots matters. The first test counts the log line written when the process-wide
// instance is created, so it must run before the second, which also calls instance() and would
// otherwise create it unobserved.
class TstScriptingServiceThreads : public QObject
{
    Q_OBJECT

private slots:
    void firstCallsFromSeveralThreads();
    void sessionsAndJobsFromSeveralThreads();
};

void TstScriptingServiceThreads::firstCallsFromSeveralThreads()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/customjobs.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs>\n</customjobs>\n"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("ecu"))));
    PrgWriter writer;
    // Two jobs here and two table rows below are the counts of 2 that the threads compare with.
    writer.addJob(QStringLiteral("IDENT"));
    writer.addJob(QStringLiteral("STATUS_LESEN"));
    writer.addTable(QStringLiteral("T"), {"A", "B"}, {{"1", "x"}, {"2", "y"}});
    QVERIFY(writer.writeFile(folder.filePath(QStringLiteral("ecu/SMALL.prg"))));
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));

    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.stopAdditivity = true;
    // The capture has to be in place before any thread calls instance(), or the creation line
    // would be missed.
    LogCapture log(QStringLiteral("scripting.service"), options);

    // Two semaphores form a starting gate: each thread reports on "ready" and then blocks on "go",
    // so the first calls to instance() fall as close together as possible.
    QSemaphore ready;
    QSemaphore go;
    std::atomic<ScriptingService *> seen[ThreadCount] = {};
    // Threads count their failures instead of asserting, because a failed QVERIFY only returns
    // from the function it stands in, here the lambda. The main thread checks the total.
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        // The index is captured by value since the loop goes on changing it; the rest is shared by
        // reference.
        threads.emplace_back(QThread::create([t, &ready, &go, &seen, &failures] {
            ready.release();
            go.acquire();
            ScriptingService *service = ScriptingService::instance();
            seen[t] = service;
            for (int i = 0; i < AddsPerThread; ++i) {
                // Thread and round make each name unique, V0_0 to V3_4, so a lower total at the
                // end means a lost addition, not a duplicate.
                const QString name = QStringLiteral("V%1_%2").arg(t).arg(i);
                if (!service->addCustomJob("SMALL", "STATUS_LESEN", name, "", "")
                         .value(QStringLiteral("ok"))
                         .toBool())
                    ++failures;
                // The lower-case name must find SMALL.prg too, and the count stays 2 while custom
                // jobs are being added: those are not part of this list.
                const QJsonObject jobs = service->listJobs(QStringLiteral("small"));
                if (jobs.value(QStringLiteral("result"))
                        .toObject()
                        .value(QStringLiteral("count"))
                        .toInt()
                    != 2)
                    ++failures;
                const QJsonObject table
                    = service->readTable(QStringLiteral("SMALL"), QStringLiteral("T"));
                if (table.value(QStringLiteral("result"))
                        .toObject()
                        .value(QStringLiteral("rowCount"))
                        .toInt()
                    != 2)
                    ++failures;
            }
        }));
        threads.back()->start();
    }
    // Returns only when all four threads have reported; the release then lets them through
    // together.
    ready.acquire(ThreadCount);
    go.release(ThreadCount);
    for (auto &thread : threads)
        QVERIFY(thread->wait(morvatest::waitBound(60000)));
    // The QThread objects are destroyed before the checks, so the service is examined after its
    // creating thread is gone.
    threads.clear();

    ScriptingService *service = ScriptingService::instance();
    for (const auto &pointer : seen)
        QCOMPARE(pointer.load(), service);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(log.linesStartingWith(QStringLiteral("ScriptingService created")).size(), 1);
    // The threads that made it have ended; it lives on the main thread.
    QCOMPARE(service->thread(), QCoreApplication::instance()->thread());
    const QJsonObject all = service->getCustomJobs(QStringLiteral("SMALL"));
    QCOMPARE(all.value(QStringLiteral("result")).toObject().value(QStringLiteral("count")).toInt(),
        ThreadCount * AddsPerThread);
}

// Session queries and EDIABAS jobs from several threads at once: each query has connections of its
// own, each job holds the API for its whole sequence, and every thread gets the answers that one
// thread alone gets.
void TstScriptingServiceThreads::sessionsAndJobsFromSeveralThreads()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SessionDatabase::setFolder(dir.path());
    {
        // The inner scope destroys the query and the database handle before removeDatabase, which
        // Qt requires: a connection still in use must not be removed.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-writer"));
        db.setDatabaseName(SessionDatabase::dayFilePath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &sql :
            SessionDatabase::schemaPragmas() + SessionDatabase::schemaStatements())
            QVERIFY(query.exec(sql));
        // The later rows refer to jobId 1, the id the first row gets in a fresh database. Each
        // vals array has one entry per result definition, so [3,4] pairs 3 with A and 4 with B.
        for (const char *sql :
            {"INSERT INTO jobs (prgName, name, displayname, startTime, endTime, virtualName) "
             "VALUES ('MSD80', 'IDENT', '', 1, 0, '')",
                "INSERT INTO result_definitions (jobId, idx, name) VALUES (1, 0, 'A'), (1, 1, 'B')",
                "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES "
                "(1, 1, 10, '[1,2]'), (1, 2, 11, '[3,4]'), (1, 3, 12, '[5,6]')"})
            QVERIFY2(query.exec(QLatin1String(sql)), sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-writer"));

    FakeEdiabasApi api;
    FakeEdiabasApi::Run ready;
    // One busy poll before the job is ready takes every job through the wait, not just straight to
    // its results.
    ready.states = {APIBUSY, APIREADY};
    ready.sets = {{{"STAT_WERT", 6, QStringLiteral("42")}}};
    api.script("*", "*", {ready});
    api.init();
    // This service runs its jobs on the fake API, while the session queries below go to the
    // process-wide one.
    ScriptingService jobs(api);

    ScriptingService *service = ScriptingService::instance();
    const QList<std::function<QJsonObject()>> calls{
        [service] {
            return service->getSession(
                QStringLiteral("MSD80"), QStringLiteral("IDENT"), QStringLiteral("B"));
        },
        [service] { return service->listSessions(QString(), QString()); },
        [service] {
            return service->getSessionById(
                1, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        },
        [&jobs] { return jobs.execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN")); },
    };
    // The reference answers are taken on this thread before the others start; each later answer
    // must match them byte for byte.
    QList<QByteArray> expected;
    for (const auto &call : calls)
        expected.append(ScriptingService::toJson(call()));

    // Plain threads: ThreadSanitizer sees their start and join, which it cannot see inside Qt.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&] {
            // Four threads, ten rounds and four calls make 160 comparisons.
            for (int i = 0; i < 10; ++i) {
                for (qsizetype c = 0; c < calls.size(); ++c) {
                    if (ScriptingService::toJson(calls.at(c)()) != expected.at(c))
                        ++failures;
                }
            }
        });
    }
    // Nothing that can return early stands between start and join: destroying a std::thread that
    // is still joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    // Reset ahead of the checks, so a failing one does not leave the setting on the temporary
    // folder.
    SessionDatabase::setFolder(QString());
    QCOMPARE(failures.load(), 0);
    // Qt keeps named connections in a process-wide list, so any that a query failed to remove
    // would still show up here.
    QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("ScriptingService")).isEmpty());
}

// Creates a QCoreApplication without a GUI; the first test needs it to find the main thread.
QTEST_GUILESS_MAIN(TstScriptingServiceThreads)
#include "tst_scriptingservice_threads.moc"
