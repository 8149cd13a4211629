#include "scripting/scriptrunner.h"

#include "scripting/commandbus.h"
#include "scripting/ediabasjson.h"

#include "scripting/prgjson.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptfolder.h"
#include "scripting/scripthost.h"
#include "scripting/scripthostframes.h"
#include "scripting/scripthostspin.h"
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

#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>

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

// The "result" of a scripting service's envelope; empty when it has none.
QJsonObject envelopeResult(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("result")).toObject();
}

// The message of a failed envelope.
QString envelopeMessage(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("error"))
        .toObject()
        .value(QLatin1String("message"))
        .toString();
}

// The EDIABAS format code whose type text is type; -1 for none.
int formatOfTypeText(const QString &type)
{
    for (int format = CJobResult::FormatChar; format <= CJobResult::FormatReal; ++format) {
        if (type == QLatin1String(CJobResult::typeTextForFormat(format)))
            return format;
    }
    return -1;
}

} // namespace

// ---- JobRunner ----------------------------------------------------------------------------------

struct JobRunner::JobRun
{
    int state = APIERROR;
    QString parameter; // the parameter text the job ran with
    QJsonArray sets; // the scripting service's sets, by ascending number
    QString errorText; // on failure: EDIABAS's text, ours, or "unknown error"
};

JobRunner::JobRunner(QObject *parent)
    : JobRunner(EdiabasApi::library(), parent)
{
}

JobRunner::JobRunner(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_service(std::make_unique<ScriptingService>(api))
{
    // A script's thread runs nothing while its job waits for EDIABAS.
    m_service->setHandlesEventsWhileWaiting(false);
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("JobRunner created on thread: %1").arg(threadId()));
}

JobRunner::~JobRunner()
{
    // The pool task calls into this object until it has signed off; a job it runs is broken off
    // with apiBreak rather than waited for (a closing console returns at once).
    std::unique_lock<std::mutex> lock(m_asyncMutex);
    m_breakingRuns = true;
    if (m_runCancellation)
        m_runCancellation->cancel(QStringLiteral("the script's job runner went away"));
    m_closing = true;
    m_waitingRuns.clear();
    m_asyncDone.wait(lock, [this] { return !m_draining; });
    std::thread drain = std::move(m_drainThread);
    lock.unlock();
    if (drain.joinable())
        drain.join();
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
    if (m_draining) {
        m_breakingRuns = true;
        if (m_runCancellation)
            m_runCancellation->cancel(ScriptThread::StoppedText);
    }
}

JobRunner::JobRun JobRunner::run(
    const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    JobRun out;
    out.parameter = paramString(params);
    if (m_refusing) {
        out.errorText = QStringLiteral("EDIABAS job %1 %2 refused: the script is being stopped")
                            .arg(ecu, jobName);
        MLOG_ERROR(ScriptRunnerLog, morva::escapeForLog(out.errorText));
        return out;
    }
    // The scripting service runs the job, as it does for every other caller; this object only
    // gives its answer the plain form scripts see here.
    const QJsonObject answer
        = m_service->execJobFor(CommandSafety::callerName(m_caller), ecu, jobName, params);
    const QJsonObject result = envelopeResult(answer);
    out.state = result.value(QLatin1String("apiState")).toInt(APIERROR);
    if (result.contains(QLatin1String("params")))
        out.parameter = result.value(QLatin1String("params")).toString();
    if (answer.value(QLatin1String("ok")).toBool()) {
        out.sets = result.value(QLatin1String("sets")).toArray();
        return out;
    }
    out.errorText = envelopeMessage(answer);
    if (out.errorText.isEmpty())
        out.errorText = QStringLiteral("unknown error");
    return out;
}

QString JobRunner::runJob(QString ecu, QString jobName, int priority, QVariantMap params)
{
    return runJobText(ecu, jobName, priority, params);
}

