#pragma once
// The client of Anthropic's messages API. It needs the user's API key (held in memory only: the
// panel reads it from the secret store) and knows its model list without asking. The service's
// address comes from the setting ai/claudeBaseUrl; the path "/v1/messages" follows it. GUI thread
// (see LLMClient).

#include "ai/llmclient.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;

class ClaudeClient : public LLMClient
{
    Q_OBJECT

public:
    static constexpr const char *DefaultModel = "claude-sonnet-4-6";
    static constexpr int ChatTimeoutMs = 120000;

    explicit ClaudeClient(QObject *parent = nullptr);

    // An empty key makes the next chat fail at once.
    void setApiKey(const QString &key) { m_apiKey = key; }
    // The service's address (tests: a loopback server); a text without a scheme is an https host.
    void setBaseUrl(const QString &baseUrl);
    // Where chat requests go: the base address followed by "/v1/messages".
    QUrl messagesUrl() const { return m_messagesUrl; }

    // The fixed model list, newest first.
    static QStringList availableModels();

    // The request body of one chat turn.
    static QJsonObject chatBody(const QString &model, const QString &systemPrompt,
        const QJsonArray &tools, const QList<LLMMessage> &history);
    // A successful reply's body.
    static ChatParse parseChatReply(const QByteArray &body);
    // "Claude <type>: <message>" from the error object of a failed reply's body; empty when it
    // has neither.
    static QString parseErrorBody(const QByteArray &body);

public slots:
    void setModel(const QString &model) override { m_model = model; }
    void setSystemPrompt(const QString &prompt) override { m_systemPrompt = prompt; }
    void setTools(const QJsonArray &tools) override { m_tools = tools; }
    void chat(const QList<LLMMessage> &history) override;
    // Answers with availableModels() before it returns; asks nobody.
    void listModels() override;
    QString providerName() const override { return QStringLiteral("claude"); }

private:
    void onChatFinished(const Transfer &transfer, ChatStreamParser &parser);

    QNetworkAccessManager *m_network;
    QString m_model = QString::fromLatin1(DefaultModel);
    QString m_apiKey;
    QString m_systemPrompt;
    QJsonArray m_tools;
    QUrl m_messagesUrl;
};
