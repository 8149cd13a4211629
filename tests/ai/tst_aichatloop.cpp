// The chat's conversation as a user meets it, offscreen: messages to a loopback service that plays
// an OpenAI-compatible model, its tool calls run through the tool executor on the scripted EDIABAS
// API, the permission questions answered as a user would (once, for the session, no), the limit of
// tool steps with its summary request, errors, and Stop and Clear while a reply is on its way.

#include "ai/ui/aichatpanel.h"

#include "core/appsettings.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "boxanswerer.h"
#include "chathistory.h"
#include "fakeediabasapi.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"
#include "streamingserver.h"
#include "trytimeout.h"
#include "waitbound.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QByteArray Chat = "/v1/chat/completions";
const QString LimitBubble = QStringLiteral("Tool call limit reached \u2014 requesting summary...");
const QString LimitNotice
    = QStringLiteral("[SYSTEM: Tool call limit reached. Summarize your findings so far and provide "
                     "your answer based on what you "
                     "already know. Do NOT call any more tools.]");

using Button = QMessageBox::StandardButton;

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The tools the command table gives the model, counted from the table itself, so that a new
// tool changes no test.
qsizetype aiToolsInTable()
{
    const QList<ScriptCommand> &commands = ScriptCommandTable::commands();
    return std::count_if(commands.cbegin(), commands.cend(),
        [](const ScriptCommand &command) { return !command.ai.name.isEmpty(); });
}

struct Call
{
    QString name;
    QByteArray arguments; // the JSON text the model sends
};

// An OpenAI-compatible answer: text and the tool calls "call_<n>_<i>".
LocalHttpServer::Reply answer(const QString &text, const QList<Call> &calls = {}, int n = 0)
{
    QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"), text.isEmpty() ? QJsonValue() : QJsonValue(text)}};
    QJsonArray toolCalls;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        toolCalls.append(
            QJsonObject{{QStringLiteral("id"), QStringLiteral("call_%1_%2").arg(n).arg(i)},
                {QStringLiteral("type"), QStringLiteral("function")},
                {QStringLiteral("function"),
                    QJsonObject{{QStringLiteral("name"), calls.at(i).name},
                        {QStringLiteral("arguments"), QString::fromUtf8(calls.at(i).arguments)}}}});
    }
    if (!toolCalls.isEmpty())
        message.insert(QStringLiteral("tool_calls"), toolCalls);
    LocalHttpServer::Reply reply;
    reply.body = QJsonDocument(QJsonObject{{QStringLiteral("choices"),
                                   QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}})
                     .toJson(QJsonDocument::Compact);
    return reply;
}

// The messages array of a chat request.
QJsonArray messagesOf(const LocalHttpServer::Request &request)
{
    return QJsonDocument::fromJson(request.body)
        .object()
        .value(QStringLiteral("messages"))
        .toArray();
}

using chathistory::errorCode;
using chathistory::roles;

} // namespace

class TstAiChatLoop : public QObject
{
    Q_OBJECT

    // One test's world: settings and working folder, the secret store's double, the loopback
    // service and the scripted EDIABAS API behind a scripting service of the test's own.
    struct World
    {
        SettingsFolder folder;
        MemorySecretStore::Installed secrets;
        LocalHttpServer server;
        FakeEdiabasApi api;
        ScriptingService service{api};
    };
    std::unique_ptr<World> m_world;
    std::unique_ptr<AIChatPanel> m_panel;

    // The provider's chat address: the test's loopback service unless one is given.
    void writeProvider(const QUrl &endpoint = QUrl())
    {
        const QUrl chat
            = endpoint.isEmpty() ? m_world->server.url(QString::fromLatin1(Chat)) : endpoint;
        const QByteArray file
            = "{\"providers\":[{\"id\":\"fake\",\"label\":\"Fake AI\",\"endpoint\":\""
            + chat.toString().toUtf8()
            + "\",\"defaultModel\":\"fake-large\",\"models\":[\"fake-small\",\"fake-large\"]}]}";
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_providers.json"), file));
    }

