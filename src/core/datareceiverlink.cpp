#include "core/datareceiverlink.h"

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/followingviews.h"
#include "core/playedpolicy.h"
#include "core/sharedworkerthread.h"
#include "core/threadendmark.h"

#include <QThread>

DataReceiverLink::DataReceiverLink(DataReceiverJobHandler &handler)
    : m_handler(handler)
    , m_timeBase(PlayedPolicy::liveBase())
{
}

DataReceiverLink::~DataReceiverLink()
{
    shutdown();
}

void DataReceiverLink::start(int intervalMs, const CJob *filter)
{
    if (m_receiver)
        return;
    m_receiver = new DataReceiver(m_handler, nullptr);
    m_receiver->setStopped(false);
    m_receiver->setTimeBase(m_timeBase);
    if (filter) {
        CJob copy(*filter);
        m_receiver->setJob(&copy);
    }
    QThread *worker = sharedWorkerThread();
    m_receiver->moveToThread(worker);
    // The receiver goes with the worker thread should that end first.
    QObject::connect(worker, &QThread::finished, m_receiver, &QObject::deleteLater);
    m_receiver->startRingDrain(intervalMs);
    FollowingViews::instance().add(this, m_handler.asQObject(), m_handler.canFollowLogs());
}

void DataReceiverLink::setJobFilter(const CJob &job)
{
    if (!m_receiver)
        return;
    CJob copy(job);
    m_receiver->setJob(&copy);
}

void DataReceiverLink::setStopped(bool stopped)
{
    if (m_receiver)
        m_receiver->setStopped(stopped);
}

void DataReceiverLink::setTimeBase(const QString &timeBase)
{
    m_timeBase = timeBase.isEmpty() ? PlayedPolicy::liveBase() : timeBase;
    if (m_receiver)
        m_receiver->setTimeBase(m_timeBase);
}

QObject *DataReceiverLink::window() const
{
    return m_handler.asQObject();
}

void DataReceiverLink::shutdown()
{
    if (!m_receiver)
        return;
    FollowingViews::instance().remove(this);
    m_receiver->setStopped(true);
    m_receiver->stopRingDrain();
    QThread *worker = m_receiver->thread();
    QObject::disconnect(worker, &QThread::finished, m_receiver, &QObject::deleteLater);
    // The barrier: a drain in progress and every call queued for the receiver finish first.
    if (worker && worker != QThread::currentThread() && worker->isRunning())
        morva::drainQueuedCalls(m_receiver);
    delete m_receiver;
    m_receiver = nullptr;
}
