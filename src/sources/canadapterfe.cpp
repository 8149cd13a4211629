#include "sources/canadapterfe.h"

#include "core/morvalog.h"
#include "sources/canadapter.h"

#include <QThread>

CANAdapterFE::CANAdapterFE(const QString &name, QObject *plotWindow, QObject *parent)
    : QObject(parent), m_adapter(new CANAdapter(name)), m_plotWindow(plotWindow)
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
        while (!m_thread->wait(100))
            MLOG_DEBUG("can", "waiting for the CAN adapter thread to finish");
        // Qt's wait is invisible to ThreadSanitizer; this makes the loop's writes seen as done.
        m_adapter->loopEnded();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_adapter;
    m_adapter = nullptr;
}
