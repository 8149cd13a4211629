#pragma once
// What a log player reads from a recorded log (a CSV data log, a stored run): its rows by index,
// each with its time and the jobs it recorded. Rows are in the order of their times. Read on one
// thread, the player's, which is never the GUI thread: every read may go to a file. Opening a long
// log reads all of it (its line index); cancel(), from any thread, makes an open under way give up
// soon, so that a window closed meanwhile is not held by it.

#include "core/cjob.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>

class PlayedLog
{
public:
    virtual ~PlayedLog() = default;

    // The time base of the log's rows (a CSV log's path, a stored run's "file#id"): what its
    // played rows carry and what its views follow. Any thread.
    virtual QString timeBase() const = 0;
    // Opens the log; false with the reason in error when it cannot be read, holds no rows or was
    // cancelled.
    virtual bool open(QString *error) = 0;
    virtual int rowCount() = 0;
    // The jobs the row recorded, their times the row's; empty when the row cannot be read (a line
    // a crash cut short), which a player steps over.
    virtual QList<CJob> rowJobs(int row) = 0;

    // Any thread: an open under way (or to come) gives up as soon as it looks.
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cancelled{false};
};
