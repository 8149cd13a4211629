#include "scripting/scriptingservice.h"

#include "scripting/ediabasjson.h"
#include "scripting/prgjson.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptfolder.h"
#include "scripting/scriptrunner.h"
#include "scripting/sessionreader.h"

#include "catalog/customjobseditor.h"
#include "catalog/prgutils.h"
#include "core/appsettings.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "core/resultunitsource.h"
#include "core/unitsystem.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"
#include "execution/ediabasrunsequence.h"
#include "execution/ediabasutils.h"
#include "execution/qrunnerthread.h"
#include "logging/sessiondatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <optional>

namespace {

const char *const ScriptingServiceLog = "scripting.service";

const QString kInvalidArgs = QStringLiteral("INVALID_ARGS");
const QString kEcuNotFound = QStringLiteral("ECU_NOT_FOUND");
const QString kTableNotFound = QStringLiteral("TABLE_NOT_FOUND");
const QString kJobNotFound = QStringLiteral("JOB_NOT_FOUND");
const QString kCustomJobSaveFailed = QStringLiteral("CUSTOM_JOB_SAVE_FAILED");
const QString kEdiabasError = QStringLiteral("EDIABAS_ERROR");
const QString kEdiabasBusy = QStringLiteral("EDIABAS_BUSY");
const QString kFaultReadFailed = QStringLiteral("FAULT_READ_FAILED");
const QString kFaultClearFailed = QStringLiteral("FAULT_CLEAR_FAILED");
const QString kDbNotFound = QStringLiteral("DB_NOT_FOUND");
const QString kDbOpenFailed = QStringLiteral("DB_OPEN_FAILED");
const QString kSessionNotFound = QStringLiteral("SESSION_NOT_FOUND");

const QString kMeasurementTable = QStringLiteral("MESSWERTETAB");

QString number(qsizetype value)
{
    return QString::number(value);
}

QJsonObject customJobObject(const QString &ecu, const QString &jobname, const QString &virtualname,
    const QString &comment, const QString &argument)
{
    return QJsonObject{{QStringLiteral("argument"), argument}, {QStringLiteral("comment"), comment},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobname"), jobname},
        {QStringLiteral("virtualname"), virtualname}};
}

CJob customJob(const QString &ecu, const QString &jobname, const QString &virtualname)
{
    CJob job;
    job.ecuName = ecu.toStdString();
    job.jobName = jobname.toStdString();
    job.virtualName = virtualname.toStdString();
    return job;
}

QStringList sortedNames(const QHash<QString, PRGJobDescription> &descriptions)
{
    QStringList names = descriptions.keys();
    std::sort(names.begin(), names.end());
    return names;
}

// A table's text split into lines, empty lines dropped; the header line first.
QStringList tableLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList lineFields(const QString &line)
{
    return line.split(QLatin1Char('\t'));
}

struct TableAnswer
{
    QStringList header;
    QJsonArray rows;
};

// The header and the row objects of the data lines that accepts lets through, in table order, at
// most maxRows of them. Only the lines let through are split into fields.
template <typename Accept>
TableAnswer tableAnswer(const QString &text, qsizetype maxRows, Accept accepts)
{
    TableAnswer answer;
    const QStringList lines = tableLines(text);
    if (lines.isEmpty())
        return answer;
    answer.header = lineFields(lines.first());
    const QList<qsizetype> order = PrgJson::keyOrder(answer.header);
    for (qsizetype i = 1; i < lines.size() && answer.rows.size() < maxRows; ++i) {
        if (accepts(lines.at(i)))
            answer.rows.append(PrgJson::rowObject(answer.header, order, lineFields(lines.at(i))));
    }
    return answer;
}

QString utf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// ---- Session databases --------------------------------------------------------------------------

// The day files of the session folder, newest modification first.
QFileInfoList dayFiles()
{
    return QDir(SessionDatabase::folder())
        .entryInfoList({QStringLiteral("*.db")}, QDir::Files | QDir::Readable, QDir::Time);
}

// A row of SessionDatabase::listSessions; a file without the caller column says "" as the column
// would of its rows.
QJsonObject sessionObject(const QSqlQuery &row, const QString &database, bool withCaller)
{
    const qint64 startTime = row.value(4).toLongLong();
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(startTime);
    return QJsonObject{{QStringLiteral("caller"), withCaller ? row.value(7).toString() : QString()},
        {QStringLiteral("database"), database},
        {QStringLiteral("date"),
            started.isValid() ? started.date().toString(QStringLiteral("yyyy-MM-dd"))
                              : QStringLiteral("?")},
        {QStringLiteral("displayName"), row.value(3).toString()},
        {QStringLiteral("ecu"), row.value(1).toString()},
        {QStringLiteral("endTime"), row.value(5).toLongLong()},
        {QStringLiteral("jobName"), row.value(2).toString()},
        {QStringLiteral("sessionId"), row.value(0).toLongLong()},
        {QStringLiteral("startTime"), startTime},
        {QStringLiteral("virtualName"), row.value(6).toString()}};
}

} // namespace

ScriptingService::ScriptingService(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
    MLOG_INFO(ScriptingServiceLog, "ScriptingService created");
}

ScriptingService *ScriptingService::instance()
{
    static ScriptingService *const service = [] {
        auto *created = new ScriptingService(EdiabasApi::library()); // lives until the process ends
        // Engines that publish the service (every script runner) must never delete it: it outlives
        // each script, its thread and its engine.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        // The first caller may be a script thread that ends long before the process does.
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return service;
}

QByteArray ScriptingService::toJson(const QJsonObject &envelope)
{
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QJsonObject ScriptingService::makeOk(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), value}};
}

QJsonObject ScriptingService::makeError(const QString &code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
        {QStringLiteral("ok"), false}};
}

// ---- Description files --------------------------------------------------------------------------

