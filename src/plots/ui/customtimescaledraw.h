#pragma once
// The time axis ticker of the time plots: ticks where QCustomPlot's ticker puts them, labelled as
// clock time since the plot's start (" 0:05", " 1:02.500", "1:02:03"). GUI thread, with its axis.

#include <qcustomplot.h>

class CustomTimeScaleDraw : public QCPAxisTicker
{
public:
    CustomTimeScaleDraw();
    ~CustomTimeScaleDraw() override;

    // The label of a time-axis position in ms.
    static QString label(double v);

protected:
    QString getTickLabel(
        double tick, const QLocale &locale, QChar formatChar, int precision) override;
};
