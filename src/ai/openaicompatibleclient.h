#pragma once
// The client of any chat service that speaks the OpenAI chat-completions format. It holds no
// address of its own: the panel gives it one provider from the providers file (setConfig) and
// the key saved for that provider (held in memory only). GUI thread (see LLMClient).

#include "ai/llmclient.h"
#include "ai/providerconfig.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

class OpenAICompatibleClient : public LLMClient
{
    Q_OBJECT

public:
    static constexpr int ChatTimeoutMs = 120000;
    static constexpr int ModelListTimeoutMs = 5000;

    explicit OpenAICompatibleClient(QObject *parent = nullptr);

    // Takes the whole provider description; the model becomes its defaultModel unless one is set.
    void setConfig(const ProviderConfig &config);
    ProviderConfig config() const { return m_config; }
    // An empty key makes the next chat fail at once and the model list fall back to the
    // configured one.
    void setApiKey(const QString &key) { m_apiKey = key; }
    QString model() const { return m_model; }

    // The request body of one chat turn.
    static QJsonObject chatBody(const QString &model, const QString &systemPrompt,
        const QJsonArray &tools, const QList<LLMMessage> &history);
    // A successful reply's body; label names the provider in the error texts.
    static ChatParse parseChatReply(const QByteArray &body, const QString &label);
    // "<type>: <message>" from the error object of a failed reply's body; empty when it has
    // neither.
    static QString parseErrorBody(const QByteArray &body);
    // The ids of the "data" array of a model-list body, sorted; empty when there are none or the
    // body is not JSON (the configured list stands in then).
    static QStringList parseModelList(const QByteArray &body);

public slots:
    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    // Never answers modelsError: when the service cannot list its models the configured list
    // stands in.
    void listModels() override;
    QString providerName() const override { return m_config.id; }

private:
    void onChatFinished(const Transfer &transfer, ChatStreamParser &parser);
    void onModelsFinished(const Transfer &transfer);
    QByteArray authorization() const;

    QNetworkAccessManager *m_network;
    ProviderConfig m_config;
    QString m_apiKey;
    QString m_model;
    QString m_systemPrompt;
    QJsonArray m_tools;
};
