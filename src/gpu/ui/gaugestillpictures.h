#pragma once
// What stays put in a gauge window's picture between frames (dials, ticks, labels, hubs, banners),
// drawn once into two pictures as large as the window: `under`, opaque on black, below the needles,
// and `over`, see-through, above them, of which only the areas noted are drawn. A frame draws
// `under`, its needles, `over` and its values; on a software renderer that is a few textures
// where the still parts would be dozens of shapes and colours. GUI thread, with its window.

#include "gpu/scalediv.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

class QNanoPainter;

class GaugeStillPictures
{
public:
    // What the pictures are drawn from; when any of it changes they are drawn again.
    struct Gauge
    {
        QString label;
        QString unit;
        double minimum = 0.0;
        double maximum = 0.0;
        ScaleDiv division;
        bool operator==(const Gauge &other) const;
    };
    struct Key
    {
        QSize size; // logical pixels
        qreal devicePixelRatio = 0.0;
        QList<Gauge> gauges;
        bool operator==(const Key &other) const;
    };

    // When the pictures were drawn for another key, or never: empty pictures for the key, to be
    // drawn on now with QNanoPainter::beginImageFrame, and true.
    bool renew(const Key &key);
    QImage &under() { return m_under; }
    QImage &over() { return m_over; }
    // A part of `over` that holds something, in logical pixels (taken out to whole pixels).
    void addOverArea(const QRectF &area);

    // Begins the painter's frame at the key's size and draws all of `under`.
    void beginFrame(QNanoPainter &painter) const;
    // The areas of `over`, inside that frame.
    void drawOver(QNanoPainter &painter) const;

    // How often the pictures were started.
    int drawn() const { return m_drawn; }

private:
    QImage m_under;
    QImage m_over;
    QList<QRectF> m_overAreas;
    Key m_key;
    int m_drawn = 0;
};
