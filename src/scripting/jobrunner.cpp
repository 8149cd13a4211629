/*
 * Gives scripts a plain form of EDIABAS jobs, tables, file writing and queue jobs, reducing the
 * services' JSON envelopes to strings, lists, flags or bare objects. Direct and queued job runs
 * share one path, which refuses work once the script is being stopped. Queued runs wait in a list
 * that a single background thread works through in order; finished ones move to a second list,
 * which is emptied on the receiving side after a notification. One mutex guards both lists, the
 * thread's state flags and the cancellation of the run under way, and destruction waits until that
 * thread has signed off.
 */
#include "scripting/jobrunner.h"

#include "scripting/ediabasjson.h"
#include "scripting/prgjson.h"
#include "scripting/scriptfolder.h"
#include "scripting/scripthandover.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptthread.h"

#include "catalog/prgutils.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueuemanager.h"
#include "core/jobstartparams.h"
#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "core/utf8.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobcall.h"

#include <QJsonDocument>
#include <QSaveFile>

#include <utility>

namespace {

const char *const JobRunnerLog = "scripting";

using morva::fromUtf8;
using morva::scripting::emitHandedOver;
using morva::scripting::threadId;

// A JSON string literal of text, quotes included.
QString jsonString(const QString &text)
{
    // The text is wrapped in a one-element array so that QJsonDocument does the escaping, then the
    // two brackets are cut off. AB becomes ["AB"], 6 bytes, and mid(1, 4) leaves "AB" with its
    // quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The "result" of a scripting service's envelope; empty when it has none.
QJsonObject envelopeResult(const QJsonObject &envelope)
{
    // A missing or non-object value converts to an empty object, so the lookups callers chain onto
    // it fall through to false, an empty string or an empty list without a check of their own.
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
    // Searches with the same function that turns a code into its text, so there is no second table
    // to keep in step. The codes from FormatChar to FormatReal must stay consecutive for this
    // loop.
    for (int format = CJobResult::FormatChar; format <= CJobResult::FormatReal; ++format) {
        if (type == QLatin1String(CJobResult::typeTextForFormat(format)))
            return format;
    }
    return -1;
}

} // namespace

// What run hands to both of its users, the text form and the JSON form. The sets are filled on
// success and the error text on failure.
struct JobRunner::JobRun
{
    // Starts as an error, so a run refused before it reaches the service reads as failed.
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
    MLOG_INFO(JobRunnerLog, QStringLiteral("JobRunner created on thread: %1").arg(threadId()));
}

JobRunner::~JobRunner()
{
    // The pool task calls into this object until it has signed off; a job it runs is broken off
    // with apiBreak rather than waited for (a closing console returns at once).
    std::unique_lock<std::mutex> lock(m_asyncMutex);
    // The drain thread has registered the address of this flag as its stop flag, so setting it
    // ends that thread's EDIABAS waits; the cancellation below breaks off the job itself.
    m_breakingRuns = true;
    if (m_runCancellation)
        m_runCancellation->cancel(QStringLiteral("the script's job runner went away"));
    // The drain thread tests this under the same mutex before it takes a run, so no further run
    // begins and the stop flag is not cleared again.
    m_closing = true;
    m_waitingRuns.clear();
    // Waiting releases the mutex, which the drain thread needs in order to sign off. When no
    // thread is draining, the condition holds already and the wait returns at once.
    m_asyncDone.wait(lock, [this] { return !m_draining; });
    // A thread that has signed off still has to return, and destroying a joinable std::thread
    // would end the process, so it is joined even now. A runner that never queued a run has
    // nothing to join.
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

// From then on run answers with a failure instead of calling the service. This covers queued runs
// too, since they pass through run; a job already under way is not touched by it.
void JobRunner::setRefusingRuns(bool refusing)
{
    m_refusing = refusing;
}

// Drops the runs that have not begun and the results that have not been delivered, then breaks off
// the run under way. None of them gets its callback.
void JobRunner::breakAsyncRuns()
{
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_waitingRuns.clear();
    m_finished.clear();
    // Reset when the pool task takes its next run: one asked for after this call.
    if (m_draining) {
        // Does two things: it ends the drain thread's EDIABAS waits, and it makes that thread
        // discard the run's text when the job returns.
        m_breakingRuns = true;
        if (m_runCancellation)
            m_runCancellation->cancel(ScriptThread::StoppedText);
    }
}

// The one way to the service for both runJobText and execJob, so a refusal, the error text and the
// parameter text are settled here for both.
JobRunner::JobRun JobRunner::run(
    const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    JobRun out;
    // A first value, so that a refused run can still report its parameters; the service's own text
    // replaces it further down when the answer has one.
    out.parameter = paramString(params);
    if (m_refusing) {
        out.errorText = QStringLiteral("EDIABAS job %1 %2 refused: the script is being stopped")
                            .arg(ecu, jobName);
        MLOG_ERROR(JobRunnerLog, morva::escapeForLog(out.errorText));
        return out;
    }
    // The scripting service runs the job, as it does for every other caller; this object only
    // gives its answer the plain form scripts see here.
    const QJsonObject answer
        = m_service->execJobFor(CommandSafety::callerName(m_caller), ecu, jobName, params);
    const QJsonObject result = envelopeResult(answer);
    // An envelope without a state counts as APIERROR, not as the 0 that toInt would give by
    // default.
    out.state = result.value(QLatin1String("apiState")).toInt(APIERROR);
    if (result.contains(QLatin1String("params")))
        out.parameter = result.value(QLatin1String("params")).toString();
    if (answer.value(QLatin1String("ok")).toBool()) {
        out.sets = result.value(QLatin1String("sets")).toArray();
        return out;
    }
    out.errorText = envelopeMessage(answer);
    // Keeps the error text from being empty for an envelope that is not ok, as callers print it or
    // pass it on without a check.
    if (out.errorText.isEmpty())
        out.errorText = QStringLiteral("unknown error");
    return out;
}

QString JobRunner::runJob(QString ecu, QString jobName, int priority, QVariantMap params)
{
    return runJobText(ecu, jobName, priority, params);
}

// Runs the job and reports it as lines of text: four header lines, then either one ERROR line or
// the sets. A set numbered 1 with the result A of value 5 adds "Set 1:" and "  A=5". It is called
// on the caller's thread for a direct run and on the drain thread for a queued one.
QString JobRunner::runJobText(
    const QString &ecu, const QString &jobName, int priority, const QVariantMap &params)
{
    const QString parameter = paramString(params);
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("[Thread:%1] runJob called ecu=%2 job=%3 priority=%4")
            .arg(threadId(), morva::escapeForLog(ecu), morva::escapeForLog(jobName))
            .arg(priority));
    MLOG_DEBUG(
        JobRunnerLog, QStringLiteral("Formatted params: %1").arg(morva::escapeForLog(parameter)));
    MLOG_DEBUG(JobRunnerLog, QStringLiteral("apiState before exec: %1").arg(apiState()));
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("Running the job through the scripting service (ecu=%1, job=%2, params=%3)")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName),
                morva::escapeForLog(parameter)));
    // The parameter map goes on as it came; the text formatted above serves the log alone.
    const JobRun result = run(ecu, jobName, params);
    MLOG_DEBUG(JobRunnerLog,
        QStringLiteral("The job run returned state=%1, resultSets=%2")
            .arg(result.state)
            .arg(result.sets.size()));

    QStringList lines{QStringLiteral("ECU: %1").arg(ecu), QStringLiteral("Job: %1").arg(jobName),
        QStringLiteral("Priority: %1").arg(priority),
        QStringLiteral("EDIABAS state: %1").arg(result.state)};
    // A failed job still gives the header lines, so a script gets readable text in either case and
    // finds the failure by its ERROR line.
    if (result.state != APIREADY) {
        MLOG_ERROR(JobRunnerLog,
            QStringLiteral("Job failed. State=%1 Error=%2")
                .arg(result.state)
                .arg(morva::escapeForLog(result.errorText)));
        lines.append(QStringLiteral("ERROR: %1").arg(result.errorText));
    } else {
        MLOG_INFO(JobRunnerLog,
            QStringLiteral("Job succeeded. Building result string from %1 sets.")
                .arg(result.sets.size()));
        for (const QJsonValue &item : result.sets) {
            const QJsonObject set = item.toObject();
            const int number = set.value(QLatin1String("setNumber")).toInt();
            const QJsonArray results = set.value(QLatin1String("results")).toArray();
            MLOG_DEBUG(JobRunnerLog,
                QStringLiteral("Set %1 contains %2 results").arg(number).arg(results.size()));
            lines.append(QStringLiteral("Set %1:").arg(number));
            for (const QJsonValue &r : results) {
                const QString name = r.toObject().value(QLatin1String("name")).toString();
                // toString gives an empty string for a JSON value that is not text, so this form
                // counts on the service sending its values as strings.
                const QString value = r.toObject().value(QLatin1String("value")).toString();
                MLOG_TRACE(JobRunnerLog,
                    QStringLiteral("  Result: %1 = %2")
                        .arg(morva::escapeForLog(name), morva::escapeForLog(value)));
                lines.append(QStringLiteral("  %1=%2").arg(name, value));
            }
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("runJob finished, returning result string (%1 chars)").arg(text.size()));
    // Raised for failed and successful runs alike, and from the drain thread when the run was
    // queued.
    emitHandedOver(this, &JobRunner::jobCompleted, jobName, text);
    return text;
}

