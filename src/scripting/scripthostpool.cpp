#include "scripting/scripthostpool.h"

#include "scripting/scripthost.h"

ScriptHostPool &ScriptHostPool::instance()
{
    static ScriptHostPool pool;
    return pool;
}

ScriptHostPool::~ScriptHostPool() = default;

std::unique_ptr<ScriptHost> ScriptHostPool::startOne(const QJsonObject &setup, QString *error)
{
    auto host = std::make_unique<ScriptHost>();
    if (!host->start(error))
        return nullptr;
    if (!host->send(setup)) {
        *error = QStringLiteral("the script host ended at its start");
        return nullptr;
    }
    return host;
}

std::unique_ptr<ScriptHost> ScriptHostPool::take(const QJsonObject &setup, QString *error)
{
    std::unique_ptr<ScriptHost> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_setup != setup) {
            m_waiting.clear();
            m_setup = setup;
        }
        if (!m_waiting.empty()) {
            taken = std::move(m_waiting.back());
            m_waiting.pop_back();
        }
    }
    if (!taken)
        taken = startOne(setup, error);
    return taken;
}

void ScriptHostPool::refill()
{
    QJsonObject setup;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        setup = m_setup;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (int(m_waiting.size()) >= Size)
                break;
        }
        QString ignored;
        std::unique_ptr<ScriptHost> spare = startOne(setup, &ignored);
        if (!spare)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.push_back(std::move(spare));
    }
}
