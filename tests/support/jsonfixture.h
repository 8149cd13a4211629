#pragma once
// JSON written in a test as text: the object it stands for (a fixture that does not parse stops
// the test program, it is the test's own fault), and an object as compact text for comparisons.
// Header only.

#include <QByteArray>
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

} // namespace jsonfixture
