#include "scripting/scriptrunner.h"

#include "scripting/ediabasjson.h"

#include "scripting/prgjson.h"
#include "scripting/scriptcallrecorder.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptfolder.h"
#include "scripting/scripthost.h"
#include "scripting/scripthostframes.h"
#include "scripting/scripthostpool.h"
#include "scripting/scriptingservice.h"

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
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJSValue>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    const quint64 id = ++m_nextRun;
    m_callbacks.insert(id, callback);
    // Copies of their own: the engine's strings stay on this thread.
    enqueue(AsyncRun{id, ownCopy(ecu), ownCopy(jobName), priority, paramString(params), QString()});
}

void JobRunner::runJobAsyncForHost(const QString &ecu, const QString &jobName, int priority,
    const QVariantMap &params, quint64 hostCallback)
{
    enqueue(AsyncRun{0, ecu, jobName, priority, paramString(params), QString(), hostCallback});
}

void JobRunner::enqueue(AsyncRun run)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("[Thread:%1] runJobAsync called ecu=%2 job=%3")
            .arg(threadId(), morva::escapeForLog(run.ecu), morva::escapeForLog(run.jobName)));
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_waitingRuns.append(std::move(run));
    if (m_draining)
        return;
    m_draining = true;
    QThreadPool::globalInstance()->start([this] { drainAsyncRuns(); });
}

void JobRunner::setHostCallbackForwarder(std::function<void(quint64, const QString &)> forward)
{
    m_forward = std::move(forward);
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
        if (run.hostCallback != 0) {
            if (m_forward)
                m_forward(run.hostCallback, run.text);
            continue;
        }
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

const QString ScriptThread::StoppedText = QStringLiteral("Script stopped");
const QString ScriptThread::MemoryLimitText
    = QStringLiteral("Script stopped: out of script memory");
const QString ScriptThread::TimedOutText
    = QStringLiteral("Script stopped: it did not finish within");
const QString ScriptThread::HostEndedText = QStringLiteral("Script ended: its script host");

namespace {

// The longest single sleep: a day.
constexpr double MaxSleepMs = 24.0 * 3600 * 1000;

thread_local int t_depth = 0;

// The methods a script may call on an object of class meta: its own invokable methods, each name
// once.
QJsonArray scriptMethods(const QMetaObject &meta)
{
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Method && method.access() == QMetaMethod::Public)
            names.append(QString::fromLatin1(method.name()));
    }
    names.removeDuplicates();
    return QJsonArray::fromStringList(names);
}

// What the host is told at its start: the objects and their methods.
QJsonObject hostSetup()
{
    static const QJsonObject setup = QJsonObject{{QStringLiteral("type"), QStringLiteral("setup")},
        {QStringLiteral("objects"),
            QJsonObject{
                {QStringLiteral("scripting"), scriptMethods(ScriptingService::staticMetaObject)},
                {QStringLiteral("jobRunner"), scriptMethods(JobRunner::staticMetaObject)}}}};
    return setup;
}

// The value of a script's argument as a parameter of type.
QVariant parameterValue(const QJsonValue &value, QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QJsonObject:
        return QVariant::fromValue(value.toObject());
    case QMetaType::QJsonArray:
        return QVariant::fromValue(value.toArray());
    case QMetaType::QJsonValue:
        return QVariant::fromValue(value);
    case QMetaType::QVariantMap:
        return value.toObject().toVariantMap();
    case QMetaType::QString:
        if (value.isNull() || value.isUndefined())
            return QString();
        if (value.isString())
            return value.toString();
        if (value.isObject() || value.isArray())
            return QStringLiteral("[object Object]");
        break;
    default:
        break;
    }
    QVariant converted = value.toVariant();
    if (!converted.isValid() || !converted.convert(type))
        return QVariant(type);
    return converted;
}

// The method of meta named name that takes count arguments, or the nearest that takes more.
QMetaMethod findMethod(const QMetaObject &meta, const QByteArray &name, qsizetype count)
{
    QMetaMethod best;
    QMetaMethod most;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Method || method.access() != QMetaMethod::Public
            || method.name() != name)
            continue;
        if (!most.isValid() || method.parameterCount() > most.parameterCount())
            most = method;
        if (method.parameterCount() >= count
            && (!best.isValid() || method.parameterCount() < best.parameterCount()))
            best = method;
    }
    return best.isValid() ? best : most;
}

