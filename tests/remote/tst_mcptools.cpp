// The MCP server's tool set as a client sees it through the request handler: the tool list (names,
// order, schemas, annotations), every tool called on small description files written for the test,
// its answer passed on unchanged from the scripting service, how arguments are read (defaults,
// ill-typed values), and the three tools the server answers itself over a fake module inspector
// and configuration files in a temporary folder.

#include "remote/mcprequesthandler.h"
#include "remote/mcpscriptingtools.h"
#include "remote/mcptoolregistry.h"

#include "catalog/prgutils.h"
#include "platform/ediabasinstalllayout.h"
#include "scripting/ediabassetupreader.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "fakeediabasapi.h"
#include "fakemoduleinspector.h"
#include "jsonfixture.h"
#include "logcapture.h"
#include "prgwriter.h"
#include "toolengineprg.h"
#include "waitbound.h"
#include "settingsfolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

using ServiceCall = std::function<QJsonObject(ScriptingService &)>;

using jsonfixture::compact;
using jsonfixture::object;

// The tool table in name order; morva_run_script joins it once the script runner is part of the
// build and the user allows scripts.
const QStringList kToolNames{
    "morva_api_state",
    "morva_clear_fault_codes",
    "morva_describe_job",
    "morva_get_ediabas_config",
    "morva_get_loaded_dll",
    "morva_get_session",
    "morva_list_ecus",
    "morva_list_jobs",
    "morva_list_sessions",
    "morva_list_tables",
    "morva_read_ecu_description",
    "morva_read_fault_codes",
    "morva_read_table",
    "morva_run_job",
    "morva_search_jobs",
    "morva_search_table",
    "morva_watch_live_values",
};

// Builds the expected answer for a call refused because of its arguments: a ServiceCall that
// ignores the service it is handed and returns the INVALID_ARGS envelope. The lambda captures the
// pointer and not the text, so the message has to outlive the data row; the callers pass string
// literals, which do.
ServiceCall invalidArgs(const char *message)
{
    return [message](ScriptingService &) {
        return ScriptCommandTable::errorEnvelope(
            QStringLiteral("INVALID_ARGS"), QLatin1String(message));
    };
}

// A scripted job run whose single state is APIREADY, so no busy state comes before the result.
// Called without sets it stands for a job that succeeds and returns no results, which is enough
// for a test that asks only whether the job reached EDIABAS.
FakeEdiabasApi::Run readyRun(const QList<QList<FakeEdiabasApi::Result>> &sets = {})
{
    FakeEdiabasApi::Run run;
    run.states = {APIREADY};
    run.sets = sets;
    return run;
}

// The reply of the server's road: at once, or from the event loop for a tool that answers later.
QJsonObject handled(const McpRequestHandler &handler, const QJsonObject &request)
{
    // The object is shared with the callback because the wait below can give up first. A reply
    // that arrives after this function has returned then still writes to a live object; a
    // reference to a local would dangle.
    auto reply = std::make_shared<QJsonObject>();
    handler.handleLater(request, [reply](const QJsonObject &given) { *reply = given; });
    // qWaitFor runs the event loop, which an answer posted from another thread needs to be
    // delivered here. "Not answered yet" is recognised by the object being empty, so this helper
    // suits requests whose reply has content; a JSON-RPC reply has at least its version and id.
    if (!QTest::qWaitFor([&reply] { return !reply->isEmpty(); }, morvatest::waitBound(30000)))
        qWarning("no reply to: %s", compact(request).constData());
    // After a timeout this is an empty object. Callers see no "result" in it and their comparisons
    // fail, with the warning above telling which request was left unanswered.
    return *reply;
}

} // namespace

// Makes the function type usable as a test data column and with QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace that holds the alias
// is closed.
Q_DECLARE_METATYPE(ServiceCall)

class TstMcpTools : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around each test function and
    // around each row of a data-driven one. A row may therefore change the ECU folder, the mapped
    // library or the settings files without the next row seeing it. A function ending in _data is
    // tied to its test by name alone, so both must be renamed together.
    void initTestCase();
    void init();
    void cleanup();

    void listsEveryToolInOrder();
    void toolListIsTheTable();
    void schemas_data();
    void schemas();
    void annotations();
    void runScriptOnlyWhereAllowed();
    void callsPassTheServiceAnswerOn_data();
    void callsPassTheServiceAnswerOn();
    void integerArguments_data();
    void integerArguments();

    void listEcus_data();
    void listEcus();
    void listEcusWithoutFolder();
    void listEcusSource_data();
    void listEcusSource();
    void listEcusSourceBeforeAnyLibrary();
    void loadedDll();
    void setUpToolsAreRecorded_data();
    void setUpToolsAreRecorded();
    void ediabasConfig_data();
    void ediabasConfig();

    void toolsOverEdiabas_data();
    void toolsOverEdiabas();
    void vehicleChangingJobsNeedTheSetting_data();
    void vehicleChangingJobsNeedTheSetting();
    void sessionArguments_data();
    void sessionArguments();
    void watchTellsItsProgress();

private:
    // The tool's result object ("result" of the JSON-RPC reply) for a call with these arguments.
    QJsonObject call(const QString &tool, const QJsonObject &arguments = QJsonObject());
    void writeEdiabasLib(const QByteArray &appSettings);

    // Holds ENGINE.prg, written once in initTestCase() and shared by the tests. A test that needs
    // other description files points PRGUtils at a folder of its own and leaves this one alone;
    // init() points it back.
    QTemporaryDir m_ecuDir;
    // Kept by value because the handler is given its address. init() assigns a new registry into
    // the same object, so the address stays the same while the tools of the previous test are
    // dropped.
    McpToolRegistry m_registry;
    std::unique_ptr<McpRequestHandler> m_handler;
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeModuleInspector> m_inspector;
    std::unique_ptr<FakeEdiabasApi> m_api;
    // Built over a reference to *m_api and handed to the tools as a raw pointer. It must therefore
    // go before the fake API and must outlive any call made through m_handler.
    std::unique_ptr<ScriptingService> m_service;
};

void TstMcpTools::initTestCase()
{
    QVERIFY(m_ecuDir.isValid());
    // Seventy jobs that all mention the keyword, for the bounded job search.
    QString error;
    // Seventy is more than the default of 30 hits for morva_search_jobs and less than the 100 one
    // row asks for, so the tests can tell a default limit, an explicit limit and "everything there
    // is" apart. Another count has to keep to that range, and the 70 expected in
    // integerArguments_data() has to follow it.
    QVERIFY2(morvatest::toolEngine(70).writeFile(
                 m_ecuDir.filePath(QStringLiteral("ENGINE.prg")), &error),
        qPrintable(error));
}

// Builds the chain of one test from the bottom up: settings folder and fakes, the service over the
// fake API, the registry whose tools call that service, and the handler over the registry. Each
// part takes a pointer or reference to an earlier one, so the order can't be changed freely. No
// permission is set in the options, so the default registry offers no script tool and refuses jobs
// that change the vehicle.
void TstMcpTools::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    m_inspector = std::make_unique<FakeModuleInspector>();
    // Together with the empty list of fixed install folders, this keeps an EDIABAS that is set up
    // on the machine running the tests from deciding what the configuration tools answer.
    qunsetenv("EDIABAS_CONFIG_DIR");
    platform::EdiabasInstallLayout::setFixedInstallFolders({});
    // The ECU folder is held by a singleton that outlives the test, and several tests move it to a
    // folder of their own or to one that doesn't exist. Setting it for each test is what keeps
    // them independent of the order they run in.
    PRGUtils::instance()->setEcuPath(m_ecuDir.path());
    m_api = std::make_unique<FakeEdiabasApi>();
    m_service = std::make_unique<ScriptingService>(*m_api);
    McpToolOptions options;
    options.service = m_service.get();
    m_registry = McpToolRegistry();
    registerScriptingTools(m_registry, options);
    m_handler = std::make_unique<McpRequestHandler>(&m_registry);
}

