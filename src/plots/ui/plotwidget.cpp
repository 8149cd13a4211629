#include "plots/ui/plotwidget.h"

#include "core/morvalog.h"
#include "core/utf8.h"
#include "plots/customqwtcurve.h"
#include "plots/plotaxis.h"
#include "plots/plotcolours.h"
#include "plots/plotwidgetdata.h"
#include "plots/ui/checkablelegenditem.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/customtimescaledraw.h"
#include "plots/ui/plotlabelitem.h"
#include "plots/ui/plotmagnifier.h"
#include "plots/ui/plotpanner.h"
#include "plots/ui/qcpcurveadapter.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int ResizeSettleMs = 200;
// One redraw tick per display frame at most.
constexpr int DefaultRedrawIntervalMs = 16;
constexpr int DroppedNoticeIntervalMs = 1000;
constexpr int ValueLabelIntervalMs = 250;
constexpr char PlotWidgetLog[] = "plotwidget";

} // namespace

PlotWidget::PlotWidget(QWidget *parent, bool ownThread)
    : QCustomPlot(parent)
    , m_data(nullptr)
{
    setContentsMargins(0, 0, 0, 0);
    m_data = new PlotWidgetData(this);

    if (ownThread) {
        m_thread = new QThread();
        m_thread->start(QThread::InheritPriority);
        connect(m_data, &QObject::destroyed, m_thread, &QThread::quit);
    }

    // Queued, so a new curve is attached after the data object appended its first real sample.
    connect(
        m_data, &PlotWidgetData::curveAdded, this, &PlotWidget::curveAdded, Qt::QueuedConnection);
    // At once: a curve's unit axis is found by its unit, which has already changed.
    connect(m_data, &PlotWidgetData::curvesRestated, this, &PlotWidget::curvesRestated);

    // Curves on a buffered layer of their own: new samples redraw that layer only. It lies above
    // the axes and the legend (which sit beside the curves, not under them), so that everything
    // below it shares one paint buffer: every buffered layer starts a buffer of its own, and
    // every buffer is blended over the whole widget at each repaint.
    addLayer(QStringLiteral("curves"), layer(QStringLiteral("legend")), QCustomPlot::limAbove);
    m_curveLayer = layer(QStringLiteral("curves"));
    m_curveLayer->setMode(QCPLayer::lmBuffered);
    m_overlayLayer = layer(QStringLiteral("overlay"));
    m_overlayLayer->setMode(QCPLayer::lmBuffered);
    setNotAntialiasedElements(QCP::aeAll);
    // No fast-polyline hint: it draws every segment as a line of its own, which for our 1-pixel
    // cosmetic pens costs more than one polyline per curve and draws the same pixels.
    setPlottingHints(QCP::phCacheLabels);
    setInteractions(QCP::Interactions());
    // Legend entries are ours, with check boxes, and only while the legend is shown.
    setAutoAddPlottableToLegend(false);
    yAxis->setVisible(true);
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setVisible(false);

    m_data->setLastElapsedF(0.0);
    m_data->setCurvePeak(0.0);
    axisRect()->setBackground(QBrush(Qt::black));

    m_curveTracker = new CurveTracker(this);
    m_paging.setFollowing(true);
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new CustomTimeScaleDraw()));
    m_data->setPlotAllResults(false);

    makeLabels();

    setAxisScaleAndNotify(PlotAxis::XBottom, 0, PlotPaging::DefaultScaleWidth);
    setAxisScaleAndNotify(PlotAxis::YLeft, 0, 10);
    emit scaleMaxChanged(PlotAxis::XBottom, PlotPaging::DefaultScaleWidth);
    connect(yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
        [this] { followValueAxis(); });

    // The legend sits under the curves in the layout's one column, which is no wider than the
    // narrowest widest of its elements: an empty legend is a few pixels wide, and the curves
    // would get no more. Until it has an entry it stays out of the layout.
    connect(this, &QCustomPlot::beforeReplot, this,
        [this] { placeLegend(m_legendShown && legend->itemCount() > 0); });

    m_panner = new PlotPanner(this);
    m_panner->setMouseButton(Qt::LeftButton, Qt::ControlModifier);
    m_magnifier = new PlotMagnifier(this);
    m_magnifier->setMouseButton(Qt::RightButton, Qt::ShiftModifier);
    m_magnifier->setWheelModifiers(Qt::ShiftModifier);
    connect(m_panner, &PlotPanner::panned, this, &PlotWidget::pan);

    setFocusPolicy(Qt::StrongFocus);
    applyPalette();

    resetCurves();
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(ResizeSettleMs);
    connect(&m_resizeTimer, &QTimer::timeout, this, &PlotWidget::resizeDone);
    m_redrawTimer.setSingleShot(true);
    m_redrawTimer.setInterval(DefaultRedrawIntervalMs);
    connect(&m_redrawTimer, &QTimer::timeout, this, &PlotWidget::flushRedraw);
    m_labelTimer.setSingleShot(true);
    connect(&m_labelTimer, &QTimer::timeout, this, [this] {
        m_redrawRequested = true;
        flushRedraw();
    });
    m_resizing = false;
    m_fullReplot = false;
}

