// The Claude client against a loopback server playing the messages service: the requests it
// sends (bodies and headers captured whole), its answers to every kind of reply, the fixed model
// list and the service address it takes from the settings.

#include "llmtestkit.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

using namespace llmtest;

// Drives a ClaudeClient over HTTP and looks at both ends: what the fake service received and which
// signals the client emitted. Qt Test calls init and cleanup around each test function and each
// data row, so each run gets its own service with no requests counted yet. The _data slots run
// before init and cannot use m_fake, so the test itself fills in whatever depends on the server's
// address. Slots run in declaration order, which puts defaults ahead of serviceAddress, where an
// address is stored in the settings.
class tst_ClaudeClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_fake;

    // Needs the service made by init. The caller owns the client and holds it in a local variable,
    // so it is gone before cleanup destroys the service.
    std::unique_ptr<ClaudeClient> client() const
    {
        auto claude = std::make_unique<ClaudeClient>();
        claude->setBaseUrl(m_fake->server.url(QString()).toString());
        claude->setApiKey(QString::fromLatin1(ApiKey));
        return claude;
    }

private slots:
    void init()
    {
        m_fake = std::make_unique<FakeService>(Kind::Claude);
        // A failure here makes Qt Test skip the test function, so it does not go on to talk to a
        // service that is not listening.
        QVERIFY(m_fake->listening());
    }

    void cleanup() { m_fake.reset(); }

    void defaults()
    {
        // Expects no service address in the settings, since a stored one would replace the default
        // compared below.
        ClaudeClient claude;
        QCOMPARE(claude.providerName(), QStringLiteral("claude"));
        QCOMPARE(claude.messagesUrl(), QUrl(QStringLiteral("https://api.anthropic.com/v1/messages")));
        QCOMPARE(claude.chatTimeout(), 120000);
        // DefaultProxy means the manager follows the application-wide proxy instead of one of its
        // own. The lookup needs the manager to be a child object of the client.
        QCOMPARE(claude.findChild<QNetworkAccessManager *>()->proxy().type(), QNetworkProxy::DefaultProxy);
    }

    void serviceAddress_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("messagesUrl");
        // The slash at the end must not be doubled when v1/messages is added.
        QTest::newRow("a gateway with a path") << "https://gateway.example.com/anthropic/"
                                               << "https://gateway.example.com/anthropic/v1/messages";
        QTest::newRow("a bare host is https") << "llm-gateway.example.com:8443"
                                              << "https://llm-gateway.example.com:8443/v1/messages";
        QTest::newRow("loopback over http") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/v1/messages";
    }
    void serviceAddress()
    {
        QFETCH(QString, setting);
        QFETCH(QString, messagesUrl);
        AppSettings::instance().setValue(SettingsKeys::AiClaudeBaseUrl, setting);
        QCOMPARE(ClaudeClient().messagesUrl(), QUrl(messagesUrl));
    }

    void goldenRequest()
    {
        auto claude = client();
        claude->setSystemPrompt(QStringLiteral("You are a diagnostic assistant."));
        claude->setTools(toolDefinitions());
        const LocalHttpServer::Request request = m_fake->sentRequest(*claude, fullHistory());
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/messages"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.headers.value("x-api-key"), QByteArray(ApiKey));
        QCOMPARE(request.headers.value("anthropic-version"), QByteArray("2023-06-01"));
        QVERIFY(!request.headers.contains("authorization"));
        const QJsonObject golden = objectOf(R"({
            "model": "claude-sonnet-4-6", "max_tokens": 4096, "system": "You are a diagnostic assistant.",
            "messages": [
              {"role": "user", "content": "What is the coolant temperature?"},
              {"role": "assistant", "content": [
                {"type": "tool_use", "id": "call_1", "name": "run_job",
                 "input": {"ecu": "MSD80", "job": "STATUS_MOTORTEMPERATUR"}}]},
              {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "call_1",
                 "content": "{\u0022ok\u0022:true,\u0022result\u0022:{\u0022STAT_MOTORTEMPERATUR_WERT\u0022:88}}"}]},
              {"role": "assistant", "content": [{"type": "text", "text": "The coolant is at 88 \u00b0C."}]},
              {"role": "user", "content": "Thanks"}],
            "tools": [{"name": "run_job", "description": "Runs one EDIABAS job",
              "input_schema": {"type": "object", "properties": {"ecu": {"type": "string"}, "job": {"type": "string"}},
                               "required": ["ecu", "job"]}}]})");
        QVERIFY(!golden.isEmpty());
        QCOMPARE(objectOf(request.body), golden);
        // Stricter than comparing objects, which ignores key order and spacing: the bytes
        // themselves must match the compact form.
        QCOMPARE(request.body, compact(golden));
    }

    void requestEdges_data()
    {
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<QList<LLMMessage>>("history");
        QTest::addColumn<QByteArray>("messages");
        const QJsonArray twoCalls = arrayOf(R"([{"id":"a","name":"list_ecus","arguments":{}},
                                                 {"id":"b","name":"run_job","arguments":{"ecu":"MSD80"}}])");
        QTest::newRow("empty history") << "Be brief." << QList<LLMMessage>() << QByteArray("[]");
        QTest::newRow("text and two calls: three blocks in order")
            << QString() << QList<LLMMessage>{message("assistant", "Reading.", twoCalls)}
            << QByteArray(R"([{"role":"assistant","content":[{"type":"text","text":"Reading."},
                 {"type":"tool_use","id":"a","name":"list_ecus","input":{}},
                 {"type":"tool_use","id":"b","name":"run_job","input":{"ecu":"MSD80"}}]}])");
        // An entry with nothing to say is kept, and its content is an empty array, not an empty
        // string or a missing key.
        QTest::newRow("assistant without text or calls: empty block list")
            << QString() << QList<LLMMessage>{message("assistant", QString())}
            << QByteArray(R"([{"role":"assistant","content":[]}])");
        QTest::newRow("arguments as JSON text become the input")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":"{}"}])"))}
            << QByteArray(R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n","input":{}}]}])");
        // The text ecu=MSD80 does not parse as JSON, so input falls back to {}. It is still an
        // object, and the call keeps its id and name.
        QTest::newRow("arguments as other text become an empty input")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":"ecu=MSD80"}])"))}
            << QByteArray(R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n","input":{}}]}])");
        // The prompt goes into the top-level system field and comes from setSystemPrompt; a system
        // entry in the history is dropped, so "old prompt" does not reach the service.
        QTest::newRow("system entries are not sent")
            << "Prompt" << QList<LLMMessage>{message("system", "old prompt"), message("user", "hi")}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
        // The results are not merged although both go out as user messages; each keeps the id of
        // the call it answers.
        QTest::newRow("consecutive tool results: one user message each")
            << QString() << QList<LLMMessage>{message("tool", "{}", {}, "a", "list_ecus"), message("tool", "[]", {}, "b", "run_job")}
            << QByteArray(R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"{}"}]},
                              {"role":"user","content":[{"type":"tool_result","tool_use_id":"b","content":"[]"}]}])");
        QTest::newRow("a role in other case is left out")
            << QString() << QList<LLMMessage>{message("User", "hi")} << QByteArray("[]");
    }
    void requestEdges()
    {
        QFETCH(QString, systemPrompt);
        QFETCH(QList<LLMMessage>, history);
        QFETCH(QByteArray, messages);
        auto claude = client();
        claude->setSystemPrompt(systemPrompt);
        const QJsonObject body = m_fake->sentBody(*claude, history);
        QCOMPARE(body.value("messages").toArray(), arrayOf(messages));
        // Holds both ways: a null prompt must leave the key out, not send it empty.
        QCOMPARE(body.contains("system"), !systemPrompt.isEmpty());
        QVERIFY(!body.contains("tools"));
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Empty marks a successful row, where content is compared; otherwise the text may hold %1
        // for the request address.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("content");
        QTest::newRow("text") << 200 << answer(Kind::Claude, "Hello") << QString() << "Hello";
        // The error text is built from the type and message in the body, not from the HTTP status.
        QTest::newRow("service error")
            << 401 << QByteArray(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
            << "Claude authentication_error: invalid x-api-key" << QString();
        QTest::newRow("overloaded") << 529 << QByteArray(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
                                    << "Claude overloaded_error: Overloaded" << QString();
        // The body is JSON, but with no type or message to report the client falls back to the
        // network error text.
        QTest::newRow("error body without type and message")
            << 500 << QByteArray(R"({"error":{}})")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error") << QString();
        QTest::newRow("HTTP error without JSON") << 502 << QByteArray("Bad Gateway")
                                                 << QStringLiteral("Error transferring %1 - server replied: Error")
                                                 << QString();
        // A good status is not enough: OK is not JSON, so the client reports an error instead of
        // an empty reply.
        QTest::newRow("2xx that is not JSON") << 200 << QByteArray("OK") << "Failed to parse Claude response" << QString();
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, content);
        m_fake->server.setResponse(status, body);
        auto claude = client();
        ChatSpies spies(claude.get());
        QVERIFY(m_fake->chatOnce(*claude, spies));
        // In rows without %1, arg returns the text unchanged, though Qt prints a warning about it.
        if (error.isEmpty())
            QCOMPARE(spies.response().content, content);
        else
            QCOMPARE(spies.error(), error.arg(claude->messagesUrl().toString()));
    }

    void noKeySendsNothing()
    {
        auto claude = client();
        claude->setApiKey(QString());
        ChatSpies spies(claude.get());
        claude->chat({message("user", "hi")});
        QCOMPARE(spies.errors.size(), 1); // before chat returned
        QCOMPARE(spies.error(), QStringLiteral("No Claude API key configured. Set it in the AI Chat panel."));
        QCOMPARE(spies.responses.size(), 0);

        // Saving a key afterwards is all it takes.
        claude->setApiKey(QString::fromLatin1(ApiKey));
        claude->chat({message("user", "hi")});
        // The reply needs the event loop, which QTRY_COMPARE keeps running until the count matches
        // or time runs out.
        QTRY_COMPARE(spies.responses.size(), 1);
        // One request in total, counted over both calls, proves that the first sent nothing.
        QCOMPARE(m_fake->server.requests().size(), 1);
    }

    void modelsAtOnceWithoutRequest()
    {
        auto claude = client();
        QSignalSpy received(claude.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(claude.get(), &LLMClient::modelsError);
        claude->listModels();
        // Checked with no event loop in between, so listModels must emit the signal before it
        // returns.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.constFirst().at(0).toStringList(), ClaudeClient::availableModels());
        QCOMPARE(failed.size(), 0);
        QCOMPARE(m_fake->server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ClaudeClient)
#include "tst_claudeclient.moc"