std::optional<QJsonObject> ScriptingService::refuseInvalidEcu(
    const char *operation, const QString &ecu)
{
    if (!PRGUtils::isPlainFileName(ecu)) {
        MLOG_WARN(ScriptingServiceLog,
            QLatin1String(operation) + QStringLiteral(": invalid ECU name: ")
                + morva::escapeForLog(ecu));
        return makeError(kInvalidArgs, QStringLiteral("invalid ECU name: ") + ecu);
    }
    // An ECU without a description file is no ECU without jobs or tables.
    if (PRGUtils::instance()->openEcuFile(ecu).isNull()) {
        MLOG_WARN(ScriptingServiceLog,
            QLatin1String(operation) + QStringLiteral(": no description file for ECU ")
                + morva::escapeForLog(ecu));
        return makeError(kEcuNotFound, QStringLiteral("No description file for ECU ") + ecu);
    }
    return std::nullopt;
}

std::optional<PRGTable> ScriptingService::findTable(
    const char *operation, const QString &ecu, const QString &tableName, QJsonObject *failure)
{
    if (const auto refusal = refuseInvalidEcu(operation, ecu)) {
        *failure = *refusal;
        return std::nullopt;
    }
    std::optional<PRGTable> table
        = PRGUtils::instance()->openEcuFile(ecu).table(tableName, PRGUtils::ecuFileName(ecu));
    if (!table) {
        MLOG_WARN(
            ScriptingServiceLog, QLatin1String(operation) + QStringLiteral(": table not found"));
        *failure = makeError(kTableNotFound,
            QStringLiteral("Table '") + tableName + QStringLiteral("' not found for ECU ") + ecu);
    }
    return table;
}

QJsonObject ScriptingService::listJobs(const QString &ecu)
{
    MLOG_INFO(ScriptingServiceLog, QStringLiteral("listJobs ecu=") + morva::escapeForLog(ecu));
    if (const auto refusal = refuseInvalidEcu("listJobs", ecu))
        return *refusal;
    const PRGJobDirectory directory = PRGUtils::instance()->openEcuFile(ecu).jobDirectory();
    QJsonArray jobs;
    for (qsizetype i = 0; i < directory.size(); ++i)
        jobs.append(QJsonObject{
            {QStringLiteral("index"), int(i)}, {QStringLiteral("name"), directory.at(i).first}});
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("listJobs returned ") + number(jobs.size()) + QStringLiteral(" jobs"));
    return makeOk(QJsonObject{{QStringLiteral("count"), int(jobs.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingService::getJobDef(const QString &ecu, const QString &jobName)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getJobDef ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName));
    if (const auto refusal = refuseInvalidEcu("getJobDef", ecu))
        return *refusal;
    const std::optional<PRGTable> table = PRGUtils::instance()->openEcuFile(ecu).table(
        kMeasurementTable, PRGUtils::ecuFileName(ecu));
    if (!table) {
        MLOG_WARN(ScriptingServiceLog,
            QStringLiteral("getJobDef: MESSWERTETAB not found for ") + morva::escapeForLog(ecu));
        return makeError(kTableNotFound, QStringLiteral("MESSWERTETAB not found for ECU ") + ecu);
    }

    QJsonArray fields;
    const QStringList lines = tableLines(table->text);
    if (!lines.isEmpty()) {
        const QStringList header = lineFields(lines.first());
        const qsizetype nameColumn = header.indexOf(QStringLiteral("RESULTNAME"));
        const qsizetype infoColumn = header.indexOf(QStringLiteral("INFO"));
        // In the order of the keys, as the object keeps them.
        const std::pair<QString, qsizetype> columns[] = {
            {QStringLiteral("description"),
                infoColumn >= 0 ? infoColumn : header.indexOf(QStringLiteral("LNAME"))},
            {QStringLiteral("name"), nameColumn},
            {QStringLiteral("type"), header.indexOf(QStringLiteral("DATENTYP"))},
            {QStringLiteral("unit"), header.indexOf(QStringLiteral("EINHEIT"))},
        };
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList row = lineFields(lines.at(i));
            if (nameColumn >= row.size())
                continue; // a row without its result name names nothing
            QJsonObject field;
            for (const auto &[key, column] : columns) {
                if (column >= 0 && column < row.size())
                    field.insert(key, row.at(column));
            }
            fields.append(field);
        }
    }
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("getJobDef returned ") + number(fields.size()) + QStringLiteral(" fields"));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("fieldCount"), int(fields.size())}, {QStringLiteral("fields"), fields},
        {QStringLiteral("jobName"), jobName}});
}

QJsonObject ScriptingService::listTables(const QString &ecu)
{
    MLOG_INFO(ScriptingServiceLog, QStringLiteral("listTables ecu=") + morva::escapeForLog(ecu));
    if (const auto refusal = refuseInvalidEcu("listTables", ecu))
        return *refusal;
    const QStringList names = PRGUtils::instance()->openEcuFile(ecu).tableNames();
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("listTables returned ") + number(names.size()) + QStringLiteral(" tables"));
    return makeOk(
        QJsonObject{{QStringLiteral("count"), int(names.size())}, {QStringLiteral("ecu"), ecu},
            {QStringLiteral("tables"), QJsonArray::fromStringList(names)}});
}

QJsonObject ScriptingService::readTable(const QString &ecu, const QString &tableName)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("readTable ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" table=")
            + morva::escapeForLog(tableName));
    QJsonObject failure;
    const std::optional<PRGTable> table = findTable("readTable", ecu, tableName, &failure);
    if (!table)
        return failure;
    const TableAnswer answer = tableAnswer(
        table->text, std::numeric_limits<qsizetype>::max(), [](const QString &) { return true; });
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("readTable returned ") + number(answer.rows.size())
            + QStringLiteral(" rows"));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("headers"), QJsonArray::fromStringList(answer.header)},
        {QStringLiteral("rowCount"), int(answer.rows.size())},
        {QStringLiteral("rows"), answer.rows}, {QStringLiteral("tableName"), tableName}});
}

QJsonObject ScriptingService::searchTable(
    const QString &ecu, const QString &tableName, const QString &keyword, int maxRows)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("searchTable ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" table=")
            + morva::escapeForLog(tableName) + QStringLiteral(" keyword=")
            + morva::escapeForLog(keyword));
    QJsonObject failure;
    const std::optional<PRGTable> table = findTable("searchTable", ecu, tableName, &failure);
    if (!table)
        return failure;
    // The whole line is searched, tabs included; the header line never.
    const QString lowerKeyword = keyword.toLower();
    const TableAnswer answer = tableAnswer(table->text, qMax(maxRows, 0),
        [&lowerKeyword](const QString &line) { return line.toLower().contains(lowerKeyword); });
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("searchTable matched ") + number(answer.rows.size())
            + QStringLiteral(" rows"));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("headers"), QJsonArray::fromStringList(answer.header)},
        {QStringLiteral("keyword"), keyword},
        {QStringLiteral("matchCount"), int(answer.rows.size())},
        {QStringLiteral("rows"), answer.rows}, {QStringLiteral("tableName"), tableName}});
}