// Returns without waiting for the job. The callback number travels with the run and comes back
// with its text through the forwarder, which lets the receiver match the answer to the request.
void JobRunner::runJobAsyncForHost(const QString &ecu, const QString &jobName, int priority,
    const QVariantMap &params, quint64 hostCallback)
{
    enqueue(AsyncRun{0, ecu, jobName, priority, params, QString(), hostCallback});
}

// Starts a drain thread only when none is at work, so runs go one after another in the order they
// came. Appending and testing m_draining happen under the lock that the thread also holds while it
// signs off; a run is therefore either still seen by that thread or starts a new one.
void JobRunner::enqueue(AsyncRun run)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("[Thread:%1] runJobAsync called ecu=%2 job=%3")
            .arg(threadId(), morva::escapeForLog(run.ecu), morva::escapeForLog(run.jobName)));
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_waitingRuns.append(std::move(run));
    if (m_draining)
        return;
    // Set here and not by the new thread, or a second run queued before that thread gets going
    // would start another.
    m_draining = true;
    // The thread before has signed off (m_draining was false); it ends without this lock.
    if (m_drainThread.joinable())
        m_drainThread.join();
    // Assigning to a std::thread that is still joinable would end the process, which is why the
    // old one is joined first.
    m_drainThread = std::thread([this] { drainAsyncRuns(); });
}