void PlotWidget::makeLabels()
{
    m_valueLabel = new PlotLabelItem(this, Qt::AlignRight | Qt::AlignTop);
    QFont labelFont = font();
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Bold);
    m_valueLabel->setTextFont(labelFont);
    // Its values change with the samples: on the overlay, redrawn without the curves. In a band
    // of its own above the curves, where the newest values (at the right) never hide under it.
    m_valueLabel->setLayer(m_overlayLayer);
    m_valueLabel->setAboveRect(true);
    m_droppedLabel = new PlotLabelItem(this, Qt::AlignLeft | Qt::AlignBottom);
    m_droppedLabel->setLayer(m_overlayLayer);
    m_droppedLabel->setTextColor(QColor(0xe8, 0xa0, 0x40));
    m_playedLabel = new PlotLabelItem(this, Qt::AlignLeft | Qt::AlignTop);
    m_playedLabel->setLayer(m_overlayLayer);
    m_playedLabel->setTextFont(labelFont);
    m_playedLabel->setTextColor(QColor(20, 20, 20));
    m_playedLabel->setBackground(QColor(255, 176, 0));
}

PlotWidget::~PlotWidget()
{
    MLOG_DEBUG(PlotWidgetLog, "~PlotWidget");
    // The owner may be half destroyed already; it must hear nothing from the teardown.
    blockSignals(true);
    // The tools filter this widget's events and the tracker draws with its items: they go before
    // QCustomPlot takes the items down.
    delete m_curveTracker;
    delete m_panner;
    delete m_magnifier;
    resetCurves();
    delete m_data;
    m_data = nullptr;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void PlotWidget::applyPalette()
{
    // A style sheet can darken the background while the theme's text stays dark (a light theme
    // in the job window's dark plot area): the numbers keep their contrast all the same.
    const QColor text = PlotColours::textOn(
        palette().color(QPalette::WindowText), palette().color(QPalette::Window));
    setBackground(palette().brush(QPalette::Window));
    for (QCPAxis *axis : {xAxis, yAxis, xAxis2, yAxis2}) {
        axis->setBasePen(QPen(text, 1));
        axis->setTickPen(QPen(text, 1));
        axis->setSubTickPen(QPen(text, 1));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
    }
    legend->setBrush(palette().brush(QPalette::Window));
    legend->setBorderPen(Qt::NoPen);
    legend->setTextColor(text);
    for (int i = 0; i < legend->itemCount(); ++i)
        legend->item(i)->setTextColor(text);
}

void PlotWidget::changeEvent(QEvent *event)
{
    QCustomPlot::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyPalette();
        replot(rpQueuedReplot);
    }
}

QCPAxis *PlotWidget::plotAxis(int axis) const
{
    switch (axis) {
    case PlotAxis::YLeft:
        return yAxis;
    case PlotAxis::YRight:
        return yAxis2;
    case PlotAxis::XTop:
        return xAxis2;
    case PlotAxis::XBottom:
    default:
        return xAxis;
    }
}

void PlotWidget::setAxisScale(int axis, double min, double max)
{
    plotAxis(axis)->setRange(min, max);
    if (axis == PlotAxis::YLeft)
        m_leftAutoScale = false;
}

