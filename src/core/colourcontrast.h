#pragma once
// The contrast rule of the web's accessibility guidelines (WCAG 2): a colour's relative luminance
// and the contrast ratio of two colours, and a colour lifted or deepened until it reads on a
// background. Every view that judges whether a text or a curve can be seen asks here, so that
// they all judge alike. Pure functions; any thread.

#include <QColor>

namespace ColourContrast {

// 0 (black) to 1 (white): the sRGB channels linearised and weighted as the eye sees them.
double relativeLuminance(const QColor &colour);

// (lighter + 0.05) / (darker + 0.05): 1 (equal) to 21 (black on white), whichever order.
double contrastRatio(const QColor &a, const QColor &b);

// colour itself when it reaches minRatio against background (or either is not a colour);
// otherwise the same hue lightened (on a dark background) or darkened (on a light one) just
// enough, or as far as it goes. The alpha stays.
QColor readableOn(const QColor &colour, const QColor &background, double minRatio);

} // namespace ColourContrast
