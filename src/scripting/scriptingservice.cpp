#include "scripting/scriptingservice.h"

#include "scripting/commandsafety.h"
#include "scripting/ediabasjson.h"
#include "scripting/scriptfolder.h"
#include "scripting/scripthostframes.h"
#include "scripting/scriptinganswers.h"
#include "scripting/scriptingconfiguration.h"
#include "scripting/scriptingdescriptions.h"
#include "scripting/scriptingediabas.h"
#include "scripting/scriptingsessions.h"
#include "scripting/scriptrunner.h"

#include "core/appsettings.h"
#include "core/folderfiles.h"
#include "core/jobqueue.h"
#include "core/ringreader.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "core/poolplacelent.h"
#include "core/unitsystem.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

ScriptingService::ScriptingService(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_ediabas(std::make_unique<ScriptingEdiabas>(api))
{
    MLOG_INFO(ScriptingAnswers::Log, "ScriptingService created");
}

ScriptingService *ScriptingService::instance()
{
    static ScriptingService *const service = [] {
        auto *created = new ScriptingService(EdiabasApi::library()); // lives until the process ends
        // The first caller may be a script thread that ends long before the process does.
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return service;
}

ScriptingService::~ScriptingService() = default;

QByteArray ScriptingService::toJson(const QJsonObject &envelope)
{
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void ScriptingService::setHandlesEventsWhileWaiting(bool handles)
{
    m_ediabas->setHandlesEventsWhileWaiting(handles);
}

// ---- Description files --------------------------------------------------------------------------

QJsonObject ScriptingService::listJobs(const QString &ecu)
{
    return ScriptingDescriptions::listJobs(ecu);
}

QJsonObject ScriptingService::getJobDef(const QString &ecu, const QString &jobName)
{
    return ScriptingDescriptions::getJobDef(ecu, jobName);
}

QJsonObject ScriptingService::listTables(const QString &ecu)
{
    return ScriptingDescriptions::listTables(ecu);
}

QJsonObject ScriptingService::readTable(const QString &ecu, const QString &tableName)
{
    return ScriptingDescriptions::readTable(ecu, tableName);
}

QJsonObject ScriptingService::searchTable(
    const QString &ecu, const QString &tableName, const QString &keyword, int maxRows)
{
    return ScriptingDescriptions::searchTable(ecu, tableName, keyword, maxRows);
}

QJsonObject ScriptingService::getJobDescription(const QString &ecu, const QString &jobName)
{
    return ScriptingDescriptions::getJobDescription(ecu, jobName);
}

QJsonObject ScriptingService::getAllJobDescriptions(const QString &ecu)
{
    return ScriptingDescriptions::getAllJobDescriptions(ecu);
}

QJsonObject ScriptingService::searchJobDescriptions(
    const QString &ecu, const QString &keyword, int maxResults)
{
    return ScriptingDescriptions::searchJobDescriptions(ecu, keyword, maxResults);
}

QJsonObject ScriptingService::readEcuDescription(const QString &ecu)
{
    return ScriptingDescriptions::readEcuDescription(ecu);
}

std::optional<PRGTable> ScriptingService::findTable(
    const char *operation, const QString &ecu, const QString &tableName, QJsonObject *failure)
{
    return ScriptingDescriptions::findTable(operation, ecu, tableName, failure);
}

// ---- EDIABAS ------------------------------------------------------------------------------------

void ScriptingService::setRunner(QRunnerThread *runner)
{
    m_runner.store(runner, std::memory_order_release);
}

QRunnerThread *ScriptingService::runnerForJobs() const
{
    QRunnerThread *runner = m_runner.load(std::memory_order_acquire);
    // A script thread's service (and its jobRunner's) drives the library's API as the program's
    // runner does: its jobs take the runner the program gave the process-wide service.
    if (!runner && &m_api == &EdiabasApi::library() && this != instance())
        runner = instance()->m_runner.load(std::memory_order_acquire);
    return runner;
}

QJsonObject ScriptingService::execJob(
    const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    return execJobFor(CommandSafety::callerName(CommandCaller::RemoteScript), ecu, jobName, params);
}

QJsonObject ScriptingService::execJobFor(const QString &caller, const QString &ecu,
    const QString &jobName, const QVariantMap &params, const CommandCancellationPtr &cancellation)
{
    return m_ediabas->execJob(ecu, jobName, params, caller, runnerForJobs(), cancellation);
}

QJsonObject ScriptingService::readFaultCodes(const QString &ecu, bool detailed)
{
    return readFaultCodesFor(CommandSafety::callerName(CommandCaller::RemoteScript), ecu, detailed);
}

QJsonObject ScriptingService::readFaultCodesFor(const QString &caller, const QString &ecu,
    bool detailed, const CommandCancellationPtr &cancellation)
{
    return m_ediabas->readFaultCodes(ecu, detailed, caller, runnerForJobs(), cancellation);
}

QJsonObject ScriptingService::clearFaultCodes(const QString &ecu)
{
    return clearFaultCodesFor(CommandSafety::callerName(CommandCaller::RemoteScript), ecu);
}

QJsonObject ScriptingService::clearFaultCodesFor(
    const QString &caller, const QString &ecu, const CommandCancellationPtr &cancellation)
{
    return m_ediabas->clearFaultCodes(ecu, caller, runnerForJobs(), cancellation);
}

QJsonObject ScriptingService::getApiState()
{
    return m_ediabas->getApiState(runnerForJobs());
}

QJsonObject ScriptingService::setConfig(const QString &key, const QString &value)
{
    return m_ediabas->setConfig(key, value, runnerForJobs());
}

bool ScriptingService::openApiIfClosed()
{
    return m_ediabas->openApiIfClosed();
}

QJsonObject ScriptingService::apiInit()
{
    return m_ediabas->apiInit();
}

QJsonObject ScriptingService::apiEnd()
{
    return m_ediabas->apiEnd();
}

// ---- Scripts ------------------------------------------------------------------------------------

QJsonObject ScriptingService::runScript(const QString &code)
{
    return runScriptAs(code, false);
}

QJsonObject ScriptingService::runScriptForOutside(const QString &code,
    const CommandCancellationPtr &cancellation, const CommandProgress &progress)
{
    return runScriptAs(code, true, cancellation, progress);
}

QJsonObject ScriptingService::runScriptAs(const QString &code, bool outside,
    const CommandCancellationPtr &cancellation, const CommandProgress &progress)
{
    MLOG_INFO(ScriptingAnswers::Log, QStringLiteral("runScript code length=%1").arg(code.size()));
    if (ScriptRunner::isWaitingOnCurrentThread())
        return ScriptingAnswers::error(QStringLiteral("SCRIPT_BUSY"),
            QStringLiteral(
                "another script is still running on this thread; run this one after it"));
    // Started from an event handled while this thread waits for an EDIABAS job with the lock held:
    // the script's own EDIABAS calls would wait for that lock, and the job for this script.
    if (EdiabasCallGuard::isActiveOnCurrentThread())
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
            EdiabasCallGuard::refusalText(QStringLiteral("runScript")));
    // The window's thread waits for no script: the command table runs this row on a worker.
    if (!code.isEmpty() && ScriptRunner::onWindowThread())
        return ScriptingAnswers::error(
            QStringLiteral("WRONG_THREAD"), ScriptRunner::WindowThreadText);
    const int timeoutMs = AppSettings::instance().get(SettingsKeys::ScriptingRunScriptTimeoutMs);
    // The caller's wait: the runner's end (its thread stopping) included.
    QElapsedTimer waited;
    waited.start();
    const auto calls
        = outside ? ScriptRunner::ServiceCalls::Recorded : ScriptRunner::ServiceCalls::NotRecorded;
    // The wait for the script's end holds no place of the process's pool: other work (a session
    // query, a watch) goes on meanwhile, and the place is taken back at the end.
    const PoolPlaceLent lent(!code.isEmpty());
    if (progress)
        progress(0, 1, QStringLiteral("script started"));
    ScriptRunner::Outcome outcome
        = ScriptRunner(m_api, calls).runToEnd(code, timeoutMs, cancellation);
    if (progress)
        progress(1, 1, QStringLiteral("script ended"));
    if (!code.isEmpty())
        outcome.executionTimeMs = waited.elapsed();
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("runScript finished in %1 ms, console=%2 errors=%3")
            .arg(outcome.executionTimeMs)
            .arg(outcome.consoleOutput.size())
            .arg(outcome.errors.size()));
    return ScriptingAnswers::ok(outcome.toJson());
}

QJsonObject ScriptingService::runScriptFile(const QString &filePath)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("runScriptFile path=%1").arg(morva::escapeForLog(filePath)));
    const ScriptFolder::Resolved file = ScriptFolder::resolveForReading(filePath);
    if (!file.ok() && !file.notFound)
        return ScriptingAnswers::error(ScriptingAnswers::InvalidArgs,
            QStringLiteral("Cannot run script file %1: %2").arg(filePath, file.error));
    // A regular file within the bound of what a script host takes, read as far as it goes: a link
    // to a device or a FIFO of that name is refused, never read without end.
    const platform::BoundedFile::Result script = file.ok()
        ? FolderFiles::readOne(
            file.filePath, ScriptHostFrames::MaxFrameBytes / 2, "scripting", "script file")
        : platform::BoundedFile::Result();
    if (!script.ok()) {
        MLOG_ERROR(ScriptingAnswers::Log,
            QStringLiteral("runScriptFile: cannot open file %1")
                .arg(morva::escapeForLog(filePath)));
        if (file.ok() && script.outcome != platform::BoundedFile::Outcome::Missing
            && script.outcome != platform::BoundedFile::Outcome::Unreadable)
            return ScriptingAnswers::error(ScriptingAnswers::InvalidArgs,
                QStringLiteral("Cannot run script file %1: %2").arg(filePath, script.problem));
        return ScriptingAnswers::error(QStringLiteral("FILE_NOT_FOUND"),
            QStringLiteral("Cannot open script file: %1").arg(filePath));
    }
    QString code = QString::fromUtf8(script.data);
    // As a file opened in text mode reads it.
    code.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("runScriptFile loaded %1 chars from %2")
            .arg(code.size())
            .arg(morva::escapeForLog(filePath)));
    return runScript(code);
}

