#include "remote/jobcontrol.h"

#include "remote/wsmessage.h"

#include "core/jobqueuemanager.h"
#include "core/utf8.h"
#include "scripting/commandsafety.h"
#include "scripting/runneroneshots.h"
#include "scripting/scriptcommandtable.h"

#include <algorithm>

JobControl::JobControl(JobQueueManager *manager,
    std::function<bool(const QString &command, const QString &job)> mayRun)
    : m_manager(manager)
    , m_mayRun(std::move(mayRun))
{
}

bool JobControl::mayRun(const QString &command, const QString &jobName, const CommandGrants &grants)
{
    // The same decision as every other outside caller's: a name that could reach EDIABAS as
    // something else never runs, and the command's row decides the rest (a job that may change the
    // vehicle runs only when allowed).
    if (!ScriptCommandTable::checkJobName(jobName).isEmpty())
        return false;
    const ScriptCommand *row = ScriptCommandTable::findWebSocket(command);
    if (!row)
        return false;
    CommandArguments arguments;
    arguments.job = jobName;
    return row->decide(arguments, CommandCaller::WebSocket, grants).verdict == CommandVerdict::Run;
}

namespace {

// An ECU name that could name a file elsewhere never reaches the queue or the runner.
bool jobControlEcuRefused(const QString &prg, QString *error)
{
    const QString refusal = ScriptCommandTable::checkEcuName(prg);
    if (refusal.isEmpty())
        return false;
    if (error)
        *error = refusal;
    return true;
}

} // namespace

JobControl::Verdict JobControl::startJob(const JobStartParams &params, QString *error)
{
    if (!m_mayRun(WsMessage::commandWord(WsMessage::StartJob), params.jobName))
        return Verdict::JobNotAllowed;
    if (jobControlEcuRefused(params.prgName, error))
        return Verdict::Failed;
    return m_manager->startJob(params, error) ? Verdict::Accepted : Verdict::Failed;
}

JobControl::Verdict JobControl::stopJob(const QString &prg, const QString &job, QString *error)
{
    return m_manager->stopJob(prg, job, error) ? Verdict::Accepted : Verdict::Failed;
}

QList<CJob> JobControl::managedJobs() const
{
    // The queue jobs scripts started (through the process-wide manager) are listed too, under
    // their script as requestor: a requestor sees every job an outside caller or a script keeps
    // running, though it stops only its own.
    QList<CJob> jobs = m_manager->getManagedJobs();
    if (JobQueueManager *scripts = JobQueueManager::instance(); scripts != m_manager)
        jobs += scripts->getManagedJobs();
    return jobs;
}

JobControl::Verdict JobControl::admitOneShot(quint64 requestor, const QString &requestId,
    const QString &prg, const QString &job, qint64 nowMs, QString *error)
{
    if (!m_runner.load(std::memory_order_acquire))
        return Verdict::RunnerNotReady;
    if (!m_mayRun(WsMessage::commandWord(WsMessage::RunJobOnce), job))
        return Verdict::JobNotAllowed;
    if (jobControlEcuRefused(prg, error))
        return Verdict::Failed;
    const QString key = PendingOneShot::key(requestor, requestId);
    const bool replaces = m_pending.contains(key);
    const auto own = std::count_if(m_pending.cbegin(), m_pending.cend(),
        [requestor](const PendingOneShot &pending) { return pending.socketId == requestor; });
    if (!replaces && own >= m_limits.maxPendingPerClient)
        return Verdict::TooManyPending;
    if (m_inFlightTotal >= m_limits.maxOneShotsInFlight)
        return Verdict::RunnerBusy;
    m_pending.insert(key, PendingOneShot{requestor, requestId, nowMs + m_limits.oneShotTimeoutMs});
    publishPending();
    return Verdict::Accepted;
}

void JobControl::runOneShot(quint64 requestor, const QString &requestId, const QString &prg,
    const QString &job, const QString &arg)
{
    QRunnerThread *runner = m_runner.load(std::memory_order_acquire);
    if (!runner)
        return;
    CJob once;
    once.ecuName = morva::toUtf8(prg);
    once.jobName = morva::toUtf8(job);
    once.argument = morva::toUtf8(arg);
    once.requestorId = morva::toUtf8(QStringLiteral("ws-once-%1").arg(requestor));
    once.caller = "websocket";
    ++m_inFlight[PendingOneShot::key(requestor, requestId)];
    m_inFlightCount.store(++m_inFlightTotal, std::memory_order_release);
    RunnerOneShots::run(runner, once, requestor, requestId);
}

bool JobControl::finishOneShot(quint64 requestor, const QString &requestId)
{
    const QString key = PendingOneShot::key(requestor, requestId);
    const auto flying = m_inFlight.find(key);
    if (flying != m_inFlight.end()) {
        if (--*flying <= 0)
            m_inFlight.erase(flying);
        m_inFlightCount.store(--m_inFlightTotal, std::memory_order_release);
    }
    if (!m_pending.remove(key))
        return false;
    publishPending();
    return true;
}

QList<PendingOneShot> JobControl::takeExpired(qint64 nowMs)
{
    QList<PendingOneShot> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->deadlineMs <= nowMs) {
            expired.append(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (!expired.isEmpty())
        publishPending();
    return expired;
}

void JobControl::forget(quint64 requestor)
{
    m_pending.removeIf(
        [requestor](const auto &entry) { return entry.value().socketId == requestor; });
    publishPending();
}

void JobControl::clear()
{
    m_pending.clear();
    publishPending();
}

void JobControl::publishPending()
{
    m_pendingCount.store(int(m_pending.size()), std::memory_order_release);
}
