#include "ai/ollamaclient.h"

#include "ai/chatstreamparser.h"
#include "core/appsettings.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>

namespace {

// Beyond a day the setting is surely a typing error; the time-out must also fit an int of ms.
constexpr int LongestTimeoutSeconds = 24 * 60 * 60;

} // namespace

OllamaClient::OllamaClient(QObject *parent)
    : OllamaClient(QUrl(QString::fromLatin1(DefaultEndpoint)), parent)
{
}

OllamaClient::OllamaClient(const QUrl &endpoint, QObject *parent)
    : LLMClient("ai.ollama", parent)
    , m_network(new QNetworkAccessManager(this))
    , m_endpoint(endpoint)
{
    m_network->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    const int seconds = AppSettings::instance().get(SettingsKeys::AiOllamaTimeoutSeconds);
    setChatTimeout(qBound(0, seconds, LongestTimeoutSeconds) * 1000);
    setModelListTimeout(ModelListTimeoutMs);
    // A local model may stay silent for as long as its time-out allows; the deadline must not end
    // such a chat sooner.
    setDeadline(qMax(deadline(), chatTimeout()));
    warnAboutEndpoint(m_endpoint);
}

QJsonObject OllamaClient::chatBody(const QString &model, const QString &systemPrompt,
    const QJsonArray &tools, const QList<LLMMessage> &history)
{
    QJsonArray messages;
    if (!systemPrompt.isEmpty())
        messages.append(QJsonObject{{QLatin1String("role"), QLatin1String("system")},
            {QLatin1String("content"), systemPrompt}});
    for (const LLMMessage &entry : history) {
        QJsonObject message{{QLatin1String("role"), entry.role}};
        if (!entry.content.isEmpty())
            message.insert(QLatin1String("content"), entry.content);
        if (!entry.toolCalls.isEmpty()) {
            QJsonArray calls;
            for (const QJsonValue &call : entry.toolCalls) {
                const QJsonObject stored = call.toObject();
                QJsonObject function{{QLatin1String("name"), stored.value(QLatin1String("name"))},
                    {QLatin1String("arguments"), stored.value(QLatin1String("arguments"))}};
                calls.append(QJsonObject{{QLatin1String("function"), function}});
            }
            message.insert(QLatin1String("tool_calls"), calls);
        }
        if (entry.role == QLatin1String("tool") && !entry.name.isEmpty())
            message.insert(QLatin1String("name"), entry.name);
        messages.append(message);
    }

    QJsonObject body{{QLatin1String("model"), model}, {QLatin1String("stream"), true},
        {QLatin1String("options"), QJsonObject{{QLatin1String("num_ctx"), 32768}}},
        {QLatin1String("messages"), messages}};
    if (!tools.isEmpty())
        body.insert(QLatin1String("tools"), functionTools(tools));
    return body;
}

void OllamaClient::chat(const QList<LLMMessage> &history)
{
    const QByteArray body = QJsonDocument(chatBody(m_model, m_systemPrompt, m_tools, history))
                                .toJson(QJsonDocument::Compact);
    logDebug(QStringLiteral("chat request: model=%1 messages=%2").arg(m_model).arg(history.size()));

    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // One parser a request: a late piece of a dropped request never reaches the next one's.
    const auto parser = std::make_shared<ChatStreamParser>(ChatStreamParser::Format::Lines);
    post(
        m_network, request, body, Purpose::Chat,
        [this, parser](const Transfer &transfer) { onChatFinished(transfer, *parser); },
        textStream(parser));
}

void OllamaClient::onChatFinished(const Transfer &transfer, ChatStreamParser &parser)
{
    if (transfer.failed) {
        const QString text = failureText(transfer, parseErrorBody(transfer.body));
        logError(QStringLiteral("Ollama error: ") + text);
        emit errorOccurred(text);
        return;
    }
    deliver(streamedOrWhole(parser, transfer.body, &OllamaClient::parseChatReply));
}

