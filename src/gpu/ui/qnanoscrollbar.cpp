/*
 * Paints the bar from the geometry, range, style and drag state its base class keeps. The shapes
 * go from back to front: background, its border, handle, its border, then the text, so a later
 * step covers an earlier one. A vertical bar gets the two ends of its range written beside it,
 * while a horizontal one writes up to three texts inside itself, at places worked out from their
 * measured sizes.
 */
#include "gpu/ui/qnanoscrollbar.h"

#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanopainter.h"

namespace {

const QString &labelFontFile()
{
    static const QString file = QStringLiteral(":/fonts/ProggyClean.ttf");
    return file;
}

} // namespace

void QNanoScrollBar::paint(QNanoPainter *painter)
{
    if (!painter || !isVisible())
        return;
    const QRectF b = barRect();
    const QRectF h = handleRect();
    const Style &s = style();

    painter->beginPath();
    painter->rect(b);
    painter->setFillStyle(s.background);
    painter->fill();

    if (s.showBorder) {
        painter->beginPath();
        painter->rect(b);
        painter->setStrokeStyle(s.border);
        painter->setLineWidth(1.0f);
        painter->stroke();
    }

    painter->beginPath();
    painter->rect(h);
    painter->setFillStyle(isDragging() ? s.handlePressed : s.handle);
    painter->fill();

    if (s.showBorder) {
        painter->beginPath();
        painter->rect(h);
        painter->setStrokeStyle(isDragging() ? s.border.lighter(130) : s.border);
        painter->setLineWidth(1.5f);
        painter->stroke();
    }

    if (!s.showLabels)
        return;
    QNanoFont font(labelFontFile());
    font.setPixelSize(13.0f);
    font.setBlur(0.0f);
    painter->setFont(font);
    painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    painter->setFillStyle(s.text);
    const Range r = range();
    const LabelFormatter &format = labelFormatter();
    if (orientation() == Vertical) {
        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        // With the bar's top at 0 and a height of 200, the minimum stands at y 12 and the maximum
        // at y 195, both 5 to the right of the bar.
        painter->fillText(format(r.min), float(b.x() + b.width() + 5.0), float(b.y() + 12.0));
        painter->fillText(
            format(r.max), float(b.x() + b.width() + 5.0), float(b.y() + b.height() - 5.0));
        return;
    }
    // The readouts never cover one another: an end's label that the visible part's would cover
    // is left out, and the visible part's stays inside the bar.
    const QString minimum = format(r.min);
    const QString maximum = format(r.max);
    const QString visible
        = QStringLiteral("%1 - %2").arg(format(r.visibleMin), format(r.visibleMax));
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    // Measures with the font set on the painter above, so the font has to be chosen before the
    // labels are placed.
    const auto size = [painter](const QString &text) {
        return painter->textBoundingBox(text, 0.0f, 0.0f).size();
    };
    const Labels labels = placeLabels(b, h, size(minimum), size(maximum), size(visible));
    const float middle = float(b.y() + b.height() / 2.0);
    if (labels.showMinimum)
        painter->fillText(minimum, float(labels.minimum.left()), middle);
    if (labels.showMaximum)
        painter->fillText(maximum, float(labels.maximum.left()), middle);
    // The visible range is written in white over the handle, whatever text colour the style gives
    // the two ends.
    painter->setFillStyle(QColor(255, 255, 255, 255));
    painter->fillText(visible, float(labels.visible.left()), middle);
}
