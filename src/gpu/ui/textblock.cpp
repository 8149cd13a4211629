/*
 * Writes the lines of a block from a computed first position downwards, two passes per line: the
 * blurred copy first, so the sharp one lies on top of it.
 */
#include "gpu/ui/textblock.h"

#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanopainter.h"

void drawTextBlock(const TextBlock &block, QNanoPainter *painter, const QNanoFont &font)
{
    if (!painter || block.lines.isEmpty() || !block.visible)
        return;
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
    painter->setFillStyle(QColor(Qt::white));
    const float x = float(block.rect.x() + block.rect.width());
    // Counted back from the bottom edge: a rectangle from 0 to 600 with two lines of 16 starts at
    // 568.
    float y
        = float(block.rect.y() + block.rect.height() - int(block.lines.size()) * block.lineHeight);
    QNanoFont glow(font);
    glow.setBlur(3.0f);
    QNanoFont sharp(font);
    sharp.setBlur(0.0f);
    for (const QString &line : block.lines) {
        painter->setFont(glow);
        painter->fillText(line, x, y);
        painter->setFont(sharp);
        painter->fillText(line, x, y);
        y += float(block.lineHeight);
    }
}
