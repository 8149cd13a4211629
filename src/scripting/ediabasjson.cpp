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

void putValue(QJsonObject &row, const CJobResult &result, double measured, const QString &unit,
    const UnitSystem::Choice &choice, bool asText)
{
    const bool number = result.format != CJobResult::FormatText
        && result.format != CJobResult::FormatBinary
        && *CJobResult::typeTextForFormat(result.format) != '\0';
    const UnitSystem::Value shown = number ? UnitSystem::convert(measured, unit, choice)
                                           : UnitSystem::Value{measured, unit, false};
    const auto valueOf = [&](double value) {
        return !number ? QJsonValue(result.text)
            : asText   ? QJsonValue(UnitSystem::text(value))
                       : QJsonValue(value);
    };
    row.insert(QStringLiteral("value"),
        shown.converted || !asText ? valueOf(shown.value) : QJsonValue(result.text));
    row.insert(QStringLiteral("unit"), shown.unit);
    if (shown.converted)
        row.insert(QStringLiteral("measured"),
            QJsonObject{{QStringLiteral("value"), asText ? QJsonValue(result.text) : measured},
                {QStringLiteral("unit"), unit}});
}

QJsonObject result(const CJobResult &result, const QString &unit, const UnitSystem::Choice &choice)
{
    QJsonObject row{{QStringLiteral("name"), QString::fromStdString(result.name)},
        {QStringLiteral("type"),
            QString::fromLatin1(CJobResult::typeTextForFormat(result.format))}};
    putValue(row, result, result.text.toDouble(), unit, choice, true);
    return row;
}

QJsonArray sets(const ResultList &sets, const Units &units, const UnitSystem::Choice &choice)
{
    static const std::string value = "_WERT";
    QList<int> numbers = sets.keys();
    std::sort(numbers.begin(), numbers.end());
    QJsonArray array;
    for (const int number : numbers) {
        const QList<CJobResult> &set = sets.value(number);
        std::unordered_map<std::string, QString> partners;
        for (const CJobResult &r : set) {
            if (r.name.size() > value.size() && r.name.compare(r.name.size() - 5, 5, "_EINH") == 0)
                partners.emplace(r.name.substr(0, r.name.size() - 5), r.text);
        }
        QJsonArray results;
        for (const CJobResult &r : set) {
            QString unit;
            const bool valued = r.name.size() > value.size()
                && r.name.compare(r.name.size() - value.size(), value.size(), value) == 0;
            const auto partner = valued
                ? partners.find(r.name.substr(0, r.name.size() - value.size()))
                : partners.end();
            if (partner != partners.end()) {
                unit = partner->second;
            } else if (const auto given = units.find(r.name); given != units.end()) {
                unit = QString::fromStdString(given->second);
            } else if (!r.unit.empty()) {
                // A device's reading, or a unit the runner learnt: the value's own.
                unit = QString::fromStdString(r.unit);
            }
            results.append(result(r, unit, choice));
        }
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