// Stored without the mutex, and deliverFinishedRuns reads it without the mutex as well, so it has
// to be set on the delivering thread or before any run is queued.
void JobRunner::setHostCallbackForwarder(std::function<void(quint64, const QString &)> forward)
{
    m_forward = std::move(forward);
}

// The body of the drain thread. Each round takes one run under the lock, runs it without the lock
// and files the result under the lock again, until nothing waits or the object is closing.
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
                // The flag's address points into this object, so it is withdrawn before m_draining
                // goes false and the destructor may continue.
                EdiabasJobCall::setThreadStopFlag(nullptr);
                EdiabasJobCall::setThreadCancellation(nullptr);
                m_runCancellation.reset();
                m_draining = false;
                // A break-off asked for during the last run is over with it, while the one the
                // destructor asked for stays in force.
                if (!m_closing)
                    m_breakingRuns = false;
                m_asyncDone.notify_all();
                return;
            }
            // Taking the run, clearing the flag and making its cancellation happen under one lock.
            // A break-off therefore either comes before, and has emptied the list, or comes after
            // and finds this run's own cancellation.
            next = m_waitingRuns.takeFirst();
            m_breakingRuns = false;
            // The job of this run, on the runner's thread, is broken off with it.
            m_runCancellation = std::make_shared<CommandCancellation>();
            EdiabasJobCall::setThreadCancellation(m_runCancellation);
        }
        // No lock is held while the job runs, so other threads can queue more runs, break this one
        // off or begin the destruction in the meantime.
        next.text = runJobText(next.ecu, next.jobName, next.priority, next.params);
        std::function<void()> notifier;
        {
            std::lock_guard<std::mutex> lock(m_asyncMutex);
            // A run broken off has no callback left to call.
            if (m_closing || m_breakingRuns)
                continue;
            // The run joins the finished list before anyone is notified, so whoever answers the
            // notification finds it there.
            m_finished.append(std::move(next));
            // Copied under the lock because setFinishedRunNotifier may replace it while this copy
            // is being called.
            notifier = m_notifier;
        }
        // Outside the lock: the notifier takes the script thread's lock, under which a stop
        // breaks the runs off (breakAsyncRuns takes this one).
        if (notifier)
            notifier();
        else
            morva::tsan::QueuedPost::around([this] {
                // With no notifier set, the delivery is posted to the thread this object lives on,
                // and it arrives only if that thread runs an event loop.
                QMetaObject::invokeMethod(
                    this, &JobRunner::deliverFinishedRuns, Qt::QueuedConnection);
            });
    }
}

