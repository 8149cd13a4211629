// What the scripting service adds to reading a description file: its description-file and table
// queries on the generated 500-job, 40-table file, each answer written out as the JSON text the
// MCP tools send, against the same PRGUtils calls made directly. The log runs at the program's
// default level (WARN), so the entry lines cost only their level check.

#include "scripting/scriptingservice.h"

#include "catalog/prgutils.h"
#include "largeprgfile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <log4cplus/logger.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double SecondsPerFigure = 1.0;

struct Operation
{
    const char *name;
    std::function<QList<QJsonObject>()> answers;  // the service's answers, not yet written out
    std::function<qint64()> reader;                // returns something of the result, so nothing is skipped
};

qint64 written(const QList<QJsonObject> &answers)
{
    qint64 size = 0;
    for (const QJsonObject &answer : answers)
        size += ScriptingService::toJson(answer).size();
    return size;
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
        || service->listJobs(ecu).value(QStringLiteral("result")).toObject().value(QStringLiteral("count")).toInt()
            != largeprgfile::JobCount) {
        std::fprintf(stderr, "scripting_bench: the benchmark file did not read back\n");
        return 1;
    }
    const QString keyword = QStringLiteral("value 3 of job 49");  // 11 jobs match, 30 allowed
    const QString table = tables.first();

    const QList<Operation> operations{
        {"listJobs", [&] { return QList<QJsonObject>{service->listJobs(ecu)}; },
         [&] { return qint64(prg->readJobNames(fileName).size()); }},
        {"getAllJobDescriptions", [&] { return QList<QJsonObject>{service->getAllJobDescriptions(ecu)}; },
         [&] { return qint64(prg->parseJobDescriptions(fileName).size()); }},
        {"getJobDescription",
         [&] { return QList<QJsonObject>{service->getJobDescription(ecu, QStringLiteral("STATUS_BENCH_VALUE_250"))}; },
         [&] { return qint64(prg->parseJobDescriptions(fileName).value(QStringLiteral("STATUS_BENCH_VALUE_250")).results.size()); }},
        {"searchJobDescriptions", [&] { return QList<QJsonObject>{service->searchJobDescriptions(ecu, keyword)}; },
         [&] { return qint64(prg->parseJobDescriptions(fileName).size()); }},
        {"readEcuDescription", [&] { return QList<QJsonObject>{service->readEcuDescription(ecu)}; },
         [&] { return qint64(prg->readInfoFirstLine(fileName).size() + prg->readInfoText(fileName).size()); }},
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
        {"searchTable", [&] { return QList<QJsonObject>{service->searchTable(ecu, table, QStringLiteral("value_7"))}; },
         [&] { return qint64(std::unique_ptr<PRGTable>(prg->readTable(fileName, table))->text.size()); }},
    };

    std::printf("scripting_bench: %d jobs, %d tables x %d rows; each figure over %.0f s\n", largeprgfile::JobCount,
                largeprgfile::TableCount, largeprgfile::RowsPerTable, SecondsPerFigure);
    qint64 checksum = 0;
    double serviceTotal = 0;
    double readerTotal = 0;
    double writeTotal = 0;
    for (const Operation &operation : operations) {
        const double services = largeprgfile::perSecond(SecondsPerFigure, [&] { checksum += written(operation.answers()); });
        const double readers = largeprgfile::perSecond(SecondsPerFigure, [&] { checksum += operation.reader(); });
        const QList<QJsonObject> answers = operation.answers();
        const double writes = largeprgfile::perSecond(SecondsPerFigure, [&] { checksum += written(answers); });
        const double serviceMs = 1000.0 / services;
        const double readerMs = 1000.0 / readers;
        const double writeMs = 1000.0 / writes;
        serviceTotal += serviceMs;
        readerTotal += readerMs;
        writeTotal += writeMs;
        std::printf("  %-22s service %8.3f ms (writing the JSON text %7.3f ms), reader %7.3f ms, ratio %5.2f\n",
                    operation.name, serviceMs, writeMs, readerMs, serviceMs / readerMs);
    }
    std::printf("all queries once: service %.3f ms (of which writing the JSON text %.3f ms), reader %.3f ms\n",
                serviceTotal, writeTotal, readerTotal);
    std::printf("JSON text alone / reader: %.2f\n", writeTotal / readerTotal);
    std::printf("service/reader ratio: %.2f (target <= 2)\n", serviceTotal / readerTotal);
    std::printf("(checksum %lld)\n", checksum);
    return 0;
}
