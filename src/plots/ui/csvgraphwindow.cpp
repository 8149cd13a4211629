#include "plots/ui/csvgraphwindow.h"

#include "core/morvalog.h"
#include "plots/customqwtcurve.h"
#include "plots/plotaxis.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotpanner.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/zoomer.h"

#include <QIcon>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const char *const CSVGraphWindowLog = "csvgraph";

// Created by name only (QMetaType::fromName("CSVGraphWindow*")).
const int Registered = qRegisterMetaType<CSVGraphWindow *>("CSVGraphWindow*");

QVBoxLayout *pane(QSplitter *splitter, const QString &widgetName, const QString &layoutName)
{
    auto *widget = new QWidget(splitter);
    widget->setObjectName(widgetName);
    auto *layout = new QVBoxLayout(widget);
    layout->setObjectName(layoutName);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(widget);
    return layout;
}
} // namespace

CSVGraphWindow::CSVGraphWindow(QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(Registered)
    m_plot = new PlotWidget(this, false);
    m_plot->setPlotAllResults(true);
    m_plot->setFullReplot(true);
    m_plot->setBackground(QBrush(Qt::black));
    m_plot->axisRect()->setBackground(QBrush(Qt::black));
    m_plot->panner()->setEnabled(false);

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    connect(this, &CSVGraphWindow::onJobFinished, this, &CSVGraphWindow::onJobFinishedSlot);
    connect(this, &CSVGraphWindow::jobResultFinished, m_plot, &PlotWidget::onJobResultUpdated);
    connect(m_plot, &PlotWidget::scaleChanged, this, &CSVGraphWindow::onScaleChanged);
    connect(m_plot, &PlotWidget::scaleMaxChanged, this, &CSVGraphWindow::onScaleMaxChanged);
    connect(m_scrollBar, &QScrollBar::sliderMoved, this,
        &CSVGraphWindow::on_horizontalScrollBar_sliderMoved);

    // The form: an empty narrow pane and the plot's pane, split 1 : 9.
    setObjectName(QStringLiteral("CSVGraphWindow"));
    resize(714, 318);
    setWindowTitle(QStringLiteral("Form"));
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_3"));
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    outer->addWidget(m_splitter);
    pane(m_splitter, QStringLiteral("verticalLayoutWidget_2"), QStringLiteral("verticalLayout_2"));
    QVBoxLayout *plotPane = pane(
        m_splitter, QStringLiteral("verticalLayoutWidget"), QStringLiteral("verticalLayout"));

    m_plot->panner()->setMouseButton(Qt::LeftButton, Qt::ControlModifier);
    m_zoomer1 = new Zoomer(PlotAxis::XBottom, PlotAxis::YLeft, m_plot);
    m_zoomer1->setRubberBandPen(QPen(Qt::green));
    m_zoomer2 = new Zoomer(PlotAxis::XTop, PlotAxis::YRight, m_plot);
    m_zoomer1->setEnabled(false);
    m_zoomer2->setEnabled(false);

    m_toolBar = new QToolBar(this);
    connect(addToolButton(QStringLiteral(":/icons/Zoom-Out-64.png")), &QToolButton::clicked, this,
        &CSVGraphWindow::onZoomOut);
    connect(addToolButton(QStringLiteral(":/icons/Zoom-In-64.png")), &QToolButton::clicked, this,
        &CSVGraphWindow::onZoomIn);
    connect(addToolButton(QStringLiteral(":/icons/gnome_preferences_system.png")),
        &QToolButton::clicked, this, &CSVGraphWindow::onPreferences);
    connect(addToolButton(QStringLiteral(":/icons/gnome_edit_delete.png")), &QToolButton::clicked,
        this, &CSVGraphWindow::onDelete);
    QToolButton *zoomMode = addToolButton(QString());
    zoomMode->setObjectName(QStringLiteral("btnZoomMode"));
    zoomMode->setText(tr("Zoom"));
    zoomMode->setCheckable(true);
    connect(zoomMode, &QToolButton::toggled, this, &CSVGraphWindow::enableZoomMode);

    plotPane->addWidget(m_toolBar, 0, Qt::AlignBottom);
    plotPane->addWidget(m_plot, 1);
    plotPane->addWidget(m_scrollBar);
    m_plot->setFocusPolicy(Qt::StrongFocus);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 9);

    m_scrollBar->setRange(1, 1);
    connect(m_scrollBar, &QScrollBar::valueChanged, m_plot, &PlotWidget::onSliderValueChanged);

    m_plot->setLegendShown(true);
    connect(m_plot, &PlotWidget::legendChecked, this, &CSVGraphWindow::legendChecked);
}

