#include "plots/plotwidgetdata.h"

#include "plots/plotcolours.h"

#include "core/morvalog.h"
#include "core/unitsystem.h"
#include "core/utf8.h"
#include "plots/customqwtcurve.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr char PlotWidgetDataLog[] = "plotwidgetdata";

QString names(const CJobResultPair &pair)
{
    return pair.jobKey + QLatin1Char(',') + morva::fromUtf8(pair.resultName);
}

} // namespace

PlotWidgetData::PlotWidgetData(QObject *parent)
    : QObject(parent)
    , m_curveCapacity(CustomQwtCurveData::DefaultCapacity)
{
    m_curveCapacity = AppSettings::instance().get(SettingsKeys::GraphMaxCurveSamples);
}

PlotWidgetData::~PlotWidgetData()
{
    deleteCurves();
}

void PlotWidgetData::deleteCurves()
{
    m_lastCurve = nullptr;
    const QList<CustomQwtCurve *> doomed = m_curves.values();
    m_curves.clear();
    for (CustomQwtCurve *curve : doomed) {
        curve->data()->clear();
        delete curve;
    }
}

bool PlotWidgetData::hasCurve(const CustomQwtCurve *curve) const
{
    // Compares pointers only, so a curve deleted since it was announced is never touched.
    for (auto it = m_curves.cbegin(); it != m_curves.cend(); ++it)
        if (it.value() == curve)
            return true;
    return false;
}

void PlotWidgetData::setStartTime(const qint64 &t)
{
    MLOG_DEBUG(PlotWidgetDataLog, QStringLiteral("data: set startTime %1").arg(t));
    m_startTime = t;
}

void PlotWidgetData::setCurveCapacity(qint64 capacity)
{
    m_curveCapacity = std::max(capacity, CustomQwtCurveData::MinimumCapacity);
    for (CustomQwtCurve *curve : std::as_const(m_curves))
        curve->data()->setCapacity(m_curveCapacity);
}

qint64 PlotWidgetData::droppedSamples() const
{
    qint64 total = 0;
    for (const CustomQwtCurve *curve : m_curves)
        total += curve->data()->droppedCount();
    return total;
}

QColor PlotWidgetData::curveColor(int count)
{
    if (count >= 1 && count <= 12)
        return QColor(Qt::GlobalColor(count + 6));
    // Beyond Qt's twelve named colours: hues a golden angle apart, never fully saturated (so never
    // one of the named ones) and at full brightness for the black canvas; the saturation alternates
    // so that neighbours differ even where hues come close.
    const int i = count - 13;
    const double hue = std::fmod(double(qMax(i, 0)) * 137.50776405, 360.0) / 360.0;
    return QColor::fromHsvF(float(hue), i % 2 ? 0.85f : 0.6f, 1.0f);
}

QString PlotWidgetData::valueLabelText(const QColor &canvas) const
{
    QString html = QStringLiteral("<div style=\"font-size: small; font-family: Arial\">");
    for (const CustomQwtCurve *curve : m_curves) {
        if (!curve->isVisible())
            continue;
        const QColor colour
            = canvas.isValid() ? PlotColours::textOn(curve->color(), canvas) : curve->color();
        html += QStringLiteral("<font color='") + colour.name() + QStringLiteral("'>")
            + curve->title().toHtmlEscaped() + QStringLiteral(": ")
            + QString::number(curve->data()->lastY(), 'f', 2)
            + (curve->unit().isEmpty() ? QString()
                                       : QLatin1Char(' ') + curve->unit().toHtmlEscaped())
            + QStringLiteral("<br>");
    }
    return html;
}