// Takes the parts down from user to used: the handler before the service its tools call, the
// service before the API it refers to. The settings folder goes last, when nothing built over it
// by init() is left. The fixed install folders are global state and are put back here.
void TstMcpTools::cleanup()
{
    m_handler.reset();
    m_service.reset();
    m_api.reset();
    m_inspector.reset();
    platform::EdiabasInstallLayout::resetFixedInstallFolders();
    m_folder.reset();
}

// Sends a tools/call through the same handleLater() road a client's request takes, with a fixed id
// since one call is made at a time. A tool that fails still has a "result", with isError set. If
// the handler answers with a JSON-RPC error instead, the returned object is empty, and a caller
// comparing isError with true or false fails, because a missing value equals neither.
QJsonObject TstMcpTools::call(const QString &tool, const QJsonObject &arguments)
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1}, {QStringLiteral("method"), QStringLiteral("tools/call")},
        {QStringLiteral("params"),
            QJsonObject{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}}}};
    const QJsonObject reply = handled(*m_handler, request);
    if (!reply.contains(QStringLiteral("result")))
        qWarning("no result: %s", compact(reply).constData());
    return reply.value(QStringLiteral("result")).toObject();
}

// Lays out an EdiabasLib installation below the settings folder: a library file with its
// configuration beside it, holding the given lines inside appSettings. The three bytes of the
// library can't be loaded; the fake inspector is what reports the file as mapped into the process.
// An empty argument gives a valid configuration without any setting.
void TstMcpTools::writeEdiabasLib(const QByteArray &appSettings)
{
    QVERIFY(m_folder->write(QStringLiteral("lib/libapi64.so"), "ELF"));
    QVERIFY(m_folder->write(QStringLiteral("lib/EdiabasLib.config"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n<appSettings>\n" + appSettings
            + "</appSettings>\n</configuration>\n"));
    m_inspector->setEdiabasLibMapped(m_folder->filePath(QStringLiteral("lib/libapi64.so")));
}

void TstMcpTools::listsEveryToolInOrder()
{
    const QJsonObject reply
        = handled(*m_handler, object(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    // The names are compared as they come, without sorting, so the order of the list is part of
    // what is tested. A client may show or cache the tools in this order.
    QStringList names;
    for (const QJsonValue &tool :
        reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray())
        names << tool.toObject().value(QStringLiteral("name")).toString();
    QCOMPARE(names, kToolNames);
}

// The tool list is the command table's MCP names, the EDIABAS set-up's three among them: a tool is
// declared once, in the table, and runs the table's row.
void TstMcpTools::toolListIsTheTable()
{
    QStringList fromTable;
    // Two kinds of row are left out: those without an MCP name, which are no tools, and the one
    // that runs scripts, which the default options don't offer. Adding a tool to the table without
    // adding its name to kToolNames fails here.
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        if (!command.mcp.name.isEmpty() && command.safety != CommandClass::RunsScript)
            fromTable << command.mcp.name;
    }
    // Sorted because the table's own order is not what matters; the order a client sees is checked
    // by listsEveryToolInOrder().
    fromTable.sort();
    QCOMPARE(fromTable, kToolNames);
    for (const QString &name : kToolNames) {
        const McpTool *tool = m_registry.find(name);
        QVERIFY(tool);
        const ScriptCommand *command = ScriptCommandTable::findMcp(name);
        QVERIFY2(command, qPrintable(name));
        // Compares the registered tool with what the table gives for the same name, so a schema or
        // description written by hand at registration would be noticed. The wording itself is
        // pinned by the literals in schemas_data().
        QCOMPARE(tool->inputSchema, ScriptCommandTable::mcpSchema(command->mcp));
        QCOMPARE(tool->description, command->mcp.description);
    }
}

void TstMcpTools::schemas_data()
{
    // The expected schemas are compact JSON compared byte for byte. QJsonObject keeps its keys
    // sorted, so the literals list them alphabetically: additionalProperties, properties,
    // required, type. An array keeps its order, which is why "required" may read ecu, table,
    // keyword.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("schema");
    const QByteArray empty = R"({"additionalProperties":false,"properties":{},"type":"object"})";
    QTest::newRow("morva_get_loaded_dll") << "morva_get_loaded_dll" << empty;
    QTest::newRow("morva_get_ediabas_config") << "morva_get_ediabas_config" << empty;
    QTest::newRow("morva_api_state") << "morva_api_state" << empty;
    // The delimiter in R"j( ... )j" is needed where a description ends with a parenthesis: the
    // characters )" in "(default 50)" would otherwise end the raw string in the middle of the
    // schema. Rows without that sequence use the plain form.
    QTest::newRow("morva_list_sessions")
        << "morva_list_sessions"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"Optional: filter to this ECU (e.g. 'MSD80'). Omit for all ECUs.","type":"string"},"job":{"description":"Optional: filter to this job name. Omit for all jobs.","type":"string"},"limit":{"description":"Max number of sessions to return (default 50, max practical ~500, at most 10000)","type":"integer"}},"type":"object"})j");
    QTest::newRow("morva_watch_live_values")
        << "morva_watch_live_values"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name (optional)","type":"string"},"job":{"description":"Job name (optional)","type":"string"},"results":{"description":"Result names separated by commas (optional, empty for all)","type":"string"},"seconds":{"description":"Seconds to watch, 1 to 60 (default 5)","type":"integer"}},"type":"object"})j");
    QTest::newRow("morva_get_session")
        << "morva_get_session"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name","type":"string"},"field":{"description":"Optional: restrict to one result field","type":"string"},"job":{"description":"Job name","type":"string"},"limit":{"description":"Max samples (default 100, at most 10000)","type":"integer"}},"required":["ecu","job"],"type":"object"})j");
    // "params" is the one property here that itself allows additional properties, since the
    // argument names depend on the job. The outer object still refuses unknown names.
    QTest::newRow("morva_run_job")
        << "morva_run_job"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name, e.g. 'MSD80'","type":"string"},"job":{"description":"Job name, e.g. 'STATUS_MESSWERTBLOCK_LESEN'","type":"string"},"params":{"additionalProperties":true,"description":"Job arguments as key/value pairs (see morva_describe_job). Use {\"_raw\": \"...\"} for raw EDIABAS argument strings.","type":"object"}},"required":["ecu","job"],"type":"object"})j");
    QTest::newRow("morva_read_fault_codes")
        << "morva_read_fault_codes"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"detailed":{"description":"Try FS_LESEN_DETAIL first; falls back to FS_LESEN","type":"boolean"},"ecu":{"description":"ECU name","type":"string"}},"required":["ecu"],"type":"object"})j");
    QTest::newRow("morva_list_ecus")
        << "morva_list_ecus"
        << QByteArray(
               R"({"additionalProperties":false,"properties":{"filter":{"description":"Optional case-insensitive substring filter on ECU name (e.g. 'msd' finds MSD80, MSD81, ...). Empty returns all.","type":"string"}},"type":"object"})");
    QTest::newRow("morva_list_jobs")
        << "morva_list_jobs"
        << QByteArray(
               R"({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name, e.g. 'MSD80'","type":"string"}},"required":["ecu"],"type":"object"})");
    QTest::newRow("morva_describe_job")
        << "morva_describe_job"
        << QByteArray(
               R"({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name","type":"string"},"job":{"description":"Job name, e.g. 'IDENT'","type":"string"}},"required":["ecu","job"],"type":"object"})");
    QTest::newRow("morva_search_jobs")
        << "morva_search_jobs"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name","type":"string"},"keyword":{"description":"Search term (case-insensitive)","type":"string"},"max_results":{"description":"Maximum number of hits (default 30)","type":"integer"}},"required":["ecu","keyword"],"type":"object"})j");
    QTest::newRow("morva_read_table")
        << "morva_read_table"
        << QByteArray(
               R"({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name","type":"string"},"table":{"description":"Table name, as returned by morva_list_tables","type":"string"}},"required":["ecu","table"],"type":"object"})");
    QTest::newRow("morva_search_table")
        << "morva_search_table"
        << QByteArray(
               R"j({"additionalProperties":false,"properties":{"ecu":{"description":"ECU name","type":"string"},"keyword":{"description":"Search term (case-insensitive)","type":"string"},"max_rows":{"description":"Maximum matching rows to return (default 50)","type":"integer"},"table":{"description":"Table name, as returned by morva_list_tables","type":"string"}},"required":["ecu","table","keyword"],"type":"object"})j");
}

