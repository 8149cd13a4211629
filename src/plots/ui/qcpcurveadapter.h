#pragma once
// Draws one CustomQwtCurve with a QCPGraph: hands the curve's new samples to the graph in time
// order, drops from the graph what the curve's store dropped, follows the curve's colour and
// visibility, and shows y × the curve's display factor by giving the graph a hidden value axis of
// its own that spans the shared value axis' range ÷ the factor (so a new factor costs nothing per
// sample). GUI thread, owned by its plot widget.

#include <QObject>
#include <QtGlobal>

class CustomQwtCurve;
class QCPAxis;
class QCPGraph;
class QCPLayer;
class QCPRange;
class QCustomPlot;

class QcpCurveAdapter : public QObject
{
    Q_OBJECT

public:
    QcpCurveAdapter(QCustomPlot *plot, QCPLayer *layer, CustomQwtCurve *curve);
    // Takes the graph and its axis off the plot.
    ~QcpCurveAdapter() override;

    CustomQwtCurve *curve() const { return m_curve; }
    QCPGraph *graph() const { return m_graph; }

    // Hands the samples appended since the last call to the graph; true when there were any.
    bool takeNewSamples();
    // The graph's value axis spans range ÷ the curve's current display factor; true when it moved.
    bool followValueAxis(const QCPRange &range);
    void applyAppearance();

private:
    void reload();

    QCustomPlot *m_plot;
    CustomQwtCurve *m_curve;
    QCPAxis *m_valueAxis;
    QCPGraph *m_graph;
    qint64 m_droppedSeen = 0;
    qint64 m_restatedSeen = 0;
};
