#pragma once
// The result stream's two lanes. Live runs (the runner, the sources, one-shot runs) are published
// into the live lane, JobResultRing::instance(); the rows a log player plays go into a lane of
// their own, so that played traffic never takes a live reader's place in its ring: a reader that
// leaves played rows out never reads that lane and can never be lapped by it, whatever the player
// does. A reader takes the lanes its played policy needs (RingReader). The player paces itself on
// the readers of the played lane (JobResultRing::backlog), which are few and declared: the views
// that follow a log and the outside doors that pass played rows on.
//
// A test or a benchmark runs lanes of its own; a stream of one ring (a test's private ring) has no
// played lane. A plain pair of pointers; the rings outlive it.

#include "core/jobresultring.h"

class ResultLanes
{
public:
    // The process's lanes.
    static ResultLanes process();

    ResultLanes(JobResultRing &live, JobResultRing &played)
        : m_live(&live)
        , m_played(&played)
    {
    }
    // Live runs only: played rows have no lane to come by. Not explicit, so that a test's ring
    // stands for the lanes of a reader that never sees a played row.
    ResultLanes(JobResultRing &live)
        : m_live(&live)
    {
    }

    JobResultRing &live() const { return *m_live; }
    // Null when the stream has no played lane.
    JobResultRing *played() const { return m_played; }

private:
    JobResultRing *m_live;
    JobResultRing *m_played = nullptr;
};
