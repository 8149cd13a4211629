// A session query from an outside caller (morva_get_session over a real MCP server on 127.0.0.1,
// getSession as the AI chat's tool) on today's day file of a million executions, built in the
// test's folder with the program's own schema: the query runs on a worker thread while the GUI
// thread (the test's) keeps serving a 5 ms timer. The test holds the day file locked once the
// query has begun, and lets it go only after the timer has fired twenty times more: a query on the
// GUI thread would hold the timer until the lock's wait gave up.

#include "ai/chatsession.h"

#include "fakeediabasapi.h"
#include "guigapmeter.h"
#include "logcapture.h"
#include "logging/sessiondatabase.h"
#include "onetoolmodel.h"
#include "rawhttpclient.h"
#include "scriptingmcpserver.h"
#include "scripting/scriptingservice.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString kToken = QStringLiteral("s3cret-token_0123456789");
const QString Writer = QStringLiteral("test-writer");
constexpr int Executions = 1000000;
constexpr int HangMs = 120000;
// The product's promise: while the query waits for the day file, the GUI thread only shows, and
// its longest stretch away from its event loop stays below what a user sees as a stop. GuiGapMeter
// takes off the thread's own waits for a processor, but not what a loaded machine does to it
// otherwise (a lock held by a thread that waits for a processor, a slower page fault): at 4x load
// a stretch of 105 ms was seen. So the bound stretches with the wait factor; a GUI thread that
// waited for the query itself never gets its 20 ticks, and the test hangs up on that instead.
qint64 guiGapLimitMs()
{
    return morvatest::waitBound(100);
}

} // namespace

class TstSessionQueryThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void mcpSessionQueryLeavesTheGuiThreadFree();
    void aiSessionQueryLeavesTheGuiThreadFree();
    void aiStopOrClearWhileTheQueryWaits_data();
    void aiStopOrClearWhileTheQueryWaits();

private:
    // Locks the day file, before the query is asked for and before the GUI thread is measured:
    // taking the lock may wait in SQLite's busy handler (sleeps of 1, 2, 5, 10 ... ms) for a reader
    // that is still closing the query before, and that wait is the test's, not the program's.
    void lockDayFile();
    // Holds the day file until the query has begun and the GUI thread has served twenty more
    // timeouts, then lets it go.
    void holdDayFileWhileTheQueryWaits(const GuiGapMeter &gaps, const LogCapture &log);
    // The samples of a getSession answer, checked: the hundred newest, newest first.
    void checkSamples(const QJsonObject &answer);

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<ScriptingService> m_service;
    std::unique_ptr<QSqlQuery> m_lock;
};

void TstSessionQueryThread::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_settings = std::make_unique<SettingsFolder>();
    SessionDatabase::setFolder(m_dir.path());

    // The program's schema without its journal mode: in the default journal a lock the test takes
    // keeps every reader out, which is what the test needs.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Writer);
    db.setDatabaseName(SessionDatabase::dayFilePath());
    QVERIFY(db.open());
    QSqlQuery query(db);
    for (const QString &sql : SessionDatabase::schemaStatements())
        QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
    QVERIFY(db.transaction());
    QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertJob)));
    for (const QVariant &value : QVariantList{QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"),
             QString(), qint64(1772323200000), 0, 0, QString(), QStringLiteral("queue")})
        query.addBindValue(value);
    QVERIFY(query.exec());
    QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertDefinition)));
    for (const QVariant &value : QVariantList{1, 0, QStringLiteral("STAT_COUNTER"), QString()})
        query.addBindValue(value);
    QVERIFY(query.exec());
    QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertExecution)));
    for (int i = 0; i < Executions; ++i) {
        query.bindValue(0, 1);
        query.bindValue(1, i);
        query.bindValue(2, 1772323200000 + qint64(i));
        query.bindValue(3, QStringLiteral("[%1]").arg(i));
        QVERIFY(query.exec());
    }
    QVERIFY(db.commit());

    m_api = std::make_unique<FakeEdiabasApi>();
    m_service = std::make_unique<ScriptingService>(*m_api);
    m_lock = std::make_unique<QSqlQuery>(db);
}

void TstSessionQueryThread::cleanupTestCase()
{
    m_lock.reset();
    QSqlDatabase::database(Writer, false).close();
    QSqlDatabase::removeDatabase(Writer);
    SessionDatabase::setFolder(QString());
    m_service.reset();
}

// A test that failed while it held the day file lets it go for the next.
void TstSessionQueryThread::cleanup()
{
    if (m_lock)
        m_lock->exec(QStringLiteral("ROLLBACK"));
}

void TstSessionQueryThread::lockDayFile()
{
    QVERIFY2(
        m_lock->exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(m_lock->lastError().text()));
}

void TstSessionQueryThread::holdDayFileWhileTheQueryWaits(
    const GuiGapMeter &gaps, const LogCapture &log)
{
    // The lock came first; the query begins with a log line, before it opens the file.
    QTRY_VERIFY2_WITH_TIMEOUT(!log.linesStartingWith(QStringLiteral("getSession ")).isEmpty(),
        "the query never began", HangMs);
    const int from = gaps.ticks();
    QTRY_VERIFY_WITH_TIMEOUT(gaps.ticks() >= from + 20, HangMs);
    QVERIFY(m_lock->exec(QStringLiteral("ROLLBACK")));
}

