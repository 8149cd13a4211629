// The MCP server with its real tool set, driven by the official MCP TypeScript SDK on the system's
// Node over streamable HTTP on 127.0.0.1: the handshake, the tool list in name order, a tool call
// whose structuredContent is the scripting service's envelope, and an unknown tool.

#include "remote/mcpserver.h"

#include "catalog/prgutils.h"
#include "scripting/scriptingservice.h"

#include "prgwriter.h"
#include "settingsfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TstMcpSdkClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sdkClientListsAndCalls();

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
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QStringLiteral("sdk-test-token");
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

QTEST_GUILESS_MAIN(TstMcpSdkClient)
#include "tst_mcpsdkclient.moc"