    // A panel on the fake service, its key stored, its tools going to the test's service.
    // Jobs scripted before it keep their own runs; every other job ends ready at once.
    void openPanel(bool withKey = true, const QUrl &endpoint = QUrl())
    {
        m_world->api.script("*", "*", {FakeEdiabasApi::Run()});
        writeProvider(endpoint);
        if (withKey)
            m_world->secrets->set(QStringLiteral("ai/fakeApiKey"), QStringLiteral("sk-test-0001"));
        AppSettings::instance().setValue(SettingsKeys::AiProvider, QStringLiteral("fake"));
        m_panel = std::make_unique<AIChatPanel>(nullptr,
            QUrl(
                QStringLiteral("http://127.0.0.1:%1/api/chat").arg(LocalHttpServer::unusedPort())));
        m_panel->setScriptingService(&m_world->service);
        m_panel->show();
        QVERIFY(
            QTest::qWaitFor([&] { return m_panel->currentProviderId() == QLatin1String("fake"); },
                morvatest::waitBound(30000)));
        QTRY_VERIFY(!status().startsWith(QLatin1String("Loading models")));
    }

    template <typename T> T *child(const char *name) const
    {
        return m_panel->findChild<T *>(QLatin1String(name));
    }
    QString status() const { return child<QLabel>("statusLabel")->text(); }
    QString transcript() const { return child<QTextEdit>("chatView")->toPlainText(); }
    // The panel's answer to one tool call, taken later on this thread as the chat takes it; an
    // empty object when none came.
    QJsonObject executeTool(const QString &tool, const QJsonObject &arguments)
    {
        auto result = std::make_shared<std::optional<QJsonObject>>();
        m_panel->executeTool(
            tool, arguments, [result](const QJsonObject &answer) { *result = answer; });
        if (!morvatest::waitUntil([&result] { return result->has_value(); }, 120000))
            qWarning("no answer from %s", qPrintable(tool));
        return result->value_or(QJsonObject());
    }

    void type(const QString &text)
    {
        child<QLineEdit>("inputEdit")->setText(text);
        QTest::mouseClick(child<QPushButton>("sendButton"), Qt::LeftButton);
    }

    // Opens the panel and sends message, whose answer, reply, the service holds back for 1.5 s;
    // returns once the request has arrived.
    void sendWithSlowReply(const QString &message, const QString &reply)
    {
        openPanel();
        LocalHttpServer::Reply slow = answer(reply);
        slow.delayMs = 1500;
        m_world->server.queueReply(Chat, slow);
        type(message);
        QTRY_COMPARE(chatRequests().size(), 1);
    }

    QList<LocalHttpServer::Request> chatRequests() const
    {
        QList<LocalHttpServer::Request> list;
        for (const LocalHttpServer::Request &request : m_world->server.requests()) {
            if (request.route() == Chat)
                list << request;
        }
        return list;
    }

    bool idle() const
    {
        return !m_panel->isWaiting() && child<QPushButton>("sendButton")->isEnabled()
            && child<QLineEdit>("inputEdit")->isEnabled()
            && !child<QPushButton>("stopButton")->isEnabled();
    }

private slots:
    void init()
    {
        m_world = std::make_unique<World>();
        QVERIFY(m_world->server.listen());
        m_world->server.setResponse(404, "{}");
        m_world->api.init();
        m_world->api.clearCalls();
    }

    void cleanup()
    {
        m_panel.reset();
        m_world.reset();
    }

