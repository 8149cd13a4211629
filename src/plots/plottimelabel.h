#pragma once
// The clock text of a time-axis position in ms since the plot's start: " m:ss" on whole seconds,
// " m:ss.mmm" between them, "h:mm:ss" from the first hour on (minutes padded to two places with
// a blank). A pure function, any thread.

#include <QString>

namespace PlotTimeLabel {

QString text(double ms);

} // namespace PlotTimeLabel
