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
    // Grid lines across plotRect, each its own path.
    void paintGrid(QNanoPainter *painter, const QRectF &plotRect);
    // The painter's alignment for a label's.
    static QNanoPainter::TextAlign textAlign(AxisModel::LabelAlign align);
};
