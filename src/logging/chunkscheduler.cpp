#include "logging/chunkscheduler.h"

#include "core/guipass.h"
#include "platform/threadcputime.h"

#include <algorithm>
#include <utility>

namespace {

qint64 threadCpuNs()
{
    return qint64(platform::threadCpuNs());
}

} // namespace

ChunkScheduler::ChunkScheduler(qint64 budgetNs, QObject *parent)
    : QObject(parent)
    , m_budgetNs(std::max<qint64>(budgetNs, 1))
    , m_clock(&threadCpuNs)
{
    m_timer.setObjectName(QStringLiteral("ChunkScheduler"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ChunkScheduler::runPieceOfThisPass);
}

void ChunkScheduler::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(&threadCpuNs);
}

void ChunkScheduler::start(qint64 total, Work work, std::function<void()> done)
{
    ++m_batch;
    m_work = std::move(work);
    m_done = std::move(done);
    m_total = std::max<qint64>(total, 0);
    m_next = 0;
    m_running = true;
    m_timer.start(0);
}

void ChunkScheduler::cancel()
{
    ++m_batch;
    m_timer.stop();
    m_running = false;
    m_work = nullptr;
    m_done = nullptr;
}

qint64 ChunkScheduler::plannedUnits() const
{
    if (m_unitCostNs <= 0.0)
        return ProbeUnits; // no cost known yet: a few units learn it
    const qint64 fit = std::max<qint64>(1, qint64(double(m_budgetNs) / m_unitCostNs));
    return m_planned > 0 ? std::min(fit, 2 * m_planned) : fit;
}

qint64 ChunkScheduler::nextPieceUnits() const
{
    const qint64 left = m_running ? m_total - m_next : 0;
    return std::min(left, plannedUnits());
}

void ChunkScheduler::runPieceOfThisPass()
{
    if (!m_running)
        return;
    // A frame drew in this pass already: the piece waits for the next.
    if (m_passesWaited < GuiPass::MaxPassesWaited && GuiPass::heavyWorkByOthers(this)) {
        ++m_passesWaited;
        m_timer.start(0);
        return;
    }
    m_passesWaited = 0;
    runPiece();
}

void ChunkScheduler::runPiece()
{
    if (!m_running)
        return;
    m_timer.stop();
    const quint64 batch = m_batch;
    const qint64 planned = plannedUnits();
    const qint64 units = nextPieceUnits();
    if (units > 0) {
        const qint64 from = m_next;
        const qint64 started = m_clock();
        m_work(from, units);
        const qint64 took = m_clock() - started;
        GuiPass::noteHeavyWork(this);
        if (batch != m_batch)
            return; // the work cancelled its batch, or started another
        m_next = from + units;
        ++m_pieces;
        learn(units, took);
        m_planned = planned;
    }
    if (m_next < m_total) {
        m_timer.start(0);
        return;
    }
    m_running = false;
    m_work = nullptr;
    const std::function<void()> done = std::exchange(m_done, nullptr);
    if (done)
        done();
}

void ChunkScheduler::learn(qint64 units, qint64 ns)
{
    const double cost = double(std::max<qint64>(ns, 1)) / double(units);
    // Dearer than thought: believed at once. Cheaper: a quarter of the way, as the cost of rows
    // varies from piece to piece (a line that halves, memory touched the first time) and one
    // cheap piece may be luck.
    if (m_unitCostNs <= 0.0 || cost > m_unitCostNs)
        m_unitCostNs = cost;
    else
        m_unitCostNs += (cost - m_unitCostNs) / 4.0;
}
