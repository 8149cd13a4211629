#include "logging/ui/logplayerthread.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "logging/logplayer.h"
#include "logging/ui/logplayerbar.h"

#include <QThread>

LogPlayerThread::LogPlayerThread(std::unique_ptr<PlayedLog> log, LogPlayerBar *bar)
    : QObject(bar)
    , m_bar(bar)
    , m_thread(new QThread(this))
    , m_log(log.get())
    , m_player(new LogPlayer(std::move(log)))
{
    m_thread->setObjectName(QStringLiteral("LogPlayer"));
    m_player->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_player, &QObject::deleteLater);
    bar->setPlayer(m_player);
    m_thread->start();
    // The player was made here: its open on its own thread is a hand-over the sanitizer sees.
    morva::tsan::postCall(m_player, [player = m_player] { player->open(); });
}

LogPlayerThread::~LogPlayerThread()
{
    // The bar may be half gone (its children go after its members): only its QObject is asked.
    disconnect(m_player, nullptr, m_bar, nullptr);
    // An open under way reads the whole log: it gives up at its next look; a tick reads a few rows.
    m_log->cancel();
    // Quit from the player's own thread: the cancel above comes, for the thread sanitizer too,
    // before the player and its log are deleted there as the thread ends.
    morva::tsan::postCall(m_player, [thread = m_thread] { thread->quit(); });
    if (m_thread->wait(StopWaitMs))
        return;
    // Still reading: the thread ends on its own and is deleted then, the player with it.
    MLOG_WARN("logplayer",
        QStringLiteral("LogPlayer: thread did not stop within %1 ms; it ends on its own")
            .arg(StopWaitMs));
    m_thread->setParent(nullptr);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    if (m_thread->isFinished()) // it ended between the wait and the connection
        m_thread->deleteLater();
}
