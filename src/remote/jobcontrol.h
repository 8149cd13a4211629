#pragma once
// What outside requestors (WebSocket clients and phones) do with jobs: start and stop queue jobs
// through a job manager of their own, which remembers what they started, and run one job once
// through the runner, with the bookkeeping of every such run: pending for its requestor until the
// result is sent, counted as handed to the runner until the result is back, answered with a
// time-out at its deadline. Which jobs may run at all is the owner's decision (mayRun), asked
// before anything is started. The runner is only a handle here: its one-shot queue is reached
// through RunnerOneShots. Lives on its owner's thread; the counts and setRunner are for any
// thread.
//
// Bounds: at most maxPendingPerClient one-shots of one requestor wait for their result, and at
// most maxOneShotsInFlight of all requestors are with the runner; a one-shot past either is
// refused and never reaches the runner. A request id a requestor uses again replaces its pending
// entry: the first result that comes back answers it, a later one finds nothing to answer.
//
// ECU and job names: a job name the command table would refuse is never allowed (mayRun), and an
// ECU name it would refuse fails a start and a one-shot with the table's reason, before the queue
// or the runner sees either.

#include "core/cjob.h"
#include "core/jobstartparams.h"
#include "remote/pendingoneshot.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class JobQueueManager;
class QRunnerThread;
struct CommandGrants;

class JobControl
{
public:
    struct Limits
    {
        int maxPendingPerClient = 16;
        int maxOneShotsInFlight = 64;
        int oneShotTimeoutMs = 60000;
    };

    enum class Verdict {
        Accepted,
        Failed,
        JobNotAllowed,
        RunnerNotReady,
        TooManyPending,
        RunnerBusy
    };

    // manager: the queue starts and stops go through it (the owner keeps it). mayRun: whether the
    // command of that word (WsMessage::commandWord: "startjob", "runjobonce") may start a job of
    // that name for these requestors.
    JobControl(JobQueueManager *manager,
        std::function<bool(const QString &command, const QString &job)> mayRun);

    // Whether an outside requestor's command may start the job: the decision of the command's row
    // of the command table (ScriptCommandTable::findWebSocket), the one safety decision of every
    // outside caller, with the WebSocket server's grants (its allow-all-jobs setting). A command
    // without a row never runs.
    static bool mayRun(const QString &command, const QString &jobName, const CommandGrants &grants);

    void setLimits(const Limits &limits) { m_limits = limits; }
    // The runner of the one-shots; null until there is one. Any thread.
    void setRunner(QRunnerThread *runner) { m_runner.store(runner, std::memory_order_release); }

    // Failed with *error set by the job manager.
    Verdict startJob(const JobStartParams &params, QString *error);
    Verdict stopJob(const QString &prg, const QString &job, QString *error);
    // The jobs the manager started, then those scripts started (JobQueueManager::instance).
    QList<CJob> managedJobs() const;

    // Checks a one-shot of requestor under requestId and, when Accepted, records it as pending
    // until nowMs plus the time-out. It reaches the runner only through runOneShot. Failed, with
    // *error set, for an ECU name that is refused.
    Verdict admitOneShot(quint64 requestor, const QString &requestId, const QString &prg,
        const QString &job, qint64 nowMs, QString *error);
    // Hands an admitted one-shot to the runner.
    void runOneShot(quint64 requestor, const QString &requestId, const QString &prg,
        const QString &job, const QString &arg);
    // A result came back from the runner; true when its requestor still waits for it (the entry
    // is gone then), false when the request timed out or its requestor went.
    bool finishOneShot(quint64 requestor, const QString &requestId);
    // The one-shots whose deadline is at or before nowMs, taken out.
    QList<PendingOneShot> takeExpired(qint64 nowMs);
    // The requestor went: its pending one-shots are dropped (their results find nothing).
    void forget(quint64 requestor);
    // Every pending one-shot dropped, none answered.
    void clear();
    bool hasPending() const { return !m_pending.isEmpty(); }

    // Any thread.
    int pendingCount() const { return m_pendingCount.load(std::memory_order_acquire); }
    int inFlightCount() const { return m_inFlightCount.load(std::memory_order_acquire); }

private:
    void publishPending();

    JobQueueManager *m_manager;
    std::function<bool(const QString &, const QString &)> m_mayRun;
    Limits m_limits;
    std::atomic<QRunnerThread *> m_runner{nullptr};
    QHash<QString, PendingOneShot> m_pending;
    // Handed to the runner per key, until their result comes back.
    QHash<QString, int> m_inFlight;
    int m_inFlightTotal = 0;
    std::atomic<int> m_pendingCount{0};
    std::atomic<int> m_inFlightCount{0};
};
