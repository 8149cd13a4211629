#pragma once
// A job a caller outside the queue asked to run once: a remote client's, with the identity the
// answer goes back under, or one handed with its own delivery (done), which the runner thread
// calls with the published job, its result code and, when asked for, every result set as text.
// Plain value, queued in QRunnerThread under its one-shot mutex.

#include "core/cjob.h"
#include "core/commandcancellation.h"
#include "execution/ediabasjobcall.h"

#include <QString>
#include <QtGlobal>

#include <functional>

struct OneShotJob
{
    using Done = std::function<void(const JobPtr &job, int result, const ResultList &sets)>;

    CJob job;
    quint64 socketId = 0;
    QString requestId;
    // Read every result set of an EDIABAS run, not only the first (a fault memory's entries).
    bool allSets = false;
    Done done;
    // The outside call it runs for: cancelled before the job ran, the job is not run (done gets
    // StoppedErrorCode); cancelled while it runs, the busy EDIABAS job gets apiBreak.
    CommandCancellationPtr cancellation;
};
