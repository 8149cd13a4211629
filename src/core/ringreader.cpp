/*
 * Feeds one caller from two rings, live and played, through a cursor per lane. The two cursor
 * pointers carry the state: a null one means that lane is not read, and both null means not
 * subscribed. subscribe and follow take cursors as the policy asks, read hands out one row at a
 * time, and retire gives the cursors back. A Turn holds cursors taken ahead, which follow(turn)
 * moves into the reader.
 */
#include "core/ringreader.h"

#include "core/morvalog.h"
#include "core/playedjob.h"

#include <utility>

// m_follows asks m_policy, since the argument is already moved from; this needs m_policy declared
// first.
RingReader::RingReader(PlayedPolicy policy, const char *loggerName, const QString &reader,
    const QString &unit, ResultLanes lanes)
    : m_policy(std::move(policy))
    , m_follows(m_policy.kind() == PlayedPolicy::Kind::Follow)
    , m_lanes(lanes)
    , m_name(reader)
    , m_lost(loggerName, reader, unit)
    , m_playedLost(loggerName, reader, QStringLiteral("played rows"))
{
}

RingReader::~RingReader()
{
    retire();
}

void RingReader::setLanes(ResultLanes lanes)
{
    if (!isSubscribed())
        m_lanes = lanes;
}

void RingReader::subscribe()
{
    if (isSubscribed())
        return;
    if (m_policy.takesLive())
        m_live = m_lanes.live().subscribe(m_name);
    if (m_policy.takesPlayed() && m_lanes.played())
        m_played = m_lanes.played()->subscribe(m_name);
}

void RingReader::retire()
{
    m_lanes.live().retire(m_live);
    m_live = nullptr;
    if (m_lanes.played())
        m_lanes.played()->retire(m_played);
    m_played = nullptr;
}

void RingReader::follow(const QString &timeBase)
{
    if (!m_follows)
        return;
    const PlayedPolicy next = PlayedPolicy::follow(timeBase);
    if (next == m_policy)
        return;
    MLOG_INFO("ring", QStringLiteral("%1 follows %2").arg(m_name, next.timeBase()));
    // Asked before any cursor goes: turning from a log to the live runs gives back the only one,
    // and isSubscribed() would then say no.
    const bool subscribed = isSubscribed();
    // A cursor of the lane the reader stays on is kept: nothing of it is read twice or missed.
    if (!next.takesLive() && m_live) {
        m_lanes.live().retire(m_live);
        m_live = nullptr;
    }
    if (!next.takesPlayed() && m_played && m_lanes.played()) {
        m_lanes.played()->retire(m_played);
        m_played = nullptr;
    }
    m_policy = next;
    if (!subscribed)
        return;
    if (m_policy.takesLive() && !m_live)
        m_live = m_lanes.live().subscribe(m_name);
    if (m_policy.takesPlayed() && !m_played && m_lanes.played())
        m_played = m_lanes.played()->subscribe(m_name);
}

RingReader::Turn::Turn(ResultLanes lanes, PlayedPolicy policy)
    : m_lanes(lanes)
    , m_policy(std::move(policy))
{
}

RingReader::Turn::~Turn()
{
    m_lanes.live().retire(m_live);
    if (m_lanes.played())
        m_lanes.played()->retire(m_played);
}

std::shared_ptr<RingReader::Turn> RingReader::turnTo(const QString &timeBase) const
{
    if (!m_follows)
        return nullptr;
    std::shared_ptr<Turn> turn(new Turn(m_lanes, PlayedPolicy::follow(timeBase)));
    if (turn->m_policy.takesLive())
        turn->m_live = m_lanes.live().subscribe(m_name);
    if (turn->m_policy.takesPlayed() && m_lanes.played())
        turn->m_played = m_lanes.played()->subscribe(m_name);
    return turn;
}

void RingReader::follow(Turn &turn)
{
    if (!m_follows)
        return;
    MLOG_INFO("ring", QStringLiteral("%1 follows %2").arg(m_name, turn.timeBase()));
    retire();
    m_policy = turn.m_policy;
    // The turn is left with null pointers, so its destructor does not retire cursors the reader
    // now holds.
    m_live = std::exchange(turn.m_live, nullptr);
    m_played = std::exchange(turn.m_played, nullptr);
}

// With both lanes busy the calls alternate between them. When the lane whose turn it is has no
// row, the other is tried in the same call.
bool RingReader::read(Row &row)
{
    const bool playedOpen = m_played && !m_holdPlayed;
    // In turn, so that a busy lane does not keep a reader of bounded drains from the other.
    if (m_playedFirst && playedOpen) {
        m_playedFirst = false;
        if (readPlayed(row) || readLive(row))
            return true;
        return false;
    }
    m_playedFirst = true;
    return readLive(row) || (playedOpen && readPlayed(row));
}

bool RingReader::readLive(Row &row)
{
    if (!m_live)
        return false;
    quint64 skipped = 0;
    if (!m_lanes.live().read(m_live, row.job, row.status, skipped))
        return false;
    row.played = false;
    row.lost = skipped;
    // The cursor already stands past the row: a next index of 42 means row 41.
    row.index = m_lanes.live().nextIndex(m_live) - 1;
    m_lost.note(skipped);
    return true;
}

bool RingReader::readPlayed(Row &row)
{
    // Needs no null check: a played cursor comes only from an existing lane, and setLanes changes
    // nothing while one is held.
    JobResultRing &lane = *m_lanes.played();
    quint64 skipped = 0;
    while (lane.read(m_played, row.job, row.status, skipped)) {
        // Noted before the time base is checked, so a loss ahead of a passed over row counts too.
        m_playedLost.note(skipped);
        if (!row.job || !m_policy.takesPlayedOf(PlayedJob::timeBase(*row.job))) {
            m_passedOver.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        row.played = true;
        row.lost = 0;
        row.index = lane.nextIndex(m_played) - 1;
        return true;
    }
    // A row passed over may have left its job here; the caller must not keep it.
    row.job.reset();
    return false;
}

std::vector<RingReader::Cursor> RingReader::cursors() const
{
    std::vector<Cursor> out;
    if (m_live)
        out.push_back({&m_lanes.live(), m_live});
    if (m_played)
        out.push_back({m_lanes.played(), m_played});
    return out;
}

quint64 RingReader::liveNext() const
{
    return m_live ? m_lanes.live().nextIndex(m_live) : 0;
}
