#pragma once
// Runs one diagnostic job at a time and fills the job with the outcome: through EDIABAS
// (EdiabasRunSequence), over the serial line with raw telegrams (SerialExchange), or simulated;
// then the result post-processing (ResultPostProcessor: custom expressions, renames, units). An
// EDIABAS run is published to the result ring by runJob itself, serial and simulated runs by the
// caller. Created on the GUI thread; runJob runs on its owner's thread (the runner thread or the
// job tool's), which also takes over the serial port; onJobQueueStatusChanged and stop may come
// from others.

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "execution/blockjobcallcounter.h"
#include "execution/ecudatasolver.h"
#include "execution/ediabasrunsequence.h"
#include "execution/resultpostprocessor.h"
#include "execution/serialexchange.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <cstdint>
#include <string>

class EdiabasApi;
class EdiabasJobSimulation;
class SerialPortFactory;
class TranslationMgr;

class CRunner : public QObject
{
    Q_OBJECT
public:
    // Result codes of the runner's own, beside EDIABAS's error codes (the API client's binding
    // failure is 999).
    // The job was still busy when the wait ended (time-out or stop); it was broken off.
    static constexpr int BusyErrorCode = EdiabasRunSequence::BusyErrorCode;
    // Refused: another EDIABAS call sequence is in progress on the same thread.
    static constexpr int NestedSequenceErrorCode = EdiabasRunSequence::NestedSequenceErrorCode;
    // Serial run: the reply had an error ("Message error") or did not come ("Timeout error").
    static constexpr int SerialMessageErrorCode = 119;
    // Serial run: the port did not open.
    static constexpr int SerialPortErrorCode = 349;
    // How long a job may stay busy before the runner breaks it off.
    static constexpr int DefaultBusyTimeoutMs = 30000;

    // The EDIABAS library and the system's serial ports.
    explicit CRunner(QObject *parent = nullptr);
    // Another EDIABAS API and serial ports (tests); both outlive the runner.
    CRunner(EdiabasApi &api, SerialPortFactory &ports, QObject *parent = nullptr);
    ~CRunner() override;

    // Ends a busy wait at once (the job is then broken off and reported); never cleared. Any thread.
    void stop();

    // apiInit with the traces switched off; false when the library refused. Any thread.
    static bool startEdiabas();
    static bool startEdiabas(EdiabasApi &api);
    // apiEnd. Any thread.
    static void stopEdiabas();
    static void stopEdiabas(EdiabasApi &api);

    // Set by the owner right after construction; every run then takes the simulation path.
    void setSimulation(bool simulation) { m_simulation = simulation; }
    bool isSimulation() const { return m_simulation; }
    // True when runJob publishes this job's run to the result ring itself (the EDIABAS path);
    // the runner thread publishes the other runs of its queue jobs.
    bool publishesRun(const CJob &job) const { return !m_simulation && !job.hasTelegram(); }

    // Bound of the wait for a busy job, in ms (DefaultBusyTimeoutMs unless changed).
    void setBusyTimeout(int milliseconds) { m_busyPolicy.busyTimeoutMs = milliseconds; }
    int busyTimeout() const { return m_busyPolicy.busyTimeoutMs; }

    // The ECUs that frame their telegrams with a length byte and an additive checksum and talk at
    // 115200 baud; compared case-sensitively.
    static bool isListedEcu(const std::string &ecuName);

    // For the owner's diagnostics and tests: the simulator of the simulation path, the serial
    // port of the serial path (null before the first serial run; only the thread that runs the
    // jobs may use it) and whether the runner is in serial mode (port open, EDIABAS closed).
    EdiabasJobSimulation *simulator() const { return m_simulator; }
    const SerialPort *serialPort() const { return m_serial.port(); }
    bool isSerialMode() const { return m_serial.isOpen(); }

    // Blocks until the background load of the custom expressions has finished.
    void waitForConfigLoaded();
    int expressionCount() const { return m_post.expressionCount(); }

signals:
    void jobFinished(CJob &job, int result);
    void configLoaded();

public slots:
    void onConfigLoadFinished();
    // Any queue event naming a job restarts that job's run count.
    void onJobQueueStatusChanged(JobQueue::Event ev, CJob job);
    // Runs the job and returns its result code (0 success). waitForBusy is accepted for callers'
    // sake: a run always waits until EDIABAS leaves the busy state.
    int runJob(CJob &job, bool waitForBusy);
    int runJob(CJob &job);

public:
    // The runner thread's form of runJob: an EDIABAS run publishes this very object instead of a
    // copy, so the caller must not change the job afterwards (and jobFinished receivers only
    // read it). Other paths are published by the caller, as with runJob.
    int runAndPublish(const JobPtr &job);
    // A job run once for a caller outside the queue, published as runAndPublish publishes: its
    // argument is never rewritten as a repeated measurement block's is, and sets (when given)
    // receives every result set of an EDIABAS run as text.
    int runOnce(const JobPtr &job, ResultList *sets);

private:
    int run(CJob &job, const JobPtr &shared, bool once = false, ResultList *sets = nullptr);
    int runEdiabas(CJob &job, const JobPtr &shared, bool once, ResultList *sets);
    int runSerial(CJob &job);
    int runSimulation(CJob &job, bool once);
    void rewriteBlockArgument(CJob &job);

    bool m_simulation = false;
    QElapsedTimer m_runTimer;
    EdiabasJobSimulation *m_simulator = nullptr; // child
    EdiabasRunSequence m_ediabas;
    SerialExchange m_serial;
    ResultPostProcessor m_post;
    EcuDataSolver m_solver;
    uint32_t m_pauseAfterJob = 0;
    uint32_t m_simulatedRunMs = 0;
    bool m_clearMwBlock = true;
    std::atomic<bool> m_stopRequested{false};
    // How an EDIABAS run waits while the job is busy; made once, not for every run.
    EdiabasJobCall::BusyPolicy m_busyPolicy;
    TranslationMgr *m_translator = nullptr;
    QMutex m_countersMutex;
    QList<BlockJobCallCounter *> m_blockCounters;
    QFutureWatcher<void> *m_configWatcher = nullptr;
};