void PlotWidget::setAxisScaleAndNotify(int axis, double min, double max)
{
    setAxisScale(axis, min, max);
    emit scaleChanged(axis, min, max);
}

void PlotWidget::setLeftAxisAutoScale(bool on)
{
    m_leftAutoScale = on;
    if (on)
        updateValueAxis();
}

void PlotWidget::setPlotAllResults(bool all)
{
    m_data->setPlotAllResults(all);
}

QList<CJobResultPair> PlotWidget::selectedPairs() const
{
    return m_data->selected();
}

void PlotWidget::onJobResultUpdated(const CJobResult &res, const CJob &job, int result)
{
    if (m_played.take(job)) {
        m_playedLabel->setHtml(m_played.isShown() ? PlayedMark::text() : QString());
        m_overlayLayer->replot();
    }
    m_data->onJobResultUpdated(res, job, result);
}

void PlotWidget::breakCurves(qint64 execTime)
{
    m_data->breakCurves(execTime);
    redrawAllCurves();
}

void PlotWidget::setStartTime(qlonglong value)
{
    MLOG_DEBUG(PlotWidgetLog, QStringLiteral("setStartTime:%1").arg(value));
    m_data->setStartTime(value);
}

void PlotWidget::onSettingsChanged(QList<CJobResultPair> jobs)
{
    m_data->setSelected(jobs);
    rebuildValueLabel();
}

void PlotWidget::pan(int, int) { }

void PlotWidget::onMinYChanged(CJobResultPair pair, double y)
{
    MLOG_DEBUG(PlotWidgetLog,
        QStringLiteral("min Y changed:%1,%2,%3,curves count:%4,curvePeak:%5")
            .arg(pair.jobKey, morva::fromUtf8(pair.resultName))
            .arg(y, 0, 'f', 6)
            .arg(m_data->curves().size())
            .arg(m_data->curvePeak(), 0, 'f', 6));
}

// Span steps ---------------------------------------------------------------------------------

void PlotWidget::repage()
{
    const PlotPaging::Range page = m_paging.repage(m_data->lastElapsedF());
    setAxisScaleAndNotify(PlotAxis::XBottom, page.first, page.second);
}

void PlotWidget::zoomIn()
{
    QMutexLocker lock(&m_mutex);
    const int width = PlotPaging::narrowerSpan(m_paging.scaleWidth());
    if (width == m_paging.scaleWidth())
        return;
    m_paging.setScaleWidth(width);
    repage();
    replotNow();
}

void PlotWidget::zoomOut()
{
    QMutexLocker lock(&m_mutex);
    m_paging.setScaleWidth(PlotPaging::widerSpan(m_paging.scaleWidth()));
    repage();
    replotNow();
}

void PlotWidget::yZoomIn()
{
    QMutexLocker lock(&m_mutex);
    m_paging.setYSpan(PlotPaging::widerSpan(m_paging.ySpan()));
    setAxisScaleAndNotify(PlotAxis::YRight, 0, m_paging.ySpan());
    replotNow();
}

void PlotWidget::yZoomOut()
{
    QMutexLocker lock(&m_mutex);
    const int span = PlotPaging::narrowerSpan(m_paging.ySpan());
    if (span == m_paging.ySpan())
        return;
    m_paging.setYSpan(span);
    setAxisScaleAndNotify(PlotAxis::YRight, 0, m_paging.ySpan());
    replotNow();
}

void PlotWidget::onSliderValueChanged(int val)
{
    const PlotPaging::Range shown = m_paging.showSliderPage(val);
    xAxis->setRange(shown.first, shown.second);
    replotNow();
}

void PlotWidget::zoomed(const QRectF &rect)
{
    const PlotPaging::Range shown
        = m_paging.zoomTo(rect.left(), rect.right(), m_data->lastElapsedF());
    setAxisScaleAndNotify(PlotAxis::XBottom, shown.first, shown.second);
}

void PlotWidget::wheelEvent(QWheelEvent *event)
{
    // The magnifier (Shift) has already seen the event.
    if (event->angleDelta().y() > 0)
        zoomOut();
    else
        zoomIn();
    event->accept();
}

void PlotWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_1:
        m_magnifier->setAxisEnabled(PlotAxis::YLeft, false);
        m_magnifier->rescale(1.1);
        break;
    case Qt::Key_2:
        m_magnifier->setAxisEnabled(PlotAxis::YLeft, false);
        m_magnifier->rescale(0.9);
        break;
    case Qt::Key_3:
        m_magnifier->setAxisEnabled(PlotAxis::XBottom, false);
        m_magnifier->rescale(0.9);
        break;
    case Qt::Key_4:
        m_magnifier->setAxisEnabled(PlotAxis::XBottom, false);
        m_magnifier->rescale(1.1);
        break;
    default:
        break;
    }
    QCustomPlot::keyPressEvent(event);
    m_magnifier->setAxisEnabled(PlotAxis::YLeft, true);
    m_magnifier->setAxisEnabled(PlotAxis::XBottom, true);
    const QCPRange range = xAxis->range();
    m_paging.setScaleWidth(int(range.size()));
    setAxisScaleAndNotify(PlotAxis::XBottom, range.lower, range.upper);
    replotNow();
}

// Redrawing ----------------------------------------------------------------------------------

void PlotWidget::replotNow()
{
    replot(rpRefreshHint);
}

void PlotWidget::scheduleRedraw()
{
    m_redrawRequested = true;
    if (!m_redrawTimer.isActive())
        m_redrawTimer.start();
}

void PlotWidget::redrawCurve(CustomQwtCurve *curve)
{
    if (m_resizing || !curve)
        return;
    scheduleRedraw();
}

void PlotWidget::redrawAllCurves()
{
    MLOG_DEBUG(PlotWidgetLog,
        QStringLiteral("redrawAllCurves,xval:%1,lastElapsed:%2")
            .arg(m_data->lastElapsedF(), 0, 'f', 6)
            .arg(m_data->lastElapsed()));
    scheduleRedraw();
}

bool PlotWidget::flushRedraw()
{
    if (!m_redrawRequested || m_resizing)
        return false;
    // On the screen but out of sight (scrolled away in its window): nothing to draw until it
    // shows again; the request stays, and the next paint picks it up.
    if (isVisible() && visibleRegion().isEmpty())
        return false;
    m_redrawRequested = false;
    m_redrawTimer.stop();
    ++m_redrawTicks;
    QElapsedTimer clock;
    clock.start();

    bool newSamples = false;
    for (QcpCurveAdapter *adapter : std::as_const(m_adapters))
        newSamples = adapter->takeNewSamples() || newSamples;

    bool full = m_fullReplot || m_fullReplotOnce;
    m_fullReplotOnce = false;
    m_data->setLastElapsedF(double(m_data->lastElapsed()));
    PlotPaging::Range page;
    if (m_paging.startsNewPage(m_data->lastElapsedF(), &page)) {
        if (m_paging.isFollowing())
            setAxisScaleAndNotify(PlotAxis::XBottom, page.first, page.second);
        else
            emit scaleChanged(PlotAxis::XBottom, page.first, page.second);
        full = true;
    }
    if (updateValueAxis() || !(yAxis->range() == m_lastYRange))
        full = true;
    const bool rescaled = followValueAxis();
    bool noticeChanged = updateDroppedNotice();
    // The label shows each curve's newest value, a few times a second: its rich text is laid out
    // anew at every change. A label left behind is brought up to date by one more redraw.
    if (newSamples || m_labelBehind) {
        if (!m_labelClock.isValid() || m_labelClock.elapsed() >= ValueLabelIntervalMs) {
            m_labelClock.start();
            m_labelBehind = false;
            const QString label = valueLabelText();
            if (label != m_valueLabel->html()) {
                m_valueLabel->setHtml(label);
                noticeChanged = true;
                if (fitValueLabelBand())
                    full = true;
            }
        } else {
            m_labelBehind = true;
        }
    }

    if (full) {
        replotNow();
        ++m_fullReplots;
    } else {
        if (newSamples || rescaled)
            m_curveLayer->replot();
        if (noticeChanged)
            m_overlayLayer->replot();
    }
    m_lastYRange = yAxis->range();
    m_lastRedrawNs = clock.nsecsElapsed();
    if (m_labelBehind && !m_labelTimer.isActive())
        m_labelTimer.start(int(std::max<qint64>(1, ValueLabelIntervalMs - m_labelClock.elapsed())));
    emit redrawn(full);
    return true;
}

