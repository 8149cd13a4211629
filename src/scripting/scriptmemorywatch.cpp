#include "scripting/scriptmemorywatch.h"

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <utility>

namespace {

// Long enough to cost nothing measurable (one small file read), short enough that a doubling
// string is caught within a step or two.
constexpr std::chrono::milliseconds SampleInterval{5};

// The share of a bound a script may grow by before it is stopped (see the header).
constexpr qint64 BoundShare = 3;

} // namespace

ScriptMemoryWatch &ScriptMemoryWatch::instance()
{
    // Never destroyed: its thread may still be ending when the process exits.
    static ScriptMemoryWatch *watch = new ScriptMemoryWatch;
    return *watch;
}

qint64 ScriptMemoryWatch::residentBytes()
{
    // The kB figure of /proc/self/status needs no page size.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.read(4096);
    const qsizetype at = text.indexOf("VmRSS:");
    if (at < 0)
        return -1;
    const qsizetype end = text.indexOf('\n', at);
    QByteArray field = text.mid(at + 6, end < 0 ? -1 : end - at - 6).trimmed();
    if (field.endsWith("kB"))
        field.chop(2);
    bool ok = false;
    const qint64 kb = field.trimmed().toLongLong(&ok);
    return ok ? kb * 1024 : -1;
}

quint64 ScriptMemoryWatch::begin(qint64 boundBytes, std::function<void()> exceeded)
{
    const qint64 baseline = boundBytes > 0 ? residentBytes() : -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 id = ++m_next;
    if (baseline < 0)
        return id;
    m_watches.emplace(id, Watch{baseline, boundBytes / BoundShare, std::move(exceeded)});
    if (!m_threadRunning) {
        m_threadRunning = true;
        std::thread([this] { watchLoop(); }).detach();
    }
    m_changed.notify_all();
    return id;
}

void ScriptMemoryWatch::end(quint64 watch)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_watches.erase(watch);
    m_callDone.wait(lock, [&] { return m_calling != watch; });
    m_changed.notify_all();
}

void ScriptMemoryWatch::watchLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_watches.empty()) {
        lock.unlock();
        const qint64 now = residentBytes();
        lock.lock();
        for (auto it = m_watches.begin(); now >= 0 && it != m_watches.end();) {
            if (now - it->second.baseline <= it->second.stopAbove) {
                ++it;
                continue;
            }
            // Called once: the watch is gone from here on, and end() waits for the call.
            const quint64 id = it->first;
            const std::function<void()> exceeded = std::move(it->second.exceeded);
            m_watches.erase(it);
            m_calling = id;
            lock.unlock();
            exceeded();
            lock.lock();
            m_calling = 0;
            m_callDone.notify_all();
            it = m_watches.upper_bound(id);
        }
        m_changed.wait_for(lock, SampleInterval, [this] { return m_watches.empty(); });
    }
    m_threadRunning = false;
}
