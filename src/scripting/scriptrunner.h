#pragma once
// JavaScript scripts, the process they run in and the objects they see.
//
// ScriptRunner is the handle a client holds (the script console, the scripting service's
// runScript), on the client's thread. It owns one ScriptThread: one thread of the program that
// serves one script host (morva-scripthost, a process of its own with one script engine), handing
// it the scripts one after another, so that what one script defines is there for the next. Only
// the latest script handed over while another runs is kept. The thread's reports reach the
// runner's signals on the runner's thread, in the order they were made.
//
// The host can do nothing but compute: every call a script makes on `scripting`, `jobRunner` (and
// `ecu`), console.log and sleep is a message to the script thread, which serves it in the program
// and answers. The kernel bounds the host: its address space grows by at most
// scripting/memoryLimitMB over all the scripts of its runner, and past that the host dies and its
// script ends with "out of script memory (limit N MB)"; a script run to its end with a time-out
// also bounds the host's processor time, the kernel's backstop of the time-out. Beyond that the
// host confines itself (ScriptHostConfinement): it can open, make or remove no file, start no
// process and signal no other. A stop asks the host to stop the script at
// its next instruction; a host that has not answered within 100 ms is killed. Whatever ends a host
// (a stop it did not answer, its memory, an abort of its engine) ends its script with an error
// naming why, and the runner's next script gets a fresh host: the program goes on. A stop also
// breaks an EDIABAS job a script waits for with apiBreak, on this thread or on the program's
// runner (each run's cancellation goes with the jobs it hands there), and ends a sleep; the
// runner's destruction kills its host without waiting for the engine to tear down. The queue jobs
// a script starts end with it unless the user's own script keeps them.
//
// A script may run another (scripting.runScript) in a host of its own; that one may not run a
// third: scripts run at most two deep.
//
// JobRunner is the object a script reaches as `jobRunner` and `ecu`: EDIABAS calls and job runs,
// the ECU description files, headless queue jobs and the latest registered results. It answers
// with plain values (texts, numbers, booleans, JSON objects), never the scripting envelope. What
// it shares with the scripting service (job runs, the description files, the EDIABAS
// configuration, session and state) the service does, and this object gives the answer its plain
// form. It lives on the script thread and serves the host's calls there. ECU and job names are
// checked as every outside caller's are before anything reaches EDIABAS or the ECU folder.

#include "scripting/commandsafety.h"

#include "core/commandcancellation.h"

#include <QHash>
#include <QThread>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class EdiabasApi;
class PRGTable;
class ScriptHost;
class ScriptingService;

class JobRunner : public QObject
{
    Q_OBJECT

public:
    // Jobs go to the EDIABAS library, or to api (which outlives this object).
    explicit JobRunner(QObject *parent = nullptr);
    explicit JobRunner(EdiabasApi &api, QObject *parent = nullptr);
    // Drops the asynchronous runs that have not started, breaks off the job of the one that runs
    // (apiBreak) and waits for it to end; no callback is called any more.
    ~JobRunner() override;

    // The parameter text of a job, as the scripting service forms it: the text of a "_raw" entry
    // when there is one, else "key=value" items in key order joined by ",".
    static QString paramString(const QVariantMap &params);
    // The table JSON text of readTable ({"data", "dataKeyed", "meta"}), or "[]" for an empty text.
    static QString tableToJson(const PRGTable &table);