QJsonObject ScriptingService::getJobDescription(const QString &ecu, const QString &jobName)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getJobDescription ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" job=") + morva::escapeForLog(jobName));
    if (const auto refusal = refuseInvalidEcu("getJobDescription", ecu))
        return *refusal;
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openEcuFile(ecu).jobDescriptions();
    const auto found = descriptions.constFind(jobName);
    if (found == descriptions.cend()) {
        MLOG_WARN(ScriptingServiceLog, "getJobDescription: job not found");
        return makeError(kJobNotFound,
            QStringLiteral("Job '") + jobName + QStringLiteral("' not found for ECU ") + ecu);
    }
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("getJobDescription returned ") + number(found->results.size())
            + QStringLiteral(" results"));
    return makeOk(PrgJson::jobDescription(*found));
}

QJsonObject ScriptingService::getAllJobDescriptions(const QString &ecu)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getAllJobDescriptions ecu=") + morva::escapeForLog(ecu));
    if (const auto refusal = refuseInvalidEcu("getAllJobDescriptions", ecu))
        return *refusal;
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openEcuFile(ecu).jobDescriptions();
    QJsonObject jobs;
    for (const QString &name : sortedNames(descriptions))
        jobs.insert(name, PrgJson::jobDescription(descriptions.constFind(name).value()));
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("getAllJobDescriptions returned ") + number(descriptions.size())
            + QStringLiteral(" jobs"));
    return makeOk(QJsonObject{{QStringLiteral("count"), int(descriptions.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingService::searchJobDescriptions(
    const QString &ecu, const QString &keyword, int maxResults)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("searchJobDescriptions ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" keyword=") + morva::escapeForLog(keyword));
    if (const auto refusal = refuseInvalidEcu("searchJobDescriptions", ecu))
        return *refusal;
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openEcuFile(ecu).jobDescriptions();
    // Visited by job name, so that the same call returns the same matches every time when more
    // than maxResults match (the hash's own order changes from one run to the next).
    const QString lowerKeyword = keyword.toLower();
    QJsonArray matches;
    for (const QString &name : sortedNames(descriptions)) {
        if (matches.size() >= maxResults)
            break;
        const PRGJobDescription &description = descriptions.constFind(name).value();
        if (PrgJson::describesKeyword(description, lowerKeyword))
            matches.append(PrgJson::jobDescription(description));
    }
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("searchJobDescriptions matched ") + number(matches.size())
            + QStringLiteral(" of ") + number(descriptions.size()));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu}, {QStringLiteral("keyword"), keyword},
        {QStringLiteral("matchCount"), int(matches.size())}, {QStringLiteral("matches"), matches},
        {QStringLiteral("totalJobs"), int(descriptions.size())}});
}

QJsonObject ScriptingService::readEcuDescription(const QString &ecu)
{
    MLOG_INFO(
        ScriptingServiceLog, QStringLiteral("readEcuDescription ecu=") + morva::escapeForLog(ecu));
    if (const auto refusal = refuseInvalidEcu("readEcuDescription", ecu))
        return *refusal;
    const PrgImage image = PRGUtils::instance()->openEcuFile(ecu);
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("ecuDescription"), image.infoFirstLine()},
        {QStringLiteral("prgDescription"), image.infoText()}});
}

// ---- EDIABAS ------------------------------------------------------------------------------------

namespace {

// The units the ECU's description gives the job's results; none without a description.
EdiabasJson::Units describedUnits(const QString &ecu, const QString &jobName)
{
    const auto source = ResultUnitSource::installed();
    return source ? source->unitsOf(ecu.toStdString(), jobName.toStdString())
                  : EdiabasJson::Units();
}

// The answer of a job that did not end ready: EDIABAS_ERROR with the code and text it failed with.
QJsonObject jobFailure(QJsonObject result, int state, int code, const QString &text)
{
    MLOG_ERROR(ScriptingServiceLog,
        QStringLiteral("execJob failed. State=") + QString::number(state) + QStringLiteral(" Code=")
            + QString::number(code) + QStringLiteral(" Error=") + morva::escapeForLog(text));
    result.insert(QStringLiteral("apiErrorCode"), code);
    result.insert(QStringLiteral("apiErrorText"), text);
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("apiErrorCode"), code},
                {QStringLiteral("code"), kEdiabasError}, {QStringLiteral("message"), text},
                {QStringLiteral("state"), EdiabasJson::stateName(state)}}},
        {QStringLiteral("ok"), false}, {QStringLiteral("result"), result}};
}

// The longest a caller waits for the runner to answer its job: the runner breaks off a busy job
// long before, so only a runner that hangs reaches it.
constexpr auto RunnerAnswerBound = std::chrono::minutes(5);
// How often a wait for the runner looks whether its thread was asked to stop.
constexpr auto StopLookMs = std::chrono::milliseconds(50);

} // namespace

void ScriptingService::setRunner(QRunnerThread *runner)
{
    m_runner.store(runner, std::memory_order_release);
}

