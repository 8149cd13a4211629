#pragma once
// The label texts of the line plots (the line strip and the unified plot): one format for every
// label of an axis, chosen from its ticks, and one style of time across both plots and their scroll
// bars. Pure functions; any thread.

#include "gpu/labelformatter.h"

#include <QList>
#include <QString>

class ScaleDiv;

// A time as minutes and seconds ("0:00", "12:34"), or hours, minutes and seconds from an hour on
// ("1:02:05"), with fractionDigits (0 to 3) decimals of the second; a negative time has a minus
// before its magnitude, a time that is not a number is "--:--". withHours writes the hours also
// below an hour ("0:59:00"), so that an axis that reaches an hour keeps one shape.
QString formatPlotTime(double seconds, int fractionDigits, bool withHours = false);
// The scroll bars' view times: whole seconds bare, others to the millisecond.
QString formatPlotTime(double seconds);

// The fewest decimals (up to maxDecimals) that write every one of values exactly enough that
// neighbours stay apart: the decimals of the ticks' step.
int plotLabelDecimals(const QList<double> &values, int maxDecimals);

// The labels of a time axis and of a value axis over division: every label of the axis with the
// same decimals, those its major ticks need.
LabelFormatter timeAxisFormatter(const ScaleDiv &division);
LabelFormatter valueAxisFormatter(const ScaleDiv &division);
