// The command table that every outside caller goes through: the one safety decision walked over
// every operation, every caller and every set of grants; hostile ECU and job names refused by
// every operation under every caller's name for it before anything reaches EDIABAS; the one rule
// for reading arguments; and the record of outside actions (file, masking, rotation); the secrets
// of the store masked by value in the record and the program log, and refused as names.

#include "scripting/outsideactionlog.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "catalog/prgutils.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "core/runtimelogcontroller.h"
#include "core/secretmigration.h"
#include "core/unitsystem.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "platform/secretvalues.h"

#include "buscall.h"
#include "eventdrain.h"
#include "fakeediabasapi.h"
#include "guigapmeter.h"
#include "hostilenames.h"
#include "jsonfixture.h"
#include "memorysecretstore.h"
#include "offthread.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtTest>

#include <log4cplus/hierarchy.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using jsonfixture::compact;
using jsonfixture::object;

// The session writer on a thread of its own over the day file of the test's folder, and the
// runner (paused, as the program starts it) over api running service's jobs, for the life of the
// object.
class DayFileWriter
{
public:
    DayFileWriter(EdiabasApi &api, ScriptingService &service)
        : m_loop([this] { m_worker.process(); })
        , m_runner(api, true)
        , m_service(service)
    {
        m_service.setRunner(m_runner.runner());
    }
    ~DayFileWriter()
    {
        m_service.setRunner(nullptr);
        m_runner.stop();
        m_worker.setStopped(true);
        m_loop.join();
    }

private:
    DatabaseWorker m_worker;
    std::thread m_loop;
    RunnerOnThread m_runner;
    ScriptingService &m_service;
};

// The grant sets the decision is walked over.
struct GrantSet
{
    const char *name;
    bool allowAllJobs, allowScripts, ecuForSession, settingsForSession;
};
const GrantSet kGrantSets[] = {
    {"nothing", false, false, false, false},
    {"all jobs", true, false, false, false},
    {"scripts", false, true, false, false},
    {"ECU for the session", false, false, true, false},
    {"settings for the session", false, false, false, true},
    {"everything", true, true, true, true},
};

const CommandCaller kCallers[] = {CommandCaller::Console, CommandCaller::Mcp, CommandCaller::Ai,
    CommandCaller::WebSocket, CommandCaller::RemoteScript};

// What each operation is, as the user must be able to rely on it; a job run by the job given.
CommandClass expectedClass(const QString &operation, const QString &job)
{
    static const QHash<QString, CommandClass> classes{
        {"listJobs", CommandClass::ReadsFiles},
        {"listTables", CommandClass::ReadsFiles},
        {"readTable", CommandClass::ReadsFiles},
        {"searchTable", CommandClass::ReadsFiles},
        {"getJobDescription", CommandClass::ReadsFiles},
        {"getAllJobDescriptions", CommandClass::ReadsFiles},
        {"searchJobDescriptions", CommandClass::ReadsFiles},
        {"readEcuDescription", CommandClass::ReadsFiles},
        {"getJobDef", CommandClass::ReadsFiles},
        {"getApiState", CommandClass::ReadsFiles},
        {"getCustomJobs", CommandClass::ReadsFiles},
        {"getSession", CommandClass::ReadsFiles},
        {"listSessions", CommandClass::ReadsFiles},
        {"getSessionById", CommandClass::ReadsFiles},
        {"watchLiveValues", CommandClass::ReadsFiles},
        {"getLoadedLibrary", CommandClass::ReadsFiles},
        {"getEdiabasConfig", CommandClass::ReadsFiles},
        {"listEcus", CommandClass::ReadsFiles},
        {"stopJob", CommandClass::ReadsFiles},
        {"listQueueJobs", CommandClass::ReadsFiles},
        {"ping", CommandClass::ReadsFiles},
        {"readFaultCodes", CommandClass::ReadsEcu},
        {"clearFaultCodes", CommandClass::ChangesVehicle},
        {"setConfig", CommandClass::ChangesEdiabas},
        {"addCustomJob", CommandClass::ChangesSettings},
        {"deleteCustomJob", CommandClass::ChangesSettings},
        {"runScript", CommandClass::RunsScript},
        {"runScriptFile", CommandClass::RunsScript},
        {"apiInit", CommandClass::ChangesEdiabas},
        {"apiEnd", CommandClass::ChangesEdiabas},
        {"applyConfig", CommandClass::ChangesSettings},
        {"simpleJob", CommandClass::ReadsFiles},
        {"calculate", CommandClass::ReadsFiles},
        {"apiState", CommandClass::ReadsFiles},
        {"apiErrorText", CommandClass::ReadsFiles},
        {"readDescription", CommandClass::ReadsFiles},
        {"getJobInfos", CommandClass::ReadsFiles},
        {"getJobResults", CommandClass::ReadsFiles},
        {"writeFile", CommandClass::WritesScriptFiles},
        {"stopHeadlessJob", CommandClass::ReadsFiles},
    };
    if (operation == QLatin1String("execJob") || operation == QLatin1String("runJob")
        || operation == QLatin1String("runJobAsync")
        || operation == QLatin1String("startHeadlessJob") || operation == QLatin1String("startJob")
        || operation == QLatin1String("runJobOnce")) {
        const bool reads = job == QLatin1String("STATUS_UBATT") || job == QLatin1String("IDENT");
        return reads ? CommandClass::ReadsEcu : CommandClass::ChangesVehicle;
    }
    return classes.value(operation, CommandClass::RunsScript);
}

// The verdict of each class for each caller, one letter per grant set of kGrantSets in its order
// (nothing, all jobs, scripts, ECU for the session, settings for the session, everything): R runs,
// S asks once for the session, E asks every time, X is refused.
struct VerdictRow
{
    CommandClass cls;
    CommandCaller caller;
    const char *verdicts;
};
const VerdictRow kVerdicts[] = {
    {CommandClass::ReadsFiles, CommandCaller::Console, "RRRRRR"},
    {CommandClass::ReadsFiles, CommandCaller::Mcp, "RRRRRR"},
    {CommandClass::ReadsFiles, CommandCaller::Ai, "RRRRRR"},
    {CommandClass::ReadsFiles, CommandCaller::WebSocket, "RRRRRR"},
    {CommandClass::ReadsFiles, CommandCaller::RemoteScript, "RRRRRR"},
    {CommandClass::ReadsEcu, CommandCaller::Console, "RRRRRR"},
    {CommandClass::ReadsEcu, CommandCaller::Mcp, "RRRRRR"},
    {CommandClass::ReadsEcu, CommandCaller::Ai, "SSSRSR"},
    {CommandClass::ReadsEcu, CommandCaller::WebSocket, "RRRRRR"},
    {CommandClass::ReadsEcu, CommandCaller::RemoteScript, "RRRRRR"},
    {CommandClass::WritesScriptFiles, CommandCaller::Console, "RRRRRR"},
    {CommandClass::WritesScriptFiles, CommandCaller::Mcp, "XXXXXX"},
    {CommandClass::WritesScriptFiles, CommandCaller::Ai, "SSSSRR"},
    {CommandClass::WritesScriptFiles, CommandCaller::WebSocket, "XXXXXX"},
    {CommandClass::WritesScriptFiles, CommandCaller::RemoteScript, "RRRRRR"},
    // A script an outside caller ran changes no configuration, as its caller may not.
    {CommandClass::ChangesSettings, CommandCaller::Console, "RRRRRR"},
    {CommandClass::ChangesSettings, CommandCaller::Mcp, "XXXXXX"},
    {CommandClass::ChangesSettings, CommandCaller::Ai, "SSSSRR"},
    {CommandClass::ChangesSettings, CommandCaller::WebSocket, "XXXXXX"},
    {CommandClass::ChangesSettings, CommandCaller::RemoteScript, "XXXXXX"},
    {CommandClass::ChangesEdiabas, CommandCaller::Console, "RRRRRR"},
    {CommandClass::ChangesEdiabas, CommandCaller::Mcp, "XXXXXX"},
    {CommandClass::ChangesEdiabas, CommandCaller::Ai, "EEEEEE"},
    {CommandClass::ChangesEdiabas, CommandCaller::WebSocket, "XXXXXX"},
    {CommandClass::ChangesEdiabas, CommandCaller::RemoteScript, "XXXXXX"},
    {CommandClass::ChangesVehicle, CommandCaller::Console, "RRRRRR"},
    {CommandClass::ChangesVehicle, CommandCaller::Mcp, "XRXXXR"},
    {CommandClass::ChangesVehicle, CommandCaller::Ai, "EEEEEE"},
    {CommandClass::ChangesVehicle, CommandCaller::WebSocket, "XRXXXR"},
    {CommandClass::ChangesVehicle, CommandCaller::RemoteScript, "XRXXXR"},
    {CommandClass::RunsScript, CommandCaller::Console, "RRRRRR"},
    {CommandClass::RunsScript, CommandCaller::Mcp, "XXRXXR"},
    {CommandClass::RunsScript, CommandCaller::Ai, "EEEEEE"},
    {CommandClass::RunsScript, CommandCaller::WebSocket, "XXXXXX"},
    {CommandClass::RunsScript, CommandCaller::RemoteScript, "RRRRRR"},
};

CommandVerdict expectedVerdict(CommandClass cls, CommandCaller caller, int grantSet)
{
    const char *verdicts = "??????";
    for (const VerdictRow &row : kVerdicts) {
        if (row.cls == cls && row.caller == caller)
            verdicts = row.verdicts;
    }
    switch (verdicts[grantSet]) {
    case 'R':
        return CommandVerdict::Run;
    case 'S':
        return CommandVerdict::AskForSession;
    case 'E':
        return CommandVerdict::AskEveryTime;
    case 'X':
        return CommandVerdict::Refuse;
    }
    return CommandVerdict(-1); // a class or caller the table lacks: no verdict matches
}

