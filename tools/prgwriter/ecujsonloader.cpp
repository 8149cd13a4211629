/*
 * Feeds one ECU description from JSON into a PrgWriter: description and info lines first, then
 * jobs, then tables. loadFile() opens and parses the file, leaves the content to load() and puts
 * the path in front of its message. The first fault ends the load, but whatever was handed over
 * before it stays in the writer, so a writer must be discarded after a false. Missing optional
 * members read as empty values, so only names and table columns have to be present.
 */
#include "ecujsonloader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

QStringList toStringList(const QJsonValue &value)
{
    // Each element yields exactly one string, so the list is as long as the array, which the row
    // length check in load() relies on. The number 12 becomes "12" and null an empty string. A
    // value that is no array gives an empty list.
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        list.append(item.isString() ? item.toString() : item.toVariant().toString());
    return list;
}

// A result's unit is part of its comment in the description text, as users of the job browser
// expect to read it there.
PrgWriterField toField(const QJsonObject &object)
{
    PrgWriterField field;
    field.name = object.value(QLatin1String("name")).toString();
    field.type = object.value(QLatin1String("type")).toString();
    field.comment = object.value(QLatin1String("comment")).toString();
    const QString unit = object.value(QLatin1String("unit")).toString();
    // The unit goes on a line of its own after the comment: "Engine speed" with unit "1/min"
    // becomes two lines, the second being "Unit: 1/min". Without a comment that line stands alone,
    // with no line break before it.
    if (!unit.isEmpty())
        field.comment += (field.comment.isEmpty() ? QString() : QStringLiteral("\n"))
            + QStringLiteral("Unit: ") + unit;
    return field;
}

bool isLatin1(const QString &text)
{
    // Looks at UTF-16 units: ü (0xFC) passes, the euro sign (0x20AC) does not. Characters beyond
    // 16 bits are stored as surrogates, which are above 0xFF and so fail as well.
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

bool EcuJsonLoader::load(const QJsonObject &ecu, PrgWriter *writer, QString *error)
{
    // Always returns false, so a check can report and leave in one statement. error may be null;
    // writer may not.
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    // The name is only required here, not given to the writer; loadFile() passes it on as the
    // file's base name.
    const QString name = ecu.value(QLatin1String("name")).toString();
    if (name.isEmpty())
        return fail(QStringLiteral("member \"name\" is missing or empty"));
    writer->setEcuDescription(ecu.value(QLatin1String("description")).toString());
    for (const QString &line : toStringList(ecu.value(QLatin1String("info"))))
        writer->addInfoLine(line);

    // A missing "jobs" member gives an empty array, so an ECU without jobs is accepted. The same
    // goes for "tables" below.
    const QJsonArray jobs = ecu.value(QLatin1String("jobs")).toArray();
    for (int i = 0; i < jobs.size(); ++i) {
        // An entry that is no object turns into an empty one and is then caught by the name check.
        // Indexes in messages count from 0.
        const QJsonObject object = jobs.at(i).toObject();
        PrgWriterJob job;
        job.name = object.value(QLatin1String("name")).toString();
        if (job.name.isEmpty())
            return fail(QStringLiteral("jobs[%1]: member \"name\" is missing or empty").arg(i));
        // Without the member, the job keeps the default address of PrgWriterJob.
        if (object.contains(QLatin1String("address")))
            job.address = qint32(object.value(QLatin1String("address")).toInteger());
        job.comments = toStringList(object.value(QLatin1String("comments")));
        for (const QJsonValue &arg : object.value(QLatin1String("args")).toArray())
            job.args.append(toField(arg.toObject()));
        for (const QJsonValue &result : object.value(QLatin1String("results")).toArray())
            job.results.append(toField(result.toObject()));
        // Joined texts are Latin-1 exactly when each part is, so one test covers several members.
        bool latin1 = isLatin1(job.name) && isLatin1(job.comments.join(QString()));
        for (const PrgWriterField &field : job.args + job.results)
            latin1 = latin1 && isLatin1(field.name + field.type + field.comment);
        if (!latin1)
            return fail(
                QStringLiteral("jobs[%1] (%2): texts must be Latin-1").arg(i).arg(job.name));
        writer->addJob(job);
    }

    const QJsonArray tables = ecu.value(QLatin1String("tables")).toArray();
    for (int i = 0; i < tables.size(); ++i) {
        const QJsonObject object = tables.at(i).toObject();
        const QString tableName = object.value(QLatin1String("name")).toString();
        const QStringList header = toStringList(object.value(QLatin1String("columns")));
        if (tableName.isEmpty() || header.isEmpty())
            return fail(QStringLiteral("tables[%1]: \"name\" and \"columns\" are required").arg(i));
        QList<QStringList> rows;
        const QJsonArray jsonRows = object.value(QLatin1String("rows")).toArray();
        for (int r = 0; r < jsonRows.size(); ++r) {
            const QStringList row = toStringList(jsonRows.at(r));
            // Every row must match the header: under three columns, a first row of two fields is
            // refused with "row 0 has 2 fields, the header 3". A table without rows is accepted.
            if (row.size() != header.size())
                return fail(QStringLiteral("tables[%1] (%2): row %3 has %4 fields, the header %5")
                                .arg(i)
                                .arg(tableName)
                                .arg(r)
                                .arg(row.size())
                                .arg(header.size()));
            for (const QString &field : row)
                if (!isLatin1(field))
                    return fail(QStringLiteral("tables[%1] (%2): row %3 is not Latin-1")
                                    .arg(i)
                                    .arg(tableName)
                                    .arg(r));
            rows.append(row);
        }
        writer->addTable(tableName, header, rows);
    }
    if (!isLatin1(ecu.value(QLatin1String("description")).toString())
        || !isLatin1(toStringList(ecu.value(QLatin1String("info"))).join(QString())))
        return fail(QStringLiteral("\"description\" and \"info\" must be Latin-1"));
    return true;
}

// fileBaseName and error may both be null. fileBaseName is written only on success, so after a
// failure it still holds the caller's old value.
bool EcuJsonLoader::loadFile(
    const QString &path, PrgWriter *writer, QString *fileBaseName, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // An array at the top level is valid JSON and sets no parse error, so the test for an object
    // is needed as well.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                         .arg(path, parseError.errorString())
                         .arg(parseError.offset);
        return false;
    }
    // Collected locally because the path has to go in front and the caller may have passed no
    // error string.
    QString message;
    if (!load(document.object(), writer, &message)) {
        if (error)
            *error = path + QStringLiteral(": ") + message;
        return false;
    }
    if (fileBaseName)
        *fileBaseName = document.object().value(QLatin1String("name")).toString();
    return true;
}
