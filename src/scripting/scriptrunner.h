#pragma once
// JavaScript scripts, the process they run in and the objects they see.
//
// ScriptRunner is the handle a client holds (the script console, the scripting service's
// runScript), on the client's thread. It owns one ScriptThread, which serves one script host and
// hands it the scripts one after another; the thread's reports reach the runner's signals on the
// runner's thread, in the order they were made. The objects the scripts reach are the thread's
// JobRunner and scripting service.

#include "scripting/jobrunner.h"
#include "scripting/scriptthread.h"

#include "core/commandcancellation.h"

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <QString>
#include <QStringList>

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
    // lines are cut where they are made: the host sends at most MaxOutputBytes of them and counts
    // the rest, and the script's thread gathers what came (never more than the bound); nothing of
    // them is queued for another thread. The wait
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

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void connectThread();
    // The thread's reports, passed on on this object's thread (queued, in the order made).
    void relayFinished(QString result);
    void relayError(QString error);
    void relayJobCompleted(QString jobName, QString result);
    void relayConsoleOutput(QString text);
    void relayThreadReady();

    ScriptThread *m_thread = nullptr;
    // Whether the thread's console lines are relayed (once someone connected to consoleOutput).
    std::atomic<bool> m_consoleRelayed{false};
};
