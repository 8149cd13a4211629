/*
 * Copies values between a JSON file and an object's Qt properties by walking the object's
 * meta-object, so a readable and writable property added to the object is stored without a change
 * here. load turns the file into a variant map and writes the matching properties; save collects
 * the properties into such a map, brings the preset rows into their fixed form and replaces the
 * file. Since save writes the whole file from the object, a caller changing one preset has to load
 * first or the others are lost.
 */
#include "logging/dataloggerutils.h"

#include "logging/dataloggerset.h"
#include "core/morvalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSaveFile>

namespace {

const char *const ObjectNameProperty = "objectName";

// The file always carries the three texts of a row and nothing else, whatever a hand edit added.
QVariant normalisedSets(const QVariant &value)
{
    // A row {"ecu": "A", "note": 1} comes out with ecu "A", empty job and result, and no note. A
    // preset whose value is no list is kept as it is.
    if (value.typeId() != QMetaType::QVariantMap)
        return value;
    QVariantMap sets = value.toMap();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
        if (it->typeId() != QMetaType::QVariantList)
            continue;
        QVariantList rows = it->toList();
        for (QVariant &row : rows) {
            QString ecu, job, result;
            DataLoggerSet::readRow(row, &ecu, &job, &result);
            row = DataLoggerSet::makeRow(ecu, job, result);
        }
        *it = rows;
    }
    return sets;
}

} // namespace

DataLoggerUtils::DataLoggerUtils(QObject *parent)
    : QObject(parent)
{
}

DataLoggerUtils::~DataLoggerUtils() = default;

QString DataLoggerUtils::filePath()
{
    return QStringLiteral("config/datalogger.json");
}

void DataLoggerUtils::load(QObject *target)
{
    if (!target)
        return;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray text = file.readAll();
    file.close();

    // Text that does not parse, or a top-level array, gives no object and so an empty map: the
    // loop below then finds no member and writes nothing.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QVariantMap members
        = document.isObject() ? document.object().toVariantMap() : QVariantMap();

    const QMetaObject *meta = target->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || qstrcmp(property.name(), ObjectNameProperty) == 0)
            continue;
        const auto found = members.constFind(QString::fromLatin1(property.name()));
        if (found == members.constEnd())
            continue;
        QVariant value = *found;
        // Conversion can be allowed between two types and still fail on the value: "abc" for an
        // int property passes canConvert, fails convert and is written as 0.
        if (!value.canConvert(property.metaType()) || !value.convert(property.metaType()))
            value = QVariant(property.metaType());
        // A member of the wrong JSON kind (an array where an object belongs, say) must not turn
        // into something half-converted.
        if (property.metaType().id() == QMetaType::QVariantMap
            && found->typeId() != QMetaType::QVariantMap)
            value = QVariantMap();
        property.write(target, value);
    }
}

bool DataLoggerUtils::save(const QObject *source)
{
    if (!source)
        return false;
    QVariantMap members;
    const QMetaObject *meta = source->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isReadable() || qstrcmp(property.name(), ObjectNameProperty) == 0)
            continue;
        QVariant value = property.read(source);
        if (qstrcmp(property.name(), "loggingSets") == 0)
            value = normalisedSets(value);
        members.insert(QString::fromLatin1(property.name()), value);
    }
    const QByteArray json
        = QJsonDocument(QJsonObject::fromVariantMap(members)).toJson(QJsonDocument::Indented);

    const QString name = filePath();
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MLOG_ERROR("logging", QStringLiteral("can't open file error: %1").arg(name));
        return false;
    }
    // After a short write commit is not reached, and QSaveFile drops its temporary file when it
    // goes out of scope.
    if (file.write(json) != json.size() || !file.commit()) {
        MLOG_ERROR("logging",
            QStringLiteral("can't write file error: %1 (%2)").arg(name, file.errorString()));
        return false;
    }
    return true;
}
