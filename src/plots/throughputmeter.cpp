#include "plots/throughputmeter.h"

void ThroughputMeter::sample(qint64 ms, quint64 count)
{
    if (!m_samples.empty() && (ms < m_samples.back().first || count < m_samples.back().second))
        m_samples.clear(); // a clock or count that went back starts over
    m_samples.emplace_back(ms, count);
    // Keep one sample at or before the window's start, so the span covers the whole window.
    while (m_samples.size() > 2 && m_samples[1].first <= ms - WindowMs)
        m_samples.pop_front();
}

double ThroughputMeter::rate() const
{
    if (m_samples.size() < 2)
        return 0.0;
    const auto &[firstMs, firstCount] = m_samples.front();
    const auto &[lastMs, lastCount] = m_samples.back();
    const qint64 span = lastMs - firstMs;
    if (span < 100)
        return 0.0;
    return double(lastCount - firstCount) * 1000.0 / double(span);
}
