#include "execution/qrunnerthread.h"
#include "core/utf8.h"

#include "core/externalsourceregistry.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "core/translationmgr.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobcall.h"
#include "execution/serialportfactory.h"

#include <QThread>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace {

const char *const QRunnerThreadLog = "qrunnerthread";

using morva::fromUtf8;

// Runs one job. Nothing may unwind out of the runner thread: a run that throws fails by itself.
template <typename Run> int guardedRun(CJob &job, Run run)
{
    try {
        return run();
    } catch (const std::exception &e) {
        job.errorText = std::string("run failed: ") + e.what();
        MLOG_ERROR(QRunnerThreadLog,
            QStringLiteral("%1 %2: %3")
                .arg(fromUtf8(job.ecuName), fromUtf8(job.jobName), fromUtf8(job.errorText)));
    }
    return QRunnerThread::RunFailedErrorCode;
}

} // namespace

QRunnerThread::QRunnerThread(bool simulation)
    : QRunnerThread(simulation, EdiabasApi::library(), SerialPortFactory::system())
{
}

QRunnerThread::QRunnerThread(bool simulation, EdiabasApi &api, SerialPortFactory &ports)
    : m_runner(api, ports)
    , m_api(api)
{
    m_runner.setSimulation(simulation);
    m_queue = JobQueue::instance();
    if (!m_queue) {
        MLOG_FATAL(QRunnerThreadLog, "Can't instantiate jobqueue");
        return;
    }
    // Direct: the slots run on the thread that changed the queue and only touch locked state.
    connect(m_queue, &JobQueue::statusChanged, this, &QRunnerThread::onJobQueueStatusChanged,
        Qt::DirectConnection);
    connect(m_queue, &JobQueue::statusChanged, &m_runner, &CRunner::onJobQueueStatusChanged,
        Qt::DirectConnection);
}

QRunnerThread::~QRunnerThread()
{
    m_stopped.store(true);
    MLOG_DEBUG(QRunnerThreadLog, "~QRunnerThread()");
    unpause();
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_workCondition.notify_all();
    }
    MLOG_DEBUG(QRunnerThreadLog, "~QRunnerThread() after unpause");
    failApiTasks();
}

bool QRunnerThread::pause()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    MLOG_DEBUG(QRunnerThreadLog, QStringLiteral("pause() pauseActivated=%1").arg(m_paused));
    if (m_paused)
        return false;
    m_paused = true;
    m_pauseAsked.store(true);
    return true;
}

bool QRunnerThread::unpause()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    MLOG_DEBUG(QRunnerThreadLog, QStringLiteral("unpause() pauseActivated=%1").arg(m_paused));
    m_paused = false;
    m_pauseAsked.store(false);
    m_pauseCondition.notify_all();
    MLOG_DEBUG(QRunnerThreadLog, QStringLiteral("after wakeAll() pauseActivated=%1").arg(m_paused));
    return true;
}

bool QRunnerThread::isPaused()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    MLOG_DEBUG(QRunnerThreadLog, QStringLiteral("isPaused(),pauseActivated=%1").arg(m_paused));
    return m_paused;
}

void QRunnerThread::onJobQueueStatusChanged(JobQueue::Event event, CJob job)
{
    Q_UNUSED(job);
    const int count = m_queue->count();
    MLOG_INFO(QRunnerThreadLog,
        QStringLiteral("onJobQueueStatusChanged: event:%1, jobsCount:%2")
            .arg(int(event))
            .arg(count));
    if (event == JobQueue::JobAdded && count > 0) {
        MLOG_DEBUG(QRunnerThreadLog, "onJobQueueStatusChanged: wake up time");
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_workCondition.notify_one();
    }
}

void QRunnerThread::stop()
{
    MLOG_INFO(QRunnerThreadLog, "stop()");
    m_stopped.store(true);
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_pauseCondition.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_workCondition.notify_all();
}

