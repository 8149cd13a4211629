#pragma once
// A few script hosts started ahead, so that a runner (the scripting service's runScript above all)
// does not wait for a process to start: take hands over one that was started and sent its set-up
// earlier, and refill, called once the taker's first script is on its way, starts the next in its
// place on a thread of the pool's own, so that the taker serves its script meanwhile. A host's own
// start-up (its libraries, its engine) runs in that process. Any thread.

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ScriptHost;

class ScriptHostPool
{
public:
    // How many hosts wait.
    static constexpr int Size = 2;

    static ScriptHostPool &instance();
    ~ScriptHostPool();

    // A host started with setup sent; null with *error when none could be started.
    std::unique_ptr<ScriptHost> take(const QJsonObject &setup, QString *error);
    // Starts hosts until Size wait, on the pool's thread; returns at once.
    void refill();
    // How many hosts wait now.
    int waiting();

private:
    std::unique_ptr<ScriptHost> startOne(
        const QJsonObject &setup, const QByteArray &path, QString *error);
    // On the pool's thread, which leaves the application object alone: path was found before.
    void startUntilFull(const QByteArray &path);

    std::mutex m_mutex;
    QJsonObject m_setup;
    // The trial arguments the waiting hosts were started with (ScriptHost::trialArguments).
    QList<QByteArray> m_arguments;
    std::vector<std::unique_ptr<ScriptHost>> m_waiting;
    // The thread of the last refill, and whether it still starts hosts (under m_mutex).
    std::thread m_refiller;
    bool m_refilling = false;
};
