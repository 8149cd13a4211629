/*
 * Keeps started script hosts in a mutex-guarded list, tied to the set-up and trial arguments they
 * were started with. A take records its set-up, drops hosts started with another, and hands over a
 * waiting host or starts one itself. A refill copies the recorded set-up and starts hosts on a
 * second thread until the list is full, so it follows the latest take. Hosts are started outside
 * the lock, so a slow start does not hold up a taker.
 */
#include "scripting/scripthostpool.h"

#include "scripting/scripthost.h"

#include <QFile>

namespace {

// The host's executable, found on the calling thread (it asks the application object).
QByteArray hostPath()
{
    return QFile::encodeName(ScriptHost::executablePath());
}

} // namespace

ScriptHostPool &ScriptHostPool::instance()
{
    static ScriptHostPool pool;
    return pool;
}

ScriptHostPool::~ScriptHostPool()
{
    // The thread is moved out under the lock but joined without it: a running refill needs m_mutex
    // to finish, so joining while holding it would deadlock.
    std::thread refiller;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refiller.swap(m_refiller);
    }
    if (refiller.joinable())
        refiller.join();
}

std::unique_ptr<ScriptHost> ScriptHostPool::startOne(
    const QJsonObject &setup, const QByteArray &path, QString *error)
{
    auto host = std::make_unique<ScriptHost>();
    if (!host->start(path, error))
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
        const QList<QByteArray> arguments = ScriptHost::trialArguments();
        // A waiting host has already been sent its set-up, so one started with other values cannot
        // serve this taker.
        if (m_setup != setup || m_arguments != arguments) {
            m_waiting.clear();
            m_setup = setup;
            m_arguments = arguments;
        }
        if (!m_waiting.empty()) {
            taken = std::move(m_waiting.back());
            m_waiting.pop_back();
        }
    }
    // *error is written on this path alone; a waiting host leaves it untouched.
    if (!taken)
        taken = startOne(setup, hostPath(), error);
    return taken;
}

void ScriptHostPool::refill()
{
    const QByteArray path = hostPath();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returning while a refill runs also keeps the join below, made under m_mutex, from waiting
    // for a thread that still needs that mutex.
    if (m_refilling || int(m_waiting.size()) >= Size)
        return;
    m_refilling = true;
    // The last refill's thread has signed off (m_refilling was cleared as its last step).
    if (m_refiller.joinable())
        m_refiller.join();
    m_refiller = std::thread([this, path] {
        startUntilFull(path);
        std::lock_guard<std::mutex> done(m_mutex);
        m_refilling = false;
    });
}

int ScriptHostPool::waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_waiting.size());
}

void ScriptHostPool::startUntilFull(const QByteArray &path)
{
    QJsonObject setup;
    QList<QByteArray> arguments;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        setup = m_setup;
        arguments = m_arguments;
    }
    // With Size 2 and one host waiting, one pass adds a second and the next check ends the loop. A
    // failed start ends it too, its error text dropped.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (int(m_waiting.size()) >= Size)
                break;
        }
        QString ignored;
        std::unique_ptr<ScriptHost> spare = startOne(setup, path, &ignored);
        if (!spare)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A taker with another set-up (or a test with other trial switches) came meanwhile.
        if (m_setup != setup || m_arguments != arguments)
            break;
        m_waiting.push_back(std::move(spare));
    }
}
