// The three language-model clients (Ollama, Claude, OpenAI-compatible) against a loopback server
// playing each service: the requests they send (bodies and headers captured whole), their answers
// to every kind of reply, a missing key or address, their model lists, and the settings they take.
// What the clients share is one table over the three; what only one of them has is a test of its
// own.

#include "llmtestkit.h"
#include "streamingserver.h"
#include "waitbound.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

using namespace llmtest;

namespace {

// Looks the kind up by its value in kinds(), the list that also gives the "text" rows of
// answers_data their kinds, so a kind added to that list gets its row name without a change here.
const char *kindName(Kind kind)
{
    for (const auto &[name, k] : kinds()) {
        if (k == kind)
            return name;
    }
    // Reached when the list has no entry for the value. The result goes to addRow through %s,
    // which needs a real string, so a placeholder is returned and not a null pointer.
    return "?";
}

// Adds a row named "<kind>: <what>".
QTestData &kindRow(Kind kind, const char *what)
{
    // The kind is already streamed in when the row is returned, so a _data function that uses this
    // must add "kind" as its first column and stream just the remaining values, in column order.
    // With kind Ollama and "defaults", the row starts with that one value and the caller appends
    // four more.
    return QTest::addRow("%s: %s", kindName(kind), what) << kind;
}

// Puts the pieces of textReceived together in the order they were signalled. "The coolant " and
// "is at" give "The coolant is at", and so would any other split of the same text, so a test that
// compares the joined text does not depend on how a client cuts it.
QString joinedTexts(const QSignalSpy &texts)
{
    // Each entry of the spy is the argument list of one emission; the text is its first argument.
    QString text;
    for (const QList<QVariant> &arguments : texts)
        text += arguments.at(0).toString();
    return text;
}

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for every
// row. Tests of whole replies use a FakeService in m_fake, while the two streaming tests hold a
// StreamingServer of their own, because they must decide when the rest of a reply goes out.
class tst_LLMClients : public QObject
{
    Q_OBJECT

private:
    // Filled by startService and emptied by cleanup, so it lives for one row. client() and
    // chatUrl() dereference it without a check: a test must call startService first, and the tests
    // that do not call it leave this null.
    std::unique_ptr<FakeService> m_fake;

    // A loopback service of the kind for this test function; false when it does not listen.
    bool startService(Kind kind)
    {
        // A failed listen is reported through the return value, so callers wrap the call in
        // QVERIFY and stop before they build a client for a service that is not there.
        m_fake = std::make_unique<FakeService>(kind);
        return m_fake->listening();
    }
    // A client of the kind pointed at the service, its key set.
    std::unique_ptr<LLMClient> client(Kind kind) const
    {
        return makeClient(kind, m_fake->server.url(QString()));
    }
    // The address the client sends its chats to, as its error texts name it.
    QString chatUrl(Kind kind) const { return m_fake->url(chatRoute(kind)); }

private slots:
    // Runs after every row, also when a QVERIFY or QCOMPARE returned early. Requests counted and
    // replies queued in one row are gone before the next, which the exact request counts below
    // depend on. A test's local client is already destroyed by then, so it goes before its server.
    void cleanup() { m_fake.reset(); }

    // ---- What the three share -------------------------------------------------------------------

