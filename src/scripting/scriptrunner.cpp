#include "scripting/scriptrunner.h"

#include "scripting/ediabasjson.h"

#include "scripting/prgjson.h"
#include "scripting/scriptcallrecorder.h"
#include "scripting/scriptfolder.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptmemorywatch.h"

#include "catalog/prgutils.h"
#include "core/appsettings.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueuemanager.h"
#include "core/jobstartparams.h"
#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "core/utf8.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJSEngine>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

const char *const ScriptRunnerLog = "scripting";

using morva::fromUtf8;

QString threadId()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// A copy in memory of its own, for text that leaves the script thread. Strings that came from the
// engine or went back to it share their memory with its heap, and the engine drops its reference
// on this thread inside Qt Qml (at a garbage collection, say), where ThreadSanitizer cannot see the
// reference count that orders the release after the other thread's use; only copies leave the
// thread (emitHandedOver below). Copies made this way also leave the engine's strings on this
// thread.
QString ownCopy(const QString &text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

// Emits signal of sender with copies of texts of their own. Another thread takes them through
// connectHandOver, whose own copies it hands over where the sanitizer sees them.
template <typename Sender, typename Signal, typename... Texts>
void emitHandedOver(Sender *sender, Signal signal, const Texts &...texts)
{
    emit(sender->*signal)(ownCopy(texts)...);
}

// A JSON string literal of text, quotes included.
QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QList<int> sortedSets(const ResultList &sets)
{
    QList<int> numbers = sets.keys();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

// ---- JobRunner ----------------------------------------------------------------------------------

struct JobRunner::JobRun
{
    int state = APIERROR;
    ResultList sets;
    QString errorText; // on failure: EDIABAS's text, ours, or "unknown error"
};

JobRunner::JobRunner(QObject *parent)
    : JobRunner(EdiabasApi::library(), parent)
{
}

JobRunner::JobRunner(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("JobRunner created on thread: %1").arg(threadId()));
}

JobRunner::~JobRunner()
{
    // The pool task calls into this object until it has signed off; a job it runs is broken off
    // with apiBreak rather than waited for (a closing console returns at once).
    std::unique_lock<std::mutex> lock(m_asyncMutex);
    m_breakingRuns = true;
    m_closing = true;
    m_waitingRuns.clear();
    m_asyncDone.wait(lock, [this] { return !m_draining; });
}

QString JobRunner::paramString(const QVariantMap &params)
{
    // The one formatter of the scripting service, so that "_raw" passes a positional argument here
    // as it does for every other caller.
    return EdiabasJson::argumentString(params);
}

void JobRunner::setRefusingRuns(bool refusing)
{
    m_refusing = refusing;
}

void JobRunner::breakAsyncRuns()
{
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_waitingRuns.clear();
    m_finished.clear();
    // Reset when the pool task takes its next run: one asked for after this call.
    if (m_draining)
        m_breakingRuns = true;
}

JobRunner::JobRun JobRunner::run(const QString &ecu, const QString &jobName, const QString &params)
{
    JobRun out;
    const QString what = QStringLiteral("EDIABAS job %1 %2").arg(ecu, jobName);
    if (m_refusing) {
        out.errorText = QStringLiteral("%1 refused: the script is being stopped").arg(what);
        MLOG_ERROR(ScriptRunnerLog, morva::escapeForLog(out.errorText));
        return out;
    }
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        out.errorText = EdiabasCallGuard::refusalText(what);
        return out;
    }
    // No events are handled while the job runs: a script's thread runs nothing in between.
    const EdiabasJobCall::Outcome outcome = EdiabasJobCall::run(m_api, ecu.toUtf8(),
        jobName.toUtf8(), params.toUtf8(), EdiabasJobCall::BusyPolicy::synchronous(false));
    out.state = outcome.state;
    if (out.state == APIREADY) {
        EdiabasJobCall::readSetsAsText(m_api, out.sets);
        return out;
    }
    if (!outcome.giveUpText.isEmpty()) {
        out.errorText = outcome.giveUpText;
    } else {
        const char *text = m_api.errorText();
        out.errorText = text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }
    return out;
}

QString JobRunner::runJob(QString ecu, QString jobName, int priority, QVariantMap params)
{
    return runJobText(ecu, jobName, priority, paramString(params));
}

