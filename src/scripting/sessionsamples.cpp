#include "scripting/sessionsamples.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace SessionSamples {

QJsonObject sample(qint64 ts, const QByteArray &vals, const QHash<qint64, QString> &names,
    const QString &fieldName)
{
    const QJsonDocument document = QJsonDocument::fromJson(vals);
    const QJsonArray values = document.isArray() ? document.array() : QJsonArray();
    const QString timestamp = QStringLiteral("timestamp");
    if (!fieldName.isEmpty() && !names.isEmpty()) {
        const qsizetype paired = qMin(values.size(), qsizetype(names.size()));
        QJsonValue selected;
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
    return QJsonObject{{timestamp, ts}, {QStringLiteral("values"), values}};
}

} // namespace SessionSamples