std::optional<ScriptingService::RunnerAnswer> ScriptingService::runOnRunner(CJob job)
{
    QRunnerThread *runner = m_runner.load(std::memory_order_acquire);
    // A script thread's service (and its jobRunner's) drives the library's API as the program's
    // runner does: its jobs take the runner the program gave the process-wide service.
    if (!runner && &m_api == &EdiabasApi::library() && this != instance())
        runner = instance()->m_runner.load(std::memory_order_acquire);
    // The runner's own thread cannot wait for itself: its handlers take the direct road.
    if (!runner || runner->thread() == QThread::currentThread())
        return std::nullopt;
    auto promise = std::make_shared<std::promise<RunnerAnswer>>();
    std::future<RunnerAnswer> answer = promise->get_future();
    runner->runOnce(
        std::move(job), true, [promise](const JobPtr &ran, int result, const ResultList &sets) {
            promise->set_value(RunnerAnswer{ran, result, sets});
        });
    // On a thread of the process's pool the wait gives its place to other work meanwhile.
    QThreadPool *const pool = QThreadPool::globalInstance();
    const bool pooled = pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    const auto takeBack = qScopeGuard([pool, pooled] {
        if (pooled)
            pool->reserveThread();
    });
    // A stopped script (or a program that quits) gives up its wait; the job still runs and is
    // published, only its answer is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + RunnerAnswerBound;
    while (answer.wait_for(StopLookMs) != std::future_status::ready) {
        if (EdiabasJobCall::threadStopRequested() || QCoreApplication::closingDown()
            || std::chrono::steady_clock::now() >= deadline) {
            RunnerAnswer none;
            none.result = EdiabasRunSequence::BusyErrorCode;
            return none;
        }
    }
    try {
        return answer.get();
    } catch (const std::future_error &) {
        // The runner went away with the job still queued.
        RunnerAnswer none;
        none.result = QRunnerThread::StoppedErrorCode;
        return none;
    }
}

QJsonObject ScriptingService::execJob(
    const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    return runJob(ecu, jobName, params, CommandSafety::callerName(CommandCaller::RemoteScript));
}

QJsonObject ScriptingService::execJobFor(
    const QString &caller, const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    return runJob(ecu, jobName, params, caller);
}

QJsonObject ScriptingService::runJob(
    const QString &ecu, const QString &jobName, const QVariantMap &params, const QString &caller)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("execJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName));
    // The names every outside caller's command table checks, checked for a script's call too: a
    // name that could reach EDIABAS as a file elsewhere, or carry control characters, never runs.
    for (const QString &refusal :
        {ScriptCommandTable::checkEcuName(ecu), ScriptCommandTable::checkJobName(jobName)}) {
        if (!refusal.isEmpty()) {
            MLOG_WARN(ScriptingServiceLog, QStringLiteral("execJob: ") + refusal);
            return makeError(kInvalidArgs, refusal);
        }
    }
    const QString argument = EdiabasJson::argumentString(params);
    QJsonObject result{{QStringLiteral("ecu"), ecu}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("params"), argument}};

    // The runner's road: run once on its thread, published to the result ring like a job of the
    // queue (and so stored, logged and shown), with the caller kept on the job.
    CJob once(ecu.toStdString(), jobName.toStdString());
    once.argument = argument.toStdString();
    once.displayName = once.jobName;
    once.caller = caller.toStdString();
    if (const std::optional<RunnerAnswer> ran = runOnRunner(std::move(once))) {
        const int state = ran->result == 0 ? APIREADY : APIERROR;
        result.insert(QStringLiteral("apiState"), state);
        result.insert(QStringLiteral("apiStateName"), EdiabasJson::stateName(state));
        if (ran->result == 0) {
            // The units the runner knows for the job's results (from the run or the description).
            EdiabasJson::Units units = describedUnits(ecu, jobName);
            if (ran->job) {
                for (const CJobResult &r : ran->job->results) {
                    if (!r.unit.empty())
                        units[r.name] = r.unit;
                }
            }
            result.insert(
                QStringLiteral("sets"), EdiabasJson::sets(ran->sets, units, UnitSystem::current()));
            result.insert(QStringLiteral("setCount"), int(ran->sets.size()));
            MLOG_INFO(ScriptingServiceLog,
                QStringLiteral("execJob succeeded. Sets=") + number(ran->sets.size()));
            return makeOk(result);
        }
        QString text = ran->job ? utf8(ran->job->errorText.c_str()) : QString();
        if (text.isEmpty())
            text = ran->result == QRunnerThread::StoppedErrorCode
                ? QStringLiteral("EDIABAS job not run: the runner stopped")
                : ran->job
                ? QStringLiteral("unknown error")
                : QStringLiteral("execJob given up: stopped while waiting for the runner");
        return jobFailure(result, state, ran->result, text);
    }

    // Without a runner (tools and tests of the service alone): the job runs here. The lock spans
    // the job and the reading of its error, which execApiJob leaves to its caller, and no more.
    // It is the recursive API lock, not a call guard: the job's own guard is the one that refuses
    // a job started from an event handler during another sequence's wait.
    if (!EdiabasJobCall::lockUnlessStopped(m_api.callLock()))
        return makeError(
            kEdiabasBusy, QStringLiteral("execJob given up: stopped while waiting for EDIABAS"));
    std::unique_lock<std::recursive_mutex> lock(m_api.callLock(), std::adopt_lock);
    const bool nested = EdiabasCallGuard::isActiveOnCurrentThread();
    ResultList sets;
    EdiabasUtils utils(m_api);
    utils.setHandlesEvents(m_handlesEvents);
    const int state = utils.execApiJob(ecu, jobName, argument, sets);
    result.insert(QStringLiteral("apiState"), state);
    result.insert(QStringLiteral("apiStateName"), EdiabasJson::stateName(state));
    if (state == APIREADY) {
        lock.unlock();
        result.insert(QStringLiteral("sets"),
            EdiabasJson::sets(sets, describedUnits(ecu, jobName), UnitSystem::current()));
        result.insert(QStringLiteral("setCount"), int(sets.size()));
        MLOG_INFO(
            ScriptingServiceLog, QStringLiteral("execJob succeeded. Sets=") + number(sets.size()));
        return makeOk(result);
    }

    int code = 0;
    QString text = utils.lastErrorText();
    if (!text.isEmpty()) {
        // Refused, or given up after apiBreak: the library has nothing to say about it, and no
        // further call is made.
        code = nested ? EdiabasRunSequence::NestedSequenceErrorCode
                      : EdiabasRunSequence::BusyErrorCode;
    } else {
        code = m_api.errorCode();
        text = utf8(m_api.errorText());
        if (text.isEmpty())
            text = QStringLiteral("unknown error");
    }
    lock.unlock();
    return jobFailure(result, state, code, text);
}

