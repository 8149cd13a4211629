#pragma once
// The poll timing of a 14Point7 controller: the pause after each poll byte and how long a reply may
// take before the reader polls again, both in milliseconds. A plain value that travels in queued
// signals (the timing adjuster emits it on the GUI thread).

#include <QMetaType>

struct Q14point7TimingSettings
{
    int dataPause = 40;
    int readTimeout = 40;
};

Q_DECLARE_METATYPE(Q14point7TimingSettings)
