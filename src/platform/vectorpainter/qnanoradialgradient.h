#pragma once
// A radial gradient paint of the vector painter: the start colour inside the inner radius, the
// end colour from the outer radius on, blended between the two circles. GUI thread.

#include "platform/vectorpainter/qnanobrush.h"

#include <QPointF>

class QNanoRadialGradient : public QNanoBrush
{
public:
    QNanoRadialGradient() = default;
    QNanoRadialGradient(float centerX, float centerY, float outerRadius, float innerRadius = 0.0f);

    void setCenterPosition(float x, float y) { m_center = QPointF(x, y); }
    void setOuterRadius(float radius) { m_outerRadius = radius; }
    void setInnerRadius(float radius) { m_innerRadius = radius; }
    void setStartColor(const QColor &color) { m_startColor = color; }
    void setEndColor(const QColor &color) { m_endColor = color; }

    QPointF centerPosition() const { return m_center; }
    float outerRadius() const { return m_outerRadius; }
    float innerRadius() const { return m_innerRadius; }
    QColor startColor() const { return m_startColor; }
    QColor endColor() const { return m_endColor; }

    QBrush qtBrush() const override;

private:
    QPointF m_center{0, 0};
    float m_outerRadius = 100.0f;
    float m_innerRadius = 0.0f;
    QColor m_startColor{255, 255, 255, 255};
    QColor m_endColor{0, 0, 0, 255};
};