QJsonObject ScriptingService::readFaultCodes(const QString &ecu, bool detailed)
{
    return readFaults(ecu, detailed, CommandSafety::callerName(CommandCaller::RemoteScript));
}

QJsonObject ScriptingService::readFaultCodesFor(
    const QString &caller, const QString &ecu, bool detailed)
{
    return readFaults(ecu, detailed, caller);
}

QJsonObject ScriptingService::clearFaultCodes(const QString &ecu)
{
    return clearFaults(ecu, CommandSafety::callerName(CommandCaller::RemoteScript));
}

QJsonObject ScriptingService::clearFaultCodesFor(const QString &caller, const QString &ecu)
{
    return clearFaults(ecu, caller);
}

QJsonObject ScriptingService::readFaults(const QString &ecu, bool detailed, const QString &caller)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("readFaultCodes ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" detailed=") + QString::number(detailed ? 1 : 0));
    const QString primary
        = detailed ? QStringLiteral("FS_LESEN_DETAIL") : QStringLiteral("FS_LESEN");
    const QString fallback = detailed ? QStringLiteral("FS_LESEN") : QString();
    QString jobUsed = primary;
    QJsonObject run = runJob(ecu, primary, QVariantMap(), caller);
    if (!run.value(QStringLiteral("ok")).toBool() && !fallback.isEmpty()) {
        MLOG_INFO(ScriptingServiceLog, QStringLiteral("primary job failed, trying ") + fallback);
        run = runJob(ecu, fallback, QVariantMap(), caller);
        jobUsed = fallback;
    }
    if (!run.value(QStringLiteral("ok")).toBool()) {
        return makeError(kFaultReadFailed,
            QStringLiteral("Could not read fault codes (tried %1%2): %3")
                .arg(primary, fallback.isEmpty() ? QString() : QStringLiteral(" and ") + fallback,
                    run.value(QStringLiteral("error"))
                        .toObject()
                        .value(QStringLiteral("message"))
                        .toString()));
    }

    QJsonArray faults;
    const QJsonArray sets
        = run.value(QStringLiteral("result")).toObject().value(QStringLiteral("sets")).toArray();
    for (const QJsonValue &item : sets) {
        const QJsonObject set = item.toObject();
        if (set.value(QStringLiteral("setNumber")).toInt() == 0)
            continue; // the system results
        const QJsonObject fault
            = EdiabasJson::fault(set.value(QStringLiteral("results")).toArray());
        if (!fault.isEmpty())
            faults.append(fault);
    }
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("readFaultCodes returned ") + number(faults.size())
            + QStringLiteral(" fault entries"));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("faultCount"), int(faults.size())}, {QStringLiteral("faults"), faults},
        {QStringLiteral("jobUsed"), jobUsed}});
}

QJsonObject ScriptingService::clearFaults(const QString &ecu, const QString &caller)
{
    MLOG_INFO(
        ScriptingServiceLog, QStringLiteral("clearFaultCodes ecu=") + morva::escapeForLog(ecu));
    const QJsonObject run = runJob(ecu, QStringLiteral("FS_LOESCHEN"), QVariantMap(), caller);
    if (!run.value(QStringLiteral("ok")).toBool()) {
        return makeError(kFaultClearFailed,
            QStringLiteral("FS_LOESCHEN failed: %1")
                .arg(run.value(QStringLiteral("error"))
                         .toObject()
                         .value(QStringLiteral("message"))
                         .toString()));
    }
    return makeOk(QJsonObject{{QStringLiteral("cleared"), true}, {QStringLiteral("ecu"), ecu}});
}

QJsonObject ScriptingService::getApiState()
{
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return makeError(
            kEdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("getApiState")));
    const int state = m_api.state();
    const int code = m_api.errorCode();
    const QString text = utf8(m_api.errorText());
    guard.unlock();

    const QJsonObject result{{QStringLiteral("errorCode"), code},
        {QStringLiteral("errorText"), text}, {QStringLiteral("isReady"), state == APIREADY},
        {QStringLiteral("state"), state},
        {QStringLiteral("stateName"), EdiabasJson::stateName(state)}};
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("getApiState: state=") + QString::number(state) + QStringLiteral(" code=")
            + QString::number(code) + QStringLiteral(" error=") + morva::escapeForLog(text));
    if (state != APIERROR)
        return makeOk(result);
    return makeApiError(code,
        text.isEmpty() ? QStringLiteral("EDIABAS is in APIERROR state (no error text)") : text,
        result);
}

QJsonObject ScriptingService::setConfig(const QString &key, const QString &value)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("setConfig key=") + morva::escapeForLog(key) + QStringLiteral(" value=")
            + morva::escapeForLog(value));
    if (key.isEmpty())
        return makeError(kInvalidArgs, QStringLiteral("key is required"));
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return makeError(kEdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("setConfig")));
    const int rc = m_api.setConfig(key.toUtf8().constData(), value.toUtf8().constData());
    MLOG_DEBUG(ScriptingServiceLog, QStringLiteral("setConfig returned ") + QString::number(rc));
    return makeApiResult(QJsonObject{{QStringLiteral("key"), key},
        {QStringLiteral("success"), rc != 0}, {QStringLiteral("value"), value}});
}

bool ScriptingService::openApiIfClosed()
{
    {
        EdiabasCallGuard guard(m_api);
        if (guard.isRefused())
            return false;
        const int state = m_api.state();
        const int code = m_api.errorCode();
        m_api.errorText(); // read, so that the next sequence starts without it
        // The codes the library answers while the interface is not initialised (API-0013 and
        // the one before any apiInit), as the ECU detection reads them.
        if (state != APIERROR || (code != 126 && code != 133))
            return false;
    }
    MLOG_INFO(ScriptingServiceLog, "EDIABAS not initialised: opening it for an outside caller");
    return EdiabasRunSequence::start(m_api);
}

