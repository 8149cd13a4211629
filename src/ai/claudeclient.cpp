#include "ai/claudeclient.h"

#include "ai/chatstreamparser.h"
#include "core/appsettings.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

ClaudeClient::ClaudeClient(QObject *parent)
    : LLMClient("ai.claude", parent)
    , m_network(new QNetworkAccessManager(this))
{
    setChatTimeout(ChatTimeoutMs);
    setBaseUrl(AppSettings::instance().get(SettingsKeys::AiClaudeBaseUrl));
}

void ClaudeClient::setBaseUrl(const QString &baseUrl)
{
    const QString text = baseUrl.trimmed();
    QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/v1/messages"));
    m_messagesUrl = url;
    warnAboutEndpoint(m_messagesUrl);
}

QStringList ClaudeClient::availableModels()
{
    return {QStringLiteral("claude-opus-4-7"), QStringLiteral("claude-sonnet-4-6"),
        QStringLiteral("claude-haiku-4-5")};
}

void ClaudeClient::listModels()
{
    emit modelsReceived(availableModels());
}

QJsonObject ClaudeClient::chatBody(const QString &model, const QString &systemPrompt,
    const QJsonArray &tools, const QList<LLMMessage> &history)
{
    QJsonArray messages;
    for (const LLMMessage &entry : history) {
        if (entry.role == QLatin1String("user")) {
            messages.append(QJsonObject{{QLatin1String("role"), QLatin1String("user")},
                {QLatin1String("content"), entry.content}});
        } else if (entry.role == QLatin1String("assistant")) {
            QJsonArray blocks;
            if (!entry.content.isEmpty())
                blocks.append(QJsonObject{{QLatin1String("type"), QLatin1String("text")},
                    {QLatin1String("text"), entry.content}});
            for (const QJsonValue &value : entry.toolCalls) {
                const QJsonObject call = value.toObject();
                blocks.append(QJsonObject{{QLatin1String("type"), QLatin1String("tool_use")},
                    {QLatin1String("id"), call.value(QLatin1String("id"))},
                    {QLatin1String("name"), call.value(QLatin1String("name"))},
                    {QLatin1String("input"),
                        argumentsObject(call.value(QLatin1String("arguments")))}});
            }
            messages.append(QJsonObject{{QLatin1String("role"), QLatin1String("assistant")},
                {QLatin1String("content"), blocks}});
        } else if (entry.role == QLatin1String("tool")) {
            const QJsonObject result{{QLatin1String("type"), QLatin1String("tool_result")},
                {QLatin1String("tool_use_id"), entry.toolCallId},
                {QLatin1String("content"), entry.content}};
            messages.append(QJsonObject{{QLatin1String("role"), QLatin1String("user")},
                {QLatin1String("content"), QJsonArray{result}}});
        }
        // Any other role ("system") is not sent: the system prompt travels in "system".
    }

    QJsonObject body{{QLatin1String("model"), model}, {QLatin1String("max_tokens"), 4096},
        {QLatin1String("stream"), true}, {QLatin1String("messages"), messages}};
    if (!systemPrompt.isEmpty())
        body.insert(QLatin1String("system"), systemPrompt);
    if (!tools.isEmpty()) {
        QJsonArray wrapped;
        for (const QJsonValue &tool : tools) {
            const QJsonObject definition = tool.toObject();
            wrapped.append(QJsonObject{
                {QLatin1String("name"), definition.value(QLatin1String("name"))},
                {QLatin1String("description"), definition.value(QLatin1String("description"))},
                {QLatin1String("input_schema"), definition.value(QLatin1String("parameters"))}});
        }
        body.insert(QLatin1String("tools"), wrapped);
    }
    return body;
}

void ClaudeClient::chat(const QList<LLMMessage> &history)
{
    if (m_apiKey.isEmpty()) {
        emit errorOccurred(tr("No Claude API key configured. Set it in the AI Chat panel."));
        return;
    }
    const QByteArray body = QJsonDocument(chatBody(m_model, m_systemPrompt, m_tools, history))
                                .toJson(QJsonDocument::Compact);
    logDebug(QStringLiteral("chat request: model=%1 messages=%2").arg(m_model).arg(history.size()));

    QNetworkRequest request(m_messagesUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("x-api-key"), m_apiKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01"));
    // One parser a request: a late piece of a dropped request never reaches the next one's.
    const auto parser = std::make_shared<ChatStreamParser>(ChatStreamParser::Format::ClaudeEvents);
    post(
        m_network, request, body, Purpose::Chat,
        [this, parser](const Transfer &transfer) { onChatFinished(transfer, *parser); },
        textStream(parser));
}

void ClaudeClient::onChatFinished(const Transfer &transfer, ChatStreamParser &parser)
{
    if (transfer.failed) {
        const QString text = failureText(transfer, parseErrorBody(transfer.body), m_apiKey);
        logError(QStringLiteral("Claude error: ") + text);
        emit errorOccurred(text);
        return;
    }
    const ChatParse parsed = streamedOrWhole(parser, transfer.body, &ClaudeClient::parseChatReply);
    if (parsed.error.isEmpty())
        logDebug(QStringLiteral("Claude response stop_reason=%1 tool_calls=%2")
                     .arg(parsed.stopReason)
                     .arg(parsed.reply.toolCalls.size()));
    deliver(parsed);
}

LLMClient::ChatParse ClaudeClient::parseChatReply(const QByteArray &body)
{
    ChatParse parsed;
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document) {
        parsed.error = tr("Failed to parse Claude response");
        return parsed;
    }
    const QJsonObject answer = document->object();
    QStringList texts;
    for (const QJsonValue &value : answer.value(QLatin1String("content")).toArray()) {
        const QJsonObject block = value.toObject();
        const QString type = block.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text")) {
            texts.append(block.value(QLatin1String("text")).toString());
        } else if (type == QLatin1String("tool_use")) {
            parsed.reply.toolCalls.append(
                QJsonObject{{QLatin1String("id"), block.value(QLatin1String("id")).toString()},
                    {QLatin1String("name"), block.value(QLatin1String("name")).toString()},
                    {QLatin1String("arguments"),
                        argumentsObject(block.value(QLatin1String("input")))}});
        }
    }
    parsed.reply.content = texts.join(QLatin1Char('\n'));
    parsed.stopReason = answer.value(QLatin1String("stop_reason")).toString();
    return parsed;
}

QString ClaudeClient::parseErrorBody(const QByteArray &body)
{
    const QPair<QString, QString> error = errorTypeAndMessage(body);
    if (error.first.isEmpty() && error.second.isEmpty())
        return QString();
    return QStringLiteral("Claude %1: %2").arg(error.first, error.second);
}
