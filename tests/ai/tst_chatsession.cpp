// The conversation without a window: a scripted model (a client that answers from a list, through
// the event loop as a real one does) and the tools on the scripted EDIABAS API. The exchange of one
// message, tool steps and their results in the history, the tool-step limit with its summary
// requests, the permission callback, and Stop and Clear against a late answer.

#include "ai/chatsession.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptingservice.h"

#include "chathistory.h"
#include "fakeediabasapi.h"
#include "settingsfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// Answers each chat with the next scripted reply, from the event loop; with none left it stays
// silent (the request is on its way). Records every history it was sent.
class ScriptedModel : public LLMClient
{
public:
    ScriptedModel()
        : LLMClient("ai.test", nullptr)
    {
    }

    QList<LLMAssistantReply> replies;
    QList<QList<LLMMessage>> requests;
    int cancels = 0;

    void setModel(const QString &) override { }
    void setSystemPrompt(const QString &) override { }
    void setTools(const QJsonArray &) override { }
    void listModels() override { }
    QString providerName() const override { return QStringLiteral("scripted"); }
    void cancel() override { ++cancels; }
    void chat(const QList<LLMMessage> &history) override
    {
        requests << history;
        if (replies.isEmpty())
            return;
        QMetaObject::invokeMethod(
            this, [this, reply = replies.takeFirst()] { emit responseReceived(reply); },
            Qt::QueuedConnection);
    }
};

LLMAssistantReply text(const QString &content)
{
    return LLMAssistantReply{content, {}};
}

// A reply asking for the tools named, with ids "c<step>_<i>".
LLMAssistantReply tools(const QStringList &names, int step = 0)
{
    LLMAssistantReply reply;
    for (qsizetype i = 0; i < names.size(); ++i)
        reply.toolCalls.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("c%1_%2").arg(step).arg(i)},
            {QStringLiteral("name"), names.at(i)}, {QStringLiteral("arguments"), QJsonObject{}}});
    return reply;
}

using chathistory::errorCode;
using chathistory::roles;

} // namespace

class TstChatSession : public QObject
{
    Q_OBJECT

    struct World
    {
        SettingsFolder folder;
        FakeEdiabasApi api;
        ScriptingService service{api};
        ScriptedModel model;
        ChatSession session;
        QStringList shown; // "role: text" of each message, "tool: name" of each tool call
        QStringList statuses;
    };
    std::unique_ptr<World> m_world;

private slots:
    void init()
    {
        m_world = std::make_unique<World>();
        m_world->api.script("*", "*", {FakeEdiabasApi::Run()});
        ChatSession &session = m_world->session;
        session.setClient(&m_world->model);
        session.setScriptingService(&m_world->service);
        connect(&session, &ChatSession::messageAdded, this,
            [this](const QString &role, const QString &text) {
                m_world->shown << role + QStringLiteral(": ") + text;
            });
        connect(&session, &ChatSession::toolCallMade, this,
            [this](const QString &name) { m_world->shown << QStringLiteral("tool: ") + name; });
        connect(&session, &ChatSession::statusChanged, this,
            [this](const QString &status) { m_world->statuses << status; });
    }

    void cleanup() { m_world.reset(); }

    void plainAnswer()
    {
        QSignalSpy answered(&m_world->session, &ChatSession::answered);
        m_world->model.replies = {text(QStringLiteral("Hello back"))};
        QVERIFY(m_world->session.send(QStringLiteral("Hello")));
        QVERIFY(m_world->session.isWaiting());
        // One exchange at a time.
        QVERIFY(!m_world->session.send(QStringLiteral("Again")));
        QTRY_COMPARE(answered.size(), 1);
        QVERIFY(!m_world->session.isWaiting());
        QCOMPARE(roles(m_world->session.history()), (QStringList{"user", "assistant"}));
        QCOMPARE(m_world->shown, (QStringList{"user: Hello", "assistant: Hello back"}));
        QCOMPARE(m_world->statuses, (QStringList{"Waiting for LLM...", QString()}));
        QCOMPARE(m_world->model.requests.size(), 1);
    }

    void emptyOrWithoutClientSendsNothing()
    {
        QVERIFY(!m_world->session.send(QString()));
        m_world->session.setClient(nullptr);
        QVERIFY(!m_world->session.send(QStringLiteral("Hello")));
        QCOMPARE(m_world->model.requests.size(), 0);
        QVERIFY(!m_world->session.hasConversation());
    }

