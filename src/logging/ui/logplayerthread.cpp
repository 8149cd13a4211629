#include "logging/ui/logplayerthread.h"

#include "logging/logplayer.h"
#include "logging/ui/logplayerbar.h"

#include <QThread>

LogPlayerThread::LogPlayerThread(std::unique_ptr<PlayedLog> log, LogPlayerBar *bar)
    : QObject(bar)
    , m_bar(bar)
    , m_thread(new QThread(this))
    , m_player(new LogPlayer(std::move(log)))
{
    m_thread->setObjectName(QStringLiteral("LogPlayer"));
    m_player->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_player, &QObject::deleteLater);
    bar->setPlayer(m_player);
    m_thread->start();
    QMetaObject::invokeMethod(m_player, &LogPlayer::open, Qt::QueuedConnection);
}

LogPlayerThread::~LogPlayerThread()
{
    // The bar may be half gone (its children go after its members): only its QObject is asked.
    disconnect(m_player, nullptr, m_bar, nullptr);
    m_thread->quit();
    m_thread->wait();
}