QString JobRunner::runJobText(
    const QString &ecu, const QString &jobName, int priority, const QVariantMap &params)
{
    const QString parameter = paramString(params);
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
    const JobRun result = run(ecu, jobName, params);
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
        for (const QJsonValue &item : result.sets) {
            const QJsonObject set = item.toObject();
            const int number = set.value(QLatin1String("setNumber")).toInt();
            const QJsonArray results = set.value(QLatin1String("results")).toArray();
            MLOG_DEBUG(ScriptRunnerLog,
                QStringLiteral("Set %1 contains %2 results").arg(number).arg(results.size()));
            lines.append(QStringLiteral("Set %1:").arg(number));
            for (const QJsonValue &r : results) {
                const QString name = r.toObject().value(QLatin1String("name")).toString();
                const QString value = r.toObject().value(QLatin1String("value")).toString();
                MLOG_TRACE(ScriptRunnerLog,
                    QStringLiteral("  Result: %1 = %2")
                        .arg(morva::escapeForLog(name), morva::escapeForLog(value)));
                lines.append(QStringLiteral("  %1=%2").arg(name, value));
            }
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("runJob finished, returning result string (%1 chars)").arg(text.size()));
    emitHandedOver(this, &JobRunner::jobCompleted, jobName, text);
    return text;
}

void JobRunner::runJobAsyncForHost(const QString &ecu, const QString &jobName, int priority,
    const QVariantMap &params, quint64 hostCallback)
{
    enqueue(AsyncRun{0, ecu, jobName, priority, params, QString(), hostCallback});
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
    // The thread before has signed off (m_draining was false); it ends without this lock.
    if (m_drainThread.joinable())
        m_drainThread.join();
    m_drainThread = std::thread([this] { drainAsyncRuns(); });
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
                EdiabasJobCall::setThreadCancellation(nullptr);
                m_runCancellation.reset();
                m_draining = false;
                if (!m_closing)
                    m_breakingRuns = false;
                m_asyncDone.notify_all();
                return;
            }
            next = m_waitingRuns.takeFirst();
            m_breakingRuns = false;
            // The job of this run, on the runner's thread, is broken off with it.
            m_runCancellation = std::make_shared<CommandCancellation>();
            EdiabasJobCall::setThreadCancellation(m_runCancellation);
        }
        next.text = runJobText(next.ecu, next.jobName, next.priority, next.params);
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
        if (m_forward)
            m_forward(run.hostCallback, run.text);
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
    return envelopeResult(m_service->setConfig(key, value))
        .value(QLatin1String("success"))
        .toBool();
}

int JobRunner::apiState()
{
    const QJsonObject answer = m_service->getApiState();
    const QJsonObject result = envelopeResult(answer);
    const int state = result.value(QLatin1String("state")).toInt(APIERROR);
    MLOG_DEBUG(ScriptRunnerLog, QStringLiteral("apiState returned %1").arg(state));
    return state;
}

QString JobRunner::apiErrorText()
{
    const QJsonObject answer = m_service->getApiState();
    // Refused (another call sequence of this thread): the refusal is the text.
    const QString text = answer.contains(QLatin1String("result"))
        ? envelopeResult(answer).value(QLatin1String("errorText")).toString()
        : envelopeMessage(answer);
    MLOG_DEBUG(
        ScriptRunnerLog, QStringLiteral("apiErrorText returned %1").arg(morva::escapeForLog(text)));
    return text;
}

void JobRunner::apiEnd()
{
    m_service->apiEnd();
}

bool JobRunner::apiInit()
{
    return envelopeResult(m_service->apiInit()).value(QLatin1String("success")).toBool();
}

QStringList JobRunner::listTables(QString ecu)
{
    QStringList tables;
    for (const QJsonValue &name :
        envelopeResult(m_service->listTables(ecu)).value(QLatin1String("tables")).toArray())
        tables.append(name.toString());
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
    QJsonObject failure;
    const std::optional<PRGTable> table
        = ScriptingService::findTable("readTable", ecu, tableName, &failure);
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
    QStringList jobs;
    for (const QJsonValue &job :
        envelopeResult(m_service->listJobs(ecu)).value(QLatin1String("jobs")).toArray())
        jobs.append(job.toObject().value(QLatin1String("name")).toString());
    return jobs;
}

QString JobRunner::readDescription(QString ecu)
{
    return envelopeResult(m_service->readEcuDescription(ecu))
        .value(QLatin1String("prgDescription"))
        .toString();
}

QString JobRunner::readEcuDescription(QString ecu)
{
    return envelopeResult(m_service->readEcuDescription(ecu))
        .value(QLatin1String("ecuDescription"))
        .toString();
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
    // The bare description, or {} for a job (or ECU) there is none of.
    return envelopeResult(m_service->getJobDescription(ecu, jobName));
}

QJsonObject JobRunner::getAllJobDescriptions(QString ecu)
{
    return envelopeResult(m_service->getAllJobDescriptions(ecu))
        .value(QLatin1String("jobs"))
        .toObject();
}

