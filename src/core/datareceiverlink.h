#pragma once
// The data receiver of a fed window, from start to teardown: created on the GUI thread,
// moved to the shared worker thread and draining the result ring there, and destroyed behind a
// barrier so that no handler call runs or starts once the window begins to go away. The link
// lives on the GUI thread with its window; the receiver on the shared worker thread.

#include "core/cjob.h"

#include <QString>

class DataReceiver;
class DataReceiverJobHandler;

class DataReceiverLink
{
public:
    explicit DataReceiverLink(DataReceiverJobHandler &handler);
    // shutdown()
    ~DataReceiverLink();
    DataReceiverLink(const DataReceiverLink &) = delete;
    DataReceiverLink &operator=(const DataReceiverLink &) = delete;

    // Creates the receiver on the first call, moves it to the shared worker thread and starts
    // draining every intervalMs; later calls do nothing (the first interval stays).
    // With a filter, only jobs of filter's name reach the window from the first drain on.
    void start(int intervalMs, const CJob *filter = nullptr);
    bool isStarted() const { return m_receiver != nullptr; }
    // Filters the receiver to job's name when the receiver exists; before start() it does
    // nothing, so every job reaches the window.
    void setJobFilter(const CJob &job);
    // While set, every drained job is dropped before any handler call. Any thread.
    void setStopped(bool stopped);
    // The time base the window follows: the live runs (PlayedPolicy::liveBase(), the default) or
    // a played log's; kept for a receiver made later. A started window is listed among the
    // FollowingViews, which a log player's face turns.
    void setTimeBase(const QString &timeBase);
    QString timeBase() const { return m_timeBase; }
    QObject *window() const;
    DataReceiver *receiver() const { return m_receiver; }

    // Stops draining, waits for a drain in progress and every call already queued for the
    // receiver on its thread, then deletes the receiver. Nothing when there is none.
    void shutdown();

private:
    DataReceiverJobHandler &m_handler;
    DataReceiver *m_receiver = nullptr;
    QString m_timeBase;
};