// Calls method on object with the script's arguments; the answer as JSON, or an error text.
QJsonObject invoke(QObject &object, const QMetaMethod &method, const QJsonArray &arguments)
{
    QVariantList values;
    for (int i = 0; i < method.parameterCount(); ++i)
        values.append(parameterValue(arguments.at(i), method.parameterMetaType(i)));
    // The type names live as long as the arguments that point at them.
    QList<QByteArray> typeNames;
    typeNames.reserve(10);
    QGenericArgument args[10];
    for (int i = 0; i < values.size() && i < 10; ++i) {
        typeNames.append(method.parameterTypeName(i));
        args[i] = QGenericArgument(typeNames.last().constData(), values[i].data());
    }
    QVariant returned;
    QGenericReturnArgument ret;
    if (method.returnMetaType().id() != QMetaType::Void) {
        returned = QVariant(method.returnMetaType());
        ret = QGenericReturnArgument(method.typeName(), returned.data());
    }
    if (!method.invoke(&object, Qt::DirectConnection, ret, args[0], args[1], args[2], args[3],
            args[4], args[5], args[6], args[7], args[8], args[9]))
        return QJsonObject{{QStringLiteral("error"),
            QStringLiteral("%1 cannot be called").arg(QString::fromLatin1(method.name()))}};
    if (!returned.isValid())
        return QJsonObject();
    return QJsonObject{{QStringLiteral("value"), QJsonValue::fromVariant(returned)}};
}

// Why a call of a jobRunner operation is refused before it runs: an ECU or job name that is not a
// text, or that every outside caller is refused; empty when it may run.
QString refuseNames(const QMetaMethod &method, const QJsonArray &arguments)
{
    const QList<QByteArray> names = method.parameterNames();
    for (int i = 0; i < names.size(); ++i) {
        const bool ecu = names.at(i) == "ecu";
        if (!ecu && names.at(i) != "jobName")
            continue;
        const QJsonValue value = arguments.at(i);
        if (!value.isString() || value.toString().isEmpty())
            return QStringLiteral("%1 must be a name").arg(QString::fromLatin1(names.at(i)));
        const QString why = ecu ? ScriptCommandTable::checkEcuName(value.toString())
                                : ScriptCommandTable::checkJobName(value.toString());
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// The row of the command table a script's call is an operation of, with the values its decision
// reads (the ECU and the job); null for a call no outside caller has a row for.
const ScriptCommand *tableRow(const QString &object, const QString &name,
    const QJsonArray &arguments, CommandArguments *values)
{
    QString operation = name;
    if (object == QLatin1String("jobRunner")) {
        if (name == QLatin1String("execJob") || name == QLatin1String("runJob")
            || name == QLatin1String("runJobAsync"))
            operation = QStringLiteral("execJob");
        else if (name != QLatin1String("setConfig"))
            return nullptr;
    }
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        if (command.operation == operation) {
            values->ecu = arguments.at(0).toString();
            values->job = arguments.at(1).toString();
            values->outside = true;
            return &command;
        }
    }
    return nullptr;
}

} // namespace

ScriptThread::ScriptThread(QObject *parent)
    : ScriptThread(EdiabasApi::library(), parent)
{
}

ScriptThread::ScriptThread(EdiabasApi &api, QObject *parent)
    : QThread(parent)
    , m_api(api)
    , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ScriptThread::~ScriptThread()
{
    requestStop();
    wait();
    if (m_wake >= 0)
        ::close(m_wake);
}

int ScriptThread::currentDepth()
{
    return t_depth;
}

void ScriptThread::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void ScriptThread::queueScript(const QString &code)
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingScript = code;
    }
    wake();
}