    // A plain question and answer: the bubbles, the history, the request with the catalogue, and
    // the panel idle again.
    void questionAndAnswer()
    {
        openPanel();
        m_world->server.queueReply(Chat, answer(QStringLiteral("Hello from the **model**.")));
        type(QStringLiteral("  Hello?  "));
        QVERIFY(!child<QPushButton>("sendButton")->isEnabled());
        QVERIFY(child<QPushButton>("stopButton")->isEnabled());
        QCOMPARE(status(), QStringLiteral("Waiting for LLM..."));
        QTRY_VERIFY(idle());
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "assistant"}));
        QCOMPARE(m_panel->history().first().content, QStringLiteral("Hello?"));
        QVERIFY(transcript().contains(QStringLiteral("Hello from the model.")));
        QCOMPARE(status(), QString());
        QVERIFY(child<QLineEdit>("inputEdit")->text().isEmpty());
        const QJsonObject body = QJsonDocument::fromJson(chatRequests().constFirst().body).object();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("fake-small"));
        QCOMPARE(body.value(QStringLiteral("tools")).toArray().size(), aiToolsInTable());
        QCOMPARE(AppSettings::instance()
                     .value(QStringLiteral("ai"), QStringLiteral("last_fake_model"), QString())
                     .toString(),
            QStringLiteral("fake-small"));
    }

    // A reply with text and two tool calls: the text, then two tool boxes; the history gains the
    // reply and two results in that order, and the results go back to the model with their ids.
    void replyWithTextAndTwoToolCalls()
    {
        openPanel();
        m_world->server.queueReply(Chat,
            answer(QStringLiteral("Let me look."),
                {{"getApiState", "{}"}, {"listJobs", R"({"ecu":"NOSUCH"})"}}, 1));
        m_world->server.queueReply(Chat, answer(QStringLiteral("All done.")));
        type(QStringLiteral("What is the state?"));
        QTRY_VERIFY(idle());
        QCOMPARE(roles(m_panel->history()),
            (QStringList{"user", "assistant", "tool:getApiState", "tool:listJobs", "assistant"}));
        const QList<LLMMessage> history = m_panel->history();
        QCOMPARE(history.at(1).toolCalls.size(), 2);
        QCOMPARE(history.at(2).toolCallId, QStringLiteral("call_1_0"));
        QCOMPARE(history.at(3).toolCallId, QStringLiteral("call_1_1"));
        QVERIFY(object(history.at(2).content.toUtf8()).value(QStringLiteral("ok")).toBool());
        QCOMPARE(m_world->api.count("apiState") > 0, true);

        const QString text = transcript();
        const qsizetype said = text.indexOf(QStringLiteral("Let me look."));
        const qsizetype first = text.indexOf(QStringLiteral("getApiState"));
        const qsizetype second = text.indexOf(QStringLiteral("listJobs"));
        const qsizetype done = text.indexOf(QStringLiteral("All done."));
        QVERIFY(said >= 0 && said < first && first < second && second < done);

        const QJsonArray sent = messagesOf(chatRequests().at(1));
        const QJsonObject toolMessage = sent.at(sent.size() - 2).toObject();
        QCOMPARE(toolMessage.value(QStringLiteral("role")).toString(), QStringLiteral("tool"));
        QCOMPARE(toolMessage.value(QStringLiteral("tool_call_id")).toString(),
            QStringLiteral("call_1_0"));
    }

    // A reply whose only call has a blank name counts as a step, runs nothing and asks again.
    void blankNameCountsAsStep()
    {
        openPanel();
        LogCapture log(QStringLiteral("ai.chatpanel"), log4cplus::WARN_LOG_LEVEL);
        m_world->server.queueReply(Chat, answer(QString(), {{"  ", "{}"}}, 1));
        m_world->server.queueReply(Chat, answer(QStringLiteral("Nothing to run.")));
        type(QStringLiteral("Go"));
        QTRY_VERIFY(idle());
        QCOMPARE(chatRequests().size(), 2);
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "assistant", "assistant"}));
        QVERIFY(log.lines().contains(QStringLiteral("Skipping tool call with empty name")));
        QVERIFY(m_world->api.calls().isEmpty());
    }

    // Seven replies with tool calls: the six tool steps the settings allow run, the seventh
    // reply's calls do not; the limit notice goes out and the model's summary ends the exchange.
    void toolLimitThenSummary()
    {
        AppSettings::instance().setValue(SettingsKeys::AiMaxToolCalls, 6);
        openPanel();
        for (int n = 1; n <= 7; ++n)
            m_world->server.queueReply(Chat, answer(QString(), {{"getApiState", "{}"}}, n));
        m_world->server.queueReply(Chat, answer(QStringLiteral("Summary: the API is ready.")));
        type(QStringLiteral("Check the API again and again"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);

        const QList<LLMMessage> history = m_panel->history();
        int ran = 0;
        for (const LLMMessage &m : history)
            ran += m.role == QLatin1String("tool") && errorCode(m).isEmpty() ? 1 : 0;
        QCOMPARE(ran, m_panel->session().maxToolSteps());
        QCOMPARE(ran, 6);
        QCOMPARE(chatRequests().size(), 8);
        // The seventh reply, its call answered as not run, the notice, the summary.
        const qsizetype last = history.size() - 1;
        QCOMPARE(history.at(last - 3).toolCalls.size(), 1);
        QCOMPARE(
            history.at(last - 3).toolCalls.at(0).toObject().value(QStringLiteral("id")).toString(),
            QStringLiteral("call_7_0"));
        QCOMPARE(errorCode(history.at(last - 2)), QStringLiteral("TOOL_LIMIT_REACHED"));
        QCOMPARE(history.at(last - 2).toolCallId, QStringLiteral("call_7_0"));
        QCOMPARE(history.at(last - 1).role, QStringLiteral("user"));
        QCOMPARE(history.at(last - 1).content, LimitNotice);
        QCOMPARE(history.at(last).content, QStringLiteral("Summary: the API is ready."));
        QCOMPARE(transcript().count(LimitBubble), 1);
        QVERIFY(transcript().contains(QStringLiteral("Summary: the API is ready.")));
        // The last request ended with the notice.
        const QJsonArray sent = messagesOf(chatRequests().constLast());
        QCOMPARE(sent.last().toObject().value(QStringLiteral("content")).toString(), LimitNotice);
        // Every call the model made has its answer in what was sent.
        int calls = 0;
        int answers = 0;
        for (const QJsonValue &message : sent) {
            calls += int(message.toObject().value(QStringLiteral("tool_calls")).toArray().size());
            answers += message.toObject().value(QStringLiteral("role")).toString()
                    == QLatin1String("tool")
                ? 1
                : 0;
        }
        QCOMPARE(answers, calls);
    }

    // A model that never stops asking for tools: after the second limit notice its next reply ends
    // the exchange with an error, and nothing more is sent.
    void toolLimitEndsAfterSecondNotice()
    {
        AppSettings::instance().setValue(SettingsKeys::AiMaxToolCalls, 6);
        openPanel();
        int n = 0;
        m_world->server.setResponder(Chat, [&n](const LocalHttpServer::Request &) {
            ++n;
            return answer(QString(), {{"getApiState", "{}"}}, n);
        });
        type(QStringLiteral("Loop for ever"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        QCOMPARE(chatRequests().size(), 1 + 6 + 2);
        QCOMPARE(transcript().count(LimitBubble), 2);
        QVERIFY(
            transcript().contains(QStringLiteral("The model still asked for tools after 2 requests "
                                                 "for a summary; the exchange was ended.")));
        QCOMPARE(m_panel->history().constLast().role, QStringLiteral("tool"));
        QCOMPARE(errorCode(m_panel->history().constLast()), QStringLiteral("TOOL_LIMIT_REACHED"));

        // The next message starts a new count of steps.
        m_world->server.setResponder(Chat, {});
        m_world->server.queueReply(Chat, answer(QString(), {{"getApiState", "{}"}}, 100));
        m_world->server.queueReply(Chat, answer(QStringLiteral("Fine now.")));
        type(QStringLiteral("Once more"));
        QTRY_VERIFY(idle());
        QCOMPARE(m_panel->history().constLast().content, QStringLiteral("Fine now."));
        QCOMPARE(transcript().count(LimitBubble), 2);
    }

    // A reply that streams in shows its text in the transcript before its last piece, in one
    // bubble that the whole reply then takes the place of.
    void streamedReplyShowsAsItComes()
    {
        StreamingServer stream;
        QVERIFY(stream.listen());
        stream.head = "data: {\"choices\":[{\"delta\":{\"content\":\"The coolant \"}}]}\n\n"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"is at\"}}]}\n\n";
        openPanel(true, stream.url(Chat));
        type(QStringLiteral("Coolant?"));
        QTRY_VERIFY_WITH_TIMEOUT(transcript().contains(QStringLiteral("The coolant is at")), 30000);
        QVERIFY(m_panel->isWaiting());
        QVERIFY(child<QPushButton>("stopButton")->isEnabled());
        stream.sendTail("data: {\"choices\":[{\"delta\":{\"content\":\" 88 \u00b0C.\"}}]}\n\n"
                        "data: [DONE]\n\n");
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        QCOMPARE(transcript().count(QStringLiteral("The coolant is at")), 1);
        QVERIFY(transcript().contains(QString::fromUtf8("The coolant is at 88 \u00b0C.")));
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "assistant"}));
    }

    // Stop while a reply streams in: the stream ends (its connection closes), the text so far
    // stays shown above "Stopped.", and nothing of the reply enters the history.
    void stopDuringStreamedReply()
    {
        StreamingServer stream;
        QVERIFY(stream.listen());
        stream.head = "data: {\"choices\":[{\"delta\":{\"content\":\"Half an answer\"}}]}\n\n";
        openPanel(true, stream.url(Chat));
        type(QStringLiteral("Coolant?"));
        QTRY_VERIFY_WITH_TIMEOUT(transcript().contains(QStringLiteral("Half an answer")), 30000);
        QTest::mouseClick(child<QPushButton>("stopButton"), Qt::LeftButton);
        QVERIFY(idle());
        QTRY_VERIFY_WITH_TIMEOUT(stream.closed(), 30000);
        const QString text = transcript();
        QVERIFY(text.indexOf(QStringLiteral("Half an answer"))
            < text.indexOf(QStringLiteral("Stopped.")));
        QCOMPARE(roles(m_panel->history()), QStringList{"user"});
    }

    // Stop while the reply is on its way: the request is withdrawn and its answer never shown or
    // stored; the next message is answered by its own reply.
    void stopDuringSlowReply()
    {
        sendWithSlowReply(QStringLiteral("Take your time"), QStringLiteral("LATE REPLY"));
        QTest::mouseClick(child<QPushButton>("stopButton"), Qt::LeftButton);
        QVERIFY(idle());
        QCOMPARE(status(), QString());
        QVERIFY(transcript().contains(QStringLiteral("Stopped.")));
        // The client withdrew the request: the service sees its connection closed long before it
        // would have answered, so its answer has no way back. (An answer that still reached the
        // session would be dropped: tst_chatsession delivers one after Stop.)
        QTRY_COMPARE_WITH_TIMEOUT(m_world->server.openConnections(), 0, 30000);
        QVERIFY(!transcript().contains(QStringLiteral("LATE REPLY")));
        QCOMPARE(roles(m_panel->history()), QStringList{"user"});

        m_world->server.queueReply(Chat, answer(QStringLiteral("Fresh answer")));
        type(QStringLiteral("Again"));
        QTRY_VERIFY(idle());
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "user", "assistant"}));
        QVERIFY(!transcript().contains(QStringLiteral("LATE REPLY")));
    }

    // Clear while the reply is on its way: the history and the view start afresh, the panel is
    // idle at once, and the answer of the old conversation never arrives in the new one.
    void clearWhileWaiting()
    {
        sendWithSlowReply(QStringLiteral("Something long"), QStringLiteral("OLD CONVERSATION"));
        BoxAnswerer yes({Button::Yes});
        QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
        QVERIFY(idle());
        QCOMPARE(status(), QStringLiteral("History cleared."));
        QVERIFY(m_panel->history().isEmpty());
        QVERIFY(!transcript().contains(QStringLiteral("Something long")));
        // The connection is closed: the old conversation's answer has no way back.
        QTRY_COMPARE_WITH_TIMEOUT(m_world->server.openConnections(), 0, 30000);
        QVERIFY(m_panel->history().isEmpty());
        QVERIFY(!transcript().contains(QStringLiteral("OLD CONVERSATION")));
    }

    // Stop or Clear while a tool's job keeps the window's events flowing: the step ends once the
    // tool returns, nothing more is run or sent, and the input stays disabled until then. After
    // Stop the tool that ran keeps its result and the call not run is answered as such; after
    // Clear nothing of the old step reaches the new history.
    void stopOrClearWhileAToolRuns_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("Stop") << "stopButton"
                              << QStringList{
                                     "user", "assistant", "tool:execJob", "tool:getApiState"};
        QTest::newRow("Clear") << "clearButton" << QStringList();
    }

    void stopOrClearWhileAToolRuns()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, history);
        FakeEdiabasApi::Run busy;
        busy.states = {APIBUSY, APIBUSY, APIBUSY, APIBUSY, APIBUSY, APIBUSY, APIREADY};
        m_world->api.script("*", "STATUS_UBATT", {busy});
        openPanel();
        child<QCheckBox>("allowEcuCheck")->setChecked(true);
        m_world->server.queueReply(Chat,
            answer(QString(),
                {{"execJob", R"({"ecu":"MSD80","jobName":"STATUS_UBATT"})"}, {"getApiState", "{}"}},
                1));
        bool pressed = false;
        bool sendStayedOff = false;
        // Clear asks first: there is a conversation to lose.
        BoxAnswerer yes({Button::Yes});
        QTimer during;
        connect(&during, &QTimer::timeout, this, [&] {
            if (pressed || !status().startsWith(QLatin1String("Executing: execJob")))
                return;
            pressed = true;
            QTest::mouseClick(child<QPushButton>(qPrintable(button)), Qt::LeftButton);
            sendStayedOff = !child<QPushButton>("sendButton")->isEnabled()
                && !child<QLineEdit>("inputEdit")->isEnabled();
        });
        during.start(5);
        type(QStringLiteral("Read the battery voltage"));
        QTRY_VERIFY(pressed);
        QTRY_VERIFY(idle());
        QVERIFY(sendStayedOff);
        QCOMPARE(roles(m_panel->history()), history);
        if (!history.isEmpty())
            QCOMPARE(errorCode(m_panel->history().constLast()), QStringLiteral("STOPPED"));
        QCOMPARE(chatRequests().size(), 1);
        QVERIFY(!transcript().contains(QStringLiteral("getApiState")));
    }

    // Clear while idle asks before it throws a conversation away; once answered Yes it keeps the
    // controls and restarts the welcome. With nothing to lose it asks nothing.
    void clearWhileIdle()
    {
        openPanel();
        m_world->server.queueReply(Chat, answer(QStringLiteral("First answer")));
        type(QStringLiteral("First"));
        QTRY_VERIFY(idle());
        {
            BoxAnswerer no({Button::No});
            QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
            QCOMPARE(no.boxes,
                QStringList{
                    QStringLiteral("Clear conversation|Clear the whole conversation? The model "
                                   "forgets it and the transcript is emptied.")});
        }
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "assistant"}));
        QVERIFY(transcript().contains(QStringLiteral("First answer")));

        BoxAnswerer yes({Button::Yes});
        QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
        QCOMPARE(yes.boxes.size(), 1);
        QVERIFY(idle());
        QVERIFY(m_panel->history().isEmpty());
        QVERIFY(!transcript().contains(QStringLiteral("First answer")));
        QVERIFY(transcript().contains(QStringLiteral("AI chat.")));
        QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
        QCOMPARE(yes.boxes.size(), 1);
    }

    // An error ends the exchange with a red bubble; the history stays and the next message goes
    // on with it.
    void errorKeepsTheHistory()
    {
        openPanel();
        LocalHttpServer::Reply failure;
        failure.status = 500;
        failure.body = R"({"error":{"type":"server_error","message":"overloaded"}})";
        m_world->server.queueReply(Chat, failure);
        type(QStringLiteral("First"));
        QTRY_VERIFY(idle());
        QVERIFY(transcript().contains(QStringLiteral("overloaded")));
        QCOMPARE(roles(m_panel->history()), QStringList{"user"});
        m_world->server.queueReply(Chat, answer(QStringLiteral("Second answer")));
        type(QStringLiteral("Second"));
        QTRY_VERIFY(idle());
        QCOMPARE(
            messagesOf(chatRequests().at(1)).size(), 2 + 1); // system prompt, both user messages
        QCOMPARE(roles(m_panel->history()), (QStringList{"user", "user", "assistant"}));
    }

    // Sending without a provider's stored key asks for one and sends nothing; a key typed but not
    // saved counts as missing, and the input keeps its text.
    void apiKeyMissing()
    {
        openPanel(false);
        child<QLineEdit>("apiKeyEdit")->setText(QStringLiteral("sk-typed-not-saved"));
        BoxAnswerer boxes;
        type(QStringLiteral("Hello"));
        QCOMPARE(boxes.boxes,
            QStringList{"API key missing|Enter your Fake AI API key in the row at the top and "
                        "click Save."});
        QCOMPARE(child<QLineEdit>("inputEdit")->text(), QStringLiteral("Hello"));
        QVERIFY(chatRequests().isEmpty());
        QVERIFY(m_panel->history().isEmpty());
        QVERIFY(idle());
    }

    // A cloud model is sent to the local server without its prefix, and stored so as the last
    // model of the provider.
    void cloudModelSentWithoutPrefix()
    {
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_cloud_models.txt"), "gpt-oss:120b-cloud\n"));
        LocalHttpServer::Reply tags;
        tags.body = R"({"models":[{"name":"llama3.1:8b"}]})";
        m_world->server.queueReply("/api/tags", tags);
        m_panel = std::make_unique<AIChatPanel>(
            nullptr, m_world->server.url(QStringLiteral("/api/chat")));
        m_panel->show();
        QTRY_COMPARE(status(), QStringLiteral("Loaded 1 model(s)."));
        auto *models = child<QComboBox>("modelCombo");
        models->setCurrentIndex(models->findText(QStringLiteral("\u2601 gpt-oss:120b-cloud")));
        LocalHttpServer::Reply reply;
        reply.body = R"({"message":{"role":"assistant","content":"From the cloud."}})";
        m_world->server.queueReply("/api/chat", reply);
        type(QStringLiteral("Hello"));
        QTRY_VERIFY(idle());
        QVERIFY(transcript().contains(QStringLiteral("From the cloud.")));
        QByteArray model;
        for (const LocalHttpServer::Request &request : m_world->server.requests()) {
            if (request.route() == "/api/chat")
                model = QJsonDocument::fromJson(request.body)
                            .object()
                            .value(QStringLiteral("model"))
                            .toString()
                            .toUtf8();
        }
        QCOMPARE(model, QByteArray("gpt-oss:120b-cloud"));
        QCOMPARE(AppSettings::instance()
                     .value(QStringLiteral("ai"), QStringLiteral("last_ollama_model"), QString())
                     .toString(),
            QStringLiteral("gpt-oss:120b-cloud"));
    }

    // Before the providers are built there is no client: the user is told so.
    void noProvider()
    {
        AIChatPanel panel;
        panel.findChild<QLineEdit *>(QStringLiteral("inputEdit"))->setText(QStringLiteral("Hello"));
        BoxAnswerer boxes;
        QTest::mouseClick(
            panel.findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
        QCOMPARE(boxes.boxes, QStringList{"No provider|No AI provider selected."});
        QVERIFY(panel.history().isEmpty());
    }

    // The permission flows per class, through executeTool as the loop calls it: Yes once asks
    // again next time, Yes for the session ticks the class's box and asks no more for what it
    // covers, No refuses with PERMISSION_DENIED and a system line.
    void permissionFlows_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QList<Button>>("answers");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QStringList>(
            "outcomes"); // of two calls: "ok" (it ran) or PERMISSION_DENIED
        QTest::addColumn<bool>("ticked");
        const QByteArray readJob = R"({"ecu":"MSD80","jobName":"STATUS_UBATT"})";
        const QByteArray config = R"({"ecu":"MSD80","jobname":"IDENT","virtualname":"Id"})";
        QTest::newRow("ECU, Yes once")
            << "execJob" << readJob << QList<Button>{Button::Yes, Button::Yes} << 2
            << QStringList{"ok", "ok"} << false;
        QTest::newRow("ECU, Yes for the session")
            << "execJob" << readJob << QList<Button>{Button::YesToAll} << 1
            << QStringList{"ok", "ok"} << true;
        QTest::newRow("ECU, No") << "execJob" << readJob << QList<Button>{Button::No, Button::No}
                                 << 2 << QStringList{"PERMISSION_DENIED", "PERMISSION_DENIED"}
                                 << false;
        QTest::newRow("fault read, Yes for the session")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80"})")
            << QList<Button>{Button::YesToAll} << 1 << QStringList{"ok", "ok"} << true;
        QTest::newRow("config, Yes once")
            << "deleteCustomJob" << config << QList<Button>{Button::Yes, Button::No} << 2
            << QStringList{"ok", "PERMISSION_DENIED"} << false;
        QTest::newRow("config, Yes for the session")
            << "deleteCustomJob" << config << QList<Button>{Button::YesToAll} << 1
            << QStringList{"ok", "ok"} << true;
        QTest::newRow("config, No")
            << "deleteCustomJob" << config << QList<Button>{Button::No, Button::No} << 2
            << QStringList{"PERMISSION_DENIED", "PERMISSION_DENIED"} << false;
        // The EDIABAS configuration (EcuPath and the like) is asked every time: no Yes for the session.
        QTest::newRow("EDIABAS configuration, Yes once each time")
            << "setConfig" << QByteArray(R"({"key":"TraceSize","value":"4"})")
            << QList<Button>{Button::Yes, Button::Yes} << 2 << QStringList{"ok", "ok"} << false;
        QTest::newRow("a box closed with Escape refuses")
            << "deleteCustomJob" << config << QList<Button>{Button::Cancel, Button::Cancel} << 2
            << QStringList{"PERMISSION_DENIED", "PERMISSION_DENIED"} << false;
    }

    void permissionFlows()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QList<Button>, answers);
        QFETCH(int, asked);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, ticked);
        openPanel();
        const int permissionClass = AiToolExecutor::toolPermissionClass(tool);
        auto *box = child<QCheckBox>(permissionClass == 1 ? "allowEcuCheck" : "allowConfigCheck");
        BoxAnswerer boxes(answers);
        QStringList got;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject result = executeTool(tool, object(arguments));
            // "ok" for a call that ran, whatever its operation answered (the custom-job file of the
            // configuration tools need not be writable here).
            const QString code = result.value(QStringLiteral("error"))
                                     .toObject()
                                     .value(QStringLiteral("code"))
                                     .toString();
            got << (code == QLatin1String("PERMISSION_DENIED") ? code : QStringLiteral("ok"));
        }
        QCOMPARE(boxes.boxes.size(), asked);
        QVERIFY(boxes.boxes.first().startsWith(QStringLiteral("AI Permission Request|")));
        QCOMPARE(got, outcomes);
        QCOMPARE(box->isChecked(), ticked);
        QCOMPARE(transcript().count(QStringLiteral("Denied: %1() \u2014 not permitted").arg(tool)),
            int(outcomes.count(QStringLiteral("PERMISSION_DENIED"))));
        // The other class's box is never ticked by this class's answer.
        QVERIFY(!child<QCheckBox>(permissionClass == 1 ? "allowConfigCheck" : "allowEcuCheck")
                     ->isChecked());
    }

    // One Yes for the session to reading the fault memory allows read-only jobs, but clearing the
    // fault memory and a job that may change the vehicle still ask, each time; changing the
    // EDIABAS configuration asks too. Ending the API session is no tool of the model's.
    void sessionYesCoversOnlyReading()
    {
        openPanel();
        BoxAnswerer boxes({Button::YesToAll, Button::Yes, Button::No, Button::No, Button::No});
        const auto run = [&](const char *tool, const QByteArray &arguments) {
            return executeTool(QLatin1String(tool), object(arguments))
                .value(QStringLiteral("ok"))
                .toBool();
        };
        QVERIFY(run("readFaultCodes", R"({"ecu":"MSD80"})"));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(run("execJob", R"({"ecu":"MSD80","jobName":"STATUS_UBATT"})"));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(run("clearFaultCodes", R"({"ecu":"MSD80"})")); // Yes, this once
        QVERIFY(!run("clearFaultCodes", R"({"ecu":"MSD80"})")); // asked again: No
        QVERIFY(!run("execJob", R"({"ecu":"MSD80","jobName":"STEUERN_LUEFTER"})"));
        QVERIFY(!run("apiEnd", "{}")); // UNKNOWN_TOOL, nothing asked
        QVERIFY(!run("setConfig", R"({"key":"TraceSize","value":"4"})"));
        QCOMPARE(boxes.boxes.size(), 5);
        QVERIFY(boxes.boxes.at(1).contains(QStringLiteral("erases the stored fault codes")));
        QVERIFY(boxes.boxes.at(2).contains(QStringLiteral("erases the stored fault codes")));
        QVERIFY(boxes.boxes.at(3).contains(QStringLiteral("STEUERN_LUEFTER")));
        // Only the Yes-once clearing ran its job; the refused calls ran nothing.
        QCOMPARE(m_world->api.jobsRun(),
            (QStringList{"MSD80,FS_LESEN_DETAIL,", "MSD80,STATUS_UBATT,", "MSD80,FS_LOESCHEN,"}));
        QCOMPARE(m_world->api.count("apiEnd"), 0);
    }

    // Clearing asks even with the box ticked by the user.
    void clearingAlwaysAsks()
    {
        openPanel();
        child<QCheckBox>("allowEcuCheck")->setChecked(true);
        BoxAnswerer boxes({Button::No});
        const QJsonObject result
            = executeTool(QStringLiteral("clearFaultCodes"), object(R"({"ecu":"MSD80"})"));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(result.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("code"))
                     .toString(),
            QStringLiteral("PERMISSION_DENIED"));
        QCOMPARE(m_world->api.count("apiJob"), 0);
    }

    // A refusal in the loop: the model receives PERMISSION_DENIED as the tool's result and the
    // transcript shows the system line.
    void refusalReachesTheModel()
    {
        openPanel();
        m_world->server.queueReply(
            Chat, answer(QString(), {{"clearFaultCodes", R"({"ecu":"MSD80"})"}}, 1));
        m_world->server.queueReply(Chat, answer(QStringLiteral("I did not clear anything.")));
        BoxAnswerer boxes({Button::No});
        type(QStringLiteral("Clear the faults"));
        QTRY_VERIFY(idle());
        QCOMPARE(boxes.boxes.size(), 1);
        const QJsonArray sent = messagesOf(chatRequests().at(1));
        const QJsonObject result
            = object(sent.last().toObject().value(QStringLiteral("content")).toString().toUtf8());
        QCOMPARE(result.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("message"))
                     .toString(),
            QStringLiteral("User denied permission for clearFaultCodes. Do not retry. Explain what "
                           "the tool would "
                           "have done instead."));
        QVERIFY(transcript().contains(
            QStringLiteral("Denied: clearFaultCodes() \u2014 not permitted")));
        QCOMPARE(m_world->api.count("apiJob"), 0);
    }

    // The arguments of the permission question are shown as text: markup from the model is not
    // rendered.
    void questionShowsArgumentsAsText()
    {
        openPanel();
        QString format;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                format = box->textFormat() == Qt::PlainText ? QStringLiteral("plain")
                                                            : QStringLiteral("rich");
                box->button(QMessageBox::No)->click();
            }
        });
        probe.start(10);
        executeTool(QStringLiteral("setConfig"),
            object(R"({"key":"<b>EcuPath</b>","value":"<img src=x>"})"));
        QCOMPARE(format, QStringLiteral("plain"));
    }
};

QTEST_MAIN(TstAiChatLoop)
#include "tst_aichatloop.moc"