CSVGraphWindow::~CSVGraphWindow() = default;

void CSVGraphWindow::setTimeBase(const QString &timeBase)
{
    m_plot->curveTracker()->setTimeBase(timeBase);
}

QToolButton *CSVGraphWindow::addToolButton(const QString &icon)
{
    auto *button = new QToolButton(m_toolBar);
    if (!icon.isEmpty())
        button->setIcon(QIcon(icon));
    m_toolBar->addWidget(button);
    return button;
}

void CSVGraphWindow::onJobFinishedSlot(CJob argJob, int result)
{
    MLOG_TRACE(CSVGraphWindowLog, QStringLiteral(">onJobFinished:%1").arg(argJob.getName()));
    ++m_jobCount;
    for (CJobResult &res : argJob.results)
        m_plot->onJobResultUpdated(res, argJob, result);
    m_plot->redrawAllCurves();
    MLOG_TRACE(CSVGraphWindowLog, "<onJobFinished");
}

void CSVGraphWindow::on_horizontalScrollBar_sliderMoved(int) { }

void CSVGraphWindow::onScaleChanged(int axis, double, double max)
{
    onScaleMaxChanged(axis, max);
    m_scrollBar->setValue(int(max / m_plot->scaleWidth()));
}

void CSVGraphWindow::onScaleMaxChanged(int, double)
{
    m_scrollBar->setMaximum(int(m_plot->scaleMax() / m_plot->scaleWidth()));
}

void CSVGraphWindow::onLegendTimer()
{
    m_plot->setLegendsChecked();
    if (m_plot->scaleMax() < 30000)
        m_plot->setAxisScaleAndNotify(PlotAxis::XBottom, 0, double(m_plot->scaleMax()));
}

void CSVGraphWindow::legendChecked(CustomQwtCurve *curve, bool on)
{
    m_plot->setLeftAxisAutoScale(false);
    if (curve)
        m_plot->showCurve(curve, on);
}

void CSVGraphWindow::enableZoomMode(bool on)
{
    const QCPRange x = m_plot->plotAxis(PlotAxis::XBottom)->range();
    const QCPRange y = m_plot->plotAxis(PlotAxis::YLeft)->range();
    const QRectF base(x.lower, y.upper, x.size(), y.size());
    m_plot->panner()->setEnabled(on);
    m_zoomer1->setEnabled(on);
    m_zoomer2->setEnabled(on);
    m_zoomer1->setZoomBase(base);
    m_zoomer2->setZoomBase(base);
}

void CSVGraphWindow::onZoomIn()
{
    m_plot->zoomIn();
}

void CSVGraphWindow::onZoomOut()
{
    m_plot->zoomOut();
}

void CSVGraphWindow::onPreferences() { }

void CSVGraphWindow::onDelete()
{
    m_plot->resetCurves();
}

void CSVGraphWindow::onYZoomIn()
{
    m_plot->yZoomIn();
}

void CSVGraphWindow::onYZoomOut()
{
    m_plot->yZoomOut();
}

void CSVGraphWindow::redraw()
{
    m_plot->redrawAllCurves();
}
