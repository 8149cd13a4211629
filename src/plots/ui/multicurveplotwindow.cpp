#include "plots/ui/multicurveplotwindow.h"

#include "core/cjobresult.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "plots/customqwtcurve.h"
#include "plots/plotaxis.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "plots/ui/plotpanner.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/zoomer.h"

#include "ui_multicurveplotwindow.h"

#include <QIcon>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

namespace {

const char *const MultiCurvePlotWindowLog = "multicurve";

bool isOffered(int32_t format)
{
    // Binary results have no numeric reading worth a curve.
    return format == CJobResult::FormatInteger || format == CJobResult::FormatLong
        || format == CJobResult::FormatReal;
}

} // namespace

MultiCurvePlotWindow::MultiCurvePlotWindow(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::MultiCurvePlotWindow)
    , m_plot(new PlotWidget(this, true))
{
    m_plot->setFullReplot(false);
    // Results of different units share no scale: each unit gets an axis of its own, so every
    // value is drawn where its axis says.
    m_plot->setAxisPerUnit(true);
    m_plot->curveTracker()->setTimeBase(QString::fromLatin1(TimeCursorHub::LiveBase));

    // No job filter: every successful job reaches the window.
    m_receiverLink.start(20);

    // Dragging with the left button pans; in zoom mode it draws the zoom rectangle instead.
    m_plot->panner()->setMouseButton(Qt::LeftButton, Qt::NoModifier);

    m_zoomer1 = new Zoomer(PlotAxis::XBottom, PlotAxis::YLeft, m_plot);
    m_zoomer1->setRubberBandPen(QPen(Qt::green));
    m_zoomer2 = new Zoomer(PlotAxis::XTop, PlotAxis::YRight, m_plot);
    m_zoomer1->setEnabled(false);
    m_zoomer2->setEnabled(false);

    connect(JobQueue::instance(), &JobQueue::statusChanged, this,
        &MultiCurvePlotWindow::onJobQueueEvent, Qt::QueuedConnection);

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    connect(m_plot, &PlotWidget::scaleChanged, this, &MultiCurvePlotWindow::onScaleChanged);
    connect(m_plot, &PlotWidget::scaleMaxChanged, this, &MultiCurvePlotWindow::onScaleMaxChanged);

    m_ui->setupUi(this);

    m_toolBar = new QToolBar(this);
    m_toolBar->setGeometry(0, 0, 200, 200);
    connect(addToolButton(QStringLiteral(":/icons/Zoom-Out-64.png"), tr("Zoom out")),
        &QToolButton::clicked, this, &MultiCurvePlotWindow::onZoomOut);
    connect(addToolButton(QStringLiteral(":/icons/Zoom-In-64.png"), tr("Zoom in")),
        &QToolButton::clicked, this, &MultiCurvePlotWindow::onZoomIn);
    connect(
        addToolButton(QStringLiteral(":/icons/gnome_preferences_system.png"), tr("Select results")),
        &QToolButton::clicked, this, &MultiCurvePlotWindow::onPreferences);
    connect(addToolButton(QStringLiteral(":/icons/gnome_edit_delete.png"), tr("Clear curves")),
        &QToolButton::clicked, this, &MultiCurvePlotWindow::onDelete);
    // The fifth button switches the rubber-band zoom on and off.
    QToolButton *zoomMode
        = addToolButton(QString(), tr("Zoom into a dragged rectangle; right click steps back"));
    zoomMode->setObjectName(QStringLiteral("btnZoomMode"));
    zoomMode->setText(tr("Zoom"));
    zoomMode->setCheckable(true);
    connect(zoomMode, &QToolButton::toggled, this, &MultiCurvePlotWindow::enableZoomMode);

    m_ui->verticalLayout->addWidget(m_toolBar, 0, Qt::AlignBottom);
    m_ui->verticalLayout->addWidget(m_plot, 1);
    m_ui->verticalLayout->addWidget(m_scrollBar);
    m_plot->setFocusPolicy(Qt::StrongFocus);

    m_plot->setLegendShown(true);
    connect(m_plot, &PlotWidget::legendChecked, this, &MultiCurvePlotWindow::legendChecked);

    m_ui->splitter->setStretchFactor(1, 9);
    m_ui->splitter->setStretchFactor(0, 1);
    // The left pane holds nothing yet: it starts closed, so that the plot has the whole width.
    m_ui->splitter->setSizes({0, 1});
    // The plot keeps room for its axes, its time labels and a few lines of legend however small
    // the window first opens.
    m_plot->setMinimumSize(360, 220);

    m_scrollBar->setRange(1, 1);
    connect(m_scrollBar, &QScrollBar::valueChanged, m_plot, &PlotWidget::onSliderValueChanged);

    m_redrawTimer.setInterval(20);
    connect(&m_redrawTimer, &QTimer::timeout, this, &MultiCurvePlotWindow::redraw);
    m_redrawTimer.start();
    m_plot->replot();
}

MultiCurvePlotWindow::~MultiCurvePlotWindow()
{
    m_receiverLink.shutdown();
    MLOG_DEBUG(MultiCurvePlotWindowLog, "~MultiCurvePlotWindow");
    delete m_ui;
}

