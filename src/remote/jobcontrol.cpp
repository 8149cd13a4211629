#include "remote/jobcontrol.h"

#include "remote/wsreplies.h"

#include "core/jobqueuemanager.h"
#include "core/utf8.h"
#include "scripting/runneroneshots.h"
#include "scripting/scriptcommandtable.h"

#include <algorithm>

namespace {

QJsonObject jobControlOk(const QJsonObject &result = {})
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

QJsonObject jobControlError(const char *code, const QString &message)
{
    return ScriptCommandTable::errorEnvelope(QLatin1String(code), message);
}

} // namespace

JobControl::JobControl()
    : m_manager(std::make_unique<JobQueueManager>())
{
}

JobControl::~JobControl() = default;

void JobControl::setLimits(const Limits &limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}

QJsonObject JobControl::startJob(const JobStartParams &params)
{
    QString error;
    if (!m_manager->startJob(params, &error))
        return jobControlError(WsReplies::StartFailed, error);
    return jobControlOk();
}

QJsonObject JobControl::stopJob(const QString &ecu, const QString &job)
{
    QString error;
    if (!m_manager->stopJob(ecu, job, &error))
        return jobControlError(WsReplies::StopFailed, error);
    return jobControlOk();
}

QJsonObject JobControl::listJobs()
{
    // The queue jobs scripts started (through the process-wide manager) are listed too, under
    // their script as requestor: a requestor sees every job an outside caller or a script keeps
    // running, though it stops only its own.
    QList<CJob> jobs = m_manager->getManagedJobs();
    jobs += JobQueueManager::instance()->getManagedJobs();
    return jobControlOk(QJsonObject{{QStringLiteral("jobs"), WsReplies::jobEntries(jobs)}});
}

QJsonObject JobControl::runOnce(const Requestor &who, const QString &ecu, const QString &job,
    const QString &argument, const CommandProgress &accepted)
{
    if (who.id == 0 || who.id != who.claimedId)
        return jobControlError(
            WsReplies::InvalidSocketId, QLatin1String(WsReplies::InvalidSocketIdMessage));
    QRunnerThread *runner = m_runner.load(std::memory_order_acquire);
    if (!runner)
        return jobControlError(
            WsReplies::RunnerNotReady, QLatin1String(WsReplies::RunnerNotReadyMessage));
    const QString key = PendingOneShot::key(who.id, who.requestId);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool replaces = m_pending.contains(key);
        const auto own = std::count_if(m_pending.cbegin(), m_pending.cend(),
            [&who](const PendingOneShot &pending) { return pending.socketId == who.id; });
        if (!replaces && own >= m_limits.maxPendingPerClient)
            return jobControlError(
                WsReplies::TooManyPending, QLatin1String(WsReplies::TooManyPendingMessage));
        if (m_inFlightTotal >= m_limits.maxOneShotsInFlight)
            return jobControlError(
                WsReplies::RunnerBusy, QLatin1String(WsReplies::RunnerBusyMessage));
        m_pending.insert(
            key, PendingOneShot{who.id, who.requestId, who.receivedMs + m_limits.oneShotTimeoutMs});
        ++m_inFlight[key];
        m_inFlightCount.store(++m_inFlightTotal, std::memory_order_release);
        publishPending();
    }
    // Said before the runner has it: the acknowledgement reaches the door before the result can.
    if (accepted)
        accepted(0, 1, QStringLiteral("accepted"));
    CJob once;
    once.ecuName = morva::toUtf8(ecu);
    once.jobName = morva::toUtf8(job);
    once.argument = morva::toUtf8(argument);
    once.requestorId = morva::toUtf8(QStringLiteral("ws-once-%1").arg(who.id));
    once.caller = "websocket";
    RunnerOneShots::run(runner, once, who.id, who.requestId);
    return jobControlOk();
}

bool JobControl::finishOneShot(quint64 requestor, const QString &requestId)
{
    const QString key = PendingOneShot::key(requestor, requestId);
    std::lock_guard<std::mutex> lock(m_mutex);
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
    std::lock_guard<std::mutex> lock(m_mutex);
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.removeIf(
        [requestor](const auto &entry) { return entry.value().socketId == requestor; });
    publishPending();
}

void JobControl::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
    publishPending();
}

void JobControl::publishPending()
{
    m_pendingCount.store(int(m_pending.size()), std::memory_order_release);
}
