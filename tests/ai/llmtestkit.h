#pragma once
// What the client tests share: a chat history that uses every kind of entry, a tool definition,
// each client pointed at a loopback fake, and a wait for a client's answers.
//
// moc reads raw string literals as plain ones: in a test file, keep the quotes of a raw string in
// pairs and without a backslash before them (write a quote inside a JSON string as \u0022).

#include "ai/claudeclient.h"
#include "ai/llmclient.h"
#include "ai/ollamaclient.h"
#include "ai/openaicompatibleclient.h"
#include "localhttpserver.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace llmtest {

inline constexpr char ApiKey[] = "sk-test-4f9c2a7e51d0b8";
inline constexpr char Label[] = "Fake AI";

inline QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

inline QJsonArray arrayOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonArray toolDefinitions()
{
    return arrayOf(R"([{"name":"run_job","description":"Runs one EDIABAS job",
        "parameters":{"type":"object","properties":{"ecu":{"type":"string"},"job":{"type":"string"}},
                      "required":["ecu","job"]}}])");
}

inline LLMMessage message(const QString &role, const QString &content,
    const QJsonArray &toolCalls = {}, const QString &toolCallId = {}, const QString &name = {})
{
    return LLMMessage{role, content, toolCalls, toolCallId, name};
}

// A question, a tool call, its result, the answer and a thank-you.
inline QList<LLMMessage> fullHistory()
{
    const QJsonArray call = arrayOf(
        R"([{"id":"call_1","name":"run_job","arguments":{"ecu":"MSD80","job":"STATUS_MOTORTEMPERATUR"}}])");
    return {message(QStringLiteral("user"), QStringLiteral("What is the coolant temperature?")),
        message(QStringLiteral("assistant"), QString(), call),
        message(QStringLiteral("tool"),
            QStringLiteral(R"({"ok":true,"result":{"STAT_MOTORTEMPERATUR_WERT":88}})"), {},
            QStringLiteral("call_1"), QStringLiteral("run_job")),
        message(QStringLiteral("assistant"), QStringLiteral("The coolant is at 88 \u00b0C.")),
        message(QStringLiteral("user"), QStringLiteral("Thanks"))};
}

