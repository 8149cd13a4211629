// What the scripting service adds to the work it answers for:
// - its description-file and table queries on the generated 500-job, 40-table file, each answer
//   written out as the JSON text the MCP tools send, against the same PRGUtils calls made directly;
// - execJob on the in-memory EDIABAS API against EdiabasUtils::execApiJob called directly;
// - searchJobDescriptions on a description file of 2 MiB of jobs: its first call, which parses the
//   file, its later calls from the parsed cache, and the parse alone that each call made before;
// - getSession (limit 100) on a day file of 1,000,000 executions against the bare SELECT of its
//   samples on a connection already open, both on a worker thread as outside callers' are.
// The log runs at the program's default level (WARN), so the entry lines cost only their level
// check.

#include "scripting/scriptingservice.h"

#include "catalog/parsedprgcache.h"
#include "catalog/prgutils.h"
#include "execution/ediabasutils.h"
#include "benchdayfile.h"
#include "fakeediabasapi.h"
#include "largeprgfile.h"
#include "logging/sessiondatabase.h"
#include "scripting/ediabasjson.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <log4cplus/logger.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr double SecondsPerFigure = 1.0;

struct Operation
{
    const char *name;
    std::function<QList<QJsonObject>()> answers; // the service's answers, not yet written out
    std::function<qint64()> reader; // returns something of the result, so nothing is skipped
};

qint64 written(const QList<QJsonObject> &answers)
{
    qint64 size = 0;
    for (const QJsonObject &answer : answers)
        size += ScriptingService::toJson(answer).size();
    return size;
}

constexpr qint64 LargeFileBytes = 2 * 1024 * 1024;

// A job as the big files of the EDIABAS installations describe theirs: comments, an argument and a
// dozen results.
PrgWriterJob describedJob(int index)
{
    PrgWriterJob job;
    job.name = QStringLiteral("STATUS_LARGE_VALUE_%1").arg(index, 5, 10, QLatin1Char('0'));
    job.comments = {QStringLiteral("Reads measured value %1 of the large file").arg(index),
        QStringLiteral("second comment line")};
    job.args
        = {{QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("0 = raw\n1 = scaled")}};
    for (int r = 0; r < 12; ++r)
        job.results.append({QStringLiteral("STAT_VALUE_%1_WERT").arg(r), QStringLiteral("real"),
            QStringLiteral("value %1 of job %2, in its unit").arg(r).arg(index)});
    return job;
}

// searchJobDescriptions on a file of at least LargeFileBytes of job descriptions.
bool benchLargeFileSearch(const QString &dir)
{
    PrgWriter sample;
    for (int j = 0; j < 100; ++j)
        sample.addJob(describedJob(j));
    const qint64 perJob = qMax<qint64>(1, sample.toBytes().size() / 100);
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Large benchmark engine control"));
    const int jobs = int(LargeFileBytes / perJob) + 1;
    for (int j = 0; j < jobs; ++j)
        writer.addJob(describedJob(j));
    QString error;
    const QString fileName = QStringLiteral("LARGE.prg");
    if (!writer.writeFile(dir + QLatin1Char('/') + fileName, &error)) {
        std::fprintf(
            stderr, "scripting_bench: cannot write the large file: %s\n", qPrintable(error));
        return false;
    }
    const qint64 size = QFileInfo(dir + QLatin1Char('/') + fileName).size();
    ScriptingService *service = ScriptingService::instance();
    const QString ecu = QStringLiteral("LARGE");
    const QString keyword = QStringLiteral("value 3 of job 4999"); // one job matches
    ParsedPrgCache::instance().clear();
    QElapsedTimer first;
    first.start();
    const QJsonObject answer = service->searchJobDescriptions(ecu, keyword, 30);
    const double firstMs = first.nsecsElapsed() / 1e6;
    if (answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("totalJobs")).toInt()
        != jobs) {
        std::fprintf(stderr, "scripting_bench: the large file did not read back\n");
        return false;
    }
    qint64 checksum = 0;
    const double cached = largeprgfile::perSecond(SecondsPerFigure,
        [&] { checksum += written({service->searchJobDescriptions(ecu, keyword, 30)}); });
    PRGUtils *prg = PRGUtils::instance();
    const double parses = largeprgfile::perSecond(
        SecondsPerFigure, [&] { checksum += prg->parseJobDescriptions(fileName).size(); });
    std::printf("searchJobDescriptions on a %.1f MiB file of %d jobs: first call %.1f ms, then "
                "%.2f ms from the parsed cache; the parse each call made before: %.1f ms\n",
        size / 1048576.0, jobs, firstMs, 1000.0 / cached, 1000.0 / parses);
    std::printf("(checksum %lld)\n", checksum);
    return true;
}

