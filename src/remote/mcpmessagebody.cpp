#include "remote/mcpmessagebody.h"

#include "remote/mcprequesthandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace {

McpMessageBody::Answer replyWith(const QJsonDocument &document)
{
    return McpMessageBody::Answer{200, document.toJson(QJsonDocument::Compact)};
}

McpMessageBody::Answer parseErrorAnswer(const QJsonParseError &error)
{
    const QJsonObject reply = rpcError(QJsonValue::Null, McpRpcError::ParseError,
        QStringLiteral("Parse error: %1").arg(error.errorString()));
    return McpMessageBody::Answer{400, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
}

McpMessageBody::Answer singleAnswer(const McpReply &reply)
{
    return reply.isEmpty() ? McpMessageBody::Answer{202, QByteArray()}
                           : McpMessageBody::Answer{200, reply.toJson()};
}

McpMessageBody::Answer batchAnswer(const QJsonArray &replies)
{
    return replies.isEmpty() ? McpMessageBody::Answer{202, QByteArray()}
                             : replyWith(QJsonDocument(replies));
}

// A batch answered element by element, each handed over when the one before it was answered.
struct LaterBatch
{
    const McpRequestHandler *handler;
    std::weak_ptr<const void> handlerLife;
    QJsonArray elements;
    qsizetype next = 0;
    QJsonArray replies;
    std::function<void(const McpMessageBody::Answer &)> done;
    CommandCancellationPtr cancellation;
    bool waiting = false; // an element's answer has not come yet
    bool handing = false; // inside the handler's call: an answer now continues the loop below
};

void continueBatch(const std::shared_ptr<LaterBatch> &batch)
{
    while (batch->next < batch->elements.size()) {
        if (batch->handlerLife.expired() || batch->cancellation->isCancelled())
            break;
        const QJsonValue element = batch->elements.at(batch->next++);
        if (!element.isObject()) {
            batch->replies.append(rpcInvalidRequest());
            continue;
        }
        batch->waiting = true;
        batch->handing = true;
        batch->handler->handleLater(
            element.toObject(),
            [batch](const QJsonObject &reply) {
                if (!reply.isEmpty())
                    batch->replies.append(reply);
                batch->waiting = false;
                if (!batch->handing)
                    continueBatch(batch);
            },
            nullptr, batch->cancellation);
        batch->handing = false;
        if (batch->waiting)
            return; // the answer continues the batch
    }
    batch->done(batchAnswer(batch->replies));
}

} // namespace

McpMessageBody::Parsed McpMessageBody::Parsed::of(const QByteArray &body)
{
    Parsed parsed;
    parsed.document = QJsonDocument::fromJson(body, &parsed.error);
    parsed.size = body.size();
    return parsed;
}

void McpMessageBody::answerLater(const McpRequestHandler &handler, const QByteArray &body,
    std::function<void(const Answer &)> done, std::function<bool(const QJsonObject &)> notify,
    CommandCancellationPtr cancellation)
{
    answerLater(
        handler, Parsed::of(body), std::move(done), std::move(notify), std::move(cancellation));
}

void McpMessageBody::answerLater(const McpRequestHandler &handler, const Parsed &body,
    std::function<void(const Answer &)> done, std::function<bool(const QJsonObject &)> notify,
    CommandCancellationPtr cancellation)
{
    const QJsonDocument &document = body.document;
    if (!body.isJson()) {
        done(parseErrorAnswer(body.error));
        return;
    }
    // An empty batch is no request: one error, as JSON-RPC asks, and nothing is accepted.
    if (document.isArray() && document.array().isEmpty()) {
        done(Answer{400, QJsonDocument(rpcInvalidRequest()).toJson(QJsonDocument::Compact)});
        return;
    }
    if (!document.isArray()) {
        handler.replyLater(
            document.object(),
            [done = std::move(done)](const McpReply &reply) { done(singleAnswer(reply)); },
            std::move(notify), std::move(cancellation));
        return;
    }
    auto batch = std::make_shared<LaterBatch>();
    batch->handler = &handler;
    batch->handlerLife = handler.lifetime();
    batch->elements = document.array();
    batch->done = std::move(done);
    batch->cancellation
        = cancellation ? std::move(cancellation) : std::make_shared<CommandCancellation>();
    continueBatch(batch);
}

std::optional<QJsonObject> McpMessageBody::clientReply(const QByteArray &body, qsizetype maxBytes)
{
    if (body.size() > maxBytes)
        return std::nullopt;
    return clientReply(Parsed::of(body), maxBytes);
}

std::optional<QJsonObject> McpMessageBody::clientReply(const Parsed &body, qsizetype maxBytes)
{
    if (body.size > maxBytes || !body.isJson() || !body.document.isObject())
        return std::nullopt;
    const QJsonObject object = body.document.object();
    if (object.contains(QStringLiteral("method")) || !object.value(QStringLiteral("id")).isString()
        || object.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0"))
        || !(object.value(QStringLiteral("result")).isObject()
            || object.value(QStringLiteral("error")).isObject()))
        return std::nullopt;
    return object;
}

bool McpMessageBody::isCheap(const Parsed &body)
{
    static const QStringList cheap{QStringLiteral("ping"), QStringLiteral("initialize"),
        QStringLiteral("tools/list"), QStringLiteral("prompts/list"),
        QStringLiteral("resources/list"), QStringLiteral("resources/templates/list"),
        QStringLiteral("logging/setLevel")};
    const auto cheapElement = [](const QJsonValue &element) {
        if (!element.isObject())
            return true; // answered -32600 at once
        const QJsonObject request = element.toObject();
        const QJsonValue method = request.value(QLatin1String("method"));
        return !request.contains(QLatin1String("id")) || !method.isString()
            || cheap.contains(method.toString());
    };
    if (!body.isJson())
        return true; // answered with the parse error at once
    if (body.document.isObject())
        return cheapElement(body.document.object());
    const QJsonArray elements = body.document.array();
    return std::all_of(elements.begin(), elements.end(), cheapElement);
}

bool McpMessageBody::isInitialize(const QByteArray &body)
{
    return isInitialize(Parsed::of(body));
}

bool McpMessageBody::isInitialize(const Parsed &body)
{
    const QJsonDocument &document = body.document;
    return body.isJson() && document.isObject()
        && document.object().value(QStringLiteral("method"))
        == QJsonValue(QStringLiteral("initialize"));
}