inline LocalHttpServer::Reply reply(int status, const QByteArray &body)
{
    LocalHttpServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

enum class Kind {
    Ollama,
    Claude,
    OpenAI,
};

inline QByteArray chatRoute(Kind kind)
{
    switch (kind) {
    case Kind::Ollama:
        return "/api/chat";
    case Kind::Claude:
        return "/v1/messages";
    case Kind::OpenAI:
        return "/v1/chat/completions";
    }
    return {};
}

// The header that carries the key, in lower case; empty for Ollama.
inline QByteArray keyHeader(Kind kind)
{
    switch (kind) {
    case Kind::Ollama:
        return {};
    case Kind::Claude:
        return "x-api-key";
    case Kind::OpenAI:
        return "authorization";
    }
    return {};
}

// A successful answer with text, in the kind's format.
inline QByteArray answer(Kind kind, const QString &text)
{
    QJsonObject body;
    switch (kind) {
    case Kind::Ollama:
        body = QJsonObject{
            {"message", QJsonObject{{"role", "assistant"}, {"content", text}}}, {"done", true}};
        break;
    case Kind::Claude:
        body = QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
            {"stop_reason", "end_turn"}};
        break;
    case Kind::OpenAI:
        body = QJsonObject{{"choices",
            QJsonArray{
                QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", text}}}}}}};
        break;
    }
    return compact(body);
}

inline ProviderConfig providerConfig(const QString &endpoint, const QString &modelsEndpoint = {})
{
    return ProviderConfig{QStringLiteral("fake"), QString::fromUtf8(Label), endpoint,
        modelsEndpoint, {QStringLiteral("fake-small"), QStringLiteral("fake-large")},
        QStringLiteral("fake-large")};
}

// A client of the kind whose chat requests go to base (scheme, host and port), with the key set.
inline std::unique_ptr<LLMClient> makeClient(Kind kind, const QUrl &base)
{
    const QString root = base.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    switch (kind) {
    case Kind::Ollama:
        return std::make_unique<OllamaClient>(QUrl(root + QLatin1String(chatRoute(kind))));
    case Kind::Claude: {
        auto client = std::make_unique<ClaudeClient>();
        client->setBaseUrl(root);
        client->setApiKey(QString::fromLatin1(ApiKey));
        return client;
    }
    case Kind::OpenAI: {
        auto client = std::make_unique<OpenAICompatibleClient>();
        client->setConfig(providerConfig(root + QLatin1String(chatRoute(kind))));
        client->setApiKey(QString::fromLatin1(ApiKey));
        return client;
    }
    }
    return nullptr;
}

inline const QList<std::pair<const char *, Kind>> &kinds()
{
    static const QList<std::pair<const char *, Kind>> all{
        {"ollama", Kind::Ollama}, {"claude", Kind::Claude}, {"openai-compatible", Kind::OpenAI}};
    return all;
}

inline void addKindRows()
{
    QTest::addColumn<Kind>("kind");
    for (const auto &[name, kind] : kinds())
        QTest::newRow(name) << kind;
}

// The answers of one client to its chat calls.
struct ChatSpies
{
    explicit ChatSpies(LLMClient *client)
        : responses(client, &LLMClient::responseReceived)
        , errors(client, &LLMClient::errorOccurred)
    {
    }
    int outcomes() const { return int(responses.size() + errors.size()); }
    QString error(int i = 0) const { return errors.at(i).at(0).toString(); }
    LLMAssistantReply response(int i = 0) const
    {
        return responses.at(i).at(0).value<LLMAssistantReply>();
    }

    QSignalSpy responses;
    QSignalSpy errors;
};

// Lets every transfer of the server end and the replies go; whatever would still arrive has then
// arrived.
inline bool settle(const LocalHttpServer &server)
{
    if (!QTest::qWaitFor(
            [&] { return server.openConnections() == 0; }, morvatest::waitBound(30000)))
        return false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return true;
}

// A loopback server playing one provider (every request answered with a short text unless a
// test queues other replies), and a settings file of its own, for one test function.
class FakeService
{
public:
    explicit FakeService(Kind kind)
        : m_listening(server.listen())
    {
        server.setResponse(200, answer(kind, QStringLiteral("ok")));
    }
    bool listening() const { return m_listening; }
    QString url(const char *path) const { return server.url(QString::fromLatin1(path)).toString(); }

    // Sends one chat and waits until the client has answered and every connection of the server
    // has closed (so whatever would still arrive has arrived); false unless exactly one answer came.
    bool chatOnce(LLMClient &client, ChatSpies &spies,
        const QList<LLMMessage> &history = {message("user", "hi")})
    {
        const int before = spies.outcomes();
        client.chat(history);
        return QTest::qWaitFor(
                   [&] { return spies.outcomes() > before; }, morvatest::waitBound(30000))
            && settle(server) && spies.outcomes() == before + 1;
    }

    // The one request that a chat of the history sends; an empty request unless exactly one went
    // out and was answered.
    LocalHttpServer::Request sentRequest(LLMClient &client, const QList<LLMMessage> &history)
    {
        const qsizetype before = server.requests().size();
        ChatSpies spies(&client);
        if (!chatOnce(client, spies, history) || server.requests().size() != before + 1)
            return {};
        return server.requests().constLast();
    }
    QJsonObject sentBody(LLMClient &client, const QList<LLMMessage> &history)
    {
        return objectOf(sentRequest(client, history).body);
    }

private:
    SettingsFolder m_settings; // before the server and any client: clients read settings when made

public:
    LocalHttpServer server;

private:
    bool m_listening;
};

} // namespace llmtest

Q_DECLARE_METATYPE(llmtest::Kind)
