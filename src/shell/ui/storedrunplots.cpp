#include "shell/ui/storedrunplots.h"

#include "gpu/ui/line.h"
#include "shell/ui/linestripdock.h"
#include "shell/ui/plotdock.h"
#include "shell/ui/unifiedplotdock.h"

#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The window over a whole stored run: from the time origin to the newest time of line, at least
// one second; null without a run (fewer than two points).
std::optional<std::pair<float, float>> wholeRun(const Line *line)
{
    if (!line || line->pointCount() < 2)
        return std::nullopt;
    return std::make_pair(0.0f, std::max(1.0f, line->lastX()));
}

} // namespace

StoredRunPlots::StoredRunPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
    const RecordedDataServices::PlotTitles &titles)
    : StoredJobPlots(host)
    , m_job(job)
{
    m_strip = new LineStripWindow(nullptr);
    m_strip->setLiveMode(false);
    m_strip->processor().skipUnitMerge = true;
    QWidget *stripContainer = plotdock::windowContainer(m_strip);
    stripContainer->setAttribute(Qt::WA_OpaquePaintEvent);
    stripContainer->setAttribute(Qt::WA_NoSystemBackground);
    m_strip->setStartTime(timeOrigin);
    m_upperDock = createPlotDock<LineStripWindow>(host, m_strip, stripContainer, &m_job,
        titles.upperBarText, titles.upperTitle, titles.upperExportName);
    m_upperDock->setObjectName(QStringLiteral("upperPlotDock"));
    host->addDockWidget(Qt::TopDockWidgetArea, m_upperDock);

    m_unified = new UnifiedLinePlot(nullptr);
    m_unified->setLiveMode(false);
    m_unified->processor().skipUnitMerge = true;
    QWidget *unifiedContainer = plotdock::windowContainer(m_unified);
    m_unified->setContainer(unifiedContainer);
    m_unified->setStartTime(timeOrigin);
    m_lowerDock = createPlotDock<UnifiedLinePlot>(host, m_unified, unifiedContainer, &m_job,
        titles.lowerBarText, titles.lowerTitle, titles.lowerExportName);
    m_lowerDock->setObjectName(QStringLiteral("lowerPlotDock"));
    host->addDockWidget(Qt::BottomDockWidgetArea, m_lowerDock);

    m_exportAllRows = titles.exportAllRows;
    m_timeOrigin = timeOrigin;
    if (m_exportAllRows) {
        exportFromSource(
            m_upperDock, titles.upperExportName, PlotDockTraits<LineStripWindow>::fileSuffix());
        exportFromSource(
            m_lowerDock, titles.lowerExportName, PlotDockTraits<UnifiedLinePlot>::fileSuffix());
    }
}

QFuture<bool> StoredRunPlots::exportWholeRun(const QString &path)
{
    if (!m_exportAllRows)
        return QtFuture::makeReadyFuture(false);
    return QtConcurrent::run(
        [exportAllRows = m_exportAllRows, path]() {
            QString error;
            const bool written = exportAllRows(path, &error);
            if (!written)
                qWarning().noquote()
                    << QStringLiteral("Export of the whole run to %1 failed: %2").arg(path, error);
            return written;
        });
}

void StoredRunPlots::exportFromSource(
    QDockWidget *dock, const QString &baseName, const QString &suffix)
{
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    if (!bar)
        return;
    QObject::disconnect(bar, &DockTitleBar::saveRequested, dock, nullptr);
    connect(bar, &DockTitleBar::saveRequested, dock, [this, dock, baseName, suffix]() {
        const QString defaultPath
            = QDir(plotdock::exportFolder())
                  .filePath(plotdock::defaultExportFileName(baseName, suffix));
        const QString path = QFileDialog::getSaveFileName(
            dock, tr("Export the whole run"), defaultPath, plotdock::exportFileFilter());
        if (path.isEmpty())
            return;
        auto *watcher = new QFutureWatcher<bool>(dock);
        connect(watcher, &QFutureWatcher<bool>::finished, dock, [watcher, path, dock, this]() {
            watcher->deleteLater();
            if (!watcher->result())
                plotdock::finishExport(false, path, m_timeOrigin, &m_job, dock);
        });
        watcher->setFuture(exportWholeRun(path));
    });
}

void StoredRunPlots::onNewJob(const CJob &job)
{
    m_strip->onNewJob(job);
    m_unified->onNewJob(job);
}

void StoredRunPlots::handleJobResultsBatch(const QList<CJob> &jobs)
{
    m_strip->handleJobResultsBatch(jobs);
    m_unified->handleJobResultsBatch(jobs);
    showWholeRun();
}

void StoredRunPlots::handleRecordedRows(const RecordedRows &rows)
{
    m_strip->handleRecordedRows(rows);
    m_unified->handleRecordedRows(rows);
    showWholeRun();
}

void StoredRunPlots::showWholeRun()
{
    // A stored run opens whole; neither plot follows, so they would show its first seconds.
    if (const auto run = wholeRun(m_strip->line(0)))
        m_strip->setVisibleWindow(run->first, run->second);
    if (!m_unified->lines().isEmpty()) {
        if (const auto run = wholeRun(m_unified->lines().first().line.get()))
            m_unified->setVisibleWindow(run->first, run->second);
    }
}
