#pragma once
// Rubber-band zooming of a time plot on one time axis and one value axis: a drag with the left
// button zooms into the dragged rectangle, the right button steps back out. Keeps a stack of zoom
// rectangles above a zoom base, like a zoom history. Rectangles are in axis units, left = lowest
// time, top = lowest value. Off until enabled. GUI thread, a child of its plot that filters the
// plot's events.

#include <QList>
#include <QObject>
#include <QPen>
#include <QPoint>
#include <QRectF>

class PlotWidget;
class QRubberBand;

class Zoomer : public QObject
{
    Q_OBJECT

public:
    // The zoom base is taken from the axes' current ranges.
    Zoomer(int xAxis, int yAxis, PlotWidget *plot);
    ~Zoomer() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    QRectF zoomBase() const { return m_stack.first(); }
    // Starts a new history at rect and shows it.
    void setZoomBase(const QRectF &rect);
    QRectF zoomRect() const { return m_stack.at(m_index); }
    int zoomRectIndex() const { return m_index; }

    // Drops the rectangles above the current one, adds rect and shows it.
    void zoom(const QRectF &rect);
    // Moves through the history by offset, clamped to its ends, and shows the rectangle there.
    void zoom(int offset);

    void setRubberBandPen(const QPen &pen) { m_rubberBandPen = pen; }
    QPen rubberBandPen() const { return m_rubberBandPen; }

signals:
    void zoomed(const QRectF &rect);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRectF currentScales() const;
    void show(const QRectF &rect);
    QRectF toAxes(const QRect &pixels) const;

    PlotWidget *m_plot;
    int m_xAxis;
    int m_yAxis;
    bool m_enabled = false;
    QList<QRectF> m_stack;
    int m_index = 0;
    QPen m_rubberBandPen;
    QRubberBand *m_band = nullptr;
    QPoint m_origin;
    bool m_dragging = false;
};
