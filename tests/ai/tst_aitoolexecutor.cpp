// The chat's tool catalogue and executor without a window: the twenty definitions offered to the
// model, the permission class and question of each call, how arguments are read (booleans and
// integers given in every form a model sends), and every tool dispatched to the scripting service
// over a small description file and the scripted EDIABAS API.

#include "ai/aitoolexecutor.h"

#include "catalog/prgutils.h"
#include "execution/jobsafety.h"
#include "logging/sessiondatabase.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "fakeclock.h"
#include "fakeediabasapi.h"
#include "jsonfixture.h"
#include "logcapture.h"
#include "prgwriter.h"
#include "toolengineprg.h"
#include "trytimeout.h"
#include "settingsfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using ServiceCall = std::function<QJsonObject(ScriptingService &)>;
using Permission = AiToolExecutor::Permission;

using jsonfixture::compact;
using jsonfixture::object;

// The executor's answer as the chat takes it: later, on this thread, which goes on delivering its
// events meanwhile. An empty object when none came.
QJsonObject dispatched(
    const AiToolExecutor &executor, const QString &name, const QJsonObject &arguments)
{
    // The slot is shared because the callback may still arrive after the wait below has given up
    // and this function has returned. The lambda holds its own reference, so a late answer is
    // written to live memory. The optional tells "nothing came yet" from an answer that is itself
    // an empty object.
    auto answer = std::make_shared<std::optional<QJsonObject>>();
    executor.dispatchLater(
        name, arguments, nullptr, [answer](const QJsonObject &envelope) { *answer = envelope; });
    // A timeout logs a warning naming the tool instead of failing here: the QVERIFY macros return
    // without a value, which a function returning an object cannot do. A test that looks into the
    // answer then fails on the empty object.
    if (!morvatest::waitUntil([&answer] { return answer->has_value(); }, 120000))
        qWarning("no answer from %s", qPrintable(name));
    return answer->value_or(QJsonObject());
}

// The tools the command table gives the model, counted from the table itself, so that a new
// tool changes no test.
qsizetype aiToolsInTable()
{
    // A command with an empty ai.name is in the table but is not given to the model, so it does
    // not count. The result is compared with the number of definitions in offeredIsDispatched().
    const QList<ScriptCommand> &commands = ScriptCommandTable::commands();
    return std::count_if(commands.cbegin(), commands.cend(),
        [](const ScriptCommand &command) { return !command.ai.name.isEmpty(); });
}

} // namespace

// Test data columns hold their cells by meta type, so a std::function and this enum have to be
// made known before addColumn() and QFETCH use them. The macro specialises a Qt template and
// therefore stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ServiceCall)
Q_DECLARE_METATYPE(AiToolExecutor::Permission)

