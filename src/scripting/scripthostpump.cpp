#include "scripting/scripthostpump.h"

#include "scripting/jobrunner.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scripthandover.h"
#include "scripting/scripthost.h"
#include "scripting/scripthostpool.h"
#include "scripting/scriptthread.h"

#include "core/morvalog.h"
#include "execution/ediabasjobcall.h"

#include <QThread>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

const char *const ScriptHostPumpLog = "scripting";

using morva::scripting::emitHandedOver;
using morva::scripting::threadId;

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

ScriptHostPump::ScriptHostPump(
    ScriptThread &thread, ScriptingService &service, JobRunner &jobRunner)
    : m_thread(thread)
    , m_service(service)
    , m_jobRunner(jobRunner)
    , m_setup(hostSetup(thread.m_memoryLimit))
    , m_memoryText(QStringLiteral("%1 (limit %2 MB)")
                       .arg(ScriptThread::MemoryLimitText)
                       .arg(thread.m_memoryLimit >> 20))
{
    m_jobRunner.setHostCallbackForwarder([this](quint64 id, const QString &text) {
        if (m_host
            && m_host->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("callback")},
                {QStringLiteral("id"), double(id)}, {QStringLiteral("text"), text}})) {
            m_activity = Activity::Callbacks;
            ++m_callbacksRunning;
        }
    });
}

ScriptHostPump::~ScriptHostPump()
{
    m_jobRunner.setHostCallbackForwarder(nullptr);
    m_host.reset();
}

void ScriptHostPump::run()
{
    while (!m_thread.isInterruptionRequested()) {
        takeHostIfNone();
        // Answers that came while the thread waited.
        if (m_host && !sendAnswers()) {
            m_host->kill();
            continue;
        }
        if (!startWhatIsDue())
            continue;
        if (m_refillDue && m_hostReady && m_activity == Activity::Idle) {
            m_refillDue = false;
            ScriptHostPool::instance().refill();
            continue;
        }
        pollfd fds[2]
            = {{m_thread.m_wake, POLLIN, 0}, {m_host ? m_host->channel() : -1, POLLIN, 0}};
        const int ready = waitForHost(fds);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            quint64 count;
            [[maybe_unused]] const ssize_t n = ::read(m_thread.m_wake, &count, sizeof count);
        }
        bool ended = false;
        bool killed = false;
        if (m_host && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            ended = readHost();
        if (m_host && m_activity != Activity::Idle && m_wait.killDue()) {
            MLOG_WARN(ScriptHostPumpLog,
                QStringLiteral("the script host did not stop within %1 ms; it is killed")
                    .arg(ScriptThread::StopAnswerMs));
            m_host->kill();
            ended = true;
            killed = true;
        }
        if (ended && m_host)
            hostEnded(killed);
    }
}

void ScriptHostPump::takeHostIfNone()
{
    if (m_host || m_failedStarts >= 2)
        return;
    m_host = ScriptHostPool::instance().take(m_setup, &m_startFailure);
    // After a host ended, the pool is refilled now: the next runner's start must not wait for
    // this one's next script.
    if (std::exchange(m_replaceNow, false))
        ScriptHostPool::instance().refill();
    else
        m_refillDue = true;
    setHostReady(false);
    m_frames = ScriptHostFrames();
    if (!m_host) {
        ++m_failedStarts;
        MLOG_ERROR(ScriptHostPumpLog, m_startFailure);
    }
}

void ScriptHostPump::setHostReady(bool ready)
{
    m_hostReady = ready;
    std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
    m_thread.m_hostReady = ready;
}

