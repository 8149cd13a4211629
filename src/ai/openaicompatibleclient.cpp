#include "ai/openaicompatibleclient.h"

#include "ai/chatstreamparser.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

// The label, a space, an em dash and a space, then the text.
QString labelled(const QString &label, const QString &text)
{
    return label + QStringLiteral(" \u2014 ") + text;
}

} // namespace

OpenAICompatibleClient::OpenAICompatibleClient(QObject *parent)
    : LLMClient("ai.openai_compat", parent)
    , m_network(new QNetworkAccessManager(this))
{
    setChatTimeout(ChatTimeoutMs);
    setModelListTimeout(ModelListTimeoutMs);
}

void OpenAICompatibleClient::setConfig(const ProviderConfig &config)
{
    m_config = config;
    if (m_model.isEmpty())
        m_model = config.defaultModel;
    warnAboutEndpoint(QUrl(config.endpoint));
    warnAboutEndpoint(QUrl(config.modelsEndpoint));
}

QByteArray OpenAICompatibleClient::authorization() const
{
    return QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8();
}

QJsonObject OpenAICompatibleClient::chatBody(const QString &model, const QString &systemPrompt,
    const QJsonArray &tools, const QList<LLMMessage> &history)
{
    QJsonArray messages;
    if (!systemPrompt.isEmpty())
        messages.append(QJsonObject{{QLatin1String("role"), QLatin1String("system")},
            {QLatin1String("content"), systemPrompt}});
    for (const LLMMessage &entry : history) {
        QJsonObject message{
            {QLatin1String("role"), entry.role}, {QLatin1String("content"), entry.content}};
        if (entry.role == QLatin1String("tool")) {
            message.insert(QLatin1String("tool_call_id"), entry.toolCallId);
        } else if (entry.role == QLatin1String("assistant") && !entry.toolCalls.isEmpty()) {
            QJsonArray calls;
            for (const QJsonValue &value : entry.toolCalls) {
                const QJsonObject call = value.toObject();
                const QJsonValue arguments = call.value(QLatin1String("arguments"));
                const QString argumentsText = arguments.isString()
                    ? arguments.toString()
                    : QString::fromUtf8(
                        QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
                const QJsonObject function{
                    {QLatin1String("name"), call.value(QLatin1String("name"))},
                    {QLatin1String("arguments"), argumentsText}};
                calls.append(QJsonObject{{QLatin1String("id"), call.value(QLatin1String("id"))},
                    {QLatin1String("type"), QLatin1String("function")},
                    {QLatin1String("function"), function}});
            }
            message.insert(QLatin1String("tool_calls"), calls);
        }
        messages.append(message);
    }

    QJsonObject body{{QLatin1String("model"), model}, {QLatin1String("stream"), true},
        {QLatin1String("messages"), messages}};
    if (!tools.isEmpty())
        body.insert(QLatin1String("tools"), functionTools(tools));
    return body;
}

void OpenAICompatibleClient::chat(const QList<LLMMessage> &history)
{
    if (m_apiKey.isEmpty()) {
        emit errorOccurred(tr("No API key configured for %1.").arg(m_config.label));
        return;
    }
    if (m_config.endpoint.isEmpty()) {
        emit errorOccurred(tr("Provider endpoint not configured."));
        return;
    }
    const QByteArray body = QJsonDocument(chatBody(m_model, m_systemPrompt, m_tools, history))
                                .toJson(QJsonDocument::Compact);
    logDebug(QStringLiteral("chat request to %1 model=%2 messages=%3")
                 .arg(m_config.id, m_model)
                 .arg(history.size()));

    QNetworkRequest request{QUrl(m_config.endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), authorization());
    // One parser a request: a late piece of a dropped request never reaches the next one's.
    const auto parser = std::make_shared<ChatStreamParser>(ChatStreamParser::Format::OpenAIEvents);
    post(
        m_network, request, body, Purpose::Chat,
        [this, parser](const Transfer &transfer) { onChatFinished(transfer, *parser); },
        textStream(parser));
}

void OpenAICompatibleClient::onChatFinished(const Transfer &transfer, ChatStreamParser &parser)
{
    if (transfer.failed) {
        const QString text = failureText(transfer, parseErrorBody(transfer.body), m_apiKey);
        logError(QStringLiteral("error: ") + text);
        emit errorOccurred(labelled(m_config.label, text));
        return;
    }
    const QString label = m_config.label;
    ChatParse parsed = streamedOrWhole(parser, transfer.body,
        [label](const QByteArray &body) { return parseChatReply(body, label); });
    if (!parsed.error.isEmpty() && !parsed.error.startsWith(label))
        parsed.error = labelled(label, parsed.error);
    deliver(parsed);
}

LLMClient::ChatParse OpenAICompatibleClient::parseChatReply(
    const QByteArray &body, const QString &label)
{
    ChatParse parsed;
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document) {
        parsed.error = labelled(label, tr("failed to parse response"));
        return parsed;
    }
    const QJsonArray choices = document->object().value(QLatin1String("choices")).toArray();
    if (choices.isEmpty()) {
        parsed.error = labelled(label, tr("empty choices array"));
        return parsed;
    }
    const QJsonObject message
        = choices.first().toObject().value(QLatin1String("message")).toObject();
    parsed.reply.content = message.value(QLatin1String("content")).toString();
    for (const QJsonValue &value : message.value(QLatin1String("tool_calls")).toArray()) {
        const QJsonObject call = value.toObject();
        const QJsonObject function = call.value(QLatin1String("function")).toObject();
        parsed.reply.toolCalls.append(
            QJsonObject{{QLatin1String("id"), call.value(QLatin1String("id")).toString()},
                {QLatin1String("name"), function.value(QLatin1String("name")).toString()},
                {QLatin1String("arguments"),
                    argumentsObject(function.value(QLatin1String("arguments")))}});
    }
    return parsed;
}

QString OpenAICompatibleClient::parseErrorBody(const QByteArray &body)
{
    const QPair<QString, QString> error = errorTypeAndMessage(body);
    if (error.first.isEmpty() && error.second.isEmpty())
        return QString();
    return QStringLiteral("%1: %2").arg(error.first, error.second);
}

void OpenAICompatibleClient::listModels()
{
    if (m_config.modelsEndpoint.isEmpty() || m_apiKey.isEmpty()) {
        emit modelsReceived(m_config.models);
        return;
    }
    QNetworkRequest request{QUrl(m_config.modelsEndpoint)};
    request.setRawHeader(QByteArrayLiteral("Authorization"), authorization());
    get(m_network, request, Purpose::ModelList,
        [this](const Transfer &transfer) { onModelsFinished(transfer); });
}

void OpenAICompatibleClient::onModelsFinished(const Transfer &transfer)
{
    const QStringList listed = transfer.failed ? QStringList() : parseModelList(transfer.body);
    emit modelsReceived(listed.isEmpty() ? m_config.models : listed);
}

QStringList OpenAICompatibleClient::parseModelList(const QByteArray &body)
{
    QStringList ids;
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document)
        return ids;
    for (const QJsonValue &item : document->object().value(QLatin1String("data")).toArray()) {
        const QString id = item.toObject().value(QLatin1String("id")).toString();
        if (!id.isEmpty())
            ids.append(id);
    }
    sortModelNames(ids);
    return ids;
}
