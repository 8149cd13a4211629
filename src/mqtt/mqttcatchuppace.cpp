/*
 * Counts incoming values in a ring of seconds and meters the backlog with tokens earned at a pace
 * taken from it. noteIncoming() feeds the ring; allowance() refills the tokens and reports them,
 * and take() spends them. begin() comes first, as it sets the starting tokens and the time they
 * grow from.
 */
#include "mqtt/mqttcatchuppace.h"

#include <algorithm>
#include <cmath>

void MqttCatchUpPace::advance(qint64 second)
{
    if (second <= m_newestSecond)
        return;
    // One round clears every slot, so a long gap costs at most 60 steps. Going from second 100 to
    // 103 clears slots 41, 42 and 43.
    const qint64 passed = std::min<qint64>(second - m_newestSecond, RateSeconds);
    for (qint64 s = 1; s <= passed; ++s)
        m_counts[size_t((m_newestSecond + s) % RateSeconds)] = 0;
    m_newestSecond = second;
}

void MqttCatchUpPace::noteIncoming(qint64 nowMs, quint64 values)
{
    advance(nowMs / 1000);
    m_counts[size_t(m_newestSecond % RateSeconds)] += values;
}

quint64 MqttCatchUpPace::busiestSecond(qint64 nowMs) const
{
    // Seconds before the last RateSeconds still in the counts are those nothing came in since.
    if (nowMs / 1000 - m_newestSecond >= RateSeconds)
        return 0;
    const qint64 oldest = nowMs / 1000 - RateSeconds + 1;
    quint64 busiest = 0;
    for (qint64 s = std::max<qint64>(oldest, m_newestSecond - RateSeconds + 1); s <= m_newestSecond;
         ++s) {
        if (s >= 0)
            busiest = std::max(busiest, m_counts[size_t(s % RateSeconds)]);
    }
    return busiest;
}

double MqttCatchUpPace::perSecond(qint64 nowMs) const
{
    return std::max(MinPerSecond, 2.0 * double(busiestSecond(nowMs)));
}

void MqttCatchUpPace::begin(qint64 nowMs, int window)
{
    m_active = true;
    m_window = std::max(1, window);
    m_tokens = m_window;
    m_tokensAtMs = nowMs;
}

quint64 MqttCatchUpPace::allowance(qint64 nowMs)
{
    if (nowMs > m_tokensAtMs) {
        const double pace = perSecond(nowMs);
        const double capacity = std::max(double(m_window), pace * BurstSeconds);
        // With window 20 and pace 1000 the capacity is 100: 50 ms lift 20 tokens to 70, 200 ms
        // only to 100.
        m_tokens = std::min(capacity, m_tokens + pace * double(nowMs - m_tokensAtMs) / 1000);
        m_tokensAtMs = nowMs;
    }
    return m_tokens >= 1 ? quint64(m_tokens) : 0;
}

void MqttCatchUpPace::take(quint64 values)
{
    m_tokens -= double(values);
}

qint64 MqttCatchUpPace::msUntil(qint64 nowMs, quint64 values) const
{
    const double missing = double(values) - m_tokens;
    // Rounded up, so that the wait does not end a fraction of a millisecond short.
    return missing <= 0 ? 0 : qint64(std::ceil(missing * 1000 / perSecond(nowMs)));
}