constexpr int DayFileExecutions = 1000000;

// execJob through the service against the job helper it runs the job with, both on an API that
// answers at once: a job with the system results and one set of six.
bool benchExecJob()
{
    using Result = FakeEdiabasApi::Result;
    FakeEdiabasApi api;
    FakeEdiabasApi::Run run;
    run.setZero
        = {{"VARIANTE", 6, QStringLiteral("MSD80")}, {"JOB_STATUS", 6, QStringLiteral("OKAY")}};
    QList<Result> values;
    for (int i = 0; i < 6; ++i)
        values.append({QByteArray("STAT_VALUE_") + QByteArray::number(i) + "_WERT", 8, 12.5 + i});
    run.sets = {values};
    api.script("*", "*", {run});
    api.init();
    ScriptingService service(api);
    const QVariantMap params{{QStringLiteral("_raw"), QStringLiteral("3;0x1609;0x15FF")}};
    if (service.execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), params)
            .value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("setCount"))
            .toInt()
        != 2) {
        std::fprintf(stderr, "scripting_bench: execJob did not answer its two sets\n");
        return false;
    }

    qint64 checksum = 0;
    // The API records every call; both sides let it forget them after each job.
    const double services = largeprgfile::perSecond(SecondsPerFigure, [&] {
        checksum += service.execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), params)
                        .size();
        api.clearCalls();
    });
    const double directs = largeprgfile::perSecond(SecondsPerFigure, [&] {
        std::lock_guard<std::recursive_mutex> lock(api.callLock());
        EdiabasUtils utils(api);
        ResultList sets;
        checksum += utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"),
            QStringLiteral("3;0x1609;0x15FF"), sets);
        checksum += sets.size();
        api.clearCalls();
    });
    // The share of turning the result sets into JSON objects.
    ResultList sets;
    {
        EdiabasUtils utils(api);
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), sets);
    }
    const double jsons = largeprgfile::perSecond(
        SecondsPerFigure, [&] { checksum += EdiabasJson::sets(sets).size(); });
    const double serviceUs = 1e6 / services;
    const double directUs = 1e6 / directs;
    std::printf("execJob: service %.2f us (of which the result sets as JSON %.2f us), "
                "EdiabasUtils::execApiJob %.2f us\n",
        serviceUs, 1e6 / jsons, directUs);
    std::printf("service/direct ratio: %.2f (target <= 1.3)\n", serviceUs / directUs);
    std::printf("(checksum %lld)\n", checksum);
    return true;
}

// Today's day file with one session of DayFileExecutions executions and a few short ones: the
// first thousand go to the four short sessions.
bool writeDayFile(const QString &path)
{
    return benchdayfile::write(path, QStringLiteral("MSD80"), 5, DayFileExecutions,
        [](int i) { return i >= 1000 ? 5 : 1 + i % 4; });
}

