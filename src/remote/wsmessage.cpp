#include "remote/wsmessage.h"

#include "scripting/scriptcommandtable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

QString text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A JSON number as a socket id: the fraction dropped; anything that cannot be an id (not a number,
// below 1, beyond 64 bits) reads as 0, which no socket has.
quint64 socketId(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("socketId"));
    if (!value.isDouble())
        return 0;
    const double number = std::floor(value.toDouble());
    if (!(number >= 1.0) || number >= 18446744073709551616.0)
        return 0;
    return quint64(number);
}

// Each type's row: its command word and its members are the row's WebSocket face.
struct Kind
{
    int type;
    const char *operation;
};

constexpr Kind kKinds[] = {
    {WsMessage::StartJob, "startJob"},
    {WsMessage::StopJob, "stopJob"},
    {WsMessage::ListJobs, "listQueueJobs"},
    {WsMessage::Ping, "ping"},
    {WsMessage::RunJobOnce, "runJobOnce"},
};

int typeOf(const ScriptCommand &row)
{
    for (const Kind &kind : kKinds) {
        if (row.operation == QLatin1String(kind.operation))
            return kind.type;
    }
    return 0;
}

// The members face names, read into values; false when a required one is missing or empty. A
// member of another JSON type reads as empty.
bool readMembers(const CommandFace &face, const QJsonObject &object, CommandArguments *values)
{
    for (const CommandParameter &member : face.parameters) {
        const QString value = text(object, member.name);
        if (member.required && value.isEmpty())
            return false;
        if (QString *slot = ScriptCommandTable::textSlot(values, member.slot))
            *slot = value;
    }
    return true;
}

} // namespace

QString WsMessage::commandWord(int type)
{
    for (const Kind &kind : kKinds) {
        if (kind.type != type)
            continue;
        const ScriptCommand *row = ScriptCommandTable::findOperation(QLatin1String(kind.operation));
        return row ? row->webSocket.name : QString();
    }
    return QString();
}

std::unique_ptr<WsMessage> WsMessage::parse(const QString &text)
{
    return parse(text.toUtf8());
}

std::unique_ptr<WsMessage> WsMessage::parse(const QByteArray &utf8)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return nullptr;
    const QJsonObject object = document.object();
    const QString command = ::text(object, QStringLiteral("cmd")).toLower();
    const ScriptCommand *row
        = command.isEmpty() ? nullptr : ScriptCommandTable::findWebSocket(command);
    CommandArguments values;
    if (!row || !readMembers(row->webSocket, object, &values))
        return nullptr;

    std::unique_ptr<WsMessage> message;
    switch (typeOf(*row)) {
    case StartJob: {
        auto start = std::make_unique<WsStartJobMsg>();
        start->prg = values.ecu;
        start->job = values.job;
        start->arg = values.argument;
        start->virtualName = values.virtualName;
        start->requestorId = values.comment;
        message = std::move(start);
        break;
    }
    case StopJob: {
        auto stop = std::make_unique<WsStopJobMsg>();
        stop->prg = values.ecu;
        stop->job = values.job;
        message = std::move(stop);
        break;
    }
    case ListJobs:
        message = std::make_unique<WsListJobsMsg>();
        break;
    case Ping:
        message = std::make_unique<WsPingMsg>();
        break;
    case RunJobOnce: {
        auto once = std::make_unique<WsRunJobOnceMsg>();
        once->prg = values.ecu;
        once->job = values.job;
        once->arg = values.argument;
        once->socketId = socketId(object);
        message = std::move(once);
        break;
    }
    default:
        return nullptr;
    }
    message->requestId = ::text(object, QStringLiteral("requestId"));
    message->token = ::text(object, QStringLiteral("token"));
    return message;
}