// The notifier is called on the drain thread, once for each run it files, and has to bring about a
// call of deliverFinishedRuns; until then the results stay in the list. An empty one brings back
// the posted delivery.
void JobRunner::setFinishedRunNotifier(std::function<void()> notifier)
{
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    m_notifier = std::move(notifier);
}

// Takes the whole list in one swap and calls the forwarder without the lock, so a callback may
// queue new runs. With two runs finished and two notifications, the first call may deliver both
// and the second then finds an empty list.
void JobRunner::deliverFinishedRuns()
{
    QList<AsyncRun> finished;
    {
        std::lock_guard<std::mutex> lock(m_asyncMutex);
        finished.swap(m_finished);
    }
    for (const AsyncRun &run : finished) {
        // Without a forwarder the text is dropped, since the run has already left the list.
        if (m_forward)
            m_forward(run.hostCallback, run.text);
    }
}

// Runs no job: the message goes out through the same signal as a real run's text, under the fixed
// job name "simple".
void JobRunner::simpleJob(QString message)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("[Thread:%1] Simple job: %2").arg(threadId(), morva::escapeForLog(message)));
    emitHandedOver(this, &JobRunner::jobCompleted, QStringLiteral("simple"), message);
}

// calculate(2147483647, 1) adds to 2147483648 as unsigned and comes back as -2147483648; a sum of
// two ints would be undefined there.
int JobRunner::calculate(int a, int b)
{
    MLOG_DEBUG(JobRunnerLog, QStringLiteral("calculate(%1, %2)").arg(a).arg(b));
    return int(unsigned(a) + unsigned(b)); // wraps as 32-bit arithmetic does, without overflow
}

// False both when the service reports no success and when its envelope has no result at all.
bool JobRunner::setConfig(QString key, QString value)
{
    return envelopeResult(m_service->setConfig(key, value))
        .value(QLatin1String("success"))
        .toBool();
}

// An answer without a state reads as APIERROR, so a refused query looks the same as an EDIABAS
// error here; apiErrorText gives the words for either.
int JobRunner::apiState()
{
    const QJsonObject answer = m_service->getApiState();
    const QJsonObject result = envelopeResult(answer);
    const int state = result.value(QLatin1String("state")).toInt(APIERROR);
    MLOG_DEBUG(JobRunnerLog, QStringLiteral("apiState returned %1").arg(state));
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
        JobRunnerLog, QStringLiteral("apiErrorText returned %1").arg(morva::escapeForLog(text)));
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

// An answer without tables gives an empty list, so a script cannot tell a failed lookup from an
// ECU that has none.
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
    // Skipping empty parts drops blank lines, including the one after a final line break, which
    // would otherwise become a row with a single empty field.
    const QStringList lines = table.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without even a header the answer is an empty array and not the usual object, so readers must
    // be ready for both.
    if (lines.isEmpty())
        return QStringLiteral("[]");
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    // Worked out once from the header and used again for every row.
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