// getSession(limit 100) against the SELECT of its samples alone, on today's file of a million
// executions. Both on a worker thread, where the program answers its outside callers' session
// queries (the service keeps its read connection there).
bool benchGetSession()
{
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    const QString path = SessionDatabase::dayFilePath();
    if (!dir.isValid() || !writeDayFile(path))
        return false;
    ScriptingService *service = ScriptingService::instance();
    bool answered = false;
    double sessions = 0;
    double selects = 0;
    qint64 checksum = 0;
    std::thread worker([&] {
        answered = service->getSession(QStringLiteral("MSD80"), QStringLiteral("STATUS_5"))
                       .value(QStringLiteral("result"))
                       .toObject()
                       .value(QStringLiteral("count"))
                       .toInt()
            == 100;
        if (!answered)
            return;
        sessions = largeprgfile::perSecond(SecondsPerFigure, [&] {
            checksum
                += service->getSession(QStringLiteral("MSD80"), QStringLiteral("STATUS_5")).size();
        });
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(
                QStringLiteral("QSQLITE"), QStringLiteral("bench-reader"));
            db.setDatabaseName(path);
            db.open();
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // The indexed statement the service itself runs: the figure is the service's own cost.
            query.prepare(QLatin1String(SessionDatabase::SelectNewestExecutions));
            // The bare side reads what the service answered, or its rate is that of a failure.
            query.bindValue(0, 5);
            query.bindValue(1, 100);
            int rows = 0;
            if (query.exec()) {
                while (query.next())
                    ++rows;
            }
            if (rows != 100)
                std::fprintf(stderr, "scripting_bench: the bare SELECT read %d rows: %s\n", rows,
                    qPrintable(query.lastError().text()));
            else
                selects = largeprgfile::perSecond(SecondsPerFigure, [&] {
                    query.bindValue(0, 5);
                    query.bindValue(1, 100);
                    query.exec();
                    while (query.next())
                        checksum += query.value(0).toLongLong() + query.value(1).toLongLong()
                            + query.value(2).toString().size();
                });
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-reader"));
    });
    worker.join();
    SessionDatabase::setFolder(QString());
    if (!answered) {
        std::fprintf(stderr, "scripting_bench: getSession did not answer 100 samples\n");
        return false;
    }
    if (!(selects > 0))
        return false;
    const double sessionMs = 1000.0 / sessions;
    const double selectMs = 1000.0 / selects;
    std::printf("getSession (limit 100, %d executions): service %.3f ms, bare SELECT %.3f ms\n",
        DayFileExecutions, sessionMs, selectMs);
    std::printf("session/select ratio: %.2f (target <= 2)\n", sessionMs / selectMs);
    std::printf("(checksum %lld)\n", checksum);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);

    QTemporaryDir dir;
    const QString ecu = QStringLiteral("BENCH");
    const QString fileName = QStringLiteral("BENCH.prg");
    if (!dir.isValid() || !largeprgfile::writeTo(dir.filePath(fileName), "scripting_bench"))
        return 1;
    PRGUtils *prg = PRGUtils::instance();
    prg->setEcuPath(dir.path());
    ScriptingService *service = ScriptingService::instance();
    const QStringList tables = prg->readTableNames(fileName);
    if (tables.size() != largeprgfile::TableCount
        || service->listJobs(ecu)
                .value(QStringLiteral("result"))
                .toObject()
                .value(QStringLiteral("count"))
                .toInt()
            != largeprgfile::JobCount) {
        std::fprintf(stderr, "scripting_bench: the benchmark file did not read back\n");
        return 1;
    }
    const QString keyword = QStringLiteral("value 3 of job 49"); // 11 jobs match, 30 allowed
    const QString table = tables.first();

    const QList<Operation> operations{
        {"listJobs", [&] { return QList<QJsonObject>{service->listJobs(ecu)}; },
            [&] { return qint64(prg->readJobNames(fileName).size()); }},
        {"getAllJobDescriptions",
            [&] { return QList<QJsonObject>{service->getAllJobDescriptions(ecu)}; },
            [&] { return qint64(prg->parseJobDescriptions(fileName).size()); }},
        {"getJobDescription",
            [&] {
                return QList<QJsonObject>{
                    service->getJobDescription(ecu, QStringLiteral("STATUS_BENCH_VALUE_250"))};
            },
            [&] {
                return qint64(prg->parseJobDescriptions(fileName)
                                  .value(QStringLiteral("STATUS_BENCH_VALUE_250"))
                                  .results.size());
            }},
        {"searchJobDescriptions",
            [&] { return QList<QJsonObject>{service->searchJobDescriptions(ecu, keyword)}; },
            [&] { return qint64(prg->parseJobDescriptions(fileName).size()); }},
        {"readEcuDescription", [&] { return QList<QJsonObject>{service->readEcuDescription(ecu)}; },
            [&] {
                return qint64(
                    prg->readInfoFirstLine(fileName).size() + prg->readInfoText(fileName).size());
            }},
        {"listTables", [&] { return QList<QJsonObject>{service->listTables(ecu)}; },
            [&] { return qint64(prg->readTableNames(fileName).size()); }},
        {"readTable (all 40)",
            [&] {
                QList<QJsonObject> answers;
                for (const QString &name : tables)
                    answers.append(service->readTable(ecu, name));
                return answers;
            },
            [&] {
                qint64 size = 0;
                for (const QString &name : tables)
                    size += std::unique_ptr<PRGTable>(prg->readTable(fileName, name))->text.size();
                return size;
            }},
        {"searchTable",
            [&] {
                return QList<QJsonObject>{
                    service->searchTable(ecu, table, QStringLiteral("value_7"))};
            },
            [&] {
                return qint64(
                    std::unique_ptr<PRGTable>(prg->readTable(fileName, table))->text.size());
            }},
    };

    std::printf("scripting_bench: %d jobs, %d tables x %d rows; each figure over %.0f s\n",
        largeprgfile::JobCount, largeprgfile::TableCount, largeprgfile::RowsPerTable,
        SecondsPerFigure);
    qint64 checksum = 0;
    double serviceTotal = 0;
    double readerTotal = 0;
    double writeTotal = 0;
    for (const Operation &operation : operations) {
        // An operation the service refused is timed on its error path: no figure of its work.
        for (const QJsonObject &answer : operation.answers()) {
            if (!answer.value(QStringLiteral("ok")).toBool()) {
                std::fprintf(stderr, "scripting_bench: %s failed: %s\n", operation.name,
                    ScriptingService::toJson(answer).constData());
                return 1;
            }
        }
        const double services = largeprgfile::perSecond(
            SecondsPerFigure, [&] { checksum += written(operation.answers()); });
        const double readers
            = largeprgfile::perSecond(SecondsPerFigure, [&] { checksum += operation.reader(); });
        const QList<QJsonObject> answers = operation.answers();
        const double writes
            = largeprgfile::perSecond(SecondsPerFigure, [&] { checksum += written(answers); });
        const double serviceMs = 1000.0 / services;
        const double readerMs = 1000.0 / readers;
        const double writeMs = 1000.0 / writes;
        serviceTotal += serviceMs;
        readerTotal += readerMs;
        writeTotal += writeMs;
        std::printf("  %-22s service %8.3f ms (writing the JSON text %7.3f ms), reader %7.3f ms, "
                    "ratio %5.2f\n",
            operation.name, serviceMs, writeMs, readerMs, serviceMs / readerMs);
    }
    std::printf("all queries once: service %.3f ms (of which writing the JSON text %.3f ms), "
                "reader %.3f ms\n",
        serviceTotal, writeTotal, readerTotal);
    std::printf("JSON text alone / reader: %.2f\n", writeTotal / readerTotal);
    std::printf("service/reader ratio: %.2f (target <= 2)\n", serviceTotal / readerTotal);
    std::printf("(checksum %lld)\n", checksum);

    return benchLargeFileSearch(dir.path()) && benchExecJob() && benchGetSession() ? 0 : 1;
}
