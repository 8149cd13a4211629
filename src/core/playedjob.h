#pragma once
// How a job a log player publishes is told from a live one: it names the player as its caller and
// as its requestor, which the WebSocket push carries to its readers, and the log it was played
// from as its time base. It travels in the played lane of the result stream (ResultLanes), never
// beside the live runs; what each reader does with it is the reader's played policy
// (PlayedPolicy), declared where it subscribes. A widget that shows a value reads from its job
// whether that value was played (PlayedMark).

#include "core/cjob.h"

#include <QString>

namespace PlayedJob {

inline constexpr const char *Caller = "playback";

inline bool isPlayed(const CJob &job)
{
    return !job.timeBase.empty() || job.caller == Caller;
}

// The log's time base (a log's path, a stored run's "file#id"); empty for a live run.
inline QString timeBase(const CJob &job)
{
    return QString::fromStdString(job.timeBase);
}

inline void mark(CJob &job, const QString &timeBase)
{
    job.caller = Caller;
    job.requestorId = Caller;
    job.timeBase = timeBase.toStdString();
}

} // namespace PlayedJob
