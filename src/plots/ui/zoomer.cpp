#include "plots/ui/zoomer.h"

#include "plots/plotaxis.h"
#include "plots/ui/plotwidget.h"

#include <QMouseEvent>
#include <QRubberBand>

Zoomer::Zoomer(int xAxis, int yAxis, PlotWidget *plot)
    : QObject(plot)
    , m_plot(plot)
    , m_xAxis(xAxis)
    , m_yAxis(yAxis)
{
    // The scales the plot shows now are the base: lay it out first.
    m_plot->replot();
    m_stack.append(currentScales());
    m_plot->installEventFilter(this);
}

Zoomer::~Zoomer() = default;

void Zoomer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled && m_band)
        m_band->hide();
    m_dragging = false;
}

QRectF Zoomer::currentScales() const
{
    const QCPRange x = m_plot->plotAxis(m_xAxis)->range();
    const QCPRange y = m_plot->plotAxis(m_yAxis)->range();
    return QRectF(x.lower, y.lower, x.size(), y.size());
}

void Zoomer::setZoomBase(const QRectF &rect)
{
    m_stack = {rect.normalized()};
    m_index = 0;
    show(zoomRect());
}

void Zoomer::zoom(const QRectF &rect)
{
    while (m_stack.size() > m_index + 1)
        m_stack.removeLast();
    m_stack.append(rect.normalized());
    m_index = int(m_stack.size()) - 1;
    show(zoomRect());
}

void Zoomer::zoom(int offset)
{
    const int next = qBound(0, m_index + offset, int(m_stack.size()) - 1);
    if (next == m_index)
        return;
    m_index = next;
    show(zoomRect());
}

void Zoomer::show(const QRectF &rect)
{
    if (m_xAxis == PlotAxis::XBottom)
        m_plot->zoomed(rect); // the time axis re-pages from there
    else
        m_plot->setAxisScale(m_xAxis, rect.left(), rect.right());
    m_plot->setAxisScale(m_yAxis, rect.top(), rect.bottom());
    m_plot->replot();
    emit zoomed(rect);
}

QRectF Zoomer::toAxes(const QRect &pixels) const
{
    const QCPAxis *x = m_plot->plotAxis(m_xAxis);
    const QCPAxis *y = m_plot->plotAxis(m_yAxis);
    const double x1 = x->pixelToCoord(pixels.left());
    const double x2 = x->pixelToCoord(pixels.right());
    const double y1 = y->pixelToCoord(pixels.top());
    const double y2 = y->pixelToCoord(pixels.bottom());
    return QRectF(QPointF(qMin(x1, x2), qMin(y1, y2)), QPointF(qMax(x1, x2), qMax(y1, y2)));
}

bool Zoomer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot || !m_enabled)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Not consumed: the zoomer of the other pair of axes on the same plot follows the same drag.
        if (mouse->button() == Qt::RightButton) {
            zoom(-1);
            return false;
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_origin = mouse->position().toPoint();
        m_dragging = true;
        if (!m_band) {
            m_band = new QRubberBand(QRubberBand::Rectangle, m_plot);
            QPalette palette = m_band->palette();
            palette.setColor(QPalette::Highlight, m_rubberBandPen.color());
            m_band->setPalette(palette);
        }
        m_band->setGeometry(QRect(m_origin, QSize()));
        m_band->show();
        return false;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            m_band->setGeometry(
                QRect(m_origin, static_cast<QMouseEvent *>(event)->position().toPoint())
                    .normalized());
            return false;
        }
        return false;
    case QEvent::MouseButtonRelease: {
        if (!m_dragging)
            return false;
        m_dragging = false;
        m_band->hide();
        const QRect pixels
            = QRect(m_origin, static_cast<QMouseEvent *>(event)->position().toPoint()).normalized();
        // A click is not a rectangle.
        if (pixels.width() > 2 && pixels.height() > 2)
            zoom(toAxes(pixels));
        return false;
    }
    default:
        return false;
    }
}