bool ScriptHostPump::startWhatIsDue()
{
    bool stopNow = false;
    bool deliver = false;
    QString script;
    {
        std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
        stopNow = m_thread.m_stopAsked && !m_stopSent && m_activity != Activity::Idle;
        if (m_activity == Activity::Idle) {
            deliver = std::exchange(m_thread.m_asyncFinished, false) && m_hostReady;
            if (!deliver && (m_hostReady || !m_host))
                script.swap(m_thread.m_pendingScript);
        }
    }
    if (stopNow && m_host) {
        m_host->interrupt();
        m_stopSent = true;
        m_wait.setKillDeadline(ScriptThread::StopAnswerMs);
    }
    if (deliver) {
        setRunning(true);
        m_jobRunner.deliverFinishedRuns();
        if (m_activity == Activity::Idle)
            setRunning(false);
        return true;
    }
    if (script.isEmpty())
        return true;
    ++m_number;
    MLOG_INFO(ScriptHostPumpLog,
        QStringLiteral("Executing script #%1 (%2 chars) on thread %3")
            .arg(m_number)
            .arg(script.size())
            .arg(threadId()));
    if (!m_host) {
        report(true, m_startFailure);
        return false;
    }
    setRunning(true);
    m_activity = Activity::Script;
    // The grants each of its calls is decided with, as the settings give them now.
    m_thread.m_grants = CommandSafety::grantsFromSettings(
        m_thread.m_recordingServiceCalls ? CommandCaller::RemoteScript : CommandCaller::Console);
    if (m_thread.m_processorBudgetMs > 0
        && !m_host->limitProcessorTime(m_thread.m_processorBudgetMs))
        MLOG_WARN(ScriptHostPumpLog, "the script host's processor-time bound was refused");
    QJsonObject run{
        {QStringLiteral("type"), QStringLiteral("run")}, {QStringLiteral("code"), script}};
    if (const qint64 bound = m_thread.m_outputBound; bound > 0)
        run.insert(QStringLiteral("outputBytes"), double(bound));
    m_host->send(run);
    if (std::exchange(m_refillDue, false))
        ScriptHostPool::instance().refill();
    return true;
}

void ScriptHostPump::setRunning(bool running)
{
    // Each run (a script, or the callbacks of finished asynchronous runs) has a cancellation of
    // its own, which a stop cancels: the jobs it hands to the runner carry it.
    CommandCancellationPtr cancellation
        = running ? std::make_shared<CommandCancellation>() : nullptr;
    EdiabasJobCall::setThreadCancellation(cancellation);
    // The queue jobs the run started end with it, unless kept.
    if (!running)
        m_jobRunner.endHeadlessJobs();
    std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
    m_thread.m_running = running;
    m_thread.m_cancellation = std::move(cancellation);
    if (!running) {
        m_thread.m_stopAsked = false;
        m_thread.m_stopping = false;
        m_jobRunner.setRefusingRuns(false);
    }
}

bool ScriptHostPump::sendAnswers()
{
    QList<std::pair<quint64, QJsonObject>> answers;
    {
        std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
        answers.swap(m_thread.m_answers);
    }
    for (const auto &[id, answer] : answers) {
        if (!m_host || !m_host->sendFrame(ScriptHostFrames::encodeAnswer(id, answer)))
            return false;
    }
    if (!answers.isEmpty())
        m_wait.answered();
    return true;
}

bool ScriptHostPump::stopAsked() const
{
    std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
    return m_thread.m_stopAsked;
}

int ScriptHostPump::waitForHost(pollfd *fds)
{
    int ready = 0;
    if (m_wait.startLook(m_activity != Activity::Idle)) {
        do
            ready = ::poll(fds, 2, 0);
        while (ready == 0 && m_wait.looking());
        m_wait.lookFound(ready != 0);
    }
    if (ready == 0)
        ready = ::poll(fds, 2, m_wait.sleepMs());
    return ready;
}

bool ScriptHostPump::readHost()
{
    bool ended = readChannel();
    while (std::optional<ScriptHostFrames::Message> message = m_frames.take()) {
        if (!handle(*message)) {
            ended = true;
            break;
        }
    }
    if (!sendAnswers())
        ended = true;
    if (!m_frames.fault().isEmpty()) {
        MLOG_ERROR(ScriptHostPumpLog,
            QStringLiteral("script host sent %1; it is ended").arg(m_frames.fault()));
        m_host->kill();
        ended = true;
    }
    return ended;
}

