#pragma once
// A fill or stroke paint of the vector painter other than a plain colour: the base of the linear
// and radial gradients. A brush is a value the painter copies when it is set; GUI thread.

#include <QBrush>
#include <QColor>
#include <QGradientStops>

class QNanoBrush
{
public:
    virtual ~QNanoBrush() = default;

    // The Qt brush this paint draws with, in the painter's logical coordinates before the
    // painter's own transform.
    virtual QBrush qtBrush() const = 0;

protected:
    // The one rule for gradient stops: the start colour up to the fraction innerStop (0 for a
    // linear gradient, inner / outer radius for a radial one), the end colour at 1, blended in
    // between; beyond the ends the end colours continue.
    static QGradientStops stops(const QColor &start, const QColor &end, double innerStop);
};
