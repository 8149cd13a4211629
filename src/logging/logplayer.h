#pragma once
// Plays a recorded log (a CSV data log, a stored run) into the played lane of the result stream
// (ResultLanes), each job marked played with the log's time base (PlayedJob), so that the readers
// that follow it (the views turned to the log, the pages, MQTT and the watches, which pass played
// rows on marked) see its rows as they were recorded; the stores never read that lane, and no
// live reader shares a ring with it.
//
// The played time runs from an anchor: a time of the log and the clock's reading when it was
// set; while playing it moves by the clock's time times the speed. A tick publishes every row up
// to the played time, in order and every one of them, and wraps to the loop's start when a loop is
// set. The player goes at the pace its followers take: it never publishes more than MaxBacklog
// rows ahead of the slowest reader of its lane (JobResultRing::backlog), nor more than
// MaxRowsPerTick a tick; a row it cannot publish waits, the played time is anchored again at the
// last row published (slowed, never skipped, and no catching up after), and slowed() says so and
// names the reader it waits for. Time is read through an injectable clock, so a test moves it with
// a fake one. Pause, step and seek land on a row and publish it at once.
//
// Lives on a thread of its own in the program (every tick reads the log's file): the window talks
// to it through queued calls and follows it through its signals. A test may keep it on its own
// thread and call tick() directly.

#include "logging/playedlog.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class JobResultRing;

class LogPlayer : public QObject
{
    Q_OBJECT

public:
    // A steady clock in milliseconds.
    using Clock = std::function<qint64()>;

    static constexpr double MinSpeed = 0.25;
    static constexpr double MaxSpeed = 20.0;
    // The speeds the keys and the speed box step through, MinSpeed to MaxSpeed.
    static constexpr std::array<double, 8> Speeds{0.25, 0.5, 1.0, 2.0, 4.0, 5.0, 10.0, 20.0};
    static constexpr int MaxRowsPerTick = 1000;
    static constexpr int TickMs = 20;
    // Publications the player stays ahead of its slowest follower at most: half the lap, so that
    // a follower that reads every few tens of milliseconds is never lapped.
    static constexpr quint64 MaxBacklog = 4096;

    explicit LogPlayer(std::unique_ptr<PlayedLog> log, QObject *parent = nullptr);
    ~LogPlayer() override;

    // Before open: the clock (a steady one unless set) and the lane it publishes into (the
    // process's played lane unless set).
    void setClock(Clock clock);
    void setRing(JobResultRing *ring);
    QString timeBase() const { return m_timeBase; }

    // The player's thread.
    int rowCount() const { return m_rows; }
    int row() const { return m_row; }
    qint64 rowTime() const { return m_rowTime; }
    qint64 firstTime() const { return m_firstTime; }
    qint64 lastTime() const { return m_lastTime; }
    bool isPlaying() const { return m_playing; }
    bool isSlowed() const { return m_slowed; }
    double speed() const { return m_speed; }
    // Where the played time is now: between rows while playing.
    qint64 playedTime() const;
    // The last row whose time is at most ms (the first row when ms lies before it).
    int rowAt(qint64 ms);
    // The nearest of the allowed speeds, MinSpeed to MaxSpeed, one step up or down.
    static double nextSpeed(double speed, int direction);

public slots:
    // Reads the log's first and last times; publishes nothing (row() is -1 until a row is played).
    void open();
    void play();
    void pause();
    void togglePlay();
    // Pauses and moves rows rows (negative: back), over rows that cannot be read.
    void step(int rows);
    // Lands on the row of time ms (rowAt); playing goes on from there.
    void seekTime(qint64 ms);
    void seekRow(int row);
    void setSpeed(double speed);
    // Plays fromMs .. toMs over and over; an empty range ends the loop.
    void setLoop(qint64 fromMs, qint64 toMs);
    void clearLoop();
    void tick();

signals:
    void opened(int rows, qint64 firstMs, qint64 lastMs);
    // The log could not be opened (or holds no row that can be read): nothing plays.
    void failed(QString message);
    // The row last published and its time; once a tick while playing.
    void positionChanged(int row, qint64 timeMs);
    void playingChanged(bool playing);
    void speedChanged(double speed);
    void loopChanged(bool on, qint64 fromMs, qint64 toMs);
    // Played to the last row without a loop; the player has paused.
    void ended();
    // The player fell behind the played time because a follower (named by waitingFor, the name
    // it reads under) had not taken the rows before, or the log could not be read faster (an
    // empty name); false once it keeps the time again.
    void slowed(bool slowed, QString waitingFor);

private:
    // The time of the first readable row from row on (rowCount's end: none), and that row.
    qint64 timeFrom(int row, int *readable);
    // Publishes the row's jobs; false when it cannot be read.
    bool publishRow(int row);
    void publishJobs(int row, QList<CJob> jobs);
    // The jobs of the row to look at next, read once.
    const QList<CJob> &peek();
    void setSlowed(bool held, const QString &waitingFor);
    // Lands on row (or the nearest readable one in direction) and publishes it.
    void land(int row, int direction);
    void anchor(qint64 logMs);

    std::unique_ptr<PlayedLog> m_log;
    const QString m_timeBase;
    Clock m_clock;
    JobResultRing *m_ring;
    QTimer m_timer;
    int m_rows = 0;
    int m_row = -1;
    qint64 m_rowTime = 0;
    qint64 m_firstTime = 0;
    qint64 m_lastTime = 0;
    int m_lastRow = -1;
    bool m_playing = false;
    bool m_slowed = false;
    QString m_waitingFor;
    // The row a tick looks at next and its jobs once read (-1: not read).
    int m_next = 0;
    int m_peeked = -1;
    QList<CJob> m_peekedJobs;
    double m_speed = 1.0;
    qint64 m_anchorLog = 0;
    qint64 m_anchorClock = 0;
    bool m_loop = false;
    qint64 m_loopFrom = 0;
    qint64 m_loopTo = 0;
};
