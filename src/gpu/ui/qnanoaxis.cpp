/*
 * Draws an axis from the geometry that AxisModel works out: lines, ticks and grid are stroked,
 * labels are filled as text. paint() draws every labelled tick as it stands, while
 * paintFittedLabels() measures all texts first, then shrinks the font and leaves labels out. The
 * methods begin and end no painter frame, and they leave the colours, font and alignment they set
 * on the painter.
 */
#include "gpu/ui/qnanoaxis.h"

#include "gpu/linestriplayout.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <algorithm>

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
    // The range test relies on Bottom being the lowest and Right the highest value of the drawable
    // positions.
    if (!painter || !isVisible() || position() < Bottom || position() > Right)
        return;
    if (showTicks()) {
        painter->setStrokeStyle(axisColor());
        painter->setLineWidth(lineWidth());
        strokeLine(painter, axisLine());
    }
    // Read outside the showTicks() tests, because the labels need the ticks even when no tick is
    // stroked.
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

QStringList QNanoAxis::paintFittedLabels(
    QNanoPainter *painter, QNanoFont font, double room, const QRectF &within) const
{
    QStringList drawn;
    if (!painter)
        return drawn;
    QVector<Label> labels;
    for (const Tick &tick : ticks())
        if (tick.labelled)
            labels.append(label(tick));
    painter->setFont(font);
    double widest = 0.0;
    for (const Label &text : std::as_const(labels))
        widest = std::max(widest, painter->textBoundingBox(text.text, 0.0f, 0.0f).width());
    if (widest > room && widest > 0.0) {
        // Text width follows the font size, so one step is enough: 80 px of text in 60 px of room
        // takes a 12 px font to 9 px. In 30 px of room it would be 4.5 px, so 8 px is used and the
        // text stays wider than room.
        font.setPixelSize(std::max(8.0f, float(font.pixelSize() * room / widest)));
        painter->setFont(font);
    }
    QVector<QRectF> boxes;
    for (const Label &text : std::as_const(labels)) {
        painter->setTextAlign(textAlign(text.align));
        // Measured only now, because a box depends on the final font and on the label's alignment.
        // Boxes keep the order of labels, so index i means the same label in both and in shown.
        boxes.append(
            painter->textBoundingBox(text.text, float(text.anchor.x()), float(text.anchor.y())));
    }
    const QVector<bool> shown = LineStripLayout::labelsShown(boxes, within);
    painter->setFillStyle(labelColor());
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (!shown.at(i))
            continue;
        // Set again for each label, since the measuring loop left the last label's alignment on
        // the painter.
        painter->setTextAlign(textAlign(labels.at(i).align));
        painter->fillText(
            labels.at(i).text, float(labels.at(i).anchor.x()), float(labels.at(i).anchor.y()));
        drawn.append(labels.at(i).text);
    }
    return drawn;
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