void ScriptThread::stopScript()
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingScript.clear();
        // What the stopped scripts started on the pool ends with them.
        if (m_jobRunner)
            m_jobRunner->breakAsyncRuns();
        if (!m_running)
            return;
        m_stopAsked = true;
        m_stopping = true;
        if (m_jobRunner)
            m_jobRunner->setRefusingRuns(true);
        // Ends a sleep.
        m_pendingCondition.notify_all();
    }
    wake();
}

void ScriptThread::requestStop()
{
    requestInterruption();
    stopScript();
    wake();
}

void ScriptThread::sleepFor(double ms)
{
    if (!(ms > 0))
        return;
    const auto until = std::chrono::steady_clock::now()
        + std::chrono::microseconds(qint64(qMin(ms, MaxSleepMs) * 1000));
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    m_pendingCondition.wait_until(
        lock, until, [this] { return m_stopAsked || isInterruptionRequested(); });
}

QJsonObject ScriptThread::serve(
    const QJsonObject &call, ScriptingService &service, JobRunner &jobRunner)
{
    const QString object = call.value(QLatin1String("object")).toString();
    const QString name = call.value(QLatin1String("method")).toString();
    const QJsonArray arguments = call.value(QLatin1String("arguments")).toArray();
    if (m_stopping)
        return QJsonObject{{QStringLiteral("error"), StoppedText}};
    if (object == QLatin1String("host")) {
        if (name == QLatin1String("sleep"))
            sleepFor(arguments.at(0).toDouble());
        return QJsonObject();
    }
    const bool isService = object == QLatin1String("scripting");
    if (!isService && object != QLatin1String("jobRunner"))
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("no such object")}};
    QElapsedTimer timer;
    timer.start();
    QJsonObject answer;
    const QMetaMethod method
        = findMethod(isService ? ScriptingService::staticMetaObject : JobRunner::staticMetaObject,
            name.toLatin1(), arguments.size());
    // A script an outside caller had run does what the table decides for it, call by call.
    CommandArguments values;
    const ScriptCommand *row
        = m_recordingServiceCalls ? tableRow(object, name, arguments, &values) : nullptr;
    const CommandDecision decision = row
        ? row->decide(values, CommandCaller::RemoteScript,
            CommandSafety::grantsFromSettings(CommandCaller::RemoteScript))
        : CommandDecision{CommandVerdict::Run, CommandClass::ReadsFiles, QString()};
    if (!method.isValid()) {
        answer = QJsonObject{
            {QStringLiteral("error"), QStringLiteral("%1.%2 is not a function").arg(object, name)}};
    } else if (decision.verdict != CommandVerdict::Run) {
        answer = isService
            ? QJsonObject{{QStringLiteral("value"),
                ScriptCommandTable::deniedEnvelope(decision.reason)}}
            : QJsonObject{{QStringLiteral("error"),
                QStringLiteral("jobRunner.%1 refused: %2").arg(name, decision.reason)}};
    } else if (isService && m_depth >= 2
        && (name == QLatin1String("runScript") || name == QLatin1String("runScriptFile"))) {
        answer = QJsonObject{{QStringLiteral("value"),
            QJsonObject{{QStringLiteral("ok"), false},
                {QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), QStringLiteral("SCRIPT_BUSY")},
                        {QStringLiteral("message"),
                            QStringLiteral("a script run by runScript may not run another: "
                                           "scripts run at most two deep")}}}}}};
    } else if (!isService && name == QLatin1String("runJobAsync")) {
        const QString refused = refuseNames(method, arguments);
        if (!refused.isEmpty()) {
            answer = QJsonObject{{QStringLiteral("error"), refused}};
        } else {
            jobRunner.runJobAsyncForHost(arguments.at(0).toString(), arguments.at(1).toString(),
                arguments.at(2).toInt(), arguments.at(3).toObject().toVariantMap(),
                quint64(arguments.at(4).toDouble()));
        }
    } else {
        const QString refused = isService ? QString() : refuseNames(method, arguments);
        answer = refused.isEmpty()
            ? invoke(isService ? static_cast<QObject &>(service) : jobRunner, method, arguments)
            : QJsonObject{{QStringLiteral("error"),
                QStringLiteral("jobRunner.%1 refused: %2").arg(name, refused)}};
    }
    if (m_recordingServiceCalls)
        ScriptCallRecorder::recordHostCall(object, name, arguments, answer,
            decision.verdict == CommandVerdict::Run ? QString()
                                                    : QStringLiteral("PERMISSION_DENIED"),
            double(timer.nsecsElapsed()) / 1e6);
    return answer;
}

