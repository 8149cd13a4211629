/*
 * Stores logger presets as plain variants. Their kind is checked when they are read, not when they
 * are stored, so setPreset takes rows as they come. makeRow and readRow are the two directions of
 * one row format and must agree on the three keys.
 */
#include "logging/dataloggerset.h"

DataLoggerSet::DataLoggerSet(QObject *parent)
    : QObject(parent)
{
}

DataLoggerSet::~DataLoggerSet() = default;

QVariantList DataLoggerSet::preset(const QString &name) const
{
    const auto found = m_loggingSets.constFind(name);
    if (found == m_loggingSets.constEnd() || found->typeId() != QMetaType::QVariantList)
        return {};
    return found->toList();
}

void DataLoggerSet::setPreset(const QString &name, const QVariantList &rows)
{
    m_loggingSets.insert(name, rows);
}

bool DataLoggerSet::removePreset(const QString &name)
{
    return m_loggingSets.remove(name) > 0;
}

QVariantMap DataLoggerSet::makeRow(const QString &ecu, const QString &job, const QString &result)
{
    QVariantMap row;
    row.insert(QStringLiteral("ecu"), ecu);
    row.insert(QStringLiteral("job"), job);
    row.insert(QStringLiteral("result"), result);
    return row;
}

void DataLoggerSet::readRow(const QVariant &row, QString *ecu, QString *job, QString *result)
{
    const QVariantMap map = row.typeId() == QMetaType::QVariantMap ? row.toMap() : QVariantMap();
    const auto text = [&map](const char *key) {
        // The type is tested instead of relying on toString, which would turn a JSON number 5 into
        // "5"; here it reads as empty text.
        const QVariant value = map.value(QLatin1String(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    if (ecu)
        *ecu = text("ecu");
    if (job)
        *job = text("job");
    if (result)
        *result = text("result");
}