QJsonObject ScriptingService::apiInit()
{
    MLOG_INFO(ScriptingServiceLog, "apiInit called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return makeError(kEdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("apiInit")));
    const int rc = m_api.init();
    const int state = m_api.state();
    MLOG_DEBUG(ScriptingServiceLog, QStringLiteral("apiInit returned ") + QString::number(rc));
    return makeApiResult(
        QJsonObject{{QStringLiteral("apiState"), state}, {QStringLiteral("success"), rc != 0}});
}

QJsonObject ScriptingService::apiEnd()
{
    MLOG_INFO(ScriptingServiceLog, "apiEnd called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return makeError(kEdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("apiEnd")));
    m_api.end();
    MLOG_DEBUG(ScriptingServiceLog, "apiEnd done");
    return makeApiResult(QJsonObject{{QStringLiteral("success"), true}});
}

QJsonObject ScriptingService::makeApiResult(const QJsonObject &result)
{
    if (m_api.state() != APIERROR)
        return makeOk(result);
    const int code = m_api.errorCode();
    QString message = utf8(m_api.errorText());
    if (message.isEmpty())
        message = QStringLiteral("EDIABAS is in APIERROR state (code %1, no text)").arg(code);
    return makeApiError(code, message, result);
}

QJsonObject ScriptingService::makeApiError(
    int code, const QString &message, const QJsonObject &result)
{
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message},
                {QStringLiteral("state"), QStringLiteral("APIERROR")}}},
        {QStringLiteral("ok"), false}, {QStringLiteral("result"), result}};
}

// ---- Scripts ------------------------------------------------------------------------------------

QJsonObject ScriptingService::runScript(const QString &code)
{
    return runScriptAs(code, false);
}

QJsonObject ScriptingService::runScriptForOutside(const QString &code)
{
    return runScriptAs(code, true);
}

QJsonObject ScriptingService::runScriptAs(const QString &code, bool outside)
{
    MLOG_INFO(ScriptingServiceLog, QStringLiteral("runScript code length=%1").arg(code.size()));
    if (ScriptRunner::isWaitingOnCurrentThread())
        return makeError(QStringLiteral("SCRIPT_BUSY"),
            QStringLiteral(
                "another script is still running on this thread; run this one after it"));
    // Started from an event handled while this thread waits for an EDIABAS job with the lock held:
    // the script's own EDIABAS calls would wait for that lock, and the job for this script.
    if (EdiabasCallGuard::isActiveOnCurrentThread())
        return makeError(kEdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("runScript")));
    // The window's thread waits for no script: the command table runs this row on a worker.
    if (!code.isEmpty() && ScriptRunner::onWindowThread())
        return makeError(QStringLiteral("WRONG_THREAD"), ScriptRunner::WindowThreadText);
    const int timeoutMs
        = AppSettings::instance().value(SettingsKeys::ScriptingRunScriptTimeoutMs).toInt();
    // The caller's wait: the runner's end (its thread stopping) included.
    QElapsedTimer waited;
    waited.start();
    const auto calls
        = outside ? ScriptRunner::ServiceCalls::Recorded : ScriptRunner::ServiceCalls::NotRecorded;
    // The wait for the script's end holds no place of the process's pool: other work (a session
    // query, a watch) goes on meanwhile, and the place is taken back at the end.
    QThreadPool *const pool = QThreadPool::globalInstance();
    const bool pooled = !code.isEmpty() && pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    const auto takeBack = qScopeGuard([pool, pooled] {
        if (pooled)
            pool->reserveThread();
    });
    ScriptRunner::Outcome outcome = ScriptRunner(m_api, calls).runToEnd(code, timeoutMs);
    if (!code.isEmpty())
        outcome.executionTimeMs = waited.elapsed();
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("runScript finished in %1 ms, console=%2 errors=%3")
            .arg(outcome.executionTimeMs)
            .arg(outcome.consoleOutput.size())
            .arg(outcome.errors.size()));
    return makeOk(outcome.toJson());
}

QJsonObject ScriptingService::runScriptFile(const QString &filePath)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("runScriptFile path=%1").arg(morva::escapeForLog(filePath)));
    const ScriptFolder::Resolved file = ScriptFolder::resolveForReading(filePath);
    QFile script(file.filePath);
    if (!file.ok() && !file.notFound)
        return makeError(kInvalidArgs,
            QStringLiteral("Cannot run script file %1: %2").arg(filePath, file.error));
    if (!file.ok() || !script.open(QIODevice::ReadOnly | QIODevice::Text)) {
        MLOG_ERROR(ScriptingServiceLog,
            QStringLiteral("runScriptFile: cannot open file %1")
                .arg(morva::escapeForLog(filePath)));
        return makeError(QStringLiteral("FILE_NOT_FOUND"),
            QStringLiteral("Cannot open script file: %1").arg(filePath));
    }
    const QString code = QString::fromUtf8(script.readAll());
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("runScriptFile loaded %1 chars from %2")
            .arg(code.size())
            .arg(morva::escapeForLog(filePath)));
    return runScript(code);
}

// ---- Session databases --------------------------------------------------------------------------

QJsonObject ScriptingService::getSession(
    const QString &ecu, const QString &jobName, const QString &fieldName, int limit)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getSession ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName) + QStringLiteral(" field=")
            + morva::escapeForLog(fieldName) + QStringLiteral(" limit=") + QString::number(limit));
    const QString fileName = SessionDatabase::fileName(QDate::currentDate());
    const QString path = QDir(SessionDatabase::folder()).filePath(fileName);
    if (!QFileInfo(path).isFile()) {
        MLOG_WARN(ScriptingServiceLog, QStringLiteral("getSession: DB not found: ") + path);
        return makeError(kDbNotFound, QStringLiteral("No database found for today: ") + fileName);
    }
    // A worker thread keeps today's file open between calls; the window's thread opens its own.
    std::optional<SessionReader> own;
    const SessionReader *reader = SessionReader::kept(path);
    if (!reader)
        reader = &own.emplace(path, QStringLiteral("ScriptingServiceConn"));
    if (!reader->isOpen()) {
        MLOG_ERROR(ScriptingServiceLog, "getSession: failed to open DB");
        return makeError(kDbOpenFailed, QStringLiteral("Cannot open database: ") + fileName);
    }
    const qint64 id = reader->newestSession(ecu, jobName);
    if (id < 0)
        return makeError(kJobNotFound,
            QStringLiteral("No job session found for ") + ecu + QLatin1Char('/') + jobName);

    const QJsonArray samples = reader->samples(id, limit, fieldName);
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getSession returned ") + number(samples.size())
            + QStringLiteral(" samples"));
    return makeOk(QJsonObject{{QStringLiteral("count"), int(samples.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("fieldName"), fieldName},
        {QStringLiteral("jobName"), jobName}, {QStringLiteral("samples"), samples}});
}

