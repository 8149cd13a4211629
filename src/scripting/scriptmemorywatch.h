#pragma once
// The memory bound of running scripts. The script engine offers no limit of its own, and a script
// can grow it in a single statement (a string doubled in a loop reaches gigabytes in a second), so
// one watch thread for the whole process samples the process's resident memory every few
// milliseconds while at least one script runs, and stops a script once the process has grown by
// more than its bound since that script started. The growth of the process stands for the
// script's own: whatever else grows meanwhile counts against the scripts that run. Stopping goes
// through the engine's interruption, so the script ends at its next instruction and the program
// stays up. Any thread; the stop callbacks are called on the watch thread.

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class ScriptMemoryWatch
{
public:
    // Made on first use and kept for the life of the process.
    static ScriptMemoryWatch &instance();

    // The process's resident memory in bytes now; -1 where it cannot be read (then no bound holds).
    static qint64 residentBytes();

    // Watches from now until end(): exceeded is called once, on the watch thread, when the process
    // has grown by more than limitBytes. A limit of 0 or less watches nothing. Returns the watch's
    // number for end().
    quint64 begin(qint64 limitBytes, std::function<void()> exceeded);
    // Ends a watch; its callback is not called any more once this returns.
    void end(quint64 watch);

private:
    ScriptMemoryWatch() = default;
    void watchLoop();

    struct Watch
    {
        qint64 baseline = 0;
        qint64 limit = 0;
        std::function<void()> exceeded;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<quint64, Watch> m_watches;
    quint64 m_next = 0;
    bool m_threadRunning = false;
    // The callback being called, so that end() can wait for it.
    quint64 m_calling = 0;
    std::condition_variable m_callDone;
};
