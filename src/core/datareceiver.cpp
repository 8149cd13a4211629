#include "core/datareceiver.h"

#include "core/datareceiverjobhandler.h"
#include "core/globaljobreceiver.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/ringdrainclock.h"
#include "core/tsanannotations.h"
#include "core/unitsystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

const char *const DataReceiverLog = "datareceiver";

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DataReceiver::DataReceiver(DataReceiverJobHandler &handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_jobTimer(QStringLiteral("DataReceiver::onJobFinished"), 2000)
    , m_drainTimerStats(QStringLiteral("DataReceiver::drainRingBuffer"), 2000)
    , m_drainClock(new RingDrainClock([this] { drainRingBuffer(); }, this))
    // A view shows one time base: the live runs until the window is turned to a played log.
    , m_reader(PlayedPolicy::follow(PlayedPolicy::liveBase()), DataReceiverLog,
          QStringLiteral("The data receiver of %1")
              .arg(QLatin1String(handler.asQObject()->metaObject()->className())),
          QStringLiteral("jobs"))
    , m_timeBase(PlayedPolicy::liveBase())
{
    MLOG_DEBUG(DataReceiverLog, QStringLiteral(">DataReceiver()"));
}

DataReceiver::~DataReceiver()
{
    if (!m_drainStopped.load(std::memory_order_acquire))
        stopRingDrain();
    // Publishers stop looking at the cursors; a later window may get them again.
    if (m_subscribed.exchange(false, std::memory_order_acq_rel))
        m_reader.retire();
}

void DataReceiver::setJob(CJob *job)
{
    if (!job)
        return;
    MLOG_INFO(DataReceiverLog, QStringLiteral("DataReceiver setjob ") + job->getName());
    QMutexLocker locker(&m_mutex);
    m_filterJob = *job;
    m_filterName = job->getName();
    m_filterSet = true;
}

void DataReceiver::setStopped(bool stopped)
{
    m_stopped.store(stopped, std::memory_order_release);
}

JobPtr DataReceiver::getLastJob() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastJob;
}

int DataReceiver::getLastStatus() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastStatus;
}

DataReceiver::DrainState DataReceiver::drainState() const
{
    DrainState state;
    state.timerRunning = m_draining.load(std::memory_order_acquire);
    state.stopped = m_drainStopped.load(std::memory_order_acquire);
    state.drains = m_drains.load(std::memory_order_acquire);
    state.read = m_read.load(std::memory_order_acquire);
    state.accepted = m_received.load(std::memory_order_acquire);
    state.lost = m_reader.lost();
    const qint64 last = m_lastDrainEndMs.load(std::memory_order_acquire);
    state.msSinceLastDrain = last < 0 ? -1 : steadyMs() - last;
    state.nextIndex = m_nextIndex.load(std::memory_order_acquire);
    {
        QMutexLocker locker(&m_mutex);
        const bool live = m_timeBase == PlayedPolicy::liveBase();
        JobResultRing *lane = live ? &m_reader.lanes().live() : m_reader.lanes().played();
        state.head = lane ? lane->head() : 0;
    }
    return state;
}

QString DataReceiver::drainReport() const
{
    const DrainState state = drainState();
    return QStringLiteral("drain timer %1%2, %3 drains, %4 jobs read, %5 accepted, %6 lost, "
                          "last drain %7, ring next %8 of head %9")
        .arg(state.timerRunning ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(state.stopped ? QStringLiteral(" (stopped)") : QString())
        .arg(state.drains)
        .arg(state.read)
        .arg(state.accepted)
        .arg(state.lost)
        .arg(state.msSinceLastDrain < 0 ? QStringLiteral("never")
                                        : QStringLiteral("%1 ms ago").arg(state.msSinceLastDrain))
        .arg(state.nextIndex)
        .arg(state.head);
}

void DataReceiver::setRing(JobResultRing *ring)
{
    if (ring)
        setLanes(ResultLanes(*ring));
}

void DataReceiver::setLanes(ResultLanes lanes)
{
    QMutexLocker locker(&m_mutex);
    if (!m_subscribed.load(std::memory_order_acquire))
        m_reader.setLanes(lanes);
}

void DataReceiver::setTimeBase(const QString &timeBase)
{
    QMutexLocker locker(&m_mutex);
    m_timeBase = timeBase.isEmpty() ? PlayedPolicy::liveBase() : timeBase;
    if (!m_subscribed.load(std::memory_order_acquire)) {
        // Not reading yet: startRingDrain subscribes to this base.
        m_reader.follow(m_timeBase);
        return;
    }
    // The new base's cursor is taken now, so that nothing published after this call is missed;
    // the receiver's thread takes it over between two drains.
    std::shared_ptr<RingReader::Turn> turn = m_reader.turnTo(m_timeBase);
    locker.unlock();
    if (!turn)
        return;
    morva::tsan::postCall(this, [this, turn] { applyTimeBase(*turn); });
}

QString DataReceiver::timeBase() const
{
    QMutexLocker locker(&m_mutex);
    return m_timeBase;
}

void DataReceiver::applyTimeBase(RingReader::Turn &turn)
{
    if (m_drainStopped.load(std::memory_order_acquire))
        return; // the turn gives its cursor back as it goes
    const QString timeBase = turn.timeBase();
    const bool ticking = m_drainClock->isActive();
    m_drainClock->stop();
    m_reader.follow(turn);
    // The window's series start again (onTimeBaseChanged), never beside what the old base left
    // in them; the shape of the job stays what the window knows.
    m_lastJobTime = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_lastJob.reset();
        m_lastStatus = 0;
    }
    m_handler.onTimeBaseChanged(timeBase);
    if (ticking)
        m_drainClock->start(m_reader, m_interval.load(std::memory_order_relaxed));
}

