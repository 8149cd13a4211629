#include "core/externalsourceregistry.h"

#include <QMutexLocker>

ExternalSourceRegistry *ExternalSourceRegistry::instance()
{
    // Never deleted: the runner thread may still ask during shutdown.
    static ExternalSourceRegistry *const registry = new ExternalSourceRegistry;
    return registry;
}

void ExternalSourceRegistry::add(const QString &ecuName)
{
    if (ecuName.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_names.insert(ecuName);
    m_any.store(true, std::memory_order_release);
}

bool ExternalSourceRegistry::contains(const std::string &ecuName) const
{
    if (!m_any.load(std::memory_order_acquire))
        return false;
    const QString name = QString::fromUtf8(ecuName.data(), qsizetype(ecuName.size()));
    QMutexLocker locker(&m_mutex);
    return m_names.contains(name);
}

int ExternalSourceRegistry::count() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_names.size());
}
