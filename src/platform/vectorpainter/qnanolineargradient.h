#pragma once
// A linear gradient paint of the vector painter: the start colour at the start point, the end
// colour at the end point, in logical pixels. GUI thread.

#include "platform/vectorpainter/qnanobrush.h"

#include <QPointF>

class QNanoLinearGradient : public QNanoBrush
{
public:
    QNanoLinearGradient() = default;
    QNanoLinearGradient(float startX, float startY, float endX, float endY);

    void setStartPosition(float x, float y) { m_start = QPointF(x, y); }
    void setEndPosition(float x, float y) { m_end = QPointF(x, y); }
    void setStartColor(const QColor &color) { m_startColor = color; }
    void setEndColor(const QColor &color) { m_endColor = color; }

    QPointF startPosition() const { return m_start; }
    QPointF endPosition() const { return m_end; }
    QColor startColor() const { return m_startColor; }
    QColor endColor() const { return m_endColor; }

    QBrush qtBrush() const override;

private:
    QPointF m_start{0, 0};
    QPointF m_end{0, 100};
    QColor m_startColor{255, 255, 255, 255};
    QColor m_endColor{0, 0, 0, 255};
};