void PlotWidget::paintEvent(QPaintEvent *event)
{
    QCustomPlot::paintEvent(event);
    if (m_redrawRequested && !m_redrawTimer.isActive())
        m_redrawTimer.start();
}

bool PlotWidget::updateValueAxis()
{
    if (!m_leftAutoScale)
        return false;
    if (m_axisPerUnit)
        return updateUnitAxes();
    bool any = false;
    double low = 0.0;
    double high = 0.0;
    for (const QcpCurveAdapter *adapter : std::as_const(m_adapters)) {
        const CustomQwtCurve *curve = adapter->curve();
        if (!curve->isVisible())
            continue;
        // The curves are drawn with their display factors, so the drawn extremes decide.
        const QRectF bounds = curve->data()->boundingRect();
        const double factor = curve->data()->yFactor();
        const double a = bounds.top() * factor;
        const double b = bounds.bottom() * factor;
        const double curveLow = qMin(a, b);
        const double curveHigh = qMax(a, b);
        low = any ? qMin(low, curveLow) : curveLow;
        high = any ? qMax(high, curveHigh) : curveHigh;
        any = true;
    }
    if (!any)
        return false;
    const PlotPaging::Range range = PlotPaging::autoScale(low, high);
    if (range.first == yAxis->range().lower && range.second == yAxis->range().upper)
        return false;
    yAxis->setRange(range.first, range.second);
    return true;
}

bool PlotWidget::followValueAxis()
{
    bool changed = false;
    for (QcpCurveAdapter *adapter : std::as_const(m_adapters))
        changed = adapter->followValueAxis(valueAxisOf(adapter->curve())->range()) || changed;
    return changed;
}

// Value axes per unit --------------------------------------------------------------------------

namespace {

QString plotUnitKey(const CustomQwtCurve *curve)
{
    // Two results without a unit need not share a scale: each gets its own.
    return curve->unit().isEmpty() ? QLatin1Char('\n') + curve->title() : curve->unit();
}

} // namespace

void PlotWidget::setAxisPerUnit(bool on)
{
    if (on == m_axisPerUnit)
        return;
    m_axisPerUnit = on;
    m_data->setStretchToPeak(!on);
    yAxis->setVisible(!on || m_unitAxes.isEmpty());
    for (QcpCurveAdapter *adapter : std::as_const(m_adapters))
        if (on)
            unitAxisFor(adapter->curve());
    if (!on)
        removeUnitAxes();
    updateValueAxis();
    followValueAxis();
    m_fullReplotOnce = true;
    scheduleRedraw();
}

QCPAxis *PlotWidget::valueAxisOf(const CustomQwtCurve *curve) const
{
    if (m_axisPerUnit && curve) {
        const QString key = plotUnitKey(curve);
        for (const auto &entry : m_unitAxes)
            if (entry.first == key)
                return entry.second;
    }
    return yAxis;
}

QCPAxis *PlotWidget::unitAxisFor(const CustomQwtCurve *curve)
{
    const QString key = plotUnitKey(curve);
    for (const auto &entry : std::as_const(m_unitAxes))
        if (entry.first == key)
            return entry.second;
    // The first unit takes the left, the second the right, and so on outward.
    const bool left = m_unitAxes.size() % 2 == 0;
    QCPAxis *axis = axisRect()->addAxis(left ? QCPAxis::atLeft : QCPAxis::atRight);
    const QColor text = PlotColours::textOn(curve->color(), palette().color(QPalette::Window));
    axis->setBasePen(QPen(text, 1));
    axis->setTickPen(QPen(text, 1));
    axis->setSubTickPen(QPen(text, 1));
    axis->setTickLabelColor(text);
    axis->setLabelColor(text);
    axis->setLabel(curve->unit().isEmpty() ? curve->title() : curve->unit());
    axis->grid()->setVisible(false);
    axis->setLayer(QStringLiteral("axes"));
    m_unitAxes.append({key, axis});
    yAxis->setVisible(false);
    return axis;
}