QString JobRunner::runJobText(
    const QString &ecu, const QString &jobName, int priority, const QString &parameter)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("[Thread:%1] runJob called ecu=%2 job=%3 priority=%4")
            .arg(threadId(), morva::escapeForLog(ecu), morva::escapeForLog(jobName))
            .arg(priority));
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("Formatted params: %1").arg(morva::escapeForLog(parameter)));
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("apiState before exec: %1").arg(apiState()));
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("Calling execApiJob(ecu=%1, job=%2, params=%3)")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName),
                morva::escapeForLog(parameter)));
    const JobRun result = run(ecu, jobName, parameter);
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("execApiJob returned state=%1, resultSets=%2")
            .arg(result.state)
            .arg(result.sets.size()));

    QStringList lines{QStringLiteral("ECU: %1").arg(ecu), QStringLiteral("Job: %1").arg(jobName),
        QStringLiteral("Priority: %1").arg(priority),
        QStringLiteral("EDIABAS state: %1").arg(result.state)};
    if (result.state != APIREADY) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("Job failed. State=%1 Error=%2")
                .arg(result.state)
                .arg(morva::escapeForLog(result.errorText)));
        lines.append(QStringLiteral("ERROR: %1").arg(result.errorText));
    } else {
        MLOG_INFO(ScriptRunnerLog,
            QStringLiteral("Job succeeded. Building result string from %1 sets.")
                .arg(result.sets.size()));
        for (const int set : sortedSets(result.sets)) {
            const QList<CJobResult> &results = result.sets.value(set);
            MLOG_DEBUG(ScriptRunnerLog,
                QStringLiteral("Set %1 contains %2 results").arg(set).arg(results.size()));
            lines.append(QStringLiteral("Set %1:").arg(set));
            for (const CJobResult &r : results) {
                MLOG_TRACE(ScriptRunnerLog,
                    QStringLiteral("  Result: %1 = %2")
                        .arg(morva::escapeForLog(fromUtf8(r.name)), morva::escapeForLog(r.text)));
                lines.append(QStringLiteral("  %1=%2").arg(fromUtf8(r.name), r.text));
            }
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("runJob finished, returning result string (%1 chars)").arg(text.size()));
    emitHandedOver(this, &JobRunner::jobCompleted, jobName, text);
    return text;
}

void JobRunner::runJobAsync(
    QString ecu, QString jobName, int priority, QVariantMap params, QJSValue callback)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("[Thread:%1] runJobAsync called ecu=%2 job=%3")
            .arg(threadId(), morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    const quint64 id = ++m_nextRun;
    m_callbacks.insert(id, callback);
    // Copies of their own: the engine's strings stay on this thread.
    AsyncRun request{id, ownCopy(ecu), ownCopy(jobName), priority, paramString(params), QString()};
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_waitingRuns.append(std::move(request));
    if (m_draining)
        return;
    m_draining = true;
    QThreadPool::globalInstance()->start([this] { drainAsyncRuns(); });
}

void JobRunner::drainAsyncRuns()
{
    // The pool thread's EDIABAS waits end when this object goes or its runs are broken off, as a
    // script thread's do when its script is stopped. The flag is this thread's only while the
    // task runs.
    EdiabasJobCall::setThreadStopFlag(&m_breakingRuns);
    for (;;) {
        AsyncRun next;
        {
            std::lock_guard<std::mutex> lock(m_asyncMutex);
            if (m_waitingRuns.isEmpty() || m_closing) {
                EdiabasJobCall::setThreadStopFlag(nullptr);
                m_draining = false;
                if (!m_closing)
                    m_breakingRuns = false;
                m_asyncDone.notify_all();
                return;
            }
            next = m_waitingRuns.takeFirst();
            m_breakingRuns = false;
        }
        next.text = runJobText(next.ecu, next.jobName, next.priority, next.parameter);
        std::function<void()> notifier;
        {
            std::lock_guard<std::mutex> lock(m_asyncMutex);
            // A run broken off has no callback left to call.
            if (m_closing || m_breakingRuns)
                continue;
            m_finished.append(std::move(next));
            notifier = m_notifier;
        }
        // Outside the lock: the notifier takes the script thread's lock, under which a stop
        // breaks the runs off (breakAsyncRuns takes this one).
        if (notifier)
            notifier();
        else
            morva::tsan::QueuedPost::around([this] {
                QMetaObject::invokeMethod(
                    this, &JobRunner::deliverFinishedRuns, Qt::QueuedConnection);
            });
    }
}

void JobRunner::setFinishedRunNotifier(std::function<void()> notifier)
{
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_notifier = std::move(notifier);
}

void JobRunner::deliverFinishedRuns()
{
    QList<AsyncRun> finished;
    {
        std::lock_guard<std::mutex> lock(m_asyncMutex);
        finished.swap(m_finished);
    }
    for (const AsyncRun &run : finished) {
        QJSValue callback = m_callbacks.take(run.id);
        MLOG_INFO(ScriptRunnerLog,
            QStringLiteral("runJobAsync callback firing, result length=%1").arg(run.text.size()));
        if (!callback.isCallable()) {
            MLOG_WARN(ScriptRunnerLog, "runJobAsync callback is not callable");
            continue;
        }
        const QJSValue returned = callback.call({QJSValue(QString()), QJSValue(run.text)});
        if (returned.isError())
            MLOG_ERROR(ScriptRunnerLog,
                QStringLiteral("JS callback threw error: %1")
                    .arg(morva::escapeForLog(returned.toString())));
    }
}

void JobRunner::simpleJob(QString message)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("[Thread:%1] Simple job: %2").arg(threadId(), morva::escapeForLog(message)));
    emitHandedOver(this, &JobRunner::jobCompleted, QStringLiteral("simple"), message);
}

