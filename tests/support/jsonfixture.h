#pragma once
// JSON written in a test as text: the object it stands for (a fixture that does not parse stops
// the test program, it is the test's own fault), an object as compact text for comparisons, and
// the objects of a JSON lines file. Header only.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtGlobal>

namespace jsonfixture {

inline QJsonObject object(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture JSON: %s", json.constData());
    return document.object();
}

inline QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

// The objects of the JSON lines file at path, in order; none when it cannot be read.
inline QList<QJsonObject> fileLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

} // namespace jsonfixture
