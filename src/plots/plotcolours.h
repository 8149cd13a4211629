#pragma once
// Colours that stay readable on a plot's background: a curve's pen drawn on the black canvas (a
// blue or dark red curve all but vanishes there) and axis numbers on a background a theme or a
// style sheet made dark while its text colour stayed dark. The colour a curve is given (legend,
// settings, exports) stays as it is; only what is drawn is lifted or deepened. Pure functions; any
// thread.

#include "core/colourcontrast.h"

namespace PlotColours {

using ColourContrast::contrastRatio;

// Curves: at least 3 : 1 against the canvas. Text: at least 4.5 : 1 against its background.
inline QColor curveOn(const QColor &colour, const QColor &canvas)
{
    return ColourContrast::readableOn(colour, canvas, 3.0);
}
inline QColor textOn(const QColor &colour, const QColor &background)
{
    return ColourContrast::readableOn(colour, background, 4.5);
}

} // namespace PlotColours
