#pragma once
// Runs one diagnostic job at a time and fills the job with the outcome: through the EDIABAS API
// client, over the serial line with raw telegrams, or simulated; then custom expressions, result
// renames and the units learned on the job's first successful run. An EDIABAS run is published
// to the result ring by runJob itself, serial and simulated runs by the caller. Created on the GUI
// thread; runJob runs on its owner's thread (the runner thread or the job tool's), which also
// takes over the serial port; onJobQueueStatusChanged, setPauseAfter and stop may come from others.

#include "execution/blockjobcallcounter.h"
#include "core/cjob.h"
#include "execution/customexpressionseditor.h"
#include "execution/ecudatasolver.h"
#include "execution/ecumsg.h"
#include "core/jobqueue.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <cstdint>
#include <log4cplus/logger.h>
#include <string>
#include <unordered_map>
#include <vector>

class EdiabasJobSimulation;
class TranslationMgr;

class CRunner : public QObject
{
    Q_OBJECT
public:
    // Result codes of the runner's own, beside EDIABAS's error codes (the API client's binding
    // failure is 999).
    // The job was still busy when the wait ended (time-out or stop); it was broken off.
    static constexpr int BusyErrorCode = 998;
    // Serial run: the reply had an error ("Message error") or did not come ("Timeout error").
    static constexpr int SerialMessageErrorCode = 119;
    // Serial run: the port did not open.
    static constexpr int SerialPortErrorCode = 349;
    // How long a job may stay busy before the runner breaks it off.
    static constexpr int DefaultBusyTimeoutMs = 30000;

    explicit CRunner(QObject *parent = nullptr);
    ~CRunner() override;

    // Ends a busy wait at once (the job is then broken off and reported); never cleared. Any thread.
    void stop();

    // apiInit with the traces switched off; false when the library refused. Any thread.
    static bool startEdiabas();
    // apiEnd. Any thread.
    static void stopEdiabas();

    // Set by the owner right after construction; every run then takes the simulation path.
    void setSimulation(bool simulation) { m_simulation = simulation; }
    bool isSimulation() const { return m_simulation; }
    // True when runJob publishes this job's run to the result ring itself (the EDIABAS path);
    // the runner thread publishes the other runs of its queue jobs.
    bool publishesRun(const CJob &job) const { return !m_simulation && !job.hasTelegram(); }

    // Bound of the wait for a busy job, in ms (DefaultBusyTimeoutMs unless changed).
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }
    int busyTimeout() const { return m_busyTimeoutMs; }

    // The ECUs that frame their telegrams with a length byte and an additive checksum and talk at
    // 115200 baud; compared case-sensitively.
    static bool isListedEcu(const std::string &ecuName);

    // For the owner's diagnostics and tests: the simulator of the simulation path, the serial
    // port of the serial path (owned; only the thread that runs the jobs may use it) and whether
    // the runner is in serial mode (port open, EDIABAS closed).
    EdiabasJobSimulation *simulator() const { return m_simulator; }
    const QSerialPort *serialPort() const { return m_port; }
    bool isSerialMode() const { return m_serialMode; }

    // Blocks until the background load of the custom expressions has finished.
    void waitForConfigLoaded();
    int expressionCount() const { return m_expressions.expressionCount(); }

signals:
    void jobFinished(CJob &job, int result);
    void configLoaded();

public slots:
    void onConfigLoadFinished();
    void error(QSerialPort::SerialPortError error);
    // Any queue event naming a job restarts that job's run count.
    void onJobQueueStatusChanged(JobQueue::Event ev, CJob job);
    // Pause after each serial exchange, in ms; negative counts as 0.
    void setPauseAfter(int time);
    // Runs the job and returns its result code (0 success). waitForBusy is accepted for callers'
    // sake: a run always waits until EDIABAS leaves the busy state.
    int runJob(CJob &job, bool waitForBusy);
    int runJob(CJob &job);

public:
    // The runner thread's form of runJob: an EDIABAS run publishes this very object instead of a
    // copy, so the caller must not change the job afterwards (and jobFinished receivers only
    // read it). Other paths are published by the caller, as with runJob.
    int runAndPublish(const JobPtr &job);

private:
    int run(CJob &job, const JobPtr &shared);
    int runEdiabas(CJob &job, const JobPtr &shared);
    int runSerial(CJob &job);
    int runSimulation(CJob &job);
    bool openPort(bool listedEcu);
    void closePort();
    void adoptPort();
    QSerialPort *createPort();
    // Everything available now, then whatever follows within 20 ms of the previous bytes.
    QByteArray readBurst();

    void initialiseApi();
    bool readResult(uint16_t index, CJobResult &result);
    void rewriteBlockArgument(CJob &job);
    void applyResultRenames(CJob &job) const;
    void applyUnits(CJob &job, bool successful);
    void ensureExpressionsLoaded();
    void refreshLogLevels();

    // A job whose first successful run has been post-processed, with the units its results got
    // on the latest run (pointers into m_units, null for none), by result name.
    struct ProcessedJob
    {
        JobPtr job;
        std::vector<std::string> names;
        std::vector<const std::string *> units;
    };

    bool m_simulation = false;
    bool m_serialMode = false;
    qint64 m_lastRunTime = 0; // ms since the epoch
    QElapsedTimer m_runTimer;
    log4cplus::Logger m_log;
    log4cplus::Logger m_serialLog;
    EdiabasJobSimulation *m_simulator = nullptr; // child
    // Not a child: it has no thread until the first serial run takes it to the thread that runs
    // the jobs, so its notifiers live where it is read (the runner itself stays on the GUI thread).
    QSerialPort *m_port = nullptr;
    EcuDataSolver m_solver;
    bool m_serialTimeout = false;
    EcuMsg m_message;
    std::atomic<uint32_t> m_pauseAfter{0};
    uint32_t m_pauseBefore = 0;
    uint32_t m_pauseRead = 0;
    // The port name the latest openPort used, for the error text.
    QString m_portName;
    bool m_apiInitDone = false;
    bool m_apiEndedForSerial = false;
    bool m_syncWrite = false;
    bool m_waitBusy = false;
    bool m_clearMwBlock = true;
    uint32_t m_pauseAfterJob = 0;
    int m_busyTimeoutMs = DefaultBusyTimeoutMs;
    CustomExpressionsEditor m_expressions;
    std::atomic<bool> m_stopRequested{false};
    std::vector<ProcessedJob> m_processedJobs;
    TranslationMgr *m_translator = nullptr;
    QMutex m_countersMutex;
    QList<BlockJobCallCounter *> m_blockCounters;
    // "jobName.resultName" -> unit, learned on each job's first successful run.
    std::unordered_map<std::string, std::string> m_units;
    QFutureWatcher<void> *m_configWatcher = nullptr;
    QFuture<void> m_configLoad;
    bool m_configReady = false;
    // Written on the runner thread, read by slots that may run on the GUI thread.
    std::atomic<bool> m_traceOn{false};
    std::atomic<bool> m_debugOn{false};
    std::atomic<bool> m_infoOn{false};
    bool m_translating = false;
};
