/*
 * Turns one stored row into the JSON object a script receives: a size check, a parse, then the
 * choice between one named value and the whole list. Both failures return early but keep the row's
 * time, so SessionReader::samples still has an entry for that row.
 */
#include "scripting/sessionsamples.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace SessionSamples {

QJsonObject sample(qint64 ts, const QByteArray &vals, const QHash<qint64, QString> &names,
    const QString &fieldName)
{
    const QString timestamp = QStringLiteral("timestamp");
    if (vals.size() > MaxValuesBytes)
        return QJsonObject{{timestamp, ts}, {QStringLiteral("values"), QJsonArray()},
            {QStringLiteral("error"),
                QStringLiteral("the stored values are %1 bytes, more than the %2 a sample is read "
                               "from")
                    .arg(vals.size())
                    .arg(MaxValuesBytes)}};
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(vals, &parsed);
    // A failed parse leaves a null document, so this one test catches broken text as well as valid
    // JSON of another kind, such as an object; parsed.error tells the two apart.
    if (!document.isArray())
        return QJsonObject{{timestamp, ts}, {QStringLiteral("values"), QJsonArray()},
            {QStringLiteral("error"),
                parsed.error != QJsonParseError::NoError
                    ? QStringLiteral("the stored values cannot be read: %1 at byte %2")
                          .arg(parsed.errorString())
                          .arg(parsed.offset)
                    : QStringLiteral("the stored values are not a list")}};
    const QJsonArray values = document.array();
    if (!fieldName.isEmpty() && !names.isEmpty()) {
        const qsizetype paired = qMin(values.size(), qsizetype(names.size()));
        QJsonValue selected;
        // Kept apart from selected because a matching value may itself be JSON null.
        bool found = false;
        for (qsizetype i = 0; i < paired; ++i) {
            const auto name = names.constFind(i);
            const bool matches = name != names.cend()
                ? *name == fieldName
                : fieldName == QStringLiteral("val_%1").arg(i);
            if (matches) {
                selected = values.at(i);
                found = true;
            }
        }
        if (found)
            return QJsonObject{{timestamp, ts}, {QStringLiteral("value"), selected}};
    }
    // Also reached when fieldName matches nothing: the caller then gets the whole list, not an
    // error.
    return QJsonObject{{timestamp, ts}, {QStringLiteral("values"), values}};
}

} // namespace SessionSamples