int JobRunner::calculate(int a, int b)
{
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("calculate(%1, %2)").arg(a).arg(b));
    return int(unsigned(a) + unsigned(b)); // wraps as 32-bit arithmetic does, without overflow
}

bool JobRunner::setConfig(QString key, QString value)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("setConfig key=%1 value=%2")
            .arg(morva::escapeForLog(key), morva::escapeForLog(value)));
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        MLOG_ERROR(ScriptRunnerLog, EdiabasCallGuard::refusalText(QStringLiteral("setConfig")));
        return false;
    }
    const int result = m_api.setConfig(key.toUtf8().constData(), value.toUtf8().constData());
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("setConfig returned %1").arg(result));
    return result != 0;
}

int JobRunner::apiState()
{
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        MLOG_ERROR(ScriptRunnerLog, EdiabasCallGuard::refusalText(QStringLiteral("apiState")));
        return APIERROR;
    }
    const int state = m_api.state();
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("apiState returned %1").arg(state));
    return state;
}

QString JobRunner::apiErrorText()
{
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        const QString refusal = EdiabasCallGuard::refusalText(QStringLiteral("apiErrorText"));
        MLOG_ERROR(ScriptRunnerLog, refusal);
        return refusal;
    }
    const char *raw = m_api.errorText();
    const QString text = raw ? QString::fromUtf8(raw) : QString();
    MLOG_DEBUG(
        ScriptRunnerLog, QStringLiteral("apiErrorText returned %1").arg(morva::escapeForLog(text)));
    return text;
}

void JobRunner::apiEnd()
{
    MLOG_INFO(ScriptRunnerLog, "apiEnd called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        MLOG_ERROR(ScriptRunnerLog, EdiabasCallGuard::refusalText(QStringLiteral("apiEnd")));
        return;
    }
    m_api.end();
}

bool JobRunner::apiInit()
{
    MLOG_INFO(ScriptRunnerLog, "apiInit called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused()) {
        MLOG_ERROR(ScriptRunnerLog, EdiabasCallGuard::refusalText(QStringLiteral("apiInit")));
        return false;
    }
    const int result = m_api.init();
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("apiInit returned %1").arg(result));
    return result != 0;
}

QStringList JobRunner::listTables(QString ecu)
{
    const QString file = PRGUtils::ecuFileName(ecu);
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("listTables ecu=%1 prg=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(file)));
    const QStringList tables = PRGUtils::instance()->openEcuFile(ecu).tableNames();
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("listTables returned %1 tables").arg(tables.size()));
    return tables;
}

QString JobRunner::tableToJson(const PRGTable &table)
{
    const QStringList lines = table.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QStringLiteral("[]");
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    const QList<qsizetype> order = PrgJson::keyOrder(header);
    QJsonArray data;
    QJsonArray keyed;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        data.append(QJsonArray::fromStringList(fields));
        keyed.append(PrgJson::rowObject(header, order, fields));
    }
    const QJsonObject meta{{QStringLiteral("cols"), table.columns},
        {QStringLiteral("ecu"), table.ecu},
        {QStringLiteral("header"), QJsonArray::fromStringList(header)},
        {QStringLiteral("name"), table.name}, {QStringLiteral("rows"), table.rows}};
    const QJsonObject all{{QStringLiteral("data"), data}, {QStringLiteral("dataKeyed"), keyed},
        {QStringLiteral("meta"), meta}};
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

QString JobRunner::readTable(QString ecu, QString tableName)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("readTable ecu=%1 table=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(tableName)));
    const std::optional<PRGTable> table
        = PRGUtils::instance()->openEcuFile(ecu).table(tableName, PRGUtils::ecuFileName(ecu));
    if (!table) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("readTable failed: table not found ecu=%1 table=%2")
                .arg(morva::escapeForLog(ecu), morva::escapeForLog(tableName)));
        // Valid JSON whatever the names hold.
        return QStringLiteral("{\"error\":\"Table not found\",\"ecu\":%1,\"table\":%2}")
            .arg(jsonString(ecu), jsonString(tableName));
    }
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("readTable success: rows=%1 cols=%2").arg(table->rows).arg(table->columns));
    return tableToJson(*table);
}

QStringList JobRunner::listJobs(QString ecu)
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("listJobs ecu=%1").arg(morva::escapeForLog(ecu)));
    QStringList jobs;
    for (const auto &job : PRGUtils::instance()->openEcuFile(ecu).jobDirectory())
        jobs.append(job.first);
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("listJobs returned %1 jobs").arg(jobs.size()));
    return jobs;
}

QString JobRunner::readDescription(QString ecu)
{
    MLOG_INFO(
        ScriptRunnerLog, QStringLiteral("readDescription ecu=%1").arg(morva::escapeForLog(ecu)));
    return PRGUtils::instance()->openEcuFile(ecu).infoText();
}

QString JobRunner::readEcuDescription(QString ecu)
{
    MLOG_INFO(
        ScriptRunnerLog, QStringLiteral("readEcuDescription ecu=%1").arg(morva::escapeForLog(ecu)));
    return PRGUtils::instance()->openEcuFile(ecu).infoFirstLine();
}