    // The tools run in order, each result goes into the history under its call's id, and the next
    // request carries them.
    void toolStep()
    {
        QSignalSpy answered(&m_world->session, &ChatSession::answered);
        m_world->model.replies
            = {tools({"getApiState", "getApiState"}, 1), text(QStringLiteral("All fine"))};
        m_world->session.send(QStringLiteral("State?"));
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(roles(m_world->session.history()),
            (QStringList{
                "user", "assistant", "tool:getApiState", "tool:getApiState", "assistant"}));
        QCOMPARE(m_world->session.history().at(3).toolCallId, QStringLiteral("c1_1"));
        QCOMPARE(m_world->model.requests.size(), 2);
        QCOMPARE(m_world->model.requests.at(1).size(), 4);
        QCOMPARE(m_world->shown,
            (QStringList{
                "user: State?", "tool: getApiState", "tool: getApiState", "assistant: All fine"}));
        QVERIFY(m_world->statuses.contains(QStringLiteral("Executing: getApiState() [step 1]")));
        QVERIFY(m_world->statuses.contains(QStringLiteral("Waiting for LLM... [step 2]")));
    }

    // A model that keeps asking for tools: the steps up to the limit run, then a summary is asked
    // for; after the last notice the exchange ends with an error. Calls not run are answered.
    void toolStepLimit_data()
    {
        QTest::addColumn<int>("steps");
        QTest::newRow("one step") << 1;
        QTest::newRow("three steps") << 3;
    }

