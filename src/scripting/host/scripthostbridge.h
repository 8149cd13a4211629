#pragma once
// The script host's side of its channel to the program (file descriptor 3), and the one object its
// scripts reach the program through. The host owns one script engine and nothing else: everything
// a script does outside its engine (a call on `scripting` or `jobRunner`, console.log, sleep) is a
// message to the program, which serves it and answers. A reader thread takes the program's
// messages: a stop interrupts the engine at once, everything else waits in order for the main
// thread, where the engine runs.

#include <QJSEngine>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class ScriptHostBridge : public QObject
{
    Q_OBJECT

public:
    explicit ScriptHostBridge(int channel);
    ~ScriptHostBridge() override;

    // Sets up the engine's globals from the program's first message (the objects and their
    // methods) and says ready; false when the program sent no such message.
    bool prepare();
    // Runs the program's scripts and callbacks until the channel closes.
    void serve();

    // The preamble's calls -----------------------------------------------------------------------
    // A call of method on the program's object with arguments (a JSON array text); the answer as
    // the JSON text {"value": ...} or {"error": text}.
    Q_INVOKABLE QString call(
        const QString &object, const QString &method, const QString &arguments);
    // One console line; the program is not asked for an answer.
    Q_INVOKABLE void log(const QString &text);

private:
    void readLoop();
    void send(const QJsonObject &message);
    QJsonObject take();
    void run(const QString &code);
    void runCallback(const QJsonObject &message);

    int m_channel;
    QJSEngine m_engine;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<QJsonObject> m_inbox;
    bool m_stopRequested = false;
    std::mutex m_sendMutex;
    quint64 m_nextCall = 0;
};
