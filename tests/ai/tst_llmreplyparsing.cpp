// The reply parsers of the three language-model clients as pure functions over the reply bytes,
// and the small rules they share: arguments objects, model-name order, which endpoints draw a
// warning and which redirects are followed.

#include "ai/chatstreamparser.h"
#include "ai/claudeclient.h"
#include "ai/llmclient.h"
#include "ai/ollamaclient.h"
#include "ai/openaicompatibleclient.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

using Format = ChatStreamParser::Format;

QJsonArray arrayOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

void addChatColumns()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("toolCalls"); // JSON array
}

void compareChat(const LLMClient::ChatParse &parsed)
{
    QFETCH(QString, error);
    QFETCH(QString, content);
    QFETCH(QByteArray, toolCalls);
    QCOMPARE(parsed.error, error);
    QCOMPARE(parsed.reply.content, content);
    QCOMPARE(parsed.reply.toolCalls, arrayOf(toolCalls));
}

// A chat-completions answer with one tool call per arguments text, ids "a", "b", ... and name "x".
QByteArray openAIArguments(const QStringList &texts)
{
    QJsonArray calls;
    for (int i = 0; i < texts.size(); ++i) {
        const QJsonObject function{{"name", "x"}, {"arguments", texts.at(i)}};
        calls.append(QJsonObject{{"id", QString(QChar(u'a' + i))}, {"function", function}});
    }
    const QJsonObject message{{"tool_calls", calls}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
        .toJson();
}

} // namespace

Q_DECLARE_METATYPE(ChatStreamParser::Format)

