#pragma once
// Runs the steps that open new GL windows' drawing one at a time, one step a pass of the event
// loop, whichever window they belong to. A software renderer compiles code for every program and
// drawing state the first time a context meets it (every GL window draws with the process's one
// context, so that is once a process), 20-60 ms of the GUI thread each: met all in a window's
// first frame, and two windows opened together, they froze the window 300-400 ms. A window's
// steps follow each other until its last; a window that goes takes its steps with it. GUI thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class GpuWarmUpQueue : public QObject
{
    Q_OBJECT

public:
    // One step of owner's: true when another follows.
    using Step = std::function<bool()>;

    // Queues owner's steps behind those queued already.
    static void enqueue(QObject *owner, Step step);
    // Steps waiting, of every window (tests).
    static int pending();

private:
    GpuWarmUpQueue();
    static GpuWarmUpQueue &instance();
    void runOne();

    struct Entry
    {
        QPointer<QObject> owner;
        Step step;
    };
    QList<Entry> m_entries;
    QTimer m_timer;
};
