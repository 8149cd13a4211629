#include "platform/vectorpainter/qnanolineargradient.h"

#include <QLinearGradient>

QNanoLinearGradient::QNanoLinearGradient(float startX, float startY, float endX, float endY)
    : m_start(startX, startY)
    , m_end(endX, endY)
{
}

QBrush QNanoLinearGradient::qtBrush() const
{
    QLinearGradient gradient(m_start, m_end);
    gradient.setStops(stops(m_startColor, m_endColor, 0.0));
    gradient.setSpread(QGradient::PadSpread);
    return QBrush(gradient);
}