bool PlotWidget::updateUnitAxes()
{
    bool changed = false;
    for (const auto &entry : std::as_const(m_unitAxes)) {
        bool any = false;
        double low = 0.0;
        double high = 0.0;
        for (const QcpCurveAdapter *adapter : std::as_const(m_adapters)) {
            const CustomQwtCurve *curve = adapter->curve();
            double curveLow = 0.0;
            double curveHigh = 0.0;
            if (!curve->isVisible() || plotUnitKey(curve) != entry.first
                || !curve->data()->measuredRange(&curveLow, &curveHigh))
                continue;
            low = any ? qMin(low, curveLow) : curveLow;
            high = any ? qMax(high, curveHigh) : curveHigh;
            any = true;
        }
        if (!any)
            continue;
        const PlotPaging::Range range = PlotPaging::autoScale(low, high);
        if (range.first == entry.second->range().lower
            && range.second == entry.second->range().upper)
            continue;
        entry.second->setRange(range.first, range.second);
        changed = true;
    }
    return changed;
}

void PlotWidget::removeUnitAxes()
{
    const auto axes = m_unitAxes;
    m_unitAxes.clear();
    for (const auto &entry : axes)
        axisRect()->removeAxis(entry.second);
    yAxis->setVisible(true);
}

void PlotWidget::resizeEvent(QResizeEvent *event)
{
    // The layout follows once the size has settled, not on every step of a drag.
    m_resizing = true;
    m_pendingSize = event->size();
    m_resizeTimer.start();
}

void PlotWidget::resizeDone()
{
    m_resizing = false;
    setViewport(rect());
    // A time label is about 80 px wide: a narrow plot gets fewer, so that none overlap.
    xAxis->ticker()->setTickCount(qBound(2, width() / 110, 8));
    m_fullReplotOnce = true;
    m_redrawRequested = true;
    flushRedraw();
}

// Curves -------------------------------------------------------------------------------------

void PlotWidget::curveAdded(CustomQwtCurve *curve)
{
    // The curve may have been deleted by a reset since it was announced.
    if (!m_data->hasCurve(curve) || m_adapterByCurve.contains(curve))
        return;
    if (m_axisPerUnit)
        unitAxisFor(curve);
    auto *adapter = new QcpCurveAdapter(this, m_curveLayer, curve);
    m_adapters.append(adapter);
    m_adapterByCurve.insert(curve, adapter);
    if (m_legendShown)
        addLegendItem(adapter);
    adapter->takeNewSamples();
    updateValueAxis();
    followValueAxis();
    rebuildValueLabel();
}

void PlotWidget::curvesRestated()
{
    // The unit axes are keyed and labelled by unit: they are built again for the units the
    // curves hold now, and every scale follows the restated values.
    if (m_axisPerUnit) {
        removeUnitAxes();
        for (QcpCurveAdapter *adapter : std::as_const(m_adapters))
            unitAxisFor(adapter->curve());
    }
    updateValueAxis();
    followValueAxis();
    rebuildValueLabel();
    m_fullReplotOnce = true;
    scheduleRedraw();
}

void PlotWidget::removeAdapters()
{
    const QList<QcpCurveAdapter *> adapters = m_adapters;
    m_adapters.clear();
    m_adapterByCurve.clear();
    qDeleteAll(adapters);
}

void PlotWidget::resetCurves()
{
    removeAdapters();
    removeUnitAxes();
    m_data->deleteCurves();
    m_paging.reset();
    m_data->setStartTime(QDateTime::currentMSecsSinceEpoch());
    m_data->setLastElapsedF(0.0);
    setAxisScaleAndNotify(PlotAxis::XBottom, 0, m_paging.scaleWidth());
    setLeftAxisAutoScale(true);
    m_droppedShown = 0;
    m_droppedLabel->setHtml(QString());
    replot(rpQueuedReplot);
}

CustomQwtCurve *PlotWidget::curveAt(int index) const
{
    const QMap<CJobResultPair, CustomQwtCurve *> &curves = m_data->curves();
    if (index < 0 || index >= curves.size())
        return nullptr;
    return std::next(curves.cbegin(), index).value();
}

QList<const CustomQwtCurve *> PlotWidget::attachedCurves() const
{
    QList<const CustomQwtCurve *> out;
    out.reserve(m_adapters.size());
    for (const QcpCurveAdapter *adapter : m_adapters)
        out.append(adapter->curve());
    return out;
}

