/*
 * Builds the success and failure envelopes as new objects, so a caller reads ok first and then
 * either result or error.
 */
#include "scripting/scriptinganswers.h"

QJsonObject ScriptingAnswers::ok(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), value}};
}

QJsonObject ScriptingAnswers::error(const QString &code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
        {QStringLiteral("ok"), false}};
}
