/*
 * Splits a client's JSON text into the command's row, the fields that say whom the answer is for,
 * and the arguments left for the command bus. Only a text that is no object or an unknown command
 * fails the parse; a bad requestId, token or socketId reads as empty or 0.
 */
#include "remote/wsmessage.h"

#include "scripting/scriptcommandtable.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {

QString wsText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A JSON number as a socket id: the fraction dropped; anything that cannot be an id (not a number,
// below 1, beyond 64 bits) reads as 0, which no socket has.
quint64 wsSocketId(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("socketId"));
    if (!value.isDouble())
        return 0;
    const double number = std::floor(value.toDouble());
    // Written as a negation so that NaN fails too. The upper bound comes before the cast, which is
    // undefined for a double beyond 64 bits. 3.7 gives 3, 0.9 gives 0.
    if (!(number >= 1.0) || number >= 18446744073709551616.0)
        return 0;
    return quint64(number);
}

} // namespace

std::optional<WsMessage> WsMessage::parse(const QString &text)
{
    return parse(text.toUtf8());
}

std::optional<WsMessage> WsMessage::parse(const QByteArray &utf8)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    WsMessage message;
    message.word = wsText(object, QStringLiteral("cmd")).toLower();
    message.command
        = message.word.isEmpty() ? nullptr : ScriptCommandTable::findWebSocket(message.word);
    if (!message.command)
        return std::nullopt;
    message.requestId = wsText(object, QStringLiteral("requestId"));
    message.token = wsText(object, QStringLiteral("token"));
    message.socketId = wsSocketId(object);
    // Removed after they were read, so the token does not travel on with the arguments; requestId
    // and socketId stay in them.
    object.remove(QStringLiteral("cmd"));
    object.remove(QStringLiteral("token"));
    message.arguments = std::move(object);
    return message;
}

bool WsMessage::isJobCommand() const
{
    // parse has lowered word, so an exact comparison is enough.
    return word == QLatin1String("startjob") || word == QLatin1String("stopjob")
        || word == QLatin1String("runjobonce");
}
