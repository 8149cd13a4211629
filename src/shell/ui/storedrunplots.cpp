#include "shell/ui/storedrunplots.h"

#include "gpu/stripresults.h"
#include "gpu/ui/line.h"
#include "plots/plotwidgetdata.h"
#include "plots/ui/plotwidget.h"
#include "shell/ui/docktitlebar.h"
#include "shell/ui/linestripdock.h"
#include "shell/ui/plotdock.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QToolButton>

StoredRunPlots::StoredRunPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
                               const RecordedDataServices::PlotTitles &titles)
    : StoredJobPlots(host)
    , m_job(job)
{
    m_strip = new LineStripWindow(nullptr);
    m_strip->setLiveMode(false);
    m_strip->processor().skipUnitMerge = true;
    // The container owns the window from here on.
    QWidget *stripContainer = QWidget::createWindowContainer(m_strip);
    stripContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stripContainer->setMinimumSize(300, 200);
    stripContainer->setAttribute(Qt::WA_OpaquePaintEvent);
    stripContainer->setAttribute(Qt::WA_NoSystemBackground);
    m_strip->setStartTime(timeOrigin);
    m_upperDock = createPlotDock<LineStripWindow>(host, m_strip, stripContainer, &m_job, titles.upperBarText,
                                                  titles.upperTitle, titles.upperExportName);
    m_upperDock->setObjectName(QStringLiteral("upperPlotDock"));
    host->addDockWidget(Qt::TopDockWidgetArea, m_upperDock);

    m_plot = new PlotWidget(nullptr, false);
    m_plot->setPlotAllResults(true);
    m_plot->setLegendShown(true);
    m_plot->setStartTime(timeOrigin);
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_plot->setMinimumSize(300, 200);
    DockTitleBar *bar = nullptr;
    m_lowerDock = plotdock::createDock(host, m_plot, titles.lowerBarText, titles.lowerTitle, &bar);
    m_lowerDock->setObjectName(QStringLiteral("lowerPlotDock"));
    // The time plot neither follows nor exports: the whole run is shown, and the strips above
    // export the same values.
    bar->setFollowVisible(false);
    bar->saveButton()->hide();
    m_lowerDock->setStyleSheet(plotdock::dockStyleSheet());
    host->addDockWidget(Qt::BottomDockWidgetArea, m_lowerDock);
}

void StoredRunPlots::onNewJob(const CJob &job)
{
    m_strip->onNewJob(job);
}

void StoredRunPlots::handleJobResultsBatch(const QList<CJob> &jobs)
{
    m_strip->handleJobResultsBatch(jobs);
    // A stored run opens whole; the strips do not follow, so they would show its first seconds.
    if (m_strip->lineCount() > 0 && m_strip->line(0)->pointCount() > 1)
        m_strip->setVisibleWindow(0.0f, qMax(1.0f, m_strip->line(0)->lastX()));

    // The same results as the strips: numeric values, no unit or info texts.
    for (const CJob &job : jobs) {
        const int count = int(job.results.size());
        for (int i = 0; i < count; ++i) {
            const CJobResult &result = job.results[size_t(i)];
            if (StripResults::isStripResult(result))
                m_plot->onJobResultUpdated(result, job, i);
        }
    }
    // One page over the whole run, so far.
    const double span = qMax<double>(1000.0, double(m_plot->data()->lastElapsed()) * 1.02 + 1.0);
    m_plot->zoomed(QRectF(QPointF(0.0, 0.0), QPointF(span, 1.0)));
    // The value label shows each curve's last value: the batch's last row, not the first.
    m_plot->onSettingsChanged(m_plot->selectedPairs());
    m_plot->redrawAllCurves();
}