bool JobRunner::writeFile(QString path, QString content, QString *refusal)
{
    const auto refuse = [&](const QString &why) {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("writeFile failed: %1 (%2)")
                .arg(morva::escapeForLog(path), morva::escapeForLog(why)));
        if (refusal)
            *refusal = why;
        return false;
    };
    const ScriptFolder::Resolved target = ScriptFolder::resolveForWriting(path);
    if (!target.ok())
        return refuse(target.error);
    QSaveFile file(target.filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return refuse(file.errorString());
    file.write(content.toUtf8());
    if (!file.commit())
        return refuse(file.errorString());
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("writeFile: %1 (%2 chars)")
            .arg(morva::escapeForLog(target.filePath))
            .arg(content.size()));
    return true;
}

bool JobRunner::startHeadlessJob(
    QString ecu, QString jobName, QString jobArgument, QString virtualName, bool keep)
{
    JobQueueManager *manager = JobQueueManager::instance();
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("startHeadlessJob ecu=%1 job=%2 arg=%3 virtual=%4 keep=%5")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName),
                morva::escapeForLog(jobArgument), morva::escapeForLog(virtualName))
            .arg(keep ? 1 : 0));
    if (keep && m_caller != CommandCaller::Console) {
        // A job left running is the user's to leave: an outside caller's script ends its own.
        MLOG_ERROR(ScriptRunnerLog,
            "startHeadlessJob failed: only the user's own scripts may keep a job after they end");
        return false;
    }
    JobStartParams params;
    params.prgName = ecu;
    params.jobName = jobName;
    params.argument = jobArgument;
    params.virtualName = virtualName;
    // The job list names the script as the job's requestor.
    params.requestorId = m_caller == CommandCaller::Console ? QStringLiteral("console script")
                                                            : QStringLiteral("remote script");
    QString error;
    const bool started = manager->startJob(params, &error);
    if (started) {
        MLOG_INFO(ScriptRunnerLog, "startHeadlessJob succeeded");
        if (!keep)
            m_headlessJobs.append({ecu, virtualName.isEmpty() ? jobName : virtualName});
    } else {
        MLOG_ERROR(ScriptRunnerLog,
            QStringLiteral("startHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    }
    return started;
}

void JobRunner::endHeadlessJobs()
{
    const QList<std::pair<QString, QString>> started = std::exchange(m_headlessJobs, {});
    for (const auto &[ecu, name] : started) {
        // One the script stopped itself is gone already; the manager says so and nothing happens.
        QString error;
        if (JobQueueManager::instance()->stopJob(ecu, name, &error))
            MLOG_INFO(ScriptRunnerLog,
                QStringLiteral("queue job %1 %2 ended with the script that started it")
                    .arg(morva::escapeForLog(ecu), morva::escapeForLog(name)));
    }
}

bool JobRunner::stopHeadlessJob(QString ecu, QString jobName)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("stopHeadlessJob ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    QString error;
    const bool stopped = JobQueueManager::instance()->stopJob(ecu, jobName, &error);
    if (stopped) {
        MLOG_INFO(ScriptRunnerLog, "stopHeadlessJob succeeded");
        m_headlessJobs.removeAll(std::pair<QString, QString>(ecu, jobName));
    } else {
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("stopHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    }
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
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("execJob formatted params: %1")
            .arg(morva::escapeForLog(paramString(params))));
    const JobRun result = run(ecu, jobName, params);
    QJsonObject answer{{QStringLiteral("ecu"), ecu}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("params"), result.parameter}, {QStringLiteral("state"), result.state},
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
    for (const QJsonValue &item : result.sets) {
        const QJsonObject set = item.toObject();
        const int number = set.value(QLatin1String("setNumber")).toInt();
        const QJsonArray list = set.value(QLatin1String("results")).toArray();
        MLOG_DEBUG(ScriptRunnerLog,
            QStringLiteral("execJob set %1 contains %2 results").arg(number).arg(list.size()));
        QJsonArray results;
        for (const QJsonValue &value : list) {
            // The service's result with what this form adds: the display name (the name, as a
            // job run sets it) and the format code.
            QJsonObject r = value.toObject();
            r.insert(QStringLiteral("displayName"), r.value(QLatin1String("name")));
            r.insert(QStringLiteral("typeInt"),
                formatOfTypeText(r.value(QLatin1String("type")).toString()));
            results.append(r);
        }
        total += list.size();
        sets.append(QJsonObject{{QStringLiteral("resultCount"), list.size()},
            {QStringLiteral("results"), results}, {QStringLiteral("setNumber"), number}});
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
const QString ScriptRunner::WindowThreadText
    = QStringLiteral("A script is not run to its end on the window's thread");
const QString ScriptThread::MemoryLimitText
    = QStringLiteral("Script stopped: out of script memory");
const QString ScriptThread::TimedOutText
    = QStringLiteral("Script stopped: it did not finish within");
const QString ScriptThread::HostEndedText = QStringLiteral("Script ended: its script host");
const QString ScriptThread::ProcessorLimitText
    = QStringLiteral("Script stopped: out of processor time");
const QString ScriptThread::NotStartedText = QStringLiteral("Script not started:");

namespace {

// The longest single sleep: a day.
constexpr double MaxSleepMs = 24.0 * 3600 * 1000;

thread_local int t_depth = 0;

// The methods each of a script's objects offers: the names of the command table's faces.
QJsonArray scriptMethods(const QString &object)
{
    const QString prefix = object + QLatin1Char('.');
    QStringList names;
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        const QString name = ScriptCommandTable::scriptFace(command, object).name;
        if (name.startsWith(prefix))
            names.append(name.mid(prefix.size()));
    }
    return QJsonArray::fromStringList(names);
}

// What the host is told at its start: the objects and their methods, and how much address space
// its scripts may add to what it holds then (it bounds itself before any script runs, also while
// it waits in the pool).
QJsonObject hostSetup(qint64 memoryBytes)
{
    static const QJsonObject setup = QJsonObject{{QStringLiteral("type"), QStringLiteral("setup")},
        {QStringLiteral("objects"),
            QJsonObject{{QStringLiteral("scripting"), scriptMethods(QStringLiteral("scripting"))},
                {QStringLiteral("jobRunner"), scriptMethods(QStringLiteral("jobRunner"))}}}};
    QJsonObject bounded = setup;
    bounded.insert(QStringLiteral("memoryBytes"), double(memoryBytes));
    return bounded;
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
    CommandCancellationPtr cancellation;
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
        cancellation = m_cancellation;
        // Ends a sleep.
        m_pendingCondition.notify_all();
    }
    // The job the script waits for, on whichever thread it runs (the runner's), is broken off now,
    // not when this thread next looks.
    if (cancellation)
        cancellation->cancel(StoppedText);
    wake();
}

QString ScriptThread::withdrawUnstarted(int afterMs)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_pendingScript.isEmpty())
        return QString();
    m_pendingScript.clear();
    return m_hostReady ? QStringLiteral("%1 the runner's previous script still ran after %2 ms")
                             .arg(NotStartedText)
                             .arg(afterMs)
                       : QStringLiteral("%1 its script host did not become ready within %2 ms")
                             .arg(NotStartedText)
                             .arg(afterMs);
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

QJsonObject ScriptThread::serve(const QString &object, const QString &name,
    const QJsonArray &arguments, ScriptingService &service, JobRunner &jobRunner)
{
    if (m_stopping)
        return QJsonObject{{QStringLiteral("error"), StoppedText}};
    if (object == QLatin1String("host")) {
        if (name == QLatin1String("sleep"))
            sleepFor(arguments.at(0).toDouble());
        return QJsonObject();
    }
    const ScriptCommand *command = ScriptCommandTable::findScript(object, name);
    if (!command)
        return QJsonObject{
            {QStringLiteral("error"), QStringLiteral("%1.%2 is not a function").arg(object, name)}};
    const bool isService = object == QLatin1String("scripting");
    const CommandFace &face = ScriptCommandTable::scriptFace(*command, object);
    const QJsonObject named = ScriptCommandTable::positionalArguments(face, arguments);
    // A script an outside caller had run does what the table decides for it, call by call, and
    // each call is a line of the record.
    const CommandCaller caller
        = m_recordingServiceCalls ? CommandCaller::RemoteScript : CommandCaller::Console;
    QJsonObject envelope;
    if (m_depth >= 2 && command->safety == CommandClass::RunsScript) {
        envelope = ScriptCommandTable::errorEnvelope(QStringLiteral("SCRIPT_BUSY"),
            QStringLiteral("a script run by runScript may not run another: scripts run at most "
                           "two deep"));
        ScriptCommandTable::recordCall(
            caller, face.name, named, ScriptCommandTable::outcome(envelope), 0);
    } else {
        CommandBus::Call call;
        call.command = command;
        call.face = &face;
        call.arguments = named;
        call.caller = caller;
        call.grants = m_grants;
        call.service = &service;
        // The host waits for this answer in its own order: it is made here, on the script's
        // thread.
        envelope = CommandBus::runHere(call, &jobRunner);
    }
    // `scripting` answers with the envelope; `jobRunner` with its plain value, and a call it
    // refuses is an error the script can catch. A call whose plain value says it did not do what
    // it was asked (writeFile's false) keeps that value, and its reason goes to the console.
    if (isService)
        return QJsonObject{{QStringLiteral("value"), envelope}};
    if (envelope.value(QLatin1String("ok")).toBool()) {
        const auto result = envelope.constFind(QLatin1String("result"));
        return result == envelope.constEnd() ? QJsonObject()
                                             : QJsonObject{{QStringLiteral("value"), *result}};
    }
    const QString said = QStringLiteral("%1 refused: %2")
                             .arg(face.name,
                                 envelope.value(QLatin1String("error"))
                                     .toObject()
                                     .value(QLatin1String("message"))
                                     .toString());
    if (ScriptCommandTable::outcome(envelope) == QLatin1String("REFUSED"))
        return QJsonObject{{QStringLiteral("value"), false}, {QStringLiteral("refused"), said}};
    return QJsonObject{{QStringLiteral("error"), said}};
}

void ScriptThread::serveCall(const QString &object, const QString &name,
    const QJsonArray &arguments, ScriptingService &service, JobRunner &jobRunner,
    const std::function<void(QJsonObject)> &answer)
{
    // Served at once today; an answer that comes later, from any thread, is sent just the same.
    answer(serve(object, name, arguments, service, jobRunner));
}

void ScriptThread::run()
{
    MLOG_INFO(ScriptRunnerLog, QStringLiteral("ScriptThread started on thread %1").arg(threadId()));
    t_depth = m_depth;
    auto *jobRunner = new JobRunner(m_api);
    jobRunner->setCaller(
        m_recordingServiceCalls ? CommandCaller::RemoteScript : CommandCaller::Console);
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
    // one does, its EDIABAS calls going to this thread's API (its jobs, and the jobRunner's, to
    // the program's runner when the process-wide service has one).
    auto *service = new ScriptingService(m_api);
    morva::tsan::connectHandOver(
        jobRunner, &JobRunner::jobCompleted, this, &ScriptThread::jobCompleted);

    const QJsonObject setup = hostSetup(m_memoryLimit);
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
    bool replaceNow = false;
    const auto setHostReady = [&](bool ready) {
        hostReady = ready;
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_hostReady = ready;
    };

    jobRunner->setHostCallbackForwarder([&](quint64 id, const QString &text) {
        if (host
            && host->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("callback")},
                {QStringLiteral("id"), double(id)}, {QStringLiteral("text"), text}})) {
            activity = Activity::Callbacks;
            ++callbacksRunning;
        }
    });
    // Each run (a script, or the callbacks of finished asynchronous runs) has a cancellation of
    // its own, which a stop cancels: the jobs it hands to the runner carry it.
    const auto setRunning = [&](bool running) {
        CommandCancellationPtr cancellation
            = running ? std::make_shared<CommandCancellation>() : nullptr;
        EdiabasJobCall::setThreadCancellation(cancellation);
        // The queue jobs the run started end with it, unless kept.
        if (!running)
            jobRunner->endHeadlessJobs();
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_running = running;
        m_cancellation = std::move(cancellation);
        if (!running) {
            m_stopAsked = false;
            m_stopping = false;
            jobRunner->setRefusingRuns(false);
        }
    };
    // Whether answers went to the host since the last wait: its next call is then likely to come
    // within microseconds.
    bool answered = false;
    ScriptHostSpin spin;
    // The answers of the host's calls, in the order they came; false when the host is gone.
    const auto sendAnswers = [&] {
        QList<std::pair<quint64, QJsonObject>> answers;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            answers.swap(m_answers);
        }
        for (const auto &[id, answer] : answers) {
            if (!host || !host->sendFrame(ScriptHostFrames::encodeAnswer(id, answer)))
                return false;
        }
        answered = answered || !answers.isEmpty();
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
            // After a host ended, the pool is refilled now: the next runner's start must not
            // wait for this one's next script.
            if (std::exchange(replaceNow, false))
                ScriptHostPool::instance().refill();
            else
                refillDue = true;
            setHostReady(false);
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
            // The grants each of its calls is decided with, as the settings give them now.
            m_grants = CommandSafety::grantsFromSettings(
                m_recordingServiceCalls ? CommandCaller::RemoteScript : CommandCaller::Console);
            if (m_processorBudgetMs > 0 && !host->limitProcessorTime(m_processorBudgetMs))
                MLOG_WARN(ScriptRunnerLog, "the script host's processor-time bound was refused");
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
        // Wait for the host, a wake-up or the kill deadline. Right after an answer, a script that
        // calls in a loop calls again sooner than a sleep and its wake-up take: the wait looks
        // without sleeping for a while first, once per answer, so an idle host costs nothing.
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {host ? host->channel() : -1, POLLIN, 0}};
        int ready = 0;
        if (std::exchange(answered, false) && activity != Activity::Idle && spin.look()) {
            const QDeadlineTimer lookUntil(
                std::chrono::microseconds(ScriptHostSpin::Microseconds), Qt::PreciseTimer);
            do
                ready = ::poll(fds, 2, 0);
            while (ready == 0 && !lookUntil.hasExpired());
            spin.found(ready != 0);
        }
        if (ready == 0) {
            const int timeout
                = killAt.isForever() ? -1 : int(qMax<qint64>(0, killAt.remainingTime()));
            ready = ::poll(fds, 2, timeout);
        }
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
                    // A short read took all there was; the next poll tells of more (or of the
                    // end) without a read that only finds nothing.
                    if (size_t(n) < sizeof buffer)
                        break;
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    ended = true;
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            while (std::optional<ScriptHostFrames::Message> message = frames.take()) {
                if (message->kind == ScriptHostFrames::Message::Kind::Call) {
                    const quint64 id = message->id;
                    serveCall(message->target, message->method, message->arguments, *service,
                        *jobRunner, [this, id](QJsonObject answer) {
                            {
                                std::lock_guard<std::mutex> lock(m_pendingMutex);
                                m_answers.append({id, std::move(answer)});
                            }
                            // Served here, it is sent once this round's messages are read; from
                            // another thread it wakes this one.
                            if (QThread::currentThread() != this)
                                wake();
                        });
                    continue;
                }
                if (message->kind != ScriptHostFrames::Message::Kind::Object) {
                    MLOG_ERROR(ScriptRunnerLog, "script host sent an answer; it is ended");
                    host->kill();
                    ended = true;
                    break;
                }
                const QString type = message->object.value(QLatin1String("type")).toString();
                if (type == QLatin1String("log")) {
                    const QString line = message->object.value(QLatin1String("text")).toString();
                    MLOG_DEBUG(ScriptRunnerLog,
                        QStringLiteral("JS console: %1").arg(morva::escapeForLog(line)));
                    emitHandedOver(this, &ScriptThread::consoleOutput, line);
                } else if (type == QLatin1String("ready")) {
                    failedStarts = 0;
                    setHostReady(true);
                    if (!announced) {
                        announced = true;
                        emit threadReady();
                        MLOG_INFO(ScriptRunnerLog, "ScriptThread ready");
                    }
                } else if (type == QLatin1String("done")) {
                    if (message->object.value(QLatin1String("callback")).toBool()) {
                        if (--callbacksRunning > 0)
                            continue;
                    } else if (message->object.value(QLatin1String("stopped")).toBool()
                        || stopAsked()) {
                        // Asked to stop, the script ends stopped even when its last call's
                        // answer let it finish before the host saw the stop.
                        report(true, StoppedText);
                    } else {
                        report(message->object.value(QLatin1String("failed")).toBool(),
                            message->object.value(QLatin1String("text")).toString());
                    }
                    activity = Activity::Idle;
                    callbacksRunning = 0;
                    stopSent = false;
                    killAt = QDeadlineTimer::Forever;
                    setRunning(false);
                } else if (type == QLatin1String("dying")) {
                    dying = message->object.value(QLatin1String("why")).toString();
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
            setHostReady(false);
            replaceNow = true;
            MLOG_WARN(ScriptRunnerLog, QStringLiteral("script host ended: %1").arg(how));
            if (activity == Activity::Script) {
                if (killed)
                    report(true, StoppedText);
                else if (dying == QLatin1String("memory"))
                    report(true, memoryText);
                else if (dying == QLatin1String("processor"))
                    report(true,
                        QStringLiteral("%1 (the backstop of its %2 ms time-out)")
                            .arg(ProcessorLimitText)
                            .arg(m_processorBudgetMs.load()));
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
    EdiabasJobCall::setThreadCancellation(nullptr);
    jobRunner->endHeadlessJobs();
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
    if (error.startsWith(ScriptThread::TimedOutText)
        || error.startsWith(ScriptThread::ProcessorLimitText))
        return QStringLiteral("time-out");
    if (error.startsWith(ScriptThread::NotStartedText))
        return QStringLiteral("not started");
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

bool ScriptRunner::onWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ScriptRunner::Outcome ScriptRunner::runToEnd(
    const QString &code, int timeoutMs, const CommandCancellationPtr &cancellation)
{
    Outcome out;
    if (code.isEmpty())
        return out;
    if (onWindowThread()) {
        // The window's thread only shows: it waits for no script. Whoever asks from there asks
        // through the command table, whose script row answers later from a worker thread.
        MLOG_ERROR(ScriptRunnerLog,
            "ScriptRunner: a script was to be run to its end on the "
            "window's thread; refused");
        out.errors.append(WindowThreadText);
        return out;
    }
    QElapsedTimer timer;
    timer.start();

    // Filled on the script thread as it reports, in the order it reports.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        Outcome outcome;
        // The console lines kept so far, in bytes of UTF-8, and the lines cut past the bound.
        qint64 keptBytes = 0;
        qint64 cutLines = 0;
    };
    auto shared = std::make_shared<Shared>();
    const auto finish = [shared](const std::function<void(Outcome &)> &fill) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->finished)
            return;
        fill(shared->outcome);
        shared->finished = true;
        shared->ended.notify_all();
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
                // Gathered here, on the script's thread: whoever waits gets a bounded answer.
                const qint64 bytes = QStringView(line).toUtf8().size() + 1;
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (shared->finished)
                    return;
                if (shared->cutLines == 0 && shared->keptBytes + bytes <= MaxOutputBytes) {
                    shared->keptBytes += bytes;
                    shared->outcome.consoleOutput.append(line);
                } else {
                    ++shared->cutLines;
                }
            },
            Qt::DirectConnection)};

    ++t_waiting;
    bool callerStopped = false;
    const auto endedWithin = [&](qint64 ms) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        return shared->ended.wait_for(
            lock, std::chrono::milliseconds(qMax<qint64>(0, ms)), [&] { return shared->finished; });
    };
    m_thread->setProcessorBudget(qMax(0, timeoutMs));
    runScript(code);
    // In slices, so that a stop of the calling thread (a script runner going away) or of the
    // script that called this ends it. This thread handles no events meanwhile.
    QThread *self = QThread::currentThread();
    while (!endedWithin(20)) {
        // A program that quits waits for its pool's tasks: the script is stopped then.
        if (self->isInterruptionRequested() || EdiabasJobCall::threadStopRequested()
            || QCoreApplication::closingDown() || (cancellation && cancellation->isCancelled())) {
            callerStopped = true;
            break;
        }
        if (timeoutMs > 0 && timer.elapsed() >= timeoutMs)
            break;
    }
    // A script the host never got is answered now: there is nothing to stop.
    const QString unstarted = endedWithin(0) ? QString()
        : callerStopped                      ? QString()
                                             : m_thread->withdrawUnstarted(timeoutMs);
    if (!unstarted.isEmpty()) {
        MLOG_WARN(ScriptRunnerLog, QStringLiteral("ScriptRunner: %1").arg(unstarted));
        finish([&](Outcome &o) { o.errors.append(unstarted); });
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
    QStringList console = shared->outcome.consoleOutput;
    if (shared->cutLines > 0)
        console.append(cutText(shared->cutLines));
    if (out.timedOut) {
        out.consoleOutput = console;
        out.errors.append(callerStopped
                ? ScriptThread::StoppedText
                : QStringLiteral("%1 %2 ms").arg(ScriptThread::TimedOutText).arg(timeoutMs));
    } else {
        out = shared->outcome;
        out.consoleOutput = console;
    }
    out.executionTimeMs = timer.elapsed();
    return out;
}

QString ScriptRunner::cutText(qint64 lines)
{
    return QStringLiteral("\u2026 %1 lines cut").arg(lines);
}
