#pragma once
// What a log player reads from a recorded log (a CSV data log, a stored run): its rows by index,
// each with its time and the jobs it recorded. Rows are in the order of their times. Read on one
// thread, the player's, which is never the GUI thread: every read may go to a file.

#include "core/cjob.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class PlayedLog
{
public:
    virtual ~PlayedLog() = default;

    // The time base of the log's rows (a CSV log's path, a stored run's "file#id"): what its
    // played rows carry and what its views follow. Any thread.
    virtual QString timeBase() const = 0;
    // Opens the log; false with the reason in error when it cannot be read or holds no rows.
    virtual bool open(QString *error) = 0;
    virtual int rowCount() = 0;
    // The jobs the row recorded, their times the row's; empty when the row cannot be read (a line
    // a crash cut short), which a player steps over.
    virtual QList<CJob> rowJobs(int row) = 0;
};
