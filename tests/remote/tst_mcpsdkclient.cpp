// The MCP server with its real tool set, driven by the official MCP TypeScript SDK on the system's
// Node over streamable HTTP on 127.0.0.1: the handshake, the tool list in name order, a tool call
// whose structuredContent is the scripting service's envelope, and an unknown tool; then a server
// with prompts, resources and a tool answering content items, asked by a strict SDK client; then a
// call under way with its progress while sixteen other SDK clients ping, cancelled by its client.

#include "remote/mcpserver.h"

#include "catalog/prgutils.h"
#include "remote/mcpcatalog.h"
#include "scripting/scriptingservice.h"

#include "prgwriter.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// On 127.0.0.1, a port the system chooses, with a token.
McpServerConfig loopbackConfig()
{
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QStringLiteral("sdk-test-token");
    return config;
}

} // namespace

class TstMcpSdkClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sdkClientListsAndCalls();
    void sdkClientUsesTheCatalog();
    void sdkClientsPingWhileACallRunsThenCancelIt();

private:
    QString m_node;
    QString m_clientDir;
    QTemporaryDir m_ecuDir;
};

void TstMcpSdkClient::initTestCase()
{
    m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!m_node.isEmpty(), "node is not on PATH");
    m_clientDir = morvatest::sourceDir() + QStringLiteral("/tests/remote/mcpclient");
    QVERIFY2(QFile::exists(m_clientDir
                 + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")),
        "the MCP SDK is not installed: run scripts/install-deps.sh (npm ci in "
        "tests/remote/mcpclient)");
    QVERIFY(m_ecuDir.isValid());
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Engine"));
    writer.addJob(QStringLiteral("IDENT"));
    writer.addJob(QStringLiteral("STATUS_LESEN"));
    QVERIFY(writer.writeFile(m_ecuDir.filePath(QStringLiteral("MSD80.prg"))));
    PRGUtils::instance()->setEcuPath(m_ecuDir.path());
}

void TstMcpSdkClient::sdkClientListsAndCalls()
{
    SettingsFolder settings;
    const McpServerConfig config = loopbackConfig();
    McpServer server(config);
    QVERIFY(server.start());

    QProcess node;
    node.setWorkingDirectory(m_clientDir);
    node.start(m_node,
        {QStringLiteral("mcpclient.mjs"), server.url(), config.bearerToken,
            QStringLiteral("morva_list_jobs"), QStringLiteral(R"({"ecu":"MSD80"})"),
            QStringLiteral("morva_no_such_tool"), QStringLiteral("{}")});
    // The server answers on this thread: wait without blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 60000);
    const QByteArray errors = node.readAllStandardError();
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, errors.constData());
    const QJsonObject seen = QJsonDocument::fromJson(node.readAllStandardOutput()).object();

    QCOMPARE(
        seen.value("serverVersion").toObject().value("name").toString(), QStringLiteral("morva"));
    QStringList names;
    QStringList expected;
    for (const QJsonValue &tool : seen.value("tools").toArray())
        names << tool.toObject().value("name").toString();
    for (const McpTool &tool : server.registry().list())
        expected << tool.name;
    QCOMPARE(names, expected);
    QVERIFY(names.contains(QStringLiteral("morva_list_jobs"))
        && names.contains(QStringLiteral("morva_list_ecus")));
    QCOMPARE(seen.value("tools")
                 .toArray()
                 .first()
                 .toObject()
                 .value("annotations")
                 .toObject()
                 .value("readOnlyHint"),
        QJsonValue(true));

    const QJsonArray calls = seen.value("calls").toArray();
    QCOMPARE(calls.size(), 2);
    const QJsonObject listJobs = calls.at(0).toObject();
    QCOMPARE(listJobs.value("isError"), QJsonValue(false));
    QCOMPARE(listJobs.value("structuredContent").toObject(),
        ScriptingService::instance()->listJobs(QStringLiteral("MSD80")));
    QCOMPARE(listJobs.value("structuredContent")
                 .toObject()
                 .value("result")
                 .toObject()
                 .value("count")
                 .toInt(),
        2);
    const QJsonObject unknown = calls.at(1).toObject();
    QCOMPARE(unknown.value("isError"), QJsonValue(true));
    QCOMPARE(unknown.value("content").toArray().first().toObject().value("text").toString(),
        QStringLiteral("Unknown tool: morva_no_such_tool"));
}