    // Asynchronous runs go one after another on one task of the global thread pool (EDIABAS runs
    // one job at a time anyway, and the pool is not filled with threads waiting for it), in the
    // order they were asked for. notifier is called on that pool thread whenever a run has
    // finished and its callback waits for deliverFinishedRuns; without one, the delivery is queued
    // to this object's thread.
    void setFinishedRunNotifier(std::function<void()> notifier);
    // Calls the callbacks of the asynchronous runs that have finished, in the order they ran.
    // On this object's thread, never from inside a running script.
    void deliverFinishedRuns();
    // An asynchronous run whose callback lives in a script host: when it has finished,
    // deliverFinishedRuns hands its text to forward with hostCallback.
    void runJobAsyncForHost(const QString &ecu, const QString &jobName, int priority,
        const QVariantMap &params, quint64 hostCallback);
    void setHostCallbackForwarder(std::function<void(quint64, const QString &)> forward);
    // Whom the job runs are for, kept on each job (the day database's caller): a script an
    // outside caller had run (RemoteScript) unless set; the script thread gives its scripts'
    // caller, as its `scripting` calls have it. Before the first run.
    void setCaller(CommandCaller caller) { m_caller = caller; }
    // From any thread: while set, job runs that have not started yet are refused (their script is
    // being stopped, and must not wait for EDIABAS first).
    void setRefusingRuns(bool refusing);
    // From any thread: drops the asynchronous runs that have not started and the callbacks not
    // yet called, and breaks off the job of the one that runs (apiBreak). Runs asked for later
    // go as usual.
    void breakAsyncRuns();
    // Stops the queue jobs startHeadlessJob started and not kept, which are still queued: the
    // script that started them has ended. This object's thread.
    void endHeadlessJobs();

signals:
    void jobCompleted(QString jobName, QString result);

public:
    // The operations scripts call ---------------------------------------------------------------
    QString runJob(QString ecu, QString jobName, int priority, QVariantMap params);
    void simpleJob(QString message);
    int calculate(int a, int b);
    bool setConfig(QString key, QString value);
    int apiState();
    QString apiErrorText();
    void apiEnd();
    bool apiInit();
    QStringList listTables(QString ecu);
    QString readTable(QString ecu, QString tableName);
    QStringList listJobs(QString ecu);
    QString readDescription(QString ecu);
    QString readEcuDescription(QString ecu);
    QJsonArray getJobInfos(QString ecu);
    QJsonObject getJobDescription(QString ecu, QString jobName);
    QJsonObject getAllJobDescriptions(QString ecu);
    // Writes content (UTF-8) to a file below the scripts folder (ScriptFolder); false with an
    // ERROR log line and the reason in *refusal when the name leads outside it or the file cannot
    // be written.
    bool writeFile(QString path, QString content, QString *refusal = nullptr);
    // Queues the job for the script: it runs round robin with every queued job until stopped, and
    // ends with the script (endHeadlessJobs) unless keep is given. Only the user's own scripts may
    // keep a job (caller Console): a script an outside caller ran asking to keep one starts none.
    bool startHeadlessJob(QString ecu, QString jobName, QString jobArgument = QString(),
        QString virtualName = QString(), bool keep = false);
    bool stopHeadlessJob(QString ecu, QString jobName);
    QJsonObject getJobResults(QString ecu, QString jobName);
    QJsonObject execJob(QString ecu, QString jobName, QVariantMap params = QVariantMap());

private:
    struct JobRun;
    // An asynchronous run: asked for on this thread, its texts copies of its own (nothing of them
    // is shared with the script engine), run on the pool, its text handed back.
    struct AsyncRun
    {
        quint64 id = 0;
        QString ecu;
        QString jobName;
        int priority = 0;
        QVariantMap params;
        QString text;
        quint64 hostCallback = 0; // the host's callback
    };

    // One job as one call sequence; the state, the result sets and, on failure, the error text.
    JobRun run(const QString &ecu, const QString &jobName, const QVariantMap &params);
    QString runJobText(
        const QString &ecu, const QString &jobName, int priority, const QVariantMap &params);
    // Queues run and starts the pool task unless it runs.
    void enqueue(AsyncRun run);
    // The drain thread's task: runs the waiting asynchronous runs until there are none.
    void drainAsyncRuns();

    // Serves the operations this object shares with the scripting service; its EDIABAS calls go
    // to this object's API.
    std::unique_ptr<ScriptingService> m_service;
    CommandCaller m_caller = CommandCaller::RemoteScript;
    // The queue jobs started and not kept, each as its ECU and the name it is listed under (this
    // thread only).
    QList<std::pair<QString, QString>> m_headlessJobs;
    // Asynchronous runs: under m_asyncMutex the runs waiting, whether the pool task runs, the
    // finished runs waiting for delivery and the notifier.
    std::mutex m_asyncMutex;
    std::condition_variable m_asyncDone;
    QList<AsyncRun> m_waitingRuns;
    bool m_draining = false;
    // The thread draining the runs: one of our own, joined before the next starts and when this
    // object goes, so that its end is seen by whoever frees what it made (a pool thread of Qt's
    // is reaped by Qt alone, at a time of Qt's choosing).
    std::thread m_drainThread;
    bool m_closing = false;
    QList<AsyncRun> m_finished;
    std::function<void()> m_notifier;
    std::function<void(quint64, const QString &)> m_forward;
    std::atomic<bool> m_refusing{false};
    // Set when this object goes or its runs are broken off (under m_asyncMutex; read without it
    // by the pool thread): the pool task's EDIABAS waits give up (apiBreak on a busy job).
    std::atomic<bool> m_breakingRuns{false};
    // The cancellation of the run the pool task runs (under m_asyncMutex): cancelled with
    // m_breakingRuns, it breaks that run's job on the runner's thread too.
    CommandCancellationPtr m_runCancellation;
};

