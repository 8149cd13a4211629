#pragma once
// One EDIABAS call sequence on the calling thread: holds the API lock for the sequence and marks
// the thread as inside it. A sequence started while another one is in progress on the same thread
// (from an event handler that runs during a wait) would interleave two sequences under one lock:
// it is refused, the guard then holds nothing and the caller makes no API call. Sequences of other
// threads wait for the lock as before; a thread with a stop flag (EdiabasJobCall::setThreadStopFlag)
// gives the wait up, refused, once it is stopped. Every caller that runs EDIABAS calls uses one.
// Per thread.

#include <QString>

class EdiabasApi;

class EdiabasCallGuard
{
public:
    enum class Locking {
        Wait, // the constructor waits for the lock
        Defer, // the caller takes it with tryLock
    };

    explicit EdiabasCallGuard(EdiabasApi &api, Locking locking = Locking::Wait);
    // Ends the sequence if it is still held.
    ~EdiabasCallGuard();
    EdiabasCallGuard(const EdiabasCallGuard &) = delete;
    EdiabasCallGuard &operator=(const EdiabasCallGuard &) = delete;

    // Another sequence is in progress on this thread: nothing is held, no call may be made.
    bool isRefused() const { return m_refused; }
    bool ownsLock() const { return m_owns; }
    // Takes the lock when it is free; false when refused or held by another thread.
    bool tryLock();
    // Ends the sequence early.
    void unlock();

    // True while a sequence is held on the calling thread.
    static bool isActiveOnCurrentThread();
    // The text a refused caller reports, naming what was refused ("EDIABAS job MSD80 IDENT").
    static QString refusalText(const QString &what);

private:
    void took();

    EdiabasApi &m_api;
    bool m_refused = false;
    bool m_owns = false;
};
