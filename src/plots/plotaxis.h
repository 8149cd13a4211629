#pragma once
// The axis numbers that time plots and their owners exchange (scaleChanged, setAxisScaleAndNotify):
// left and right value axes, bottom and top time axes, in the order the plot windows have always
// used. Plain constants.

namespace PlotAxis {

enum Id : int {
    YLeft = 0,
    YRight = 1,
    XBottom = 2,
    XTop = 3,
};

} // namespace PlotAxis
