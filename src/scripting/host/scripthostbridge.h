#pragma once
// The script host's side of its channel to the program (file descriptor 3), and the one object its
// scripts reach the program through. The host owns one script engine and nothing else: everything
// a script does outside its engine (a call on `scripting` or `jobRunner`, console.log, sleep) is a
// message to the program, which serves it and answers. One thread: it reads the program's
// messages when it waits for one (the next script, a call's answer). A stop is the signal
// StopSignal: it interrupts the engine at once and ends a wait for an answer.

#include <QElapsedTimer>
#include <QJSEngine>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "scripting/scripthostframes.h"
#include "scripting/scripthostspin.h"

#include <csignal>
#include <functional>

class ScriptHostBridge : public QObject
{
    Q_OBJECT

public:
    // The signal the program stops a script with.
    static constexpr int StopSignal = SIGUSR1;

    explicit ScriptHostBridge(int channel);
    ~ScriptHostBridge() override;

    // A trial of the host's confinement, by the family of calls it makes: its outcome's words.
    using Trial = std::function<QString(const QString &family)>;

    // Sets up the engine's globals from the program's first message (the objects and their
    // methods, the memory bound); false when the program sent no such message.
    bool prepare();
    // The address space the scripts may add to the host's, from the set-up; 0: no bound.
    qint64 memoryBytes() const { return m_memoryBytes; }
    // Says ready, then runs the program's scripts and callbacks until the channel closes. With
    // trial (a test's host only), a "try" message runs it and answers "tried".
    void serve(const QJsonObject &ready, const Trial &trial);

    // The preamble's calls -----------------------------------------------------------------------
    // A call of method on the program's object with arguments (a JSON array text); the answer as
    // the JSON text {"value": ...} or {"error": text}.
    Q_INVOKABLE QString call(
        const QString &object, const QString &method, const QString &arguments);
    // One console line; the program is not asked for an answer. Past the run's output bound the
    // line is only counted (see keepLine).
    Q_INVOKABLE void log(const QString &text);

private:
    void send(const QJsonObject &message);
    // What a message too large for a frame is told as.
    static QString tooLargeText(const QString &what, qsizetype bytes);
    // The next message; with interruptible, nothing once a stop came; with soon (a call's
    // answer), looked for without sleeping for a moment first (ScriptHostSpin). The host ends when the channel closes or
    // carries what is not a message.
    std::optional<ScriptHostFrames::Message> take(bool interruptible, bool soon);
    // The next JSON message; answers that come meanwhile are dropped.
    std::optional<QJsonObject> takeObject();
    void run(const QString &code);
    // Whether a console line goes to the program: a run whose message gave "outputBytes" sends
    // its lines while they fit in that many bytes of UTF-8 (a line's end counted as one); from the
    // first that does not, every line is only counted, and the count goes to the program at once,
    // then at most every CutReportMs, and with the run's end, so that a flood costs neither side
    // more than the bound.
    bool keepLine(const QString &text);
    void runCallback(const QJsonObject &message);

    int m_channel;
    QJSEngine m_engine;
    ScriptHostFrames m_frames;
    ScriptHostSpin m_spin;
    quint64 m_nextCall = 0;
    qint64 m_memoryBytes = 0;
    // The preamble's deliverer of runJobAsync callbacks; no global, so no script reaches it.
    QJSValue m_deliver;
    // The console bound of the run under way (0: none), what its lines took and how many were
    // cut, and when the count was last told.
    static constexpr qint64 CutReportMs = 100;
    qint64 m_outputBound = 0;
    qint64 m_outputUsed = 0;
    qint64 m_cutLines = 0;
    QElapsedTimer m_cutTold;
};