QJsonArray JobRunner::getJobInfos(QString ecu)
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("getJobInfos ecu=%1").arg(morva::escapeForLog(ecu)));
    QJsonArray infos;
    for (const auto &job : PRGUtils::instance()->openEcuFile(ecu).jobDirectory()) {
        infos.append(QJsonObject{
            {QStringLiteral("address"),
                QStringLiteral("0x%1").arg(quint32(job.second), 8, 16, QLatin1Char('0'))},
            {QStringLiteral("name"), job.first.trimmed()}});
    }
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("getJobInfos returned %1 jobs").arg(infos.size()));
    return infos;
}

QJsonObject JobRunner::getJobDescription(QString ecu, QString jobName)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("getJobDescription ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openEcuFile(ecu).jobDescriptions();
    const auto it = descriptions.constFind(jobName);
    if (it == descriptions.cend()) {
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("getJobDescription: job not found: %1")
                .arg(morva::escapeForLog(jobName)));
        return QJsonObject();
    }
    return PrgJson::jobDescription(*it);
}

QJsonObject JobRunner::getAllJobDescriptions(QString ecu)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("getAllJobDescriptions ecu=%1").arg(morva::escapeForLog(ecu)));
    const QHash<QString, PRGJobDescription> descriptions
        = PRGUtils::instance()->openEcuFile(ecu).jobDescriptions();
    QJsonObject all;
    for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it)
        all.insert(it->name, PrgJson::jobDescription(*it));
    MLOG_DEBUG(
        ScriptRunnerLog, QStringLiteral("getAllJobDescriptions returned %1 jobs").arg(all.size()));
    return all;
}

bool JobRunner::writeFile(QString path, QString content)
{
    const ScriptFolder::Resolved target = ScriptFolder::resolveForWriting(path);
    if (!target.ok()) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("writeFile failed: %1 (%2)")
                .arg(morva::escapeForLog(path), morva::escapeForLog(target.error)));
        return false;
    }
    QSaveFile file(target.filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("writeFile failed: %1 (%2)")
                .arg(morva::escapeForLog(path), file.errorString()));
        return false;
    }
    file.write(content.toUtf8());
    if (!file.commit()) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("writeFile failed: %1 (%2)")
                .arg(morva::escapeForLog(path), file.errorString()));
        return false;
    }
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("writeFile: %1 (%2 chars)")
            .arg(morva::escapeForLog(target.filePath))
            .arg(content.size()));
    return true;
}

bool JobRunner::startHeadlessJob(
    QString ecu, QString jobName, QString jobArgument, QString virtualName)
{
    JobQueueManager *manager = JobQueueManager::instance();
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("startHeadlessJob ecu=%1 job=%2 arg=%3 virtual=%4")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName),
                morva::escapeForLog(jobArgument), morva::escapeForLog(virtualName)));
    JobStartParams params;
    params.prgName = ecu;
    params.jobName = jobName;
    params.argument = jobArgument;
    params.virtualName = virtualName;
    QString error;
    const bool started = manager->startJob(params, &error);
    if (started)
        MLOG_INFO(ScriptRunnerLog, "startHeadlessJob succeeded");
    else
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("startHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    return started;
}