void TstMcpTools::schemas()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, schema);
    const McpTool *found = m_registry.find(tool);
    QVERIFY(found);
    QCOMPARE(compact(found->inputSchema), schema);
}

void TstMcpTools::annotations()
{
    // Lists just the tools that are not plain reads; the lookup below falls back to "read" for the
    // others. A new tool that reaches the vehicle has to be added here. Reading fault codes counts
    // as "vehicle" because it runs a job on the ECU, although it changes nothing.
    const QHash<QString, QString> notRead{{"morva_run_job", "vehicle"},
        {"morva_read_fault_codes", "vehicle"}, {"morva_clear_fault_codes", "dangerous"}};
    for (const McpTool &tool : m_registry.list()) {
        const QJsonObject annotations
            = tool.toJson().value(QStringLiteral("annotations")).toObject();
        const QString safety = annotations.value(QStringLiteral("morva"))
                                   .toObject()
                                   .value(QStringLiteral("safety"))
                                   .toString();
        QCOMPARE(safety, notRead.value(tool.name, QStringLiteral("read")));
        // The two hints follow from the safety class and are not each other's opposite.
        // morva_list_ecus is "read": read-only true, destructive false. morva_clear_fault_codes is
        // "dangerous": false and true. morva_run_job is "vehicle": both are false. The script tool
        // is marked differently, but it is not in this registry.
        QCOMPARE(annotations.value(QStringLiteral("readOnlyHint")).toBool(),
            safety == QLatin1String("read"));
        QCOMPARE(annotations.value(QStringLiteral("destructiveHint")).toBool(),
            safety == QLatin1String("dangerous"));
        QVERIFY2(!tool.description.isEmpty(), qPrintable(tool.name));
    }
}

void TstMcpTools::runScriptOnlyWhereAllowed()
{
    // Not offered by default (the tool list above has sixteen); with mcp/allowScripts it is the
    // seventeenth, in name order, marked as writing and destructive.
    QVERIFY(!m_registry.find(QStringLiteral("morva_run_script")));
    McpToolOptions options;
    options.service = m_service.get();
    options.allowScripts = true;
    // A registry of its own, because the options are given when the tools are registered.
    // m_registry stays as init() made it, without the script tool.
    McpToolRegistry allowed;
    registerScriptingTools(allowed, options);
    const McpRequestHandler handler(&allowed);
    QStringList names;
    const QJsonObject list
        = handled(handler, object(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    QJsonObject script;
    for (const QJsonValue &tool :
        list.value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray()) {
        names << tool.toObject().value(QStringLiteral("name")).toString();
        if (names.last() == QLatin1String("morva_run_script"))
            script = tool.toObject();
    }
    QStringList expected = kToolNames;
    // Name order puts morva_run_script directly after morva_run_job and before morva_search_jobs,
    // so inserting at the index of the latter gives the sorted list without sorting it, and a
    // wrong position in the reply is not hidden.
    expected.insert(
        expected.indexOf(QStringLiteral("morva_search_jobs")), QStringLiteral("morva_run_script"));
    QCOMPARE(names, expected);
    // The safety class is "write" and yet the destructive hint is true: a script can do whatever
    // its code asks for. This is the exception to the rule that annotations() checks for the other
    // tools.
    QCOMPARE(compact(script.value(QStringLiteral("annotations")).toObject()),
        QByteArray(R"({"destructiveHint":true,"morva":{"safety":"write"},"readOnlyHint":false})"));
    QCOMPARE(compact(script.value(QStringLiteral("inputSchema")).toObject()),
        QByteArray(
            R"({"additionalProperties":false,"properties":{"code":{"description":"JavaScript source to execute","type":"string"}},"required":["code"],"type":"object"})"));

    // The call runs the code and hands the service's envelope on, later, as the server answers it
    // (a script is never waited for on this thread).
    QJsonObject request = object(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
    request.insert(QStringLiteral("params"),
        QJsonObject{{QStringLiteral("name"), QStringLiteral("morva_run_script")},
            {QStringLiteral("arguments"), object(R"({"code":"console.log('hi'); 6 * 7"})")}});
    QJsonObject reply;
    handler.handleLater(request, [&reply](const QJsonObject &answer) { reply = answer; });
    // Runs the event loop until the reply is there. The bound is generous because starting the
    // script engine and running the code both fall into it.
    QTRY_VERIFY_WITH_TIMEOUT(!reply.isEmpty(), 60000);
    const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(false));
    const QJsonObject envelope = result.value(QStringLiteral("structuredContent")).toObject();
    QCOMPARE(envelope.value(QStringLiteral("ok")), QJsonValue(true));
    const QJsonObject ran = envelope.value(QStringLiteral("result")).toObject();
    // The value of the script's last expression, 6 * 7, comes back as returnValue. Going through
    // QVariant accepts it as the number 42 or as the text "42", so the check is about the value
    // and not its JSON type.
    QCOMPARE(ran.value(QStringLiteral("returnValue")).toVariant().toString(), QStringLiteral("42"));
    QVERIFY2(
        QJsonDocument(ran.value(QStringLiteral("consoleOutput")).toArray()).toJson().contains("hi"),
        QJsonDocument(ran).toJson().constData());
}

void TstMcpTools::callsPassTheServiceAnswerOn_data()
{
    // Strings are streamed as const char * into the QString columns, but the QByteArray and
    // ServiceCall columns need the type spelled out: the stored type has to match the column's
    // exactly, and a bare lambda has a type of its own.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<ServiceCall>("direct");
    QTest::addColumn<bool>("isError");

    QTest::newRow("list jobs") << "morva_list_jobs" << QByteArray(R"({"ecu":"ENGINE"})")
                               << ServiceCall(
                                      [](ScriptingService &s) { return s.listJobs("ENGINE"); })
                               << false;
    // Arguments the one rule refuses: INVALID_ARGS naming the argument, no operation called.
    QTest::newRow("list jobs, ecu missing")
        << "morva_list_jobs" << QByteArray("{}") << invalidArgs("ecu is required") << true;
    QTest::newRow("list jobs, ecu a number") << "morva_list_jobs" << QByteArray(R"({"ecu":80})")
                                             << invalidArgs("ecu must be a string") << true;
    QTest::newRow("describe job") << "morva_describe_job"
                                  << QByteArray(R"({"ecu":"ENGINE","job":"IDENT"})")
                                  << ServiceCall([](ScriptingService &s) {
                                         return s.getJobDef("ENGINE", "IDENT");
                                     })
                                  << false;
    // The tool's failure here is the service's own: the envelope for an ECU without a description
    // file goes to the client unchanged, and only isError is added around it.
    QTest::newRow("describe job, no table")
        << "morva_describe_job" << QByteArray(R"({"ecu":"NONE","job":"IDENT"})")
        << ServiceCall([](ScriptingService &s) { return s.getJobDef("NONE", "IDENT"); }) << true;
    QTest::newRow("search jobs") << "morva_search_jobs"
                                 << QByteArray(R"({"ecu":"ENGINE","keyword":"ENGINE"})")
                                 << ServiceCall([](ScriptingService &s) {
                                        return s.searchJobDescriptions("ENGINE", "ENGINE");
                                    })
                                 << false;
    // The name differs from ENGINE.prg in case and carries the extension, and the call is still
    // expected to succeed. The tool must hand the text on as it was given, since the service is
    // the one that resolves it.
    QTest::newRow("ecu description")
        << "morva_read_ecu_description" << QByteArray(R"({"ecu":"engine.PRG"})")
        << ServiceCall([](ScriptingService &s) { return s.readEcuDescription("engine.PRG"); })
        << false;
    QTest::newRow("list tables") << "morva_list_tables" << QByteArray(R"({"ecu":"ENGINE"})")
                                 << ServiceCall(
                                        [](ScriptingService &s) { return s.listTables("ENGINE"); })
                                 << false;
    QTest::newRow("read table") << "morva_read_table"
                                << QByteArray(R"({"ecu":"ENGINE","table":"MESSWERTETAB"})")
                                << ServiceCall([](ScriptingService &s) {
                                       return s.readTable("ENGINE", "MESSWERTETAB");
                                   })
                                << false;
    QTest::newRow("read table, table missing")
        << "morva_read_table" << QByteArray(R"({"ecu":"ENGINE"})")
        << invalidArgs("table is required") << true;
    QTest::newRow("search table") << "morva_search_table"
                                  << QByteArray(
                                         R"({"ecu":"ENGINE","table":"WERTE","keyword":"wert 1"})")
                                  << ServiceCall([](ScriptingService &s) {
                                         return s.searchTable("ENGINE", "WERTE", "wert 1");
                                     })
                                  << false;
    // An ECU name is looked up inside the ECU folder. One that climbs out of it with ".." is
    // answered with an error, although a name such as this could form a valid path.
    QTest::newRow("ecu leaving the folder")
        << "morva_list_tables" << QByteArray(R"({"ecu":"../ENGINE"})")
        << ServiceCall([](ScriptingService &s) { return s.listTables("../ENGINE"); }) << true;
}

void TstMcpTools::callsPassTheServiceAnswerOn()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(ServiceCall, direct);
    QFETCH(bool, isError);

    // The expected envelope is made by calling the operation directly, so this test doesn't repeat
    // what the answers contain; it fails when the tool layer changes, drops or adds something.
    // Both sides read the same description file because the ECU folder is PRGUtils' setting and
    // not a member of a service.
    const QJsonObject expected = direct(*ScriptingService::instance());
    const QJsonObject result = call(tool, object(arguments));
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(isError));
    QCOMPARE(result.value(QStringLiteral("structuredContent")).toObject(), expected);
    const QJsonArray content = result.value(QStringLiteral("content")).toArray();
    // The same envelope is given twice: as structuredContent and, for clients that read only text,
    // as one text item. The text must be exactly what ScriptingService::toJson() writes, so the
    // two can't drift apart.
    QCOMPARE(content.size(), 1);
    QCOMPARE(content.first().toObject().value(QStringLiteral("text")).toString().toUtf8(),
        ScriptingService::toJson(expected));
}

