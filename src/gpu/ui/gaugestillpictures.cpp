/*
 * Keeps two window-sized images and starts them afresh only when their key changes. After renew
 * returns true the caller paints both and notes areas of the upper one; each frame then calls
 * beginFrame, draws what moves, and calls drawOver. renew has to run first, because beginFrame
 * takes its size and pixel ratio from the stored key.
 */
#include "gpu/ui/gaugestillpictures.h"

#include "platform/vectorpainter/qnanopainter.h"

#include <QtGlobal>

bool GaugeStillPictures::Gauge::operator==(const Gauge &other) const
{
    return label == other.label && unit == other.unit && minimum == other.minimum
        && maximum == other.maximum && division == other.division;
}

bool GaugeStillPictures::Key::operator==(const Key &other) const
{
    return size == other.size && devicePixelRatio == other.devicePixelRatio
        && gauges == other.gauges;
}

bool GaugeStillPictures::renew(const Key &key)
{
    // The count doubles as the never-drawn test, so even a default-constructed key gets its
    // pictures on the first call.
    if (m_drawn > 0 && key == m_key)
        return false;
    ++m_drawn;
    m_key = key;
    const qreal dpr = key.devicePixelRatio > 0.0 ? key.devicePixelRatio : 1.0;
    // At least one pixel each way, as an empty image cannot be painted on. A 101 by 50 window at
    // ratio 1.5 gets 152 by 75 pixels.
    const QSize pixels(
        qMax(1, qRound(key.size.width() * dpr)), qMax(1, qRound(key.size.height() * dpr)));
    // Opaque under the needles (its texture needs no blending), see-through over them.
    m_under = QImage(pixels, QImage::Format_RGB32);
    m_under.setDevicePixelRatio(dpr);
    m_under.fill(Qt::black);
    m_over = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_over.setDevicePixelRatio(dpr);
    m_over.fill(Qt::transparent);
    m_overAreas.clear();
    return true;
}

void GaugeStillPictures::addOverArea(const QRectF &area)
{
    // Whole pixels, so that the picture's pixels land on the frame's one for one.
    m_overAreas.append(QRectF(area.toAlignedRect()));
}

void GaugeStillPictures::beginFrame(QNanoPainter &painter) const
{
    painter.beginFrame(
        float(m_key.size.width()), float(m_key.size.height()), float(m_key.devicePixelRatio));
    painter.drawImage(m_under, QRectF(QPointF(0, 0), QSizeF(m_key.size)));
}

void GaugeStillPictures::drawOver(QNanoPainter &painter) const
{
    for (const QRectF &area : m_overAreas)
        painter.drawImage(m_over, area);
}