void ScriptThread::serveCall(const QJsonObject &call, ScriptingService &service,
    JobRunner &jobRunner, const std::function<void(QJsonObject)> &answer)
{
    // Served at once today; an answer that comes later, from any thread, is sent just the same.
    answer(serve(call, service, jobRunner));
}

void ScriptThread::run()
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("ScriptThread started on thread %1").arg(threadId()));
    t_depth = m_depth;
    auto *jobRunner = new JobRunner(m_api);
    jobRunner->setFinishedRunNotifier([this] {
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_asyncFinished = true;
        }
        wake();
    });
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_jobRunner = jobRunner;
    }
    // A stop breaks off whatever EDIABAS job (or a nested runToEnd) this thread waits for, through
    // whichever caller.
    EdiabasJobCall::setThreadStopFlag(&m_stopping);
    // The scripting service of this thread: it keeps no state, so it answers as the process-wide
    // one does, its EDIABAS calls going to this thread's API.
    auto *service = new ScriptingService(m_api);
    morva::tsan::connectHandOver(
        jobRunner, &JobRunner::jobCompleted, this, &ScriptThread::jobCompleted);

    const QJsonObject setup = hostSetup();
    std::unique_ptr<ScriptHost> host;
    ScriptHostFrames frames;
    bool hostReady = false;
    bool announced = false;
    enum class Activity { Idle, Script, Callbacks } activity = Activity::Idle;
    int callbacksRunning = 0;
    bool stopSent = false;
    QDeadlineTimer killAt = QDeadlineTimer::Forever;
    QString dying; // what the host said before it died
    QString startFailure;
    int number = 0;
    int failedStarts = 0;
    // The pool is refilled after the host taken from it has its first script (or is idle).
    bool refillDue = false;

    jobRunner->setHostCallbackForwarder([&](quint64 id, const QString &text) {
        if (host
            && host->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("callback")},
                {QStringLiteral("id"), double(id)}, {QStringLiteral("text"), text}})) {
            activity = Activity::Callbacks;
            ++callbacksRunning;
        }
    });
    const auto setRunning = [&](bool running) {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_running = running;
        if (!running) {
            m_stopAsked = false;
            m_stopping = false;
            jobRunner->setRefusingRuns(false);
        }
    };
    // The answers of the host's calls, in the order they came; false when the host is gone.
    const auto sendAnswers = [&] {
        QList<QJsonObject> answers;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            answers.swap(m_answers);
        }
        for (const QJsonObject &answer : answers) {
            if (!host || !host->send(answer))
                return false;
        }
        return true;
    };
    const auto stopAsked = [&] {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        return m_stopAsked;
    };
    // The one log line of a script's end; whoever hears of it afterwards does not say it again.
    const auto report = [&](bool failed, const QString &text) {
        if (failed && text == StoppedText) {
            // Asked for: not a fault.
            MLOG_INFO(ScriptRunnerLog, QStringLiteral("Script #%1 stopped on request").arg(number));
            emitHandedOver(this, &ScriptThread::scriptError, text);
        } else if (failed) {
            MLOG_ERROR(ScriptRunnerLog,
                QStringLiteral("Script #%1 error: %2").arg(number).arg(morva::escapeForLog(text)));
            emitHandedOver(this, &ScriptThread::scriptError, text);
        } else {
            MLOG_INFO(ScriptRunnerLog,
                QStringLiteral("Script #%1 finished, result length=%2")
                    .arg(number)
                    .arg(text.size()));
            emitHandedOver(this, &ScriptThread::scriptFinished, text);
        }
    };
    const QString memoryText = [this] {
        return QStringLiteral("%1 (limit %2 MB)").arg(MemoryLimitText).arg(m_memoryLimit >> 20);
    }();

    while (!isInterruptionRequested()) {
        if (!host && failedStarts < 2) {
            host = ScriptHostPool::instance().take(setup, &startFailure);
            refillDue = true;
            hostReady = false;
            frames = ScriptHostFrames();
            if (!host) {
                ++failedStarts;
                MLOG_ERROR(ScriptRunnerLog, startFailure);
            }
        }

        // Answers that came while the thread waited.
        if (host && !sendAnswers()) {
            host->kill();
            continue;
        }
        // Whatever can be started now.
        bool stopNow = false;
        bool deliver = false;
        QString script;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            stopNow = m_stopAsked && !stopSent && activity != Activity::Idle;
            if (activity == Activity::Idle) {
                deliver = std::exchange(m_asyncFinished, false) && hostReady;
                if (!deliver && (hostReady || !host))
                    script.swap(m_pendingScript);
            }
        }
        if (stopNow && host) {
            host->interrupt();
            stopSent = true;
            killAt = QDeadlineTimer(StopAnswerMs, Qt::PreciseTimer);
        }
        if (deliver) {
            setRunning(true);
            jobRunner->deliverFinishedRuns();
            if (activity == Activity::Idle)
                setRunning(false);
        } else if (!script.isEmpty()) {
            ++number;
            MLOG_INFO(ScriptRunnerLog,
                QStringLiteral("Executing script #%1 (%2 chars) on thread %3")
                    .arg(number)
                    .arg(script.size())
                    .arg(threadId()));
            if (!host) {
                report(true, startFailure);
                continue;
            }
            setRunning(true);
            activity = Activity::Script;
            host->send(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("run")}, {QStringLiteral("code"), script}});
            if (std::exchange(refillDue, false))
                ScriptHostPool::instance().refill();
        }

        if (refillDue && hostReady && activity == Activity::Idle) {
            refillDue = false;
            ScriptHostPool::instance().refill();
            continue;
        }
        // Wait for the host, a wake-up or the kill deadline.
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {host ? host->channel() : -1, POLLIN, 0}};
        const int timeout = killAt.isForever() ? -1 : int(qMax<qint64>(0, killAt.remainingTime()));
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            quint64 count;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        bool ended = false;
        bool killed = false;
        if (host && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(host->channel(), buffer, sizeof buffer);
                if (n > 0) {
                    frames.feed(buffer, n);
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    ended = true;
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            while (std::optional<QJsonObject> message = frames.next()) {
                const QString type = message->value(QLatin1String("type")).toString();
                if (type == QLatin1String("call")) {
                    const QJsonValue id = message->value(QLatin1String("id"));
                    serveCall(*message, *service, *jobRunner, [this, id](QJsonObject answer) {
                        answer.insert(QStringLiteral("type"), QStringLiteral("answer"));
                        answer.insert(QStringLiteral("id"), id);
                        {
                            std::lock_guard<std::mutex> lock(m_pendingMutex);
                            m_answers.append(std::move(answer));
                        }
                        wake();
                    });
                } else if (type == QLatin1String("log")) {
                    const QString line = message->value(QLatin1String("text")).toString();
                    MLOG_DEBUG(ScriptRunnerLog,
                        QStringLiteral("JS console: %1").arg(morva::escapeForLog(line)));
                    emitHandedOver(this, &ScriptThread::consoleOutput, line);
                } else if (type == QLatin1String("ready")) {
                    failedStarts = 0;
                    if (!host->limitMemory(m_memoryLimit))
                        MLOG_WARN(ScriptRunnerLog, "the script host's memory bound was refused");
                    hostReady = true;
                    if (!announced) {
                        announced = true;
                        emit threadReady();
                        MLOG_INFO(ScriptRunnerLog, "ScriptThread ready");
                    }
                } else if (type == QLatin1String("done")) {
                    if (message->value(QLatin1String("callback")).toBool()) {
                        if (--callbacksRunning > 0)
                            continue;
                    } else if (message->value(QLatin1String("stopped")).toBool() || stopAsked()) {
                        // Asked to stop, the script ends stopped even when its last call's
                        // answer let it finish before the host saw the stop.
                        report(true, StoppedText);
                    } else {
                        report(message->value(QLatin1String("failed")).toBool(),
                            message->value(QLatin1String("text")).toString());
                    }
                    activity = Activity::Idle;
                    callbacksRunning = 0;
                    stopSent = false;
                    killAt = QDeadlineTimer::Forever;
                    setRunning(false);
                } else if (type == QLatin1String("dying")) {
                    dying = message->value(QLatin1String("why")).toString();
                }
            }
            if (!sendAnswers())
                ended = true;
            if (!frames.fault().isEmpty()) {
                MLOG_ERROR(ScriptRunnerLog,
                    QStringLiteral("script host sent %1; it is ended").arg(frames.fault()));
                host->kill();
                ended = true;
            }
        }
        if (host && activity != Activity::Idle && killAt.hasExpired()) {
            MLOG_WARN(ScriptRunnerLog,
                QStringLiteral("the script host did not stop within %1 ms; it is killed")
                    .arg(StopAnswerMs));
            host->kill();
            ended = true;
            killed = true;
        }
        if (ended && host) {
            const QString how = host->reap();
            host.reset();
            if (!hostReady) {
                // A host that cannot even start is not started again and again.
                ++failedStarts;
                startFailure = QStringLiteral("the script host ended at its start: %1").arg(how);
            }
            hostReady = false;
            MLOG_WARN(ScriptRunnerLog, QStringLiteral("script host ended: %1").arg(how));
            if (activity == Activity::Script) {
                if (killed)
                    report(true, StoppedText);
                else if (dying == QLatin1String("memory"))
                    report(true, memoryText);
                else
                    report(true, QStringLiteral("%1 %2").arg(HostEndedText, how));
            }
            activity = Activity::Idle;
            callbacksRunning = 0;
            stopSent = false;
            killAt = QDeadlineTimer::Forever;
            dying.clear();
            {
                // Answers for a host that is gone go nowhere.
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                m_answers.clear();
            }
            setRunning(false);
        }
    }

    MLOG_INFO(ScriptRunnerLog, "ScriptThread shutting down");
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_jobRunner = nullptr;
        m_pendingScript.clear();
        m_running = false;
    }
    // Killed rather than asked: its engine's teardown is nobody's wait.
    host.reset();
    EdiabasJobCall::setThreadStopFlag(nullptr);
    delete jobRunner;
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

