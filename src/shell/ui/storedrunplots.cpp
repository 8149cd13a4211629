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
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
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
    m_readStretch = titles.readStretch;
    m_timeOrigin = timeOrigin;
    if (m_readStretch) {
        m_detailTimer = new QTimer(this);
        m_detailTimer->setInterval(DetailCheckMs);
        connect(m_detailTimer, &QTimer::timeout, this, &StoredRunPlots::checkDetail);
        m_detailTimer->start();
    }
    if (m_exportAllRows) {
        exportFromSource(
            m_upperDock, titles.upperExportName, PlotDockTraits<LineStripWindow>::fileSuffix());
        exportFromSource(
            m_lowerDock, titles.lowerExportName, PlotDockTraits<UnifiedLinePlot>::fileSuffix());
    }
}

StoredRunPlots::~StoredRunPlots()
{
    m_cancelRead->store(true);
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
    m_shape = job;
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
    if (rows.firstKey >= 0 && !rows.isEmpty()
        && (m_seekIndex.empty() || m_seekIndex.back().first <= rows.times.front()))
        m_seekIndex.emplace_back(rows.times.front(), rows.firstKey);
    m_rowsSeen += qint64(rows.rowCount());
    // New rows bring each line's whole run back (Line::addPoints): a stretch is read anew.
    for (Stretch &stretch : m_stretch)
        stretch = Stretch();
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

void StoredRunPlots::checkDetail()
{
    if (m_reading || m_seekIndex.empty())
        return;
    for (int p = 0; p < PlotCount; ++p) {
        const Plot plot = Plot(p);
        const Line *line = nullptr;
        float start = 0.0f;
        float end = 0.0f;
        int columns = 0;
        if (plot == Strip) {
            line = m_strip->line(0);
            start = m_strip->view().visibleStart;
            end = m_strip->view().visibleEnd;
            columns = int(std::ceil(m_strip->width() * m_strip->devicePixelRatio()));
        } else if (!m_unified->lines().isEmpty()) {
            line = m_unified->lines().first().line.data();
            start = m_unified->view().viewStart;
            end = m_unified->view().viewEnd;
            columns = int(std::ceil(m_unified->width() * m_unified->devicePixelRatio()));
        }
        // A line that was never halved holds every row already.
        if (!line || !line->isHalved() || !(start < end))
            continue;
        const Stretch &asked = m_stretch[p];
        if (asked.from <= start && end <= asked.to)
            continue;
        const std::size_t enough
            = std::size_t(std::max(columns, int(MinColumns))) * PointsPerColumn;
        if (line->wholeRunPointsBetween(start, end) >= enough)
            continue;
        // Half a view more on either side: a small pan needs no read of its own.
        const float half = (end - start) / 2.0f;
        const float from = std::max(0.0f, start - half);
        const float to = end + half;
        // Only a stretch that can be read whole within the bound: a view of most of the run is
        // what the kept detail is for.
        const float run = line->lastX();
        const std::size_t maxRows = stretchRowLimit(plot);
        if (maxRows > 0
            && (!(run > 0.0f)
                || double(m_rowsSeen) * double(to - from) / double(run) > double(maxRows)))
            continue;
        readStretch(plot, from, to);
        return;
    }
}

std::size_t StoredRunPlots::stretchRowLimit(Plot plot) const
{
    return StretchRowsPerLimit
        * (plot == Strip ? m_strip->recordedLineLimit() : m_unified->recordedLineLimit());
}

void StoredRunPlots::readStretch(Plot plot, float from, float to)
{
    m_stretch[plot] = {from, to};
    const qint64 fromMs = m_timeOrigin + qint64(std::floor(double(from) * 1000.0));
    const qint64 toMs = m_timeOrigin + qint64(std::ceil(double(to) * 1000.0));
    // The last chunk that begins at or before the stretch: its rows before it are passed over.
    auto after = std::upper_bound(m_seekIndex.begin(), m_seekIndex.end(), fromMs,
        [](qint64 time, const std::pair<qint64, qint64> &entry) { return time < entry.first; });
    const qint64 key
        = after == m_seekIndex.begin() ? m_seekIndex.front().second : std::prev(after)->second;
    const std::size_t maxRows = stretchRowLimit(plot);
    m_reading = true;
    auto *watcher = new QFutureWatcher<std::shared_ptr<RecordedRows>>(this);
    connect(watcher, &QFutureWatcher<std::shared_ptr<RecordedRows>>::finished, this,
        [this, watcher, plot]() {
            watcher->deleteLater();
            m_reading = false;
            const std::shared_ptr<RecordedRows> rows = watcher->result();
            if (!rows || rows->isEmpty())
                return;
            ++m_stretchesRead;
            rows->shape = m_shape;
            if (plot == Strip)
                m_strip->showFinerDetail(*rows);
            else
                m_unified->showFinerDetail(*rows);
        });
    watcher->setFuture(QtConcurrent::run(
        [read = m_readStretch, cancel = m_cancelRead, key, fromMs, toMs, maxRows]() {
            auto rows = std::make_shared<RecordedRows>();
            QString error;
            if (!read(key, fromMs, toMs, maxRows, rows.get(), &error,
                    [&cancel] { return cancel->load(); })) {
                if (!cancel->load())
                    qWarning().noquote()
                        << QStringLiteral("A stretch of the run could not be read again: %1")
                               .arg(error);
                return std::shared_ptr<RecordedRows>();
            }
            return rows;
        }));
}
