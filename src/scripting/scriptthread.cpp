#include "scripting/scriptthread.h"

#include "scripting/commandbus.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scripthandover.h"
#include "scripting/scripthostpump.h"
#include "scripting/scriptingservice.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobcall.h"

#include <chrono>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const char *const ScriptThreadLog = "scripting";

using morva::scripting::threadId;

// The longest single sleep: a day.
constexpr double MaxSleepMs = 24.0 * 3600 * 1000;

thread_local int t_depth = 0;

} // namespace

const QString ScriptThread::StoppedText = QStringLiteral("Script stopped");
const QString ScriptThread::MemoryLimitText
    = QStringLiteral("Script stopped: out of script memory");
const QString ScriptThread::TimedOutText
    = QStringLiteral("Script stopped: it did not finish within");
const QString ScriptThread::HostEndedText = QStringLiteral("Script ended: its script host");
const QString ScriptThread::ProcessorLimitText
    = QStringLiteral("Script stopped: out of processor time");
const QString ScriptThread::NotStartedText = QStringLiteral("Script not started:");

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
    MLOG_INFO(ScriptThreadLog, QStringLiteral("ScriptThread started on thread %1").arg(threadId()));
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
    {
        ScriptHostPump pump(*this, *service, *jobRunner);
        pump.run();
        MLOG_INFO(ScriptThreadLog, "ScriptThread shutting down");
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_jobRunner = nullptr;
        m_pendingScript.clear();
        m_running = false;
    }
    EdiabasJobCall::setThreadStopFlag(nullptr);
    EdiabasJobCall::setThreadCancellation(nullptr);
    jobRunner->endHeadlessJobs();
    delete jobRunner;
    delete service;
}