void TstMcpTools::integerArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("countKey");
    QTest::addColumn<int>("count");

    // An object left open on purpose: each row adds its own argument and the closing brace. The
    // row for the absent argument adds just the brace.
    const QByteArray jobs = R"({"ecu":"ENGINE","keyword":"actuator")";
    QTest::newRow("max_results 5") << "morva_search_jobs" << jobs + R"(,"max_results":5})"
                                   << "matchCount" << 5;
    // 30 of the seventy matching jobs: the default limit cuts the answer when no argument is
    // given.
    QTest::newRow("max_results absent") << "morva_search_jobs" << jobs + "}"
                                        << "matchCount" << 30;
    QTest::newRow("max_results as text") << "morva_search_jobs" << jobs + R"(,"max_results":"5"})"
                                         << "matchCount" << 5;
    // Refused (count -1): INVALID_ARGS rather than a silent default.
    QTest::newRow("max_results fractional")
        << "morva_search_jobs" << jobs + R"(,"max_results":5.5})"
        << "matchCount" << -1;
    // A whole number written with a fraction part is accepted, as JSON has one number type and a
    // client may well write 5.0. What is refused is a value that would have to be rounded, such as
    // 5.5 above.
    QTest::newRow("max_results 5.0") << "morva_search_jobs" << jobs + R"(,"max_results":5.0})"
                                     << "matchCount" << 5;
    // 4294967301 is 2^32 + 5. Cut down to 32 bits it would become 5 and look like a valid limit,
    // so an expected count of 5 here would mean the overflow went unnoticed. The refusal shows
    // that the range is checked before narrowing.
    QTest::newRow("max_results beyond 32 bits")
        << "morva_search_jobs" << jobs + R"(,"max_results":4294967301})"
        << "matchCount" << -1;
    // The limit is an upper bound and not a promise: with 100 asked for and seventy jobs in the
    // file, the answer holds 70.
    QTest::newRow("max_results 100") << "morva_search_jobs" << jobs + R"(,"max_results":100})"
                                     << "matchCount" << 70;

    const QByteArray rows = R"({"ecu":"ENGINE","table":"WERTE","keyword":"wert")";
    QTest::newRow("max_rows 7") << "morva_search_table" << rows + R"(,"max_rows":7})"
                                << "matchCount" << 7;
    QTest::newRow("max_rows absent") << "morva_search_table" << rows + "}"
                                     << "matchCount" << 50;
    // A null counts as an argument not given, so the default of 50 applies. A boolean in the next
    // row is a wrong type and is refused, not read as 1.
    QTest::newRow("max_rows null") << "morva_search_table" << rows + R"(,"max_rows":null})"
                                   << "matchCount" << 50;
    QTest::newRow("max_rows true") << "morva_search_table" << rows + R"(,"max_rows":true})"
                                   << "matchCount" << -1;
}

void TstMcpTools::integerArguments()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, countKey);
    QFETCH(int, count);
    const QJsonObject result = call(tool, object(arguments));
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(count < 0));
    const QJsonObject content = result.value(QStringLiteral("structuredContent")).toObject();
    // A negative count is the data's mark for "refused". Such an answer has no result object, so
    // the error code is checked and the test ends before the count would be read.
    if (count < 0) {
        QCOMPARE(content.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("code"))
                     .toString(),
            QStringLiteral("INVALID_ARGS"));
        return;
    }
    // toInt() gives 0 for a missing key, so a renamed matchCount fails this comparison as well;
    // none of the rows that get here expects 0.
    QCOMPARE(content.value(QStringLiteral("result")).toObject().value(countKey).toInt(), count);
}

void TstMcpTools::listEcus_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("error"); // empty: answered ok
    // The names are expected without their last extension and in sorted order. "my.ecu" shows that
    // just the final .prg is cut, so a dot inside the name survives.
    QTest::newRow("no filter") << QByteArray("{}") << QStringList{"D50M57A0", "MSD80", "my.ecu"}
                               << QByteArray();
    QTest::newRow("filter MSD") << QByteArray(R"({"filter":"MSD"})") << QStringList{"MSD80"}
                                << QByteArray();
    QTest::newRow("filter in lower case")
        << QByteArray(R"({"filter":"d50"})") << QStringList{"D50M57A0"} << QByteArray();
    // The dot is matched as a plain character and the filter may hit anywhere in the name: "y.e"
    // is found in "my.ecu".
    QTest::newRow("filter with a dot")
        << QByteArray(R"({"filter":"y.e"})") << QStringList{"my.ecu"} << QByteArray();
    QTest::newRow("filter matching none")
        << QByteArray(R"({"filter":"zz"})") << QStringList{} << QByteArray();
    // The table's rule for every text argument: a number is refused, not read as no filter.
    QTest::newRow("filter not a string")
        << QByteArray(R"({"filter":80})") << QStringList{}
        << QByteArray(R"({"code":"INVALID_ARGS","message":"filter must be a string"})");
}

