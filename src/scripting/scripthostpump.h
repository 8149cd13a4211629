#pragma once
// The script thread's message pump: it takes a script host from the pool, hands it the pending
// script or the callbacks of finished asynchronous runs, reads what the host writes (its calls,
// console lines and its "ready", "done" and "dying" words), has the calls served and sends their
// answers in the order they came, and ends a host that breaks the protocol, dies, or does not stop
// its script within ScriptThread::StopAnswerMs of being asked, reporting how its script ended. How
// it waits for the host is ScriptHostWait's policy. Lives on the script thread, inside
// ScriptThread::run; the thread's shared state (pending script, stop, answers) stays the thread's.

#include "scripting/scripthostframes.h"
#include "scripting/scripthostwait.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class JobRunner;
class ScriptHost;
class ScriptingService;
class ScriptThread;

struct pollfd;

class ScriptHostPump
{
public:
    ScriptHostPump(ScriptThread &thread, ScriptingService &service, JobRunner &jobRunner);
    // Kills the host rather than asking it: its engine's teardown is nobody's wait.
    ~ScriptHostPump();
    ScriptHostPump(const ScriptHostPump &) = delete;
    ScriptHostPump &operator=(const ScriptHostPump &) = delete;

    // Serves the host until the thread is asked to end.
    void run();

private:
    // What the host is busy with: the callbacks of asynchronous runs are a run of their own.
    enum class Activity { Idle, Script, Callbacks };

    // A host from the pool when there is none, unless two starts in a row failed.
    void takeHostIfNone();
    void setHostReady(bool ready);
    // Hands the host a stop, the finished runs' callbacks or the pending script, whichever is
    // due. False when a script had no host to run in (its end is reported).
    bool startWhatIsDue();
    // The run of a script or of callbacks begins or ends: its cancellation, the refusal of its
    // job runs and the queue jobs it started go with it.
    void setRunning(bool running);
    // The answers of the host's calls, in the order they came; false when the host is gone.
    bool sendAnswers();
    bool stopAsked() const;
    // Waits for the host, a wake-up or the kill deadline: poll()'s result.
    int waitForHost(pollfd *fds);
    // Reads what the host wrote and handles its messages; true when the host has ended.
    bool readHost();
    // Reads the channel into the frames, at most MaxReadsPerTurn buffers; true at its end.
    bool readChannel();
    static constexpr int MaxReadsPerTurn = 4;
    // One message of the host; false when it broke the protocol (the host is killed).
    bool handle(const ScriptHostFrames::Message &message);
    void scriptDone(const QJsonObject &done);
    void becomeIdle();
    // The host is gone (killed when the pump killed it at the deadline): its script's end is
    // reported and the next script gets a fresh host.
    void hostEnded(bool killed);
    // The one log line of a script's end; whoever hears of it afterwards does not say it again.
    void report(bool failed, const QString &text);

    ScriptThread &m_thread;
    ScriptingService &m_service;
    JobRunner &m_jobRunner;
    const QJsonObject m_setup;
    const QString m_memoryText;
    std::unique_ptr<ScriptHost> m_host;
    ScriptHostFrames m_frames;
    ScriptHostWait m_wait;
    bool m_hostReady = false;
    bool m_announced = false;
    Activity m_activity = Activity::Idle;
    int m_callbacksRunning = 0;
    bool m_stopSent = false;
    QString m_dying; // what the host said before it died
    QString m_startFailure;
    int m_number = 0; // of the scripts run, for the log
    int m_failedStarts = 0;
    // The pool is refilled after the host taken from it has its first script (or is idle).
    bool m_refillDue = false;
    bool m_replaceNow = false;
};