void DataReceiver::startRingDrain(int intervalMs)
{
    if (m_drainStopped.load(std::memory_order_acquire)
        || m_subscribed.load(std::memory_order_acquire))
        return;
    // Subscribing here, on the caller's thread, means the window misses nothing published after
    // this call, even before the first tick.
    {
        QMutexLocker locker(&m_mutex);
        m_reader.subscribe();
        const std::vector<RingReader::Cursor> cursors = m_reader.cursors();
        m_nextIndex.store(
            cursors.empty() ? 0 : cursors.front().ring->nextIndex(cursors.front().cursor),
            std::memory_order_release);
        m_subscribed.store(true, std::memory_order_release);
    }
    m_interval.store(intervalMs, std::memory_order_relaxed);
    // The timer lives on the receiver's thread, so ticks neither depend on the GUI thread nor pile
    // up as queued calls when a drain takes longer than the interval.
    QMetaObject::invokeMethod(this, [this, intervalMs] { startTimerHere(intervalMs); });
}

void DataReceiver::startTimerHere(int intervalMs)
{
    if (m_drainStopped.load(std::memory_order_acquire))
        return;
    if (!m_subscribed.load(std::memory_order_acquire))
        return;
    m_drainClock->setTimerType(intervalMs < 20 ? Qt::PreciseTimer : Qt::CoarseTimer);
    m_drainClock->start(m_reader, intervalMs);
    m_draining.store(true, std::memory_order_release);
    MLOG_INFO(
        DataReceiverLog, QStringLiteral("startRingDrain started, interval=%1ms").arg(intervalMs));
}

void DataReceiver::stopRingDrain()
{
    m_drainStopped.store(true, std::memory_order_release);
    QThread *home = thread();
    if (home == QThread::currentThread() || !home || !home->isRunning()) {
        stopTimerHere();
        return;
    }
    // Wait for the receiver's thread, so that the caller may delete the receiver afterwards
    // without a drain running under its feet. Not a blocking queued call: a handler in the middle
    // of a drain may itself be waiting for a queued call to this thread, which is served here.
    auto stopped = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(this, [this, stopped] {
        stopTimerHere();
        stopped->release();
    });
    const bool serveCalls = QThread::currentThread()->eventDispatcher() != nullptr;
    while (!stopped->tryAcquire(1, serveCalls ? 5 : 50)) {
        if (serveCalls)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (!home->isRunning()) // ended meanwhile: the call will never run, nor will a drain
            break;
    }
}

void DataReceiver::stopTimerHere()
{
    m_drainClock->stop();
    m_draining.store(false, std::memory_order_release);
}