    void toolStepLimit()
    {
        QFETCH(int, steps);
        OutsideActionLog *record = OutsideActionLog::instance();
        record->flushAll();
        const qint64 before = record->recent().isEmpty()
            ? 0
            : record->recent().constLast().value(QStringLiteral("seq")).toInteger();
        m_world->session.setMaxToolSteps(steps);
        for (int i = 0; i < steps + 1 + ChatSession::MaxLimitNotices; ++i)
            m_world->model.replies << tools({"getApiState"}, i);
        m_world->session.send(QStringLiteral("Loop"));
        QTRY_VERIFY(m_world->model.replies.isEmpty() && !m_world->session.isWaiting());
        QCOMPARE(m_world->model.requests.size(), steps + 1 + ChatSession::MaxLimitNotices);
        QCOMPARE(m_world->shown.count(QStringLiteral("tool: getApiState")), steps);
        QCOMPARE(m_world->shown.count(QStringLiteral(
                     "system: Tool call limit reached \u2014 requesting summary...")),
            ChatSession::MaxLimitNotices);
        QVERIFY(m_world->shown.constLast().startsWith(
            QLatin1String("error: The model still asked for tools")));
        QCOMPARE(errorCode(m_world->session.history().constLast()),
            QStringLiteral("TOOL_LIMIT_REACHED"));
        // Each call answered without running it is in the record, as the model asked for it.
        int unrun = 0;
        for (const LLMMessage &entry : m_world->session.history())
            unrun += entry.role == QLatin1String("tool")
                && errorCode(entry) == QLatin1String("TOOL_LIMIT_REACHED");
        QVERIFY(unrun > 1);
        record->flushAll();
        int recorded = 0;
        for (const QJsonObject &entry : record->recent()) {
            if (entry.value(QStringLiteral("seq")).toInteger() > before
                && entry.value(QStringLiteral("outcome")).toString()
                    == QLatin1String("TOOL_LIMIT_REACHED")) {
                QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("ai"));
                QCOMPARE(entry.value(QStringLiteral("operation")).toString(),
                    QStringLiteral("getApiState"));
                recorded += qMax(1, entry.value(QStringLiteral("repeated")).toInt());
            }
        }
        QCOMPARE(recorded, unrun);
        // The next message starts counting again.
        m_world->model.replies = {tools({"getApiState"}), text(QStringLiteral("done"))};
        m_world->session.send(QStringLiteral("Once more"));
        QTRY_VERIFY(m_world->shown.constLast() == QLatin1String("assistant: done"));
    }

    void toolStepsAtLeastOne()
    {
        m_world->session.setMaxToolSteps(0);
        QCOMPARE(m_world->session.maxToolSteps(), 1);
    }

    // The callback is asked for every call; a No answers that call as denied and says so, and
    // when the reply asks for more calls, says once that each of them is still asked.
    void permissionCallback_data()
    {
        QTest::addColumn<QList<bool>>("answers"); // one call of the reply per answer
        QTest::addColumn<QStringList>("systemLines");
        const QString denied = QStringLiteral("Denied: getApiState() \u2014 not permitted");
        QTest::newRow("allowed") << QList<bool>{true} << QStringList();
        QTest::newRow("denied") << QList<bool>{false} << QStringList{denied};
        QTest::newRow("denied first of three")
            << QList<bool>{false, true, false}
            << QStringList{denied,
                   "The reply asks for 2 more tool call(s); each is asked on its own, and a No "
                   "refuses only that one.",
                   denied};
        QTest::newRow("denied last of two") << QList<bool>{true, false} << QStringList{denied};
    }

    void permissionCallback()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, systemLines);
        QStringList asked;
        m_world->session.setPermissionAsker([&](const QString &name, const QJsonObject &) {
            const bool allowed = answers.value(asked.size());
            asked << name;
            return allowed;
        });
        QSignalSpy answered(&m_world->session, &ChatSession::answered);
        m_world->model.replies = {tools(QStringList(answers.size(), QStringLiteral("getApiState"))),
            text(QStringLiteral("ok"))};
        m_world->session.send(QStringLiteral("State?"));
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(asked, QStringList(answers.size(), QStringLiteral("getApiState")));
        for (qsizetype i = 0; i < answers.size(); ++i) {
            const LLMMessage &result = m_world->session.history().at(2 + i);
            QCOMPARE(
                errorCode(result), answers.at(i) ? QString() : QStringLiteral("PERMISSION_DENIED"));
        }
        QStringList shownLines;
        for (const QString &line : m_world->shown) {
            if (line.startsWith(QStringLiteral("system: ")))
                shownLines << line.mid(8);
        }
        QCOMPARE(shownLines, systemLines);
    }

    // Stop or Clear while the answer is on its way: the request is withdrawn, and an answer that
    // still comes is not taken.
    void stopOrClearDropsTheLateAnswer_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("Stop") << false << QStringList{"user"};
        QTest::newRow("Clear") << true << QStringList();
    }

    void stopOrClearDropsTheLateAnswer()
    {
        QFETCH(bool, clear);
        QFETCH(QStringList, history);
        QSignalSpy controls(&m_world->session, &ChatSession::controlsChanged);
        m_world->session.send(QStringLiteral("Slow"));
        QVERIFY(m_world->session.isWaiting());
        if (clear)
            m_world->session.clear();
        else
            m_world->session.stop();
        QVERIFY(!m_world->session.isWaiting());
        QCOMPARE(m_world->model.cancels, 1);
        QCOMPARE(controls.constLast(), (QVariantList{false, false}));
        emit m_world->model.responseReceived(text(QStringLiteral("LATE")));
        QCOMPARE(roles(m_world->session.history()), history);
        QVERIFY(!m_world->shown.contains(QStringLiteral("assistant: LATE")));
        QCOMPARE(m_world->session.hasConversation(), !history.isEmpty());
        // The session takes the next message.
        m_world->model.replies = {text(QStringLiteral("fresh"))};
        QVERIFY(m_world->session.send(QStringLiteral("Next")));
        QTRY_VERIFY(!m_world->session.isWaiting());
        QCOMPARE(m_world->shown.constLast(), QStringLiteral("assistant: fresh"));
    }

    // An answer from a client other than the one asked is not taken.
    void answerOfAnotherClientIgnored()
    {
        ScriptedModel other;
        m_world->session.send(QStringLiteral("Hello"));
        m_world->session.setClient(&other);
        emit other.responseReceived(text(QStringLiteral("WRONG")));
        QVERIFY(m_world->session.isWaiting());
        QVERIFY(!m_world->shown.contains(QStringLiteral("assistant: WRONG")));
    }

    // The awaited reply's text is shown as it streams in, growing; Stop ends it (a late piece is
    // not shown), and the next request starts afresh.
    void streamedTextUntilStop()
    {
        QSignalSpy streaming(&m_world->session, &ChatSession::replyStreaming);
        ScriptedModel &model = m_world->model;
        m_world->session.send(QStringLiteral("Hello"));
        emit model.textReceived(QStringLiteral("The "));
        emit model.textReceived(QStringLiteral("coolant"));
        QCOMPARE(streaming.size(), 2);
        QCOMPARE(streaming.at(0).at(0).toString(), QStringLiteral("The "));
        QCOMPARE(streaming.at(1).at(0).toString(), QStringLiteral("The coolant"));
        m_world->session.stop();
        emit model.textReceived(QStringLiteral(" is hot"));
        QCOMPARE(streaming.size(), 2);
        // Another client's text is not this request's either.
        ScriptedModel other;
        m_world->session.setClient(&other); // heard from now on
        m_world->session.setClient(&model);
        m_world->session.send(QStringLiteral("Again"));
        emit other.textReceived(QStringLiteral("WRONG"));
        emit model.textReceived(QStringLiteral("Fresh"));
        QCOMPARE(streaming.size(), 3);
        QCOMPARE(streaming.at(2).at(0).toString(), QStringLiteral("Fresh"));
    }

    // Only the error that answers the awaited request ends the exchange; every error is shown.
    void errorEndsTheExchange()
    {
        m_world->session.send(QStringLiteral("Hello"));
        emit m_world->model.errorOccurred(QStringLiteral("HTTP 500"));
        QVERIFY(!m_world->session.isWaiting());
        QCOMPARE(m_world->shown.constLast(), QStringLiteral("error: HTTP 500"));
        QCOMPARE(roles(m_world->session.history()), QStringList{"user"});
    }
};

QTEST_GUILESS_MAIN(TstChatSession)
#include "tst_chatsession.moc"
