#pragma once
// One `jobs` row of a session database as the job history shows it: filled by the history
// loaders on their worker thread and carried by value (in lists and item data) to the GUI thread.

#include <QDateTime>
#include <QMetaType>
#include <QString>

struct JobData
{
    int id = 0;
    QString prgName;
    QString name;
    QString displayName;
    QString kind; // read, write, clear, test, diagnostic or unknown, from the job name
    QDateTime startTime; // invalid when the stored value is below 1
    QDateTime endTime; // invalid when the stored value is below 1
    QString duration;
    QString dataCount; // no loader fills it
    QString dbFile; // the file that holds the row
    // Who asked for a job run once ("mcp", "ai", "websocket", "script", "console"); "queue" for a
    // job of the queue, empty in a file written before callers were kept.
    QString caller;

    // Registers the meta-type under the name "JobData"; safe to call more than once.
    static void registerMetaType();
};

// Moved in memory as its bytes (its members all are): a long history's list grows without moving
// each record.
Q_DECLARE_TYPEINFO(JobData, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(JobData)
