#pragma once
// The client of an Ollama server on the user's own machine: its native chat API with streaming
// on (the reply read as it comes, one JSON object a line), no API key, never through a proxy. A chat request may take
// as long as the model needs: it fails when nothing arrives for the setting ai/ollamaTimeoutSeconds,
// or when it has not ended by the deadline (ai/requestTimeoutSeconds, and never shorter than that
// time-out). GUI thread (see LLMClient).

#include "ai/llmclient.h"

#include <QJsonArray>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

class OllamaClient : public LLMClient
{
    Q_OBJECT

public:
    static constexpr const char *DefaultEndpoint = "http://localhost:11434/api/chat";
    static constexpr const char *DefaultModel = "llama3.1:8b";
    static constexpr int ModelListTimeoutMs = 3000;

    // The chat endpoint is DefaultEndpoint; the chat time-out comes from ai/ollamaTimeoutSeconds.
    explicit OllamaClient(QObject *parent = nullptr);
    // Another server's chat URL (tests).
    explicit OllamaClient(const QUrl &endpoint, QObject *parent = nullptr);

    // The chat URL; the panel reaches the server's other paths through its scheme, host and port.
    QString endpoint() const { return m_endpoint.toString(); }

    // The request body of one chat turn.
    static QJsonObject chatBody(const QString &model, const QString &systemPrompt,
        const QJsonArray &tools, const QList<LLMMessage> &history);
    // A successful chat reply's body.
    static ChatParse parseChatReply(const QByteArray &body);
    // The server's own text in the body of a failed reply: the string "error" of a JSON object;
    // empty when there is none.
    static QString parseErrorBody(const QByteArray &body);
    // The body of /api/tags: the installed models' names, sorted.
    static ModelsParse parseModelList(const QByteArray &body);
    // The body of /api/show: whether the model's "capabilities" list "tools"; nothing when the body
    // is not JSON.
    static std::optional<bool> parseCapabilities(const QByteArray &body);

    // Asks the server whether the model can call tools; the answer comes as capabilitiesProbed, and
    // nothing comes when the server cannot be asked or gives no JSON.
    void probeCapabilities(const QString &model);

signals:
    void capabilitiesProbed(const QString &model, bool toolsSupported);

public slots:
    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    void listModels() override;
    QString providerName() const override { return QStringLiteral("ollama"); }

private:
    // The server's root (scheme, host and the port when the endpoint names one) followed by path.
    QUrl serverUrl(const QString &path) const;
    void onChatFinished(const Transfer &transfer, ChatStreamParser &parser);
    void onModelsFinished(const Transfer &transfer);

    QNetworkAccessManager *m_network;
    QString m_model = QString::fromLatin1(DefaultModel);
    QUrl m_endpoint;
    QJsonArray m_tools;
    QString m_systemPrompt;
};
