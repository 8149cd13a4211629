#include "scripting/scriptingediabas.h"

#include "scripting/commandsafety.h"
#include "scripting/ediabasjson.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptinganswers.h"

#include "core/morvalog.h"
#include "core/poolplacelent.h"
#include "core/resultunitsource.h"
#include "core/unitsystem.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/ediabasjobcall.h"
#include "execution/ediabasrunsequence.h"
#include "execution/ediabasstatesnapshot.h"
#include "execution/ediabasutils.h"
#include "execution/qrunnerthread.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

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
    MLOG_ERROR(ScriptingAnswers::Log,
        QStringLiteral("execJob failed. State=") + QString::number(state) + QStringLiteral(" Code=")
            + QString::number(code) + QStringLiteral(" Error=") + morva::escapeForLog(text));
    result.insert(QStringLiteral("apiErrorCode"), code);
    result.insert(QStringLiteral("apiErrorText"), text);
    return QJsonObject{{QStringLiteral("error"),
                           QJsonObject{{QStringLiteral("apiErrorCode"), code},
                               {QStringLiteral("code"), ScriptingAnswers::EdiabasError},
                               {QStringLiteral("message"), text},
                               {QStringLiteral("state"), EdiabasJson::stateName(state)}}},
        {QStringLiteral("ok"), false}, {QStringLiteral("result"), result}};
}

// The longest a caller waits for the runner to answer its job: the runner breaks off a busy job
// long before, so only a runner that hangs reaches it.
constexpr auto RunnerAnswerBound = std::chrono::minutes(5);
// How often a wait for the runner looks whether its thread was asked to stop.
constexpr auto StopLookMs = std::chrono::milliseconds(50);

} // namespace

ScriptingEdiabas::ScriptingEdiabas(EdiabasApi &api)
    : m_api(api)
{
}

