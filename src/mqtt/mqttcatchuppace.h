#pragma once
// The pace at which the values held through an outage go out once the broker takes them again:
// no faster than twice the busiest second of values coming in over the last RateSeconds (and at
// least MinPerSecond). A broker passes QoS 1 messages on to a subscriber a few at a time and
// queues a bounded number (Mosquitto: 20 and 1000); it acknowledges ours as it reads them,
// whatever the subscriber has taken, so a window of values in flight alone does not keep a
// backlog from outrunning the subscriber. A subscriber that kept up with the live values is asked
// for twice their rate, never for the whole backlog at once, and the backlog still shrinks by the
// live rate every second.
//
// A token bucket over a clock the caller gives (milliseconds, never going back): tests run it on
// their own. Owner thread.

#include <QtGlobal>

#include <array>

class MqttCatchUpPace
{
public:
    static constexpr int RateSeconds = 60;
    static constexpr double MinPerSecond = 1000;
    // What may go at once: a tenth of a second's worth, and at least a window's.
    static constexpr double BurstSeconds = 0.1;

    // values came in at nowMs.
    void noteIncoming(qint64 nowMs, quint64 values);
    // The most values that came in within one second of the last RateSeconds.
    quint64 busiestSecond(qint64 nowMs) const;
    // The pace while catching up, values a second.
    double perSecond(qint64 nowMs) const;

    // Catching up starts; up to window values may go at once.
    void begin(qint64 nowMs, int window);
    void end() { m_active = false; }
    bool isActive() const { return m_active; }
    // The whole values that may go now, while catching up; take() those sent.
    quint64 allowance(qint64 nowMs);
    void take(quint64 values);
    // The milliseconds until values more may go (0: now).
    qint64 msUntil(qint64 nowMs, quint64 values) const;

private:
    // Forgets the seconds that have left the last RateSeconds by second.
    void advance(qint64 second);

    std::array<quint64, RateSeconds> m_counts{};
    qint64 m_newestSecond = 0;
    bool m_active = false;
    int m_window = 1;
    double m_tokens = 0;
    qint64 m_tokensAtMs = 0;
};