void TstMcpTools::listEcus()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, error);
    // Each entry covers one case: a known size, the extension in capitals, an empty file with a
    // dot in its name, a file of another type and a directory that merely ends in .prg. The last
    // two must not be listed, which leaves a total of three.
    QVERIFY(m_folder->write(QStringLiteral("ecus/D50M57A0.prg"), QByteArray(1234, 'x')));
    QVERIFY(m_folder->write(QStringLiteral("ecus/MSD80.PRG"), "abc"));
    QVERIFY(m_folder->write(QStringLiteral("ecus/my.ecu.prg"), ""));
    QVERIFY(m_folder->write(QStringLiteral("ecus/notes.txt"), "not an ECU"));
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("ecus/folder.prg")));
    PRGUtils::instance()->setEcuPath(m_folder->filePath(QStringLiteral("ecus")));

    const QJsonObject result = call(QStringLiteral("morva_list_ecus"), object(arguments));
    const QJsonObject answer = result.value(QStringLiteral("structuredContent")).toObject();
    if (!error.isEmpty()) {
        QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(true));
        QCOMPARE(compact(answer.value(QStringLiteral("error")).toObject()), error);
        return;
    }
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(false));
    QCOMPARE(answer.keys(), (QStringList{"ok", "result"}));
    const QJsonObject data = answer.value(QStringLiteral("result")).toObject();
    // The total counts the ECU files of the folder before filtering and stays 3 in each row that
    // gets here. The count belongs to the filtered list: for the filter "zz" the answer is ok,
    // with total 3, count 0 and an empty list, not an error.
    QCOMPARE(data.value(QStringLiteral("total")).toInt(), 3);
    QCOMPARE(data.value(QStringLiteral("count")).toInt(), names.size());
    QCOMPARE(data.value(QStringLiteral("ecuDir")).toString(),
        QDir::toNativeSeparators(QDir(m_folder->filePath(QStringLiteral("ecus"))).absolutePath()));
    QStringList listed;
    for (const QJsonValue &ecu : data.value(QStringLiteral("ecus")).toArray()) {
        const QJsonObject item = ecu.toObject();
        QCOMPARE(item.keys(), (QStringList{"name", "sizeBytes"}));
        listed << item.value(QStringLiteral("name")).toString();
        // Of the three files this one was written with 1234 bytes, a size nothing else in the
        // folder has, so a size taken from the wrong file would show.
        if (listed.last() == QLatin1String("D50M57A0"))
            QCOMPARE(item.value(QStringLiteral("sizeBytes")), QJsonValue(1234));
    }
    QCOMPARE(listed, names);
}

void TstMcpTools::listEcusWithoutFolder()
{
    // Never created, so the path is inside a folder the test owns and is certain to be missing.
    const QString missing = m_folder->filePath(QStringLiteral("gone"));
    PRGUtils::instance()->setEcuPath(missing);
    const QJsonObject result = call(QStringLiteral("morva_list_ecus"));
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(true));
    const QJsonObject error = result.value(QStringLiteral("structuredContent"))
                                  .toObject()
                                  .value(QStringLiteral("error"))
                                  .toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("ecu_dir_not_found"));
    QCOMPARE(error.value(QStringLiteral("message")).toString(),
        QStringLiteral("ECU directory does not exist: ") + QDir::toNativeSeparators(missing));
    // This error has more than a code and a message: the folder and the setting it came from are
    // fields of their own, so a client can tell the user what to correct without taking the
    // message apart.
    QCOMPARE(error.value(QStringLiteral("ecuDir")).toString(), QDir::toNativeSeparators(missing));
    QVERIFY(error.contains(QStringLiteral("source")));
}

void TstMcpTools::listEcusSource_data()
{
    QTest::addColumn<QByteArray>("ecuPathSetting"); // null: no EdiabasLib loaded
    QTest::addColumn<QString>("ecuFolder"); // below the test folder, as PRGUtils holds it
    QTest::addColumn<QString>("source");
    // Each row pairs what the configuration file says with the folder PRGUtils really holds, and
    // the label must name the configuration only if the two agree. A relative EcuPath counts from
    // the folder of the configuration file: "ecu" in lib/EdiabasLib.config is lib/ecu.
    QTest::newRow("EdiabasLib, relative EcuPath") << QByteArray("ecu") << "lib/ecu"
                                                  << "EdiabasLib.config EcuPath";
    QTest::newRow("EdiabasLib, absolute EcuPath") << QByteArray("@/data/ecu") << "data/ecu"
                                                  << "EdiabasLib.config EcuPath";
    QTest::newRow("EdiabasLib without EcuPath") << QByteArray() << "ecu"
                                                << "fallback (./ecu)";
    QTest::newRow("nothing loaded, ./ecu") << QByteArray() << "ecu"
                                           << "fallback (./ecu)";
    // Here the configuration leads to lib/ecu while PRGUtils holds "elsewhere". The configured
    // path is not where the ECUs come from, so the label falls back to the program's own settings.
    QTest::newRow("EdiabasLib, another folder")
        << QByteArray("ecu") << "elsewhere"
        << "EDIABAS settings (the folder every ECU list of the program reads)";
}

void TstMcpTools::listEcusSource()
{
    QFETCH(QByteArray, ecuPathSetting);
    QFETCH(QString, ecuFolder);
    QFETCH(QString, source);
    // Two rows have a null setting, and the tag tells them apart: one still needs a library and a
    // configuration file, just without EcuPath, the other needs neither. Renaming that row in the
    // data function without changing this line would turn it into a second "nothing loaded".
    if (!ecuPathSetting.isNull()
        || QTest::currentDataTag() == QLatin1String("EdiabasLib without EcuPath")) {
        // The temporary folder's name isn't known when the data rows are built, so '@' stands for
        // it and is replaced here. For the row "@/data/ecu" this gives an absolute path below the
        // test folder.
        const QByteArray value = ecuPathSetting.replace('@', m_folder->path().toUtf8());
        writeEdiabasLib(
            value.isEmpty() ? QByteArray() : "<add key=\"EcuPath\" value=\"" + value + "\"/>\n");
    }
    QVERIFY(QDir(m_folder->path()).mkpath(ecuFolder));
    // One description file, so the call succeeds and the count below shows that the folder listed
    // is the one the row names.
    QVERIFY(m_folder->write(ecuFolder + QStringLiteral("/A.prg"), "x"));
    PRGUtils::instance()->setEcuPath(m_folder->filePath(ecuFolder));
    const QJsonObject data = call(QStringLiteral("morva_list_ecus"))
                                 .value(QStringLiteral("structuredContent"))
                                 .toObject()
                                 .value(QStringLiteral("result"))
                                 .toObject();
    QCOMPARE(data.value(QStringLiteral("source")).toString(), source);
    QCOMPARE(data.value(QStringLiteral("count")).toInt(), 1);
}

