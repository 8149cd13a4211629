#include "core/colourcontrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linearChannel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

namespace ColourContrast {

double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF())
        + 0.0722 * linearChannel(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &colour, const QColor &background, double minRatio)
{
    if (!colour.isValid() || !background.isValid() || contrastRatio(colour, background) >= minRatio)
        return colour;
    // Towards white on a dark background, towards black on a light one, in small steps of the
    // HSL lightness so that the hue stays recognisable.
    const bool darkBackground = relativeLuminance(background) < 0.18;
    QColor hsl = colour.toHsl();
    const int alpha = colour.alpha();
    for (int step = 1; step <= 40; ++step) {
        const double f = double(step) / 40.0;
        const double l0 = hsl.lightnessF();
        const double l = darkBackground ? l0 + (1.0 - l0) * f : l0 * (1.0 - f);
        // At the 8 bits a channel is drawn and written with, so that the colour as drawn (or
        // as a name in a style sheet) still reaches the ratio.
        QColor candidate
            = QColor::fromRgb(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), l).rgb());
        candidate.setAlpha(alpha);
        if (contrastRatio(candidate, background) >= minRatio)
            return candidate.toRgb();
    }
    QColor extreme = darkBackground ? QColor(Qt::white) : QColor(Qt::black);
    extreme.setAlpha(alpha);
    return extreme;
}

} // namespace ColourContrast