// A usable value for every argument a face takes.
QJsonObject validArguments(
    const CommandFace &face, const QString &job = QStringLiteral("STATUS_UBATT"))
{
    QJsonObject arguments;
    for (const CommandParameter &p : face.parameters) {
        switch (p.slot) {
        case CommandSlot::Ecu:
            arguments.insert(p.name, QStringLiteral("MSD80"));
            break;
        case CommandSlot::Job:
            arguments.insert(p.name, job);
            break;
        case CommandSlot::Key:
            arguments.insert(p.name, QStringLiteral("EcuPath"));
            break;
        case CommandSlot::Count:
        case CommandSlot::SessionId:
        case CommandSlot::Second:
        case CommandSlot::Callback:
            arguments.insert(p.name, 1);
            break;
        case CommandSlot::Detailed:
            arguments.insert(p.name, true);
            break;
        case CommandSlot::Keep:
            arguments.insert(p.name, false);
            break;
        case CommandSlot::Params:
            arguments.insert(p.name, QJsonObject());
            break;
        default:
            arguments.insert(p.name, QStringLiteral("x"));
            break;
        }
    }
    return arguments;
}

CommandGrants grantsOf(const GrantSet &g)
{
    CommandGrants grants;
    grants.allowAllJobs = g.allowAllJobs;
    grants.allowScripts = g.allowScripts;
    grants.ecuForSession = g.ecuForSession;
    grants.settingsForSession = g.settingsForSession;
    return grants;
}

qint64 dayFileNumber(const QString &sql)
{
    qint64 value = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            QStringLiteral("QSQLITE"), QStringLiteral("command-table-day"));
        db.setDatabaseName(SessionDatabase::dayFilePath());
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("command-table-day"));
    return value;
}

// A pause clock that publishes one round of results at each pause, the round's number as the
// value: a watch of the ring that paused n times has seen rounds 1..n and answers n. MSD80's two
// jobs are the ones the test queues; DDE's is published as an outside caller's run would be.
class PublishingClock final : public morva::PauseClock
{
public:
    PublishingClock() { morva::PauseClock::install(this); }
    ~PublishingClock() override { morva::PauseClock::install(nullptr); }
    PublishingClock(const PublishingClock &) = delete;
    PublishingClock &operator=(const PublishingClock &) = delete;

    void pause(int) override
    {
        const int round = ++m_rounds;
        publish(
            "MSD80", "STATUS_A", {number("RPM", round, "rpm"), number("SPEED", 2 * round, "km/h")});
        publish("MSD80", "STATUS_C", {text("STATE", QStringLiteral("run %1").arg(round))});
        publish("DDE", "STATUS_B", {number("RPM", -round, "rpm")});
    }

    static CJob job(const char *ecu, const char *name) { return CJob(ecu, name); }

private:
    static CJobResult number(const char *name, double value, const char *unit)
    {
        CJobResult result;
        result.name = name;
        result.format = CJobResult::FormatReal;
        result.realValue = value;
        result.unit = unit;
        return result;
    }
    static CJobResult text(const char *name, const QString &value)
    {
        CJobResult result;
        result.name = name;
        result.format = CJobResult::FormatText;
        result.text = value;
        return result;
    }
    static void publish(const char *ecu, const char *name, std::vector<CJobResult> results)
    {
        JobPtr job = JobPtr::create(ecu, name);
        job->results = std::move(results);
        job->lastExecTime = 1000;
        JobResultRing::instance().publish(job, 0);
    }

    std::atomic<int> m_rounds{0};
};

// A pause clock whose pauses wait until the test opens it: a watch held at its first pause.
class GatedClock final : public morva::PauseClock
{
public:
    GatedClock() { morva::PauseClock::install(this); }
    ~GatedClock() override
    {
        open();
        morva::PauseClock::install(nullptr);
    }
    GatedClock(const GatedClock &) = delete;
    GatedClock &operator=(const GatedClock &) = delete;

    void pause(int) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_paused = true;
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool paused()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paused;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_open = false;
};