void TstSessionQueryThread::checkSamples(const QJsonObject &answer)
{
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(),
        QJsonDocument(answer).toJson(QJsonDocument::Compact).left(400).constData());
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("count")).toInt(), 100);
    QCOMPARE(result.value(QStringLiteral("samples"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("timestamp"))
                 .toInteger(),
        1772323200000 + Executions - 1);
}

void TstSessionQueryThread::mcpSessionQueryLeavesTheGuiThreadFree()
{
    McpToolOptions options;
    options.service = m_service.get();
    const std::unique_ptr<McpServer> server = morvatest::startScriptingMcpServer(options, kToken);
    QVERIFY(server);
    const LogCapture log(QStringLiteral("scripting.service"), log4cplus::INFO_LOG_LEVEL);

    RawHttpClient client;
    QVERIFY(client.connectTo(QHostAddress(QHostAddress::LocalHost), server->boundPort()));
    lockDayFile();
    if (QTest::currentTestFailed())
        return;
    const GuiGapMeter gaps;
    client.send(RawHttpClient::post("/mcp", server->boundPort(),
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"morva_get_session",)"
        R"("arguments":{"ecu":"DME","job":"STATUS_LESEN","limit":100}}})",
        {"Authorization: Bearer " + kToken.toUtf8(), "Accept: application/json"}));
    holdDayFileWhileTheQueryWaits(gaps, log);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(client.waitForResponses(1, HangMs));

    const RawHttpClient::Response response = client.takeResponse();
    QCOMPARE(response.status, 200);
    checkSamples(QJsonDocument::fromJson(response.body)
                     .object()
                     .value(QStringLiteral("result"))
                     .toObject()
                     .value(QStringLiteral("structuredContent"))
                     .toObject());
    QVERIFY2(gaps.longestMs() <= guiGapLimitMs(),
        qPrintable(QStringLiteral("the GUI thread waited %1 ms").arg(gaps.longestMs())));
}

void TstSessionQueryThread::aiSessionQueryLeavesTheGuiThreadFree()
{
    OneToolModel model(QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
        {QStringLiteral("name"), QStringLiteral("getSession")},
        {QStringLiteral("arguments"),
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("DME")},
                {QStringLiteral("jobName"), QStringLiteral("STATUS_LESEN")}}}});
    ChatSession session;
    session.setClient(&model);
    session.setScriptingService(m_service.get());
    QSignalSpy answered(&session, &ChatSession::answered);
    QJsonObject toolResult;
    connect(&session, &ChatSession::toolCallMade, this,
        [&toolResult](const QString &, const QJsonObject &, const QJsonObject &result) {
            toolResult = result;
        });
    const LogCapture log(QStringLiteral("scripting.service"), log4cplus::INFO_LOG_LEVEL);

    lockDayFile();
    if (QTest::currentTestFailed())
        return;
    const GuiGapMeter gaps;
    QVERIFY(session.send(QStringLiteral("How did the counter go?")));
    holdDayFileWhileTheQueryWaits(gaps, log);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, HangMs);

    checkSamples(toolResult);
    QCOMPARE(model.chats, 2); // the loop went on with the tool's answer
    QVERIFY2(gaps.longestMs() <= guiGapLimitMs(),
        qPrintable(QStringLiteral("the GUI thread waited %1 ms").arg(gaps.longestMs())));
}

void TstSessionQueryThread::aiStopOrClearWhileTheQueryWaits_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("stop") << false;
    QTest::newRow("clear") << true;
}

// The answer that comes after Stop is kept and the exchange ends without asking the model again;
// after Clear it belongs to a history that is gone and is dropped.
void TstSessionQueryThread::aiStopOrClearWhileTheQueryWaits()
{
    QFETCH(bool, clear);
    OneToolModel model(QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
        {QStringLiteral("name"), QStringLiteral("getSession")},
        {QStringLiteral("arguments"),
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("DME")},
                {QStringLiteral("jobName"), QStringLiteral("STATUS_LESEN")}}}});
    ChatSession session;
    session.setClient(&model);
    session.setScriptingService(m_service.get());
    QSignalSpy toolCalls(&session, &ChatSession::toolCallMade);
    const LogCapture log(QStringLiteral("scripting.service"), log4cplus::INFO_LOG_LEVEL);

    QVERIFY(m_lock->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QVERIFY(session.send(QStringLiteral("How did the counter go?")));
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.linesStartingWith(QStringLiteral("getSession ")).isEmpty(), HangMs);
    QVERIFY(session.isRunningTools());
    if (clear)
        session.clear();
    else
        session.stop();
    QVERIFY(m_lock->exec(QStringLiteral("ROLLBACK")));
    QTRY_VERIFY_WITH_TIMEOUT(!session.isRunningTools(), HangMs);

    QCOMPARE(model.chats, 1);
    QCOMPARE(toolCalls.size(), clear ? 0 : 1);
    QStringList roles;
    for (const LLMMessage &message : session.history())
        roles << message.role;
    QCOMPARE(roles, clear ? QStringList() : (QStringList{"user", "assistant", "tool"}));
}

QTEST_MAIN(TstSessionQueryThread)
#include "tst_sessionquerythread.moc"