// ---- Session databases --------------------------------------------------------------------------

QJsonObject ScriptingService::getSession(
    const QString &ecu, const QString &jobName, const QString &fieldName, int limit)
{
    return ScriptingSessions::getSession(ecu, jobName, fieldName, limit);
}

QJsonObject ScriptingService::listSessions(const QString &ecu, const QString &jobName, int limit)
{
    return ScriptingSessions::listSessions(ecu, jobName, limit);
}

QJsonObject ScriptingService::getSessionById(
    int sessionId, const QString &date, const QString &fieldName, int limit)
{
    return ScriptingSessions::getSessionById(sessionId, date, fieldName, limit);
}

// ---- Live values --------------------------------------------------------------------------------

QJsonObject ScriptingService::watchLiveValues(
    const QString &ecu, const QString &jobName, const QString &results, int seconds)
{
    return watchLiveValuesFor(ecu, jobName, results, seconds, nullptr, CommandProgress());
}

QJsonObject ScriptingService::watchLiveValuesFor(const QString &ecu, const QString &jobName,
    const QString &results, int seconds, const CommandCancellationPtr &cancellation,
    const CommandProgress &progress)
{
    const int watched = qBound(1, seconds, MaxWatchSeconds);
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("watchLiveValues ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName) + QStringLiteral(" results=")
            + morva::escapeForLog(results) + QStringLiteral(" seconds=")
            + QString::number(watched));
    QSet<QString> wanted;
    for (const QString &name : results.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!name.trimmed().isEmpty())
            wanted.insert(name.trimmed().toLower());
    }
    const auto matches = [](const QString &filter, const std::string &name) {
        return filter.isEmpty()
            || filter.compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0;
    };

    // The values as the user's windows show them (km/h as mph, say), each with the unit it is in;
    // a converted value keeps the value as measured beside it.
    const UnitSystem::Choice units = UnitSystem::current();
    // The latest row of each ECU, job and result, kept in their order.
    QMap<QString, QJsonObject> latest;
    // Played values are watched too, each row saying "played": a replay is never taken for the
    // car now, and a played and a live value of one result are two rows.
    RingReader reader(PlayedPolicy::passMarked(), ScriptingAnswers::Log,
        QStringLiteral("A watch of live values"), QStringLiteral("jobs"));
    reader.subscribe();
    // A watch that falls a lap behind may miss a value's last change: the answer says how many
    // jobs went by unseen.
    const auto drain = [&] {
        // The queue's jobs as they stand now: one-shot runs of outside callers are not watched.
        QSet<QString> queued;
        for (const CJob &job : JobQueue::instance()->getJobs())
            queued.insert(JobQueue::getKey(job));
        reader.drain([&](const RingReader::Row &row) {
            const JobPtr &job = row.job;
            if (!job || (!row.played && !queued.contains(JobQueue::getKey(*job)))
                || !matches(ecu, job->ecuName)
                || !(matches(jobName, job->jobName) || matches(jobName, job->virtualName)))
                return;
            const QString jobKey = QString::fromStdString(job->ecuName) + QLatin1Char('\n')
                + job->getName() + (row.played ? QStringLiteral("\nplayed") : QString());
            for (const CJobResult &result : job->results) {
                const QString name = QString::fromStdString(result.name);
                if (!wanted.isEmpty() && !wanted.contains(name.toLower()))
                    continue;
                QJsonObject out{{QStringLiteral("ecu"), QString::fromStdString(job->ecuName)},
                    {QStringLiteral("job"), job->getName()}, {QStringLiteral("result"), name},
                    {QStringLiteral("type"),
                        QString::fromLatin1(CJobResult::typeTextForFormat(result.format))},
                    {QStringLiteral("time"), double(job->lastExecTime)},
                    {QStringLiteral("status"), row.status}};
                if (row.played)
                    out.insert(QStringLiteral("played"), true);
                EdiabasJson::putValue(out, result, result.toDouble(),
                    QString::fromStdString(result.unit), units, false);
                latest.insert(jobKey + QLatin1Char('\n') + name, out);
            }
        });
    };
    const int rounds = watched * 1000 / WatchPauseMs;
    // A watch mostly pauses: on a thread of the process's pool it gives its place to other work
    // meanwhile (a session query, the session writer) and takes it back at its end.
    const PoolPlaceLent lent;
    // A program that quits waits for its pool's tasks: the watch ends at once then.
    const int roundsASecond = qMax(1, 1000 / WatchPauseMs);
    for (int round = 0; round < rounds && !EdiabasJobCall::threadStopRequested()
         && !QCoreApplication::closingDown() && !(cancellation && cancellation->isCancelled());
         ++round) {
        drain();
        if (progress && round % roundsASecond == 0)
            progress(round / roundsASecond, watched, QStringLiteral("watching live values"));
        morva::PauseClock::instance().pause(WatchPauseMs);
    }
    drain();

    QJsonArray rows;
    for (const QJsonObject &row : std::as_const(latest))
        rows.append(row);
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("watchLiveValues answered ") + ScriptingAnswers::number(rows.size())
            + QStringLiteral(" rows"));
    QJsonObject answer{{QStringLiteral("rowCount"), int(rows.size())},
        {QStringLiteral("rows"), rows}, {QStringLiteral("seconds"), watched}};
    if (reader.lost() > 0)
        answer.insert(QStringLiteral("jobsMissed"), double(reader.lost()));
    return ScriptingAnswers::ok(answer);
}

// ---- Custom jobs and configuration --------------------------------------------------------------

QJsonObject ScriptingService::getCustomJobs(const QString &ecu)
{
    return ScriptingConfiguration::getCustomJobs(ecu);
}

QJsonObject ScriptingService::addCustomJob(const QString &ecu, const QString &jobname,
    const QString &virtualname, const QString &comment, const QString &argument)
{
    return ScriptingConfiguration::addCustomJob(ecu, jobname, virtualname, comment, argument);
}

QJsonObject ScriptingService::deleteCustomJob(
    const QString &ecu, const QString &jobname, const QString &virtualname)
{
    return ScriptingConfiguration::deleteCustomJob(ecu, jobname, virtualname);
}

QJsonObject ScriptingService::applyConfig(const QJsonObject &config)
{
    return ScriptingConfiguration::applyConfig(config);
}