    void defaults_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("providerName");
        QTest::addColumn<int>("chatTimeout");
        QTest::addColumn<int>("modelListTimeout");
        // The proxy type is held as a plain int, and defaults() converts the client's value in the
        // same way before comparing.
        QTest::addColumn<int>("proxy");
        // Ollama: ten minutes, since a model on a CPU answers late; on this machine, so no proxy.
        kindRow(Kind::Ollama, "defaults")
            << "ollama" << 600000 << 3000 << int(QNetworkProxy::NoProxy);
        // Claude never asks for its models.
        kindRow(Kind::Claude, "defaults")
            << "claude" << 120000 << 0 << int(QNetworkProxy::DefaultProxy);
        // OpenAI-compatible: the provider is named by its configuration, none yet.
        kindRow(Kind::OpenAI, "defaults")
            << QString() << 120000 << 5000 << int(QNetworkProxy::DefaultProxy);
    }
    void defaults()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, providerName);
        QFETCH(int, chatTimeout);
        QFETCH(int, modelListTimeout);
        QFETCH(int, proxy);
        // Stands before the client because client values can come from the settings:
        // ollamaTimeoutSetting shows the chat timeout following a stored value. It also outlives
        // the client, being declared first.
        SettingsFolder settings;
        std::unique_ptr<LLMClient> fresh;
        // The clients are built by their default constructors and not by makeClient, which points
        // them at an address and gives them a key. A new Kind needs a case here, since fresh
        // starts out null and is dereferenced right after the switch.
        switch (kind) {
        case Kind::Ollama:
            fresh = std::make_unique<OllamaClient>();
            break;
        case Kind::Claude:
            fresh = std::make_unique<ClaudeClient>();
            break;
        case Kind::OpenAI:
            fresh = std::make_unique<OpenAICompatibleClient>();
            break;
        }
        QCOMPARE(fresh->providerName(), providerName);
        QCOMPARE(fresh->chatTimeout(), chatTimeout);
        QCOMPARE(fresh->modelListTimeout(), modelListTimeout);
        // The manager is not exposed by the client, so it is looked up as a QObject child. This
        // works as long as the client is its parent or a further ancestor. A manager whose proxy
        // was not set reports DefaultProxy.
        const QNetworkAccessManager *network = fresh->findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QCOMPARE(int(network->proxy().type()), proxy);
    }

    void goldenRequest_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("keyHeaderValue"); // empty: no key header at all
        QTest::addColumn<QByteArray>("golden");
        // A bare member without outer braces, so it can be appended to the Ollama and the OpenAI
        // texts, which share this form. Claude's tools have no "function" wrapper and name the
        // schema "input_schema", so its golden text writes them out.
        const QByteArray tools = R"("tools": [{"type": "function", "function": {"name": "run_job",
              "description": "Runs one EDIABAS job",
              "parameters": {"type": "object", "properties": {"ecu": {"type": "string"}, "job": {"type": "string"}},
                             "required": ["ecu", "job"]}}}])";
        kindRow(Kind::Ollama, "the whole history") << QByteArray()
                                                   << (R"({
            "model": "llama3.1:8b", "stream": true, "options": {"num_ctx": 32768},
            "messages": [
              {"role": "system", "content": "You are a diagnostic assistant."},
              {"role": "user", "content": "What is the coolant temperature?"},
              {"role": "assistant", "tool_calls": [
                {"function": {"name": "run_job", "arguments": {"ecu": "MSD80", "job": "STATUS_MOTORTEMPERATUR"}}}]},
              {"role": "tool", "content": "{\u0022ok\u0022:true,\u0022result\u0022:{\u0022STAT_MOTORTEMPERATUR_WERT\u0022:88}}",
               "name": "run_job"},
              {"role": "assistant", "content": "The coolant is at 88 \u00b0C."},
              {"role": "user", "content": "Thanks"}],)" + tools
                                                          + "}");
        // The prompt stands beside the messages as "system". The tool call is a tool_use block
        // with an object as input, and its result goes back under the role "user", tied to the
        // call by the id call_1. Assistant text is a list of blocks while user text is a plain
        // string.
        kindRow(Kind::Claude, "the whole history") << QByteArray(ApiKey) << QByteArray(R"({
            "model": "claude-sonnet-4-6", "max_tokens": 4096, "stream": true, "system": "You are a diagnostic assistant.",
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
        // The call's arguments are a string holding JSON, not an object as in the two rows above,
        // so their spacing and key order are compared character by character. The entry keeps an
        // empty content beside its calls, and the result is tied to the call by tool_call_id.
        kindRow(Kind::OpenAI, "the whole history") << QByteArray("Bearer ") + ApiKey
                                                   << (R"({
            "model": "fake-large", "stream": true,
            "messages": [
              {"role": "system", "content": "You are a diagnostic assistant."},
              {"role": "user", "content": "What is the coolant temperature?"},
              {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function",
                 "function": {"name": "run_job",
                              "arguments": "{\u0022ecu\u0022:\u0022MSD80\u0022,\u0022job\u0022:\u0022STATUS_MOTORTEMPERATUR\u0022}"}}]},
              {"role": "tool", "content": "{\u0022ok\u0022:true,\u0022result\u0022:{\u0022STAT_MOTORTEMPERATUR_WERT\u0022:88}}",
               "tool_call_id": "call_1"},
              {"role": "assistant", "content": "The coolant is at 88 \u00b0C."},
              {"role": "user", "content": "Thanks"}],)" + tools
                                                          + "}");
    }
    void goldenRequest()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, keyHeaderValue);
        QFETCH(QByteArray, golden);
        QVERIFY(startService(kind));
        auto llm = client(kind);
        // Prompt and tools are set before the chat because they are part of the request body that
        // is compared whole.
        llm->setSystemPrompt(QStringLiteral("You are a diagnostic assistant."));
        llm->setTools(toolDefinitions());
        const LocalHttpServer::Request request = m_fake->sentRequest(*llm, fullHistory());
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, chatRoute(kind));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // The key goes in its kind's header only, never in another.
        for (const Kind other : {Kind::Claude, Kind::OpenAI}) {
            // For Ollama neither pass matches the kind, so both headers must be absent and the
            // row's keyHeaderValue is not read. For Claude the first pass compares the value and
            // the second demands that the other header is missing.
            const QByteArray header = keyHeader(other);
            if (other == kind)
                QCOMPARE(request.headers.value(header), keyHeaderValue);
            else
                QVERIFY2(!request.headers.contains(header), header.constData());
        }
        const QJsonObject expected = objectOf(golden);
        // If the golden text yielded an empty object, the comparison below would also hold for an
        // empty body.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(objectOf(request.body), expected);
        QCOMPARE(request.body, compact(expected)); // compact, UTF-8
    }

    void requestEdges_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<QList<LLMMessage>>("history");
        QTest::addColumn<QByteArray>("messages");

        // The call carries the id "x", yet the Ollama row that uses it expects no id in the
        // request.
        const QJsonArray call = arrayOf(R"([{"id":"x","name":"list_ecus","arguments":{}}])");
        kindRow(Kind::Ollama, "empty history still sends the system prompt")
            << "Be brief." << QList<LLMMessage>()
            << QByteArray(R"([{"role":"system","content":"Be brief."}])");
        kindRow(Kind::Ollama, "empty history, no prompt")
            << QString() << QList<LLMMessage>() << QByteArray("[]");
        kindRow(Kind::Ollama, "empty content with tool calls has no content key")
            << QString() << QList<LLMMessage>{message("assistant", QString(), call)}
            << QByteArray(
                   R"([{"role":"assistant","tool_calls":[{"function":{"name":"list_ecus","arguments":{}}}]}])");
        // An empty key would be sent as "name":"" if the client wrote it without looking; the row
        // demands that the key is left out.
        kindRow(Kind::Ollama, "tool entry with an empty name has no name key")
            << QString() << QList<LLMMessage>{message("tool", "{}", {}, "x", QString())}
            << QByteArray(R"([{"role":"tool","content":"{}"}])");
        // The name goes out for the role "tool" and not for "user", even when the entry has one.
        // The entry's id is dropped as well.
        kindRow(Kind::Ollama, "a user entry never carries a name")
            << QString() << QList<LLMMessage>{message("user", "hi", {}, "id", "someone")}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
        // "Tool" is passed on as it is spelled but not treated as a tool result, so "run_job" is
        // not sent with it. Claude handles an unknown spelling differently: see the row with
        // "User".
        kindRow(Kind::Ollama, "the role is compared exactly")
            << QString() << QList<LLMMessage>{message("Tool", "{}", {}, "x", "run_job")}
            << QByteArray(R"([{"role":"Tool","content":"{}"}])");
        // Here nothing filters system entries out of the history, so one stored there would stand
        // in addition to a prompt set on the client.
        kindRow(Kind::Ollama, "a system entry is sent as it is")
            << QString() << QList<LLMMessage>{message("system", "extra")}
            << QByteArray(R"([{"role":"system","content":"extra"}])");

        const QJsonArray twoCalls = arrayOf(R"([{"id":"a","name":"list_ecus","arguments":{}},
                                                 {"id":"b","name":"run_job","arguments":{"ecu":"MSD80"}}])");
        // The messages stay empty; that the prompt is sent at all is checked through the "system"
        // key in requestEdges.
        kindRow(Kind::Claude, "empty history: the prompt goes apart")
            << "Be brief." << QList<LLMMessage>() << QByteArray("[]");
        // The text block comes first and the calls follow in their stored order, each with its own
        // id, "a" before "b".
        kindRow(Kind::Claude, "text and two calls: three blocks in order")
            << QString() << QList<LLMMessage>{message("assistant", "Reading.", twoCalls)}
            << QByteArray(R"([{"role":"assistant","content":[{"type":"text","text":"Reading."},
                 {"type":"tool_use","id":"a","name":"list_ecus","input":{}},
                 {"type":"tool_use","id":"b","name":"run_job","input":{"ecu":"MSD80"}}]}])");
        // The entry is kept with an empty list, so the number of messages sent still matches the
        // history.
        kindRow(Kind::Claude, "assistant without text or calls: empty block list")
            << QString() << QList<LLMMessage>{message("assistant", QString())}
            << QByteArray(R"([{"role":"assistant","content":[]}])");
        kindRow(Kind::Claude, "arguments as JSON text become the input")
            << QString()
            << QList<LLMMessage>{message(
                   "assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":"{}"}])"))}
            << QByteArray(
                   R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n","input":{}}]}])");
        // The input has to be an object, and "ecu=MSD80" does not parse as one. The call is still
        // sent, with {} as input, so a tool result that names the id "a" keeps its counterpart.
        kindRow(Kind::Claude, "arguments as other text become an empty input")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(),
                   arrayOf(R"([{"id":"a","name":"n","arguments":"ecu=MSD80"}])"))}
            << QByteArray(
                   R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n","input":{}}]}])");
        // The prompt set on the client is the one that goes out. The "old prompt" in the history
        // is dropped, since a system role has no place in Claude's messages.
        kindRow(Kind::Claude, "system entries are not sent")
            << "Prompt" << QList<LLMMessage>{message("system", "old prompt"), message("user", "hi")}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
        // The two results are not merged into one user message with two blocks; order and ids
        // follow the history.
        kindRow(Kind::Claude, "consecutive tool results: one user message each")
            << QString()
            << QList<LLMMessage>{message("tool", "{}", {}, "a", "list_ecus"),
                   message("tool", "[]", {}, "b", "run_job")}
            << QByteArray(
                   R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"{}"}]},
                              {"role":"user","content":[{"type":"tool_result","tool_use_id":"b","content":"[]"}]}])");
        // Ollama passes an unknown role on; Claude's client drops the whole entry, so "User" with
        // a capital leaves no message at all.
        kindRow(Kind::Claude, "a role in other case is left out")
            << QString() << QList<LLMMessage>{message("User", "hi")} << QByteArray("[]");

        kindRow(Kind::OpenAI, "empty history still sends the system prompt")
            << "Be brief." << QList<LLMMessage>()
            << QByteArray(R"([{"role":"system","content":"Be brief."}])");
        kindRow(Kind::OpenAI, "assistant without calls: role and content only, also when empty")
            << QString() << QList<LLMMessage>{message("assistant", QString())}
            << QByteArray(R"([{"role":"assistant","content":""}])");
        // This service takes arguments as text, so "not json" passes through without being parsed,
        // where Claude's client would replace it by an empty object.
        kindRow(Kind::OpenAI, "arguments given as text are sent unchanged")
            << QString()
            << QList<LLMMessage>{message("assistant", QString(),
                   arrayOf(R"([{"id":"a","name":"n","arguments":"not json"}])"))}
            << QByteArray(R"([{"role":"assistant","content":"","tool_calls":[
                   {"id":"a","type":"function","function":{"name":"n","arguments":"not json"}}]}])");
        // The array [1] is neither text nor an object. It is replaced by the two-character text
        // {}, a string in the request and not a JSON object.
        kindRow(Kind::OpenAI, "arguments of no object form are sent as {}")
            << QString()
            << QList<LLMMessage>{message(
                   "assistant", QString(), arrayOf(R"([{"id":"a","name":"n","arguments":[1]}])"))}
            << QByteArray(R"([{"role":"assistant","content":"","tool_calls":[
                   {"id":"a","type":"function","function":{"name":"n","arguments":"{}"}}]}])");
        // The reverse of Ollama, which sends the name and no id.
        kindRow(Kind::OpenAI, "tool entry carries its call id, not its name")
            << QString() << QList<LLMMessage>{message("tool", "{}", {}, "a", "run_job")}
            << QByteArray(R"([{"role":"tool","content":"{}","tool_call_id":"a"}])");
        // tool_calls go out for the role "assistant"; calls stored on a user entry are ignored
        // without an error.
        kindRow(Kind::OpenAI, "user entry with calls sends none")
            << QString()
            << QList<LLMMessage>{message(
                   "user", "hi", arrayOf(R"([{"id":"a","name":"n","arguments":{}}])"))}
            << QByteArray(R"([{"role":"user","content":"hi"}])");
    }
    void requestEdges()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, systemPrompt);
        QFETCH(QList<LLMMessage>, history);
        QFETCH(QByteArray, messages);
        QVERIFY(startService(kind));
        auto llm = client(kind);
        // Set in every row, also when empty, so the rows without a prompt show that an empty one
        // produces no system message and no "system" key.
        llm->setSystemPrompt(systemPrompt);
        const QJsonObject body = m_fake->sentBody(*llm, history);
        QCOMPARE(body.value("messages").toArray(), arrayOf(messages));
        QVERIFY(!body.contains("tools")); // none set: no key at all
        // Claude takes the prompt beside the messages, and only when there is one.
        if (kind == Kind::Claude)
            QCOMPARE(body.contains("system"), !systemPrompt.isEmpty());
        else
            QVERIFY(!body.contains("system"));
    }

    void modelIsSent_data() { addKindRows(); }
    void modelIsSent()
    {
        QFETCH(Kind, kind);
        QVERIFY(startService(kind));
        auto llm = client(kind);
        // The part after the colon must survive, since model tags are written that way. For OpenAI
        // the choice must also win over "fake-large", the model that goldenRequest sees when none
        // is chosen.
        llm->setModel(QStringLiteral("chosen-model:7b"));
        QCOMPARE(m_fake->sentBody(*llm, {message("user", "hi")}).value("model").toString(),
            QStringLiteral("chosen-model:7b"));
    }

    void answers_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // An empty error means that the row expects an answer and "content" is compared; otherwise
        // "content" is not looked at.
        QTest::addColumn<QString>("error"); // %1: the chat address
        QTest::addColumn<QString>("content");

        for (const auto &[name, kind] : kinds())
            kindRow(kind, "text") << 200 << answer(kind, "Hello") << QString() << "Hello";

        // Ollama's error is a plain string and is passed on without a prefix, unlike the texts of
        // the two other clients.
        kindRow(Kind::Ollama, "HTTP error with the server's text")
            << 404 << QByteArray(R"({"error":"model 'llama9' not found"})")
            << "model 'llama9' not found" << QString();
        // With no usable JSON the client falls back on Qt's network error text. The words after
        // "server replied" are the reason phrase of the status line, not the body; the 502 row of
        // Claude, whose body "Bad Gateway" does not appear in the error, shows the difference.
        kindRow(Kind::Ollama, "HTTP error without JSON")
            << 500 << QByteArray("Internal Server Error")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error")
            << QString();
        // An "error" that is an object is not a string to show, so this falls back on the same
        // network error text as a body without JSON.
        kindRow(Kind::Ollama, "HTTP error whose error is no text")
            << 500 << QByteArray(R"({"error":{"message":"x"}})")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error")
            << QString();
        // With status 200 there is no network error to report, so the text has to come from the
        // failed parse.
        kindRow(Kind::Ollama, "2xx that is not JSON")
            << 200 << QByteArray("<html></html>") << "Failed to parse Ollama response" << QString();
        kindRow(Kind::Ollama, "2xx without message")
            << 200 << QByteArray("{}") << "The Ollama server's reply holds no message" << QString();
        // Valid JSON is not enough: the message must be at the top level, so a reply from a wrong
        // kind of service is an error and not an empty answer.
        kindRow(Kind::Ollama, "2xx of another provider's shape")
            << 200 << QByteArray(R"({"choices":[{"message":{"content":"hi"}}]})")
            << "The Ollama server's reply holds no message" << QString();

        // The text is built from the nested object as "Claude", its type and its message. The HTTP
        // status does not appear in it.
        kindRow(Kind::Claude, "service error")
            << 401
            << QByteArray(
                   R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
            << "Claude authentication_error: invalid x-api-key" << QString();
        // 529 is no standard HTTP status. The body is read the same way as for 401, so the outcome
        // does not depend on a list of known codes.
        kindRow(Kind::Claude, "overloaded")
            << 529
            << QByteArray(
                   R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
            << "Claude overloaded_error: Overloaded" << QString();
        // The error object is there but holds nothing to show, so the network error text is used
        // in place of an empty "Claude : ".
        kindRow(Kind::Claude, "error body without type and message")
            << 500 << QByteArray(R"({"error":{}})")
            << QStringLiteral("Error transferring %1 - server replied: Internal Server Error")
            << QString();
        // The phrase "Error" is what the fake server sends along with 502, as it differs from the
        // body.
        kindRow(Kind::Claude, "HTTP error without JSON")
            << 502 << QByteArray("Bad Gateway")
            << QStringLiteral("Error transferring %1 - server replied: Error") << QString();
        kindRow(Kind::Claude, "2xx that is not JSON")
            << 200 << QByteArray("OK") << "Failed to parse Claude response" << QString();

        // An em dash with spaces, placed between the provider's label and the error. This client
        // serves several providers, so each of its texts here opens with the configured label.
        const QString dash = QStringLiteral(" \u2014 ");
        kindRow(Kind::OpenAI, "service error")
            << 401
            << QByteArray(
                   R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})")
            << "Fake AI" + dash + "invalid_request_error: Incorrect API key provided" << QString();
        // The label also stands before Qt's own network error text, which the two other clients
        // pass on bare.
        kindRow(Kind::OpenAI, "HTTP error without JSON")
            << 429 << QByteArray("Too Many Requests")
            << "Fake AI" + dash + "Error transferring %1 - server replied: Too Many Requests"
            << QString();
        kindRow(Kind::OpenAI, "2xx that is not JSON")
            << 200 << QByteArray("<html/>") << "Fake AI" + dash + "failed to parse response"
            << QString();
        // A reply with an empty list is well-formed but has no answer in it, and is reported as an
        // error and not as empty content.
        kindRow(Kind::OpenAI, "no choices")
            << 200 << QByteArray(R"({"choices":[]})") << "Fake AI" + dash + "empty choices array"
            << QString();
    }
    void answers()
    {
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, content);
        QVERIFY(startService(kind));
        m_fake->server.setResponse(status, body);
        auto llm = client(kind);
        // Connected before the chat starts, so no outcome can be missed.
        ChatSpies spies(llm.get());
        QVERIFY(m_fake->chatOnce(*llm, spies));
        if (error.isEmpty())
            QCOMPARE(spies.response().content, content);
        else
            QCOMPARE(spies.error(), error.arg(chatUrl(kind)));
    }

    // A reply that comes in pieces: its text is signalled as it comes, before the last piece is
    // sent, and the whole reply answers once, with a tool call whose arguments came in pieces.
    void streamedReply_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("head"); // sent at once
        QTest::addColumn<QByteArray>("tail"); // held until the head's text was signalled
        QTest::addColumn<QByteArray>("toolCalls");
        // One JSON object per line. The head stops inside its third line after " 88", and the tail
        // completes it to " 88 °C.", so the client has to keep the incomplete line until its
        // newline comes. Ollama gives the call no id; the expected "call_0" is made by the client.
        kindRow(Kind::Ollama, "a line a piece, a tool call whole") << QByteArray(
            R"({"message":{"role":"assistant","content":"The coolant "},"done":false}
{"message":{"role":"assistant","content":"is at"},"done":false}
{"message":{"role":"assistant","content":" 88)") << QByteArray(R"( °C."},"done":false}
{"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"run_job","arguments":{"ecu":"MSD80"}}}]},"done":false}
{"done":true,"done_reason":"stop"}
)") << QByteArray(R"([{"id":"call_0","name":"run_job","arguments":{"ecu":"MSD80"}}])");
        // Server-sent events with \r\n line ends, where the other streams use \n. Later events
        // have no "event:" line, so the type must be read from the data. The arguments come as
        // {"ecu": "MS and D80"}; neither parses alone, and together they give {"ecu": "MSD80"}.
        // The call's pieces belong to block 1, the text to block 0.
        kindRow(Kind::Claude, "text deltas, then input_json_delta")
            << QByteArray(
                   "event: message_start\r\n"
                   R"(data: {"type":"message_start","message":{"role":"assistant"}})"
                   "\r\n\r\nevent: content_block_start\r\n"
                   R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The coolant "}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"is at"}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" 88)")
            << QByteArray(
                   R"( °C."}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_stop","index":0})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"run_job","input":{}}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\u0022ecu\u0022: \u0022MS"}})"
                   "\r\n\r\n"
                   R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"D80\u0022}"}})"
                   "\r\n\r\n"
                   R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"}})"
                   "\r\n\r\n"
                   R"(data: {"type":"message_stop"})"
                   "\r\n\r\n")
            << QByteArray(R"([{"id":"toolu_1","name":"run_job","arguments":{"ecu":"MSD80"}}])");
        // Id and name come in the first tool_calls delta only; the following ones are matched to
        // it by their index 0. The arguments grow from empty text over {"ecu":"MS to
        // {"ecu":"MSD80"}, so they can be parsed only at the end. The closing [DONE] is not JSON
        // and must not be taken for a broken event.
        kindRow(Kind::OpenAI, "content deltas, then tool_calls deltas")
            << QByteArray(
                   R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"The coolant "}}]})"
                   "\n\n"
                   R"(data: {"choices":[{"index":0,"delta":{"content":"is at"}}]})"
                   "\n\n"
                   R"(data: {"choices":[{"index":0,"delta":{"content":" 88)")
            << QByteArray(
                   R"( °C."}}]})"
                   "\n\n"
                   R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"run_job","arguments":""}}]}}]})"
                   "\n\n"
                   R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\u0022ecu\u0022:\u0022MS"}}]}}]})"
                   "\n\n"
                   R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"D80\u0022}"}}]},"finish_reason":"tool_calls"}]})"
                   "\n\ndata: [DONE]\n\n")
            << QByteArray(R"([{"id":"call_a","name":"run_job","arguments":{"ecu":"MSD80"}}])");
    }
    void streamedReply()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, toolCalls);
        SettingsFolder settings;
        StreamingServer server;
        QVERIFY(server.listen());
        // Set before the chat, since the server has the head ready to send as soon as the request
        // arrives.
        server.head = head;
        auto llm = makeClient(kind, server.url());
        ChatSpies spies(llm.get());
        QSignalSpy texts(llm.get(), &LLMClient::textReceived);
        llm->chat({message("user", "hi")});
        // The head's whole lines are shown while the reply still streams; the cut line is not.
        QVERIFY(QTest::qWaitFor([&] { return joinedTexts(texts) == "The coolant is at"; },
            morvatest::waitBound(30000)));
        // The text above was signalled while the tail was still held here, so an answer at this
        // point would mean that the client took an unfinished stream for a whole reply.
        QCOMPARE(spies.outcomes(), 0);
        server.sendTail(tail);
        // Waits for either outcome, so an error ends the wait at once and is reported by the next
        // line, not as a timeout.
        QVERIFY(QTest::qWaitFor([&] { return spies.outcomes() > 0; }, morvatest::waitBound(30000)));
        QCOMPARE(spies.errors.size(), 0);
        QCOMPARE(spies.responses.size(), 1);
        QCOMPARE(spies.response().content, QString::fromUtf8("The coolant is at 88 °C."));
        QCOMPARE(spies.response().toolCalls, arrayOf(toolCalls));
        // The signalled pieces must add up to the content of the answer: nothing is repeated when
        // the reply ends, and the line cut at " 88" is signalled once it is whole.
        QCOMPARE(joinedTexts(texts), QString::fromUtf8("The coolant is at 88 °C."));
    }

    // cancel() ends a streaming reply: the connection closes, and neither text nor an answer
    // comes afterwards.
    void streamedReplyCancelled_data() { addKindRows(); }
    void streamedReplyCancelled()
    {
        QFETCH(Kind, kind);
        SettingsFolder settings;
        StreamingServer server;
        QVERIFY(server.listen());
        // One complete piece in each service's form, ended by a newline for Ollama and by an empty
        // line for the event streams, so that it can be read without more data. For Claude the
        // text sits in content_block_start itself and not in a delta, so that place has to be read
        // too.
        const QByteArray first = kind == Kind::Ollama
            ? QByteArray(R"({"message":{"role":"assistant","content":"Part"},"done":false})"
                         "\n")
            : kind == Kind::Claude
            ? QByteArray(
                R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Part"}})"
                "\n\n")
            : QByteArray(R"(data: {"choices":[{"index":0,"delta":{"content":"Part"}}]})"
                         "\n\n");
        server.head = first;
        auto llm = makeClient(kind, server.url());
        ChatSpies spies(llm.get());
        QSignalSpy texts(llm.get(), &LLMClient::textReceived);
        llm->chat({message("user", "hi")});
        // Cancelling before any text has come would test a pending request and not a reply in
        // progress.
        QVERIFY(QTest::qWaitFor(
            [&] { return joinedTexts(texts) == "Part"; }, morvatest::waitBound(30000)));
        llm->cancel();
        // The closing is seen from the server's side, which shows that the transfer itself was
        // ended and not merely ignored by the client.
        QVERIFY(QTest::qWaitFor([&] { return server.closed(); }, morvatest::waitBound(30000)));
        // Gives signals still waiting in the event queue a chance to arrive before they are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(spies.outcomes(), 0);
        // Counts emissions, not characters: "Part" came as one signal and nothing followed it.
        QCOMPARE(texts.size(), 1);
    }

    // A chat that cannot be sent fails before chat returns, and nothing goes out.
    void missingKeyOrAddress_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("withAddress");
        QTest::addColumn<QString>("error");
        // Claude has no row for a missing address, as claudeServiceAddress shows that it falls
        // back on a built-in one. Ollama has no rows at all, since it is sent without a key and
        // has a default address.
        kindRow(Kind::Claude, "no key")
            << false << true << "No Claude API key configured. Set it in the AI Chat panel.";
        kindRow(Kind::OpenAI, "no key") << false << true << "No API key configured for Fake AI.";
        kindRow(Kind::OpenAI, "no endpoint")
            << true << false << "Provider endpoint not configured.";
        // Fixes the order of the checks: with both missing, the user is told about the key first.
        kindRow(Kind::OpenAI, "neither: the key is named")
            << false << false << "No API key configured for Fake AI.";
    }
    void missingKeyOrAddress()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, withKey);
        QFETCH(bool, withAddress);
        QFETCH(QString, error);
        QVERIFY(startService(kind));
        std::unique_ptr<LLMClient> llm = client(kind);
        // client() has already set a key, so the rows without one must overwrite it with an empty
        // string.
        const QString key = withKey ? QString::fromLatin1(ApiKey) : QString();
        if (auto *claude = qobject_cast<ClaudeClient *>(llm.get()))
            claude->setApiKey(key);
        // Null for Claude, which skips the configuration both here and before the second chat.
        auto *openai = qobject_cast<OpenAICompatibleClient *>(llm.get());
        if (openai) {
            openai->setConfig(providerConfig(withAddress ? chatUrl(kind) : QString()));
            openai->setApiKey(key);
        }
        ChatSpies spies(llm.get());
        llm->chat({message("user", "hi")});
        // No event loop has run since chat() was called, so the error must have been signalled
        // from inside it. Callers have to connect their slots before they call chat().
        QCOMPARE(spies.errors.size(), 1); // before chat returned
        QCOMPARE(spies.error(), error);
        QCOMPARE(spies.responses.size(), 0);
        // Straight after the call a request could still be on its way, and a count of zero would
        // prove little. settle() comes first for that reason.
        QVERIFY(settle(m_fake->server));
        QCOMPARE(m_fake->server.requests().size(), 0);

        // Saving what was missing is all it takes.
        if (auto *claude = qobject_cast<ClaudeClient *>(llm.get()))
            claude->setApiKey(QString::fromLatin1(ApiKey));
        if (openai) {
            openai->setConfig(providerConfig(chatUrl(kind)));
            openai->setApiKey(QString::fromLatin1(ApiKey));
        }
        // The same client is used again, which shows that the failed attempt left nothing behind
        // that blocks the next one.
        llm->chat({message("user", "hi")});
        // The spies still hold the error of the first attempt, so the responses are counted and
        // not the outcomes.
        QTRY_COMPARE(spies.responses.size(), 1);
        // The one request is that of the second chat.
        QCOMPARE(m_fake->server.requests().size(), 1);
    }

    // ---- Ollama ---------------------------------------------------------------------------------

    void ollamaDefaultAddress()
    {
        SettingsFolder settings;
        // The endpoint is the full chat address with its path, not just host and port.
        QCOMPARE(OllamaClient().endpoint(), QStringLiteral("http://localhost:11434/api/chat"));
    }

    void ollamaTimeoutSetting_data()
    {
        // A QVariant and not an int, so that a row can store text where a number belongs.
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("a minute") << QVariant(60) << 60000;
        QTest::newRow("none") << QVariant(0) << 0;
        // A negative time would make no sense as a limit, so -5 gives 0, the same as no limit.
        QTest::newRow("negative reads as none") << QVariant(-5) << 0;
        // The expected value is taken from the settings key itself, so a changed default needs no
        // change here. The default is in seconds, the client's value in milliseconds.
        QTest::newRow("not a number reads as the default") << QVariant(
            QStringLiteral("long")) << SettingsKeys::AiOllamaTimeoutSeconds.defaultValue * 1000;
        // 10000000 s is cut to 86400 s, which gives 86400000 ms. Without the limit the product
        // would be 10000000000, more than a 32-bit int can hold.
        QTest::newRow("beyond a day is a day") << QVariant(10000000) << 86400000;
    }
    void ollamaTimeoutSetting()
    {
        QFETCH(QVariant, seconds);
        QFETCH(int, ms);
        SettingsFolder settings;
        // Stored before the client is built, so it does not matter here whether a client would
        // notice a later change.
        AppSettings::instance().setValue(SettingsKeys::AiOllamaTimeoutSeconds, seconds);
        QCOMPARE(OllamaClient().chatTimeout(), ms);
    }

    void ollamaModelList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("error");
        // Sorted without regard to case: gemma2, Llama3.1, qwen2.5. A comparison by character code
        // would put the capital L first.
        QTest::newRow("installed models, sorted")
            << 200
            << QByteArray(
                   R"({"models":[{"name":"qwen2.5:7b"},{"name":"Llama3.1:8b"},{"name":"gemma2:2b"}]})")
            << QStringList{"gemma2:2b", "Llama3.1:8b", "qwen2.5:7b"} << QString();
        // An empty list is a valid answer and arrives through modelsReceived, not as an error.
        QTest::newRow("none installed")
            << 200 << QByteArray(R"({"models":[]})") << QStringList() << QString();
        // [] is valid JSON, but the list is expected inside an object, so it is reported as a
        // failed parse.
        QTest::newRow("not an object")
            << 200 << QByteArray("[]") << QStringList() << "Failed to parse /api/tags response";
        QTest::newRow("HTTP error")
            << 404 << QByteArray("404 page not found") << QStringList()
            << QStringLiteral("Error transferring %1 - server replied: Not Found");
    }
    void ollamaModelList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, models);
        QFETCH(QString, error);
        QVERIFY(startService(Kind::Ollama));
        m_fake->server.queueReply("/api/tags", reply(status, body));
        auto ollama = client(Kind::Ollama);
        QSignalSpy received(ollama.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(ollama.get(), &LLMClient::modelsError);
        ollama->listModels();
        // Waits for either signal, so a wrong one fails the comparison below and does not use up
        // the waiting time.
        QTRY_COMPARE(received.size() + failed.size(), 1);
        const LocalHttpServer::Request request = m_fake->server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/api/tags"));
        if (error.isEmpty())
            QCOMPARE(received.constFirst().at(0).toStringList(), models);
        else
            QCOMPARE(failed.constFirst().at(0).toString(), error.arg(m_fake->url("/api/tags")));
    }

    void ollamaModelListUnreachable()
    {
        SettingsFolder settings;
        // Nothing listens on the port, so the connection is refused and no timeout is needed to
        // end the request.
        OllamaClient ollama(QUrl(
            QStringLiteral("http://127.0.0.1:%1/api/chat").arg(LocalHttpServer::unusedPort())));
        QSignalSpy failed(&ollama, &LLMClient::modelsError);
        ollama.listModels();
        QTRY_COMPARE(failed.size(), 1);
        // Qt's text for a refused connection is passed on without the address.
        QCOMPARE(failed.constFirst().at(0).toString(), QStringLiteral("Connection refused"));
    }

    void ollamaModelListTooSlow()
    {
        QVERIFY(startService(Kind::Ollama));
        auto ollama = client(Kind::Ollama);
        // Much shorter than the default of 3000 ms, to keep the test quick. The value returns in
        // the expected text as 0.3 s.
        ollama->setModelListTimeout(300);
        LocalHttpServer::Reply stalled;
        stalled.ending = LocalHttpServer::Ending::Stalled;
        // The start of a valid reply: the client gets some data and then nothing more. The limit
        // must also end a reply that has begun, and the incomplete list must not be reported.
        stalled.body = R"({"models":[)";
        m_fake->server.queueReply("/api/tags", stalled);
        QSignalSpy received(ollama.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(ollama.get(), &LLMClient::modelsError);
        ollama->listModels();
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().at(0).toString(),
            QStringLiteral("The request timed out: nothing was received for 0.3 s."));
        QCOMPARE(received.size(), 0);
    }

    // ---- Claude ---------------------------------------------------------------------------------

    void claudeServiceAddress_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("messagesUrl");
        // The null string stands for "not set": claudeServiceAddress stores nothing in that case.
        QTest::newRow("none: the Anthropic service")
            << QString() << "https://api.anthropic.com/v1/messages";
        // The gateway's own path is kept, and its closing slash does not lead to a double one
        // before v1.
        QTest::newRow("a gateway with a path")
            << "https://gateway.example.com/anthropic/"
            << "https://gateway.example.com/anthropic/v1/messages";
        // Read as a plain URL, the text before the colon would count as the scheme and 8443 as the
        // path. The host must be recognised and given https.
        QTest::newRow("a bare host is https") << "llm-gateway.example.com:8443"
                                              << "https://llm-gateway.example.com:8443/v1/messages";
        // An http address on this machine is taken as written and not turned into https.
        QTest::newRow("loopback over http") << "http://127.0.0.1:8080"
                                            << "http://127.0.0.1:8080/v1/messages";
    }
    void claudeServiceAddress()
    {
        QFETCH(QString, setting);
        QFETCH(QString, messagesUrl);
        SettingsFolder settings;
        // Tests for null and not for empty, so a row with an empty string would store it.
        if (!setting.isNull())
            AppSettings::instance().setValue(SettingsKeys::AiClaudeBaseUrl, setting);
        QCOMPARE(ClaudeClient().messagesUrl(), QUrl(messagesUrl));
    }

    void claudeModelsAtOnceWithoutRequest()
    {
        QVERIFY(startService(Kind::Claude));
        auto claude = client(Kind::Claude);
        QSignalSpy received(claude.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(claude.get(), &LLMClient::modelsError);
        claude->listModels();
        // Compared without waiting: the list is signalled inside listModels(), so slots must be
        // connected before the call.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.constFirst().at(0).toStringList(), ClaudeClient::availableModels());
        QCOMPARE(failed.size(), 0);
        QCOMPARE(m_fake->server.requests().size(), 0);
    }

    // ---- OpenAI-compatible ----------------------------------------------------------------------

    void openAIConfiguration()
    {
        SettingsFolder settings;
        OpenAICompatibleClient fresh;
        // Before setConfig this client has no model, as it has no provider either.
        QVERIFY(fresh.model().isEmpty());
        const ProviderConfig config
            = providerConfig(QStringLiteral("https://api.example.com/v1/chat/completions"));
        fresh.setConfig(config);
        QCOMPARE(fresh.model(), QStringLiteral("fake-large")); // the default model, none being set
        QCOMPARE(fresh.providerName(), QStringLiteral("fake"));
        const ProviderConfig stored = fresh.config();
        // The configuration is compared field by field, so a field added to ProviderConfig is
        // checked here only after a line for it is added.
        QCOMPARE(stored.id, config.id);
        QCOMPARE(stored.label, config.label);
        QCOMPARE(stored.endpoint, config.endpoint);
        QCOMPARE(stored.modelsEndpoint, config.modelsEndpoint);
        QCOMPARE(stored.models, config.models);
        QCOMPARE(stored.defaultModel, config.defaultModel);

        OpenAICompatibleClient chosen;
        // Chosen before the configuration arrives, the order in which setConfig could overwrite
        // it. The default model fills in for an empty choice and does not replace "my-model".
        chosen.setModel(QStringLiteral("my-model"));
        chosen.setConfig(config);
        QCOMPARE(chosen.model(), QStringLiteral("my-model")); // a model chosen earlier stays
    }

    // The configured list stands in for whatever the service cannot give; modelsError never comes.
    void openAIModelList_data()
    {
        QTest::addColumn<bool>("withEndpoint");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Whether a request is expected. When it is false, status and body play no part, because
        // the queued reply is not fetched.
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QStringList>("models");
        // The configured order is kept: "fake-small" stays before "fake-large", although sorting
        // would swap them.
        const QStringList configured{"fake-small", "fake-large"};
        // Four entries give three models, as the one with an empty id is left out.
        QTest::newRow("the service's ids, sorted")
            << true << true << 200
            << QByteArray(R"({"data":[{"id":"zeta"},{"id":"Alpha"},{"id":""},{"id":"beta"}]})")
            << true << QStringList{"Alpha", "beta", "zeta"};
        QTest::newRow("empty data")
            << true << true << 200 << QByteArray(R"({"data":[]})") << true << configured;
        // Even a refused key does not surface as an error here; the configured list is signalled
        // in its place.
        QTest::newRow("HTTP error")
            << true << true << 401 << QByteArray(R"({"error":{"message":"no"}})") << true
            << configured;
        QTest::newRow("not JSON") << true << true << 200 << QByteArray("models") << true
                                  << configured;
        QTest::newRow("no key: nobody asked")
            << true << false << 200 << QByteArray() << false << configured;
        QTest::newRow("no models endpoint: nobody asked")
            << false << true << 200 << QByteArray() << false << configured;
    }
    void openAIModelList()
    {
        QFETCH(bool, withEndpoint);
        QFETCH(bool, withKey);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, asks);
        QFETCH(QStringList, models);
        QVERIFY(startService(Kind::OpenAI));
        m_fake->server.queueReply("/v1/models", reply(status, body));
        OpenAICompatibleClient openai;
        // The second argument is the address of the model list; an empty one means that the
        // service offers none.
        openai.setConfig(providerConfig(m_fake->url("/v1/chat/completions"),
            withEndpoint ? m_fake->url("/v1/models") : QString()));
        openai.setApiKey(withKey ? QString::fromLatin1(ApiKey) : QString());
        QSignalSpy received(&openai, &LLMClient::modelsReceived);
        QSignalSpy failed(&openai, &LLMClient::modelsError);
        openai.listModels();
        // Without a request there is nothing to wait for, so the signal must already be there,
        // before any event loop runs.
        if (!asks)
            QCOMPARE(received.size(), 1); // before listModels returned
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.constFirst().at(0).toStringList(), models);
        QCOMPARE(failed.size(), 0);
        // The exact count also shows that a failed request is not tried again before the
        // configured list is given.
        QCOMPARE(m_fake->server.requests().size(), asks ? 1 : 0);
        if (asks) {
            const LocalHttpServer::Request request = m_fake->server.requests().constFirst();
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, QByteArray("/v1/models"));
            // The model list is asked for with the same kind of key header as the chat.
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer ") + ApiKey);
        }
    }

    void openAIModelListUnreachableOrSilent_data()
    {
        // The two ways a service can be out of reach: a refused connection fails by itself, while
        // a silent one ends only through the client's own timeout.
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("no answer") << false;
    }
    void openAIModelListUnreachableOrSilent()
    {
        QFETCH(bool, refused);
        QVERIFY(startService(Kind::OpenAI));
        auto openai = std::make_unique<OpenAICompatibleClient>();
        const QString models = refused
            ? QStringLiteral("http://127.0.0.1:%1/v1/models").arg(LocalHttpServer::unusedPort())
            : m_fake->url("/v1/models");
        // The chat address is valid in both rows, so the result depends on the model address
        // alone.
        openai->setConfig(providerConfig(m_fake->url("/v1/chat/completions"), models));
        openai->setApiKey(QString::fromLatin1(ApiKey));
        // The default is 5000 ms, about as long as QTRY_COMPARE waits by default, so the silent
        // row could run out of time before the client gives up.
        openai->setModelListTimeout(300);
        LocalHttpServer::Reply never;
        never.ending = LocalHttpServer::Ending::NoAnswer;
        // Queued in both rows; with a refused connection the request goes to another port and this
        // reply is not used.
        m_fake->server.queueReply("/v1/models", never);
        QSignalSpy received(openai.get(), &LLMClient::modelsReceived);
        QSignalSpy failed(openai.get(), &LLMClient::modelsError);
        openai->listModels();
        QTRY_COMPARE(received.size(), 1);
        // The parentheses around the list are needed: the macro would otherwise take the comma
        // inside the braces as the start of another argument.
        QCOMPARE(
            received.constFirst().at(0).toStringList(), (QStringList{"fake-small", "fake-large"}));
        QCOMPARE(failed.size(), 0);
    }
};

// Starts a QCoreApplication, which network access and the waiting functions need for their event
// loop, without requiring a display.
QTEST_GUILESS_MAIN(tst_LLMClients)
#include "tst_llmclients.moc"