void QRunnerThread::executeOneShot(CJob job, qulonglong socketId, QString requestId)
{
    OneShotJob oneShot;
    oneShot.job = std::move(job);
    oneShot.socketId = socketId;
    oneShot.requestId = requestId;
    queueOneShot(std::move(oneShot));
}

void QRunnerThread::runOnce(
    CJob job, bool allSets, OneShotJob::Done done, CommandCancellationPtr cancellation)
{
    OneShotJob oneShot;
    oneShot.job = std::move(job);
    oneShot.allSets = allSets;
    oneShot.done = std::move(done);
    // A job asked for without a cancellation of its own ends with whatever its thread runs (a
    // script's run): a stop there breaks it here.
    oneShot.cancellation
        = cancellation ? std::move(cancellation) : EdiabasJobCall::threadCancellation();
    queueOneShot(std::move(oneShot));
}

void QRunnerThread::queueOneShot(OneShotJob oneShot)
{
    {
        std::lock_guard<std::mutex> lock(m_oneShotMutex);
        MLOG_INFO(QRunnerThreadLog,
            QStringLiteral("one-shot enqueued: socketId=%1 prg=%2 job=%3 caller=%4 queueSize=%5")
                .arg(oneShot.socketId)
                .arg(fromUtf8(oneShot.job.ecuName), fromUtf8(oneShot.job.jobName),
                    fromUtf8(oneShot.job.caller))
                .arg(m_oneShots.size() + 1));
        if (oneShot.done)
            m_deliveredCount.fetch_add(1);
        m_oneShots.append(std::move(oneShot));
        m_oneShotCount.store(int(m_oneShots.size()));
    }
    wakeLoop();
}

void QRunnerThread::wakeLoop()
{
    // A paused loop serves one-shots and API tasks too: both waits are woken.
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_pauseCondition.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_workCondition.notify_one();
}

