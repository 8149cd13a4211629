// A WebSocket command text, as the server parses it and answers it: the parser must never crash,
// must give only the messages its rules allow, and every reply built from what it read must be
// one JSON object that reads back.

#include "fuzzsupport.h"
#include "remote/pendingoneshot.h"
#include "remote/websocketaccess.h"
#include "remote/wsmessage.h"
#include "remote/wsreplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

void roundTrips(const QJsonObject &reply)
{
    const QByteArray text = WsReplies::toText(reply).toUtf8();
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(text, &error);
    fuzz::check(error.error == QJsonParseError::NoError && back.isObject());
    fuzz::check(!text.contains('\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // The server takes text messages: the bytes as UTF-8, as a client's text frame would carry.
    const std::unique_ptr<WsMessage> message = WsMessage::parse(QString::fromUtf8(input));
    if (!message) {
        roundTrips(WsReplies::error(QLatin1String(WsReplies::UnknownCommand),
            QLatin1String(WsReplies::UnknownCommandMessage)));
        return 0;
    }
    fuzz::check(message->type >= WsMessage::StartJob && message->type <= WsMessage::RunJobOnce);
    roundTrips(WsReplies::pong(message->requestId));
    roundTrips(WsReplies::error(QLatin1String(WsReplies::Unauthorized),
        QLatin1String(WsReplies::UnauthorizedMessage), message->requestId));
    if (auto *start = dynamic_cast<WsStartJobMsg *>(message.get())) {
        fuzz::check(!start->prg.isEmpty() && !start->job.isEmpty());
        roundTrips(WsReplies::jobAck(
            QStringLiteral("startJob"), start->prg, start->job, start->requestId));
        CJob job(start->prg.toStdString(), start->job.toStdString());
        job.virtualName = start->virtualName.toStdString();
        job.argument = start->arg.toStdString();
        job.requestorId = start->requestorId.toStdString();
        roundTrips(WsReplies::jobList({job}, start->requestId));
        roundTrips(WsReplies::jobPush(job, 0));
    } else if (auto *stop = dynamic_cast<WsStopJobMsg *>(message.get())) {
        fuzz::check(!stop->prg.isEmpty() && !stop->job.isEmpty());
        roundTrips(
            WsReplies::jobAck(QStringLiteral("stopJob"), stop->prg, stop->job, stop->requestId));
    } else if (auto *once = dynamic_cast<WsRunJobOnceMsg *>(message.get())) {
        fuzz::check(!once->prg.isEmpty() && !once->job.isEmpty());
        const QString key = PendingOneShot::key(once->socketId, once->requestId);
        fuzz::check(key.startsWith(QString::number(once->socketId) + QLatin1Char(':')));
        CJob job(once->prg.toStdString(), once->job.toStdString());
        job.argument = once->arg.toStdString();
        roundTrips(WsReplies::oneShotResult(job, int(once->socketId % 1000), once->requestId));
    }
    // The same text as the query of the address a client connects to, as a first message that may
    // carry the token, and as the setting of allowed origins: each origin it lists passes the
    // Origin check of the handshake.
    const QString text = QString::fromUtf8(input);
    (void)WebSocketAccess::tokenOfRequest(QUrl(QStringLiteral("ws://127.0.0.1:33333/?") + text));
    (void)WebSocketAccess::tokenOfMessage(text);
    const QStringList origins = WebSocketAccess::parseOrigins(text);
    for (const QString &origin : origins)
        fuzz::check(WebSocketAccess::decide(origin, std::nullopt, origins)
            == WebSocketAccess::Verdict::AwaitToken);
    // And as the head of a handshake: its Origin headers counted.
    fuzz::check(WebSocketAccess::originHeaderCount(input) >= 0);
    return 0;
}