bool JobRunner::stopHeadlessJob(QString ecu, QString jobName)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("stopHeadlessJob ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    QString error;
    const bool stopped = JobQueueManager::instance()->stopJob(ecu, jobName, &error);
    if (stopped)
        MLOG_INFO(ScriptRunnerLog, "stopHeadlessJob succeeded");
    else
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("stopHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    return stopped;
}

QJsonObject JobRunner::getJobResults(QString ecu, QString jobName)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("getJobResults ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    GlobalJobReceiver *registry = GlobalJobReceiver::instance();
    CJob job = registry->getJob(jobName);
    const auto found = [](const CJob &j) { return !j.ecuName.empty() || !j.jobName.empty(); };
    if (!found(job)) {
        MLOG_DEBUG(ScriptRunnerLog,
            QStringLiteral("getJobResults: direct lookup failed for '%1', searching all jobs")
                .arg(morva::escapeForLog(jobName)));
        for (const CJob &candidate : registry->getJobs()) {
            if (fromUtf8(candidate.ecuName).compare(ecu, Qt::CaseInsensitive) == 0
                && fromUtf8(candidate.jobName).compare(jobName, Qt::CaseInsensitive) == 0) {
                job = candidate;
                MLOG_DEBUG(ScriptRunnerLog, "getJobResults: found match by prg+name");
                break;
            }
        }
    }
    if (!found(job)) {
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("getJobResults: job not found ecu=%1 job=%2")
                .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("Job not found in registry")},
            {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobName"), jobName}};
    }
    QJsonArray results;
    for (int i = 0; i < job.getResultCount(); ++i) {
        const CJobResult &r = job.resultAt(i);
        results.append(QJsonObject{{QStringLiteral("displayName"), fromUtf8(r.displayName)},
            {QStringLiteral("name"), fromUtf8(r.name)},
            {QStringLiteral("type"), fromUtf8(r.typeText)},
            {QStringLiteral("unit"), fromUtf8(r.unit)}, {QStringLiteral("value"), r.text}});
    }
    MLOG_INFO(
        ScriptRunnerLog, QStringLiteral("getJobResults: returning %1 results").arg(results.size()));
    return QJsonObject{{QStringLiteral("displayName"), fromUtf8(job.displayName)},
        {QStringLiteral("ecu"), fromUtf8(job.ecuName)},
        {QStringLiteral("jobName"), fromUtf8(job.jobName)},
        {QStringLiteral("lastExecTime"), qint64(job.lastExecTime)},
        {QStringLiteral("resultCount"), results.size()}, {QStringLiteral("results"), results},
        {QStringLiteral("virtualName"), fromUtf8(job.virtualName)}};
}

QJsonObject JobRunner::execJob(QString ecu, QString jobName, QVariantMap params)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("[Thread:%1] execJob called ecu=%2 job=%3")
            .arg(threadId(), morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    const QString parameter = paramString(params);
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("execJob formatted params: %1").arg(morva::escapeForLog(parameter)));
    const JobRun result = run(ecu, jobName, parameter);
    QJsonObject answer{{QStringLiteral("ecu"), ecu}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("params"), parameter}, {QStringLiteral("state"), result.state},
        {QStringLiteral("stateName"),
            result.state == APIREADY ? QStringLiteral("APIREADY")
                                     : QStringLiteral("ERROR_%1").arg(result.state)}};
    if (result.state != APIREADY) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("execJob failed. State=%1 Error=%2")
                .arg(result.state)
                .arg(morva::escapeForLog(result.errorText)));
        answer.insert(QStringLiteral("error"), result.errorText);
        return answer;
    }
    QJsonArray sets;
    qsizetype total = 0;
    for (const int set : sortedSets(result.sets)) {
        const QList<CJobResult> &list = result.sets.value(set);
        MLOG_DEBUG(ScriptRunnerLog,
            QStringLiteral("execJob set %1 contains %2 results").arg(set).arg(list.size()));
        QJsonArray results;
        for (const CJobResult &r : list) {
            results.append(QJsonObject{{QStringLiteral("displayName"), fromUtf8(r.displayName)},
                {QStringLiteral("name"), fromUtf8(r.name)},
                {QStringLiteral("type"), fromUtf8(r.typeText)},
                {QStringLiteral("typeInt"), int(r.format)},
                {QStringLiteral("unit"), fromUtf8(r.unit)}, {QStringLiteral("value"), r.text}});
        }
        total += list.size();
        sets.append(QJsonObject{{QStringLiteral("resultCount"), list.size()},
            {QStringLiteral("results"), results}, {QStringLiteral("setNumber"), set}});
    }
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("execJob succeeded. Sets=%1 TotalResults=%2").arg(sets.size()).arg(total));
    answer.insert(QStringLiteral("sets"), sets);
    answer.insert(QStringLiteral("setCount"), sets.size());
    answer.insert(QStringLiteral("totalResults"), total);
    return answer;
}

// ---- ScriptThread -------------------------------------------------------------------------------

namespace {

// Sets up console.log and print over the thread's consoleLog; run once per thread.
const QString kPreamble = QStringLiteral(
    "(function(st) {  var nativeLog = function(msg) { st.consoleLog(msg); };  var stringify = "
    "function(x) {"
    "    if (typeof x === 'object' && x !== null) {      try { return JSON.stringify(x, null, 2); "
    "} catch(e) { "
    "return String(x); }    }    return String(x);  };  console = { log: function() {    var parts "
    "= [];    for "
    "(var i = 0; i < arguments.length; i++) parts.push(stringify(arguments[i]));    "
    "nativeLog(parts.join(' '));  "
    "}};  print = function() { console.log.apply(console, arguments); };})(_scriptThread)");

// How long an idle thread sleeps before it looks for a stop request again.
constexpr std::chrono::milliseconds IdleWake{100};

} // namespace

const QString ScriptThread::StoppedText = QStringLiteral("Script stopped");
const QString ScriptThread::MemoryLimitText
    = QStringLiteral("Script stopped: out of script memory");

namespace {

// Sets up sleep over the thread's sleepFor, beside the preamble's console; run once per thread.
const QString kSleepSetup = QStringLiteral(
    "(function(st) { sleep = function(ms) { st.sleepFor(Number(ms)); }; })(_scriptThread)");

// The longest single sleep: a day.
constexpr double MaxSleepMs = 24.0 * 3600 * 1000;

} // namespace

ScriptThread::ScriptThread(QObject *parent)
    : ScriptThread(EdiabasApi::library(), parent)
{
}

ScriptThread::ScriptThread(EdiabasApi &api, QObject *parent)
    : QThread(parent)
    , m_api(api)
{
}

ScriptThread::~ScriptThread()
{
    requestStop();
    wait();
}

void ScriptThread::queueScript(const QString &code)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingScript = code;
    m_pendingCondition.notify_one();
}