void TstMcpSdkClient::sdkClientUsesTheCatalog()
{
    SettingsFolder settings;
    const McpServerConfig config = loopbackConfig();
    McpToolRegistry tools;
    McpTool items;
    items.name = QStringLiteral("items");
    items.description = QStringLiteral("answers an image");
    items.inputSchema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}};
    items.answersContent = true;
    items.handler = McpTool::answeringNow([](const QJsonObject &) {
        return QJsonDocument::fromJson(
            R"({"content":[{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"}]})")
            .object();
    });
    tools.registerTool(items);
    McpTool reports = items;
    reports.name = QStringLiteral("reports");
    reports.handler = [](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
        call.progress(1, 2);
        call.log(QStringLiteral("warning"), QStringLiteral("half done"));
        call.log(QStringLiteral("info"), QStringLiteral("below the client's level"));
        QTimer::singleShot(0, [reply] {
            reply(
                QJsonDocument::fromJson(R"({"content":[{"type":"text","text":"done"}]})").object());
        });
    };
    tools.registerTool(reports);
    McpTool asks = items;
    asks.name = QStringLiteral("asks");
    asks.handler = [](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
        call.ask(QStringLiteral("elicitation/create"),
            QJsonDocument::fromJson(R"({"message":"Clear the fault memory?","requestedSchema":{
                "type":"object","properties":{"said":{"type":"string"}}}})")
                .object(),
            [reply](const QJsonObject &answer) {
                reply(QJsonObject{{QStringLiteral("content"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"),
                            QString::fromUtf8(
                                QJsonDocument(answer).toJson(QJsonDocument::Compact))}}}}});
            });
    };
    tools.registerTool(asks);
    McpServer server(config, tools);
    McpCatalog &catalog = server.catalog();
    catalog.addPrompt(McpPrompt{QStringLiteral("greet"), QStringLiteral("Greets someone"),
        {McpPromptArgument{QStringLiteral("name"), QStringLiteral("who"), true,
            {QStringLiteral("Anna"), QStringLiteral("Anton"), QStringLiteral("Bernd")}}},
        [](const QHash<QString, QString> &arguments) {
            return QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                {QStringLiteral("content"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"),
                            QStringLiteral("Hello %1")
                                .arg(arguments.value(QStringLiteral("name")))}}}}};
        }});
    catalog.addResource(McpResource{QStringLiteral("morva://notes"), QStringLiteral("Notes"),
        QStringLiteral("what was noted"), QStringLiteral("text/plain"), [](const QString &uri) {
            return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
                {QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                {QStringLiteral("text"), QStringLiteral("noted")}}};
        }});
    McpResourceTemplate jobs;
    jobs.uriTemplate = QStringLiteral("morva://ecu/{name}/jobs");
    jobs.name = QStringLiteral("Jobs");
    jobs.reader = [](const QString &uri, const QHash<QString, QString> &parts) {
        return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri},
            {QStringLiteral("text"),
                QStringLiteral("jobs of ") + parts.value(QStringLiteral("name"))}}};
    };
    catalog.addResourceTemplate(jobs);
    QVERIFY(server.start());

    QProcess node;
    node.setWorkingDirectory(m_clientDir);
    node.start(m_node, {QStringLiteral("mcpcatalogclient.mjs"), server.url(), config.bearerToken});
    QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 60000);
    const QByteArray errors = node.readAllStandardError();
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, errors.constData());
    const QJsonObject seen = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    const auto result = [&seen](const char *key) {
        return seen.value(QLatin1String(key)).toObject().value(QStringLiteral("result")).toObject();
    };
    const auto error = [&seen](const char *key) {
        return seen.value(QLatin1String(key)).toObject().value(QStringLiteral("error")).toObject();
    };

    QCOMPARE(seen.value("capabilities").toObject().keys(),
        QStringList({QStringLiteral("completions"), QStringLiteral("logging"),
            QStringLiteral("prompts"), QStringLiteral("resources"), QStringLiteral("tools")}));
    QCOMPARE(result("setLevel"), QJsonObject());
    QCOMPARE(server.handler().logLevel(), QStringLiteral("warning"));
    QCOMPARE(result("prompts").value("prompts").toArray(), catalog.promptList());
    QCOMPARE(result("prompt")
                 .value("messages")
                 .toArray()
                 .first()
                 .toObject()
                 .value("content")
                 .toObject()
                 .value("text")
                 .toString(),
        QStringLiteral("Hello Anna"));
    QCOMPARE(error("promptWithout").value("code").toInt(), -32602);
    QCOMPARE(result("completion").value("completion").toObject().value("values").toArray(),
        QJsonArray({QStringLiteral("Anna"), QStringLiteral("Anton")}));
    QCOMPARE(result("resources").value("resources").toArray(), catalog.resourceList());
    QCOMPARE(result("templates").value("resourceTemplates").toArray(), catalog.templateList());
    QCOMPARE(result("read").value("contents").toArray().first().toObject().value("text").toString(),
        QStringLiteral("noted"));
    QCOMPARE(result("readTemplate")
                 .value("contents")
                 .toArray()
                 .first()
                 .toObject()
                 .value("text")
                 .toString(),
        QStringLiteral("jobs of MSD80"));
    QCOMPARE(error("readUnknown").value("code").toInt(), -32002);
    // Updates are never sent, so the server does not offer subscriptions and a strict client does
    // not ask.
    QVERIFY(!error("subscribe").isEmpty());
    QVERIFY(server.handler().subscriptions().isEmpty());
    const QJsonObject image = result("tool").value("content").toArray().first().toObject();
    QCOMPARE(image.value("type").toString(), QStringLiteral("image"));
    QCOMPARE(image.value("mimeType").toString(), QStringLiteral("image/png"));
    QVERIFY(!result("tool").value("isError").toBool());
    // Told on the stream of the call's own answer: the progress and the message at the client's
    // level, before the answer.
    QCOMPARE(
        result("reports").value("content").toArray().first().toObject().value("text").toString(),
        QStringLiteral("done"));
    QCOMPARE(
        seen.value("progress").toArray(), QJsonArray({QJsonObject{{"progress", 1}, {"total", 2}}}));
    // Asked on the call's stream; the client's reply came back to the tool while its call waited.
    QCOMPARE(seen.value("asked").toArray().first().toObject().value("message").toString(),
        QStringLiteral("Clear the fault memory?"));
    QCOMPARE(result("asks").value("content").toArray().first().toObject().value("text").toString(),
        QStringLiteral(
            R"({"result":{"action":"accept","content":{"said":"Clear the fault memory?"}}})"));
    QCOMPARE(seen.value("logged").toArray(),
        QJsonArray(
            {QJsonObject{{"level", "warning"}, {"logger", "morva"}, {"data", "half done"}}}));
}