// The thread of one script runner: it starts and serves its script host and keeps the one pending
// script. queueScript, stopScript and requestStop are called from the runner's thread.
class ScriptThread : public QThread
{
    Q_OBJECT

public:
    // The text a script that was stopped ends with.
    static const QString StoppedText;
    // The start of the text a script stopped by its memory bound ends with.
    static const QString MemoryLimitText;
    // The start of the text of a script runToEnd stopped at its time-out.
    static const QString TimedOutText;
    // The start of the text of a script whose host died under it (its engine aborted).
    static const QString HostEndedText;
    // The start of the text of a script whose host used up the processor time of its time-out.
    static const QString ProcessorLimitText;
    // The start of the text of a script runToEnd gave up on before it started.
    static const QString NotStartedText;
    // How long a host has to end a script it was asked to stop before it is killed.
    static constexpr int StopAnswerMs = 100;

    explicit ScriptThread(QObject *parent = nullptr);
    ScriptThread(EdiabasApi &api, QObject *parent = nullptr);
    // Stops the thread (see requestStop) and waits for it.
    ~ScriptThread() override;

    // Makes code the pending script, replacing one that has not started yet; an empty text only
    // drops it.
    void queueScript(const QString &code);
    // Drops the pending script and stops the running one (or a callback that runs): it ends with
    // scriptError(StoppedText) as soon as the host notices, or when the host is killed
    // StopAnswerMs later; job runs not yet started are refused meanwhile. The asynchronous runs
    // of the scripts are broken off (JobRunner::breakAsyncRuns), also when no script runs.
    void stopScript();
    // Asks the thread to end: the running script is stopped, the pending one dropped, the host
    // killed.
    void requestStop();
    // The bound of the host's growth over all its scripts (0: none); before start().
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // The processor time each later script may use in its host, the kernel's backstop of its
    // time-out (0: no bound).
    void setProcessorBudget(qint64 milliseconds) { m_processorBudgetMs = milliseconds; }
    // Drops the pending script if the host never got it: the reason it did not start (the host
    // was not ready, or the runner's last script still ran), empty when it had started.
    QString withdrawUnstarted(int afterMs);
    // Every call the scripts make on `scripting` and `jobRunner` goes into the record of outside
    // actions, as the command table records a call of caller RemoteScript; before start().
    void setRecordingServiceCalls(bool recording) { m_recordingServiceCalls = recording; }
    // How deep this runner's scripts run: 1 for a runner of a client, 2 for one a script started.
    void setDepth(int depth) { m_depth = depth; }
    // The depth of the scripts the calling thread serves, 0 on any other thread.
    static int currentDepth();

    // The scripts' sleep(ms): waits without using the processor; a stop ends it at once.
    void sleepFor(double ms);

signals:
    void scriptFinished(QString result);
    void scriptError(QString error);
    void jobCompleted(QString jobName, QString result);
    void consoleOutput(QString text);
    void threadReady();

protected:
    void run() override;

private:
    // One call of the host, name on object: the answer message ({"value"} or {"error"}).
    QJsonObject serve(const QString &object, const QString &name, const QJsonArray &arguments,
        ScriptingService &service, JobRunner &jobRunner);
    // The one way the thread has a call served: answer is called with the answer message, now or
    // later and from any thread; the thread sends it to the host in the order answers came.
    void serveCall(const QString &object, const QString &name, const QJsonArray &arguments,
        ScriptingService &service, JobRunner &jobRunner,
        const std::function<void(QJsonObject)> &answer);
    void wake();

