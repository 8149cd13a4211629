#pragma once
// The thread of one script runner (ScriptRunner): one thread of the program that serves one
// script host (morva-scripthost, a process of its own with one script engine), handing it the
// scripts one after another, so that what one script defines is there for the next. Only the
// latest script handed over while another runs is kept.
//
// The host can do nothing but compute: every call a script makes on `scripting`, `jobRunner` (and
// `ecu`), console.log and sleep is a message to the script thread, which serves it in the program
// and answers (ScriptHostPump carries the messages). The kernel bounds the host: its address
// space grows by at most scripting/memoryLimitMB over all the scripts of its runner, and past that
// the host dies and its script ends with "out of script memory (limit N MB)"; a script run to its
// end with a time-out also bounds the host's processor time, the kernel's backstop of the
// time-out. Beyond that the host confines itself (ScriptHostConfinement): it can open, make or
// remove no file, start no process and signal no other. A stop asks the host to stop the script
// at its next instruction; a host that has not answered within 100 ms is killed. Whatever ends a
// host (a stop it did not answer, its memory, an abort of its engine) ends its script with an
// error naming why, and the runner's next script gets a fresh host: the program goes on. A stop
// also breaks an EDIABAS job a script waits for with apiBreak, on this thread or on the program's
// runner (each run's cancellation goes with the jobs it hands there), and ends a sleep; the
// runner's destruction kills its host without waiting for the engine to tear down. The queue jobs
// a script starts end with it unless the user's own script keeps them.
//
// A script may run another (scripting.runScript) in a host of its own; that one may not run a
// third: scripts run at most two deep.

#include "scripting/commandsafety.h"

#include "core/commandcancellation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

class EdiabasApi;
class JobRunner;
class ScriptingService;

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
    // The console output each later script may send in bytes of UTF-8 (0: no bound): past it the
    // host counts its lines instead of sending them (consoleCut), so a flood is cut where it is
    // made.
    void setOutputBound(qint64 bytes) { m_outputBound = bytes; }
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
    // The lines the host cut past the output bound so far in the running script (a count that
    // only grows within a script).
    void consoleCut(qint64 lines);
    void threadReady();

protected:
    void run() override;

private:
    // The pump runs inside run() and serves this thread's host with the state below.
    friend class ScriptHostPump;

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
    std::atomic<qint64> m_outputBound{0};
    // Whether the host said it is ready (under m_pendingMutex).
    bool m_hostReady = false;
    bool m_recordingServiceCalls = false;
    // What the settings granted the scripts' caller when the running script started (this
    // thread only).
    CommandGrants m_grants;
    int m_depth = 1;
};
