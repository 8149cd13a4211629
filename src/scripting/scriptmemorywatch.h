#pragma once
// The memory bound of running scripts. The script engine offers no limit of its own, no hook on
// its allocations, and it never leaves a statement half done: a stop is seen between two
// statements. A statement that doubles a value (a string added to itself, an array that grows)
// holds the old value and the new one, twice as large, at once, so it may take the process to
// three times what the script held when it began. One watch thread for the whole process
// therefore samples the process's resident memory every few milliseconds while at least one
// script runs, and stops a script once the process has grown by a third of that script's bound
// since it started: the statement then under way still ends within the bound. (Measured with a
// bound of 512 MB and a string doubled in a loop: stopped at 173 MB, a peak of 224 MB; a stop at
// the bound itself came while one statement copied 512 MB, and the process peaked 897 MB above
// where it began.) A single statement that asks for more than the bound at once (a string
// repeated a billion times) is beyond any watch: the engine allocates before it can be stopped.
// The growth of the process stands for the script's own: whatever else grows meanwhile counts
// against the scripts that run. Stopping goes through the engine's interruption, so the script
// ends at its next instruction and the program stays up. Any thread; the stop callbacks are
// called on the watch thread.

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
    // has grown by more than a third of boundBytes (see above). A bound of 0 or less watches
    // nothing. Returns the watch's number for end().
    quint64 begin(qint64 boundBytes, std::function<void()> exceeded);
    // Ends a watch; its callback is not called any more once this returns.
    void end(quint64 watch);

private:
    ScriptMemoryWatch() = default;
    void watchLoop();

    struct Watch
    {
        qint64 baseline = 0;
        qint64 stopAbove = 0; // growth in bytes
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