void PlotWidgetData::onJobResultUpdated(const CJobResult &res, const CJob &job, int)
{
    MLOG_DEBUG(PlotWidgetDataLog,
        QStringLiteral("data: >onJobResultUpdated:%1,%2,threadid:%3")
            .arg(job.getName(), morva::fromUtf8(res.name))
            .arg(quintptr(QThread::currentThreadId())));
    if (job.lastExecTime < m_startTime) {
        MLOG_DEBUG(PlotWidgetDataLog,
            QStringLiteral("data: OOOOPPS, startTime > job lastexectime, diff: %1")
                .arg(m_startTime - job.lastExecTime));
        return;
    }
    m_lastElapsed = job.lastExecTime - m_startTime;
    MLOG_DEBUG(PlotWidgetDataLog,
        QStringLiteral("data: lastexectime - starttime, diff: %1").arg(m_lastElapsed));
    // Whole milliseconds stay exact in a double for 285 000 years, so hours of data keep their times.
    m_lastElapsedF = double(m_lastElapsed);

    // The result of the last sample again (a job window's plot holds one result): its curve is
    // known without building a key of six texts for every sample.
    const std::string &jobName = job.virtualName.empty() ? job.jobName : job.virtualName;
    if (m_plotAllResults && m_lastCurve && res.name == m_lastResultName && jobName == m_lastJobName
        && res.unit == m_lastUnit) {
        m_lastCurve->appendPoint(m_lastElapsedF, res.text.toDouble());
        return;
    }

    CJobResultPair key(job, res);
    key.result = CJobResult();

    if (!m_plotAllResults && !m_selected.contains(key))
        return;

    CustomQwtCurve *curve = m_curves.value(key, nullptr);
    if (curve) {
        MLOG_TRACE(PlotWidgetDataLog, QStringLiteral("curve exists:") + names(key));
        const QString unit = morva::fromUtf8(res.unit).trimmed();
        if (unit != curve->unit())
            curve->changeUnit(unit, UnitSystem::current().stoichRatio);
    } else {
        MLOG_DEBUG(PlotWidgetDataLog, QStringLiteral("curve does not exists:") + names(key));
        curve = new CustomQwtCurve(key, m_curveCapacity, this);
        connect(curve, &CustomQwtCurve::maxYChanged, this, &PlotWidgetData::onMaxYChanged);
        connect(curve, &CustomQwtCurve::minYChanged, this, &PlotWidgetData::onMinYChanged);
        connect(curve, &CustomQwtCurve::unitChanged, this, &PlotWidgetData::restretch);
        m_curves.insert(key, curve);
        curve->setUnit(morva::fromUtf8(res.unit).trimmed());
        curve->setColor(curveColor(int(m_curves.size())));
        emit curveAdded(curve);
    }

    m_lastCurve = curve;
    m_lastJobName = jobName;
    m_lastResultName = res.name;
    m_lastUnit = res.unit;
    // A text that is not a number (a decimal comma, a word) plots as 0.
    const double y = res.text.toDouble();
    curve->appendPoint(m_lastElapsedF, y);
    MLOG_TRACE(PlotWidgetDataLog, "data: < onJobResultUpdated");
}

void PlotWidgetData::breakCurves(qint64 execTime)
{
    const double x = std::max(double(execTime - m_startTime), m_lastElapsedF);
    for (CustomQwtCurve *curve : std::as_const(m_curves)) {
        const CustomQwtCurveData *data = curve->data();
        // One break is enough, however long the outage.
        if (data->size() > 0 && !std::isnan(data->y(data->size() - 1)))
            curve->appendPoint(x, std::numeric_limits<double>::quiet_NaN());
    }
}

void PlotWidgetData::onMaxYChanged(const CJobResultPair &pair, double y)
{
    MLOG_DEBUG(PlotWidgetDataLog,
        QStringLiteral("max Y changed:%1,%2,curves count:%3,curvePeak:%4")
            .arg(names(pair))
            .arg(y, 0, 'f', 6)
            .arg(m_curves.size())
            .arg(m_curvePeak, 0, 'f', 6));
    if (!m_stretchToPeak)
        return;
    if (m_peakPair.jobKey.isEmpty()) {
        m_curvePeak = y;
        m_peakPair = pair;
        return;
    }
    if (m_curves.size() < 2) {
        recordPeak(pair, y);
        return;
    }

    const double peak = m_curvePeak;
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it) {
        CustomQwtCurveData *data = it.value()->data();
        const bool own = it.key() == pair;
        if (own && y > peak) {
            data->setYFactor(1.0);
            MLOG_DEBUG(PlotWidgetDataLog,
                QStringLiteral("data:new factorY:%1 for %2")
                    .arg(1.0, 0, 'f', 6)
                    .arg(morva::fromUtf8(it.key().resultName)));
            continue;
        }
        // A curve that never rose above 0 has nothing to line up with the peak; it stays unscaled.
        const double factor = data->maxY() > 0.0 ? peak / data->maxY() : 1.0;
        data->setYFactor(factor);
        MLOG_DEBUG(PlotWidgetDataLog,
            QStringLiteral("data: set factorY:%1 for %2")
                .arg(factor, 0, 'f', 6)
                .arg(morva::fromUtf8(it.key().resultName)));
    }
    recordPeak(pair, y);
}

void PlotWidgetData::setStretchToPeak(bool on)
{
    m_stretchToPeak = on;
    if (on)
        return;
    for (CustomQwtCurve *curve : std::as_const(m_curves))
        curve->data()->setYFactor(1.0);
}

void PlotWidgetData::restretch()
{
    // A curve restated in another unit has other extremes: the peak and every factor are found
    // again from what the curves hold.
    m_curvePeak = 0.0;
    m_peakPair = CJobResultPair();
    for (auto it = m_curves.cbegin(); it != m_curves.cend(); ++it)
        recordPeak(it.key(), it.value()->data()->maxY());
    if (m_stretchToPeak) {
        for (auto it = m_curves.cbegin(); it != m_curves.cend(); ++it) {
            CustomQwtCurveData *data = it.value()->data();
            data->setYFactor(
                data->maxY() > 0.0 && m_curvePeak > 0.0 ? m_curvePeak / data->maxY() : 1.0);
        }
    }
    emit curvesRestated();
}

void PlotWidgetData::onMinYChanged(const CJobResultPair &, double) { }

void PlotWidgetData::recordPeak(const CJobResultPair &pair, double y)
{
    if (y > m_curvePeak) {
        m_curvePeak = y;
        m_peakPair = pair;
    }
}