QJsonObject ScriptingService::listSessions(const QString &ecu, const QString &jobName, int limit)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("listSessions ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName) + QStringLiteral(" limit=") + QString::number(limit));
    QJsonArray sessions;
    for (const QFileInfo &file : dayFiles()) {
        const SessionReader reader(file.filePath(), QStringLiteral("ScriptingServiceListConn"));
        if (!reader.isOpen())
            continue;
        // A file of an earlier version has no caller column: its sessions are listed all the same.
        QSqlDatabase db = reader.db();
        const bool withCaller = SessionDatabase::hasCallerColumn(db);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(
            SessionDatabase::listSessions(!ecu.isEmpty(), !jobName.isEmpty(), withCaller));
        if (!ecu.isEmpty())
            query.addBindValue(ecu);
        if (!jobName.isEmpty())
            query.addBindValue(jobName);
        query.addBindValue(limit);
        if (query.exec()) {
            while (query.next())
                sessions.append(sessionObject(query, file.fileName(), withCaller));
        }
        if (sessions.size() >= limit)
            break;
    }
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("listSessions returned ") + number(sessions.size())
            + QStringLiteral(" sessions"));
    return makeOk(
        QJsonObject{{QStringLiteral("count"), int(sessions.size())}, {QStringLiteral("ecu"), ecu},
            {QStringLiteral("jobName"), jobName}, {QStringLiteral("sessions"), sessions}});
}

QJsonObject ScriptingService::getSessionById(
    int sessionId, const QString &date, const QString &fieldName, int limit)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getSessionById sessionId=") + QString::number(sessionId)
            + QStringLiteral(" date=") + morva::escapeForLog(date) + QStringLiteral(" field=")
            + morva::escapeForLog(fieldName) + QStringLiteral(" limit=") + QString::number(limit));
    // The date only ever names a file through the date it parses to.
    QFileInfoList candidates;
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) {
        const QFileInfo file(
            QDir(SessionDatabase::folder()).filePath(SessionDatabase::fileName(day)));
        if (file.isFile())
            candidates.append(file);
    }
    if (candidates.isEmpty())
        candidates = dayFiles();

    QFileInfo holder;
    QString ecu;
    QString jobName;
    bool found = false;
    for (qsizetype i = 0; sessionId >= 0 && i < candidates.size() && !found; ++i) {
        const SessionReader reader(
            candidates.at(i).filePath(), QStringLiteral("ScriptingServiceByIdConn"));
        if (!reader.isOpen())
            continue;
        QSqlQuery query(reader.db());
        query.prepare(QLatin1String(SessionDatabase::SelectSessionOwner));
        query.addBindValue(sessionId);
        if (query.exec() && query.next()) {
            found = true;
            holder = candidates.at(i);
            ecu = query.value(0).toString();
            jobName = query.value(1).toString();
        }
    }
    if (!found) {
        return makeError(kSessionNotFound,
            QStringLiteral("No session found with ID: ") + QString::number(sessionId)
                + (date.isEmpty() ? QString() : QStringLiteral(" on date: ") + date));
    }

    const SessionReader reader(holder.filePath(), QStringLiteral("ScriptingServiceByIdReadConn"));
    if (!reader.isOpen())
        return makeError(
            kDbOpenFailed, QStringLiteral("Cannot open database: ") + holder.fileName());
    const QJsonArray samples = reader.samples(sessionId, limit, fieldName);
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("getSessionById returned ") + number(samples.size())
            + QStringLiteral(" samples"));
    return makeOk(QJsonObject{{QStringLiteral("count"), int(samples.size())},
        {QStringLiteral("database"), holder.fileName()}, {QStringLiteral("ecu"), ecu},
        {QStringLiteral("fieldName"), fieldName}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("samples"), samples}, {QStringLiteral("sessionId"), sessionId}});
}

// ---- Live values --------------------------------------------------------------------------------

QJsonObject ScriptingService::watchLiveValues(
    const QString &ecu, const QString &jobName, const QString &results, int seconds)
{
    const int watched = qBound(1, seconds, MaxWatchSeconds);
    MLOG_INFO(ScriptingServiceLog,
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
    JobResultRing &ring = JobResultRing::instance();
    JobResultRing::Cursor *cursor = ring.subscribe();
    const auto retire = qScopeGuard([&ring, cursor] { ring.retire(cursor); });
    const auto drain = [&] {
        // The queue's jobs as they stand now: one-shot runs of outside callers are not watched.
        QSet<QString> queued;
        for (const CJob &job : JobQueue::instance()->getJobs())
            queued.insert(JobQueue::getKey(job));
        JobPtr job;
        int status = 0;
        while (ring.read(cursor, job, status)) {
            if (!queued.contains(JobQueue::getKey(*job)) || !matches(ecu, job->ecuName)
                || !(matches(jobName, job->jobName) || matches(jobName, job->virtualName)))
                continue;
            const QString jobKey
                = QString::fromStdString(job->ecuName) + QLatin1Char('\n') + job->getName();
            for (const CJobResult &result : job->results) {
                const QString name = QString::fromStdString(result.name);
                if (!wanted.isEmpty() && !wanted.contains(name.toLower()))
                    continue;
                QJsonObject row{{QStringLiteral("ecu"), QString::fromStdString(job->ecuName)},
                    {QStringLiteral("job"), job->getName()}, {QStringLiteral("result"), name},
                    {QStringLiteral("type"),
                        QString::fromLatin1(CJobResult::typeTextForFormat(result.format))},
                    {QStringLiteral("time"), double(job->lastExecTime)},
                    {QStringLiteral("status"), status}};
                EdiabasJson::putValue(row, result, result.toDouble(),
                    QString::fromStdString(result.unit), units, false);
                latest.insert(jobKey + QLatin1Char('\n') + name, row);
            }
        }
    };
    const int rounds = watched * 1000 / WatchPauseMs;
    // A watch mostly pauses: on a thread of the process's pool it gives its place to other work
    // meanwhile (a session query, the session writer) and takes it back at its end.
    QThreadPool *const pool = QThreadPool::globalInstance();
    const bool pooled = pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    const auto takeBack = qScopeGuard([pool, pooled] {
        if (pooled)
            pool->reserveThread();
    });
    // A program that quits waits for its pool's tasks: the watch ends at once then.
    for (int round = 0; round < rounds && !EdiabasJobCall::threadStopRequested()
         && !QCoreApplication::closingDown();
         ++round) {
        drain();
        morva::PauseClock::instance().pause(WatchPauseMs);
    }
    drain();

    QJsonArray rows;
    for (const QJsonObject &row : std::as_const(latest))
        rows.append(row);
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("watchLiveValues answered ") + number(rows.size())
            + QStringLiteral(" rows"));
    return makeOk(QJsonObject{{QStringLiteral("rowCount"), int(rows.size())},
        {QStringLiteral("rows"), rows}, {QStringLiteral("seconds"), watched}});
}

