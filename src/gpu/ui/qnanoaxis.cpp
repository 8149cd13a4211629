#include "gpu/ui/qnanoaxis.h"

#include "platform/vectorpainter/qnanopainter.h"

namespace {

void strokeLine(QNanoPainter *painter, const QLineF &line)
{
    painter->beginPath();
    painter->moveTo(float(line.x1()), float(line.y1()));
    painter->lineTo(float(line.x2()), float(line.y2()));
    painter->stroke();
}

} // namespace

QNanoPainter::TextAlign QNanoAxis::textAlign(AxisModel::LabelAlign align)
{
    switch (align) {
    case AxisModel::AlignLeft:
        return QNanoPainter::ALIGN_LEFT;
    case AxisModel::AlignRight:
        return QNanoPainter::ALIGN_RIGHT;
    case AxisModel::AlignCenter:
        break;
    }
    return QNanoPainter::ALIGN_CENTER;
}

void QNanoAxis::paint(QNanoPainter *painter)
{
    if (!painter || !isVisible() || position() < Bottom || position() > Right)
        return;
    if (showTicks()) {
        painter->setStrokeStyle(axisColor());
        painter->setLineWidth(lineWidth());
        strokeLine(painter, axisLine());
    }
    const QVector<Tick> all = ticks();
    if (showTicks()) {
        painter->setStrokeStyle(tickColor());
        painter->setLineWidth(lineWidth());
        for (const Tick &tick : all)
            strokeLine(painter, tickLine(tick));
    }
    if (!showLabels())
        return;
    painter->setFillStyle(labelColor());
    for (const Tick &tick : all) {
        if (!tick.labelled)
            continue;
        const Label text = label(tick);
        painter->setTextAlign(textAlign(text.align));
        painter->fillText(text.text, float(text.anchor.x()), float(text.anchor.y()));
    }
}

void QNanoAxis::paintGrid(QNanoPainter *painter, const QRectF &plotRect)
{
    if (!painter)
        return;
    const QVector<QLineF> lines = gridLines(plotRect);
    if (lines.isEmpty())
        return;
    painter->setStrokeStyle(gridColor());
    painter->setLineWidth(1.0f);
    for (const QLineF &line : lines)
        strokeLine(painter, line);
}
