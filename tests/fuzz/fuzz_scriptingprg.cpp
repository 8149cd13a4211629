// The scripting service's description-file and table queries over any bytes as an ECU's file:
// the service turns the reader's tables into headers and row objects and its measurement table
// into field objects itself. Besides crashes it checks what every answer promises: a complete
// envelope, counts that match their arrays, row objects keyed only by header texts, and JSON
// text that reads back as the same answer.

#include "catalog/prgutils.h"
#include "fuzzsupport.h"
#include "scripting/scriptingservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

const QString Ecu = QStringLiteral("fuzz"); // found as FUZZ.prg in any letter case

QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// Every answer: ok with a result object, or exactly ok and an error of code and message.
QJsonObject checked(const QJsonObject &envelope)
{
    const QByteArray text = ScriptingService::toJson(envelope);
    fuzz::check(QJsonDocument::fromJson(text).object() == envelope);
    if (envelope.value(QStringLiteral("ok")).toBool()) {
        fuzz::check(envelope.size() == 2 && envelope.value(QStringLiteral("result")).isObject());
    } else {
        fuzz::check(envelope.size() == 2);
        const QJsonObject error = envelope.value(QStringLiteral("error")).toObject();
        fuzz::check(error.size() == 2 && error.value(QStringLiteral("code")).isString()
            && error.value(QStringLiteral("message")).isString());
    }
    return envelope;
}

void checkCount(const QJsonObject &result, const char *array, const char *count)
{
    fuzz::check(result.value(QLatin1String(array)).toArray().size()
        == result.value(QLatin1String(count)).toInt());
}

// Row objects hold header texts only, and never more keys than the header has columns.
void checkRows(const QJsonObject &result, const char *count)
{
    checkCount(result, "rows", count);
    QSet<QString> headers;
    for (const QJsonValue &header : result.value(QStringLiteral("headers")).toArray())
        headers.insert(header.toString());
    for (const QJsonValue &row : result.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject object = row.toObject();
        fuzz::check(object.size() <= result.value(QStringLiteral("headers")).toArray().size());
        for (auto it = object.begin(); it != object.end(); ++it)
            fuzz::check(headers.contains(it.key()) && it.value().isString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    PRGUtils::instance()->setEcuPath(fuzz::ecuFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::write(QStringLiteral("ecu/FUZZ.prg"), fuzz::bytes(data, size));
    ScriptingService *service = ScriptingService::instance();

    const QJsonObject jobs = resultOf(checked(service->listJobs(Ecu)));
    checkCount(jobs, "jobs", "count");
    checked(service->getAllJobDescriptions(Ecu));
    checkCount(resultOf(checked(service->searchJobDescriptions(Ecu, QStringLiteral("e"), 5))),
        "matches", "matchCount");
    checked(service->readEcuDescription(Ecu));
    // The last job of the directory, where there is one: its results with the table's units.
    const QJsonArray jobList = jobs.value(QStringLiteral("jobs")).toArray();
    const QString lastJob = jobList.isEmpty()
        ? QString()
        : jobList.last().toObject().value(QStringLiteral("name")).toString();
    const QJsonObject jobDef = checked(service->getJobDef(Ecu, lastJob));
    if (jobDef.value(QStringLiteral("ok")).toBool())
        checkCount(resultOf(jobDef), "fields", "fieldCount");

    const QJsonObject tables = resultOf(checked(service->listTables(Ecu)));
    checkCount(tables, "tables", "count");
    const QJsonArray names = tables.value(QStringLiteral("tables")).toArray();
    for (qsizetype i = 0; i < names.size() && i < 4; ++i) {
        const QString name = names.at(i).toString();
        const QJsonObject table = checked(service->readTable(Ecu, name));
        if (table.value(QStringLiteral("ok")).toBool())
            checkRows(resultOf(table), "rowCount");
        const QJsonObject found = checked(service->searchTable(Ecu, name, QStringLiteral("a"), 3));
        if (found.value(QStringLiteral("ok")).toBool()) {
            checkRows(resultOf(found), "matchCount");
            fuzz::check(resultOf(found).value(QStringLiteral("matchCount")).toInt() <= 3);
        }
    }
    return 0;
}