bool ScriptHostPump::readChannel()
{
    char buffer[65536];
    // A host that writes as fast as this reads is read a few buffers a turn: its messages are
    // handled in between, so what waits here stays small, and a stop or a deadline is looked at
    // every turn.
    for (int reads = 0; reads < MaxReadsPerTurn; ++reads) {
        const ssize_t n = ::read(m_host->channel(), buffer, sizeof buffer);
        if (n > 0) {
            m_frames.feed(buffer, n);
            // A short read took all there was; the next poll tells of more (or of the end)
            // without a read that only finds nothing.
            if (size_t(n) < sizeof buffer)
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0 || errno != EAGAIN;
    }
    return false;
}

bool ScriptHostPump::handle(const ScriptHostFrames::Message &message)
{
    if (message.kind == ScriptHostFrames::Message::Kind::Call) {
        const quint64 id = message.id;
        ScriptThread &thread = m_thread;
        thread.serveCall(message.target, message.method, message.arguments, m_service, m_jobRunner,
            [&thread, id](QJsonObject answer) {
                {
                    std::lock_guard<std::mutex> lock(thread.m_pendingMutex);
                    thread.m_answers.append({id, std::move(answer)});
                }
                // Served here, it is sent once this round's messages are read; from another
                // thread it wakes this one.
                if (QThread::currentThread() != &thread)
                    thread.wake();
            });
        return true;
    }
    if (message.kind != ScriptHostFrames::Message::Kind::Object) {
        MLOG_ERROR(ScriptHostPumpLog, "script host sent an answer; it is ended");
        m_host->kill();
        return false;
    }
    const QString type = message.object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("log")) {
        const QString line = message.object.value(QLatin1String("text")).toString();
        MLOG_DEBUG(
            ScriptHostPumpLog, QStringLiteral("JS console: %1").arg(morva::escapeForLog(line)));
        emitHandedOver(&m_thread, &ScriptThread::consoleOutput, line);
    } else if (type == QLatin1String("cut")) {
        emit m_thread.consoleCut(message.object.value(QLatin1String("lines")).toInteger());
    } else if (type == QLatin1String("ready")) {
        m_failedStarts = 0;
        setHostReady(true);
        if (!m_announced) {
            m_announced = true;
            emit m_thread.threadReady();
            MLOG_INFO(ScriptHostPumpLog, "ScriptThread ready");
        }
    } else if (type == QLatin1String("done")) {
        scriptDone(message.object);
    } else if (type == QLatin1String("dying")) {
        m_dying = message.object.value(QLatin1String("why")).toString();
    }
    return true;
}

void ScriptHostPump::scriptDone(const QJsonObject &done)
{
    if (done.contains(QLatin1String("cutLines")))
        emit m_thread.consoleCut(done.value(QLatin1String("cutLines")).toInteger());
    if (done.value(QLatin1String("callback")).toBool()) {
        if (--m_callbacksRunning > 0)
            return;
    } else if (done.value(QLatin1String("stopped")).toBool() || stopAsked()) {
        // Asked to stop, the script ends stopped even when its last call's answer let it finish
        // before the host saw the stop.
        report(true, ScriptThread::StoppedText);
    } else {
        report(done.value(QLatin1String("failed")).toBool(),
            done.value(QLatin1String("text")).toString());
    }
    becomeIdle();
    setRunning(false);
}

void ScriptHostPump::becomeIdle()
{
    m_activity = Activity::Idle;
    m_callbacksRunning = 0;
    m_stopSent = false;
    m_wait.clearKillDeadline();
}

void ScriptHostPump::hostEnded(bool killed)
{
    const QString how = m_host->reap();
    m_host.reset();
    if (!m_hostReady) {
        // A host that cannot even start is not started again and again.
        ++m_failedStarts;
        m_startFailure = QStringLiteral("the script host ended at its start: %1").arg(how);
    }
    setHostReady(false);
    m_replaceNow = true;
    MLOG_WARN(ScriptHostPumpLog, QStringLiteral("script host ended: %1").arg(how));
    if (m_activity == Activity::Script) {
        if (killed)
            report(true, ScriptThread::StoppedText);
        else if (m_dying == QLatin1String("memory"))
            report(true, m_memoryText);
        else if (m_dying == QLatin1String("processor"))
            report(true,
                QStringLiteral("%1 (the backstop of its %2 ms time-out)")
                    .arg(ScriptThread::ProcessorLimitText)
                    .arg(m_thread.m_processorBudgetMs.load()));
        else
            report(true, QStringLiteral("%1 %2").arg(ScriptThread::HostEndedText, how));
    }
    becomeIdle();
    m_dying.clear();
    {
        // Answers for a host that is gone go nowhere.
        std::lock_guard<std::mutex> lock(m_thread.m_pendingMutex);
        m_thread.m_answers.clear();
    }
    setRunning(false);
}

void ScriptHostPump::report(bool failed, const QString &text)
{
    if (failed && text == ScriptThread::StoppedText) {
        // Asked for: not a fault.
        MLOG_INFO(ScriptHostPumpLog, QStringLiteral("Script #%1 stopped on request").arg(m_number));
        emitHandedOver(&m_thread, &ScriptThread::scriptError, text);
    } else if (failed) {
        MLOG_ERROR(ScriptHostPumpLog,
            QStringLiteral("Script #%1 error: %2").arg(m_number).arg(morva::escapeForLog(text)));
        emitHandedOver(&m_thread, &ScriptThread::scriptError, text);
    } else {
        MLOG_INFO(ScriptHostPumpLog,
            QStringLiteral("Script #%1 finished, result length=%2").arg(m_number).arg(text.size()));
        emitHandedOver(&m_thread, &ScriptThread::scriptFinished, text);
    }
}
