// The Ollama client against a loopback server playing Ollama: the requests it sends (bodies and
// headers captured whole), its answers to every kind of reply, its model list, and the settings
// it takes.

#include "llmtestkit.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

using namespace llmtest;

// Runs OllamaClient against a server that init builds anew before each test and data row, so
// captured requests and queued replies do not pass from one to the next. Chat tests send through
// the FakeService helpers and compare the captured request, or the response or error that comes
// back. Model list tests attach signal spies, call listModels and wait in the event loop for a
// signal. The _data slots run while m_fake is null, so expected texts hold %1 where the server's
// address belongs.
class tst_OllamaClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_fake;

    // Takes its address from the running server, so init must have run. Whatever the test does not
    // set keeps the client's own default.
    std::unique_ptr<OllamaClient> client() const
    {
        return std::make_unique<OllamaClient>(m_fake->server.url(QStringLiteral("/api/chat")));
    }

    // The body of the one request that chat(history) sends.

private slots:
    // A failed QVERIFY here makes Qt Test skip the test function, so a server that does not listen
    // shows up as that and not as a timeout later.
    void init()
    {
        m_fake = std::make_unique<FakeService>(Kind::Ollama);
        QVERIFY(m_fake->listening());
    }

    void cleanup() { m_fake.reset(); }

    // Reads the chat timeout before any test here has stored one: Qt Test runs slots in
    // declaration order, and timeoutSetting comes later.
    void defaults()
    {
        OllamaClient ollama;
        QCOMPARE(ollama.endpoint(), QStringLiteral("http://localhost:11434/api/chat"));
        QCOMPARE(ollama.providerName(), QStringLiteral("ollama"));
        QCOMPARE(ollama.chatTimeout(), 600000); // ten minutes: a model on a CPU answers late
        QCOMPARE(ollama.modelListTimeout(), 3000);
        // findChild gives null when the client has no such child, so the pointer is checked before
        // use. NoProxy keeps requests to localhost from going through a proxy set for the
        // application.
        const QNetworkAccessManager *network = ollama.findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QCOMPARE(network->proxy().type(), QNetworkProxy::NoProxy);
    }

    void timeoutSetting_data()
    {
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("a minute") << QVariant(60) << 60000;
        QTest::newRow("none") << QVariant(0) << 0;
        QTest::newRow("negative reads as none") << QVariant(-5) << 0;
        QTest::newRow("not a number reads as none") << QVariant(QStringLiteral("long")) << 0;
        // 10000000 s would be 10000000000 ms, more than a 32-bit int holds; the expected value is
        // 86400 s * 1000 = 86400000 ms.
        QTest::newRow("beyond a day is a day") << QVariant(10000000) << 86400000;
    }
    // The setting has to be stored before the client is built, as the temporary is asked for its
    // timeout right away. The column is a QVariant so that a row can hold text.
    void timeoutSetting()
    {
        QFETCH(QVariant, seconds);
        QFETCH(int, ms);
        AppSettings::instance().setValue(SettingsKeys::AiOllamaTimeoutSeconds, seconds);
        QCOMPARE(OllamaClient().chatTimeout(), ms);
    }

    // No setModel call is made, so llama3.1:8b is the client's own default. The call's arguments
    // stay a JSON object, the call carries no id, and the tool's result is tied to it by name
    // alone.
    void goldenRequest()
    {
        auto ollama = client();
        ollama->setSystemPrompt(QStringLiteral("You are a diagnostic assistant."));
        ollama->setTools(toolDefinitions());
        const LocalHttpServer::Request request = m_fake->sentRequest(*ollama, fullHistory());
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/chat"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!request.headers.contains("x-api-key"));
        const QJsonObject golden = objectOf(R"({
            "model": "llama3.1:8b", "stream": false, "options": {"num_ctx": 32768},
            "messages": [
              {"role": "system", "content": "You are a diagnostic assistant."},
              {"role": "user", "content": "What is the coolant temperature?"},
              {"role": "assistant", "tool_calls": [
                {"function": {"name": "run_job", "arguments": {"ecu": "MSD80", "job": "STATUS_MOTORTEMPERATUR"}}}]},
              {"role": "tool", "content": "{\u0022ok\u0022:true,\u0022result\u0022:{\u0022STAT_MOTORTEMPERATUR_WERT\u0022:88}}",
               "name": "run_job"},
              {"role": "assistant", "content": "The coolant is at 88 \u00b0C."},
              {"role": "user", "content": "Thanks"}],
            "tools": [{"type": "function", "function": {"name": "run_job", "description": "Runs one EDIABAS job",
              "parameters": {"type": "object", "properties": {"ecu": {"type": "string"}, "job": {"type": "string"}},
                             "required": ["ecu", "job"]}}}]})");
        QVERIFY(!golden.isEmpty());
        // Comparing the parsed bodies first tells a wrong value apart from a mere difference in
        // formatting. QJsonObject keeps its keys sorted, so the key order in the literal has no
        // effect on the bytes.
        QCOMPARE(objectOf(request.body), golden);
        QCOMPARE(request.body, compact(golden)); // compact, UTF-8
    }

    void requestEdges_data()
    {
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<QList<LLMMessage>>("history");
        QTest::addColumn<QByteArray>("messages");
        const QJsonArray call = arrayOf(R"([{"id":"x","name":"list_ecus","arguments":{}}])");
        QTest::newRow("empty history still sends the system prompt")
            << "Be brief." << QList<LLMMessage>() << QByteArray(R"([{"role":"system","content":"Be brief."}])");
        QTest::newRow("empty history, no prompt") << QString() << QList<LLMMessage>() << QByteArray("[]");
        QTest::newRow("empty content with tool calls has no content key")
            << QString() << QList<LLMMessage>{message("assistant", QString(), call)}
            << QByteArray(R"([{"role":"assistant","tool_calls":[{"function":{"name":"list_ecus","arguments":{}}}]}])");
        QTest::newRow("tool entry with an empty name has no name key")
            << QString() << QList<LLMMessage>{message("tool", "{}", {}, "x", QString())}
            << QByteArray(R"([{"role":"tool","content":"{}"}])");
        QTest::newRow("a user entry never carries a name")
            << QString() << QList<LLMMessage>{message("user", "hi", {}, "id", "someone")}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
        // "Tool" with a capital is not the tool role, so the name run_job is dropped while the
        // role goes out as written.
        QTest::newRow("the role is compared exactly")
            << QString() << QList<LLMMessage>{message("Tool", "{}", {}, "x", "run_job")}
            << QByteArray(R"([{"role":"Tool","content":"{}"}])");
        QTest::newRow("a system entry is sent as it is")
            << QString() << QList<LLMMessage>{message("system", "extra")}
            << QByteArray(R"([{"role":"system","content":"extra"}])");
    }
    void requestEdges()
    {
        QFETCH(QString, systemPrompt);
        QFETCH(QList<LLMMessage>, history);
        QFETCH(QByteArray, messages);
        auto ollama = client();
        ollama->setSystemPrompt(systemPrompt);
        const QJsonObject body = m_fake->sentBody(*ollama, history);
        QCOMPARE(body.value("messages").toArray(), arrayOf(messages));
        QVERIFY(!body.contains("tools")); // none set: no key at all
    }

    void modelIsSent()
    {
        auto ollama = client();
        ollama->setModel(QStringLiteral("qwen2.5:7b"));
        QCOMPARE(m_fake->sentBody(*ollama, {message("user", "hi")}).value("model").toString(), QStringLiteral("qwen2.5:7b"));
    }

    // An empty error column means that a response is expected, so a 2xx reply without a message
    // counts as an empty answer. An error body is used when its "error" is a string; otherwise
    // Qt's own network error text is reported.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("content");
        QTest::newRow("text") << 200 << answer(Kind::Ollama, "Hello") << QString() << "Hello";
        QTest::newRow("HTTP error with the server's text")
            << 404 << QByteArray(R"({"error":"model 'llama9' not found"})") << "model 'llama9' not found" << QString();
        QTest::newRow("HTTP error without JSON")
            << 500 << QByteArray("Internal Server Error")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error") << QString();
        QTest::newRow("HTTP error whose error is no text")
            << 500 << QByteArray(R"({"error":{"message":"x"}})")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error") << QString();
        QTest::newRow("2xx that is not JSON") << 200 << QByteArray("<html></html>") << "Failed to parse Ollama response"
                                              << QString();
        QTest::newRow("2xx without message") << 200 << QByteArray("{}") << QString() << QString();
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, content);
        m_fake->server.setResponse(status, body);
        auto ollama = client();
        ChatSpies spies(ollama.get());
        QVERIFY(m_fake->chatOnce(*ollama, spies));
        if (error.isEmpty()) {
            QCOMPARE(spies.response().content, content);
        } else {
            QCOMPARE(spies.error(), error.arg(ollama->endpoint()));
        }
    }

    void modelList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("error");
        // The order ignores case: by character code Llama3.1:8b would come first, as L sorts
        // before g.
        QTest::newRow("installed models, sorted")
            << 200 << QByteArray(R"({"models":[{"name":"qwen2.5:7b"},{"name":"Llama3.1:8b"},{"name":"gemma2:2b"}]})")
            << QStringList{"gemma2:2b", "Llama3.1:8b", "qwen2.5:7b"} << QString();
        QTest::newRow("none installed") << 200 << QByteArray(R"({"models":[]})") << QStringList() << QString();
        QTest::newRow("not an object") << 200 << QByteArray("[]") << QStringList()
                                       << "Failed to parse /api/tags response";
        QTest::newRow("HTTP error") << 404 << QByteArray("404 page not found") << QStringList()
                                    << QStringLiteral("Error transferring %1 - server replied: Not Found");
    }
    // The client is given the chat URL alone, so the request for /api/tags shows that it works out
    // the list address on the same server.
    void modelList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, models);
        QFETCH(QString, error);
        m_fake->server.queueReply("/api/tags", reply(status, body));
        auto ollama = client();
        QSignalSpy received(ollama.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(ollama.get(), &LLMClient::modelsError);
        ollama->listModels();
        // Waiting on the sum ends the wait with either signal, so an unexpected failure is seen at
        // once and not after the full wait.
        QTRY_COMPARE(received.size() + failed.size(), 1);
        const LocalHttpServer::Request request = m_fake->server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/api/tags"));
        if (error.isEmpty()) {
            QCOMPARE(received.constFirst().at(0).toStringList(), models);
        } else {
            QCOMPARE(failed.constFirst().at(0).toString(), error.arg(m_fake->server.url(QStringLiteral("/api/tags")).toString()));
        }
    }

    // The port comes from unusedPort so that nothing answers there. The error is expected as the
    // bare reason, without the address.
    void modelListUnreachable()
    {
        OllamaClient ollama(QUrl(QStringLiteral("http://127.0.0.1:%1/api/chat").arg(LocalHttpServer::unusedPort())));
        QSignalSpy failed(&ollama, &LLMClient::modelsError);
        ollama.listModels();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().at(0).toString(), QStringLiteral("Connection refused"));
    }

    // The reply opens a JSON object and then stalls, so the timeout has to work after data has
    // begun to arrive, and the half list must not be reported.
    void modelListTooSlow()
    {
        auto ollama = client();
        // 300 ms appears as 0.3 s in the message, and is well below the 5 s that QTRY_COMPARE
        // waits by default.
        ollama->setModelListTimeout(300);
        LocalHttpServer::Reply stalled;
        stalled.ending = LocalHttpServer::Ending::Stalled;
        stalled.body = R"({"models":[)";
        m_fake->server.queueReply("/api/tags", stalled);
        QSignalSpy received(ollama.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(ollama.get(), &LLMClient::modelsError);
        ollama->listModels();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().at(0).toString(), QStringLiteral("The request timed out: nothing was received for 0.3 s."));
        QCOMPARE(received.size(), 0);
    }
};

// The network code needs an event loop but no GUI. The moc file is included because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_OllamaClient)
#include "tst_ollamaclient.moc"