// A watch's rows as "ECU/job/result=value unit", in the answer's order.
QStringList watchedRows(const QJsonObject &answer)
{
    QStringList rows;
    const QJsonArray array
        = answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows")).toArray();
    for (const QJsonValue &value : array) {
        const QJsonObject row = value.toObject();
        const QJsonValue shown = row.value(QStringLiteral("value"));
        rows << QStringLiteral("%1/%2/%3=%4 %5")
                    .arg(row.value(QStringLiteral("ecu")).toString(),
                        row.value(QStringLiteral("job")).toString(),
                        row.value(QStringLiteral("result")).toString(),
                        shown.isString() ? shown.toString() : QString::number(shown.toDouble()),
                        row.value(QStringLiteral("unit")).toString())
                    .trimmed();
    }
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(CommandCaller)

class TstScriptCommandTable : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<SettingsFolder>();
        QVERIFY(m_ecuDir.isValid());
        PRGUtils::instance()->setEcuPath(m_ecuDir.path());
        SessionDatabase::setFolder(m_folder->path());
        m_api = std::make_unique<FakeEdiabasApi>();
        m_api->script("*", "*", {FakeEdiabasApi::Run()});
        m_api->init();
        m_api->clearCalls();
        m_service = std::make_unique<ScriptingService>(*m_api);
    }

    void cleanup()
    {
        platform::SecretValues::clearForTests();
        m_service.reset();
        m_api.reset();
        m_folder.reset();
    }

    // Every operation of the table is one this test knows the class of, and each has a name for
    // at least one caller (an MCP tool, an AI tool, a WebSocket command or a script's method).
    void everyOperationClassified()
    {
        for (const ScriptCommand &command : ScriptCommandTable::commands()) {
            const CommandClass expected
                = expectedClass(command.operation, QStringLiteral("STEUERN_X"));
            QVERIFY2(expected != CommandClass::RunsScript
                    || command.operation == QLatin1String("runScript")
                    || command.operation == QLatin1String("runScriptFile"),
                qPrintable(command.operation));
            QVERIFY2(!command.mcp.name.isEmpty() || !command.ai.name.isEmpty()
                    || !command.script.name.isEmpty() || !command.runner.name.isEmpty()
                    || !command.webSocket.name.isEmpty(),
                qPrintable(command.operation));
        }
    }

    // Each row's faces are whole and agree with its call: a face offered has its help text (an
    // MCP or AI tool and each of its arguments a description, a script's method what it answers,
    // shown by the console's help); a face offering the row's call fills exactly the slots the
    // call reads, none twice; a face runs something; and each name is one row's at its door.
    void facesAreCompleteAndConsistent()
    {
        QHash<QString, QStringList> taken; // door: names
        for (const ScriptCommand &command : ScriptCommandTable::commands()) {
            const QList<QPair<QString, const CommandFace *>> faces{{"mcp", &command.mcp},
                {"ai", &command.ai}, {"script", &command.script}, {"runner", &command.runner},
                {"webSocket", &command.webSocket}};
            bool offered = false;
            for (const auto &[door, face] : faces) {
                const QString where = command.operation + QLatin1Char(' ') + door;
                if (face->name.isEmpty()) {
                    QVERIFY2(face->parameters.isEmpty() && face->description.isEmpty(),
                        qPrintable(where));
                    continue;
                }
                offered = true;
                QVERIFY2(!face->description.trimmed().isEmpty(), qPrintable(where));
                QVERIFY2(!taken[door].contains(face->name), qPrintable(face->name));
                taken[door] << face->name;
                QList<int> filled;
                QStringList names;
                for (const CommandParameter &parameter : face->parameters) {
                    const QString what = where + QLatin1Char(' ') + parameter.name;
                    QVERIFY2(!parameter.name.isEmpty(), qPrintable(what));
                    QVERIFY2(!names.contains(parameter.name), qPrintable(what));
                    QVERIFY2(!filled.contains(int(parameter.slot)), qPrintable(what));
                    names << parameter.name;
                    filled << int(parameter.slot);
                    if (door == QLatin1String("mcp") || door == QLatin1String("ai"))
                        QVERIFY2(!parameter.description.trimmed().isEmpty(), qPrintable(what));
                }
                if (door == QLatin1String("runner")) {
                    QVERIFY2(command.runnerCall, qPrintable(where));
                } else {
                    QVERIFY2(command.call, qPrintable(where));
                    QList<int> reads;
                    for (const CommandSlot slot : command.reads)
                        reads << int(slot);
                    std::sort(filled.begin(), filled.end());
                    std::sort(reads.begin(), reads.end());
                    QVERIFY2(filled == reads, qPrintable(where));
                }
            }
            QVERIFY2(offered, qPrintable(command.operation));
            QCOMPARE(ScriptCommandTable::findOperation(command.operation), &command);
        }
    }

    // The one decision, for every operation, every caller and every grant set, and a job run by
    // a job that only reads, one that changes the vehicle, and read-looking ones that write.
    void decision()
    {
        const QStringList jobs{"STATUS_UBATT", "IDENT", "STEUERN_LUEFTER", "STATUS_LL_SETZEN",
            "STATUS_X_VORGEBEN", "FS_LOESCHEN"};
        int checked = 0;
        for (const ScriptCommand &command : ScriptCommandTable::commands()) {
            for (const QString &job : command.runsJob ? jobs : QStringList{QString()}) {
                CommandArguments arguments;
                arguments.job = job;
                const CommandClass cls = expectedClass(command.operation, job);
                for (const CommandCaller caller : kCallers) {
                    for (int set = 0; set < int(std::size(kGrantSets)); ++set) {
                        const GrantSet &g = kGrantSets[set];
                        const CommandDecision decision
                            = command.decide(arguments, caller, grantsOf(g));
                        const QString where
                            = QStringLiteral("%1(%2) by %3 with %4")
                                  .arg(command.operation, job, CommandSafety::callerName(caller),
                                      QLatin1String(g.name));
                        QVERIFY2(decision.effectiveClass == cls, qPrintable(where));
                        QVERIFY2(decision.verdict == expectedVerdict(cls, caller, set),
                            qPrintable(where));
                        QVERIFY2((decision.verdict == CommandVerdict::Run
                                     || decision.verdict == CommandVerdict::AskForSession)
                                == decision.reason.isEmpty(),
                            qPrintable(where));
                        ++checked;
                    }
                }
            }
        }
        QVERIFY(checked > 0);
    }

    // An ECU without a description file is an error through every face that names one, never an
    // ECU without jobs or tables.
    void unknownEcuAtEveryDoor()
    {
        const QStringList readers{"listJobs", "listTables", "readTable", "searchTable",
            "getJobDescription", "getAllJobDescriptions", "searchJobDescriptions",
            "readEcuDescription", "getJobDef"};
        int checked = 0;
        for (const ScriptCommand &command : ScriptCommandTable::commands()) {
            if (!readers.contains(command.operation))
                continue;
            for (const auto &[face, caller] : {std::pair(&command.mcp, CommandCaller::Mcp),
                     std::pair(&command.ai, CommandCaller::Ai)}) {
                if (face->name.isEmpty())
                    continue;
                QJsonObject arguments = validArguments(*face);
                for (const CommandParameter &p : face->parameters) {
                    if (p.slot == CommandSlot::Ecu)
                        arguments.insert(p.name, QStringLiteral("NOPE"));
                }
                const QJsonObject answer = morvatest::busRun(
                    command, *face, arguments, caller, CommandGrants(), *m_service);
                QCOMPARE(answer.value(QStringLiteral("error"))
                             .toObject()
                             .value(QStringLiteral("code"))
                             .toString(),
                    QStringLiteral("ECU_NOT_FOUND"));
                ++checked;
            }
        }
        QVERIFY(checked > 0);
    }

    // The refusal an MCP client reads names the job and the setting that would allow it.
    void refusalTexts()
    {
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        CommandArguments arguments;
        arguments.job = QStringLiteral("STEUERN_LUEFTER");
        QCOMPARE(run->decide(arguments, CommandCaller::Mcp, CommandGrants()).reason,
            QStringLiteral(
                "The job 'STEUERN_LUEFTER' may change the vehicle; MCP clients may run only jobs "
                "that "
                "only read unless the user allows every job (setting mcp/allowAllJobs)."));
        const ScriptCommand *clear
            = ScriptCommandTable::findMcp(QStringLiteral("morva_clear_fault_codes"));
        QVERIFY(clear);
        QVERIFY(clear->decide(arguments, CommandCaller::Mcp, CommandGrants())
                    .reason.contains(QLatin1String("'FS_LOESCHEN'")));
    }

    // Hostile ECU and job names, under every name every caller has for every operation, are
    // refused with INVALID_ARGS before anything reaches EDIABAS, whatever the grants.
    void hostileNames_data() { hostilenames::addRows(); }

    void hostileNames()
    {
        QFETCH(QString, name);
        CommandGrants everything = grantsOf(kGrantSets[5]);
        JobRunner runner(*m_api);
        int refused = 0;
        for (const ScriptCommand &command : ScriptCommandTable::commands()) {
            for (const CommandFace *face :
                {&command.mcp, &command.ai, &command.script, &command.runner}) {
                if (face->name.isEmpty())
                    continue;
                const CommandCaller caller = face == &command.mcp ? CommandCaller::Mcp
                    : face == &command.ai                         ? CommandCaller::Ai
                                                                  : CommandCaller::RemoteScript;
                for (const CommandParameter &parameter : face->parameters) {
                    if (parameter.slot != CommandSlot::Ecu && parameter.slot != CommandSlot::Job)
                        continue;
                    QJsonObject arguments = validArguments(*face);
                    arguments.insert(parameter.name, name);
                    const QString where = face->name + QLatin1Char('.') + parameter.name;
                    const QJsonObject answer = caller == CommandCaller::Ai
                        ? morvatest::busRunAllowed(
                            command, *face, arguments, caller, *m_service)
                        : morvatest::busRun(
                            command, *face, arguments, caller, everything, *m_service, &runner);
                    QCOMPARE(answer.value(QStringLiteral("ok")), QJsonValue(false));
                    QVERIFY2(answer.value(QStringLiteral("error"))
                                 .toObject()
                                 .value(QStringLiteral("code"))
                                 .toString()
                            == QLatin1String("INVALID_ARGS"),
                        qPrintable(where + QStringLiteral(": ")
                            + QString::fromUtf8(compact(answer)).left(200)));
                    // The answer does not carry the hostile bytes back whole.
                    QVERIFY2(compact(answer).size() < 1024, qPrintable(where));
                    ++refused;
                }
            }
        }
        QVERIFY(refused >= 20);
        QCOMPARE(m_api->jobsRun(), QStringList());
    }

    // A usable name still runs: the refusal is about the name, not the operation.
    void plainNamesRun()
    {
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        const QJsonObject answer = morvatest::busRun(*run, run->mcp,
            object(R"({"ecu":"MSD80.prg","job":"STATUS_UBATT","params":{"_raw":"1;2"}})"),
            CommandCaller::Mcp, CommandGrants(), *m_service);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        QCOMPARE(m_api->jobsRun(), QStringList{QStringLiteral("MSD80.prg,STATUS_UBATT,1;2")});
    }

    // One rule for every caller: the same value reads the same under the MCP and the AI name.
    void argumentRule_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<int>("count");
        QTest::newRow("number") << QByteArray("7") << QString() << 7;
        QTest::newRow("text") << QByteArray(R"(" 7 ")") << QString() << 7;
        QTest::newRow("missing") << QByteArray() << QString() << 50;
        QTest::newRow("null") << QByteArray("null") << QString() << 50;
        QTest::newRow("not whole")
            << QByteArray("7.5") << QStringLiteral("must be a whole number") << 0;
        QTest::newRow("boolean") << QByteArray("true") << QStringLiteral("must be a whole number")
                                 << 0;
        QTest::newRow("words") << QByteArray(R"("seven")")
                               << QStringLiteral("must be a whole number") << 0;
    }

    void argumentRule()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        QFETCH(int, count);
        const ScriptCommand *search = ScriptCommandTable::findAi(QStringLiteral("searchTable"));
        QVERIFY(
            search && ScriptCommandTable::findMcp(QStringLiteral("morva_search_table")) == search);
        for (const CommandFace *face : {&search->mcp, &search->ai}) {
            const QString countName
                = face == &search->mcp ? QStringLiteral("max_rows") : QStringLiteral("maxRows");
            QJsonObject arguments = validArguments(*face);
            arguments.remove(countName);
            if (!value.isEmpty())
                arguments.insert(
                    countName, QJsonDocument::fromJson("[" + value + "]").array().at(0));
            CommandArguments values;
            const std::optional<QJsonObject> refused
                = ScriptCommandTable::readArguments(*face, arguments, &values);
            if (error.isEmpty()) {
                QVERIFY2(!refused, refused ? compact(*refused).constData() : "");
                QCOMPARE(values.count, count);
            } else {
                QVERIFY(refused);
                QCOMPARE(refused->value(QStringLiteral("error"))
                             .toObject()
                             .value(QStringLiteral("message"))
                             .toString(),
                    countName + QLatin1Char(' ') + error);
            }
        }
    }

    // A required argument that is missing is named, under the caller's own name for it.
    void requiredArguments()
    {
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        const QJsonObject answer = morvatest::busRun(*run, run->mcp,
            object(R"({"ecu":"MSD80"})"), CommandCaller::Mcp, CommandGrants(), *m_service);
        QCOMPARE(compact(answer),
            QByteArray(
                R"({"error":{"code":"INVALID_ARGS","message":"job is required"},"ok":false})"));
        const QJsonObject ai = morvatest::busRunAllowed(*run, run->ai,
            object(R"({"ecu":"MSD80","jobName":""})"), CommandCaller::Ai, *m_service);
        QCOMPARE(compact(ai),
            QByteArray(
                R"({"error":{"code":"INVALID_ARGS","message":"jobName is required"},"ok":false})"));
        QVERIFY(m_api->calls().isEmpty());
    }

    // A wrong type, a missing argument or a hostile name gets one error, the same at every door
    // of the operation: its MCP tool and AI tool, and a script's `scripting` and `jobRunner`
    // through the real runner and its script host. The message names the argument as that door
    // spells it; `jobRunner` throws it. Nothing reaches EDIABAS.
    void argumentsAtEveryDoor_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("slot"); // CommandSlot
        QTest::addColumn<QByteArray>("value"); // JSON; empty: left out
        QTest::addColumn<QString>("error"); // after the argument's name, or whole for a name
        QTest::addColumn<bool>("named");
        const auto job = int(CommandSlot::Job);
        const auto ecu = int(CommandSlot::Ecu);
        QTest::newRow("job a number")
            << "execJob" << job << QByteArray("42") << "must be a string" << true;
        QTest::newRow("job left out") << "execJob" << job << QByteArray() << "is required" << true;
        QTest::newRow("job null") << "execJob" << job << QByteArray("null") << "is required"
                                  << true;
        QTest::newRow("job empty")
            << "execJob" << job << QByteArray(R"("")") << "is required" << true;
        QTest::newRow("ecu an object")
            << "listTables" << ecu << QByteArray("{}") << "must be a string" << true;
        QTest::newRow("ecu a list") << "getJobDescription" << ecu << QByteArray(R"(["MSD80"])")
                                    << "must be a string" << true;
        QTest::newRow("params a text") << "execJob" << int(CommandSlot::Params)
                                       << QByteArray(R"("a=1")") << "must be an object" << true;
        QTest::newRow("count in words")
            << "searchTable" << int(CommandSlot::Count) << QByteArray(R"("seven")")
            << "must be a whole number" << true;
        QTest::newRow("flag a number") << "readFaultCodes" << int(CommandSlot::Detailed)
                                       << QByteArray("2") << "must be true or false" << true;
        QTest::newRow("job leaves the folder")
            << "execJob" << job << QByteArray(R"("../../etc/passwd")")
            << "invalid job name: ../../etc/passwd" << false;
        QTest::newRow("ECU name cut by a NUL")
            << "execJob" << ecu << QByteArray(R"("MSD80\u0000DDE")")
            << "invalid ECU name: it holds a control character" << false;
        QTest::newRow("job name of 10 kB")
            << "execJob" << job << QByteArray("\"" + QByteArray(10000, 'J') + "\"")
            << "invalid job name: longer than 255 characters" << false;
    }

    void argumentsAtEveryDoor()
    {
        QFETCH(QString, operation);
        QFETCH(int, slot);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        QFETCH(bool, named);
        const ScriptCommand *command = nullptr;
        for (const ScriptCommand &row : ScriptCommandTable::commands()) {
            if (row.operation == operation)
                command = &row;
        }
        QVERIFY(command);
        const QJsonValue spoiled
            = value.isEmpty() ? QJsonValue() : QJsonDocument::fromJson("[" + value + "]")[0];
        const auto spoiledName = [&](const CommandFace &face) {
            for (const CommandParameter &p : face.parameters) {
                if (int(p.slot) == slot)
                    return p.name;
            }
            return QString();
        };
        const auto expected = [&](const CommandFace &face) {
            return named ? spoiledName(face) + QLatin1Char(' ') + error : error;
        };
        QStringList doors;

        // The outside callers' doors, run as their servers run them.
        for (const CommandFace *face : {&command->mcp, &command->ai}) {
            if (face->name.isEmpty() || spoiledName(*face).isEmpty())
                continue;
            QJsonObject arguments = validArguments(*face);
            arguments.remove(spoiledName(*face));
            if (!value.isEmpty())
                arguments.insert(spoiledName(*face), spoiled);
            const QJsonObject answer = face == &command->mcp
                ? morvatest::busRun(*command, *face, arguments, CommandCaller::Mcp,
                    grantsOf(kGrantSets[5]), *m_service)
                : morvatest::busRunAllowed(
                    *command, *face, arguments, CommandCaller::Ai, *m_service);
            const QJsonObject refusal = answer.value(QStringLiteral("error")).toObject();
            QCOMPARE(
                refusal.value(QStringLiteral("code")).toString(), QStringLiteral("INVALID_ARGS"));
            QCOMPARE(refusal.value(QStringLiteral("message")).toString(), expected(*face));
            doors << face->name;
        }

        // A script's doors: its arguments by position, the spoiled one in its place.
        QStringList calls;
        QStringList expectedAnswers;
        for (const CommandFace *face : {&command->script, &command->runner}) {
            if (face->name.isEmpty() || spoiledName(*face).isEmpty())
                continue;
            const QJsonObject valid = validArguments(*face);
            QStringList arguments;
            for (const CommandParameter &p : face->parameters) {
                const QJsonValue argument = int(p.slot) == slot ? spoiled : valid.value(p.name);
                arguments << (int(p.slot) == slot && value.isEmpty()
                        ? QStringLiteral("undefined")
                        : QString::fromUtf8(
                            compact(QJsonObject{{"v", argument}}).mid(5).chopped(1)));
            }
            const QString call = face->name + QLatin1Char('(') + arguments.join(QLatin1Char(','))
                + QLatin1Char(')');
            if (face == &command->script) {
                calls << QStringLiteral("(function() { var a = %1; return a.ok ? 'ran' : "
                                        "a.error.code + ': ' + a.error.message; })()")
                             .arg(call);
                expectedAnswers << QStringLiteral("INVALID_ARGS: ") + expected(*face);
            } else {
                calls << QStringLiteral(
                    "(function() { try { %1; return 'ran'; } catch (e) { return e.message; } })()")
                             .arg(call);
                expectedAnswers << face->name + QStringLiteral(" refused: ") + expected(*face);
            }
            doors << face->name;
        }
        const QString script
            = QStringLiteral("JSON.stringify([%1])").arg(calls.join(QLatin1Char(',')));
        const QJsonObject ran
            = morvatest::answerOffThread([this, &script] { return m_service->runScript(script); });
        const QJsonObject result = ran.value(QStringLiteral("result")).toObject();
        QVERIFY2(
            result.value(QStringLiteral("errors")).toArray().isEmpty(), compact(ran).constData());
        QStringList answers;
        for (const QJsonValue &answer :
            QJsonDocument::fromJson(result.value(QStringLiteral("returnValue")).toString().toUtf8())
                .array())
            answers << answer.toString();
        QCOMPARE(answers, expectedAnswers);
        QVERIFY2(doors.size() >= 3, qPrintable(doors.join(QLatin1Char(' '))));
        QCOMPARE(m_api->jobsRun(), QStringList());
    }

    // A job tool of an outside caller opens a closed API first, as the runner does before its
    // first job; a script's call does not.
    void outsideJobOpensTheApi()
    {
        m_api->end();
        m_api->clearCalls();
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        const QJsonObject answer
            = morvatest::busRun(*run, run->mcp, object(R"({"ecu":"MSD80","job":"IDENT"})"),
                CommandCaller::Mcp, CommandGrants(), *m_service);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        QCOMPARE(m_api->count("apiInit"), 1);
        QVERIFY(m_api->isOpen());
        // Open already: no second apiInit.
        morvatest::busRun(*run, run->mcp, object(R"({"ecu":"MSD80","job":"IDENT"})"),
            CommandCaller::Mcp, CommandGrants(), *m_service);
        QCOMPARE(m_api->count("apiInit"), 1);
    }

    // Each outside call is recorded in the file beside the program log and announced; secrets
    // never reach either.
    void recordOfOutsideActions()
    {
        OutsideActionLog *log = OutsideActionLog::instance();
        // Failures of earlier tests of the same kind would make these counted repeats.
        log->flushAll();
        QSignalSpy recorded(log, &OutsideActionLog::recorded);
        // Other test programs of the tree write the same file at the same time: this run's calls
        // are the ones that carry its mark.
        const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        morvatest::busRun(*run, run->mcp,
            QJsonObject{{"ecu", "MSD80"}, {"job", "IDENT"},
                {"params", QJsonObject{{"apiToken", "s3cr3t-token"}, {"MODE", mark}}}},
            CommandCaller::Mcp, CommandGrants(), *m_service);
        morvatest::busRun(*run, run->mcp,
            QJsonObject{{"ecu", "MSD80"}, {"job", "STEUERN_LUEFTER"},
                {"params", QJsonObject{{"MODE", mark}}}},
            CommandCaller::Mcp, CommandGrants(), *m_service);
        log->flush();
        QCOMPARE(recorded.size(), 2);
        QList<QJsonObject> entries;
        const QString mcpFile = log->callerFilePath(CommandCaller::Mcp);
        for (const QString &path : {mcpFile + QStringLiteral(".1"), mcpFile}) {
            for (const QJsonObject &entry : jsonfixture::fileLines(path)) {
                const QJsonObject params = entry.value(QStringLiteral("arguments"))
                                               .toObject()
                                               .value(QStringLiteral("params"))
                                               .toObject();
                if (params.value(QStringLiteral("MODE")).toString() == mark)
                    entries << entry;
            }
        }
        QCOMPARE(entries.size(), 2);
        const QJsonObject ran = entries.first();
        QCOMPARE(ran.value(QStringLiteral("caller")).toString(), QStringLiteral("mcp"));
        QCOMPARE(
            ran.value(QStringLiteral("operation")).toString(), QStringLiteral("morva_run_job"));
        QCOMPARE(ran.value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        QCOMPARE(ran.value(QStringLiteral("arguments"))
                     .toObject()
                     .value(QStringLiteral("job"))
                     .toString(),
            QStringLiteral("IDENT"));
        QVERIFY(ran.value(QStringLiteral("durationMs")).toInteger() >= 0);
        const QDateTime when = QDateTime::fromString(
            ran.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        QVERIFY2(when.isValid() && when.timeSpec() == Qt::UTC,
            qPrintable(ran.value(QStringLiteral("time")).toString()));
        QVERIFY(qAbs(when.msecsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600 * 1000);
        QCOMPARE(entries.last().value(QStringLiteral("outcome")).toString(),
            QStringLiteral("PERMISSION_DENIED"));
        QFile file(mcpFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("s3cr3t"));
        QVERIFY(!compact(recorded.first().first().toJsonObject()).contains("s3cr3t"));
        QVERIFY(!compact(log->recent().at(log->recent().size() - 2)).contains("s3cr3t"));
    }

    // A job an MCP client runs takes the runner's road: a closed session row of its ECU and job
    // with its execution and its caller, which morva_get_session then answers; and the record of
    // outside actions holds the call.
    void outsideJobReachesTheDayFile()
    {
        FakeEdiabasApi::Run run;
        run.sets = {{{"STAT_UBATT_WERT", 4, 12345}}};
        scriptOnly("MSD80", "STATUS_UBATT", run);
        DayFileWriter writer(*m_api, *m_service);

        const ScriptCommand *job = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(job);
        const QJsonObject answer = morvatest::busRun(*job, job->mcp,
            object(R"({"ecu":"MSD80","job":"STATUS_UBATT"})"), CommandCaller::Mcp, CommandGrants(),
            *m_service);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        OutsideActionLog::instance()->flush();
        QCOMPARE(OutsideActionLog::instance()
                     ->recent()
                     .last()
                     .value(QStringLiteral("operation"))
                     .toString(),
            QStringLiteral("morva_run_job"));

        QTRY_COMPARE_WITH_TIMEOUT(
            dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE prgName = 'MSD80' AND "
                                         "name = 'STATUS_UBATT' AND endTime > 0")),
            qint64(1), 20000);
        QCOMPARE(dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM job_executions")), qint64(1));
        const ScriptCommand *session
            = ScriptCommandTable::findMcp(QStringLiteral("morva_get_session"));
        QVERIFY(session);
        const QJsonObject samples = morvatest::busRun(*session, session->mcp,
            object(R"({"ecu":"MSD80","job":"STATUS_UBATT"})"), CommandCaller::Mcp, CommandGrants(),
            *m_service);
        QVERIFY2(samples.value(QStringLiteral("ok")).toBool(), compact(samples).constData());
        QVERIFY2(compact(samples).contains("12345"), compact(samples).constData());

        QCOMPARE(dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE caller = 'mcp'")),
            qint64(1));

        // A script's job takes the same road, under its own caller.
        const QJsonObject scripted
            = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_UBATT"));
        QVERIFY2(scripted.value(QStringLiteral("ok")).toBool(), compact(scripted).constData());
        QTRY_COMPARE_WITH_TIMEOUT(
            dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE caller = 'script' AND "
                                         "endTime > 0")),
            qint64(1), 20000);
    }

    // The fault-memory tools of the MCP clients and the AI reach the day file the same way: a
    // closed row of the EDIABAS job they ran, with its execution; and the call is recorded.
    void faultCodesFromOutsideReachTheDayFile_data()
    {
        QTest::addColumn<bool>("mcp");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("job");
        QTest::newRow("MCP read") << true << QStringLiteral("morva_read_fault_codes")
                                  << QByteArray(R"({"ecu":"MSD80"})")
                                  << QStringLiteral("FS_LESEN_DETAIL");
        QTest::newRow("MCP plain read")
            << true << QStringLiteral("morva_read_fault_codes")
            << QByteArray(R"({"ecu":"MSD80","detailed":false})") << QStringLiteral("FS_LESEN");
        QTest::newRow("MCP clear")
            << true << QStringLiteral("morva_clear_fault_codes") << QByteArray(R"({"ecu":"MSD80"})")
            << QStringLiteral("FS_LOESCHEN");
        QTest::newRow("AI read") << false << QStringLiteral("readFaultCodes")
                                 << QByteArray(R"({"ecu":"MSD80"})")
                                 << QStringLiteral("FS_LESEN_DETAIL");
        QTest::newRow("AI clear") << false << QStringLiteral("clearFaultCodes")
                                  << QByteArray(R"({"ecu":"MSD80"})")
                                  << QStringLiteral("FS_LOESCHEN");
    }

    void faultCodesFromOutsideReachTheDayFile()
    {
        QFETCH(bool, mcp);
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, job);
        FakeEdiabasApi::Run fault;
        fault.sets = {{{"F_ORT_NR", 4, 4711}, {"F_ORT_TEXT", 6, QStringLiteral("Lambda probe")}}};
        scriptOnly("MSD80", job.toLatin1(), fault);
        DayFileWriter writer(*m_api, *m_service);

        const ScriptCommand *command
            = mcp ? ScriptCommandTable::findMcp(tool) : ScriptCommandTable::findAi(tool);
        QVERIFY(command);
        CommandGrants grants;
        grants.allowAllJobs = true; // the clearing tool runs for an MCP client only so
        const QJsonObject answer = mcp ? morvatest::busRun(*command, command->mcp,
                                       object(arguments), CommandCaller::Mcp, grants, *m_service)
                                       : morvatest::busRunAllowed(*command, command->ai,
                                           object(arguments), CommandCaller::Ai, *m_service);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        // A read answers the fault of the job's result set, run on the runner like the clear.
        if (job != QLatin1String("FS_LOESCHEN"))
            QVERIFY2(compact(answer).contains("Lambda probe"), compact(answer).constData());
        OutsideActionLog::instance()->flush();
        QCOMPARE(OutsideActionLog::instance()
                     ->recent()
                     .last()
                     .value(QStringLiteral("operation"))
                     .toString(),
            tool);

        QTRY_COMPARE_WITH_TIMEOUT(
            dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE prgName = 'MSD80' AND "
                                         "name = '%1' AND endTime > 0 AND caller = '%2'")
                              .arg(job, mcp ? QStringLiteral("mcp") : QStringLiteral("ai"))),
            qint64(1), 20000);
        QCOMPARE(dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));
        QCOMPARE(dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM job_executions")), qint64(1));
    }

    // A script an MCP client had run: each call it makes on `scripting` is recorded on its own,
    // under the service's argument names, with its outcome, before the MCP call itself; a script
    // run at the window records nothing.
    void remoteScriptCallsAreRecorded()
    {
        OutsideActionLog *log = OutsideActionLog::instance();
        log->flushAll();
        const qint64 before = log->recent().isEmpty()
            ? 0
            : log->recent().last().value(QStringLiteral("seq")).toInteger();
        // This test's calls, in order; a count of repeated failures of an earlier test may come.
        const auto since = [log, before] {
            QList<QJsonObject> entries;
            for (const QJsonObject &entry : log->recent()) {
                if (entry.value(QStringLiteral("seq")).toInteger() > before
                    && !entry.contains(QStringLiteral("repeated")))
                    entries << entry;
            }
            return entries;
        };
        const ScriptCommand *script
            = ScriptCommandTable::findMcp(QStringLiteral("morva_run_script"));
        QVERIFY(script);
        CommandGrants grants;
        grants.allowScripts = true;
        const QJsonObject answer = answeredLater(*script, script->mcp,
            QJsonObject{{"code",
                "var ran = scripting.execJob('MSD80', 'STATUS_UBATT', {'_raw': '1;2'});"
                "scripting.listTables('../x');"
                "scripting.setConfig('ApiKey', 'k3y-v4lue');"
                "ran.ok ? 7 : 0"}},
            CommandCaller::Mcp, grants);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        QCOMPARE(answer.value(QStringLiteral("result"))
                     .toObject()
                     .value(QStringLiteral("returnValue"))
                     .toString(),
            QStringLiteral("7"));
        log->flush();
        const QList<QJsonObject> entries = since();
        QStringList calls;
        for (const QJsonObject &entry : entries) {
            calls << entry.value(QStringLiteral("caller")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("operation")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("outcome")).toString() + QLatin1Char(' ')
                    + QString::fromUtf8(
                        compact(entry.value(QStringLiteral("arguments")).toObject()));
        }
        const QStringList expected{
            QStringLiteral(
                R"(script scripting.execJob ok {"ecu":"MSD80","jobName":"STATUS_UBATT","params":{"_raw":"1;2"}})"),
            QStringLiteral(R"(script scripting.listTables INVALID_ARGS {"ecu":"../x"})"),
            // Refused as the MCP client's own change of the configuration would be.
            QStringLiteral(
                R"(script scripting.setConfig PERMISSION_DENIED {"key":"ApiKey","value":"***"})"),
        };
        QCOMPARE(calls.mid(0, 3), expected);
        QCOMPARE(calls.size(), 4);
        QVERIFY2(calls.last().startsWith(QLatin1String("mcp morva_run_script ok ")),
            qPrintable(calls.last()));

        morvatest::answerOffThread([this] {
            return m_service->runScript(QStringLiteral("scripting.listTables('MSD80'); 1"));
        });
        log->flush();
        QCOMPARE(since().size(), 4);
    }

    // Every operation that changes the configuration or may change the vehicle, at every door that
    // offers it, with the settings as a fresh install has them: the user's console runs it, the
    // AI asks, and every door that cannot ask refuses it, a script an outside caller ran included
    // (it only writes its own files and runs scripts of its own, whose calls are decided again). A
    // refused call reaches nothing of EDIABAS.
    void changingOperationAtEveryDoor_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("door");
        QTest::addColumn<QString>("verdict"); // runs, asks, refused
        const QList<ScriptCommand> &rows = ScriptCommandTable::commands();
        for (int i = 0; i < rows.size(); ++i) {
            const ScriptCommand &row = rows.at(i);
            const CommandClass cls = expectedClass(row.operation, QStringLiteral("STEUERN_X"));
            if (cls == CommandClass::ReadsFiles || cls == CommandClass::ReadsEcu)
                continue;
            const QByteArray name = row.operation.toUtf8();
            const bool ownWork
                = cls == CommandClass::WritesScriptFiles || cls == CommandClass::RunsScript;
            const auto add = [&](const char *door, const char *verdict) {
                QTest::addRow("%s at the %s", name.constData(), door)
                    << i << QString::fromLatin1(door) << QString::fromLatin1(verdict);
            };
            if (!row.script.name.isEmpty() || !row.runner.name.isEmpty()) {
                add("console", "runs");
                add("remote script", ownWork ? "runs" : "refused");
            }
            if (!row.mcp.name.isEmpty())
                add("MCP", "refused");
            if (!row.ai.name.isEmpty())
                add("AI", "asks");
            if (!row.webSocket.name.isEmpty())
                add("WebSocket", "refused");
        }
    }

    void changingOperationAtEveryDoor()
    {
        QFETCH(int, index);
        QFETCH(QString, door);
        QFETCH(QString, verdict);
        const ScriptCommand &row = ScriptCommandTable::commands().at(index);
        const CommandCaller caller = door == QLatin1String("console") ? CommandCaller::Console
            : door == QLatin1String("remote script")                  ? CommandCaller::RemoteScript
            : door == QLatin1String("MCP")                            ? CommandCaller::Mcp
            : door == QLatin1String("AI")                             ? CommandCaller::Ai
                                                                      : CommandCaller::WebSocket;
        const CommandFace &face = caller == CommandCaller::Mcp ? row.mcp
            : caller == CommandCaller::Ai                      ? row.ai
            : caller == CommandCaller::WebSocket               ? row.webSocket
            : !row.script.name.isEmpty()                       ? row.script
                                                               : row.runner;
        const QJsonObject arguments = validArguments(face, QStringLiteral("STEUERN_X"));
        CommandArguments values;
        QVERIFY(!ScriptCommandTable::readArguments(face, arguments, &values));
        // The grants the settings give that door, as its server or the bus read them.
        const CommandGrants grants = CommandSafety::grantsFromSettings(caller);
        const CommandVerdict decided = row.decide(values, caller, grants).verdict;
        const QString said = decided == CommandVerdict::Run ? QStringLiteral("runs")
            : decided == CommandVerdict::Refuse             ? QStringLiteral("refused")
                                                            : QStringLiteral("asks");
        QCOMPARE(said, verdict);
        if (decided == CommandVerdict::Run)
            return;
        // Through the bus, as the door sends it: refused before anything runs.
        m_api->clearCalls();
        JobRunner runner(*m_api);
        const QJsonObject answer = morvatest::busRun(row, face, arguments, caller, grants,
            *m_service, &face == &row.runner ? &runner : nullptr);
        QCOMPARE(answer.value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("code"))
                     .toString(),
            QStringLiteral("PERMISSION_DENIED"));
        QCOMPARE(m_api->calls().size(), 0);
        // Its refusal ends its burst: a later test's refusal of the kind is written in full.
        OutsideActionLog::instance()->flushAll();
    }

    // What the issue found: a script an MCP client ran changed EcuPath, which the MCP client
    // itself may not. Through the real script host, each change of the configuration a script
    // asks is refused as its caller's would be, and nothing reaches EDIABAS or the settings; what
    // a script may still do (its own file, a script of its own) runs.
    void remoteScriptChangesNoConfiguration_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");
        const auto refusedOrRan = [](const QString &call) {
            return QStringLiteral("var r = %1; r.ok ? 'ran' : r.error.code").arg(call);
        };
        const auto thrownOrRan = [](const QString &call) {
            return QStringLiteral("try { %1; 'ran' } catch (e) { 'refused' }").arg(call);
        };
        QTest::newRow("scripting.setConfig EcuPath")
            << refusedOrRan("scripting.setConfig('EcuPath', '/elsewhere')") << "scripting.setConfig"
            << "PERMISSION_DENIED";
        QTest::newRow("jobRunner.setConfig EcuPath")
            << thrownOrRan("jobRunner.setConfig('EcuPath', '/elsewhere')") << "jobRunner.setConfig"
            << "refused";
        QTest::newRow("scripting.applyConfig")
            << refusedOrRan("scripting.applyConfig({samplingRateMs: 5})") << "scripting.applyConfig"
            << "PERMISSION_DENIED";
        QTest::newRow("scripting.addCustomJob")
            << refusedOrRan("scripting.addCustomJob('MSD80', 'STATUS_X', 'V', 'c', '')")
            << "scripting.addCustomJob"
            << "PERMISSION_DENIED";
        QTest::newRow("scripting.apiEnd")
            << refusedOrRan("scripting.apiEnd()") << "scripting.apiEnd"
            << "PERMISSION_DENIED";
        QTest::newRow("jobRunner.writeFile, its own file")
            << thrownOrRan("jobRunner.writeFile('note.txt', 'x')") << "jobRunner.writeFile"
            << "ran";
        QTest::newRow("scripting.runScript, one of its own")
            << refusedOrRan("scripting.runScript('6 * 7')") << "scripting.runScript"
            << "ran";
    }

    void remoteScriptChangesNoConfiguration()
    {
        QFETCH(QString, code);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        m_api->clearCalls();
        QList<QJsonObject> entries;
        QCOMPARE(returnValue(runRemoteScript(code, &entries)), outcome);
        // What ran is recorded as done (a refusal may be counted with the earlier ones of its
        // kind instead of a line of its own).
        if (outcome == QLatin1String("ran")) {
            QStringList recorded;
            for (const QJsonObject &entry : std::as_const(entries)) {
                if (entry.value(QStringLiteral("operation")).toString() == operation)
                    recorded << entry.value(QStringLiteral("outcome")).toString();
            }
            QCOMPARE(recorded, QStringList{QStringLiteral("ok")});
        } else {
            QCOMPARE(m_api->count("apiSetConfig") + m_api->count("apiEnd"), 0);
            QVERIFY(!m_folder->read(QStringLiteral("morva.ini")).contains("samplingRateMs"));
            OutsideActionLog::instance()->flushAll();
        }
    }

    // A remote script that would change the vehicle (a clearing job run, a clearing queued, the
    // fault memory cleared) gets the decision the MCP clearing tool gets: refused unless the user
    // allows every job. Each call is a line of its own with that decision, and a refused one never
    // reaches EDIABAS or the queue.
    void remoteScriptVehicleChangeDecidedAsMcp_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("allowAllJobs");
        QTest::addColumn<int>("jobsRun"); // EDIABAS jobs when allowed
        const QString execJob = QStringLiteral(
            "try { jobRunner.execJob('MSD80', 'FS_LOESCHEN'); 'ran' } catch (e) { 'refused' }");
        const QString headless = QStringLiteral(
            "try { jobRunner.startHeadlessJob('MSD80', 'FS_LOESCHEN', ''); 'ran' } catch (e) { "
            "'refused' }");
        const QString clear = QStringLiteral(
            "var r = scripting.clearFaultCodes('MSD80'); r.ok ? 'ran' : 'refused'");
        for (const bool allowed : {false, true}) {
            const char *how = allowed ? "all jobs allowed" : "all jobs not allowed";
            QTest::addRow("jobRunner.execJob, %s", how)
                << execJob << "jobRunner.execJob" << allowed << 1;
            QTest::addRow("jobRunner.startHeadlessJob, %s", how)
                << headless << "jobRunner.startHeadlessJob" << allowed << 0;
            QTest::addRow("scripting.clearFaultCodes, %s", how)
                << clear << "scripting.clearFaultCodes" << allowed << 1;
        }
    }

    void remoteScriptVehicleChangeDecidedAsMcp()
    {
        QFETCH(QString, code);
        QFETCH(QString, operation);
        QFETCH(bool, allowAllJobs);
        QFETCH(int, jobsRun);
        AppSettings::instance().setValue(SettingsKeys::McpAllowAllJobs, allowAllJobs);
        QList<QJsonObject> entries;
        QCOMPARE(returnValue(runRemoteScript(code, &entries)),
            allowAllJobs ? QStringLiteral("ran") : QStringLiteral("refused"));
        // This test's calls; a count of repeated failures of an earlier test may come between.
        QStringList calls;
        for (const QJsonObject &entry : entries) {
            if (entry.contains(QStringLiteral("repeated")))
                continue;
            calls << entry.value(QStringLiteral("caller")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("operation")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("outcome")).toString();
        }
        QCOMPARE(calls,
            QStringList({QStringLiteral("script %1 %2")
                             .arg(operation,
                                 allowAllJobs ? QStringLiteral("ok")
                                              : QStringLiteral("PERMISSION_DENIED")),
                "mcp morva_run_script ok"}));
        QCOMPARE(m_api->count("apiJob"), allowAllJobs ? jobsRun : 0);
        // What the script queued ended with it.
        QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    }

    // What morva_run_script answers is bounded: the console lines up to ScriptRunner's bound,
    // then one line saying how many were cut, gathered while the window's thread kept serving.
    void remoteScriptOutputIsBounded()
    {
        QList<QJsonObject> entries;
        const GuiGapMeter gaps;
        const QJsonObject answer = runRemoteScript(
            QStringLiteral("for (var i = 0; i < 20000; i++) console.log('x'.repeat(99)); 'done'"),
            &entries);
        const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
        QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("done"));
        const QJsonArray lines = result.value(QStringLiteral("consoleOutput")).toArray();
        const qsizetype kept = ScriptRunner::MaxOutputBytes / 100; // 100 bytes a line
        QCOMPARE(lines.size(), kept + 1);
        QCOMPARE(lines.last().toString(), ScriptRunner::cutText(20000 - kept));
        qInfo("longest gap of the window's thread: %lld ms", gaps.longestMs());
        // Under the sanitizers a loaded machine holds this thread back on their own locks and
        // book-keeping, which the meter cannot tell from ours (seconds now and then, never in the
        // normal tree at the same load): the bound is the normal tree's to hold.
        if (!processusage::sanitizedBuild)
            QVERIFY2(gaps.longestMs() <= morvatest::waitBound(100),
                qPrintable(QString::number(gaps.longestMs())));
    }

    // Each script run is one line with the outcome the script had, whatever the envelope says.
    void scriptRunOutcomeRecorded_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("stopByCaller"); // the caller cancels the call while it runs
        QTest::addColumn<QString>("outcome");
        QTest::newRow("ok") << "6 * 7" << false << "ok";
        QTest::newRow("error") << "throw new Error('no')" << false << "error";
        QTest::newRow("time-out") << "while (true) {}" << false << "time-out";
        QTest::newRow("stopped") << "console.log('looping'); while (true) {}" << true << "stopped";
        QTest::newRow("out of memory") << "'a'.repeat(1e9).length" << false << "out of memory";
        QTest::newRow("host died")
            << "var root = {}, cur = root; for (var i = 0; i < 5e7; i++) { cur.n = {v: i, w: 'x' + "
               "i}; cur = cur.n } 'done'"
            << false << "host died";
    }

    void scriptRunOutcomeRecorded()
    {
        QFETCH(QString, code);
        QFETCH(bool, stopByCaller);
        QFETCH(QString, outcome);
        // Long enough for the deep list to overrun the engine's collector (its host aborts), short
        // for the loop; a loaded machine stretches it (a host not ready within it leaves the
        // script "not started").
        AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs,
            morvatest::waitBound(
                QTest::currentDataTag() == QLatin1String("time-out") ? 500 : 120000));
        QJsonObject answer;
        QList<QJsonObject> entries;
        // A caller that cancels (a client that went away) does so once the script runs.
        answer = runRemoteScript(code, &entries, stopByCaller);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value(QStringLiteral("operation")).toString(),
            QStringLiteral("morva_run_script"));
        QCOMPARE(entries.first().value(QStringLiteral("outcome")).toString(), outcome);
    }

    // Secrets by name, at any depth, and the value of a setting whose key names one.
    void masking()
    {
        const QJsonObject masked = OutsideActionLog::maskArguments(object(
            R"({"token":"a","Password":"b","nested":{"client_secret":"c","list":[{"authorization":"Bearer d"}]},)"
            R"("key":"ApiKeyOfSomething","value":"e","ecu":"MSD80"})"));
        const QByteArray text = compact(masked);
        for (const char *secret : {"\"a\"", "\"b\"", "\"c\"", "Bearer d", "\"e\""})
            QVERIFY2(!text.contains(secret), text.constData());
        QCOMPARE(masked.value(QStringLiteral("ecu")).toString(), QStringLiteral("MSD80"));
        const QJsonObject longText = OutsideActionLog::maskArguments(
            QJsonObject{{"code", QString(5000, QLatin1Char('x'))}});
        QVERIFY(longText.value(QStringLiteral("code")).toString().size()
            < OutsideActionLog::MaxArgumentText + 20);
    }

    // A file a remote script may not write (outside the scripts folder) is refused: writeFile
    // answers false, its reason goes to the script's console, and it is recorded as refused; the
    // one it may is written and recorded as done.
    void remoteScriptWriteFileOutcome()
    {
        QList<QJsonObject> entries;
        const QJsonObject answer = runRemoteScript(
            QStringLiteral("var said = [jobRunner.writeFile('../../outside.txt', 'x')]; "
                           "said.push(jobRunner.writeFile('inside.txt', 'y')); said.join('|')"),
            &entries);
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
        QCOMPARE(result.value(QStringLiteral("returnValue")).toString(), QStringLiteral("false|true"));
        QVERIFY2(compact(result).contains(
                     "jobRunner.writeFile refused: \\\"..\\\" is not allowed in a script file name"),
            compact(result).constData());
        QStringList writes;
        for (const QJsonObject &entry : entries) {
            if (entry.value(QStringLiteral("operation")).toString()
                == QLatin1String("jobRunner.writeFile"))
                writes << entry.value(QStringLiteral("outcome")).toString();
        }
        QCOMPARE(writes, (QStringList{QStringLiteral("refused"), QStringLiteral("ok")}));
    }

    // Each secret the store holds (both tokens, an API key of no known shape), passed by an MCP
    // client as a keyword, inside a script's code or as an ECU name: the record's files and the
    // program log hold it masked, and the day database never gets it (as a name it is refused
    // before anything runs; a job run after it reaches the day file, so the writer was there).
    void secretsMaskedByValue_data()
    {
        QTest::addColumn<QString>("secretName");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("place");
        const struct
        {
            const char *row;
            QString name;
            QString value;
        } secrets[] = {
            {"MCP token", SecretMigration::mcpBearerTokenName(),
                QStringLiteral("Tm9wZS1tY3AtdG9rZW4tdmFsdWUtaGVyZQ")},
            {"WebSocket token", QStringLiteral("websocket/token"),
                QStringLiteral("d3MtdG9rZW4tdmFsdWUtaGVyZS0x")},
            {"API key without a prefix", SecretMigration::aiApiKeyName(QStringLiteral("acme")),
                QStringLiteral("Qx7vR2mL9pZt4WkYa1b2")},
        };
        for (const auto &secret : secrets) {
            for (const char *place : {"keyword", "code", "ECU name"})
                QTest::addRow("%s as %s", secret.row, place)
                    << secret.name << secret.value << QString::fromLatin1(place);
        }
    }

    void secretsMaskedByValue()
    {
        QFETCH(QString, secretName);
        QFETCH(QString, secret);
        QFETCH(QString, place);
        const QByteArray clear = secret.toUtf8();
        MemorySecretStore::Installed store;
        QVERIFY(platform::SecretStore::instance().set(secretName, secret));
        // The program log as the program sets it up: morva.log in the state folder.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        const auto unconfigured
            = qScopeGuard([] { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); });
        RuntimeLogController logs;
        logs.init(RuntimeLogController::Output::FileOnly);
        FakeEdiabasApi::Run run;
        run.sets = {{{"STAT_UBATT_WERT", 4, 12345}}};
        scriptOnly("*", "*", run);
        DayFileWriter writer(*m_api, *m_service);
        OutsideActionLog *record = OutsideActionLog::instance();
        record->flushAll();

        QJsonObject answer;
        if (place == QLatin1String("keyword")) {
            const ScriptCommand *search
                = ScriptCommandTable::findMcp(QStringLiteral("morva_search_jobs"));
            QVERIFY(search);
            answer = answeredLater(*search, search->mcp,
                QJsonObject{{"ecu", "MSD80"}, {"keyword", secret}}, CommandCaller::Mcp,
                CommandGrants());
        } else if (place == QLatin1String("code")) {
            QList<QJsonObject> entries;
            answer = runRemoteScript(
                QStringLiteral("var key = '%1'; console.log(key); key.length").arg(secret),
                &entries);
            QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        } else {
            const ScriptCommand *job = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
            QVERIFY(job);
            answer = morvatest::busRun(*job, job->mcp,
                QJsonObject{{"ecu", secret}, {"job", "STATUS_UBATT"}}, CommandCaller::Mcp,
                CommandGrants(), *m_service);
            QCOMPARE(ScriptCommandTable::outcome(answer), QStringLiteral("INVALID_ARGS"));
            // The refusal does not repeat it.
            QVERIFY2(!compact(answer).contains(clear), compact(answer).constData());
        }
        // Whatever else writes the secret into the program log.
        MLOG_WARN("scripting", QStringLiteral("passed on: ") + secret);

        // A job after it: once it is in the day file, so would the call's have been.
        const ScriptCommand *job = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(job);
        const QJsonObject plain = morvatest::busRun(*job, job->mcp,
            object(R"({"ecu":"MSD80","job":"STATUS_UBATT"})"), CommandCaller::Mcp, CommandGrants(),
            *m_service);
        QVERIFY2(plain.value(QStringLiteral("ok")).toBool(), compact(plain).constData());
        QTRY_COMPARE_WITH_TIMEOUT(
            dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE prgName = 'MSD80' AND "
                                         "endTime > 0")),
            qint64(1), 20000);
        QCOMPARE(dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE prgName <> 'MSD80' "
                                              "OR instr(name, '%1') > 0")
                                   .arg(secret)),
            qint64(0));
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile day(SessionDatabase::dayFilePath() + suffix);
            if (day.open(QIODevice::ReadOnly))
                QVERIFY2(!day.readAll().contains(clear), qPrintable(day.fileName()));
        }

        // The record has the call, masked, in memory and in every file it writes.
        record->flushAll();
        const QList<QJsonObject> recent = record->recent();
        QVERIFY(recent.size() >= 2);
        const QByteArray call = compact(recent.at(recent.size() - 2));
        QVERIFY2(call.contains("***"), call.constData());
        for (const QJsonObject &entry : recent)
            QVERIFY2(!compact(entry).contains(clear), compact(entry).constData());
        const QFileInfo recordFile(record->filePath());
        const QStringList files = recordFile.dir().entryList(
            {recordFile.completeBaseName() + QStringLiteral("*")}, QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile file(recordFile.dir().filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(clear), qPrintable(name));
        }
        QFile programLog(RuntimeLogController::defaultLogFilePath());
        QVERIFY(programLog.open(QIODevice::ReadOnly));
        const QByteArray logged = programLog.readAll();
        QVERIFY2(logged.contains("passed on: ***"), logged.constData());
        QVERIFY2(!logged.contains(clear), logged.constData());
    }

    // The file is bounded: past its size it is kept as ".1" and a new one begins; the oldest
    // kept file goes.
    void rotation()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
        const QString path = log.callerFilePath(CommandCaller::Mcp);
        QCOMPARE(path, dir.filePath(QStringLiteral("outside-mcp.jsonl")));
        const QJsonObject arguments{
            {QStringLiteral("code"), QString(OutsideActionLog::MaxArgumentText, QLatin1Char('y'))}};
        const int perFile = int(OutsideActionLog::MaxFileBytes / 300);
        for (int i = 0; i < perFile * (OutsideActionLog::KeptFiles + 2); ++i) {
            log.record(CommandCaller::Mcp, QStringLiteral("morva_run_script"), arguments,
                QStringLiteral("ok"), 1);
        }
        log.flush();
        QVERIFY(QFileInfo(path).size() <= OutsideActionLog::MaxFileBytes);
        for (int n = 1; n <= OutsideActionLog::KeptFiles; ++n) {
            const QFileInfo kept(path + QLatin1Char('.') + QString::number(n));
            QVERIFY2(kept.exists() && kept.size() <= OutsideActionLog::MaxFileBytes,
                qPrintable(kept.filePath()));
        }
        QVERIFY(!QFileInfo::exists(
            path + QLatin1Char('.') + QString::number(OutsideActionLog::KeptFiles + 1)));
        QCOMPARE(log.recent().size(), OutsideActionLog::MaxKept);
    }

    // Watching live values: the latest result of each of the queue's jobs, filtered by ECU, job
    // and result names in any case, from every door; the watch holds no caller's thread (the
    // answer comes after the call returned, on the caller's thread) and its length is bounded.
    void watchLiveValues_data()
    {
        QTest::addColumn<QString>("door");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("system"); // the user's unit system
        const int measured = int(UnitSystem::System::AsMeasured);
        // One second is twenty looks at the ring, each after a round of publications.
        QTest::newRow("MCP, filtered")
            << "mcp" << QByteArray(R"({"ecu":"msd80","job":"status_a","results":"rpm, NONE"})")
            << QStringList{"MSD80/STATUS_A/RPM=100 rpm"} << 5 << measured;
        QTest::newRow("AI, every result of the queue's jobs")
            << "ai" << QByteArray(R"({"seconds":1})")
            << QStringList{"MSD80/STATUS_A/RPM=20 rpm", "MSD80/STATUS_A/SPEED=40 km/h",
                   "MSD80/STATUS_C/STATE=run 20"}
            << 1 << measured;
        // The speed as the user's windows show it, the value as measured beside it.
        QTest::newRow("AI, in imperial units")
            << "ai" << QByteArray(R"({"seconds":1})")
            << QStringList{"MSD80/STATUS_A/RPM=20 rpm", "MSD80/STATUS_A/SPEED=24.8548 mph",
                   "MSD80/STATUS_C/STATE=run 20"}
            << 1 << int(UnitSystem::System::Imperial);
        QTest::newRow("MCP, in imperial units")
            << "mcp" << QByteArray(R"({"results":"speed","seconds":1})")
            << QStringList{"MSD80/STATUS_A/SPEED=24.8548 mph"} << 1
            << int(UnitSystem::System::Imperial);
        QTest::newRow("a job the queue does not run")
            << "mcp" << QByteArray(R"({"ecu":"DDE","seconds":1})") << QStringList{} << 1
            << measured;
        QTest::newRow("too short a watch is one second")
            << "ai" << QByteArray(R"({"jobName":"STATUS_A","results":"RPM","seconds":0})")
            << QStringList{"MSD80/STATUS_A/RPM=20 rpm"} << 1 << measured;
        QTest::newRow("too long a watch is the longest")
            << "mcp" << QByteArray(R"({"job":"STATUS_C","seconds":100000})")
            << QStringList{QStringLiteral("MSD80/STATUS_C/STATE=run %1")
                               .arg(ScriptingService::MaxWatchSeconds * 20)}
            << ScriptingService::MaxWatchSeconds << measured;
        QTest::newRow("script") << "script"
                                << QByteArray(R"({"ecu":"MSD80","jobName":"STATUS_C","seconds":2})")
                                << QStringList{"MSD80/STATUS_C/STATE=run 40"} << 2 << measured;
        QTest::newRow("script, in imperial units")
            << "script" << QByteArray(R"({"ecu":"MSD80","jobName":"STATUS_A","seconds":1})")
            << QStringList{"MSD80/STATUS_A/RPM=20 rpm", "MSD80/STATUS_A/SPEED=24.8548 mph"} << 1
            << int(UnitSystem::System::Imperial);
    }

    void watchLiveValues()
    {
        QFETCH(QString, door);
        QFETCH(QByteArray, arguments);
        QFETCH(QStringList, rows);
        QFETCH(int, seconds);
        QFETCH(int, system);
        UnitSystem::Choice units;
        units.system = UnitSystem::System(system);
        UnitSystem::setCurrent(units);
        const auto measuredAgain
            = qScopeGuard([] { UnitSystem::setCurrent(UnitSystem::Choice()); });
        CJob a = PublishingClock::job("MSD80", "STATUS_A");
        CJob c = PublishingClock::job("MSD80", "STATUS_C");
        QVERIFY(JobQueue::instance()->addJob(a));
        QVERIFY(JobQueue::instance()->addJob(c));
        const auto unqueue = qScopeGuard([&] {
            JobQueue::instance()->removeJob(a);
            JobQueue::instance()->removeJob(c);
        });
        PublishingClock clock;
        const QJsonObject args = object(arguments);

        QJsonObject answer;
        if (door == QLatin1String("script")) {
            // A script's face is the service's own function, on the script's thread.
            answer = m_service->watchLiveValues(args.value(QStringLiteral("ecu")).toString(),
                args.value(QStringLiteral("jobName")).toString(), QString(),
                args.value(QStringLiteral("seconds")).toInt());
        } else {
            const bool mcp = door == QLatin1String("mcp");
            const ScriptCommand *row = mcp
                ? ScriptCommandTable::findMcp(QStringLiteral("morva_watch_live_values"))
                : ScriptCommandTable::findAi(QStringLiteral("watchLiveValues"));
            QVERIFY(row);
            bool answered = false;
            QThread *answeredOn = nullptr;
            morvatest::busRunLater(*row, mcp ? row->mcp : row->ai, args,
                mcp ? CommandCaller::Mcp : CommandCaller::Ai, CommandGrants(), *m_service,
                [&](const QJsonObject &envelope) {
                    answer = envelope;
                    answeredOn = QThread::currentThread();
                    answered = true;
                });
            QVERIFY(!answered);
            QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
            QCOMPARE(answeredOn, QThread::currentThread());
        }
        QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), compact(answer).constData());
        QCOMPARE(watchedRows(answer), rows);
        const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
        QCOMPARE(result.value(QStringLiteral("seconds")).toInt(), seconds);
        QCOMPARE(result.value(QStringLiteral("rowCount")).toInt(), rows.size());
        // A converted value says what was measured; one shown as measured needs no second copy.
        for (const QJsonValue &value : result.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject row = value.toObject();
            const bool speed
                = row.value(QStringLiteral("result")).toString() == QLatin1String("SPEED");
            const bool converted = speed && system != int(UnitSystem::System::AsMeasured);
            QCOMPARE(row.contains(QStringLiteral("measured")), converted);
            if (converted)
                QCOMPARE(row.value(QStringLiteral("measured")).toObject(),
                    (QJsonObject{{QStringLiteral("value"), 40},
                        {QStringLiteral("unit"), QStringLiteral("km/h")}}));
        }
    }

    // A watch holds one thread of the command bus while it pauses: a session query asked
    // meanwhile is answered before the watch ends.
    void watchLeavesTheBusFree()
    {
        GatedClock clock;
        const ScriptCommand *watch
            = ScriptCommandTable::findMcp(QStringLiteral("morva_watch_live_values"));
        const ScriptCommand *sessions
            = ScriptCommandTable::findMcp(QStringLiteral("morva_list_sessions"));
        QVERIFY(watch && sessions);
        const auto watched = std::make_shared<bool>(false);
        morvatest::busRunLater(*watch, watch->mcp, QJsonObject(), CommandCaller::Mcp,
            CommandGrants(), *m_service, [watched](const QJsonObject &) { *watched = true; });
        QTRY_VERIFY_WITH_TIMEOUT(clock.paused(), 60000);
        const auto listed = std::make_shared<bool>(false);
        morvatest::busRunLater(*sessions, sessions->mcp, QJsonObject(), CommandCaller::Mcp,
            CommandGrants(), *m_service, [listed](const QJsonObject &) { *listed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(*listed, 60000);
        QVERIFY(!*watched);
        clock.open();
        QTRY_VERIFY_WITH_TIMEOUT(*watched, 60000);
    }

    // A script run by an outside caller is waited for on a thread of the command bus: a session
    // listing asked while the script sleeps is answered before it ends.
    void scriptLeavesTheBusFree()
    {
        AppSettings::instance().setValue(
            SettingsKeys::ScriptingRunScriptTimeoutMs, morvatest::waitBound(10000));
        const ScriptCommand *script
            = ScriptCommandTable::findMcp(QStringLiteral("morva_run_script"));
        const ScriptCommand *sessions
            = ScriptCommandTable::findMcp(QStringLiteral("morva_list_sessions"));
        QVERIFY(script && sessions);
        CommandGrants grants;
        grants.allowScripts = true;
        QStringList answered;
        CommandBus::Call call = morvatest::busCall(*script, script->mcp,
            QJsonObject{{"code", "console.log('asleep'); sleep(86400000); 'woke'"}},
            CommandCaller::Mcp, grants, *m_service);
        // Told on this thread, before the answer.
        QStringList told;
        call.progress = [&told](double, double, const QString &message) { told << message; };
        CommandBus::instance()->call(std::move(call),
            [&answered](const QJsonObject &) { answered << QStringLiteral("script"); });
        QTRY_COMPARE_WITH_TIMEOUT(told, QStringList{QStringLiteral("script started")}, 60000);
        morvatest::busRunLater(*sessions, sessions->mcp, QJsonObject(), CommandCaller::Mcp,
            CommandGrants(), *m_service,
            [&answered](const QJsonObject &) { answered << QStringLiteral("sessions"); });
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 60000);
        QCOMPARE(answered, (QStringList{"sessions", "script"}));
        QCOMPARE(told, (QStringList{"script started", "script ended"}));
    }

private:
    QTemporaryDir m_ecuDir;
    // A new API that runs only that job of that ECU, and a service over it.
    void scriptOnly(const QByteArray &ecu, const QByteArray &job, const FakeEdiabasApi::Run &run)
    {
        m_service.reset();
        m_api = std::make_unique<FakeEdiabasApi>();
        m_api->script(ecu, job, {run});
        m_api->init();
        m_service = std::make_unique<ScriptingService>(*m_api);
    }

    // What a script run answered as its value.
    static QString returnValue(const QJsonObject &answer)
    {
        return answer.value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("returnValue"))
            .toString();
    }

    // Runs code as the script of an MCP client allowed to run scripts: the answer, and in
    // *entries the lines it added to the record of outside actions. cancel: the call is cancelled
    // as soon as the script has started.
    QJsonObject runRemoteScript(const QString &code, QList<QJsonObject> *entries, bool cancel = false)
    {
        OutsideActionLog *log = OutsideActionLog::instance();
        log->flush();
        const qsizetype before = log->recent().size();
        const ScriptCommand *script
            = ScriptCommandTable::findMcp(QStringLiteral("morva_run_script"));
        CommandGrants grants;
        grants.allowScripts = true;
        CommandBus::Call call = morvatest::busCall(*script, script->mcp,
            QJsonObject{{"code", code}}, CommandCaller::Mcp, grants, *m_service);
        if (cancel) {
            call.cancellation = std::make_shared<CommandCancellation>();
            call.progress = [cancellation = call.cancellation](
                                double done, double, const QString &) {
                if (done == 0)
                    cancellation->cancel(QStringLiteral("the client went away"));
            };
        }
        QJsonObject answer;
        bool came = false;
        CommandBus::instance()->call(std::move(call), [&answer, &came](const QJsonObject &envelope) {
            answer = envelope;
            came = true;
        });
        if (!morvatest::waitUntil([&came] { return came; }, 120000))
            qWarning("no answer from the script");
        log->flush();
        *entries = log->recent().mid(before);
        return answer;
    }

    // The row's answer as a server gets it: later, on this thread (a script is never waited for
    // on the thread that asks). An empty object when none came.
    QJsonObject answeredLater(const ScriptCommand &command, const CommandFace &face,
        const QJsonObject &arguments, CommandCaller caller, const CommandGrants &grants)
    {
        QJsonObject answer;
        bool came = false;
        morvatest::busRunLater(command, face, arguments, caller, grants, *m_service,
            [&answer, &came](const QJsonObject &envelope) {
                answer = envelope;
                came = true;
            });
        if (!morvatest::waitUntil([&came] { return came; }, 120000))
            qWarning("no answer from %s", qPrintable(face.name));
        return answer;
    }

    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<ScriptingService> m_service;
};

QTEST_GUILESS_MAIN(TstScriptCommandTable)
#include "tst_scriptcommandtable.moc"
