#include "sources/canadapterfe.h"

#include "core/morvalog.h"
#include "sources/canadapter.h"

#include <QThread>

CANAdapterFE::CANAdapterFE(const QString &name, QObject *plotWindow, QObject *parent)
    : QObject(parent)
    , m_adapter(new CANAdapter(name))
    , m_plotWindow(plotWindow)
{
    m_adapter->setPlotWindow(plotWindow);
}

CANAdapterFE::~CANAdapterFE()
{
    stop();
}

ComSettings CANAdapterFE::comSettings() const
{
    return m_adapter ? m_adapter->comSettings() : ComSettings();
}

void CANAdapterFE::setComSettings(const ComSettings &settings)
{
    if (m_adapter)
        m_adapter->setComSettings(settings);
}

void CANAdapterFE::start()
{
    if (!m_adapter || m_thread)
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("can"));
    m_threadEnd.emplace(m_thread);
    m_adapter->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_adapter, &CANAdapter::startLoop);
    m_thread->start(QThread::HighPriority);
}

void CANAdapterFE::stop()
{
    if (!m_adapter)
        return;
    m_adapter->stop();
    if (m_thread) {
        // The loop sees the request within one 100 ms read wait and then takes at most 100 ms to
        // close the channel; the exit request is pending for the event loop that follows it.
        m_thread->quit();
        // The mark makes everything the thread did, its event loop after the read loop included,
        // seen as done before the adapter is deleted (Qt's own wait is invisible to ThreadSanitizer).
        while (!m_threadEnd->wait(QDeadlineTimer(100)))
            MLOG_DEBUG("can", "waiting for the CAN adapter thread to finish");
        delete m_thread;
        m_thread = nullptr;
        m_threadEnd.reset();
    }
    delete m_adapter;
    m_adapter = nullptr;
}
