#pragma once
// One metric's state as the statistics window shows it: totals, the last minute and the current
// rate, already scaled (timing values in milliseconds). A plain value, safe to pass between threads.

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace morva {

struct MetricSnapshot
{
    QString name;
    int kind = 0;
    QString unit;
    qint64 count = 0;
    double avgAll = 0.0;
    double avg60s = 0.0;
    double min60s = 0.0;
    double max60s = 0.0;
    double rate = 0.0;
    double current = 0.0;
    double last = 0.0;
    qint64 lastTimestamp = 0;
};

} // namespace morva

Q_DECLARE_METATYPE(morva::MetricSnapshot)
