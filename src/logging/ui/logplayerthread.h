#pragma once
// A log player on a thread of its own (each tick reads the log's file), driven by a bar: made with
// the log it plays, it opens the log at once and the bar follows it; it ends with the bar, whose
// child it is, and stops the thread between two ticks. GUI thread.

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
    LogPlayerThread(std::unique_ptr<PlayedLog> log, LogPlayerBar *bar);
    ~LogPlayerThread() override;

    // Lives on the player's thread: reach it through queued calls only.
    LogPlayer *player() const { return m_player; }

private:
    LogPlayerBar *m_bar;
    QThread *m_thread;
    LogPlayer *m_player; // deleted on its thread as the thread ends
};