// ---- Custom jobs --------------------------------------------------------------------------------

QJsonObject ScriptingService::getCustomJobs(const QString &ecu)
{
    MLOG_INFO(ScriptingServiceLog, QStringLiteral("getCustomJobs ecu=") + morva::escapeForLog(ecu));
    CustomJobsEditor editor;
    const QList<CJob> stored = ecu.isEmpty() ? editor.getCustomJobs() : editor.getCustomJobs(ecu);
    QJsonArray jobs;
    for (const CJob &job : stored) {
        jobs.append(customJobObject(QString::fromStdString(job.ecuName),
            QString::fromStdString(job.jobName), QString::fromStdString(job.virtualName),
            QString::fromStdString(job.comment), QString::fromStdString(job.argument)));
    }
    MLOG_DEBUG(ScriptingServiceLog,
        QStringLiteral("getCustomJobs returned ") + number(jobs.size()) + QStringLiteral(" jobs"));
    return makeOk(QJsonObject{{QStringLiteral("count"), int(jobs.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingService::addCustomJob(const QString &ecu, const QString &jobname,
    const QString &virtualname, const QString &comment, const QString &argument)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("addCustomJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobname) + QStringLiteral(" vname=")
            + morva::escapeForLog(virtualname));
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return makeError(kInvalidArgs, QStringLiteral("ecu, jobname and virtualname are required"));
    CJob job = customJob(ecu, jobname, virtualname);
    job.comment = comment.toStdString();
    job.argument = argument.toStdString();
    CustomJobsEditor editor;
    if (!editor.addJobAndSave(job)) {
        MLOG_WARN(ScriptingServiceLog,
            QStringLiteral("addCustomJob failed: ") + morva::escapeForLog(editor.lastError()));
        return makeError(kCustomJobSaveFailed, editor.lastError());
    }
    MLOG_INFO(
        ScriptingServiceLog, QStringLiteral("addCustomJob: added ") + morva::escapeForLog(jobname));
    return makeOk(customJobObject(ecu, jobname, virtualname, comment, argument));
}

QJsonObject ScriptingService::deleteCustomJob(
    const QString &ecu, const QString &jobname, const QString &virtualname)
{
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("deleteCustomJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobname) + QStringLiteral(" vname=")
            + morva::escapeForLog(virtualname));
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return makeError(kInvalidArgs, QStringLiteral("ecu, jobname and virtualname are required"));
    CustomJobsEditor editor;
    if (!editor.delJobAndSave(customJob(ecu, jobname, virtualname))) {
        MLOG_WARN(ScriptingServiceLog,
            QStringLiteral("deleteCustomJob failed: ") + morva::escapeForLog(editor.lastError()));
        return makeError(kCustomJobSaveFailed, editor.lastError());
    }
    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("deleteCustomJob: deleted ") + morva::escapeForLog(jobname));
    return makeOk(QJsonObject{{QStringLiteral("ecu"), ecu}, {QStringLiteral("jobname"), jobname},
        {QStringLiteral("virtualname"), virtualname}});
}

// ---- Configuration ------------------------------------------------------------------------------

QJsonObject ScriptingService::applyConfig(const QJsonObject &config)
{
    MLOG_INFO(ScriptingServiceLog, QStringLiteral("applyConfig keys=") + number(config.size()));
    QJsonArray applied;
    QJsonArray errors;
    AppSettings &settings = AppSettings::instance();
    const auto write
        = [&](const SettingsKeys::Key &key, const QVariant &value, const QString &entry) {
              if (settings.setValue(key, value)) {
                  applied.append(entry);
              } else {
                  MLOG_WARN(ScriptingServiceLog,
                      QStringLiteral("applyConfig: could not write ") + morva::escapeForLog(entry));
                  errors.append(entry + QStringLiteral(": the settings file could not be written"));
              }
          };

    if (config.contains(QStringLiteral("logging"))) {
        const QJsonObject logging = config.value(QStringLiteral("logging")).toObject();
        if (logging.contains(QStringLiteral("enabled")))
            write(SettingsKeys::ServicesLoggingEnabled,
                logging.value(QStringLiteral("enabled")).toBool(),
                QStringLiteral("logging.enabled"));
        if (logging.contains(QStringLiteral("format")))
            write(SettingsKeys::ServicesLoggingFormat,
                logging.value(QStringLiteral("format")).toString(),
                QStringLiteral("logging.format"));
        if (logging.contains(QStringLiteral("fields"))) {
            QStringList fields;
            for (const QJsonValue &field : logging.value(QStringLiteral("fields")).toArray())
                fields.append(field.toString());
            write(SettingsKeys::ServicesLoggingFields, fields.join(QLatin1Char(',')),
                QStringLiteral("logging.fields"));
        }
    }
    if (config.contains(QStringLiteral("samplingRateMs")))
        write(SettingsKeys::ServicesSamplingRateMs,
            config.value(QStringLiteral("samplingRateMs")).toInt(0),
            QStringLiteral("samplingRateMs"));

    MLOG_INFO(ScriptingServiceLog,
        QStringLiteral("applyConfig applied ") + number(applied.size())
            + QStringLiteral(" settings"));
    return makeOk(
        QJsonObject{{QStringLiteral("applied"), applied}, {QStringLiteral("errors"), errors}});
}