void ScriptThread::stopRunning(Stop why)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (why == Stop::Requested) {
        m_pendingScript.clear();
        // What the stopped scripts started on the pool ends with them.
        if (m_jobRunner)
            m_jobRunner->breakAsyncRuns();
    }
    if (!m_running || m_stop != Stop::None)
        return;
    m_stop = why;
    m_stopping = true;
    m_engine->setInterrupted(true);
    m_jobRunner->setRefusingRuns(true);
    // Ends a sleep.
    m_pendingCondition.notify_all();
}

void ScriptThread::stopScript()
{
    stopRunning(Stop::Requested);
}

void ScriptThread::stopForMemory()
{
    MLOG_WARN(ScriptRunnerLog,
        QStringLiteral("Script near its memory limit of %1 MB, stopping it")
            .arg(m_memoryLimit >> 20));
    stopRunning(Stop::MemoryLimit);
}

void ScriptThread::requestStop()
{
    requestInterruption();
    stopScript();
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pendingCondition.notify_one();
}

void ScriptThread::consoleLog(QString msg)
{
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("JS console: %1").arg(morva::escapeForLog(msg)));
    emitHandedOver(this, &ScriptThread::consoleOutput, msg);
}

void ScriptThread::sleepFor(double ms)
{
    if (!(ms > 0))
        return;
    const auto until = std::chrono::steady_clock::now()
        + std::chrono::microseconds(qint64(qMin(ms, MaxSleepMs) * 1000));
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    m_pendingCondition.wait_until(lock, until, [this] { return m_stop != Stop::None; });
}

template <typename Body> ScriptThread::Stop ScriptThread::interruptible(Body body)
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_running = true;
        if (isInterruptionRequested()) {
            m_stop = Stop::Requested;
            m_stopping = true;
            m_engine->setInterrupted(true);
        }
    }
    const quint64 watch
        = ScriptMemoryWatch::instance().begin(m_memoryLimit, [this] { stopForMemory(); });
    body();
    ScriptMemoryWatch::instance().end(watch);
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_running = false;
    m_stopping = false;
    m_engine->setInterrupted(false);
    m_jobRunner->setRefusingRuns(false);
    return std::exchange(m_stop, Stop::None);
}

