#pragma once
// One live value on its way from the receiver's thread to the unified line plot: the key of the
// line it belongs to, its time in seconds since the plot's time origin and its value. The samples
// of one job travel together in a QList.

#include <QList>
#include <QString>

struct LineSample
{
    QString name;
    float time = 0.0f;
    float value = 0.0f;
};

Q_DECLARE_TYPEINFO(LineSample, Q_RELOCATABLE_TYPE);
