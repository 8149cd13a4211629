#pragma once
// Runs the job queue: on a thread of its own (runLoop keeps it) it takes the queued jobs round
// robin and runs each through its CRunner, one-shot jobs of callers outside the queue first (those
// handed with their own delivery also while the queue is paused), and reports running (2) and paused (3). Every run, a one-shot's
// too, is published to the result ring once. pause/unpause/isPaused/stop/executeOneShot/runOnce
// are called directly from other threads; the signals and deliveries come on the runner thread.
// It keeps the snapshot of EDIABAS's state that callers read instead of waiting for the API's lock,
// and runs the short API tasks they hand it (a configuration change) between two jobs.

#include "core/cjob.h"
#include "execution/crunner.h"
#include "core/jobqueue.h"
#include "execution/ediabasstatesnapshot.h"
#include "execution/oneshotjob.h"

#include <QList>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <log4cplus/logger.h>

class EdiabasApi;
class SerialPortFactory;

class QRunnerThread : public QObject
{
    Q_OBJECT
public:
    enum Status { Running = 2, Paused = 3 };
    // Result code of a run that failed inside the program (memory ran out): that run fails, the
    // thread goes on with the next.
    static constexpr int RunFailedErrorCode = 996;
    // Result code of a one-shot the runner stopped before it ran.
    static constexpr int StoppedErrorCode = 995;

    explicit QRunnerThread(bool simulation);
    // The runner talks to api and opens ports from ports (tests); both outlive this object.
    QRunnerThread(bool simulation, EdiabasApi &api, SerialPortFactory &ports);
    ~QRunnerThread() override;

    // False when already paused. A running job finishes first; the loop pauses at its next turn.
    bool pause();
    bool unpause();
    bool isPaused();

    // The embedded runner, for the owner's wiring (its signals) and settings.
    CRunner &runner() { return m_runner; }

    // EDIABAS's state as this runner's jobs left it: busy while one runs. Any thread.
    EdiabasStateSnapshot &apiState() { return m_apiState; }

    // A short call sequence on the runner's API, run on the runner thread between two jobs (also
    // while paused) with api set, or with api null when the runner stops before it ran. The task
    // takes the API's lock itself. False, and task not kept, when the runner has stopped already.
    // Any thread.
    using ApiTask = std::function<void(EdiabasApi *api)>;
    bool runApiTask(ApiTask task);

signals:
    void statusChanged(int status);
    void oneShotFinished(qulonglong socketId, QString requestId, JobPtr job, int result);

public slots:
    void onJobQueueStatusChanged(JobQueue::Event event, CJob job);
    void runLoop();
    void stop();
    void executeOneShot(CJob job, qulonglong socketId, QString requestId);

public:
    // Queues job on the one-shot lane; done gets it on the runner thread once it ran and was
    // published (or, with StoppedErrorCode, when the runner stops first). Any thread.
    // cancellation: see OneShotJob; none given, the calling thread's
    // (EdiabasJobCall::threadCancellation).
    void runOnce(CJob job, bool allSets, OneShotJob::Done done,
        CommandCancellationPtr cancellation = nullptr);

private:
    void runQueue();
    // Runs the queued one-shots; while paused only those handed with their own delivery.
    void processOneShots(bool paused = false);
    void queueOneShot(OneShotJob oneShot);
    // Wakes the loop from either wait: work came.
    void wakeLoop();
    // Blocks while paused, until unpaused, stopped or a one-shot comes; true when it is still
    // paused (only one-shots may run then).
    bool waitWhilePaused();
    // Answers the one-shots left when the loop ends.
    void failOneShots();
    void runApiTasks();
    // Hands the tasks left when the loop ends their null API, and refuses further ones.
    void failApiTasks();
    // Blocks while the queue is empty, until a job or a one-shot comes, a stop is asked or 500 ms
    // have passed.
    void waitForWork();

    CRunner m_runner;
    EdiabasApi &m_api;
    EdiabasStateSnapshot m_apiState;
    std::atomic<bool> m_stopped{false};
    JobQueue *m_queue = nullptr;
    // Standard mutexes and conditions: ThreadSanitizer follows their waits, which it cannot do
    // for QWaitCondition.
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseCondition;
    std::mutex m_workMutex;
    std::condition_variable m_workCondition;
    bool m_paused = true;
    // Mirrors m_paused (stored under m_pauseMutex with every change) so the loop's check before
    // each run needs no lock.
    std::atomic<bool> m_pauseAsked{true};
    // Paused (3) was reported and Running (2) not since; the runner thread's own.
    bool m_pauseShown = false;
    QList<OneShotJob> m_oneShots;
    std::mutex m_oneShotMutex;
    // Mirror m_oneShots' size, and how many of them have their own delivery, so the loop's checks
    // need no lock.
    std::atomic<int> m_oneShotCount{0};
    std::atomic<int> m_deliveredCount{0};
    std::mutex m_taskMutex;
    QList<ApiTask> m_apiTasks;
    bool m_tasksClosed = false;
    // Mirrors m_apiTasks' size, as m_oneShotCount does the one-shots'.
    std::atomic<int> m_taskCount{0};
};
