#include "plots/phonestreamlines.h"

#include "core/utf8.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray line(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so "_type" leads and "timestamp" precedes "values".
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QByteArray PhoneStreamLines::columnLine(const CJob &translated, const CJob &windowJob)
{
    const QString ecu = morva::fromUtf8(windowJob.ecuName);
    const QString jobName = windowJob.getName();
    const QString virtualName = morva::fromUtf8(windowJob.virtualName);
    QJsonArray columns;
    int n = 1;
    for (const CJobResult &result : translated.results) {
        QJsonObject column;
        column.insert(QStringLiteral("displayname"), morva::fromUtf8(result.displayName));
        column.insert(QStringLiteral("ecu"), ecu);
        column.insert(QStringLiteral("job"), jobName);
        column.insert(QStringLiteral("n"), n++);
        column.insert(QStringLiteral("resultname"), morva::fromUtf8(result.name));
        column.insert(QStringLiteral("virtualname"), virtualName);
        columns.append(column);
    }
    QJsonObject object;
    object.insert(QStringLiteral("_type"), QStringLiteral("meta"));
    object.insert(QStringLiteral("columns"), columns);
    return line(object);
}

QByteArray PhoneStreamLines::valuesLine(const CJob &job, qint64 timestampMs)
{
    QJsonArray values;
    for (const CJobResult &result : job.results) {
        QJsonObject value;
        value.insert(QStringLiteral("name"), morva::fromUtf8(result.name));
        value.insert(QStringLiteral("value"), result.toDouble());
        values.append(value);
    }
    QJsonObject object;
    object.insert(QStringLiteral("timestamp"), timestampMs);
    object.insert(QStringLiteral("values"), values);
    return line(object);
}