QString ScriptRunner::recordedOutcome(const QJsonObject &result)
{
    const QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
    if (errors.isEmpty())
        return QStringLiteral("ok");
    const QString error = errors.first().toString();
    if (error == ScriptThread::StoppedText)
        return QStringLiteral("stopped");
    if (error.startsWith(ScriptThread::TimedOutText))
        return QStringLiteral("time-out");
    if (error.startsWith(ScriptThread::MemoryLimitText))
        return QStringLiteral("out of memory");
    if (error.startsWith(ScriptThread::HostEndedText))
        return QStringLiteral("host died");
    return QStringLiteral("error");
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
    // A runner made while a script is served (its runScript) runs one level deeper.
    m_thread->setDepth(ScriptThread::currentDepth() + 1);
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
    // Said by the script's thread when it ended (at ERROR unless it was stopped on request).
    MLOG_DEBUG(ScriptRunnerLog,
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
        if (expired && !endedWithin(0)) {
            // The stop's end is waited for the same way: this thread never blocks on the host.
            MLOG_WARN(ScriptRunnerLog,
                QStringLiteral("ScriptRunner: script did not finish within %1 ms, stopping it")
                    .arg(timeoutMs));
            m_thread->stopScript();
            out.timedOut = true;
            bool graceOver = false;
            QTimer grace;
            grace.setSingleShot(true);
            connect(&grace, &QTimer::timeout, &grace, [&graceOver] { graceOver = true; });
            grace.start(StopGraceMs);
            while (!endedWithin(0) && !graceOver)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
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
    if (!out.timedOut && !endedWithin(0)) {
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
                : QStringLiteral("%1 %2 ms").arg(ScriptThread::TimedOutText).arg(timeoutMs));
    } else {
        out = shared->outcome;
    }
    out.executionTimeMs = timer.elapsed();
    return out;
}
