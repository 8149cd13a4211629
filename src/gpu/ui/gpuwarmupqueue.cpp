#include "gpu/ui/gpuwarmupqueue.h"

#include <QCoreApplication>

GpuWarmUpQueue::GpuWarmUpQueue()
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &GpuWarmUpQueue::runOne);
}

GpuWarmUpQueue &GpuWarmUpQueue::instance()
{
    // Made on the GUI thread by the first window that opens; it only holds a timer and the steps.
    static GpuWarmUpQueue *queue = [] {
        auto *made = new GpuWarmUpQueue;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *queue;
}

void GpuWarmUpQueue::enqueue(QObject *owner, Step step)
{
    GpuWarmUpQueue &queue = instance();
    queue.m_entries.append({owner, std::move(step)});
    if (!queue.m_timer.isActive())
        queue.m_timer.start();
}

int GpuWarmUpQueue::pending()
{
    return int(instance().m_entries.size());
}

void GpuWarmUpQueue::runOne()
{
    while (!m_entries.isEmpty()) {
        Entry entry = m_entries.takeFirst();
        if (!entry.owner)
            continue; // its window went
        if (entry.step())
            m_entries.prepend(std::move(entry)); // the window's next step comes next
        break;
    }
    if (!m_entries.isEmpty())
        m_timer.start();
}
