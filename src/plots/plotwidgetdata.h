#pragma once
// The data side of one time plot: turns each finished job's results into samples of one curve per
// result, creates and colours a curve on its first value, keeps the time origin and how far the
// data has come (for paging), and scales the curves of a multi-curve plot so that their maxima line
// up. A result that arrives in another unit than its curve's (the user changed the unit system)
// restates the curve's values in the new unit. Lives on the GUI thread as a child of its plot widget; callers on other threads hand their
// jobs over first.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>

#include <string>

class CustomQwtCurve;

class PlotWidgetData : public QObject
{
    Q_OBJECT

public:
    explicit PlotWidgetData(QObject *parent = nullptr);
    ~PlotWidgetData() override;

    // One curve per plotted result, in key order (job name, then result name).
    const QMap<CJobResultPair, CustomQwtCurve *> &curves() const { return m_curves; }
    // Deletes every curve without a signal.
    void deleteCurves();
    bool hasCurve(const CustomQwtCurve *curve) const;

    // The results plotted while plotAllResults is off.
    QList<CJobResultPair> selected() const { return m_selected; }
    void setSelected(const QList<CJobResultPair> &pairs) { m_selected = pairs; }
    bool plotAllResults() const { return m_plotAllResults; }
    void setPlotAllResults(bool all) { m_plotAllResults = all; }

    qint64 startTime() const { return m_startTime; }
    void setStartTime(const qint64 &t);
    // Execution time of the last accepted job minus the start time, ms.
    qint64 lastElapsed() const { return m_lastElapsed; }
    // The same as the plot's paging reads it; kept in double precision.
    double lastElapsedF() const { return m_lastElapsedF; }
    void setLastElapsedF(double value) { m_lastElapsedF = value; }

    // Curves are stretched so that each one's maximum meets the highest peak on one shared axis
    // (on by default); a plot that gives each unit an axis of its own turns this off, and every
    // curve is drawn at its own readings.
    bool stretchesToPeak() const { return m_stretchToPeak; }
    void setStretchToPeak(bool on);

    double curvePeak() const { return m_curvePeak; }
    void setCurvePeak(double peak) { m_curvePeak = peak; }
    const CJobResultPair &peakPair() const { return m_peakPair; }

    // Samples each curve keeps; applies to the curves there are and to new ones.
    qint64 curveCapacity() const { return m_curveCapacity; }
    void setCurveCapacity(qint64 capacity);
    // Samples dropped by all curves together for lack of room.
    qint64 droppedSamples() const;

    // Pen colour of the curve that makes count curves: Qt's colours red .. darkYellow for the first
    // twelve, then further distinct colours that show on the black canvas.
    static QColor curveColor(int count);

    // The value label: each visible curve's title and last value in its colour, in key order.
    QString valueLabelText(const QColor &canvas = QColor()) const;

signals:
    // A new curve was created, coloured and stored; its first sample follows in the same call.
    void curveAdded(CustomQwtCurve *c);
    // A curve's values were restated in another unit and the factors found again: labels and
    // value axes are to be built anew.
    void curvesRestated();

public slots:
    void onJobResultUpdated(const CJobResult &res, const CJob &job, int result);
    // Ends every curve's line at execTime (ms since the epoch): the next sample starts a new line,
    // so an outage of the source shows as a gap, not as a line across it.
    void breakCurves(qint64 execTime);
    void onMaxYChanged(const CJobResultPair &pair, double y);
    void onMinYChanged(const CJobResultPair &pair, double y);

private:
    void recordPeak(const CJobResultPair &pair, double y);
    void restretch();

    QMap<CJobResultPair, CustomQwtCurve *> m_curves;
    // The curve of the last sample, with the job and result name it was found for.
    CustomQwtCurve *m_lastCurve = nullptr;
    std::string m_lastJobName;
    std::string m_lastResultName;
    std::string m_lastUnit;
    QList<CJobResultPair> m_selected;
    qint64 m_startTime = 0;
    qint64 m_lastElapsed = 0;
    double m_lastElapsedF = 0.0;
    bool m_plotAllResults = true;
    double m_curvePeak = 0.0;
    bool m_stretchToPeak = true;
    CJobResultPair m_peakPair;
    qint64 m_curveCapacity;
};
