#pragma once
// An axis of the GPU line windows: axis line, ticks, labels and grid lines (AxisModel), drawn with
// the window's vector painter in its vector pass. GUI thread.

#include "gpu/axismodel.h"
#include "platform/vectorpainter/qnanopainter.h"

class QNanoAxis : public AxisModel
{
public:
    QNanoAxis() = default;

    // Axis line, ticks and labels, with the painter's current font and text baseline; nothing
    // with a null painter, while hidden, or for a position other than Bottom, Top, Left, Right.
    void paint(QNanoPainter *painter);
    // The labels alone, in font made smaller (down to 8 px) where the widest is wider than room,
    // leaving out those that would overlap another or reach beyond within. Returns the texts drawn.
    QStringList paintFittedLabels(
        QNanoPainter *painter, QNanoFont font, double room, const QRectF &within) const;
    // Grid lines across plotRect, each its own path.
    void paintGrid(QNanoPainter *painter, const QRectF &plotRect);
    // The painter's alignment for a label's.
    static QNanoPainter::TextAlign textAlign(AxisModel::LabelAlign align);
};
