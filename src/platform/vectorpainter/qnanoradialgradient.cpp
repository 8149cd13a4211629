/*
 * Turns two circles and two colours into a padded Qt radial gradient.
 */
#include "platform/vectorpainter/qnanoradialgradient.h"

#include <QRadialGradient>

QNanoRadialGradient::QNanoRadialGradient(
    float centerX, float centerY, float outerRadius, float innerRadius)
    : m_center(centerX, centerY)
    , m_outerRadius(outerRadius)
    , m_innerRadius(innerRadius)
{
}

QBrush QNanoRadialGradient::qtBrush() const
{
    if (m_outerRadius <= 0.0f) // no room to blend: everything is beyond the outer circle
        return QBrush(m_endColor);
    QRadialGradient gradient(m_center, m_outerRadius);
    // The inner radius becomes a fraction of the outer: 25 of 100 gives 0.25. The check above
    // keeps the divisor positive.
    gradient.setStops(
        stops(m_startColor, m_endColor, double(m_innerRadius) / double(m_outerRadius)));
    gradient.setSpread(QGradient::PadSpread);
    return QBrush(gradient);
}
