#pragma once
// A log player on a thread of its own (each tick reads the log's file), driven by a bar: made with
// the log it plays, it opens the log at once and the bar follows it; it ends with the bar, whose
// child it is (or when its owner deletes it first). Ending, it cancels an open still reading the
// log and gives the thread StopWaitMs to stop between two ticks; a thread that takes longer is
// left to end on its own and deletes itself then, so that closing a window never waits on a
// file. GUI thread.

#include "logging/playedlog.h"

#include <QObject>

#include <memory>

class LogPlayer;
class LogPlayerBar;
class QThread;

class LogPlayerThread : public QObject
{
    Q_OBJECT

public:
    // The longest the GUI thread waits for the player's thread as the player ends.
    static constexpr int StopWaitMs = 500;

    LogPlayerThread(std::unique_ptr<PlayedLog> log, LogPlayerBar *bar);
    ~LogPlayerThread() override;

    // Lives on the player's thread: reach it through queued calls only.
    LogPlayer *player() const { return m_player; }
    // The player's thread (tests: whether it ended).
    QThread *thread() const { return m_thread; }

private:
    LogPlayerBar *m_bar;
    QThread *m_thread;
    PlayedLog *m_log; // owned by the player, which outlives this object's wait
    LogPlayer *m_player; // deleted on its thread as the thread ends
};