bool QRunnerThread::waitWhilePaused()
{
    // Asked before every run: no lock while the runner is not paused.
    if (!m_pauseAsked.load()) {
        if (m_pauseShown) {
            m_pauseShown = false;
            emit statusChanged(Running);
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        if (!m_paused && !m_pauseShown)
            return false;
    }
    if (!m_pauseShown) {
        m_pauseShown = true;
        emit statusChanged(Paused);
        MLOG_DEBUG(QRunnerThreadLog, "run(): going into pause wait..");
    }
    bool paused = false;
    {
        std::unique_lock<std::mutex> lock(m_pauseMutex);
        m_pauseCondition.wait(lock, [this] {
            return !m_paused || m_stopped.load() || m_deliveredCount.load() > 0
                || m_taskCount.load() > 0;
        });
        paused = m_paused && !m_stopped.load();
    }
    if (paused)
        return true;
    m_pauseShown = false;
    emit statusChanged(Running);
    MLOG_DEBUG(QRunnerThreadLog, "run(): resumed from pause");
    return false;
}

void QRunnerThread::runLoop()
{
    runQueue();
    // The end of the runner's background load of custom expressions is posted to its watcher, which
    // lives on this thread. Qt wakes the receiving thread after it has queued the event and left its
    // lock, and a thread that ends meanwhile deletes the event dispatcher being woken: this thread
    // does not go on to its end before that post is done (the load ends long before any ordinary
    // stop, so this is at once back).
    m_runner.waitForConfigLoaded();
}

void QRunnerThread::runQueue()
{
    if (!m_queue)
        return;
    MLOG_INFO(QRunnerThreadLog, ">run()");
    emit statusChanged(Running);
    MLOG_INFO(QRunnerThreadLog, "into while loop");
    // The loop waits for work only after a turn that found none: a queue that holds jobs is not
    // asked for its size (under two more locks) on every run as well.
    bool idle = true;
    while (true) {
        if (m_stopped.load())
            break;
        if (waitWhilePaused()) {
            runApiTasks();
            processOneShots(true);
            continue;
        }
        if (idle)
            waitForWork();

        runApiTasks();
        processOneShots();
        if (m_stopped.load()) {
            MLOG_DEBUG(QRunnerThreadLog, "calling break after one-shots");
            m_runner.stop();
            break;
        }

        // The next job in turn, copied straight into the object that gets published: a run costs
        // no further copy of the job, and a job removed meanwhile is not run as an empty one.
        const JobPtr job = JobPtr::create();
        idle = !m_queue->copyNextJob(*job);
        if (idle) {
            MLOG_DEBUG(QRunnerThreadLog, "<while");
            continue;
        }
        if (ExternalSourceRegistry::instance()->contains(job->ecuName)) {
            // Fed by an external source; never run here.
            morva::PauseClock::instance().pause(50);
            continue;
        }

        const bool publishedByRunner = m_runner.publishesRun(*job);
        if (publishedByRunner)
            m_apiState.jobStarted();
        const int result = guardedRun(*job, [&] { return m_runner.runAndPublish(job); });
        if (publishedByRunner)
            m_apiState.jobEnded(result, fromUtf8(job->errorText));
        if (result != 0)
            MLOG_INFO(QRunnerThreadLog,
                QStringLiteral("EDIABAS Error: %1,%2").arg(result).arg(fromUtf8(job->errorText)));
        // A run that threw was not published by the runner either.
        if (!publishedByRunner || result == RunFailedErrorCode)
            JobResultRing::instance().publish(job, result);

        if (m_stopped.load()) {
            MLOG_INFO(QRunnerThreadLog, "calling runner.stop");
            m_runner.stop();
            break;
        }
        MLOG_DEBUG(QRunnerThreadLog, "<while");
    }
    failOneShots();
    failApiTasks();
    MLOG_INFO(QRunnerThreadLog, "<run()");
}

void QRunnerThread::failOneShots()
{
    QList<OneShotJob> left;
    {
        std::lock_guard<std::mutex> lock(m_oneShotMutex);
        left.swap(m_oneShots);
        m_oneShotCount.store(0);
        m_deliveredCount.store(0);
    }
    for (OneShotJob &oneShot : left) {
        if (!oneShot.done)
            continue; // a remote client's request times out at its server
        oneShot.job.errorText = "EDIABAS job not run: the runner stopped";
        oneShot.done(JobPtr::create(std::move(oneShot.job)), StoppedErrorCode, ResultList());
    }
}

bool QRunnerThread::runApiTask(ApiTask task)
{
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        if (m_tasksClosed || m_stopped.load())
            return false;
        m_apiTasks.append(std::move(task));
        m_taskCount.store(int(m_apiTasks.size()));
    }
    wakeLoop();
    return true;
}

void QRunnerThread::runApiTasks()
{
    if (m_taskCount.load() == 0)
        return;
    QList<ApiTask> tasks;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        tasks.swap(m_apiTasks);
        m_taskCount.store(0);
    }
    for (ApiTask &task : tasks)
        task(&m_api);
}

void QRunnerThread::failApiTasks()
{
    QList<ApiTask> left;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_tasksClosed = true;
        left.swap(m_apiTasks);
        m_taskCount.store(0);
    }
    for (ApiTask &task : left)
        task(nullptr);
}

void QRunnerThread::waitForWork()
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    // Asked again under the lock the wake-ups are sent under: a job added after the empty turn
    // is seen here or its wake-up reaches the wait. Every change waited for (a job added, a
    // one-shot, an API task, a stop) is signalled under it, so an idle runner sleeps until then.
    while (m_queue->count() == 0) {
        if (m_stopped.load() || m_oneShotCount.load() > 0 || m_taskCount.load() > 0)
            break;
        MLOG_DEBUG(QRunnerThreadLog, "Waiting for jobs...");
        m_workCondition.wait(lock);
    }
}

