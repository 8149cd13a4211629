#pragma once
// The runner's one-shot runs as the servers of outside requestors reach them (the WebSocket
// server's runjobonce): a job handed to the runner's one-shot queue, and the runner's results
// delivered on the receiving server's thread. The servers hold the runner only as a handle and
// know nothing of how it runs jobs; which jobs may run at all is decided before (CommandSafety).

#include "core/cjob.h"

#include <QMetaObject>
#include <QString>

#include <functional>

class QObject;
class QRunnerThread;

namespace RunnerOneShots {
// One result of the runner: the requestor and request id the job was handed with, the job with
// its results, and its result code (0 is success).
using Finished
    = std::function<void(quint64 requestor, const QString &requestId, JobPtr job, int result)>;

// Queues job on runner's one-shot queue under requestor and requestId; the result comes later
// through connectResults. Any thread.
void run(QRunnerThread *runner, const CJob &job, quint64 requestor, const QString &requestId);

// From now on every result of runner reaches finished as a queued call on receiver's thread,
// with the hand-over of the job made visible to the thread sanitizer. Call it on the thread that
// owns receiver's thread (or on that thread).
void connectResults(QRunnerThread *runner, QObject *receiver, Finished finished);
// Ends every delivery of runner's results to receiver.
void disconnectResults(QRunnerThread *runner, QObject *receiver);
} // namespace RunnerOneShots