class TstAiToolExecutor : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The description file it writes is shared by them all, so a test
    // that altered ENGINE.prg would change what the later ones read.
    void initTestCase()
    {
        // QTemporaryDir does not throw when it cannot create its folder. Without this check the
        // failure would surface only later, as a description file that cannot be written.
        QVERIFY(m_ecuDir.isValid());
        // Forty jobs that mention the keyword, for the bounded job search.
        const PrgWriter engine = morvatest::toolEngine(40);
        QString error;
        QVERIFY2(engine.writeFile(m_ecuDir.filePath(QStringLiteral("ENGINE.prg")), &error),
            qPrintable(error));
    }

    // Qt Test calls this before each test function and again before each row of its data, so the
    // API's record of calls and the service start empty every time.
    void init()
    {
        // The folder comes first because the session database is given its path below. The service
        // comes last because it is built on the API object.
        m_folder = std::make_unique<SettingsFolder>();
        PRGUtils::instance()->setEcuPath(m_ecuDir.path());
        SessionDatabase::setFolder(m_folder->path());
        m_api = std::make_unique<FakeEdiabasApi>();
        m_service = std::make_unique<ScriptingService>(*m_api);
    }

    // Takes down in the reverse order of init(): the service goes while the API it was built on
    // still exists, and the folder goes after both.
    void cleanup()
    {
        m_service.reset();
        m_api.reset();
        m_folder.reset();
    }

    // A call the user refused is recorded with what the model asked for, its secrets masked.
    void deniedCallIsRecordedWithItsArguments()
    {
        // deniedResult() needs neither a service nor an executor object. One call both builds the
        // answer for the model and leaves the entry in the log, which is why the test looks at the
        // two in turn.
        const QJsonObject answer = AiToolExecutor::deniedResult(QStringLiteral("execJob"),
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("MSD80")},
                {QStringLiteral("apiKey"), QStringLiteral("sk-LEAK-2")}});
        QVERIFY(!answer.value(QStringLiteral("ok")).toBool());
        OutsideActionLog::instance()->flush();
        const QList<QJsonObject> recent = OutsideActionLog::instance()->recent();
        QVERIFY(!recent.isEmpty());
        // The log is one instance for the whole process and may already hold entries of other
        // tests. The newest one stands last, so last() is the refusal just made.
        const QJsonObject entry = recent.last();
        QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("ai"));
        QCOMPARE(entry.value(QStringLiteral("operation")).toString(), QStringLiteral("execJob"));
        QCOMPARE(
            entry.value(QStringLiteral("outcome")).toString(), QStringLiteral("PERMISSION_DENIED"));
        QCOMPARE(entry.value(QStringLiteral("arguments"))
                     .toObject()
                     .value(QStringLiteral("ecu"))
                     .toString(),
            QStringLiteral("MSD80"));
        // The whole entry is searched as text, so the key would be found in whatever field it
        // turned up. Together with the check of "ecu" above this fixes both sides: the secret is
        // masked and the ordinary argument stays readable.
        QVERIFY(!QJsonDocument(entry).toJson().contains("sk-LEAK-2"));
    }

    // The catalogue in its order, every schema of the same shape, with "required" always present
    // and naming only parameters the tool has.
    void catalogue()
    {
        const QJsonArray tools = AiToolExecutor::buildToolDefinitions();
        QStringList names;
        for (const QJsonValue &tool : tools) {
            const QJsonObject definition = tool.toObject();
            names << definition.value(QStringLiteral("name")).toString();
            // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever
            // order the definition was built in. Comparing the full list also catches a key too
            // many, not just a missing one.
            QCOMPARE(definition.keys(), (QStringList{"description", "name", "parameters"}));
            const QJsonObject schema = definition.value(QStringLiteral("parameters")).toObject();
            QCOMPARE(schema.keys(), (QStringList{"properties", "required", "type"}));
            QCOMPARE(schema.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
            // This has to be asked separately: toArray() on a missing or wrongly typed value gives
            // an empty array, and the loop below would then pass without checking anything.
            QVERIFY(schema.value(QStringLiteral("required")).isArray());
            const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
            // A required name without a matching property would demand an argument the model has
            // no description of. The failure message names the tool, which is the last one
            // appended to the list.
            for (const QJsonValue &required : schema.value(QStringLiteral("required")).toArray())
                QVERIFY2(properties.contains(required.toString()), qPrintable(names.last()));
            // A parameter carries a type and a text and no more. Anything else the model should
            // know, such as a default or a date format, therefore has to be said in the
            // description.
            for (const QJsonValue &property : properties)
                QCOMPARE(property.toObject().keys(), (QStringList{"description", "type"}));
        }
        // The order matters beyond this test: definitions_data() picks tools by position, for
        // example 9 for execJob and 12 for getApiState. A tool inserted in the middle shifts the
        // indexes after it, while one appended at the end leaves them alone.
        QCOMPARE(names,
            (QStringList{"listJobs", "listTables", "readTable", "searchTable", "getJobDescription",
                "getAllJobDescriptions", "searchJobDescriptions", "readEcuDescription", "getJobDef",
                "execJob", "readFaultCodes", "clearFaultCodes", "getApiState", "setConfig",
                "getCustomJobs", "addCustomJob", "deleteCustomJob", "getSession", "listSessions",
                "getSessionById", "watchLiveValues"}));
    }

    // What the model is offered is exactly what it can run: every offered name runs (its answer is
    // never UNKNOWN_TOOL), and no other name the table or the MCP tools know does.
    void offeredIsDispatched()
    {
        // A set drops duplicates, so two definitions with the same name would make it smaller than
        // the count taken from the table, and the size comparison below would fail.
        QSet<QString> offered;
        for (const QJsonValue &tool : AiToolExecutor::buildToolDefinitions())
            offered.insert(tool.toObject().value(QStringLiteral("name")).toString());
        QCOMPARE(offered.size(), aiToolsInTable());
        // The names to try begin with the offered ones and grow by each command's operation and
        // MCP name. Where these coincide with an offered name the set merges them, and the name is
        // still expected to run.
        QSet<QString> names = offered;
        // The live-value watch pauses between its looks at the ring: on this clock it costs no
        // wall time.
        FakeClock clock;
        for (const ScriptCommand &command : ScriptCommandTable::commands())
            names << command.operation << command.mcp.name;
        // These three are added by hand, so they are tried whether or not the command table has
        // them.
        names << QStringLiteral("apiInit") << QStringLiteral("apiEnd")
              << QStringLiteral("applyConfig");
        // A command that lacks one of its names puts an empty string into the set. It is no name
        // to try, and removing it does nothing if none was added.
        names.remove(QString());
        const AiToolExecutor executor(m_service.get());
        for (const QString &name : std::as_const(names)) {
            // The call carries no arguments. A tool that requires some answers INVALID_ARGS, as
            // getSessionById does for its missing session ID, and that still counts as known: only
            // the code UNKNOWN_TOOL tells the two groups apart.
            const QJsonObject answer = dispatched(executor, name, QJsonObject());
            const bool unknown
                = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code"))
                == QLatin1String("UNKNOWN_TOOL");
            // Between two booleans != means that exactly one holds. The check passes for a name
            // that is offered and known, or not offered and unknown, and fails for both
            // mismatches.
            QVERIFY2(unknown != offered.contains(name), qPrintable(name));
        }
        // The loop has gone through execJob and the fault tools as well. Without their required
        // arguments none of them may have got as far as running a job.
        QVERIFY(m_api->jobsRun().isEmpty());
    }

    // A few definitions whole, as the model receives them: types other than text, the two forms
    // of the job-name parameter, a tool without parameters, and the text with a dash.
    void definitions_data()
    {
        // The expected bytes are compact JSON with sorted keys at every level, so "description"
        // stands before "name" and the parameters are alphabetical. Any change of wording in a
        // definition has to be repeated here to the letter.
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("definition");
        // Without parameters both "properties" and "required" stay in the schema, as an empty
        // object and an empty array, in line with the shape catalogue() demands of each tool.
        QTest::newRow("getApiState: nothing required")
            << 12
            << QByteArray(
                   R"({"description":"Get current EDIABAS API state and error info","name":"getApiState",)"
                   R"("parameters":{"properties":{},"required":[],"type":"object"}})");
        QTest::newRow("readFaultCodes: a boolean")
            << 10
            << QByteArray(
                   R"({"description":"Read stored fault codes (DTCs) from an ECU. Wraps FS_LESEN_DETAIL (or FS_LESEN as )"
                   R"(fallback) and returns a normalized list with code, description, frequency, and any )"
                   R"(environmental data the ECU exposes. Requires live vehicle connection.","name":"readFaultCodes",)"
                   R"("parameters":{"properties":{"detailed":{"description":"If true (default), use FS_LESEN_DETAIL )"
                   R"(for richer info; if false, use FS_LESEN","type":"boolean"},"ecu":{"description":"ECU name",)"
                   R"("type":"string"}},"required":["ecu"],"type":"object"}})");
        // An ordinary literal with escaped quotes, unlike the other rows: the dash is given as its
        // three UTF-8 bytes, and a raw literal would keep the backslashes as text instead of
        // turning them into bytes.
        QTest::newRow("clearFaultCodes: the warning")
            << 11
            << QByteArray(
                   "{\"description\":\"Clear stored fault codes (FS_LOESCHEN). Requires live "
                   "vehicle connection. "
                   "WARNING: destructive \xe2\x80\x94 only call when the user explicitly asks to "
                   "clear faults.\","
                   "\"name\":\"clearFaultCodes\",\"parameters\":{\"properties\":{\"ecu\":{"
                   "\"description\":\"ECU "
                   "name\",\"type\":\"string\"}},\"required\":[\"ecu\"],\"type\":\"object\"}}");
        // The first literal needs the delimiter x because the description ends in a bracket
        // directly followed by a quote, which would close a plain raw literal in the middle of the
        // text.
        QTest::newRow("execJob: an object")
            << 9
            << QByteArray(
                   R"x({"description":"Execute an EDIABAS job on the connected ECU and return results, numbers in the user's units (say the unit given with each value)","name":"execJob",)x"
                   R"("parameters":{"properties":{"ecu":{"description":"ECU name","type":"string"},"jobName":{)"
                   R"("description":"Job name","type":"string"},"params":{"description":"Optional parameters as )"
                   R"(JSON object","type":"object"}},"required":["ecu","jobName"],"type":"object"}})");
        // The parameter is "jobname" here but "jobName" in execJob. The spelling is part of what
        // the model is told, so making the two alike changes the definition.
        QTest::newRow("deleteCustomJob: jobname and virtualname")
            << 16
            << QByteArray(
                   R"({"description":"Delete a custom job from customjobs.xml","name":"deleteCustomJob","parameters":)"
                   R"({"properties":{"ecu":{"description":"ECU name","type":"string"},"jobname":{"description":)"
                   R"("Job name","type":"string"},"virtualname":{"description":"Virtual name","type":"string"}},)"
                   R"("required":["ecu","jobname","virtualname"],"type":"object"}})");
        // The delimiter j is needed for the same reason as x above: the text "(e.g. 12345)" is
        // directly followed by a quote. Only sessionId is required; the date is asked for in
        // words, since the schema cannot express when it is needed.
        QTest::newRow("getSessionById: integers and texts")
            << 19
            << QByteArray(
                   R"j({"description":"Query historical time-series data for a specific session by its session ID )j"
                   R"j(and optional date. Use this when the user references a specific session # from the job history. )j"
                   R"j(If the user says 'session #12345 from 2026-04-14', provide both sessionId and date.","name":)j"
                   R"j("getSessionById","parameters":{"properties":{"date":{"description":"Date in yyyy-MM-dd format )j"
                   R"j((optional, e.g. 2026-04-14). Required if session ID is not from today.","type":"string"},)j"
                   R"j("fieldName":{"description":"Optional field to filter","type":"string"},"limit":{"description":)j"
                   R"j("Max samples (default 100)","type":"integer"},"sessionId":{"description":"Session ID number )j"
                   R"j((e.g. 12345)","type":"integer"}},"required":["sessionId"],"type":"object"}})j");
    }

    void definitions()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, definition);
        QCOMPARE(compact(AiToolExecutor::buildToolDefinitions().at(index).toObject()), definition);
    }

    // The class is given as a plain number: 0 for free, 1 for the ECU class, 2 for configuration.
    // toolsOfClass() compares the same numbers with the enum's values, so renumbering the enum
    // breaks both tests.
    void permissionClass_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("permissionClass");
        for (const char *name : {"execJob", "readFaultCodes", "clearFaultCodes"})
            QTest::newRow(name) << name << 1;
        for (const char *name : {"setConfig", "addCustomJob", "deleteCustomJob"})
            QTest::newRow(name) << name << 2;
        // apiInit, apiEnd and applyConfig are not offered, so they are no tools at all.
        for (const char *name : {"getApiState", "listJobs", "getSession", "ExecJob", "execjob",
                 " execJob", "SetConfig", "", "apiInit", "apiEnd", "applyConfig"})
            QTest::newRow(qPrintable(QStringLiteral("free: '%1'").arg(QLatin1String(name))))
                << name << 0;
    }

    // The name is matched exactly. "execjob", "ExecJob" and " execJob" with a leading blank all
    // fall into class 0, which opens nothing: such a name is no tool, and running it ends in
    // UNKNOWN_TOOL, as unknownTool() shows for "ExecJob".
    void permissionClass()
    {
        QFETCH(QString, name);
        QFETCH(int, permissionClass);
        QCOMPARE(AiToolExecutor::toolPermissionClass(name), permissionClass);
    }

    // The tools each box of the panel names, in catalogue order: the same as the permission
    // decision puts in its class.
    void toolsOfClass_data()
    {
        QTest::addColumn<AiToolExecutor::PermissionClass>("permissionClass");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("ECU") << AiToolExecutor::PermissionClass::Ecu
                             << QStringList{"execJob", "readFaultCodes", "clearFaultCodes"};
        QTest::newRow("configuration")
            << AiToolExecutor::PermissionClass::Config
            << QStringList{"setConfig", "addCustomJob", "deleteCustomJob"};
    }

    // Checks the two lookups against each other: class to tools, order included, and then each
    // tool back to its class. A tool moved in one of them alone makes the test fail.
    void toolsOfClass()
    {
        QFETCH(AiToolExecutor::PermissionClass, permissionClass);
        QFETCH(QStringList, tools);
        QCOMPARE(AiToolExecutor::toolsOfClass(permissionClass), tools);
        for (const QString &tool : tools)
            QCOMPARE(AiToolExecutor::toolPermissionClass(tool), int(permissionClass));
    }

    // What is asked before a call: the boxes cover their class, except that clearing the fault
    // memory, a job that may change the vehicle and changing the EDIABAS configuration ask every
    // time, whatever the boxes say. A call whose arguments are refused asks nothing: it runs
    // nothing and answers INVALID_ARGS.
    void permissionQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("allowEcu");
        QTest::addColumn<bool>("allowConfig");
        QTest::addColumn<Permission>("permission");
        // The two jobs differ only in name, and the name decides. With the ECU box on,
        // STATUS_UBATT gives Free and STEUERN_LUEFTER still gives EveryTime; with the box off,
        // STATUS_UBATT gives Session.
        const QByteArray readJob = R"({"ecu":"MSD80","jobName":"STATUS_UBATT"})";
        const QByteArray changingJob = R"({"ecu":"MSD80","jobName":"STEUERN_LUEFTER"})";
        const QByteArray msd80 = R"({"ecu":"MSD80"})";
        QTest::newRow("free tool")
            << "getApiState" << QByteArray("{}") << false << false << Permission::Free;
        // An unknown name needs no question because nothing will run for it. The arguments are
        // those of a valid job call, so the result comes from the name alone.
        QTest::newRow("unknown name") << "ExecJob" << readJob << false << false << Permission::Free;
        QTest::newRow("read-only job, box off")
            << "execJob" << readJob << false << false << Permission::Session;
        QTest::newRow("read-only job, box on")
            << "execJob" << readJob << true << false << Permission::Free;
        // A box covers its own class only. The row "settings, ECU box on" below is the
        // counterpart: addCustomJob with just the ECU box on still asks.
        QTest::newRow("read-only job, only config box on")
            << "execJob" << readJob << false << true << Permission::Session;
        // Unlike tool names, job names are judged without regard to letter case, so "status_ubatt"
        // is as free as STATUS_UBATT.
        QTest::newRow("job in any case")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"status_ubatt"})") << true
            << false << Permission::Free;
        QTest::newRow("job that may change the vehicle, box on")
            << "execJob" << changingJob << true << true << Permission::EveryTime;
        // The prefix STATUS_ alone does not make a job read-only. A name that also contains a word
        // for setting, here SETZEN and in the next row VORGEBEN, asks every time.
        QTest::newRow("a STATUS job that sets, box on")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"STATUS_LL_SETZEN"})") << true
            << true << Permission::EveryTime;
        QTest::newRow("a STATUS job that presets, box on")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"STATUS_DREHZAHL_VORGEBEN"})")
            << true << true << Permission::EveryTime;
        QTest::newRow("job without a name: refused, nothing asked")
            << "execJob" << QByteArray(R"({"ecu":"MSD80"})") << false << false << Permission::Free;
        QTest::newRow("job name not a text: refused, nothing asked")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":["STATUS_UBATT"]})") << false
            << false << Permission::Free;
        // Clearing the fault memory can also be requested as a plain job. It has to ask every time
        // there too, or execJob would be a way around the question clearFaultCodes asks.
        QTest::newRow("FS_LOESCHEN as a job, box on")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"FS_LOESCHEN"})") << true
            << false << Permission::EveryTime;
        QTest::newRow("fault read, box off")
            << "readFaultCodes" << msd80 << false << false << Permission::Session;
        QTest::newRow("fault read, box on")
            << "readFaultCodes" << msd80 << true << false << Permission::Free;
        // Clearing gives EveryTime with the box off as well, not Session: a "yes" for the session
        // would otherwise cover later clearings.
        QTest::newRow("fault clear, box off")
            << "clearFaultCodes" << msd80 << false << false << Permission::EveryTime;
        QTest::newRow("fault clear, box on")
            << "clearFaultCodes" << msd80 << true << true << Permission::EveryTime;
        // All five fields are given, the last two as empty texts, so the permission in the rows
        // using it is decided by the boxes and not by a refused argument.
        const QByteArray customJob
            = R"({"ecu":"MSD80","jobname":"STATUS_UBATT","virtualname":"Battery","comment":"","argument":""})";
        // setConfig belongs to the same class as addCustomJob but does not follow the box: this
        // row and the next expect EveryTime both with the boxes off and with both on.
        QTest::newRow("EDIABAS configuration, box off")
            << "setConfig" << QByteArray(R"({"key":"EcuPath","value":"/tmp"})") << false << false
            << Permission::EveryTime;
        QTest::newRow("EDIABAS configuration, both boxes on")
            << "setConfig" << QByteArray(R"({"key":"EcuPath","value":"/tmp"})") << true << true
            << Permission::EveryTime;
        QTest::newRow("settings, ECU box on")
            << "addCustomJob" << customJob << true << false << Permission::Session;
        QTest::newRow("settings, box on")
            << "addCustomJob" << customJob << false << true << Permission::Free;
    }

    void permissionQuestion()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(bool, allowEcu);
        QFETCH(bool, allowConfig);
        QFETCH(Permission, permission);
        // A default JobSafety is passed so that the rows rest on the built-in judgement of job
        // names. Left out, the argument brings in the user's list of read-only jobs, which
        // readOnlyJobsOfTheSettings() uses.
        const AiToolExecutor::Question question = AiToolExecutor::permissionQuestion(
            name, object(arguments), allowEcu, allowConfig, JobSafety());
        QCOMPARE(question.permission, permission);
        // A free call is not put to the user, so its title is left unchecked.
        if (permission != Permission::Free)
            QCOMPARE(question.title, QStringLiteral("AI Permission Request"));
    }

    // The texts of the three questions, with the call as the model made it.
    void questionTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("text");
        // The arguments appear as compact JSON with sorted keys: the call gives "ecu" first, yet
        // the text shows "detailed" before it. Quotes and brackets are kept, so the user sees the
        // complete call before answering.
        QTest::newRow("ECU, for the session")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80","detailed":false})")
            << "AI wants to execute: "
               "readFaultCodes({\"detailed\":false,\"ecu\":\"MSD80\"})\n\nAllow ECU execution for "
               "this "
               "session?";
        QTest::newRow("config, for the session")
            << "deleteCustomJob"
            << QByteArray(R"({"ecu":"MSD80","jobname":"IDENT","virtualname":"Id"})")
            << "AI wants to modify config: "
               "deleteCustomJob({\"ecu\":\"MSD80\",\"jobname\":\"IDENT\",\"virtualname\":"
               "\"Id\"})\n\nAllow config changes for this session?";
        // Questions that come every time end in "Allow this call?", those for a session in "for
        // this session?". The ending tells the user how far a yes reaches, so it must match the
        // permission returned with it.
        QTest::newRow("EDIABAS configuration, every time")
            << "setConfig" << QByteArray(R"({"key":"EcuPath","value":"/x"})")
            << "AI wants to modify config: "
               "setConfig({\"key\":\"EcuPath\",\"value\":\"/x\"})\n\nThis changes the "
               "EDIABAS configuration for every user of it: which interface is used and which "
               "description files every "
               "later job runs. It is asked every time.\n\nAllow this call?";
        QTest::newRow("clearing, every time")
            << "clearFaultCodes" << QByteArray(R"({"ecu":"MSD80"})")
            << "AI wants to execute: clearFaultCodes({\"ecu\":\"MSD80\"})\n\nThis erases the "
               "stored fault codes of the "
               "ECU. It is asked every time.\n\nAllow this call?";
        // The job name stands in the text twice, once within the call and once in the sentence
        // giving the reason. The reason speaks of what the job may do, since it is drawn from the
        // name and not from knowledge of the job.
        QTest::newRow("a changing job, every time")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"STEUERN_LUEFTER"})")
            << "AI wants to execute: "
               "execJob({\"ecu\":\"MSD80\",\"jobName\":\"STEUERN_LUEFTER\"})\n\nThe job "
               "\"STEUERN_LUEFTER\" is not one that only reads: it may change the vehicle. It is "
               "asked every time.\n\n"
               "Allow this call?";
    }

    void questionTexts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, text);
        // Both boxes are off so that each row yields a question. With its box on, the first row
        // would be Free and there would be no text to compare.
        QCOMPARE(
            AiToolExecutor::permissionQuestion(name, object(arguments), false, false, JobSafety())
                .text,
            text);
    }

    // A job the user listed as read-only (services/readOnlyJobs) is covered by the box as well.
    void readOnlyJobsOfTheSettings()
    {
        const QJsonObject call = object(R"({"ecu":"MSD80","jobName":"ADAPTION_ANZEIGEN"})");
        // The ECU box is on in both calls, and the first must still ask. Only then does the second
        // result prove that the setting made the difference and not the box.
        QCOMPARE(AiToolExecutor::permissionQuestion(QStringLiteral("execJob"), call, true, false)
                     .permission,
            Permission::EveryTime);
        // The list is looked up when the question is built: the very next call sees the change,
        // with no object to create anew or reload in between.
        AppSettings::instance().setValue(
            SettingsKeys::ServicesReadOnlyJobs, QStringLiteral("ADAPTION_ANZEIGEN"));
        QCOMPARE(AiToolExecutor::permissionQuestion(QStringLiteral("execJob"), call, true, false)
                     .permission,
            Permission::Free);
    }

    // The defaults are chosen so that a mistake shows. Where the value can be read, the default is
    // its opposite; where it cannot, the expected result is the default itself.
    void argBool_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray(R"({"v":true})") << false << true;
        QTest::newRow("false") << QByteArray(R"({"v":false})") << true << false;
        // Blanks around the text and its letter case do not matter: "  OFF " is read as "off" and
        // gives false although the default is true.
        QTest::newRow("text OFF with blanks") << QByteArray(R"({"v":"  OFF "})") << true << false;
        QTest::newRow("text Yes") << QByteArray(R"({"v":"Yes"})") << false << true;
        QTest::newRow("text 1") << QByteArray(R"({"v":"1"})") << false << true;
        QTest::newRow("text no") << QByteArray(R"({"v":"no"})") << true << false;
        QTest::newRow("text on") << QByteArray(R"({"v":"on"})") << false << true;
        QTest::newRow("text 0") << QByteArray(R"({"v":"0"})") << true << false;
        QTest::newRow("other text") << QByteArray(R"({"v":"maybe"})") << true << true;
        // A JSON number is not read as a boolean, though the text "0" is. The number 0 leaves the
        // default true in place, and in the next row 1 leaves it false.
        QTest::newRow("number 0") << QByteArray(R"({"v":0})") << true << true;
        QTest::newRow("number 1") << QByteArray(R"({"v":1})") << false << false;
        QTest::newRow("null") << QByteArray(R"({"v":null})") << true << true;
        // An array is not unpacked: [true] counts as unreadable and gives the default false.
        QTest::newRow("array") << QByteArray(R"({"v":[true]})") << false << false;
        QTest::newRow("missing") << QByteArray("{}") << true << true;
    }

    void argBool()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        QCOMPARE(AiToolExecutor::argBool(object(arguments), QStringLiteral("v"), defaultValue),
            expected);
    }

    void argInt_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<int>("expected"); // the default is 50
        QTest::newRow("number") << QByteArray(R"({"v":25})") << 25;
        QTest::newRow("negative") << QByteArray(R"({"v":-3})") << -3;
        // JSON does not tell 25.0 from 25, so a number counts as whole by its value and not by how
        // it was written.
        QTest::newRow("whole as 25.0") << QByteArray(R"({"v":25.0})") << 25;
        // A fraction is neither cut to 12 nor rounded to 13; the default 50 is used instead. The
        // text "12.5" below is handled alike.
        QTest::newRow("not whole") << QByteArray(R"({"v":12.5})") << 50;
        QTest::newRow("beyond the range") << QByteArray(R"({"v":3e10})") << 50;
        // The largest value an int can hold is still accepted. 3e10 in the row above is a whole
        // number too but does not fit, and it gives the default instead of a wrapped value.
        QTest::newRow("largest") << QByteArray(R"({"v":2147483647})") << 2147483647;
        QTest::newRow("text with blanks") << QByteArray(R"({"v":" 25 "})") << 25;
        QTest::newRow("negative text") << QByteArray(R"({"v":"-7"})") << -7;
        QTest::newRow("text not a number") << QByteArray(R"({"v":"twenty"})") << 50;
        QTest::newRow("text 12.5") << QByteArray(R"({"v":"12.5"})") << 50;
        // Text is read as decimal only: "0x10" becomes neither 16 nor 0 but the default.
        QTest::newRow("text in hex") << QByteArray(R"({"v":"0x10"})") << 50;
        QTest::newRow("text beyond the range") << QByteArray(R"({"v":"99999999999"})") << 50;
        QTest::newRow("boolean") << QByteArray(R"({"v":true})") << 50;
        QTest::newRow("null") << QByteArray(R"({"v":null})") << 50;
        QTest::newRow("missing") << QByteArray("{}") << 50;
    }

    // Called directly, argInt() answers an unreadable value with the default. A tool call is
    // stricter: refusedArguments() shows maxRows 12.5 refused before the tool runs, so a model
    // does not silently get 50 rows.
    void argInt()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(int, expected);
        QCOMPARE(AiToolExecutor::argInt(object(arguments), QStringLiteral("v"), 50), expected);
    }

    // Every tool reaches its operation with its arguments read as the dispatch table says: the
    // answer equals the operation's own for the arguments given in the last column.
    void dispatch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<ServiceCall>("direct");
        // The lambdas below capture this text by value because they are stored in the data table
        // and called after this function has returned.
        const QString e = QStringLiteral("ENGINE");
        QTest::newRow("listJobs") << "listJobs" << QByteArray(R"({"ecu":"ENGINE"})")
                                  << ServiceCall(
                                         [e](ScriptingService &s) { return s.listJobs(e); });
        QTest::newRow("getJobDef")
            << "getJobDef" << QByteArray(R"({"ecu":"ENGINE","jobName":"STATUS_LESEN"})")
            << ServiceCall([e](ScriptingService &s) { return s.getJobDef(e, "STATUS_LESEN"); });
        QTest::newRow("listTables")
            << "listTables" << QByteArray(R"({"ecu":"ENGINE"})")
            << ServiceCall([e](ScriptingService &s) { return s.listTables(e); });
        QTest::newRow("readTable")
            << "readTable" << QByteArray(R"({"ecu":"ENGINE","tableName":"WERTE"})")
            << ServiceCall([e](ScriptingService &s) { return s.readTable(e, "WERTE"); });
        // The limit is sent as text with blanks and has to arrive as the integer 25, the value
        // passed in the direct call.
        QTest::newRow("searchTable, maxRows as text")
            << "searchTable"
            << QByteArray(
                   R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert","maxRows":" 25 "})")
            << ServiceCall(
                   [e](ScriptingService &s) { return s.searchTable(e, "WERTE", "wert", 25); });
        // Without maxRows the limit is 50. The defaults differ by tool: 30 for
        // searchJobDescriptions, 20 for listSessions and 100 for the sample queries, each written
        // out in its direct call.
        QTest::newRow("searchTable, no maxRows")
            << "searchTable"
            << QByteArray(R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert"})")
            << ServiceCall(
                   [e](ScriptingService &s) { return s.searchTable(e, "WERTE", "wert", 50); });
        QTest::newRow("getJobDescription")
            << "getJobDescription" << QByteArray(R"({"ecu":"ENGINE","jobName":"IDENT"})")
            << ServiceCall([e](ScriptingService &s) { return s.getJobDescription(e, "IDENT"); });
        QTest::newRow("getAllJobDescriptions")
            << "getAllJobDescriptions" << QByteArray(R"({"ecu":"ENGINE"})")
            << ServiceCall([e](ScriptingService &s) { return s.getAllJobDescriptions(e); });
        QTest::newRow("searchJobDescriptions, default 30")
            << "searchJobDescriptions" << QByteArray(R"({"ecu":"ENGINE","keyword":"actuator"})")
            << ServiceCall(
                   [e](ScriptingService &s) { return s.searchJobDescriptions(e, "actuator", 30); });
        QTest::newRow("searchJobDescriptions, maxResults 5")
            << "searchJobDescriptions"
            << QByteArray(R"({"ecu":"ENGINE","keyword":"actuator","maxResults":"5"})")
            << ServiceCall(
                   [e](ScriptingService &s) { return s.searchJobDescriptions(e, "actuator", 5); });
        QTest::newRow("readEcuDescription")
            << "readEcuDescription" << QByteArray(R"({"ecu":"ENGINE"})")
            << ServiceCall([e](ScriptingService &s) { return s.readEcuDescription(e); });
        // An argument that was not given reaches the operation as an empty text, not as an error,
        // because ecu is optional for this tool.
        QTest::newRow("getCustomJobs, no ecu")
            << "getCustomJobs" << QByteArray("{}")
            << ServiceCall([](ScriptingService &s) { return s.getCustomJobs({}); });
        // Zero is a session ID that was given, not a missing one, so the call goes through to the
        // operation. The two empty values stand for the date and the field name left out.
        QTest::newRow("getSessionById, id 0")
            << "getSessionById" << QByteArray(R"({"sessionId":0})")
            << ServiceCall([](ScriptingService &s) { return s.getSessionById(0, {}, {}, 100); });
        QTest::newRow("listSessions")
            << "listSessions" << QByteArray(R"({"ecu":"ENGINE"})")
            << ServiceCall([e](ScriptingService &s) { return s.listSessions(e, {}, 20); });
        QTest::newRow("getSession")
            << "getSession" << QByteArray(R"({"ecu":"ENGINE","jobName":"IDENT"})")
            << ServiceCall([e](ScriptingService &s) { return s.getSession(e, "IDENT", {}, 100); });
    }

    void dispatch()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(ServiceCall, direct);
        // The temporary executor lives until the end of this statement, and dispatched() does not
        // return before the answer or the timeout, so it outlasts the wait.
        const QJsonObject answer
            = dispatched(AiToolExecutor(m_service.get()), name, object(arguments));
        // The direct call runs second, on the same service. A new row therefore has to be a query
        // that answers the same twice; a tool that changes something or reports a time would
        // differ from itself.
        QCOMPARE(compact(answer), compact(direct(*m_service)));
    }

    // Arguments the one rule refuses reach no operation: INVALID_ARGS naming the argument as the
    // model spelled it, and no EDIABAS call.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("ecu not a text")
            << "listJobs" << QByteArray(R"({"ecu":7})") << "ecu must be a string";
        QTest::newRow("maxRows not a number")
            << "searchTable"
            << QByteArray(
                   R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert","maxRows":"all"})")
            << "maxRows must be a whole number";
        // A boolean does not pass for a number: true is refused and not read as one row.
        QTest::newRow("maxRows a boolean")
            << "searchTable"
            << QByteArray(R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert","maxRows":true})")
            << "maxRows must be a whole number";
        QTest::newRow("maxRows 12.5")
            << "searchTable"
            << QByteArray(R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert","maxRows":12.5})")
            << "maxRows must be a whole number";
        QTest::newRow("no session id")
            << "getSessionById" << QByteArray("{}") << "sessionId is required";
        QTest::newRow("no job name")
            << "execJob" << QByteArray(R"({"ecu":"MSD80"})") << "jobName is required";
        // For a required text, empty counts as missing and gives the same message as leaving it
        // out. Otherwise a job without a name would go on to the ECU.
        QTest::newRow("an empty job name")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":""})") << "jobName is required";
        // params has to be a JSON object even though the job finally receives a text. "MODE=1" is
        // that final form, and it is refused here, while {"MODE":1} is accepted in
        // dispatchToEdiabas_data().
        QTest::newRow("params not an object")
            << "execJob" << QByteArray(R"({"ecu":"MSD80","jobName":"IDENT","params":"MODE=1"})")
            << "params must be an object";
        QTest::newRow("detailed the number 0")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80","detailed":0})")
            << "detailed must be true or false";
        QTest::newRow("no key") << "setConfig" << QByteArray(R"({"value":"x"})")
                                << "key is required";
    }

    void refusedArguments()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, message);
        const QJsonObject answer
            = dispatched(AiToolExecutor(m_service.get()), name, object(arguments));
        // The answer is compared as a whole, so a refused call may carry nothing besides "ok" and
        // the error, not even an empty result.
        QCOMPARE(compact(answer),
            compact(QJsonObject{{QStringLiteral("ok"), false},
                {QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), QStringLiteral("INVALID_ARGS")},
                        {QStringLiteral("message"), message}}}}));
        // calls() is looked at rather than jobsRun(), so setting a configuration value or opening
        // the API would be noticed as well as a job.
        QVERIFY(m_api->calls().isEmpty());
    }

    // The arguments reach the operation as the table reads them: the searches are bounded as
    // asked, getSessionById asks for session 0.
    void dispatchedAnswers()
    {
        // dispatch() only shows that two answers are equal, which would hold for two identical
        // errors too. The figures here prove that the searches found something and that the limit
        // took effect.
        const AiToolExecutor executor(m_service.get());
        const QJsonObject rows = dispatched(executor, QStringLiteral("searchTable"),
            object(R"({"ecu":"ENGINE","tableName":"WERTE","keyword":"wert","maxRows":" 25 "})"));
        QCOMPARE(rows.value(QStringLiteral("result"))
                     .toObject()
                     .value(QStringLiteral("rows"))
                     .toArray()
                     .size(),
            25);
        // The description file has forty jobs mentioning the keyword, and no maxResults is given,
        // so the count of 30 is the default limit at work and not the number of matches.
        const QJsonObject jobs = dispatched(executor, QStringLiteral("searchJobDescriptions"),
            object(R"({"ecu":"ENGINE","keyword":"actuator"})"));
        QCOMPARE(jobs.value(QStringLiteral("result"))
                     .toObject()
                     .value(QStringLiteral("matchCount"))
                     .toInt(),
            30);
        // The message is that of the lookup, not "sessionId is required". A check for a missing ID
        // by comparing with zero would break this.
        const QJsonObject session = dispatched(executor,
            QStringLiteral("getSessionById"), QJsonObject{{QStringLiteral("sessionId"), 0}});
        QCOMPARE(session.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("message"))
                     .toString(),
            QStringLiteral("No session found with ID: 0"));
    }

    // The EDIABAS tools on the scripted API: which jobs run, with which argument string.
    void dispatchToEdiabas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QStringList>("otherCalls");
        // Each job is noted as ECU, job name and argument text, joined by commas. The object
        // {"MODE":1} becomes the text MODE=1, with the number written without a fraction. A job
        // without arguments leaves the last part empty, hence the closing comma in the rows below.
        QTest::newRow("execJob, a number in params")
            << "execJob"
            << QByteArray(R"({"ecu":"MSD80","jobName":"STATUS_LESEN","params":{"MODE":1}})")
            << QStringList{"MSD80,STATUS_LESEN,MODE=1"} << QStringList();
        QTest::newRow("readFaultCodes, detailed by default")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80"})")
            << QStringList{"MSD80,FS_LESEN_DETAIL,"} << QStringList();
        // The text form of a boolean has to work through the whole call and not just in argBool():
        // "OFF" selects FS_LESEN exactly as false does in the next row.
        QTest::newRow("readFaultCodes, detailed OFF")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80","detailed":"OFF"})")
            << QStringList{"MSD80,FS_LESEN,"} << QStringList();
        QTest::newRow("readFaultCodes, detailed false")
            << "readFaultCodes" << QByteArray(R"({"ecu":"MSD80","detailed":false})")
            << QStringList{"MSD80,FS_LESEN,"} << QStringList();
        QTest::newRow("clearFaultCodes") << "clearFaultCodes" << QByteArray(R"({"ecu":"MSD80"})")
                                         << QStringList{"MSD80,FS_LOESCHEN,"} << QStringList();
        // An argument the tool does not have is ignored, not refused: getApiState succeeds
        // although it is sent an ECU name.
        QTest::newRow("getApiState, any arguments")
            << "getApiState" << QByteArray(R"({"ecu":"MSD80"})") << QStringList() << QStringList();
        QTest::newRow("setConfig")
            << "setConfig" << QByteArray(R"({"key":"TraceSize","value":"4"})") << QStringList()
            << QStringList{"apiSetConfig"};
    }

    void dispatchToEdiabas()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QStringList, jobs);
        QFETCH(QStringList, otherCalls);
        // The two wildcards script the same answer for any ECU and any job, so which jobs run
        // depends on the tool and not on what the fake knows.
        m_api->script("*", "*", {FakeEdiabasApi::Run()});
        m_api->init();
        // Opening the API may itself be recorded. Clearing after init() and before the tool leaves
        // only what the tool caused, which the comparisons below rely on.
        m_api->clearCalls();
        const QJsonObject answer
            = dispatched(AiToolExecutor(m_service.get()), name, object(arguments));
        // Ended, the fake API reports itself closed: apiEnd succeeds in the APIERROR form.
        const bool succeeded = answer.value(QStringLiteral("ok")).toBool()
            || answer.value(QStringLiteral("result"))
                   .toObject()
                   .value(QStringLiteral("success"))
                   .toBool();
        QVERIFY2(succeeded, compact(answer).constData());
        // The whole list is compared, so a second job fails the test as well. For the detailed
        // fault read this shows that the fallback FS_LESEN is not run when the first job succeeds.
        QCOMPARE(m_api->jobsRun(), jobs);
        for (const QString &call : otherCalls)
            QCOMPARE(m_api->count(call.toUtf8()), 1);
    }

    // The session queries ask for at most 10000 samples or sessions, and never for a negative
    // number (which the database reads as no limit).
    void sessionLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("logged");
        QTest::newRow("getSession, default")
            << "getSession" << QByteArray(R"({"ecu":"E","jobName":"J"})") << "limit=100";
        // 50000000 is cut to 10000 and not refused: a limit out of bounds is still a whole number,
        // so the query runs with the nearest allowed one.
        QTest::newRow("getSession, huge")
            << "getSession" << QByteArray(R"({"ecu":"E","jobName":"J","limit":50000000})")
            << "limit=10000";
        // -1 becomes 0, the lower end of the range, and not the default 100.
        QTest::newRow("getSession, negative")
            << "getSession" << QByteArray(R"({"ecu":"E","jobName":"J","limit":-1})") << "limit=0";
        QTest::newRow("listSessions, default")
            << "listSessions" << QByteArray(R"({"ecu":"E"})") << "limit=20";
        QTest::newRow("listSessions, text")
            << "listSessions" << QByteArray(R"({"ecu":"E","limit":"10001"})") << "limit=10000";
        QTest::newRow("getSessionById, huge")
            << "getSessionById" << QByteArray(R"({"sessionId":3,"limit":2147483647})")
            << "limit=10000";
        // Exactly 10000 passes unchanged, while 10001 in the listSessions row above is cut. The
        // cap itself is still allowed.
        QTest::newRow("getSessionById, at the cap")
            << "getSessionById" << QByteArray(R"({"sessionId":3,"limit":10000})") << "limit=10000";
    }

    void sessionLimits()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, logged);
        // The capture has to exist before the call, or the line would be written before anyone
        // listens. It takes the service's logger at INFO level, so moving that line to another
        // logger or a lower level makes this test fail.
        LogCapture log(QStringLiteral("scripting.service"), log4cplus::INFO_LOG_LEVEL);
        // The answer is dropped on purpose. The limit finally used is read from the log line, so
        // the test needs no sessions in the database.
        dispatched(AiToolExecutor(m_service.get()), name, object(arguments));
        // The blank after the name keeps similar names apart: without it "getSession" would also
        // match a line starting with "getSessionById".
        const QStringList lines = log.linesStartingWith(name + QLatin1Char(' '));
        QVERIFY2(!lines.isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // The limit has to be the last word of the line. Matching at the end tells limit=100 from
        // limit=10000, which a plain search for the shorter text would confuse; the blank in front
        // makes it a whole word.
        QVERIFY2(lines.first().endsWith(QLatin1Char(' ') + logged), qPrintable(lines.first()));
    }

    // A name not in the table, also in another letter case, runs nothing.
    void unknownTool_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("capital first letter") << "ExecJob";
        QTest::newRow("an MCP tool's name") << "morva_run_job";
        QTest::newRow("runScript is no tool here") << "runScript";
        // Not offered, so not run: what the model is offered is all it can run.
        QTest::newRow("apiInit") << "apiInit";
        QTest::newRow("apiEnd") << "apiEnd";
        QTest::newRow("applyConfig") << "applyConfig";
    }

    // The arguments would be complete for execJob. If a name were matched loosely, "ExecJob" would
    // get past the argument check and reach the API, where the last check would see it.
    void unknownTool()
    {
        QFETCH(QString, name);
        const QJsonObject answer
            = dispatched(AiToolExecutor(m_service.get()), name,
                object(R"({"ecu":"MSD80","jobName":"IDENT","code":"1"})"));
        // The message repeats the name as the model sent it, in its own letter case. The
        // comparison covers the whole answer, with the keys in sorted order.
        QCOMPARE(compact(answer),
            QByteArray(R"({"error":{"code":"UNKNOWN_TOOL","message":"Unknown tool: )")
                + name.toUtf8() + QByteArray(R"("},"ok":false})"));
        QVERIFY(m_api->calls().isEmpty());
    }

private:
    // Made with the test object and kept for the whole run, unlike the three members below, which
    // init() replaces for each test. QTemporaryDir deletes the folder when it is destroyed.
    QTemporaryDir m_ecuDir;
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
    // Declared after the API on purpose: members are destroyed in reverse order, so the service
    // would go first even if cleanup() had not run.
    std::unique_ptr<ScriptingService> m_service;
};

// The variant without a window still creates a QCoreApplication. That is needed here, because the
// answers dispatched() waits for are delivered by this thread's events.
QTEST_GUILESS_MAIN(TstAiToolExecutor)
#include "tst_aitoolexecutor.moc"
