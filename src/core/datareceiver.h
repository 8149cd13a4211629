#pragma once
// Feeds one consuming window with finished jobs: reads the result stream as a view (RingReader,
// following one time base: the live runs unless the window is turned to a played log, and never
// both), drains it on a timer that sleeps while the stream is quiet (RingDrainClock), keeps the
// jobs of the window's job
// (all jobs when none is set), keeps the global job receiver current when a job changes shape, and calls the window's handler with each job in the
// user's unit system (unless the handler keeps them as measured), telling it when the units of a
// job's results changed. Lives on the shared
// worker thread; setJob, setStopped, startRingDrain, stopRingDrain and getLastJob may be called
// from the GUI thread. Destroying it retires its cursor, so a closed window costs the ring nothing.

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "core/perftimer.h"
#include "core/ringreader.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <string>
#include <vector>

class DataReceiverJobHandler;
class RingDrainClock;

class DataReceiver : public QObject
{
    Q_OBJECT

public:
    explicit DataReceiver(DataReceiverJobHandler &handler, QObject *parent = nullptr);
    ~DataReceiver() override;

    // Only jobs whose getName() equals job->getName() pass from now on; null changes nothing.
    // Call it before the receiver starts draining.
    void setJob(CJob *job);
    void setStopped(bool stopped);

    // The last accepted job (any status) as the window was handed it, in the user's units; empty
    // before the first. Any thread.
    JobPtr getLastJob() const;
    int getLastStatus() const;
    // Jobs accepted by the filter since construction, whatever their status. Any thread.
    quint64 receivedCount() const { return m_received.load(std::memory_order_acquire); }
    // Jobs (of any name) the drain lost by falling more than a ring's lap behind; each loss is
    // handed to the handler (handleJobsSkipped) and said in the log. Any thread.
    quint64 lostCount() const { return m_reader.lost(); }

    // The ring of live runs to drain, with no played lane; the process's lanes unless a test sets
    // others before startRingDrain.
    void setRing(JobResultRing *ring);
    void setLanes(ResultLanes lanes);

    // The time base the window follows from now on: PlayedPolicy::liveBase() (the default) or a
    // played log's. Before the first job of the new base the handler hears of it
    // (onTimeBaseChanged). Any thread.
    void setTimeBase(const QString &timeBase);
    QString timeBase() const;

    int drainInterval() const { return m_interval.load(std::memory_order_relaxed); }
    bool isDraining() const { return m_draining.load(std::memory_order_acquire); }

    // Where a feed that shows nothing stopped: the drains run (timer ticks), the jobs read from
    // the ring (any name) and accepted, when the last drain ended, and the cursor's next index
    // beside the ring's head as that drain left them (next below head: jobs wait in the ring).
    // Any thread; each figure is read on its own, so they may be a drain apart.
    struct DrainState
    {
        bool timerRunning = false;
        bool stopped = false; // stopRingDrain was called
        quint64 drains = 0;
        quint64 read = 0;
        quint64 accepted = 0;
        quint64 lost = 0;
        qint64 msSinceLastDrain = -1; // -1: no drain has ended yet
        quint64 nextIndex = 0;
        quint64 head = 0; // the ring's head now
    };
    DrainState drainState() const;
    // The same in one line, for a log or a failure message.
    QString drainReport() const;

public slots:
    // Subscribes to the ring and starts draining every intervalMs on the receiver's own thread.
    // Only the first call has an effect; after stopRingDrain nothing restarts it.
    void startRingDrain(int intervalMs = 100);
    // Final. When it returns, no drain is running and none will start. While it waits for a drain
    // in progress it delivers the queued calls posted to the caller's thread, so a handler that
    // waits for that thread (a blocking queued call to the GUI) cannot hold it up for ever.
    void stopRingDrain();
    void drainRingBuffer();
    // played: the job comes from the played lane (the window follows a log).
    void onJobFinished(JobPtr argJob, int result, bool played = false);

private:
    void startTimerHere(int intervalMs);
    void stopTimerHere();
    void applyTimeBase(RingReader::Turn &turn);

    JobPtr m_lastJob;
    int m_lastStatus = 0;
    mutable QMutex m_mutex;
    CJob m_filterJob;
    QString m_filterName;
    bool m_filterSet = false;
    QHash<QString, qint64> m_resultCounts;
    // Per job name, the units its results were last handed over in, and the unit system's
    // generation they were last compared at. Receiver's thread.
    struct SeenUnits
    {
        quint64 generation = 0;
        std::vector<std::string> units;
    };
    static std::vector<std::string> unitsOf(const CJob &job);
    QHash<QString, SeenUnits> m_seenUnits;
    DataReceiverJobHandler &m_handler;
    std::atomic<bool> m_stopped{false};
    PerfTimer m_jobTimer;
    PerfTimer m_drainTimerStats;
    RingDrainClock *m_drainClock; // child: it moves to the receiver's thread with it
    RingReader m_reader; // subscribed on the caller's thread, read on the receiver's
    QString m_timeBase; // the base asked for, under m_mutex
    std::atomic<bool> m_subscribed{false};
    std::atomic<bool> m_drainStopped{false};
    std::atomic<bool> m_draining{false};
    std::atomic<int> m_interval{0};
    std::atomic<quint64> m_received{0};
    std::atomic<quint64> m_drains{0};
    std::atomic<quint64> m_read{0};
    std::atomic<qint64> m_lastDrainEndMs{-1}; // on the steady clock
    std::atomic<quint64> m_nextIndex{0};
    qint64 m_lastJobTime = 0; // execution time of the last job drained, receiver's thread
};
