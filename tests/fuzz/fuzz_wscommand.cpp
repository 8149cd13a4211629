// A WebSocket command text, as the server parses it and answers it: the parser must never crash,
// must give only commands of the table, the bus's reading of their members must refuse or read
// them by its rule, and every reply built from what it read must be one JSON object that reads
// back. The same bytes as a handshake's head: its Origin headers counted.

#include "fuzzsupport.h"
#include "remote/pendingoneshot.h"
#include "remote/websocketaccess.h"
#include "remote/wsmessage.h"
#include "remote/wsreplies.h"
#include "scripting/scriptcommandtable.h"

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
    const std::optional<WsMessage> message = WsMessage::parse(QString::fromUtf8(input));
    if (!message) {
        roundTrips(WsReplies::error(QLatin1String(WsReplies::UnknownCommand),
            QLatin1String(WsReplies::UnknownCommandMessage)));
    } else {
        // A command the table has, its members as the bus reads them: refused or read, never
        // past the rule, and every reply of the row's answers one JSON object.
        fuzz::check(message->command && message->command->webSocket.name == message->word);
        fuzz::check(!message->arguments.contains(QStringLiteral("token"))
            && !message->arguments.contains(QStringLiteral("cmd")));
        CommandArguments values;
        const std::optional<QJsonObject> refused = ScriptCommandTable::readArguments(
            message->command->webSocket, message->arguments, &values);
        const QJsonObject ok{{QStringLiteral("ok"), true}};
        roundTrips(WsReplies::answer(
            message->word, refused ? *refused : ok, message->arguments, message->requestId));
        roundTrips(WsReplies::error(QLatin1String(WsReplies::Unauthorized),
            QLatin1String(WsReplies::UnauthorizedMessage), message->requestId));
        if (!refused) {
            fuzz::check(ScriptCommandTable::checkEcuName(values.ecu).isEmpty());
            fuzz::check(ScriptCommandTable::checkJobName(values.job).isEmpty());
            const QString key = PendingOneShot::key(message->socketId, message->requestId);
            fuzz::check(key.startsWith(QString::number(message->socketId) + QLatin1Char(':')));
            CJob job(values.ecu.toStdString(), values.job.toStdString());
            job.virtualName = values.virtualName.toStdString();
            job.argument = values.argument.toStdString();
            job.requestorId = values.comment.toStdString();
            roundTrips(WsReplies::jobList({job}, message->requestId));
            roundTrips(WsReplies::jobPush(job, 0));
            roundTrips(
                WsReplies::oneShotResult(job, int(message->socketId % 1000), message->requestId));
        }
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
