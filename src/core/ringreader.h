#pragma once
// One reader of the result stream, as every one of them needs it: the cursors its played policy
// calls for (the live lane, the played lane or both, ResultLanes), the reading of both in turn,
// and the count of what it lost. The policy is a required argument, so a reader cannot be written
// without saying what it does with played rows; the reader never looks at a row to decide.
//
// - LeaveOut reads the live lane only: a played row never reaches it, and the player's traffic
//   never laps it (it is not in its ring). A store built on it never counts a played row as lost.
// - PassMarked reads both lanes; each row says whether it was played.
// - Follow reads the live lane while it follows the live runs, and the played lane while it
//   follows a log, passing over the rows of other logs (not a loss).
//
// Live runs lost by falling more than a lap behind come with the next row (Row::lost), counted and
// said here (RingLossReport); a follower that falls a lap behind the played lane (the player waits
// for its followers, so only one that holds its place for long can) has those counted apart, never
// as lost runs. While a reader holds the played lane (holdPlayed) it reads live runs only, and the
// played rows wait for it in their lane: the player, which waits for its slowest follower, slows
// down instead of dropping rows. Owner's thread, unless a call says otherwise; the owner's
// RingDrainClock sleeps on the cursors and is woken through them.

#include "core/cjob.h"
#include "core/playedpolicy.h"
#include "core/resultlanes.h"
#include "core/ringlossreport.h"

#include <QString>

#include <atomic>
#include <climits>
#include <memory>
#include <vector>

class RingReader
{
public:
    struct Row
    {
        JobPtr job;
        int status = 0;
        // Read from the played lane: a row of the log job->timeBase names (PlayedJob).
        bool played = false;
        // Live runs lost right before this row; counted and said already.
        quint64 lost = 0;
        // The row's index in its lane.
        quint64 index = 0;
    };

    // loggerName, reader and unit name the reader and its items in the loss lines ("The day
    // database", "runs"); the reader's name also names its cursors.
    RingReader(PlayedPolicy policy, const char *loggerName, const QString &reader,
        const QString &unit, ResultLanes lanes = ResultLanes::process());
    // Retires the cursors.
    ~RingReader();
    RingReader(const RingReader &) = delete;
    RingReader &operator=(const RingReader &) = delete;

    const PlayedPolicy &policy() const { return m_policy; }
    const ResultLanes &lanes() const { return m_lanes; }
    // Other lanes (a test's); before subscribe.
    void setLanes(ResultLanes lanes);
    QString name() const { return m_name; }

    // Takes the cursors the policy needs, positioned at the heads: what is published from now on
    // is read. Again while subscribed changes nothing. Any thread while the reader does not read.
    void subscribe();
    // Gives the cursors back; publishers stop looking at them. Any thread while the reader does
    // not read.
    void retire();
    bool isSubscribed() const { return m_live || m_played; }
    // A Follow reader turns to another time base (PlayedPolicy::liveBase() or a log's); when
    // subscribed it reads that base from its lane's head on. Other policies keep theirs. While
    // the reader does not read; the owner restarts its drain clock on the new cursors.
    void follow(const QString &timeBase);

    // A turn to another time base asked for on another thread while the reader reads on: its
    // cursor is taken at once, so that the reader misses nothing published after the ask, and
    // taken over by follow(turn) on the reader's thread. A turn never taken over gives its
    // cursor back when it goes.
    class Turn
    {
    public:
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        QString timeBase() const { return m_policy.timeBase(); }

    private:
        friend class RingReader;
        Turn(ResultLanes lanes, PlayedPolicy policy);
        ResultLanes m_lanes;
        PlayedPolicy m_policy;
        JobResultRing::Cursor *m_live = nullptr;
        JobResultRing::Cursor *m_played = nullptr;
    };
    // Any thread, once the reader is subscribed (its lanes are fixed then). Null for a reader
    // that does not follow.
    std::shared_ptr<Turn> turnTo(const QString &timeBase) const;
    void follow(Turn &turn);

    // The next row this reader takes; false when none is there.
    bool read(Row &row);
    // Reads rows into take(const Row &) until none is left or max were taken; the count taken.
    template <typename Take> int drain(Take &&take, int max = INT_MAX)
    {
        int count = 0;
        Row row;
        while (count < max && read(row)) {
            take(row);
            row = Row();
            ++count;
        }
        return count;
    }

    // While held the played lane is not read: its rows, and the player, wait for this reader.
    void holdPlayed(bool hold) { m_holdPlayed = hold; }
    bool holdsPlayed() const { return m_holdPlayed; }

    // Live runs lost since construction. Any thread.
    quint64 lost() const { return m_lost.lost(); }
    // Played rows lost by falling a lap behind the played lane. Any thread.
    quint64 playedLost() const { return m_playedLost.lost(); }
    // Played rows read and passed over because they belong to another log. Any thread.
    quint64 passedOver() const { return m_passedOver.load(std::memory_order_relaxed); }

    // A lane the reader holds a cursor on, for its drain clock.
    struct Cursor
    {
        JobResultRing *ring = nullptr;
        JobResultRing::Cursor *cursor = nullptr;
    };
    std::vector<Cursor> cursors() const;
    // The index in the live lane this reader reads next (0 without a live cursor): every live
    // run below it has been read or lost.
    quint64 liveNext() const;

private:
    bool readLive(Row &row);
    bool readPlayed(Row &row);

    PlayedPolicy m_policy;
    // Whether the policy follows a time base; fixed, so that turnTo may ask on any thread.
    const bool m_follows;
    ResultLanes m_lanes;
    const QString m_name;
    JobResultRing::Cursor *m_live = nullptr;
    JobResultRing::Cursor *m_played = nullptr;
    bool m_holdPlayed = false;
    bool m_playedFirst = false; // the lane to look at first next, in turn
    RingLossReport m_lost;
    RingLossReport m_playedLost;
    std::atomic<quint64> m_passedOver{0};
};
