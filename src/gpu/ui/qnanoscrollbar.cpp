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
        painter->fillText(format(r.min), float(b.x() + b.width() + 5.0), float(b.y() + 12.0));
        painter->fillText(format(r.max), float(b.x() + b.width() + 5.0), float(b.y() + b.height() - 5.0));
        return;
    }
    const float middle = float(b.y() + b.height() / 2.0);
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->fillText(format(r.min), float(b.x() + 5.0), middle);
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->fillText(format(r.max), float(b.x() + b.width() - 5.0), middle);
    painter->setTextAlign(QNanoPainter::ALIGN_CENTER);
    painter->setFillStyle(QColor(255, 255, 255, 255));
    painter->fillText(QStringLiteral("%1 - %2").arg(format(r.visibleMin), format(r.visibleMax)),
                      float(h.center().x()), float(h.center().y()));
}
