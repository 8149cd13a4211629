#pragma once
// Brings the jobs that outside callers run through the command table (an MCP client, the AI chat:
// a job run, the fault-memory reads and clears)
// into the day database and the job history like any other run: a `jobs` row is opened, the
// finished job is published to the result ring (which the database writer, the loggers and the
// live views drain), and the row is closed once the writer has had its chance to store the
// execution. Without an installed recorder (tests of other parts, batch tools) such jobs go
// nowhere beyond their answer.
//
// Lives on the GUI thread beside the database writer; recordRun() may be called on any thread and
// hands the job over with a queued call.

#include "core/cjob.h"

#include <QObject>
#include <QPointer>

class DatabaseWorker;

class OutsideJobRecorder : public QObject
{
    Q_OBJECT

public:
    // The row is closed this long after the job was published: the writer drains the ring every
    // few milliseconds and gathers a batch for at most DatabaseWorker::GatherMs.
    static constexpr int CloseAfterMs = 500;

    // Records into worker's day file (not owned; a worker that goes away ends the recording).
    explicit OutsideJobRecorder(DatabaseWorker *worker, QObject *parent = nullptr);
    // Uninstalls itself when installed.
    ~OutsideJobRecorder() override;

    // Makes recorder the one that recordRun() hands to; null: none.
    static void install(OutsideJobRecorder *recorder);
    // A job an outside caller ran, finished, with its results (status 0 when it ended ready).
    static void recordRun(const JobPtr &job, int status);

private:
    void onJobRan(const JobPtr &job, int status);

    QPointer<DatabaseWorker> m_worker;
};