// Before any library is loaded the ECU folder comes from the program's own EdiabasLib
// configuration (ediabaslib/EdiabasLib.config beside the executable): that is what the label says,
// not "fallback (./ecu)" when the two folders are the same.
void TstMcpTools::listEcusSourceBeforeAnyLibrary()
{
    // The reader takes the executable's folder as a parameter, so a temporary folder can play that
    // part and nothing is written beside the real test program.
    const QString app = m_folder->filePath(QStringLiteral("app"));
    QVERIFY(QDir(app).mkpath(QStringLiteral("ediabaslib")));
    QVERIFY(m_folder->write(QStringLiteral("app/ediabaslib/EdiabasLib.config"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n<appSettings>\n"
        "<add key=\"EcuPath\" value=\"ecu\"/>\n</appSettings>\n</configuration>\n"));
    // For this configuration the relative path counts from the program's folder and not from the
    // ediabaslib folder the file lies in: "ecu" means app/ecu. That differs from a loaded
    // library's configuration, where lib/EdiabasLib.config makes it lib/ecu.
    QCOMPARE(EdiabasSetupReader::ecuFolderSource(app + QStringLiteral("/ecu"), app),
        QStringLiteral("EdiabasLib.config EcuPath"));
    QCOMPARE(EdiabasSetupReader::ecuFolderSource(app + QStringLiteral("/other"), app),
        QStringLiteral("EDIABAS settings (the folder every ECU list of the program reads)"));
}

void TstMcpTools::loadedDll()
{
    // With nothing mapped the call still succeeds, and each field is present with an empty text.
    // Comparing the whole object pins that, so a client can read the fields without first testing
    // whether they exist.
    QCOMPARE(compact(call(QStringLiteral("morva_get_loaded_dll"))
                         .value(QStringLiteral("structuredContent"))
                         .toObject()),
        QByteArray(
            R"({"ok":true,"result":{"companyName":"","fileDescription":"","fileVersion":"","implementation":"unknown","legalCopyright":"","loaded":false,"path":"","productName":""}})"));

    writeEdiabasLib(QByteArray());
    const QJsonObject result = call(QStringLiteral("morva_get_loaded_dll"));
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(false));
    const QJsonObject data = result.value(QStringLiteral("structuredContent"))
                                 .toObject()
                                 .value(QStringLiteral("result"))
                                 .toObject();
    QCOMPARE(data.value(QStringLiteral("loaded")), QJsonValue(true));
    QCOMPARE(data.value(QStringLiteral("implementation")).toString(), QStringLiteral("ediabaslib"));
    // The version and product name come from the fake inspector; the library file has three bytes
    // and no version information to read.
    QCOMPARE(data.value(QStringLiteral("fileVersion")).toString(), QStringLiteral("1.2.3.4"));
    QCOMPARE(data.value(QStringLiteral("productName")).toString(), QStringLiteral("EdiabasLib"));
    QCOMPARE(data.value(QStringLiteral("path")).toString(),
        QDir::toNativeSeparators(m_folder->filePath(QStringLiteral("lib/libapi64.so"))));

    // The same path is now reported with another maker's details. The answer has to change with
    // it, which shows that the implementation is recognised by the module's information and not by
    // its file name, and that the earlier answer was not kept.
    m_inspector->setBmwMapped(m_folder->filePath(QStringLiteral("lib/libapi64.so")));
    const QJsonObject bmw = call(QStringLiteral("morva_get_loaded_dll"))
                                .value(QStringLiteral("structuredContent"))
                                .toObject();
    QCOMPARE(bmw.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("implementation"))
                 .toString(),
        QStringLiteral("bmw"));
    QCOMPARE(bmw.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("companyName"))
                 .toString(),
        QStringLiteral("BMW AG"));
}

// The EDIABAS set-up's tools are rows like every other: each call is recorded with its outcome.
void TstMcpTools::setUpToolsAreRecorded_data()
{
    // The outcome column holds "ok" or the error code of the envelope. Both an operation that
    // fails and a call refused for its arguments must leave an entry.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("loaded library") << "morva_get_loaded_dll" << QByteArray("{}") << "ok";
    QTest::newRow("configuration") << "morva_get_ediabas_config" << QByteArray("{}") << "ok";
    QTest::newRow("ECU list") << "morva_list_ecus" << QByteArray(R"({"filter":"ENG"})") << "ok";
    // The filter text differs from the row before so the entry's arguments identify this call. The
    // missing folder itself is set up in the test, by the row's tag.
    QTest::newRow("ECU list, folder gone")
        << "morva_list_ecus" << QByteArray(R"({"filter":"gone"})") << "ecu_dir_not_found";
    QTest::newRow("ECU list, bad filter")
        << "morva_list_ecus" << QByteArray(R"({"filter":[1]})") << "INVALID_ARGS";
}

void TstMcpTools::setUpToolsAreRecorded()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, outcome);
    if (QTest::currentDataTag() == QLatin1String("ECU list, folder gone"))
        PRGUtils::instance()->setEcuPath(m_folder->filePath(QStringLiteral("gone")));
    OutsideActionLog *log = OutsideActionLog::instance();
    // Failures of earlier tests of the same kind would make this one a counted repeat.
    log->flushAll();
    // The result is not looked at here; what counts is the record. The entry is read as the newest
    // one, so no other recorded call may come between this line and the reading.
    call(tool, object(arguments));
    log->flush();
    const QList<QJsonObject> recent = log->recent();
    QVERIFY(!recent.isEmpty());
    const QJsonObject entry = recent.last();
    QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("mcp"));
    QCOMPARE(entry.value(QStringLiteral("operation")).toString(), tool);
    QCOMPARE(entry.value(QStringLiteral("outcome")).toString(), outcome);
    // The arguments are recorded as the client sent them, the ill-typed list [1] of the refused
    // call included, so the record shows what was asked for and not a corrected form.
    QCOMPARE(entry.value(QStringLiteral("arguments")).toObject(), object(arguments));
}

void TstMcpTools::ediabasConfig_data()
{
    // The kind selects the files and the mapped module the test sets up, while "kind" inside the
    // expected JSON is the tool's answer. They differ for "unknown": a library is loaded, but its
    // configuration kind is "none".
    QTest::addColumn<QString>("kind"); // "none", "unknown", "ediabaslib", "bmw"
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("config");

    // Written as an ordinary literal and not a raw one because the dash in the note is given as
    // its UTF-8 bytes, and hex escapes are not read inside a raw string. The space after the last
    // escape ends it; a letter from a to f there would be taken as a further digit.
    QTest::newRow("nothing loaded")
        << "none" << QByteArray()
        << QByteArray("{\"kind\":\"none\",\"note\":\"No libapi64.so currently loaded \xe2\x80\x94 "
                      "trigger an EDIABAS call first.\"}");
    QTest::newRow("unrecognised library")
        << "unknown" << QByteArray()
        << QByteArray(
               R"({"kind":"none","note":"Loaded libapi64.so is not recognised as BMW or EdiabasLib."})");
    // The interface is reported in capitals whatever its spelling in the file, so "std:obd" is
    // expected as "STD:OBD". Settings missing from the file, here the remote host, appear as empty
    // texts and are not left out.
    QTest::newRow("EdiabasLib, std:obd")
        << "ediabaslib"
        << QByteArray("<add key=\"Interface\" value=\"std:obd\"/>\n<add key=\"ObdComPort\" "
                      "value=\"/dev/ttyUSB0\"/>\n"
                      "<add key=\"EcuPath\" value=\"ecu\"/>\n")
        << QByteArray(
               R"({"configPath":"@/lib/EdiabasLib.config","ecuPath":"ecu","enetRemoteHost":"","interface":"STD:OBD","kind":"ediabaslib","obdComPort":"/dev/ttyUSB0"})");
    QTest::newRow("EdiabasLib, STD:FTDI")
        << "ediabaslib"
        << QByteArray("<add key=\"Interface\" value=\"STD:FTDI\"/>\n<add key=\"EnetRemoteHost\" "
                      "value=\"192.168.0.10\"/>\n")
        << QByteArray(
               R"({"configPath":"@/lib/EdiabasLib.config","ecuPath":"","enetRemoteHost":"192.168.0.10","interface":"","kind":"ediabaslib","obdComPort":""})");
    // The file sets Interface twice: STD:OBD above the first section header and ENET inside
    // [Configuration]. The expected answer takes the one above the header.
    QTest::newRow("BMW, STD:OBD")
        << "bmw"
        << QByteArray("EcuPath=..\\ecu\nInterface=STD:OBD\n[Configuration]\nInterface=ENET\n")
        << QByteArray(
               R"({"availableObdSections":["OBD","ADS"],"ecuPath":"..\\ecu","ediabasIniPath":"@/bin/ediabas.ini","interface":"STD:OBD","kind":"bmw","obd":{"hardware":"OBD","port":"COM2","section":"OBD"},"obdIniPath":"@/bin/obd.ini"})");
    // The "obd" object appears only when the interface is STD:OBD. With ENET it is absent,
    // although obd.ini exists and its path and sections are still reported.
    QTest::newRow("BMW, ENET")
        << "bmw" << QByteArray("Interface=ENET\n")
        << QByteArray(
               R"({"availableObdSections":["OBD","ADS"],"ecuPath":"","ediabasIniPath":"@/bin/ediabas.ini","interface":"ENET","kind":"bmw","obdIniPath":"@/bin/obd.ini"})");
}

