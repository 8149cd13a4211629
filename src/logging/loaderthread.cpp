#include "logging/loaderthread.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

class LoaderThread::Control
{
public:
    explicit Control(QObject *owner)
        : m_owner(owner)
    {
    }

    bool isCancelled(quint64 generation)
    {
        QMutexLocker lock(&m_mutex);
        return isCancelledLocked(generation);
    }
    bool isCancelledLocked(quint64 generation) const
    {
        return m_stopping || m_cancelledUpTo >= generation;
    }

    // Guards everything below; a load checks it once a row, which costs nothing next to a read.
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_resume = false;
    // Requests are numbered; a cancel covers every number handed out before it, so a request
    // made right after a cancel is not cancelled and does not un-cancel the running load.
    quint64 m_requested = 0;
    quint64 m_cancelledUpTo = 0;
    quint64 m_ended = 0;
    quint64 m_parked = 0; // the generation waiting for a resume; 0 when none
    bool m_stopping = false;

    // Cleared when the owner goes; deliveries check it under the lock before they post.
    QMutex m_ownerMutex;
    QObject *m_owner = nullptr;
};

LoaderThread::Task::Task(std::shared_ptr<Control> control, quint64 generation)
    : m_control(std::move(control))
    , m_generation(generation)
{
}

bool LoaderThread::Task::isCancelled() const
{
    return m_control->isCancelled(m_generation);
}

bool LoaderThread::Task::waitForResume()
{
    QMutexLocker lock(&m_control->m_mutex);
    m_control->m_parked = m_generation;
    while (!m_control->m_resume && !m_control->isCancelledLocked(m_generation))
        m_control->m_wake.wait(&m_control->m_mutex);
    m_control->m_parked = 0;
    m_control->m_resume = false;
    return !m_control->isCancelledLocked(m_generation);
}

void LoaderThread::Task::deliver(std::function<void()> fn)
{
    QMutexLocker lock(&m_control->m_ownerMutex);
    if (m_control->m_owner)
        QMetaObject::invokeMethod(m_control->m_owner, std::move(fn), Qt::QueuedConnection);
}

LoaderThread::LoaderThread(QObject *owner, const QString &ownerName)
    : m_control(std::make_shared<Control>(owner))
    , m_thread(new QThread)
    , m_context(new QObject)
    , m_ownerName(ownerName)
{
    m_thread->setObjectName(ownerName);
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}

LoaderThread::~LoaderThread()
{
    {
        QMutexLocker lock(&m_control->m_mutex);
        m_control->m_stopping = true;
        m_control->m_wake.wakeAll();
    }
    m_thread->quit();
    if (m_thread->wait(StopWaitMs)) {
        delete m_thread;
        return;
    }
    // Terminating could leave a lock (SQLite's, the heap's) held for ever; a load stuck in a read
    // finishes that read, sees the stop and ends.
    qWarning().noquote() << m_ownerName
            + QStringLiteral(": thread did not quit in time; leaving it to finish on its own");
    {
        QMutexLocker lock(&m_control->m_ownerMutex);
        m_control->m_owner = nullptr;
    }
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void LoaderThread::start(Body body)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_control->m_mutex);
        generation = ++m_control->m_requested;
    }
    std::shared_ptr<Control> control = m_control;
    QMetaObject::invokeMethod(
        m_context,
        [control, generation, body = std::move(body)]() {
            bool cancelled = false;
            {
                QMutexLocker lock(&control->m_mutex);
                cancelled = control->isCancelledLocked(generation);
                control->m_resume = false;
            }
            if (!cancelled) {
                Task task(control, generation);
                body(task);
            }
            QMutexLocker lock(&control->m_mutex);
            control->m_ended = generation;
        },
        Qt::QueuedConnection);
}

void LoaderThread::cancel()
{
    QMutexLocker lock(&m_control->m_mutex);
    m_control->m_cancelledUpTo = m_control->m_requested;
    m_control->m_wake.wakeAll();
}

void LoaderThread::resume()
{
    QMutexLocker lock(&m_control->m_mutex);
    m_control->m_resume = true;
    m_control->m_wake.wakeAll();
}

bool LoaderThread::isWaitingForResume() const
{
    QMutexLocker lock(&m_control->m_mutex);
    return m_control->m_parked != 0 && !m_control->m_resume
        && !m_control->isCancelledLocked(m_control->m_parked);
}

bool LoaderThread::isRunning() const
{
    QMutexLocker lock(&m_control->m_mutex);
    return m_control->m_ended < m_control->m_requested;
}