class tst_LLMReplyParsing : public QObject
{
    Q_OBJECT

private slots:
    void ollamaChat_data()
    {
        addChatColumns();
        const QString parseError = QStringLiteral("Failed to parse Ollama response");
        QTest::newRow("text only")
            << QByteArray(R"({"message":{"role":"assistant","content":"Hello"},"done":true})")
            << QString() << "Hello" << QByteArray("[]");
        QTest::newRow("two calls without ids get call_0 and call_1")
            << QByteArray(R"({"message":{"role":"assistant","content":"","tool_calls":[
                   {"function":{"name":"list_ecus","arguments":{}}},
                   {"function":{"name":"run_job","arguments":{"ecu":"MSD80","job":"IDENT"}}}]}})")
            << QString() << "" << QByteArray(R"([{"id":"call_0","name":"list_ecus","arguments":{}},
                              {"id":"call_1","name":"run_job","arguments":{"ecu":"MSD80","job":"IDENT"}}])");
        QTest::newRow("an own id is kept and the index still counts it")
            << QByteArray(R"({"message":{"tool_calls":[
                   {"id":"abc","function":{"name":"a","arguments":{}}},
                   {"function":{"name":"b","arguments":{}}}]}})")
            << QString() << ""
            << QByteArray(
                   R"([{"id":"abc","name":"a","arguments":{}},{"id":"call_1","name":"b","arguments":{}}])");
        QTest::newRow("an id that is no string is replaced")
            << QByteArray(
                   R"({"message":{"tool_calls":[{"id":7,"function":{"name":"a","arguments":{}}}]}})")
            << QString() << "" << QByteArray(R"([{"id":"call_0","name":"a","arguments":{}}])");
        QTest::newRow("arguments given as text become an object")
            << QByteArray(
                   R"({"message":{"tool_calls":[{"function":{"name":"a","arguments":"{\u0022x\u0022:1}"}}]}})")
            << QString() << "" << QByteArray(R"([{"id":"call_0","name":"a","arguments":{"x":1}}])");
        QTest::newRow("arguments of no object form read as empty")
            << QByteArray(
                   R"({"message":{"tool_calls":[{"function":{"name":"a","arguments":[1,2]}},{}]}})")
            << QString() << ""
            << QByteArray(
                   R"([{"id":"call_0","name":"a","arguments":{}},{"id":"call_1","name":"","arguments":{}}])");
        QTest::newRow("text and a call") << QByteArray(
            R"({"message":{"content":"Reading.","tool_calls":[{"function":{"name":"a","arguments":{}}}]}})")
                                         << QString() << "Reading."
                                         << QByteArray(
                                                R"([{"id":"call_0","name":"a","arguments":{}}])");
        QTest::newRow("message without content or calls is an empty reply") << QByteArray(
            R"({"message":{"role":"assistant"}})") << QString() << "" << QByteArray("[]");
        const QString noMessage = QStringLiteral("The Ollama server's reply holds no message");
        QTest::newRow("no message at all")
            << QByteArray(R"({"done":true})") << noMessage << "" << QByteArray("[]");
        QTest::newRow("an OpenAI-compatible reply")
            << QByteArray(R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})")
            << noMessage << "" << QByteArray("[]");
        QTest::newRow("a Claude reply")
            << QByteArray(R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn"})")
            << noMessage << "" << QByteArray("[]");
        QTest::newRow("a message that is no object")
            << QByteArray(R"({"message":"Hi"})") << noMessage << "" << QByteArray("[]");
        QTest::newRow("null content")
            << QByteArray(R"({"message":{"content":null}})") << QString() << "" << QByteArray("[]");
        QTest::newRow("a JSON array") << QByteArray("[1,2]") << noMessage << "" << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << parseError << ""
                                  << QByteArray("[]");
        QTest::newRow("empty body") << QByteArray() << parseError << "" << QByteArray("[]");
        QTest::newRow("cut-off JSON") << QByteArray("{\"message\":{\"content\":\"Hel") << parseError
                                      << "" << QByteArray("[]");
    }
    void ollamaChat()
    {
        QFETCH(QByteArray, body);
        compareChat(OllamaClient::parseChatReply(body));
    }

    void ollamaErrorBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("error text")
            << QByteArray(R"({"error":"model \u0022llama9\u0022 not found, try pulling it first"})")
            << QStringLiteral("model \"llama9\" not found, try pulling it first");
        QTest::newRow("error of another form")
            << QByteArray(R"({"error":{"message":"x"}})") << QString();
        QTest::newRow("no error key") << QByteArray(R"({"message":"x"})") << QString();
        QTest::newRow("array") << QByteArray(R"(["error"])") << QString();
        QTest::newRow("not JSON") << QByteArray("Internal Server Error") << QString();
    }
    void ollamaErrorBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(OllamaClient::parseErrorBody(body), text);
    }

    void ollamaModels_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("models");
        const QString parseError = QStringLiteral("Failed to parse /api/tags response");
        QTest::newRow("sorted without regard to case") << QByteArray(
            R"({"models":[{"name":"qwen2.5:7b"},{"name":"Mistral:7b"},{"name":"llama3.1:8b"},{"name":"gemma2:2b"}]})")
                                                       << QString()
                                                       << QStringList{"gemma2:2b", "llama3.1:8b",
                                                              "Mistral:7b", "qwen2.5:7b"};
        QTest::newRow("names equal but for case keep one order")
            << QByteArray(R"({"models":[{"name":"phi"},{"name":"Phi"}]})") << QString()
            << QStringList{"Phi", "phi"};
        QTest::newRow("empty and missing names skipped")
            << QByteArray(R"({"models":[{"name":""},{"model":"x"},{"name":"b"},7]})") << QString()
            << QStringList{"b"};
        QTest::newRow("empty list") << QByteArray(R"({"models":[]})") << QString() << QStringList();
        QTest::newRow("no models key") << QByteArray(R"({})") << QString() << QStringList();
        QTest::newRow("array") << QByteArray(R"([{"name":"a"}])") << parseError << QStringList();
        QTest::newRow("not JSON") << QByteArray("404 page not found") << parseError
                                  << QStringList();
    }
    void ollamaModels()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QStringList, models);
        const LLMClient::ModelsParse parsed = OllamaClient::parseModelList(body);
        QCOMPARE(parsed.error, error);
        QCOMPARE(parsed.models, models);
    }

    void claudeChat_data()
    {
        addChatColumns();
        QTest::newRow("two text blocks joined by one line feed") << QByteArray(
            R"({"content":[{"type":"text","text":"First."},{"type":"text","text":"Second."}],"stop_reason":"end_turn"})")
                                                                 << QString() << "First.\nSecond."
                                                                 << QByteArray("[]");
        QTest::newRow("only tool_use blocks give empty text")
            << QByteArray(R"({"content":[
                   {"type":"tool_use","id":"toolu_01","name":"run_job","input":{"ecu":"MSD80","job":"IDENT"}},
                   {"type":"tool_use","id":"toolu_02","name":"list_ecus","input":{}}],"stop_reason":"tool_use"})")
            << QString() << ""
            << QByteArray(
                   R"([{"id":"toolu_01","name":"run_job","arguments":{"ecu":"MSD80","job":"IDENT"}},
                              {"id":"toolu_02","name":"list_ecus","arguments":{}}])");
        QTest::newRow("other block types skipped")
            << QByteArray(
                   R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Done."},
                   {"type":"tool_use","id":"t","name":"n","input":{"a":[1]}},{"text":"no type"}]})")
            << QString() << "Done."
            << QByteArray(R"([{"id":"t","name":"n","arguments":{"a":[1]}}])");
        QTest::newRow("input of no object form reads as empty")
            << QByteArray(R"({"content":[{"type":"tool_use","id":"t","name":"n","input":"x"}]})")
            << QString() << "" << QByteArray(R"([{"id":"t","name":"n","arguments":{}}])");
        QTest::newRow("null content")
            << QByteArray(R"({"content":null})") << QString() << "" << QByteArray("[]");
        QTest::newRow("no content")
            << QByteArray(R"({"id":"msg_1"})") << QString() << "" << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("upstream connect error")
                                  << "Failed to parse Claude response"
                                  << "" << QByteArray("[]");
    }
    void claudeChat()
    {
        QFETCH(QByteArray, body);
        compareChat(ClaudeClient::parseChatReply(body));
    }

    void claudeStopReason()
    {
        const LLMClient::ChatParse parsed
            = ClaudeClient::parseChatReply(R"({"content":[],"stop_reason":"max_tokens"})");
        QCOMPARE(parsed.stopReason, QStringLiteral("max_tokens"));
    }

    void claudeErrorBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("type and message") << QByteArray(
            R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
                                          << QStringLiteral(
                                                 "Claude authentication_error: invalid x-api-key");
        QTest::newRow("overloaded") << QByteArray(
            R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
                                    << QStringLiteral("Claude overloaded_error: Overloaded");
        QTest::newRow("message only")
            << QByteArray(R"({"error":{"message":"m"}})") << QStringLiteral("Claude : m");
        QTest::newRow("neither") << QByteArray(R"({"error":{}})") << QString();
        QTest::newRow("error is text") << QByteArray(R"({"error":"x"})") << QString();
        QTest::newRow("not JSON") << QByteArray("Bad Gateway") << QString();
    }
    void claudeErrorBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(ClaudeClient::parseErrorBody(body), text);
    }

    void claudeModelListIsFixed()
    {
        QCOMPARE(ClaudeClient::availableModels(),
            (QStringList{"claude-opus-4-7", "claude-sonnet-4-6", "claude-haiku-4-5"}));
    }

    void openAIChat_data()
    {
        addChatColumns();
        const QString label = QStringLiteral("Fake AI");
        QTest::newRow("text, no tool calls") << QByteArray(
            R"({"choices":[{"index":0,"message":{"role":"assistant","content":"88 \u00b0C"},"finish_reason":"stop"}]})")
                                             << QString() << "88 \u00b0C" << QByteArray("[]");
        QTest::newRow("null content with tool calls")
            << QByteArray(
                   R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[
                   {"id":"call_abc","type":"function","function":{"name":"run_job","arguments":"{\u0022ecu\u0022:\u0022MSD80\u0022,\u0022job\u0022:\u0022IDENT\u0022}"}},
                   {"id":"call_def","type":"function","function":{"name":"list_ecus","arguments":"{}"}}]}}]})")
            << QString() << ""
            << QByteArray(
                   R"([{"id":"call_abc","name":"run_job","arguments":{"ecu":"MSD80","job":"IDENT"}},
                              {"id":"call_def","name":"list_ecus","arguments":{}}])");
        QTest::newRow("arguments that are no JSON object read as empty")
            << openAIArguments({QString(), QStringLiteral("\"text\""), QStringLiteral("[1]"),
                   QStringLiteral("{\"cut")})
            << QString() << ""
            << QByteArray(
                   R"([{"id":"a","name":"x","arguments":{}},{"id":"b","name":"x","arguments":{}},
                              {"id":"c","name":"x","arguments":{}},{"id":"d","name":"x","arguments":{}}])");
        QTest::newRow("arguments already an object are kept")
            << QByteArray(
                   R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"x","arguments":{"k":true}}}]}}]})")
            << QString() << "" << QByteArray(R"([{"id":"a","name":"x","arguments":{"k":true}}])");
        QTest::newRow("only the first choice counts") << QByteArray(
            R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})")
                                                      << QString() << "one" << QByteArray("[]");
        QTest::newRow("choice without message")
            << QByteArray(R"({"choices":[{}]})") << QString() << "" << QByteArray("[]");
        QTest::newRow("empty choices")
            << QByteArray(R"({"choices":[]})") << label + " \u2014 empty choices array"
            << "" << QByteArray("[]");
        QTest::newRow("no choices")
            << QByteArray(R"({"id":"x"})") << label + " \u2014 empty choices array"
            << "" << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("<!DOCTYPE html>")
                                  << label + " \u2014 failed to parse response"
                                  << "" << QByteArray("[]");
    }
    void openAIChat()
    {
        QFETCH(QByteArray, body);
        compareChat(OpenAICompatibleClient::parseChatReply(body, QStringLiteral("Fake AI")));
    }

    void openAIErrorBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("type and message") << QByteArray(
            R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})")
                                          << QStringLiteral("invalid_request_error: Incorrect API "
                                                            "key provided");
        QTest::newRow("type null")
            << QByteArray(R"({"error":{"message":"Rate limit reached","type":null}})")
            << QStringLiteral(": Rate limit reached");
        QTest::newRow("neither") << QByteArray(R"({"error":{"code":429}})") << QString();
        QTest::newRow("not JSON") << QByteArray("Too Many Requests") << QString();
    }
    void openAIErrorBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(OpenAICompatibleClient::parseErrorBody(body), text);
    }

    void openAIModels_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("models");
        QTest::newRow("ids sorted without regard to case") << QByteArray(
            R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"Claude-compat"},{"id":""},{"id":"deepseek-chat"},{"name":"x"}]})")
                                                           << QStringList{"Claude-compat",
                                                                  "deepseek-chat", "gpt-4o"};
        QTest::newRow("empty data") << QByteArray(R"({"data":[]})") << QStringList();
        QTest::newRow("error object")
            << QByteArray(R"({"error":{"message":"no"}})") << QStringList();
        QTest::newRow("not JSON") << QByteArray("nope") << QStringList();
    }
    void openAIModels()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, models);
        QCOMPARE(OpenAICompatibleClient::parseModelList(body), models);
    }

    void argumentsObject_data()
    {
        QTest::addColumn<QJsonValue>("arguments");
        QTest::addColumn<QJsonObject>("object");
        const QJsonObject x{{"x", 1}};
        QTest::newRow("object") << QJsonValue(x) << x;
        QTest::newRow("text of an object") << QJsonValue(QStringLiteral(R"({"x":1})")) << x;
        QTest::newRow("text of an array") << QJsonValue(QStringLiteral("[1]")) << QJsonObject();
        QTest::newRow("text that is no JSON") << QJsonValue(QStringLiteral("x=1")) << QJsonObject();
        QTest::newRow("empty text") << QJsonValue(QString()) << QJsonObject();
        QTest::newRow("number") << QJsonValue(3) << QJsonObject();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QJsonObject();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonObject();
    }
    void argumentsObject()
    {
        QFETCH(QJsonValue, arguments);
        QFETCH(QJsonObject, object);
        QCOMPARE(LLMClient::argumentsObject(arguments), object);
    }

    void endpointWarning_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("warns");
        QTest::newRow("https") << "https://api.example.com/v1/chat/completions" << false;
        QTest::newRow("HTTPS in capitals") << "HTTPS://api.example.com/v1" << false;
        QTest::newRow("localhost") << "http://localhost:11434/api/chat" << false;
        QTest::newRow("LOCALHOST") << "http://LOCALHOST:1234/v1" << false;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:1234/v1/chat/completions" << false;
        QTest::newRow("127.1.2.3") << "http://127.1.2.3/v1" << false;
        QTest::newRow("::1") << "http://[::1]:8080/v1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("LAN address") << "http://192.168.1.20:1234/v1/chat/completions" << true;
        QTest::newRow("named host over http") << "http://llm.example.com/v1" << true;
        QTest::newRow("name that starts like localhost")
            << "http://localhost.example.com/v1" << true;
        QTest::newRow("0.0.0.0") << "http://0.0.0.0:8080/v1" << true;
    }
    void endpointWarning()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, warns);
        const QString warning = LLMClient::endpointWarning(QUrl(endpoint));
        QCOMPARE(!warning.isEmpty(), warns);
        if (warns) {
            QVERIFY2(warning.contains(QUrl(endpoint).host()), qPrintable(warning));
            QVERIFY(warning.contains(QStringLiteral("unencrypted")));
        }
    }

    void redirectRefusal_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("same host, other path")
            << "https://api.example.com/v1/messages"
            << "https://api.example.com/v2/messages" << QString();
        QTest::newRow("host name in other case") << "https://api.example.com/v1"
                                                 << "https://API.Example.com/v1" << QString();
        QTest::newRow("http port spelled out") << "http://llm.lan/a"
                                               << "http://llm.lan:80/b" << QString();
        QTest::newRow("https port spelled out") << "https://api.example.com:443/a"
                                                << "https://api.example.com/b" << QString();
        // Another port on the same host is another server, perhaps another user's: not followed.
        QTest::newRow("same host, other port")
            << "http://127.0.0.1:8080/v1"
            << "http://127.0.0.1:9090/v1"
            << "The service redirected the request to another port (http://127.0.0.1:9090); it was "
               "not followed.";
        QTest::newRow("a port to the scheme's own")
            << "http://llm.lan:8080/a"
            << "http://llm.lan/a"
            << "The service redirected the request to another port (http://llm.lan); it was not "
               "followed.";
        QTest::newRow("user info and query not shown")
            << "https://api.example.com/a"
            << "https://user:pw@api.example.com:8443/b?key=1"
            << "The service redirected the request to another port (https://api.example.com:8443); "
               "it was not followed.";
        // The port changes with the scheme, and so may the server.
        QTest::newRow("up to https on the same host")
            << "http://llm.lan/v1"
            << "https://llm.lan/v1"
            << "The service redirected the request to another scheme (https://llm.lan); it was not "
               "followed.";
        QTest::newRow("another host") << "https://api.example.com/v1/messages"
                                      << "https://collector.example.net/steal?x=1"
                                      << "The service redirected the request to another host "
                                         "(https://collector.example.net); it was not followed.";
        QTest::newRow("loopback by another name")
            << "http://127.0.0.1:8080/v1"
            << "http://localhost:8080/v1"
            << "The service redirected the request to another host (http://localhost:8080); it was "
               "not followed.";
        QTest::newRow("down to http") << "https://api.example.com/v1"
                                      << "http://api.example.com/v1"
                                      << "The service redirected the request from https to plain "
                                         "http (http://api.example.com); it was not followed.";
    }
    void redirectRefusal()
    {
        QFETCH(QString, origin);
        QFETCH(QString, target);
        QFETCH(QString, refusal);
        QCOMPARE(LLMClient::redirectRefusal(QUrl(origin), QUrl(target)), refusal);
    }
    // Streamed replies read whole, then the same bytes read one at a time (a piece may end
    // anywhere): the same reply or error both ways. A body with no piece of a stream is left to
    // the reader of one JSON document ("whole").
    void streamedReply_data()
    {
        QTest::addColumn<Format>("format");
        addChatColumns();
        QTest::addColumn<bool>("whole");
        const QByteArray longLine = "data: " + QByteArray(ChatStreamParser::MaxLineBytes, 'x');
        QTest::newRow("lines: text and a tool call, no newline at the end")
            << Format::Lines << QByteArray(R"({"message":{"content":"a"}}
{"message":{"content":"b","tool_calls":[{"function":{"name":"f","arguments":"{\u0022n\u0022:1}"}},{"id":"i","function":{"name":"g"}}]},"done":true})")
            << QString() << "ab"
            << QByteArray(
                   R"([{"id":"call_0","name":"f","arguments":{"n":1}},{"id":"i","name":"g","arguments":{}}])")
            << false;
        QTest::newRow("lines: the server's error mid-stream")
            << Format::Lines
            << QByteArray("{\"message\":{\"content\":\"a\"}}\n{\"error\":\"model crashed\"}\n")
            << "model crashed" << QString() << QByteArray("[]") << false;
        QTest::newRow("lines: one line at the bound")
            << Format::Lines
            << QByteArray("{\"message\":{\"content\":\"")
                + QByteArray(ChatStreamParser::MaxLineBytes - 26, 'x') + "\"}}"
            << QString() << QString(ChatStreamParser::MaxLineBytes - 26, QLatin1Char('x'))
            << QByteArray("[]") << false;
        QTest::newRow("lines: one pretty-printed document")
            << Format::Lines << QByteArray("{\n \"message\": {}\n}") << QString() << QString()
            << QByteArray("[]") << true;
        QTest::newRow("claude: two text blocks a line apart, a tool's input in pieces")
            << Format::ClaudeEvents
            << QByteArray(
                   "event: content_block_start\n"
                   R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":"a"}})"
                   "\n\n"
                   R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"
                   "\n\n: a comment\n"
                   R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"b"}})"
                   "\n\n"
                   R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"f","input":{}}})"
                   "\n\n"
                   R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\u0022n\u0022"}})"
                   "\n\n"
                   R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":":2}"}})"
                   "\n\n")
            << QString() << "a\nb" << QByteArray(R"([{"id":"t","name":"f","arguments":{"n":2}}])")
            << false;
        QTest::newRow("claude: an error event")
            << Format::ClaudeEvents
            << QByteArray(
                   R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":"a"}})"
                   "\n\n"
                   R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"
                   "\n\n")
            << "Claude overloaded_error: Overloaded" << QString() << QByteArray("[]") << false;
        QTest::newRow("openai: two calls by index, arguments in pieces, [DONE]")
            << Format::OpenAIEvents
            << QByteArray(
                   R"(data: {"choices":[{"delta":{"content":"a","tool_calls":[{"index":1,"id":"y","function":{"name":"g","arguments":"{}"}}]}}]})"
                   "\r\n\r\n"
                   R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"name":"f","arguments":"{\u0022n\u0022:"}}]}}]})"
                   "\r\n\r\n"
                   R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"3}"}}]}}]})"
                   "\r\n\r\ndata: [DONE]\r\n\r\n")
            << QString() << "a"
            << QByteArray(
                   R"([{"id":"x","name":"f","arguments":{"n":3}},{"id":"y","name":"g","arguments":{}}])")
            << false;
        QTest::newRow("openai: a line longer than the bound")
            << Format::OpenAIEvents << longLine
            << "A line of the streamed reply is longer than 8192 KiB." << QString()
            << QByteArray("[]") << false;
        QTest::newRow("openai: one JSON document")
            << Format::OpenAIEvents << QByteArray(R"({"choices":[]})") << QString() << QString()
            << QByteArray("[]") << true;
    }
    void streamedReply()
    {
        QFETCH(Format, format);
        QFETCH(QByteArray, body);
        QFETCH(bool, whole);
        const std::optional<LLMClient::ChatParse> parsed = ChatStreamParser::parse(format, body);
        QCOMPARE(!parsed.has_value(), whole);
        ChatStreamParser pieces(format);
        QString text;
        const qsizetype piece = body.size() > 4096 ? 65536 : 1;
        for (qsizetype i = 0; i < body.size(); i += piece)
            text += pieces.feed(body.mid(i, piece));
        const std::optional<LLMClient::ChatParse> fromPieces = pieces.finish(body);
        QCOMPARE(!fromPieces.has_value(), whole);
        if (whole)
            return;
        compareChat(*parsed);
        compareChat(*fromPieces);
    }

    // Too many tool calls end the reply as an error rather than growing without bound.
    void streamedToolCallsAreBounded()
    {
        QByteArray body;
        for (int i = 0; i <= ChatStreamParser::MaxToolCalls; ++i)
            body += QByteArray(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":)")
                + QByteArray::number(i) + R"(,"function":{"name":"f"}}]}}]})" + "\n\n";
        const std::optional<LLMClient::ChatParse> parsed
            = ChatStreamParser::parse(Format::OpenAIEvents, body);
        QVERIFY(parsed);
        QVERIFY(parsed->error.contains(QString::number(ChatStreamParser::MaxToolCalls)));
        QVERIFY(parsed->reply.toolCalls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_LLMReplyParsing)
#include "tst_llmreplyparsing.moc"