    EdiabasApi &m_api;
    // Under m_pendingMutex: the pending script, whether a script or callback runs in the host and
    // whether it was asked to stop; the condition ends a sleep.
    std::mutex m_pendingMutex;
    std::condition_variable m_pendingCondition;
    QString m_pendingScript;
    bool m_running = false;
    bool m_stopAsked = false;
    bool m_asyncFinished = false;
    // Answers of the host's calls waiting to be sent: the call's id and the answer.
    QList<std::pair<quint64, QJsonObject>> m_answers;
    JobRunner *m_jobRunner = nullptr;
    // Wakes the thread's wait on its host (an eventfd).
    int m_wake = -1;
    // Set with a stop, read by the EDIABAS waits of this thread (they break the job at once).
    std::atomic<bool> m_stopping{false};
    // The running script's (or callbacks') cancellation, under m_pendingMutex; a stop cancels it.
    CommandCancellationPtr m_cancellation;
    qint64 m_memoryLimit = 0;
    std::atomic<qint64> m_processorBudgetMs{0};
    // Whether the host said it is ready (under m_pendingMutex).
    bool m_hostReady = false;
    bool m_recordingServiceCalls = false;
    // What the settings granted the scripts' caller when the running script started (this
    // thread only).
    CommandGrants m_grants;
    int m_depth = 1;
};

class ScriptRunner : public QObject
{
    Q_OBJECT

public:
    // What one script run to its end by runToEnd gives.
    struct Outcome
    {
        QString returnValue; // the result text; empty when the script failed
        QStringList consoleOutput; // its console lines in order
        QStringList errors; // the failure message, if any
        qint64 executionTimeMs = 0;
        bool timedOut = false; // stopped at the time-out

        // {"returnValue", "consoleOutput", "errors", "executionTimeMs"}
        QJsonObject toJson() const;
    };

    // How a run whose result is result (Outcome::toJson) ended, as the record of outside actions
    // gives it: "ok", "error", "stopped", "time-out", "out of memory", "host died" or "not
    // started".
    static QString recordedOutcome(const QJsonObject &result);

    // Whether the calls of its scripts on `scripting` are recorded as those of a script an outside
    // caller had run (caller RemoteScript of the command table).
    enum class ServiceCalls { NotRecorded, Recorded };

    // Starts the script thread (it does not wait for it to be ready).
    explicit ScriptRunner(QObject *parent = nullptr);
    ScriptRunner(EdiabasApi &api, QObject *parent = nullptr);
    ScriptRunner(EdiabasApi &api, ServiceCalls calls, QObject *parent = nullptr);
    // Stops a running script and ends the thread; returns within about a second.
    ~ScriptRunner() override;

    // Hands code to the thread and returns at once; it replaces a script still waiting to start.
    void runScript(const QString &code);
    // Stops the running script and drops the waiting one.
    void stopScript();

    // The most console output runToEnd keeps, in bytes of UTF-8 (a line's end counted as one):
    // lines past it are cut, counted and said in a last line (cutText).
    static constexpr qint64 MaxOutputBytes = qint64(1) << 20;
    // The last console line of an output cut at MaxOutputBytes: "… N lines cut".
    static QString cutText(qint64 lines);

    // Runs code and waits for its end, at most timeoutMs (0: no limit), then stops it. Its console
    // lines are gathered on the script's thread, at most MaxOutputBytes of them. The wait
    // handles no events, and a stop of the calling thread or of the script that called it, or the
    // program's quitting, ends it. Never on the window's thread, which waits for nothing: there it starts nothing and
    // answers at once with the error WindowThreadText (ask through the command table, whose script
    // row answers later). An empty code answers at once.
    // A cancel of cancellation (the outside call's: an MCP client's notifications/cancelled) stops
    // the script as Stop does, within the wait's slice.
    Outcome runToEnd(
        const QString &code, int timeoutMs, const CommandCancellationPtr &cancellation = nullptr);
    // True while runToEnd waits on the calling thread.
    static bool isWaitingOnCurrentThread();
    // Whether the calling thread is the window's (the application's main thread).
    static bool onWindowThread();
    // runToEnd's error on the window's thread.
    static const QString WindowThreadText;

signals:
    void scriptCompleted(QString result);
    void scriptFailed(QString error);
    void jobCompleted(QString jobName, QString result);
    void consoleOutput(QString text);
    void threadReady();

private:
    void connectThread();
    // The thread's reports, passed on on this object's thread (queued, in the order made).
    void relayFinished(QString result);
    void relayError(QString error);
    void relayJobCompleted(QString jobName, QString result);
    void relayConsoleOutput(QString text);
    void relayThreadReady();

    ScriptThread *m_thread = nullptr;
};
