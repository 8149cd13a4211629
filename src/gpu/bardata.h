#pragma once
// One bar of the bar graph: the latest value of a result name, the range its track spans and the
// band of values seen so far. A plain value; GUI thread with its window.

#include <QColor>
#include <QString>

struct BarData
{
    QString name; // the result name, also the bar's key
    QString unit;
    float value = 0.0f;
    float rangeMinimum = 0.0f;
    float rangeMaximum = 0.0f;
    float observedMinimum = 0.0f;
    float observedMaximum = 0.0f;
    float sum = 0.0f;
    int count = 0;
    QColor colour; // given at creation; no mode draws it yet
};
