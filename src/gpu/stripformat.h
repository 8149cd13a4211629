#pragma once
// The label texts of the line strip window: times as minutes and seconds (the time axis and the
// scroll bar; the unified plot's time scale uses the same), values with a width that suits an
// axis column. Pure functions; any thread.

#include <QString>

// "--:--" below 0 (and for a time that is not a number), ">99h" above 100 hours; otherwise
// "h:mm:ss" from one hour on, " m:ss" on whole seconds and " m:ss.mmm" in between.
QString formatStripTime(double seconds);

// Scientific with one decimal for tiny non-zero values (|v| < 0.001), no decimals from 1000 on,
// two decimals otherwise.
QString formatStripValue(double value);
