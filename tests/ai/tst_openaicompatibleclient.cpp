// The OpenAI-compatible client against a loopback server playing a chat-completions service: the
// requests it sends (bodies and headers captured whole), its answers to every kind of reply, its
// provider description and the model list with its fallback.

#include "llmtestkit.h"

using namespace llmtest;

// Drives OpenAICompatibleClient, which has no model or provider name until setConfig supplies
// them. client() joins such a configuration to the loopback server and adds a key; tests of
// missing or unusual settings build their own client. Chat rows compare the captured request, or
// the response or error that follows. Model list rows expect modelsReceived on success and failure
// alike, with the configured models as the fallback. init gives every test and row a new server,
// so request counts start from zero.
class tst_OpenAICompatibleClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_fake;

    // Reads the server's addresses, so init must have run. No model is set, which leaves the
    // configuration's default model in force.
    std::unique_ptr<OpenAICompatibleClient> client() const
    {
        auto openai = std::make_unique<OpenAICompatibleClient>();
        openai->setConfig(providerConfig(m_fake->url("/v1/chat/completions"), m_fake->url("/v1/models")));
        openai->setApiKey(QString::fromLatin1(ApiKey));
        return openai;
    }

private slots:
    void init()
    {
        m_fake = std::make_unique<FakeService>(Kind::OpenAI);
        QVERIFY(m_fake->listening());
    }

    void cleanup() { m_fake.reset(); }

    // Nothing is sent here, so the address need not exist. The order of calls is what matters:
    // setConfig fills in the model when none is set, and leaves one that setModel gave before.
    void configuration()
    {
        OpenAICompatibleClient fresh;
        QVERIFY(fresh.model().isEmpty());
        QVERIFY(fresh.providerName().isEmpty());
        QCOMPARE(fresh.chatTimeout(), 120000);
        QCOMPARE(fresh.modelListTimeout(), 5000);

        const ProviderConfig config = providerConfig(QStringLiteral("https://api.example.com/v1/chat/completions"));
        fresh.setConfig(config);
        QCOMPARE(fresh.model(), QStringLiteral("fake-large")); // the default model, none being set
        QCOMPARE(fresh.providerName(), QStringLiteral("fake"));
        const ProviderConfig stored = fresh.config();
        QCOMPARE(stored.id, config.id);
        QCOMPARE(stored.label, config.label);
        QCOMPARE(stored.endpoint, config.endpoint);
        QCOMPARE(stored.modelsEndpoint, config.modelsEndpoint);
        QCOMPARE(stored.models, config.models);
        QCOMPARE(stored.defaultModel, config.defaultModel);

        OpenAICompatibleClient chosen;
        chosen.setModel(QStringLiteral("my-model"));
        chosen.setConfig(config);
        QCOMPARE(chosen.model(), QStringLiteral("my-model")); // a model chosen earlier stays
    }

    // The stored call's arguments have to go out as a string of JSON text, with id and type beside
    // them, and the tool's result refers back to call_1 by tool_call_id. The assistant entry keeps
    // its content key, though empty, next to the tool calls.
    void goldenRequest()
    {
        auto openai = client();
        openai->setSystemPrompt(QStringLiteral("You are a diagnostic assistant."));
        openai->setTools(toolDefinitions());
        const LocalHttpServer::Request request = m_fake->sentRequest(*openai, fullHistory());
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer ") + ApiKey);
        QVERIFY(!request.headers.contains("x-api-key"));
        const QJsonObject golden = objectOf(R"({
            "model": "fake-large",
            "messages": [
              {"role": "system", "content": "You are a diagnostic assistant."},
              {"role": "user", "content": "What is the coolant temperature?"},
              {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function",
                 "function": {"name": "run_job",
                              "arguments": "{\u0022ecu\u0022:\u0022MSD80\u0022,\u0022job\u0022:\u0022STATUS_MOTORTEMPERATUR\u0022}"}}]},
              {"role": "tool", "content": "{\u0022ok\u0022:true,\u0022result\u0022:{\u0022STAT_MOTORTEMPERATUR_WERT\u0022:88}}",
               "tool_call_id": "call_1"},
              {"role": "assistant", "content": "The coolant is at 88 \u00b0C."},
              {"role": "user", "content": "Thanks"}],
            "tools": [{"type": "function", "function": {"name": "run_job", "description": "Runs one EDIABAS job",
              "parameters": {"type": "object", "properties": {"ecu": {"type": "string"}, "job": {"type": "string"}},
                             "required": ["ecu", "job"]}}}]})");
        QVERIFY(!golden.isEmpty());
        // The parsed comparison shows a wrong value by itself; the one on bytes also fixes
        // spacing, escaping and key order. QJsonObject sorts its keys, so their order in the
        // literal does not matter.
        QCOMPARE(objectOf(request.body), golden);
        QCOMPARE(request.body, compact(golden));
    }

    void requestEdges_data()
    {
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<QList<LLMMessage>>("history");
        QTest::addColumn<QByteArray>("messages");
        QTest::newRow("empty history still sends the system prompt")
            << "Be brief." << QList<LLMMessage>() << QByteArray(R"([{"role":"system","content":"Be brief."}])");
        QTest::newRow("assistant without calls: role and content only, also when empty")
            << QString() << QList<LLMMessage>{message("assistant", QString())}
            << QByteArray(R"([{"role":"assistant","content":""}])");
        // Text is passed on even when it is no JSON: "not json" arrives as "not json", without a
        // second round of quoting or a replacement.
        QTest::newRow("arguments given as text are sent unchanged")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":"not json"}])"))}
            << QByteArray(R"([{"role":"assistant","content":"","tool_calls":[
                   {"id":"a","type":"function","function":{"name":"n","arguments":"not json"}}]}])");
        // An array is neither text nor an object, so [1] is replaced by the text of an empty
        // object.
        QTest::newRow("arguments of no object form are sent as {}")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":[1]}])"))}
            << QByteArray(R"([{"role":"assistant","content":"","tool_calls":[
                   {"id":"a","type":"function","function":{"name":"n","arguments":"{}"}}]}])");
        QTest::newRow("tool entry carries its call id, not its name")
            << QString() << QList<LLMMessage>{message("tool", "{}", {}, "a", "run_job")}
            << QByteArray(R"([{"role":"tool","content":"{}","tool_call_id":"a"}])");
        // Tool calls are dropped from a user entry, and its text still goes out.
        QTest::newRow("user entry with calls sends none")
            << QString() << QList<LLMMessage>{message("user", "hi", arrayOf(R"([{"id":"a","name":"n","arguments":{}}])"))}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
    }
    void requestEdges()
    {
        QFETCH(QString, systemPrompt);
        QFETCH(QList<LLMMessage>, history);
        QFETCH(QByteArray, messages);
        auto openai = client();
        openai->setSystemPrompt(systemPrompt);
        const QJsonObject body = m_fake->sentBody(*openai, history);
        QCOMPARE(body.value("messages").toArray(), arrayOf(messages));
        QVERIFY(!body.contains("tools"));
    }

    void preconditions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("error");
        QTest::newRow("no key") << QString() << "https://api.example.com/v1/chat/completions"
                                << "No API key configured for Fake AI.";
        QTest::newRow("no endpoint") << ApiKey << QString() << "Provider endpoint not configured.";
        // With both missing, the key is checked first, so one error comes and not two.
        QTest::newRow("neither: the key is named") << QString() << QString() << "No API key configured for Fake AI.";
    }
    // The error has to come from within chat itself: no event loop is run before the checks, and
    // the spies must be in place before the call.
    void preconditions()
    {
        QFETCH(QString, key);
        QFETCH(QString, endpoint);
        QFETCH(QString, error);
        OpenAICompatibleClient openai;
        openai.setConfig(providerConfig(endpoint));
        openai.setApiKey(key);
        ChatSpies spies(&openai);
        openai.chat({message("user", "hi")});
        QCOMPARE(spies.errors.size(), 1); // before chat returned
        QCOMPARE(spies.error(), error);
        QCOMPARE(spies.responses.size(), 0);
    }

    // The messages begin with "Fake AI", not with the "fake" that providerName returns. A type in
    // the error object is put before its message. An empty error column marks a row that has to
    // end in a response.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("content");
        const QString dash = QStringLiteral(" \u2014 ");
        QTest::newRow("text") << 200 << answer(Kind::OpenAI, "Hello") << QString() << "Hello";
        QTest::newRow("service error")
            << 401 << QByteArray(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})")
            << "Fake AI" + dash + "invalid_request_error: Incorrect API key provided" << QString();
        QTest::newRow("HTTP error without JSON") << 429 << QByteArray("Too Many Requests")
                                                 << "Fake AI" + dash + "Error transferring %1 - server replied: Too Many Requests"
                                                 << QString();
        QTest::newRow("2xx that is not JSON") << 200 << QByteArray("<html/>") << "Fake AI" + dash + "failed to parse response"
                                              << QString();
        QTest::newRow("no choices") << 200 << QByteArray(R"({"choices":[]})") << "Fake AI" + dash + "empty choices array"
                                    << QString();
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, content);
        m_fake->server.setResponse(status, body);
        auto openai = client();
        ChatSpies spies(openai.get());
        QVERIFY(m_fake->chatOnce(*openai, spies));
        // Rows with %1 get the endpoint, which is known now that the server runs. In the others
        // arg finds nothing to replace, returns the text unchanged and prints a warning.
        if (error.isEmpty())
            QCOMPARE(spies.response().content, content);
        else
            QCOMPARE(spies.error(), error.arg(openai->config().endpoint));
    }

    // The configured list stands in for whatever the service cannot give; modelsError never comes.
    void modelList_data()
    {
        QTest::addColumn<bool>("withEndpoint");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QStringList>("models");
        // The order tells where a list came from: the configured one is passed on as it stands,
        // since sorting would put fake-large before fake-small.
        const QStringList configured{"fake-small", "fake-large"};
        // The entry with an empty id is left out, so four entries give three models.
        QTest::newRow("the service's ids, sorted")
            << true << true << 200 << QByteArray(R"({"data":[{"id":"zeta"},{"id":"Alpha"},{"id":""},{"id":"beta"}]})")
            << true << QStringList{"Alpha", "beta", "zeta"};
        QTest::newRow("empty data") << true << true << 200 << QByteArray(R"({"data":[]})") << true << configured;
        QTest::newRow("HTTP error") << true << true << 401 << QByteArray(R"({"error":{"message":"no"}})") << true
                                    << configured;
        QTest::newRow("not JSON") << true << true << 200 << QByteArray("models") << true << configured;
        QTest::newRow("no key: nobody asked") << true << false << 200 << QByteArray() << false << configured;
        QTest::newRow("no models endpoint: nobody asked") << false << true << 200 << QByteArray() << false << configured;
    }
    void modelList()
    {
        QFETCH(bool, withEndpoint);
        QFETCH(bool, withKey);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, asks);
        QFETCH(QStringList, models);
        m_fake->server.queueReply("/v1/models", reply(status, body));
        OpenAICompatibleClient openai;
        openai.setConfig(providerConfig(m_fake->url("/v1/chat/completions"), withEndpoint ? m_fake->url("/v1/models") : QString()));
        openai.setApiKey(withKey ? QString::fromLatin1(ApiKey) : QString());
        QSignalSpy received(&openai, &LLMClient::modelsReceived);
        QSignalSpy failed(&openai, &LLMClient::modelsError);
        openai.listModels();
        // Without a request the fallback is emitted inside listModels, so a caller has to connect
        // before calling it. The check stands before QTRY_COMPARE because that one can run the
        // event loop and would also accept a later signal.
        if (!asks)
            QCOMPARE(received.size(), 1); // before listModels returned
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.constFirst().at(0).toStringList(), models);
        QCOMPARE(failed.size(), 0);
        // The count shows that a missing key or address stops the request itself, and that the
        // list was asked for once before the fallback was given.
        QCOMPARE(m_fake->server.requests().size(), asks ? 1 : 0);
        if (asks) {
            const LocalHttpServer::Request request = m_fake->server.requests().constFirst();
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, QByteArray("/v1/models"));
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer ") + ApiKey);
        }
    }

    void modelListUnreachableOrSilent_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("no answer") << false;
    }
    // A refused connection fails at once and a silent server by timeout, yet both must give the
    // configured list and no modelsError.
    void modelListUnreachableOrSilent()
    {
        QFETCH(bool, refused);
        OpenAICompatibleClient openai;
        const QString models = refused ? QStringLiteral("http://127.0.0.1:%1/v1/models").arg(LocalHttpServer::unusedPort())
                                       : m_fake->url("/v1/models");
        openai.setConfig(providerConfig(m_fake->url("/v1/chat/completions"), models));
        openai.setApiKey(QString::fromLatin1(ApiKey));
        // The default of 5000 ms is as long as QTRY_COMPARE waits by default, so the fallback for
        // a silent server could come too late for the check; 300 ms leaves ample room.
        openai.setModelListTimeout(300);
        LocalHttpServer::Reply never;
        never.ending = LocalHttpServer::Ending::NoAnswer;
        m_fake->server.queueReply("/v1/models", never);
        QSignalSpy received(&openai, &LLMClient::modelsReceived);
        QSignalSpy failed(&openai, &LLMClient::modelsError);
        openai.listModels();
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.constFirst().at(0).toStringList(), (QStringList{"fake-small", "fake-large"}));
        QCOMPARE(failed.size(), 0);
    }
};

// A QCoreApplication is enough, as the network needs an event loop but no GUI. The moc include
// serves the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_OpenAICompatibleClient)
#include "tst_openaicompatibleclient.moc"