std::optional<ScriptingEdiabas::RunnerAnswer> ScriptingEdiabas::runOnRunner(
    CJob job, QRunnerThread *runner, const CommandCancellationPtr &cancellation)
{
    // The runner's own thread cannot wait for itself: its handlers take the direct road.
    if (!runner || runner->thread() == QThread::currentThread())
        return std::nullopt;
    auto promise = std::make_shared<std::promise<RunnerAnswer>>();
    std::future<RunnerAnswer> answer = promise->get_future();
    runner->runOnce(
        std::move(job), true, [promise](const JobPtr &ran, int result, const ResultList &sets) {
            promise->set_value(RunnerAnswer{ran, result, sets});
        },
        cancellation);
    // On a thread of the process's pool the wait gives its place to other work meanwhile.
    const PoolPlaceLent lent;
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

QJsonObject ScriptingEdiabas::execJob(const QString &ecu, const QString &jobName,
    const QVariantMap &params, const QString &caller, QRunnerThread *runner,
    const CommandCancellationPtr &cancellation)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("execJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName));
    // The names every outside caller's command table checks, checked for a script's call too: a
    // name that could reach EDIABAS as a file elsewhere, or carry control characters, never runs.
    for (const QString &refusal :
        {ScriptCommandTable::checkEcuName(ecu), ScriptCommandTable::checkJobName(jobName)}) {
        if (!refusal.isEmpty()) {
            MLOG_WARN(ScriptingAnswers::Log, QStringLiteral("execJob: ") + refusal);
            return ScriptingAnswers::error(ScriptingAnswers::InvalidArgs, refusal);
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
    if (const std::optional<RunnerAnswer> ran
        = runOnRunner(std::move(once), runner, cancellation)) {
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
            MLOG_INFO(ScriptingAnswers::Log,
                QStringLiteral("execJob succeeded. Sets=")
                    + ScriptingAnswers::number(ran->sets.size()));
            return ScriptingAnswers::ok(result);
        }
        QString text = ran->job ? ScriptingAnswers::utf8(ran->job->errorText.c_str()) : QString();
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
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
            QStringLiteral("execJob given up: stopped while waiting for EDIABAS"));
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
        MLOG_INFO(ScriptingAnswers::Log,
            QStringLiteral("execJob succeeded. Sets=") + ScriptingAnswers::number(sets.size()));
        return ScriptingAnswers::ok(result);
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
        text = ScriptingAnswers::utf8(m_api.errorText());
        if (text.isEmpty())
            text = QStringLiteral("unknown error");
    }
    lock.unlock();
    return jobFailure(result, state, code, text);
}

QJsonObject ScriptingEdiabas::readFaultCodes(const QString &ecu, bool detailed,
    const QString &caller, QRunnerThread *runner, const CommandCancellationPtr &cancellation)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("readFaultCodes ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" detailed=") + QString::number(detailed ? 1 : 0));
    const QString primary
        = detailed ? QStringLiteral("FS_LESEN_DETAIL") : QStringLiteral("FS_LESEN");
    const QString fallback = detailed ? QStringLiteral("FS_LESEN") : QString();
    QString jobUsed = primary;
    QJsonObject run = execJob(ecu, primary, QVariantMap(), caller, runner, cancellation);
    if (!run.value(QStringLiteral("ok")).toBool() && !fallback.isEmpty()) {
        MLOG_INFO(ScriptingAnswers::Log, QStringLiteral("primary job failed, trying ") + fallback);
        run = execJob(ecu, fallback, QVariantMap(), caller, runner, cancellation);
        jobUsed = fallback;
    }
    if (!run.value(QStringLiteral("ok")).toBool()) {
        return ScriptingAnswers::error(ScriptingAnswers::FaultReadFailed,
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
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("readFaultCodes returned ") + ScriptingAnswers::number(faults.size())
            + QStringLiteral(" fault entries"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("faultCount"), int(faults.size())}, {QStringLiteral("faults"), faults},
        {QStringLiteral("jobUsed"), jobUsed}});
}

QJsonObject ScriptingEdiabas::clearFaultCodes(const QString &ecu, const QString &caller,
    QRunnerThread *runner, const CommandCancellationPtr &cancellation)
{
    MLOG_INFO(
        ScriptingAnswers::Log, QStringLiteral("clearFaultCodes ecu=") + morva::escapeForLog(ecu));
    const QJsonObject run
        = execJob(
            ecu, QStringLiteral("FS_LOESCHEN"), QVariantMap(), caller, runner, cancellation);
    if (!run.value(QStringLiteral("ok")).toBool()) {
        return ScriptingAnswers::error(ScriptingAnswers::FaultClearFailed,
            QStringLiteral("FS_LOESCHEN failed: %1")
                .arg(run.value(QStringLiteral("error"))
                         .toObject()
                         .value(QStringLiteral("message"))
                         .toString()));
    }
    return ScriptingAnswers::ok(
        QJsonObject{{QStringLiteral("cleared"), true}, {QStringLiteral("ecu"), ecu}});
}

QJsonObject ScriptingEdiabas::getApiState(QRunnerThread *runner)
{
    int state = APIERROR;
    int code = 0;
    QString text;
    if (runner) {
        // Never waits for the lock: a job of the runner holds it for as long as the job runs.
        EdiabasStateSnapshot::State now = runner->apiState().current();
        if (!now.inJob) {
            EdiabasCallGuard guard(m_api, EdiabasCallGuard::Locking::Defer);
            if (guard.tryLock()) {
                const EdiabasStateSnapshot::State read = EdiabasStateSnapshot::readFrom(m_api);
                guard.unlock();
                runner->apiState().publish(read.state, read.errorCode, read.errorText);
                now.state = read.state;
                now.errorCode = read.errorCode;
                now.errorText = read.errorText;
                now.known = true;
            }
        }
        // Another call sequence holds the API and nothing was read before: it is busy with it.
        if (now.inJob || !now.known) {
            now.state = APIBUSY;
            now.errorCode = 0;
            now.errorText.clear();
        }
        state = now.state;
        code = now.errorCode;
        text = now.errorText;
    } else {
        EdiabasCallGuard guard(m_api);
        if (guard.isRefused())
            return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
                EdiabasCallGuard::refusalText(QStringLiteral("getApiState")));
        state = m_api.state();
        code = m_api.errorCode();
        text = ScriptingAnswers::utf8(m_api.errorText());
        guard.unlock();
    }

    const QJsonObject result{{QStringLiteral("errorCode"), code},
        {QStringLiteral("errorText"), text}, {QStringLiteral("isReady"), state == APIREADY},
        {QStringLiteral("state"), state},
        {QStringLiteral("stateName"), EdiabasJson::stateName(state)}};
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("getApiState: state=") + QString::number(state) + QStringLiteral(" code=")
            + QString::number(code) + QStringLiteral(" error=") + morva::escapeForLog(text));
    if (state != APIERROR)
        return ScriptingAnswers::ok(result);
    return makeApiError(code,
        text.isEmpty() ? QStringLiteral("EDIABAS is in APIERROR state (no error text)") : text,
        result);
}

QJsonObject ScriptingEdiabas::setConfig(
    const QString &key, const QString &value, QRunnerThread *runner)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("setConfig key=") + morva::escapeForLog(key) + QStringLiteral(" value=")
            + morva::escapeForLog(value));
    if (key.isEmpty())
        return ScriptingAnswers::error(
            ScriptingAnswers::InvalidArgs, QStringLiteral("key is required"));
    // The runner's own thread runs between its jobs already: it takes the direct road. A thread
    // inside a call sequence of its own would hold the lock the runner's task waits for: it is
    // refused there as on the direct road.
    if (runner && runner->thread() != QThread::currentThread()
        && !EdiabasCallGuard::isActiveOnCurrentThread())
        return setConfigOnRunner(key, value, runner);
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
            EdiabasCallGuard::refusalText(QStringLiteral("setConfig")));
    const int rc = m_api.setConfig(key.toUtf8().constData(), value.toUtf8().constData());
    MLOG_DEBUG(ScriptingAnswers::Log, QStringLiteral("setConfig returned ") + QString::number(rc));
    return makeApiResult(QJsonObject{{QStringLiteral("key"), key},
        {QStringLiteral("success"), rc != 0}, {QStringLiteral("value"), value}});
}

