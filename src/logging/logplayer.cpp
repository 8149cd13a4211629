#include "logging/logplayer.h"

#include "core/jobresultring.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

namespace {

qint64 steadyMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

LogPlayer::LogPlayer(std::unique_ptr<PlayedLog> log, QObject *parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_timeBase(m_log ? m_log->timeBase() : QString())
    , m_clock(&steadyMs)
    , m_ring(ResultLanes::process().played())
    , m_timer(this)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, &LogPlayer::tick);
}

LogPlayer::~LogPlayer() = default;

void LogPlayer::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(&steadyMs);
}

void LogPlayer::setRing(JobResultRing *ring)
{
    m_ring = ring ? ring : ResultLanes::process().played();
}

double LogPlayer::nextSpeed(double speed, int direction)
{
    if (direction > 0) {
        for (const double s : Speeds) {
            if (s > speed + 1e-9)
                return s;
        }
        return MaxSpeed;
    }
    for (auto it = Speeds.rbegin(); it != Speeds.rend(); ++it) {
        if (*it < speed - 1e-9)
            return *it;
    }
    return MinSpeed;
}

void LogPlayer::open()
{
    QString error;
    if (!m_log || !m_log->open(&error)) {
        emit failed(error);
        return;
    }
    m_rows = m_log->rowCount();
    int first = m_rows;
    if (m_rows > 0)
        m_firstTime = timeFrom(0, &first);
    if (first >= m_rows) {
        // Not one row can be read: there is nothing to play.
        m_rows = 0;
        emit failed(tr("No row of the log can be read"));
        return;
    }
    m_lastRow = m_rows - 1;
    while (m_lastRow > first && m_log->rowJobs(m_lastRow).isEmpty())
        --m_lastRow;
    m_lastTime = m_log->rowJobs(m_lastRow).value(0).lastExecTime;
    // Nothing is published before the user plays, steps or scrubs.
    m_row = -1;
    m_next = first;
    m_peeked = -1;
    m_rowTime = m_firstTime;
    // Rows after the last that holds data are not counted: End is the last row.
    emit opened(m_lastRow + 1, m_firstTime, m_lastTime);
    emit positionChanged(m_row, m_rowTime);
}

qint64 LogPlayer::timeFrom(int row, int *readable)
{
    for (; row < m_rows; ++row) {
        const QList<CJob> jobs = m_log->rowJobs(row);
        if (!jobs.isEmpty()) {
            *readable = row;
            return jobs.first().lastExecTime;
        }
    }
    *readable = m_rows;
    return std::numeric_limits<qint64>::max();
}

int LogPlayer::rowAt(qint64 ms)
{
    // The first row later than ms; a row that cannot be read takes the time of the next one that
    // can, so the times stay in order.
    int lo = 0;
    int hi = m_rows;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        int readable = mid;
        if (timeFrom(mid, &readable) <= ms)
            lo = readable + 1;
        else
            hi = mid;
    }
    int row = lo - 1;
    while (row >= 0 && m_log->rowJobs(row).isEmpty())
        --row;
    if (row >= 0)
        return row;
    int first = 0;
    timeFrom(0, &first);
    return std::min(first, std::max(m_rows - 1, 0));
}

bool LogPlayer::publishRow(int row)
{
    QList<CJob> jobs = m_log->rowJobs(row);
    if (jobs.isEmpty())
        return false;
    publishJobs(row, std::move(jobs));
    return true;
}

void LogPlayer::publishJobs(int row, QList<CJob> jobs)
{
    m_row = row;
    m_next = row + 1;
    m_peeked = -1;
    m_rowTime = jobs.first().lastExecTime;
    for (CJob &job : jobs) {
        PlayedJob::mark(job, m_timeBase);
        m_ring->publish(JobPtr::create(std::move(job)), 0);
    }
}

const QList<CJob> &LogPlayer::peek()
{
    if (m_peeked != m_next) {
        m_peekedJobs = m_log->rowJobs(m_next);
        m_peeked = m_next;
    }
    return m_peekedJobs;
}

void LogPlayer::setSlowed(bool held, const QString &waitingFor)
{
    if (held == m_slowed && waitingFor == m_waitingFor)
        return;
    m_slowed = held;
    m_waitingFor = waitingFor;
    emit slowed(held, waitingFor);
}

void LogPlayer::land(int row, int direction)
{
    if (m_rows == 0)
        return;
    const int start = std::clamp(row, 0, m_rows - 1);
    const int way = direction < 0 ? -1 : 1;
    bool landed = false;
    for (int r = start; !landed && r >= 0 && r < m_rows; r += way)
        landed = publishRow(r);
    for (int r = start - way; !landed && r >= 0 && r < m_rows; r -= way)
        landed = publishRow(r);
    emit positionChanged(m_row, m_rowTime);
}

