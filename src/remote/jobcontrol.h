#pragma once
// What outside requestors (WebSocket clients and phones) do with jobs, as the command table's
// WebSocket rows ask it through the command bus (RequestorJobs): start and stop queue jobs through
// a job manager of its own, which remembers what they started, and run one job once through the
// runner, with the bookkeeping of every such run: pending for its requestor until the result is
// sent, counted as handed to the runner until the result is back, answered with a time-out at its
// deadline. Whether a job may run at all was decided before, by the bus (the one decision of
// every door); ECU and job names were checked there too. The runner is only a handle here: its
// one-shot queue is reached through RunnerOneShots.
//
// Bounds: at most maxPendingPerClient one-shots of one requestor wait for their result, and at
// most maxOneShotsInFlight of all requestors are with the runner; a one-shot past either is
// refused and never reaches the runner. A request id a requestor uses again replaces its pending
// entry: the first result that comes back answers it, a later one finds nothing to answer.
//
// Any thread: the bus's threads call the RequestorJobs operations, the owner's thread the rest;
// one mutex keeps the tables.

#include "core/cjob.h"
#include "remote/pendingoneshot.h"
#include "scripting/requestorjobs.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class JobQueueManager;
class QRunnerThread;

class JobControl : public RequestorJobs
{
public:
    struct Limits
    {
        int maxPendingPerClient = 16;
        int maxOneShotsInFlight = 64;
        int oneShotTimeoutMs = 60000;
    };

    JobControl();
    ~JobControl() override;
    JobControl(const JobControl &) = delete;
    JobControl &operator=(const JobControl &) = delete;

    void setLimits(const Limits &limits);
    // The runner of the one-shots; null until there is one.
    void setRunner(QRunnerThread *runner) { m_runner.store(runner, std::memory_order_release); }

    // RequestorJobs. Errors carry the WebSocket server's codes (WsReplies).
    QJsonObject startJob(const JobStartParams &params) override;
    QJsonObject stopJob(const QString &ecu, const QString &job) override;
    // The jobs the manager started, then those scripts started (JobQueueManager::instance).
    QJsonObject listJobs() override;
    QJsonObject runOnce(const Requestor &who, const QString &ecu, const QString &job,
        const QString &argument, const CommandProgress &accepted) override;

    // A result came back from the runner; true when its requestor still waits for it (the entry
    // is gone then), false when the request timed out or its requestor went.
    bool finishOneShot(quint64 requestor, const QString &requestId);
    // The one-shots whose deadline is at or before nowMs, taken out.
    QList<PendingOneShot> takeExpired(qint64 nowMs);
    // The requestor went: its pending one-shots are dropped (their results find nothing).
    void forget(quint64 requestor);
    // Every pending one-shot dropped, none answered.
    void clear();
    bool hasPending() const { return pendingCount() > 0; }

    int pendingCount() const { return m_pendingCount.load(std::memory_order_acquire); }
    int inFlightCount() const { return m_inFlightCount.load(std::memory_order_acquire); }

private:
    // Under m_mutex.
    void publishPending();

    const std::unique_ptr<JobQueueManager> m_manager;
    std::atomic<QRunnerThread *> m_runner{nullptr};
    mutable std::mutex m_mutex;
    Limits m_limits;
    QHash<QString, PendingOneShot> m_pending;
    // Handed to the runner per key, until their result comes back.
    QHash<QString, int> m_inFlight;
    int m_inFlightTotal = 0;
    std::atomic<int> m_pendingCount{0};
    std::atomic<int> m_inFlightCount{0};
};