QString ScriptThread::prepare(QJSEngine &engine, JobRunner &jobRunner, ScriptingService &service)
{
    engine.installExtensions(QJSEngine::ConsoleExtension);
    // The engine owns nothing it shows: the job runner belongs to this thread, the thread object
    // to its runner and the scripting service to the process.
    QJSEngine::setObjectOwnership(&jobRunner, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    QJSValue global = engine.globalObject();
    const QJSValue runner = engine.newQObject(&jobRunner);
    global.setProperty(QStringLiteral("jobRunner"), runner);
    global.setProperty(QStringLiteral("ecu"), runner);
    QJSEngine::setObjectOwnership(&service, QJSEngine::CppOwnership);
    global.setProperty(QStringLiteral("scripting"), engine.newQObject(&service));
    global.setProperty(QStringLiteral("_scriptThread"), engine.newQObject(this));
    QJSValue outcome = engine.evaluate(kPreamble, QString(), 1);
    if (!outcome.isError())
        outcome = engine.evaluate(kSleepSetup, QString(), 1);
    global.deleteProperty(QStringLiteral("_scriptThread"));
    if (!outcome.isError() && m_recordingServiceCalls) {
        // The engine owns the recorder: it lives as long as the wrapper that calls it.
        global.setProperty(
            QStringLiteral("_scriptCallRecorder"), engine.newQObject(new ScriptCallRecorder));
        outcome = engine.evaluate(ScriptCallRecorder::WrapperScript, QString(), 1);
        global.deleteProperty(QStringLiteral("_scriptCallRecorder"));
    }
    if (outcome.isError()) {
        const QString text
            = QStringLiteral("ScriptThread preamble failed: %1").arg(outcome.toString());
        MLOG_ERROR(ScriptRunnerLog, text);
        return text;
    }
    return QString();
}

ScriptThread::Report ScriptThread::describe(QJSEngine &engine, const QJSValue &value)
{
    Report report;
    if (value.isError()) {
        report.failed = true;
        report.text = QStringLiteral("Script error at line %1: %2")
                          .arg(value.property(QStringLiteral("lineNumber")).toInt())
                          .arg(value.toString());
        return report;
    }
    if (!value.isObject()) {
        report.text = value.toString();
        return report;
    }
    // Compact JSON; a function gives undefined, a cyclic structure the text of the error thrown.
    report.text = engine.evaluate(QStringLiteral("JSON.stringify")).call({value}).toString();
    return report;
}

void ScriptThread::run()
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("ScriptThread started on thread %1").arg(threadId()));
    auto *engine = new QJSEngine;
    auto *jobRunner = new JobRunner(m_api);
    jobRunner->setFinishedRunNotifier([this] {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_asyncFinished = true;
        m_pendingCondition.notify_one();
    });
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_engine = engine;
        m_jobRunner = jobRunner;
    }
    // A stop breaks off whatever EDIABAS job (or a nested runToEnd) this thread waits for, through
    // whichever caller.
    EdiabasJobCall::setThreadStopFlag(&m_stopping);
    // The scripting service of this thread: it keeps no state, so it answers as the process-wide
    // one does (its EDIABAS calls going to this thread's API), but only this thread's engine wraps
    // it. Qt Qml keeps the script wrapper of an object in the object itself, which the engines of
    // two threads must not change at once.
    auto *service = new ScriptingService(m_api);
    // A thread whose engine could not be set up answers every script with that failure.
    const QString setupFailure = prepare(*engine, *jobRunner, *service);
    morva::tsan::connectHandOver(
        jobRunner, &JobRunner::jobCompleted, this, &ScriptThread::jobCompleted);
    if (setupFailure.isEmpty()) {
        emit threadReady();
        MLOG_INFO(ScriptRunnerLog, "ScriptThread ready");
    }

    int number = 0;
    while (!isInterruptionRequested()) {
        QString script;
        bool deliver = false;
        {
            std::unique_lock<std::mutex> lock(m_pendingMutex);
            if (m_pendingScript.isEmpty() && !m_asyncFinished)
                m_pendingCondition.wait_for(lock, IdleWake);
            deliver = std::exchange(m_asyncFinished, false);
            script.swap(m_pendingScript);
        }
        // Callbacks of asynchronous runs come between scripts, never inside one.
        if (deliver)
            interruptible([jobRunner] { jobRunner->deliverFinishedRuns(); });
        if (script.isEmpty())
            continue;

        ++number;
        MLOG_INFO(ScriptRunnerLog,
            QStringLiteral("Executing script #%1 (%2 chars) on thread %3")
                .arg(number)
                .arg(script.size())
                .arg(threadId()));
        Report report{true, setupFailure};
        Stop stopped = Stop::None;
        if (setupFailure.isEmpty()) {
            // Turning the value into text runs script code too (getters, toJSON, toString).
            stopped = interruptible([&] {
                const QJSValue value = engine->evaluate(script, QString(), 1);
                if (!engine->isInterrupted())
                    report = describe(*engine, value);
            });
        }
        if (stopped != Stop::None) {
            report.failed = true;
            report.text = stopped == Stop::MemoryLimit
                ? QStringLiteral("%1 (limit %2 MB)").arg(MemoryLimitText).arg(m_memoryLimit >> 20)
                : StoppedText;
            // What the stopped script built is garbage now; give its memory back before the next.
            engine->collectGarbage();
        }
        if (report.failed) {
            MLOG_ERROR(ScriptRunnerLog,
                QStringLiteral("Script #%1 error: %2")
                    .arg(number)
                    .arg(morva::escapeForLog(report.text)));
            emitHandedOver(this, &ScriptThread::scriptError, report.text);
            continue;
        }
        MLOG_INFO(ScriptRunnerLog,
            QStringLiteral("Script #%1 finished, result length=%2")
                .arg(number)
                .arg(report.text.size()));
        emitHandedOver(this, &ScriptThread::scriptFinished, report.text);
    }

    MLOG_INFO(ScriptRunnerLog, "ScriptThread shutting down");
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_engine = nullptr;
        m_jobRunner = nullptr;
        m_pendingScript.clear();
    }
    EdiabasJobCall::setThreadStopFlag(nullptr);
    delete jobRunner;
    delete engine;
    delete service;
}

// ---- ScriptRunner -------------------------------------------------------------------------------

namespace {

// How long a script stopped at its time-out gets to end before the wait gives up on it.
constexpr int StopGraceMs = 1000;

thread_local int t_waiting = 0;

} // namespace

QJsonObject ScriptRunner::Outcome::toJson() const
{
    return QJsonObject{{QStringLiteral("consoleOutput"), QJsonArray::fromStringList(consoleOutput)},
        {QStringLiteral("errors"), QJsonArray::fromStringList(errors)},
        {QStringLiteral("executionTimeMs"), executionTimeMs},
        {QStringLiteral("returnValue"), returnValue}};
}

ScriptRunner::ScriptRunner(QObject *parent)
    : ScriptRunner(EdiabasApi::library(), parent)
{
}

ScriptRunner::ScriptRunner(EdiabasApi &api, QObject *parent)
    : ScriptRunner(api, ServiceCalls::NotRecorded, parent)
{
}

ScriptRunner::ScriptRunner(EdiabasApi &api, ServiceCalls calls, QObject *parent)
    : QObject(parent)
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner creating ScriptThread");
    m_thread = new ScriptThread(api, this);
    m_thread->setRecordingServiceCalls(calls == ServiceCalls::Recorded);
    m_thread->setMemoryLimit(
        qint64(qMax(0, AppSettings::instance().value(SettingsKeys::ScriptingMemoryLimitMB).toInt()))
        << 20);
    connectThread();
    m_thread->start(QThread::InheritPriority);
}

ScriptRunner::~ScriptRunner()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner destroying");
    m_thread->requestStop();
    m_thread->wait();
}