void TstMcpTools::ediabasConfig()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, config);
    if (kind == QLatin1String("unknown")) {
        QVERIFY(m_folder->write(QStringLiteral("lib/libapi64.so"), "ELF"));
        m_inspector->setMapped(m_folder->filePath(QStringLiteral("lib/libapi64.so")));
    } else if (kind == QLatin1String("ediabaslib")) {
        writeEdiabasLib(file);
    } else if (kind == QLatin1String("bmw")) {
        QVERIFY(m_folder->write(QStringLiteral("bin/libapi64.so"), "ELF"));
        QVERIFY(m_folder->write(QStringLiteral("bin/ediabas.ini"), file));
        // The two sections give the expected list its order, OBD and then ADS, as they stand in
        // the file. Their ports differ, COM2 and COM1, so "port":"COM2" shows that the values were
        // read from [OBD] and not from the other section.
        QVERIFY(m_folder->write(
            QStringLiteral("bin/obd.ini"), "[OBD]\nPort=COM2\nHardware=OBD\n[ADS]\nPort=COM1\n"));
        m_inspector->setBmwMapped(m_folder->filePath(QStringLiteral("bin/libapi64.so")));
    }

    const QJsonObject result = call(QStringLiteral("morva_get_ediabas_config"));
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(false));
    const QJsonObject data = result.value(QStringLiteral("structuredContent"))
                                 .toObject()
                                 .value(QStringLiteral("result"))
                                 .toObject();
    // The set of fields is the same for each kind, also when nothing is loaded; what varies
    // between them is inside "config".
    QCOMPARE(data.keys(),
        (QStringList{
            "config", "fileVersion", "implementation", "legalCopyright", "loaded", "path"}));
    QCOMPARE(data.value(QStringLiteral("loaded")).toBool(), kind != QLatin1String("none"));
    // The '@' of the expected text becomes the test folder in the platform's notation. No other
    // '@' may appear in that column, as each one is replaced.
    QCOMPARE(compact(data.value(QStringLiteral("config")).toObject()),
        config.replace('@', QDir::toNativeSeparators(m_folder->path()).toUtf8()));
}

void TstMcpTools::toolsOverEdiabas_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QStringList>("jobs"); // as the fake saw them: "ECU,JOB,argument"
    QTest::addColumn<bool>("isError");

    QTest::newRow("api state") << "morva_api_state" << QByteArray("{}") << QStringList{} << false;
    // The value of "_raw" is passed to EDIABAS as it stands, semicolons included, and no KEY=value
    // text is built from it.
    QTest::newRow("run job, raw argument")
        << "morva_run_job"
        << QByteArray(
               R"({"ecu":"MSD80","job":"STATUS_MESSWERTBLOCK_LESEN","params":{"_raw":"3;0x1609;0x15FF"}})")
        << QStringList{"MSD80,STATUS_MESSWERTBLOCK_LESEN,3;0x1609;0x15FF"} << false;
    QTest::newRow("run job, no params")
        << "morva_run_job" << QByteArray(R"({"ecu":"MSD80","job":"IDENT"})")
        << QStringList{"MSD80,IDENT,"} << false;
    QTest::newRow("run job, params not an object")
        << "morva_run_job" << QByteArray(R"({"ecu":"MSD80","job":"IDENT","params":"1;2"})")
        << QStringList{} << true;
    QTest::newRow("run job without a job")
        << "morva_run_job" << QByteArray(R"({"ecu":"MSD80"})") << QStringList{} << true;
    // Key/value arguments are joined with commas in the order QJsonObject keeps its keys, with
    // capitals before small letters: MODE=3 and then b=true. The fake's record uses commas as
    // well, so everything after the second one is the job's argument.
    QTest::newRow("run job, key/value params")
        << "morva_run_job"
        << QByteArray(R"({"ecu":"MSD80","job":"STATUS_LESEN","params":{"MODE":3,"b":true}})")
        << QStringList{"MSD80,STATUS_LESEN,MODE=3,b=true"} << false;
    // Only the detail job is seen, since the fake answers it successfully; FS_LESEN would be tried
    // if that job failed.
    QTest::newRow("fault codes, detailed by default")
        << "morva_read_fault_codes" << QByteArray(R"({"ecu":"MSD80"})")
        << QStringList{"MSD80,FS_LESEN_DETAIL,"} << false;
    QTest::newRow("fault codes, not detailed")
        << "morva_read_fault_codes" << QByteArray(R"({"ecu":"MSD80","detailed":false})")
        << QStringList{"MSD80,FS_LESEN,"} << false;
    // The text "false" is accepted as the boolean, as numbers in text form are. The number 0 in
    // the next row is refused, and no job may run for it: guessing a meaning would decide which
    // job is sent.
    QTest::newRow("fault codes, detailed as text")
        << "morva_read_fault_codes" << QByteArray(R"({"ecu":"MSD80","detailed":"false"})")
        << QStringList{"MSD80,FS_LESEN,"} << false;
    QTest::newRow("fault codes, detailed a number")
        << "morva_read_fault_codes" << QByteArray(R"({"ecu":"MSD80","detailed":0})")
        << QStringList{} << true;
}

void TstMcpTools::toolsOverEdiabas()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QStringList, jobs);
    QFETCH(bool, isError);
    // The wildcards answer any job on any ECU, so the fake doesn't decide which job is right; that
    // is left to the comparison of jobsRun() below.
    m_api->script("*", "*",
        {readyRun({{{"F_ORT_NR", 4, 10882}, {"F_ORT_TEXT", 6, QStringLiteral("Camshaft")}}})});
    m_api->init();
    // The call to init() above is recorded by the fake too. It is dropped here, so what is
    // recorded from now on was caused by the tool.
    m_api->clearCalls();
    const QJsonObject result = call(tool, object(arguments));
    const QJsonObject answer = result.value(QStringLiteral("structuredContent")).toObject();
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(isError));
    QVERIFY2(answer.contains(QStringLiteral("ok")), compact(answer).constData());
    // For the refused rows the list is empty: bad arguments have to be caught before anything is
    // sent to the ECU, not reported after the job has run.
    QCOMPARE(m_api->jobsRun(), jobs);
    // The envelope comes unchanged: the same call made directly answers the same.
    m_api->clearCalls();
    // Two rows are compared with a direct call on the same service, the state and the job with the
    // raw argument, the latter recognised by the end of its recorded text. The wildcard script
    // still answers, so repeating the job gives the same result.
    if (tool == QLatin1String("morva_api_state"))
        QCOMPARE(answer, m_service->getApiState());
    else if (tool == QLatin1String("morva_run_job") && !jobs.isEmpty()
        && jobs.first().endsWith(QLatin1String("3;0x1609;0x15FF")))
        QCOMPARE(answer,
            m_service->execJob(
                "MSD80", "STATUS_MESSWERTBLOCK_LESEN", {{"_raw", "3;0x1609;0x15FF"}}));
}

void TstMcpTools::vehicleChangingJobsNeedTheSetting_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("job");
    QTest::newRow("actuator job") << "morva_run_job"
                                  << QByteArray(R"({"ecu":"MSD80","job":"STEUERN_LUEFTER"})")
                                  << "STEUERN_LUEFTER";
    QTest::newRow("coding job") << "morva_run_job"
                                << QByteArray(R"({"ecu":"MSD80","job":"CODIERUNG_SCHREIBEN"})")
                                << "CODIERUNG_SCHREIBEN";
    QTest::newRow("fault memory clear as a job")
        << "morva_run_job" << QByteArray(R"({"ecu":"MSD80","job":"FS_LOESCHEN"})") << "FS_LOESCHEN";
    // The dedicated tool comes under the same rule as the job run by name. Its refusal must name
    // FS_LOESCHEN, the job it would run, and not just the tool.
    QTest::newRow("clear fault codes")
        << "morva_clear_fault_codes" << QByteArray(R"({"ecu":"MSD80"})") << "FS_LOESCHEN";
}

