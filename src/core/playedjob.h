#pragma once
// How a job a log player publishes is told from a live one: it names the player as its caller and
// as its requestor, which the WebSocket push carries to its readers. Whatever records the live
// runs (the day file, the CSV data logs) leaves such a job out: the run it came from is recorded
// already, and writing it again would put an old drive into today's file as new.

#include "core/cjob.h"

namespace PlayedJob {

inline constexpr const char *Caller = "playback";

inline bool isPlayed(const CJob &job)
{
    return job.caller == Caller;
}

inline void mark(CJob &job)
{
    job.caller = Caller;
    job.requestorId = Caller;
}

} // namespace PlayedJob