// Answers with JSON in every case: the table when it is found, else an object with an "error" key,
// which is what a script should test for.
QString JobRunner::readTable(QString ecu, QString tableName)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("readTable ecu=%1 table=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(tableName)));
    QJsonObject failure;
    const std::optional<PRGTable> table
        = ScriptingService::findTable("readTable", ecu, tableName, &failure);
    // Both names enter the error text through one arg call with two arguments, which replaces in a
    // single pass; a %2 inside the ECU name is not taken for a placeholder.
    if (!table) {
        MLOG_ERROR(JobRunnerLog,
            QStringLiteral("readTable failed: table not found ecu=%1 table=%2")
                .arg(morva::escapeForLog(ecu), morva::escapeForLog(tableName)));
        // Valid JSON whatever the names hold.
        return QStringLiteral("{\"error\":\"Table not found\",\"ecu\":%1,\"table\":%2}")
            .arg(jsonString(ecu), jsonString(tableName));
    }
    MLOG_DEBUG(JobRunnerLog,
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

// Makes the same service call as readEcuDescription and takes another field of the answer; both
// give an empty string when the field is missing.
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

// Reads the job directory straight from the opened ECU file instead of asking the scripting
// service, so there is no envelope to unpack.
QJsonArray JobRunner::getJobInfos(QString ecu)
{
    MLOG_INFO(JobRunnerLog, QStringLiteral("getJobInfos ecu=%1").arg(morva::escapeForLog(ecu)));
    QJsonArray infos;
    for (const auto &job : PRGUtils::instance()->openEcuFile(ecu).jobDirectory()) {
        // The address is written as 0x and eight hexadecimal digits, padded with zeros: 4660
        // becomes 0x00001234. The unsigned cast keeps it within 32 bits and without a sign.
        infos.append(QJsonObject{
            {QStringLiteral("address"),
                QStringLiteral("0x%1").arg(quint32(job.second), 8, 16, QLatin1Char('0'))},
            {QStringLiteral("name"), job.first.trimmed()}});
    }
    MLOG_DEBUG(JobRunnerLog, QStringLiteral("getJobInfos returned %1 jobs").arg(infos.size()));
    return infos;
}

QJsonObject JobRunner::getJobDescription(QString ecu, QString jobName)
{
    // The bare description, or {} for a job (or ECU) there is none of.
    return envelopeResult(m_service->getJobDescription(ecu, jobName));
}

// Gives an empty object when the service's answer has no jobs, so a failure and an ECU without
// jobs look alike.
QJsonObject JobRunner::getAllJobDescriptions(QString ecu)
{
    return envelopeResult(m_service->getAllJobDescriptions(ecu))
        .value(QLatin1String("jobs"))
        .toObject();
}

// Writes by way of QSaveFile, which fills a temporary file and puts it in place of the target on
// commit, so a failed write leaves an existing file as it was. The reason for a failure is logged,
// and stored in refusal when the caller passed one.
bool JobRunner::writeFile(QString path, QString content, QString *refusal)
{
    // Returns false so that every failing step can log, store its reason and leave in one
    // statement.
    const auto refuse = [&](const QString &why) {
        MLOG_ERROR(JobRunnerLog,
            QStringLiteral("writeFile failed: %1 (%2)")
                .arg(morva::escapeForLog(path), morva::escapeForLog(why)));
        if (refusal)
            *refusal = why;
        return false;
    };
    // The file is opened by the resolved path alone; the path as the script gave it is used only
    // in the failure message.
    const ScriptFolder::Resolved target = ScriptFolder::resolveForWriting(path);
    if (!target.ok())
        return refuse(target.error);
    QSaveFile file(target.filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return refuse(file.errorString());
    // The result needs no test here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the target alone.
    file.write(content.toUtf8());
    if (!file.commit())
        return refuse(file.errorString());
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("writeFile: %1 (%2 chars)")
            .arg(morva::escapeForLog(target.filePath))
            .arg(content.size()));
    return true;
}

// Hands a job to the queue and returns whether it started; the job goes on after this call. Unless
// keep is set, it is noted so that endHeadlessJobs can stop it later.
bool JobRunner::startHeadlessJob(
    QString ecu, QString jobName, QString jobArgument, QString virtualName, bool keep)
{
    JobQueueManager *manager = JobQueueManager::instance();
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("startHeadlessJob ecu=%1 job=%2 arg=%3 virtual=%4 keep=%5")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName),
                morva::escapeForLog(jobArgument), morva::escapeForLog(virtualName))
            .arg(keep ? 1 : 0));
    // Tested before the queue manager is asked, so a refused call leaves no job behind.
    if (keep && m_caller != CommandCaller::Console) {
        // A job left running is the user's to leave: an outside caller's script ends its own.
        MLOG_ERROR(JobRunnerLog,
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
        MLOG_INFO(JobRunnerLog, "startHeadlessJob succeeded");
        // Noted under the name the job is stopped by: a job STATUS with the virtual name S1 is
        // stored as S1, and without a virtual name as STATUS.
        if (!keep)
            m_headlessJobs.append({ecu, virtualName.isEmpty() ? jobName : virtualName});
    } else {
        MLOG_ERROR(JobRunnerLog,
            QStringLiteral("startHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    }
    return started;
}

// Stops the jobs this object started and was not told to keep.
void JobRunner::endHeadlessJobs()
{
    // The list is emptied before the first stop, so a second call finds nothing to do.
    const QList<std::pair<QString, QString>> started = std::exchange(m_headlessJobs, {});
    for (const auto &[ecu, name] : started) {
        // One the script stopped itself is gone already; the manager says so and nothing happens.
        QString error;
        if (JobQueueManager::instance()->stopJob(ecu, name, &error))
            MLOG_INFO(JobRunnerLog,
                QStringLiteral("queue job %1 %2 ended with the script that started it")
                    .arg(morva::escapeForLog(ecu), morva::escapeForLog(name)));
    }
}

bool JobRunner::stopHeadlessJob(QString ecu, QString jobName)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("stopHeadlessJob ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    QString error;
    const bool stopped = JobQueueManager::instance()->stopJob(ecu, jobName, &error);
    if (stopped) {
        MLOG_INFO(JobRunnerLog, "stopHeadlessJob succeeded");
        // Taken off the list so that endHeadlessJobs does not later stop another job of the same
        // name. The pair has to match exactly, so a job with a virtual name must be stopped by
        // that name.
        m_headlessJobs.removeAll(std::pair<QString, QString>(ecu, jobName));
    } else {
        // The entry stays in the list after a failure, so the end of the script tries once more.
        MLOG_WARN(JobRunnerLog,
            QStringLiteral("stopHeadlessJob failed: %1").arg(morva::escapeForLog(error)));
    }
    return stopped;
}

// Reads results the registry already holds and runs no job. It first asks for jobName as the
// registry's key, and if that finds nothing it compares ECU and job name, ignoring case, with each
// registered job until one fits.
QJsonObject JobRunner::getJobResults(QString ecu, QString jobName)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("getJobResults ecu=%1 job=%2")
            .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    GlobalJobReceiver *registry = GlobalJobReceiver::instance();
    CJob job = registry->getJob(jobName);
    // A miss is told from a hit by its content: a job with neither an ECU name nor a job name
    // counts as not found.
    const auto found = [](const CJob &j) { return !j.ecuName.empty() || !j.jobName.empty(); };
    if (!found(job)) {
        MLOG_DEBUG(JobRunnerLog,
            QStringLiteral("getJobResults: direct lookup failed for '%1', searching all jobs")
                .arg(morva::escapeForLog(jobName)));
        for (const CJob &candidate : registry->getJobs()) {
            if (fromUtf8(candidate.ecuName).compare(ecu, Qt::CaseInsensitive) == 0
                && fromUtf8(candidate.jobName).compare(jobName, Qt::CaseInsensitive) == 0) {
                job = candidate;
                MLOG_DEBUG(JobRunnerLog, "getJobResults: found match by prg+name");
                break;
            }
        }
    }
    if (!found(job)) {
        MLOG_WARN(JobRunnerLog,
            QStringLiteral("getJobResults: job not found ecu=%1 job=%2")
                .arg(morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
        // The names asked for go back with the error, and there is no results key in this form.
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
        JobRunnerLog, QStringLiteral("getJobResults: returning %1 results").arg(results.size()));
    return QJsonObject{{QStringLiteral("displayName"), fromUtf8(job.displayName)},
        {QStringLiteral("ecu"), fromUtf8(job.ecuName)},
        {QStringLiteral("jobName"), fromUtf8(job.jobName)},
        {QStringLiteral("lastExecTime"), qint64(job.lastExecTime)},
        {QStringLiteral("resultCount"), results.size()}, {QStringLiteral("results"), results},
        {QStringLiteral("virtualName"), fromUtf8(job.virtualName)}};
}

// The JSON counterpart of runJobText: the same run, but with types and counts kept, and without
// the jobCompleted signal.
QJsonObject JobRunner::execJob(QString ecu, QString jobName, QVariantMap params)
{
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("[Thread:%1] execJob called ecu=%2 job=%3")
            .arg(threadId(), morva::escapeForLog(ecu), morva::escapeForLog(jobName)));
    MLOG_DEBUG(JobRunnerLog,
        QStringLiteral("execJob formatted params: %1")
            .arg(morva::escapeForLog(paramString(params))));
    const JobRun result = run(ecu, jobName, params);
    // These fields are present on success and on failure. The state name is APIREADY or is built
    // from the number, so state 7 would give ERROR_7.
    QJsonObject answer{{QStringLiteral("ecu"), ecu}, {QStringLiteral("jobName"), jobName},
        {QStringLiteral("params"), result.parameter}, {QStringLiteral("state"), result.state},
        {QStringLiteral("stateName"),
            result.state == APIREADY ? QStringLiteral("APIREADY")
                                     : QStringLiteral("ERROR_%1").arg(result.state)}};
    if (result.state != APIREADY) {
        MLOG_ERROR(JobRunnerLog,
            QStringLiteral("execJob failed. State=%1 Error=%2")
                .arg(result.state)
                .arg(morva::escapeForLog(result.errorText)));
        // A failed answer carries no sets, setCount or totalResults, so a script has to look at
        // the state before it reads them.
        answer.insert(QStringLiteral("error"), result.errorText);
        return answer;
    }
    QJsonArray sets;
    // Counts results over all sets: one set with 1 result and one with 4 give a setCount of 2 and
    // a totalResults of 5.
    qsizetype total = 0;
    for (const QJsonValue &item : result.sets) {
        const QJsonObject set = item.toObject();
        const int number = set.value(QLatin1String("setNumber")).toInt();
        const QJsonArray list = set.value(QLatin1String("results")).toArray();
        MLOG_DEBUG(JobRunnerLog,
            QStringLiteral("execJob set %1 contains %2 results").arg(number).arg(list.size()));
        QJsonArray results;
        for (const QJsonValue &value : list) {
            // The service's result with what this form adds: the display name (the name, as a
            // job run sets it) and the format code.
            QJsonObject r = value.toObject();
            r.insert(QStringLiteral("displayName"), r.value(QLatin1String("name")));
            // A type text that no format has gives -1, so the field is present in every result.
            r.insert(QStringLiteral("typeInt"),
                formatOfTypeText(r.value(QLatin1String("type")).toString()));
            results.append(r);
        }
        total += list.size();
        // The number is carried over from the service and not counted here, so a set's place in
        // the array must not be taken for its number.
        sets.append(QJsonObject{{QStringLiteral("resultCount"), list.size()},
            {QStringLiteral("results"), results}, {QStringLiteral("setNumber"), number}});
    }
    MLOG_INFO(JobRunnerLog,
        QStringLiteral("execJob succeeded. Sets=%1 TotalResults=%2").arg(sets.size()).arg(total));
    answer.insert(QStringLiteral("sets"), sets);
    answer.insert(QStringLiteral("setCount"), sets.size());
    answer.insert(QStringLiteral("totalResults"), total);
    return answer;
}