QToolButton *MultiCurvePlotWindow::addToolButton(const QString &icon, const QString &toolTip)
{
    auto *button = new QToolButton(m_toolBar);
    if (!icon.isEmpty())
        button->setIcon(QIcon(icon));
    button->setToolTip(toolTip);
    m_toolBar->addWidget(button);
    return button;
}

void MultiCurvePlotWindow::handleJobResult(JobPtr job)
{
    QMetaObject::invokeMethod(
        this, [this, job] { handleJob(job); }, Qt::QueuedConnection);
}

void MultiCurvePlotWindow::onNewJob(const CJob &) { }

void MultiCurvePlotWindow::handleJob(const JobPtr &job)
{
    if (!job)
        return;
    const QString name = job->getName();
    if (!m_jobs.contains(name))
        m_jobs.insert(name, *job);
    for (const CJobResult &result : job->results)
        m_plot->onJobResultUpdated(result, *job, 0);
}

void MultiCurvePlotWindow::onJobQueueEvent(JobQueue::Event event, CJob job)
{
    if (event == JobQueue::JobRemoved)
        m_jobs.remove(job.getName());
}

QList<CJobResultPair> MultiCurvePlotWindow::offeredPairs()
{
    const QList<CJob> queued = JobQueue::instance()->getJobs();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (!queued.contains(it.value()))
            it = m_jobs.erase(it);
        else
            ++it;
    }
    QList<CJobResultPair> pairs;
    for (const CJob &job : std::as_const(m_jobs)) {
        for (const CJobResult &result : job.results) {
            if (!isOffered(result.format))
                continue;
            CJobResultPair pair(job, result);
            pair.result = CJobResult();
            pairs.append(pair);
        }
    }
    return pairs;
}

void MultiCurvePlotWindow::onPreferences()
{
    MultiCurvePlotSettingsDialog dialog;
    const QList<CJobResultPair> offered = offeredPairs();
    connect(&dialog, &MultiCurvePlotSettingsDialog::settingsChanged, m_plot,
        &PlotWidget::onSettingsChanged);
    dialog.setSelected(m_plot->selectedPairs());
    dialog.setResults(offered);
    dialog.exec();
    QTimer::singleShot(200, this, &MultiCurvePlotWindow::onLegendTimer);
}

void MultiCurvePlotWindow::mouseDoubleClickEvent(QMouseEvent *)
{
    onPreferences();
}

void MultiCurvePlotWindow::onZoomIn()
{
    m_plot->zoomIn();
}

void MultiCurvePlotWindow::onZoomOut()
{
    m_plot->zoomOut();
}

void MultiCurvePlotWindow::onYZoomIn()
{
    m_plot->yZoomIn();
}

void MultiCurvePlotWindow::onYZoomOut()
{
    m_plot->yZoomOut();
}

void MultiCurvePlotWindow::zoomVertically(Zoomer *zoomer, double factor)
{
    QRectF rect = zoomer->zoomBase();
    const double centre = rect.center().y();
    const double height = factor * rect.height();
    rect.setTop(centre - 0.5 * height);
    rect.setHeight(height);
    zoomer->zoom(rect);
    m_plot->replot();
}

void MultiCurvePlotWindow::onZoomInVert()
{
    zoomVertically(m_zoomer2, 0.8);
}

void MultiCurvePlotWindow::onZoomOutVert()
{
    zoomVertically(m_zoomer1, 1.25);
}

void MultiCurvePlotWindow::enableZoomMode(bool on)
{
    const QCPRange x = m_plot->plotAxis(PlotAxis::XBottom)->range();
    const QCPRange y = m_plot->plotAxis(PlotAxis::YLeft)->range();
    const QRectF base(x.lower, y.lower, x.size(), y.size());
    // Both take the left button: panning stops while the rubber band zooms, and starts again after.
    m_plot->panner()->setEnabled(!on);
    m_zoomer1->setEnabled(on);
    m_zoomer2->setEnabled(on);
    m_zoomer1->setZoomBase(base);
    m_zoomer2->setZoomBase(base);
}

void MultiCurvePlotWindow::onDelete()
{
    m_plot->resetCurves();
}

void MultiCurvePlotWindow::redraw()
{
    m_plot->redrawAllCurves();
}

void MultiCurvePlotWindow::onScaleChanged(int axis, double, double max)
{
    onScaleMaxChanged(axis, max);
    if (m_plot->isFollowing())
        m_scrollBar->setValue(int(max / m_plot->scaleWidth()));
}

void MultiCurvePlotWindow::onScaleMaxChanged(int, double)
{
    m_scrollBar->setMaximum(int(m_plot->scaleMax() / m_plot->scaleWidth()));
}

void MultiCurvePlotWindow::legendChecked(CustomQwtCurve *curve, bool on)
{
    m_plot->setLeftAxisAutoScale(false);
    if (curve)
        m_plot->showCurve(curve, on);
}

void MultiCurvePlotWindow::setLegendsChecked()
{
    m_plot->setLegendsChecked();
}

void MultiCurvePlotWindow::onLegendTimer()
{
    setLegendsChecked();
}

void MultiCurvePlotWindow::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() > 0) {
        m_zoomer1->zoom(100);
        m_zoomer2->zoom(100);
    }
    event->ignore();
}
