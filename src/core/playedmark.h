#pragma once
// Whether a view shows played values, for its "PLAYED" mark: a value the log player plays must
// never be taken for the car now. The last job the view took decides: a played one sets the mark,
// a live one drops it, and only a change asks the view for a frame. Taken on any thread (a view's
// receiver may take it on its own), read on the view's thread.

#include "core/cjob.h"
#include "core/playedjob.h"

#include <QString>

#include <atomic>

class PlayedMark
{
public:
    static QString text() { return QStringLiteral("PLAYED"); }

    // True when job changed the mark: the view draws once more for it.
    bool take(const CJob &job)
    {
        const bool played = PlayedJob::isPlayed(job);
        return m_shown.exchange(played, std::memory_order_relaxed) != played;
    }
    bool isShown() const { return m_shown.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_shown{false};
};
