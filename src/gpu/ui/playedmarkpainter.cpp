/*
 * Fills a rounded box and centres the mark's text on it. The overload that takes a PlayedMark only
 * asks whether it is shown and passes that on to the one that draws.
 */
#include "gpu/ui/playedmarkpainter.h"

#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QColor>

void PlayedMarkPainter::draw(QNanoPainter &painter, const PlayedMark &mark, const QRectF &area)
{
    draw(painter, mark.isShown(), area);
}

void PlayedMarkPainter::draw(QNanoPainter &painter, bool shown, const QRectF &area)
{
    if (!shown)
        return;
    // Amber with dark text: it reads on the dark gauges and plots and on a light dashboard.
    painter.beginPath();
    painter.roundedRect(
        float(area.x()), float(area.y()), float(area.width()), float(area.height()), 3.0f);
    painter.setFillStyle(QColor(255, 176, 0, 255));
    painter.fill();
    QNanoFont font(QNanoFont::DEFAULT_FONT_BOLD);
    // The font is 6 px smaller than the box is high: the 18 px of Height give 12 px text.
    font.setPixelSize(float(area.height() - 6.0));
    painter.setFont(font);
    painter.setTextAlign(QNanoPainter::ALIGN_CENTER);
    painter.setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    painter.setFillStyle(QColor(20, 20, 20, 255));
    painter.fillText(PlayedMark::text(), float(area.center().x()), float(area.center().y()));
}