LLMClient::ChatParse OllamaClient::parseChatReply(const QByteArray &body)
{
    ChatParse parsed;
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document) {
        parsed.error = tr("Failed to parse Ollama response");
        return parsed;
    }
    // A reply of another shape (another provider's, a proxy's) is no empty answer.
    if (!document->isObject() || !document->object().value(QLatin1String("message")).isObject()) {
        parsed.error = tr("The Ollama server's reply holds no message");
        return parsed;
    }
    const QJsonObject message = document->object().value(QLatin1String("message")).toObject();
    parsed.reply.content = message.value(QLatin1String("content")).toString();
    const QJsonArray calls = message.value(QLatin1String("tool_calls")).toArray();
    for (qsizetype index = 0; index < calls.size(); ++index) {
        const QJsonObject call = calls.at(index).toObject();
        const QJsonObject function = call.value(QLatin1String("function")).toObject();
        const QJsonValue id = call.value(QLatin1String("id"));
        parsed.reply.toolCalls.append(
            QJsonObject{{QLatin1String("id"),
                            id.isString() ? id.toString() : QStringLiteral("call_%1").arg(index)},
                {QLatin1String("name"), function.value(QLatin1String("name")).toString()},
                {QLatin1String("arguments"),
                    argumentsObject(function.value(QLatin1String("arguments")))}});
    }
    return parsed;
}

QString OllamaClient::parseErrorBody(const QByteArray &body)
{
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document || !document->isObject())
        return QString();
    return document->object().value(QLatin1String("error")).toString();
}

QUrl OllamaClient::serverUrl(const QString &path) const
{
    QUrl url;
    url.setScheme(m_endpoint.scheme());
    url.setHost(m_endpoint.host());
    if (m_endpoint.port() > 0)
        url.setPort(m_endpoint.port());
    url.setPath(path);
    return url;
}

void OllamaClient::listModels()
{
    get(m_network, QNetworkRequest(serverUrl(QStringLiteral("/api/tags"))), Purpose::ModelList,
        [this](const Transfer &transfer) { onModelsFinished(transfer); });
}

void OllamaClient::probeCapabilities(const QString &model)
{
    QNetworkRequest request(serverUrl(QStringLiteral("/api/show")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body
        = QJsonDocument(QJsonObject{{QLatin1String("name"), model}}).toJson(QJsonDocument::Compact);
    // The probe has the model list's time-out (3 s) and, like it, is not a chat that cancel() ends.
    post(m_network, request, body, Purpose::ModelList, [this, model](const Transfer &transfer) {
        if (transfer.failed)
            return;
        if (const std::optional<bool> tools = parseCapabilities(transfer.body))
            emit capabilitiesProbed(model, *tools);
    });
}

std::optional<bool> OllamaClient::parseCapabilities(const QByteArray &body)
{
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document)
        return std::nullopt;
    const QJsonArray capabilities
        = document->object().value(QLatin1String("capabilities")).toArray();
    for (const QJsonValue &capability : capabilities) {
        if (capability.toString() == QLatin1String("tools"))
            return true;
    }
    return false;
}

void OllamaClient::onModelsFinished(const Transfer &transfer)
{
    if (transfer.failed) {
        logWarn(QStringLiteral("listModels error: ") + transfer.error);
        emit modelsError(transfer.error);
        return;
    }
    const ModelsParse parsed = parseModelList(transfer.body);
    if (!parsed.error.isEmpty()) {
        emit modelsError(parsed.error);
        return;
    }
    emit modelsReceived(parsed.models);
}

LLMClient::ModelsParse OllamaClient::parseModelList(const QByteArray &body)
{
    ModelsParse parsed;
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document || !document->isObject()) {
        parsed.error = tr("Failed to parse /api/tags response");
        return parsed;
    }
    const QJsonArray models = document->object().value(QLatin1String("models")).toArray();
    for (const QJsonValue &model : models) {
        const QString name = model.toObject().value(QLatin1String("name")).toString();
        if (!name.isEmpty())
            parsed.models.append(name);
    }
    sortModelNames(parsed.models);
    return parsed;
}
