#include "remote/wsmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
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

} // namespace

QString WsMessage::commandWord(int type)
{
    switch (type) {
    case StartJob:
        return QStringLiteral("startjob");
    case StopJob:
        return QStringLiteral("stopjob");
    case ListJobs:
        return QStringLiteral("listjobs");
    case Ping:
        return QStringLiteral("ping");
    case RunJobOnce:
        return QStringLiteral("runjobonce");
    default:
        return QString();
    }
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
    const QString command = ::text(object, "cmd").toLower();

    std::unique_ptr<WsMessage> message;
    if (command == commandWord(StartJob)) {
        auto start = std::make_unique<WsStartJobMsg>();
        start->prg = ::text(object, "prg");
        start->job = ::text(object, "job");
        start->arg = ::text(object, "arg");
        start->virtualName = ::text(object, "virtual");
        start->requestorId = ::text(object, "requestorId");
        if (start->prg.isEmpty() || start->job.isEmpty())
            return nullptr;
        message = std::move(start);
    } else if (command == commandWord(StopJob)) {
        auto stop = std::make_unique<WsStopJobMsg>();
        stop->prg = ::text(object, "prg");
        stop->job = ::text(object, "job");
        if (stop->prg.isEmpty() || stop->job.isEmpty())
            return nullptr;
        message = std::move(stop);
    } else if (command == commandWord(ListJobs)) {
        message = std::make_unique<WsListJobsMsg>();
    } else if (command == commandWord(Ping)) {
        message = std::make_unique<WsPingMsg>();
    } else if (command == commandWord(RunJobOnce)) {
        auto once = std::make_unique<WsRunJobOnceMsg>();
        once->prg = ::text(object, "prg");
        once->job = ::text(object, "job");
        once->arg = ::text(object, "arg");
        once->socketId = socketId(object);
        if (once->prg.isEmpty() || once->job.isEmpty())
            return nullptr;
        message = std::move(once);
    } else {
        return nullptr;
    }
    message->requestId = ::text(object, "requestId");
    message->token = ::text(object, "token");
    return message;
}