void LogPlayer::anchor(qint64 logMs)
{
    m_anchorLog = logMs;
    m_anchorClock = m_clock();
}

qint64 LogPlayer::playedTime() const
{
    if (!m_playing)
        return m_rowTime;
    return m_anchorLog + qint64(double(m_clock() - m_anchorClock) * m_speed);
}

void LogPlayer::play()
{
    if (m_rows == 0 || m_playing)
        return;
    if (m_loop && (m_rowTime < m_loopFrom || m_rowTime >= m_loopTo))
        land(rowAt(m_loopFrom), 1);
    else if (!m_loop && m_row >= m_lastRow)
        land(0, 1); // played to the end: again from the start, as a media player does
    anchor(m_loop ? std::max(m_rowTime, m_loopFrom) : m_rowTime);
    m_playing = true;
    m_timer.start();
    emit playingChanged(true);
}

void LogPlayer::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_timer.stop();
    setSlowed(false, QString());
    emit playingChanged(false);
}

void LogPlayer::togglePlay()
{
    if (m_playing)
        pause();
    else
        play();
}

void LogPlayer::step(int rows)
{
    pause();
    if (m_rows == 0 || rows == 0)
        return;
    // Before the first row was played, one row on is the first row.
    const qint64 target = m_row < 0 ? std::max(rows - 1, 0) : qint64(m_row) + rows;
    land(int(std::clamp<qint64>(target, 0, m_rows - 1)), rows);
}

void LogPlayer::seekTime(qint64 ms)
{
    land(rowAt(ms), -1);
    if (m_playing)
        anchor(std::max(ms, m_rowTime));
}

void LogPlayer::seekRow(int row)
{
    land(row, 1);
    if (m_playing)
        anchor(m_rowTime);
}

void LogPlayer::setSpeed(double speed)
{
    const double clamped = std::clamp(speed, MinSpeed, MaxSpeed);
    if (m_playing)
        anchor(playedTime());
    m_speed = clamped;
    emit speedChanged(m_speed);
}

void LogPlayer::setLoop(qint64 fromMs, qint64 toMs)
{
    const qint64 from = std::max(std::min(fromMs, toMs), m_firstTime);
    const qint64 to = std::min(std::max(fromMs, toMs), m_lastTime);
    if (to <= from) {
        clearLoop();
        return;
    }
    m_loop = true;
    m_loopFrom = from;
    m_loopTo = to;
    emit loopChanged(true, from, to);
}

void LogPlayer::clearLoop()
{
    if (!m_loop)
        return;
    m_loop = false;
    emit loopChanged(false, 0, 0);
}

void LogPlayer::tick()
{
    if (!m_playing)
        return;
    const qint64 target = playedTime();
    if (m_loop && target >= m_loopTo) {
        land(rowAt(m_loopFrom), 1);
        anchor(m_loopFrom);
        return;
    }
    // Row after row up to the played time, each one: as many as the slowest follower has room
    // for, and as a tick may read.
    QString waitingFor;
    const quint64 behind = m_ring->backlog(&waitingFor);
    quint64 room = behind < MaxBacklog ? MaxBacklog - behind : 0;
    int published = 0;
    bool held = false;
    bool byLog = false;
    while (m_next <= m_lastRow) {
        const QList<CJob> &jobs = peek();
        if (jobs.isEmpty()) {
            ++m_next; // a line a crash cut short: stepped over
            continue;
        }
        if (jobs.first().lastExecTime > target)
            break;
        // A row larger than the room a lane can give at all goes when no follower is behind.
        if (quint64(jobs.size()) > room && (room < MaxBacklog || published > 0)) {
            held = true;
            break;
        }
        if (published >= MaxRowsPerTick) {
            held = byLog = true;
            break;
        }
        room -= std::min(room, quint64(jobs.size()));
        publishJobs(m_next, std::move(m_peekedJobs));
        ++published;
    }
    if (published > 0)
        emit positionChanged(m_row, m_rowTime);
    if (held) {
        // Slowed, not skipped: the played time goes on from the last row published, at the
        // speed asked for, as soon as there is room.
        anchor(m_rowTime);
        setSlowed(true, byLog ? QString() : waitingFor);
    } else {
        setSlowed(false, QString());
    }
    if (!m_loop && m_row >= m_lastRow) {
        pause();
        emit ended();
    }
}