void TstMcpTools::vehicleChangingJobsNeedTheSetting()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, job);
    m_api->script("*", "*", {readyRun()});
    m_api->init();
    m_api->clearCalls();
    const QJsonObject refused = call(tool, object(arguments));
    QCOMPARE(refused.value(QStringLiteral("isError")), QJsonValue(true));
    const QJsonObject error = refused.value(QStringLiteral("structuredContent"))
                                  .toObject()
                                  .value(QStringLiteral("error"))
                                  .toObject();
    QCOMPARE(error.value(QStringLiteral("code")).toString(), QStringLiteral("PERMISSION_DENIED"));
    // The message has to tell the user both which setting would allow the call and which job was
    // stopped, since a client can show nothing else about the refusal.
    QVERIFY2(error.value(QStringLiteral("message"))
                 .toString()
                 .contains(QStringLiteral("mcp/allowAllJobs")),
        qPrintable(error.value(QStringLiteral("message")).toString()));
    QVERIFY2(error.value(QStringLiteral("message")).toString().contains(job), qPrintable(job));
    // Counts calls of any kind and not only jobs: a refused request must not touch EDIABAS at all.
    // It also means the next check starts from an empty record without clearing it.
    QCOMPARE(m_api->calls().size(), 0);

    // Allowed by the user: the job runs.
    McpToolOptions options;
    options.service = m_service.get();
    options.allowAllJobs = true;
    McpToolRegistry allowed;
    registerScriptingTools(allowed, options);
    const McpRequestHandler handler(&allowed);
    QJsonObject request = object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    request.insert(QStringLiteral("params"),
        QJsonObject{
            {QStringLiteral("name"), tool}, {QStringLiteral("arguments"), object(arguments)}});
    const QJsonObject result = handled(handler, request).value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("isError")), QJsonValue(false));
    // The trailing comma belongs to the fake's "ECU,JOB,argument" form with an empty argument. For
    // the row of the clearing tool the entry is "MSD80,FS_LOESCHEN,".
    QCOMPARE(m_api->jobsRun(), QStringList{QStringLiteral("MSD80,") + job + QLatin1Char(',')});

    // A job named in services/readOnlyJobs runs without the setting.
    options.allowAllJobs = false;
    options.jobSafety = JobSafety({job});
    McpToolRegistry listed;
    registerScriptingTools(listed, options);
    // The allowed run above left its job in the record. Without this the count below would be 2.
    m_api->clearCalls();
    const QJsonObject named
        = handled(McpRequestHandler(&listed), request).value(QStringLiteral("result")).toObject();
    QCOMPARE(named.value(QStringLiteral("isError")), QJsonValue(false));
    QCOMPARE(m_api->jobsRun().size(), 1);
}

void TstMcpTools::sessionArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    // Checking the service's entry line shows the values after defaults and limits were applied,
    // which the answer itself wouldn't show: with no recorded sessions, a limit of 7 and one of
    // 10000 could give the same reply.
    QTest::addColumn<QString>("logLine"); // the service's entry line: what it was called with

    QTest::newRow("list, no arguments")
        << "morva_list_sessions" << QByteArray("{}") << "INFO listSessions ecu= job= limit=50";
    QTest::newRow("list, filters and limit")
        << "morva_list_sessions" << QByteArray(R"({"ecu":"MSD80","job":"STATUS","limit":7})")
        << "INFO listSessions ecu=MSD80 job=STATUS limit=7";
    // Numbers that are valid but out of range are brought into 0 to 10000 and not refused: 50000
    // becomes 10000 and -1 becomes 0. A number beyond 32 bits is a different case and is refused,
    // as integerArguments() shows.
    QTest::newRow("list, limit capped") << "morva_list_sessions" << QByteArray(R"({"limit":50000})")
                                        << "INFO listSessions ecu= job= limit=10000";
    QTest::newRow("list, negative limit") << "morva_list_sessions" << QByteArray(R"({"limit":-1})")
                                          << "INFO listSessions ecu= job= limit=0";
    QTest::newRow("list, limit as text") << "morva_list_sessions" << QByteArray(R"({"limit":"7"})")
                                         << "INFO listSessions ecu= job= limit=7";
    QTest::newRow("get, defaults")
        << "morva_get_session" << QByteArray(R"({"ecu":"MSD80","job":"STATUS"})")
        << "INFO getSession ecu=MSD80 job=STATUS field= limit=100";
    // 2147483647 is the largest 32-bit integer. It passes the type check and is then capped to
    // 10000.
    QTest::newRow("get, field and limit capped")
        << "morva_get_session"
        << QByteArray(R"({"ecu":"MSD80","job":"STATUS","field":"STAT_WERT","limit":2147483647})")
        << "INFO getSession ecu=MSD80 job=STATUS field=STAT_WERT limit=10000";
}

void TstMcpTools::sessionArguments()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, logLine);
    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.withLevel = true;
    options.stopAdditivity = true;
    // Has to exist before the call, as it collects the lines logged while it lives. With
    // additivity stopped, the lines don't go on to the parent loggers, and the level option
    // accounts for the "INFO" at the start of the expected text.
    LogCapture log(QStringLiteral("scripting.service"), options);
    const QJsonObject result = call(tool, object(arguments));
    // Either outcome is accepted, as there may be no session for the ECU and job; it is enough
    // that an envelope came back.
    QVERIFY(result.value(QStringLiteral("structuredContent"))
                .toObject()
                .contains(QStringLiteral("ok")));
    QVERIFY2(!log.lines().isEmpty(), "the service was not called");
    QCOMPARE(log.lines().first(), logLine);
}

// A watch through the server's road tells the client each second watched, in order, on the
// server's thread, before its answer; the answer comes after the last of them.
void TstMcpTools::watchTellsItsProgress()
{
    QJsonObject request = object(R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})");
    // The progressToken in _meta is how an MCP client asks for progress messages; each
    // notification carries the token back so the client can match it to its request.
    request.insert(QStringLiteral("params"),
        QJsonObject{{QStringLiteral("name"), QStringLiteral("morva_watch_live_values")},
            {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("seconds"), 2}}},
            {QStringLiteral("_meta"),
                QJsonObject{{QStringLiteral("progressToken"), QStringLiteral("w1")}}}});
    QList<QJsonObject> told;
    // Optional, and not an object tested for being empty, so "no answer yet" is a state of its own
    // for the progress callback and the checks below.
    std::optional<QJsonObject> reply;
    QThread *const here = QThread::currentThread();
    bool elsewhere = false;
    m_handler->handleLater(
        request, [&reply](const QJsonObject &answer) { reply = answer; },
        [&told, &reply, &elsewhere, here](const QJsonObject &message) {
            // Set once and never cleared: a single message on another thread, or one that arrives
            // after the answer, fails the test later. It is gathered in a flag because a failing
            // check inside the callback would leave only the callback.
            elsewhere = elsewhere || QThread::currentThread() != here || reply.has_value();
            told << message;
            return true;
        });
    // handleLater() has to return before the watch has ended; an answer already present here would
    // mean the two seconds were spent blocking this thread.
    QVERIFY(!reply);
    QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 60000);
    QVERIFY(!elsewhere);
    QStringList progress;
    for (const QJsonObject &message : std::as_const(told)) {
        QCOMPARE(message.value(QStringLiteral("method")).toString(),
            QStringLiteral("notifications/progress"));
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("progressToken")).toString(), QStringLiteral("w1"));
        progress << QStringLiteral("%1/%2")
                        .arg(params.value(QStringLiteral("progress")).toDouble())
                        .arg(params.value(QStringLiteral("total")).toDouble());
    }
    // Progress is told at the start of each second, counted from 0: for two seconds that gives 0/2
    // and 1/2. There is no 2/2, as the end of the watch is told by the answer itself.
    QCOMPARE(progress, (QStringList{"0/2", "1/2"}));
    QCOMPARE(reply->value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("structuredContent"))
                 .toObject()
                 .value(QStringLiteral("ok")),
        QJsonValue(true));
}

QTEST_GUILESS_MAIN(TstMcpTools)
#include "tst_mcptools.moc"