void PlotWidget::showCurve(CustomQwtCurve *curve, bool on)
{
    if (!m_data->hasCurve(curve))
        return;
    curve->setVisible(on);
    if (CheckableLegendItem *item = legendItem(curve))
        item->setChecked(on);
    rebuildValueLabel();
}

// Labels and legend --------------------------------------------------------------------------

QString PlotWidget::valueLabelText() const
{
    // Each curve's colour, made readable on the canvas the label sits on.
    return m_data->valueLabelText(axisRect()->backgroundBrush().color());
}

void PlotWidget::rebuildValueLabel()
{
    m_valueLabel->setHtml(valueLabelText());
    fitValueLabelBand();
    replot(rpQueuedReplot);
}

bool PlotWidget::fitValueLabelBand()
{
    // The band grows and shrinks with the label's lines (one a curve), never by a pixel more.
    const int band = m_valueLabel->bandHeight();
    QCPAxisRect *rect = axisRect();
    if (rect->minimumMargins().top() == band)
        return false;
    QMargins margins = rect->minimumMargins();
    margins.setTop(band);
    rect->setMinimumMargins(margins);
    return true;
}

QString PlotWidget::droppedNotice() const
{
    const qint64 dropped = m_data->droppedSamples();
    if (dropped == 0)
        return QString();
    return tr("%1 older samples dropped (history limit %2 per curve)")
        .arg(dropped)
        .arg(m_data->curveCapacity());
}

bool PlotWidget::updateDroppedNotice()
{
    const qint64 dropped = m_data->droppedSamples();
    if (dropped == m_droppedShown)
        return false;
    // The count grows with every sample once the limit is reached; once a second is enough.
    if (m_droppedShown != 0 && m_droppedClock.isValid()
        && m_droppedClock.elapsed() < DroppedNoticeIntervalMs)
        return false;
    m_droppedShown = dropped;
    m_droppedClock.start();
    m_droppedLabel->setHtml(droppedNotice().toHtmlEscaped());
    return true;
}

void PlotWidget::setLegendShown(bool shown)
{
    if (shown == m_legendShown)
        return;
    m_legendShown = shown;
    if (shown) {
        legend->setFillOrder(QCPLegend::foColumnsFirst);
        legend->setWrap(8);
        for (QcpCurveAdapter *adapter : std::as_const(m_adapters))
            addLegendItem(adapter);
    } else {
        legend->clearItems();
    }
    placeLegend(shown && legend->itemCount() > 0);
    replot(rpQueuedReplot);
}

void PlotWidget::placeLegend(bool underCurves)
{
    const bool placed = plotLayout()->hasElement(1, 0) && plotLayout()->element(1, 0) == legend;
    if (underCurves == placed)
        return;
    if (underCurves) {
        axisRect()->insetLayout()->take(legend);
        plotLayout()->addElement(1, 0, legend);
        plotLayout()->setRowStretchFactor(1, 0.001);
    } else {
        plotLayout()->take(legend);
        plotLayout()->simplify();
        axisRect()->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
    }
    legend->setVisible(underCurves);
}

void PlotWidget::addLegendItem(QcpCurveAdapter *adapter)
{
    auto *item = new CheckableLegendItem(legend, adapter->graph());
    legend->addItem(item);
    item->setTextColor(palette().color(QPalette::WindowText));
    CustomQwtCurve *curve = adapter->curve();
    item->setChecked(curve->isVisible());
    connect(item, &CheckableLegendItem::toggled, this,
        [this, curve](bool on) { emit legendChecked(curve, on); });
}

CheckableLegendItem *PlotWidget::legendItem(const CustomQwtCurve *curve) const
{
    QcpCurveAdapter *adapter = m_adapterByCurve.value(curve, nullptr);
    if (!adapter || !m_legendShown)
        return nullptr;
    return qobject_cast<CheckableLegendItem *>(legend->itemWithPlottable(adapter->graph()));
}

void PlotWidget::setLegendsChecked()
{
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto *item = qobject_cast<CheckableLegendItem *>(legend->item(i)))
            item->setChecked(true);
    replot(rpQueuedReplot);
}