// The tool "hold" reports five steps and then holds its call until the call is cancelled: the
// SDK client that called it gets the steps in order, and its cancellation stops the tool's work;
// sixteen other SDK clients' pings, one after another, are answered within 100 ms each meanwhile
// (sixteen at once are timed too, but that time is mostly the one Node thread's).
void TstMcpSdkClient::sdkClientsPingWhileACallRunsThenCancelIt()
{
    SettingsFolder settings;
    const McpServerConfig config = loopbackConfig();
    McpToolRegistry tools;
    McpTool hold;
    hold.name = QStringLiteral("hold");
    hold.description = QStringLiteral("holds its call until it is cancelled");
    hold.inputSchema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}};
    CommandCancellationPtr held;
    QString stoppedFor;
    bool answered = false;
    hold.handler
        = [&](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
              for (int step = 1; step <= 5; ++step)
                  call.progress(step, 10);
              held = call.cancellation;
              call.cancellation->onCancelled([&, reply] {
                  stoppedFor = held->reason();
                  QTimer::singleShot(0, [&answered, reply] {
                      answered = true;
                      reply(QJsonObject{{QStringLiteral("ok"), false}});
                  });
              });
          };
    tools.registerTool(hold);
    McpServer server(config, std::move(tools));
    QVERIFY(server.start());

    QProcess node;
    node.setWorkingDirectory(m_clientDir);
    node.start(m_node, {QStringLiteral("mcpcancelclient.mjs"), server.url(), config.bearerToken});
    // The server answers on this thread: wait without blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 60000);
    const QByteArray errors = node.readAllStandardError();
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, errors.constData());
    const QJsonObject seen = QJsonDocument::fromJson(node.readAllStandardOutput()).object();

    QCOMPARE(seen.value("progress").toArray(), QJsonArray({1, 2, 3, 4, 5}));
    // 100 ms on the machine the suite was written for; a suite run on a machine loaded beyond it
    // stretches the bound with its waits.
    const double bound = 100.0 * morvatest::waitFactor();
    const QJsonArray pings = seen.value("pings").toArray();
    qInfo("ping round trips (ms): %s; all sixteen at once: %.1f ms",
        QJsonDocument(pings).toJson(QJsonDocument::Compact).constData(),
        seen.value("together").toDouble());
    QCOMPARE(pings.size(), 16);
    for (const QJsonValue &ping : pings)
        QVERIFY2(ping.toDouble() <= bound, qPrintable(QString::number(ping.toDouble())));
    // The SDK rejects the call it cancelled itself; no answer of the server ended it.
    const QString outcome = seen.value("outcome").toString();
    QVERIFY2(outcome.startsWith(QStringLiteral("rejected: "))
            && outcome.endsWith(QStringLiteral("the user stopped it")),
        qPrintable(outcome));
    QVERIFY(held);
    // The SDK both sends notifications/cancelled and ends the call's stream; whichever the server
    // reads first cancels the call.
    QVERIFY2(stoppedFor == QLatin1String("the user stopped it")
            || stoppedFor == QLatin1String("the client went away"),
        qPrintable(stoppedFor));
    QTRY_VERIFY(answered);
    QTRY_COMPARE(server.requestsInFlight(), 0);
}

QTEST_GUILESS_MAIN(TstMcpSdkClient)
#include "tst_mcpsdkclient.moc"
