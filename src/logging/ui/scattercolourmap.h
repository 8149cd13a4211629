#pragma once
// The colours a scatter or histogram view gives a value: a map from dark blue over cyan, green
// and yellow to dark red, as tuners know it from their log viewers, so a high value reads hot at
// a glance and neighbouring values stay apart. Pure functions, any thread.

#include <QColor>

namespace ScatterColourMap {

// The colour of t in [0, 1] (t outside is clamped, NaN gives the lowest colour).
QColor colourAt(double t);
// The colour of value on a scale from lo to hi (the middle colour when lo == hi).
QColor colourOf(double value, double lo, double hi);

} // namespace ScatterColourMap