QJsonObject ScriptingEdiabas::setConfigOnRunner(
    const QString &key, const QString &value, QRunnerThread *runner)
{
    // What the runner thread read in the change's call sequence; ran is false when it did not run.
    struct Applied
    {
        bool ran = false;
        bool refused = false;
        int rc = 0;
        int state = APIERROR;
        int code = 0;
        QString text;
    };
    auto promise = std::make_shared<std::promise<Applied>>();
    std::future<Applied> answer = promise->get_future();
    const QByteArray name = key.toUtf8();
    const QByteArray setting = value.toUtf8();
    const bool queued = runner->runApiTask([promise, runner, name, setting](EdiabasApi *api) {
        Applied applied;
        if (!api) {
            promise->set_value(applied);
            return;
        }
        applied.ran = true;
        EdiabasCallGuard guard(*api);
        applied.refused = guard.isRefused();
        if (!applied.refused) {
            applied.rc = api->setConfig(name.constData(), setting.constData());
            applied.state = api->state();
            if (applied.state == APIERROR) {
                applied.code = api->errorCode();
                applied.text = ScriptingAnswers::utf8(api->errorText());
            }
            guard.unlock();
            runner->apiState().publish(applied.state, applied.code, applied.text);
        }
        promise->set_value(applied);
    });
    const QString notApplied
        = QStringLiteral("setConfig not applied: the EDIABAS runner has stopped");
    if (!queued)
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy, notApplied);

    // On a thread of the process's pool the wait gives its place to other work meanwhile.
    const PoolPlaceLent lent;
    const auto deadline = std::chrono::steady_clock::now() + RunnerAnswerBound;
    while (answer.wait_for(StopLookMs) != std::future_status::ready) {
        if (EdiabasJobCall::threadStopRequested() || QCoreApplication::closingDown()
            || std::chrono::steady_clock::now() >= deadline)
            return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
                QStringLiteral("setConfig given up: stopped while waiting for the EDIABAS runner"));
    }
    const Applied applied = answer.get();
    if (!applied.ran)
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy, notApplied);
    if (applied.refused)
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
            EdiabasCallGuard::refusalText(QStringLiteral("setConfig")));
    MLOG_DEBUG(
        ScriptingAnswers::Log, QStringLiteral("setConfig returned ") + QString::number(applied.rc));
    return apiResult(QJsonObject{{QStringLiteral("key"), key},
                         {QStringLiteral("success"), applied.rc != 0},
                         {QStringLiteral("value"), value}},
        applied.state, applied.code, applied.text);
}

bool ScriptingEdiabas::openApiIfClosed()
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
    MLOG_INFO(ScriptingAnswers::Log, "EDIABAS not initialised: opening it for an outside caller");
    return EdiabasRunSequence::start(m_api);
}

QJsonObject ScriptingEdiabas::apiInit()
{
    MLOG_INFO(ScriptingAnswers::Log, "apiInit called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return ScriptingAnswers::error(ScriptingAnswers::EdiabasBusy,
            EdiabasCallGuard::refusalText(QStringLiteral("apiInit")));
    const int rc = m_api.init();
    const int state = m_api.state();
    MLOG_DEBUG(ScriptingAnswers::Log, QStringLiteral("apiInit returned ") + QString::number(rc));
    return makeApiResult(
        QJsonObject{{QStringLiteral("apiState"), state}, {QStringLiteral("success"), rc != 0}});
}

QJsonObject ScriptingEdiabas::apiEnd()
{
    MLOG_INFO(ScriptingAnswers::Log, "apiEnd called");
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return ScriptingAnswers::error(
            ScriptingAnswers::EdiabasBusy, EdiabasCallGuard::refusalText(QStringLiteral("apiEnd")));
    m_api.end();
    MLOG_DEBUG(ScriptingAnswers::Log, "apiEnd done");
    return makeApiResult(QJsonObject{{QStringLiteral("success"), true}});
}

QJsonObject ScriptingEdiabas::makeApiResult(const QJsonObject &result)
{
    const int state = m_api.state();
    if (state != APIERROR)
        return ScriptingAnswers::ok(result);
    const int code = m_api.errorCode();
    return apiResult(result, state, code, ScriptingAnswers::utf8(m_api.errorText()));
}

QJsonObject ScriptingEdiabas::apiResult(
    const QJsonObject &result, int state, int code, const QString &text)
{
    if (state != APIERROR)
        return ScriptingAnswers::ok(result);
    const QString message = text.isEmpty()
        ? QStringLiteral("EDIABAS is in APIERROR state (code %1, no text)").arg(code)
        : text;
    return makeApiError(code, message, result);
}

QJsonObject ScriptingEdiabas::makeApiError(
    int code, const QString &message, const QJsonObject &result)
{
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message},
                {QStringLiteral("state"), QStringLiteral("APIERROR")}}},
        {QStringLiteral("ok"), false}, {QStringLiteral("result"), result}};
}
