/*
 * Paints one bar row in layers: the row's start, a translucent green band over the range of
 * observed values, the value's fill, the row's end and the spread as small text. Later calls paint
 * over earlier ones, so the band must come before the fill.
 */
#include "gpu/ui/variancebarmode.h"

#include "gpu/bargraphmodel.h"
#include "platform/vectorpainter/qnanopainter.h"

void VarianceBarMode::render(QNanoPainter *painter, const QString &name, BarData &bar,
    const QNanoFont &labelFont, const QNanoFont &smallFont, float y, float width, float height)
{
    const Row row{y, width, height};
    const float spread = bar.observedMaximum - bar.observedMinimum;
    drawRowStart(painter, name, labelFont, row);
    const float lo = BarGraphModel::fraction(bar, bar.observedMinimum);
    const float hi = BarGraphModel::fraction(bar, bar.observedMaximum);
    // A negative lo or a spread of 0.001 or less leaves the band out. With lo 0.25 and hi 0.75 on
    // a 200-pixel track it starts 50 pixels in and is 100 wide.
    if (lo >= 0.0f && spread > 0.001f) {
        painter->setFillStyle(QColor(0, 255, 0, 60));
        painter->fillRect(TrackX + lo * row.trackWidth(), row.trackY(),
            (hi - lo) * row.trackWidth(), TrackHeight);
    }
    drawValueFill(painter, bar, row);
    drawRowEnd(painter, bar, labelFont, smallFont, row);
    if (spread > 0.001f) {
        painter->setFillStyle(QColor(180, 180, 180, 255));
        painter->setFont(smallFont);
        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
        painter->fillText(QStringLiteral("±%1").arg(BarGraphModel::formatValue(spread)),
            row.unitX(), row.middle() + 8.0f);
    }
}
