#include "plots/ui/qcpcurveadapter.h"

#include "plots/plotcolours.h"

#include "plots/customqwtcurve.h"

#include <qcustomplot.h>

#include <algorithm>

QcpCurveAdapter::QcpCurveAdapter(QCustomPlot *plot, QCPLayer *layer, CustomQwtCurve *curve)
    : QObject(plot)
    , m_plot(plot)
    , m_curve(curve)
    , m_valueAxis(plot->axisRect()->addAxis(QCPAxis::atLeft))
    , m_graph(nullptr)
{
    // Only a scale for the graph: no ticks to compute, nothing drawn, no room taken.
    m_valueAxis->setVisible(false);
    m_valueAxis->setTicks(false);
    m_valueAxis->setTickLabels(false);
    m_valueAxis->grid()->setVisible(false);
    m_graph = plot->addGraph(plot->xAxis, m_valueAxis);
    m_graph->setLayer(layer);
    m_graph->setName(curve->title());
    m_graph->setAdaptiveSampling(true);
    m_graph->setAntialiased(false);
    m_graph->setLineStyle(QCPGraph::lsLine);
    m_graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    applyAppearance();
    followValueAxis(plot->yAxis->range());
    connect(curve, &CustomQwtCurve::appearanceChanged, this, &QcpCurveAdapter::applyAppearance);
}

QcpCurveAdapter::~QcpCurveAdapter()
{
    m_plot->removeGraph(m_graph);
    m_plot->axisRect()->removeAxis(m_valueAxis);
}

bool QcpCurveAdapter::takeNewSamples()
{
    CustomQwtCurveData *data = m_curve->data();
    const qint64 count = data->size();
    if (data->droppedCount() != m_droppedSeen) {
        m_droppedSeen = data->droppedCount();
        if (count > 0)
            m_graph->data()->removeBefore(data->x(0));
    }
    if (data->restatedCount() != m_restatedSeen) {
        // The values are now in another unit: the graph's are all stale.
        m_restatedSeen = data->restatedCount();
        reload();
        return true;
    }
    // The placeholder a curve starts with is no reading: drawn, it would be a ramp up from zero.
    const qint64 from = std::max(data->drawnCount(), data->firstMeasuredIndex());
    if (data->drawnCount() > count) {
        // The store was emptied behind our back: start over from what it holds.
        reload();
        return true;
    }
    if (from >= count) {
        data->setDrawnCount(count);
        return false;
    }
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(int(count - from));
    values.reserve(int(count - from));
    for (qint64 i = from; i < count; ++i) {
        keys.append(data->x(i));
        values.append(data->y(i));
    }
    // Jobs arrive in time order; a source that breaks it costs a sort, not a broken graph.
    m_graph->addData(keys, values, std::is_sorted(keys.cbegin(), keys.cend()));
    data->setDrawnCount(count);
    return true;
}

void QcpCurveAdapter::reload()
{
    CustomQwtCurveData *data = m_curve->data();
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(int(data->size()));
    values.reserve(int(data->size()));
    for (qint64 i = data->firstMeasuredIndex(); i < data->size(); ++i) {
        keys.append(data->x(i));
        values.append(data->y(i));
    }
    m_graph->setData(keys, values, true);
    data->setDrawnCount(data->size());
}

bool QcpCurveAdapter::followValueAxis(const QCPRange &range)
{
    const double factor = m_curve->data()->yFactor();
    const QCPRange wanted = factor > 0.0 && std::isfinite(factor)
        ? QCPRange(range.lower / factor, range.upper / factor)
        : range;
    if (wanted == m_valueAxis->range())
        return false;
    m_valueAxis->setRange(wanted);
    return true;
}

void QcpCurveAdapter::applyAppearance()
{
    // Drawn readable on the canvas: a blue or dark curve would all but vanish on black.
    QPen pen(
        PlotColours::curveOn(m_curve->color(), m_plot->axisRect()->backgroundBrush().color()), 1);
    pen.setCosmetic(true);
    m_graph->setPen(pen);
    m_graph->setVisible(m_curve->isVisible());
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}