void ScriptRunner::connectThread()
{
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::scriptFinished, this, &ScriptRunner::relayFinished);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::scriptError, this, &ScriptRunner::relayError);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::jobCompleted, this, &ScriptRunner::relayJobCompleted);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::consoleOutput, this, &ScriptRunner::relayConsoleOutput);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::threadReady, this, &ScriptRunner::relayThreadReady);
    morva::tsan::acquireQueuedCalls(m_thread);
}

void ScriptRunner::relayFinished(QString result)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: scriptCompleted, result length=%1").arg(result.size()));
    emit scriptCompleted(result);
}

void ScriptRunner::relayError(QString error)
{
    MLOG_ERROR(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: scriptFailed: %1").arg(morva::escapeForLog(error)));
    emit scriptFailed(error);
}

void ScriptRunner::relayJobCompleted(QString jobName, QString result)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: jobCompleted job=%1").arg(morva::escapeForLog(jobName)));
    emit jobCompleted(jobName, result);
}

void ScriptRunner::relayConsoleOutput(QString text)
{
    emit consoleOutput(text);
}

void ScriptRunner::relayThreadReady()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner: threadReady");
    emit threadReady();
}

void ScriptRunner::runScript(const QString &code)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner::runScript queued (%1 chars)").arg(code.size()));
    m_thread->queueScript(code);
}

void ScriptRunner::stopScript()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner::stopScript");
    m_thread->stopScript();
}

bool ScriptRunner::isWaitingOnCurrentThread()
{
    return t_waiting > 0;
}

ScriptRunner::Outcome ScriptRunner::runToEnd(const QString &code, int timeoutMs)
{
    Outcome out;
    if (code.isEmpty())
        return out;
    QElapsedTimer timer;
    timer.start();

    // Filled on the script thread as it reports, in the order it reports.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        Outcome outcome;
        // The waiting thread's event dispatcher while it waits in it (wakeUp is thread-safe).
        QAbstractEventDispatcher *dispatcher = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    const auto finish = [shared](const std::function<void(Outcome &)> &fill) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->finished)
            return;
        fill(shared->outcome);
        shared->finished = true;
        shared->ended.notify_all();
        if (shared->dispatcher)
            shared->dispatcher->wakeUp();
    };
    const QList<QMetaObject::Connection> connections{
        connect(
            m_thread, &ScriptThread::scriptFinished, m_thread,
            [finish](
                const QString &result) { finish([&](Outcome &o) { o.returnValue = result; }); },
            Qt::DirectConnection),
        connect(
            m_thread, &ScriptThread::scriptError, m_thread,
            [finish](const QString &error) { finish([&](Outcome &o) { o.errors.append(error); }); },
            Qt::DirectConnection),
        connect(
            m_thread, &ScriptThread::consoleOutput, m_thread,
            [shared](const QString &line) {
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (!shared->finished)
                    shared->outcome.consoleOutput.append(line);
            },
            Qt::DirectConnection)};

    ++t_waiting;
    bool callerStopped = false;
    const auto endedWithin = [&](qint64 ms) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        return shared->ended.wait_for(
            lock, std::chrono::milliseconds(qMax<qint64>(0, ms)), [&] { return shared->finished; });
    };
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()
        && QThread::currentThread()->eventDispatcher()) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->dispatcher = QThread::currentThread()->eventDispatcher();
        }
        runScript(code);
        bool expired = false;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        connect(&limit, &QTimer::timeout, &limit, [&expired] { expired = true; });
        if (timeoutMs > 0)
            limit.start(timeoutMs);
        // The dispatcher is woken when the script ends; timers, sockets, queued calls and user
        // input go on meanwhile (another runScript started from them is refused).
        while (!endedWithin(0) && !expired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->dispatcher = nullptr;
    } else {
        runScript(code);
        // In slices, so that a stop of the calling thread (a script runner going away) or of the
        // script that called this ends it.
        QThread *self = QThread::currentThread();
        while (!endedWithin(20)) {
            if (self->isInterruptionRequested() || EdiabasJobCall::threadStopRequested()) {
                callerStopped = true;
                break;
            }
            if (timeoutMs > 0 && timer.elapsed() >= timeoutMs)
                break;
        }
    }
    if (!endedWithin(0)) {
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("ScriptRunner: script did not finish within %1 ms, stopping it")
                .arg(timeoutMs));
        m_thread->stopScript();
        endedWithin(StopGraceMs);
        out.timedOut = true;
    }
    --t_waiting;
    for (const QMetaObject::Connection &connection : connections)
        disconnect(connection);

    std::lock_guard<std::mutex> lock(shared->mutex);
    const QStringList console = shared->outcome.consoleOutput;
    if (out.timedOut) {
        out.consoleOutput = console;
        out.errors.append(callerStopped
                ? ScriptThread::StoppedText
                : QStringLiteral("Script stopped: it did not finish within %1 ms").arg(timeoutMs));
    } else {
        out = shared->outcome;
    }
    out.executionTimeMs = timer.elapsed();
    return out;
}
