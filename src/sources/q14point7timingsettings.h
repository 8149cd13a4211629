#pragma once
// The poll timing of a 14Point7 controller: the pause after each poll byte and how long a reply may
// take before the reader polls again, both in milliseconds. A plain value that travels in queued
// signals (the timing adjuster emits it on the GUI thread).

#include <QMetaType>

struct Q14point7TimingSettings
{
    // The working ranges. A reply (21 bytes at 14400 baud) takes about 15 ms to arrive: a shorter
    // time-out would poll again before any reply could be complete, and one of 0 or less would
    // wait for a lost reply for ever.
    static constexpr int MinDataPause = 0;
    static constexpr int MaxDataPause = 5000;
    static constexpr int MinReadTimeout = 20;
    static constexpr int MaxReadTimeout = 10000;

    int dataPause = 40;
    int readTimeout = 40;

    // This timing with each value kept in its working range.
    Q14point7TimingSettings bounded() const
    {
        Q14point7TimingSettings kept;
        kept.dataPause = dataPause < MinDataPause ? MinDataPause
            : dataPause > MaxDataPause            ? MaxDataPause
                                                  : dataPause;
        kept.readTimeout = readTimeout < MinReadTimeout ? MinReadTimeout
            : readTimeout > MaxReadTimeout              ? MaxReadTimeout
                                                        : readTimeout;
        return kept;
    }
};

Q_DECLARE_METATYPE(Q14point7TimingSettings)