void DataReceiver::drainRingBuffer()
{
    if (!m_subscribed.load(std::memory_order_acquire)
        || m_drainStopped.load(std::memory_order_acquire))
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    RingReader::Row row;
    quint64 count = 0;
    // A stop request ends the drain between two jobs, so a stop waits for one handler at most.
    while (!m_drainStopped.load(std::memory_order_acquire) && m_reader.read(row)) {
        if (row.lost > 0) {
            const qint64 toMs = row.job ? row.job->lastExecTime : m_lastJobTime;
            m_handler.handleJobsSkipped(row.lost, m_lastJobTime > 0 ? m_lastJobTime : toMs, toMs);
        }
        if (row.job)
            m_lastJobTime = row.job->lastExecTime;
        onJobFinished(std::move(row.job), row.status, row.played);
        row = RingReader::Row();
        ++count;
        m_read.fetch_add(1, std::memory_order_release);
    }
    const std::vector<RingReader::Cursor> cursors = m_reader.cursors();
    if (!cursors.empty())
        m_nextIndex.store(
            cursors.front().ring->nextIndex(cursors.front().cursor), std::memory_order_release);
    m_lastDrainEndMs.store(steadyMs(), std::memory_order_release);
    m_drains.fetch_add(1, std::memory_order_release);
    const qint64 ns = elapsed.nsecsElapsed();
    m_drainTimerStats.record(ns);
    if (count > 0)
        MLOG_TRACE(DataReceiverLog,
            QStringLiteral("drainRingBuffer consumed count=%1 in %2 us")
                .arg(count)
                .arg(ns / 1000.0));
}

std::vector<std::string> DataReceiver::unitsOf(const CJob &job)
{
    std::vector<std::string> units;
    units.reserve(job.results.size());
    for (const CJobResult &result : job.results)
        units.push_back(result.unit);
    return units;
}

void DataReceiver::onJobFinished(JobPtr argJob, int result, bool played)
{
    if (!argJob)
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    const QString name = argJob->getName();
    MLOG_DEBUG(DataReceiverLog,
        QStringLiteral(">jobFinished,job:%1,result:%2,lastExec:%3")
            .arg(name)
            .arg(result)
            .arg(argJob->lastExecTime));

    if (m_stopped.load(std::memory_order_acquire)) {
        MLOG_DEBUG(DataReceiverLog, QStringLiteral("stopped: job=%1").arg(name));
        m_jobTimer.record(elapsed.nsecsElapsed());
        return;
    }

    {
        QMutexLocker locker(&m_mutex);
        if (m_filterSet && name != m_filterName)
            return;
    }
    // The window shows the values in the user's units, its last job among them; the global
    // receiver keeps them as measured. The generation is read first: a choice set meanwhile is
    // seen by the next job.
    const quint64 generation = UnitSystem::generation();
    const bool inUserUnits = result == 0 && !m_handler.takesMeasuredValues();
    const JobPtr shown = inUserUnits ? UnitSystem::shown(argJob) : argJob;
    {
        QMutexLocker locker(&m_mutex);
        MLOG_TRACE(DataReceiverLog, QStringLiteral(">iswindow"));
        m_lastJob = shown;
        m_lastStatus = result;
        m_received.fetch_add(1, std::memory_order_acq_rel);
    }

    if (result != 0) {
        m_handler.handleJobFailure(argJob, result);
        m_jobTimer.record(elapsed.nsecsElapsed());
        return;
    }

    const qint64 resultCount = argJob->getResultCount();
    const QString key = QString::fromStdString(argJob->jobName);
    const auto found = m_resultCounts.constFind(key);
    const bool newShape = found == m_resultCounts.constEnd() || found.value() != resultCount;
    MLOG_TRACE(DataReceiverLog,
        QStringLiteral("prev rowcount check, job:%1, newSchema:%2, cur:%3")
            .arg(name)
            .arg(newShape ? 1 : 0)
            .arg(resultCount));
    if (newShape) {
        m_resultCounts.insert(key, resultCount);
        // The registry of jobs holds what runs: a played job's shape stays with its view.
        if (!played) {
            GlobalJobReceiver *global = GlobalJobReceiver::instance();
            global->removeJob(*argJob);
            global->addJob(*argJob);
        }
        m_handler.onNewJob(*shown);
        m_seenUnits.insert(key, SeenUnits{generation, unitsOf(*shown)});
    } else if (inUserUnits) {
        SeenUnits &seen = m_seenUnits[key];
        if (seen.generation != generation) {
            // Compared only after a change of the choice, so a steady stream costs one load.
            seen.generation = generation;
            std::vector<std::string> units = unitsOf(*shown);
            if (units != seen.units) {
                seen.units = std::move(units);
                MLOG_INFO(DataReceiverLog, QStringLiteral("units of %1 changed").arg(name));
                m_handler.onUnitsChanged(*shown);
            }
        }
    }
    m_handler.handleJobResult(shown);

    MLOG_DEBUG(DataReceiverLog, QStringLiteral("<jobFinished"));
    m_jobTimer.record(elapsed.nsecsElapsed());
}
