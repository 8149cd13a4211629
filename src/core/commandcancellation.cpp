#include "core/commandcancellation.h"

#include <utility>

void CommandCancellation::cancel(const QString &reason)
{
    std::map<int, std::function<void()>> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_reason = reason;
        callbacks.swap(m_callbacks);
    }
    // Outside the lock: a callback may ask isCancelled or reason.
    for (auto &entry : callbacks)
        entry.second();
}

bool CommandCancellation::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

QString CommandCancellation::reason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

int CommandCancellation::onCancelled(std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_cancelled) {
            const int id = m_nextId++;
            m_callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CommandCancellation::forget(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.erase(id);
}
