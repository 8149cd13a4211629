#include "scripting/ediabasjson.h"

#include <QHash>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace EdiabasJson {

namespace {

// Lists and objects have no text of their own here, even where QVariant would make one (a
// one-item list converts to its item).
QString valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonObject:
        return QString();
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        return json.isArray() || json.isObject() ? QString() : json.toVariant().toString();
    }
    default:
        return value.toString();
    }
}

} // namespace

QString argumentString(const QVariantMap &params)
{
    const auto raw = params.constFind(QStringLiteral("_raw"));
    if (raw != params.cend())
        return valueText(raw.value());
    QStringList items;
    items.reserve(params.size());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        items.append(it.key() + QLatin1Char('=') + valueText(it.value()));
    return items.join(QLatin1Char(','));
}

QString stateName(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("APIBUSY");
    case 1:
        return QStringLiteral("APIREADY");
    case 2:
        return QStringLiteral("APIBREAK");
    case 3:
        return QStringLiteral("APIERROR");
    default:
        return QStringLiteral("UNKNOWN_%1").arg(state);
    }
}

QJsonObject result(const CJobResult &result)
{
    return QJsonObject{{QStringLiteral("name"), QString::fromStdString(result.name)},
        {QStringLiteral("type"), QString::fromLatin1(CJobResult::typeTextForFormat(result.format))},
        {QStringLiteral("unit"), QString()}, {QStringLiteral("value"), result.text}};
}

QJsonArray sets(const ResultList &sets)
{
    QList<int> numbers = sets.keys();
    std::sort(numbers.begin(), numbers.end());
    QJsonArray array;
    for (const int number : numbers) {
        QJsonArray results;
        for (const CJobResult &r : sets.value(number))
            results.append(result(r));
        array.append(QJsonObject{
            {QStringLiteral("results"), results}, {QStringLiteral("setNumber"), number}});
    }
    return array;
}

QJsonObject fault(const QJsonArray &results)
{
    static const QHash<QString, QString> fixedKeys{
        {QStringLiteral("F_ORT_NR"), QStringLiteral("code")},
        {QStringLiteral("F_ORT_TEXT"), QStringLiteral("description")},
        {QStringLiteral("F_HFK"), QStringLiteral("frequency")},
        {QStringLiteral("F_READY"), QStringLiteral("readyStatus")},
        {QStringLiteral("F_VORHANDEN"), QStringLiteral("present")},
    };
    QJsonObject fault;
    QJsonObject environment;
    for (const QJsonValue &item : results) {
        const QJsonObject result = item.toObject();
        const QString name = result.value(QStringLiteral("name")).toString();
        const QJsonValue value = result.value(QStringLiteral("value"));
        const auto fixed = fixedKeys.constFind(name);
        if (fixed != fixedKeys.cend())
            fault.insert(*fixed, value);
        else
            environment.insert(name, value);
    }
    if (!environment.isEmpty())
        fault.insert(QStringLiteral("environment"), environment);
    return fault;
}

} // namespace EdiabasJson
