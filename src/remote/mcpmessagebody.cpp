#include "remote/mcpmessagebody.h"

#include "remote/mcprequesthandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

McpMessageBody::Answer replyWith(const QJsonDocument &document)
{
    return McpMessageBody::Answer{200, document.toJson(QJsonDocument::Compact)};
}

} // namespace

McpMessageBody::Answer McpMessageBody::answer(
    const McpRequestHandler &handler, const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        const QJsonObject reply = rpcError(QJsonValue::Null, McpRpcError::ParseError,
            QStringLiteral("Parse error: %1").arg(error.errorString()));
        return Answer{400, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
    }

    // An empty batch is no request: one error, as JSON-RPC asks, and nothing is accepted.
    if (document.isArray() && document.array().isEmpty())
        return Answer{400, QJsonDocument(rpcInvalidRequest()).toJson(QJsonDocument::Compact)};
    if (document.isArray()) {
        QJsonArray replies;
        for (const QJsonValue &element : document.array()) {
            // Each element that is no request object has its own error, as JSON-RPC asks.
            const QJsonObject reply
                = element.isObject() ? handler.handle(element.toObject()) : rpcInvalidRequest();
            if (!reply.isEmpty())
                replies.append(reply);
        }
        return replies.isEmpty() ? Answer{202, QByteArray()} : replyWith(QJsonDocument(replies));
    }

    const QJsonObject reply = handler.handle(document.object());
    return reply.isEmpty() ? Answer{202, QByteArray()} : replyWith(QJsonDocument(reply));
}