void QRunnerThread::processOneShots(bool paused)
{
    // Asked before every run: no lock while there is nothing to do (the counts are stored with
    // every change of the list, under its lock).
    if ((paused ? m_deliveredCount : m_oneShotCount).load() == 0)
        return;
    while (true) {
        OneShotJob oneShot;
        {
            std::lock_guard<std::mutex> lock(m_oneShotMutex);
            // A paused runner holds the remote clients' requests: they wait for the queue's start.
            qsizetype next = 0;
            while (paused && next < m_oneShots.size() && !m_oneShots.at(next).done)
                ++next;
            if (next >= m_oneShots.size())
                return;
            oneShot = m_oneShots.takeAt(next);
            if (oneShot.done)
                m_deliveredCount.fetch_sub(1);
            m_oneShotCount.store(int(m_oneShots.size()));
        }
        // A cancel while the job runs breaks it with apiBreak: the EDIABAS wait on this thread
        // looks at a stop flag of this run's own, so a cancel that comes late (its callback taken
        // just before forget) sets a flag no later run looks at.
        std::shared_ptr<std::atomic<bool>> broken;
        int breakId = 0;
        if (oneShot.cancellation) {
            broken = std::make_shared<std::atomic<bool>>(false);
            breakId = oneShot.cancellation->onCancelled([broken] { broken->store(true); });
        }
        if (broken && broken->load()) {
            // Its caller went away: nothing ran, nothing is published.
            oneShot.cancellation->forget(breakId);
            oneShot.job.errorText = "EDIABAS job not run: its caller cancelled it";
            JobPtr job = JobPtr::create(std::move(oneShot.job));
            if (oneShot.done)
                oneShot.done(job, StoppedErrorCode, {});
            else
                emit oneShotFinished(
                    oneShot.socketId, oneShot.requestId, std::move(job), StoppedErrorCode);
            continue;
        }
        if (broken)
            EdiabasJobCall::setThreadStopFlag(broken.get());
        MLOG_INFO(QRunnerThreadLog,
            QStringLiteral("processOneShots: socketId=%1 prg=%2 job=%3")
                .arg(oneShot.socketId)
                .arg(fromUtf8(oneShot.job.ecuName), fromUtf8(oneShot.job.jobName)));
        // Run and published like a job of the queue: once, whichever path runs it.
        const JobPtr job = JobPtr::create(std::move(oneShot.job));
        ResultList sets;
        const bool publishedByRunner = m_runner.publishesRun(*job);
        if (publishedByRunner)
            m_apiState.jobStarted();
        const int result = guardedRun(
            *job, [&] { return m_runner.runOnce(job, oneShot.allSets ? &sets : nullptr); });
        if (broken) {
            EdiabasJobCall::setThreadStopFlag(nullptr);
            oneShot.cancellation->forget(breakId);
        }
        if (publishedByRunner)
            m_apiState.jobEnded(result, fromUtf8(job->errorText));
        if (result != 0)
            MLOG_INFO(QRunnerThreadLog,
                QStringLiteral("OneShot EDIABAS Error: %1,%2")
                    .arg(result)
                    .arg(fromUtf8(job->errorText)));
        if (!publishedByRunner || result == RunFailedErrorCode)
            JobResultRing::instance().publish(job, result);
        if (oneShot.done) {
            // A run that EDIABAS did not make (serial, simulated) has its one set of results.
            if (oneShot.allSets && !publishedByRunner && result == 0)
                sets.insert(1, QList<CJobResult>(job->results.begin(), job->results.end()));
            oneShot.done(job, result, sets);
            continue;
        }
        // The published job is never written again: the client's answer is a translated copy.
        CJob answer = *job;
        if (TranslationMgr *translator = TranslationMgr::instance())
            translator->translateJob(answer);
        emit oneShotFinished(
            oneShot.socketId, oneShot.requestId, JobPtr::create(std::move(answer)), result);
    }
}
