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
        // The whole run gives half of each line's limit to the finer levels.
        m_strip->setKeepsFinerLevels(true);
        m_unified->setKeepsFinerLevels(true);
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
    if (m_pending)
        m_pending->cancel->store(true);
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

void StoredRunPlots::setTimeBase(const QString &timeBase)
{
    if (m_strip)
        m_strip->setTimeBase(timeBase);
    if (m_unified)
        m_unified->setTimeBase(timeBase);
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
    // New rows bring each line's whole run back (Line::addPoints): the levels go with it.
    forgetLevels();
    m_strip->handleRecordedRows(rows);
    m_unified->handleRecordedRows(rows);
    showWholeRun();
}

void StoredRunPlots::forgetLevels()
{
    ++m_generation;
    for (int p = 0; p < PlotCount; ++p) {
        m_levels[p].clear();
        m_shown[p] = -1;
    }
    if (m_pending)
        m_pending->cancel->store(true);
}

void StoredRunPlots::setRunSpan(qint64 firstMs, qint64 lastMs)
{
    Q_UNUSED(firstMs);
    m_runEnd = std::max(0.0f, float(double(lastMs - m_timeOrigin) / 1000.0));
    showWholeRun();
}

void StoredRunPlots::showWholeRun()
{
    // A stored run opens whole; neither plot follows, so they would show its first seconds.
    // With its end known, they show all of it while it fills in.
    const auto whole = [this](const Line *line) -> std::optional<std::pair<float, float>> {
        const auto run = wholeRun(line);
        if (m_runEnd > 0.0f)
            return std::make_pair(0.0f, std::max(run ? run->second : 1.0f, m_runEnd));
        return run;
    };
    if (const auto run = whole(m_strip->line(0)))
        m_strip->setVisibleWindow(run->first, run->second);
    const Line *first
        = m_unified->lines().isEmpty() ? nullptr : m_unified->lines().first().line.get();
    if (const auto run = whole(first))
        m_unified->setVisibleWindow(run->first, run->second);
}

bool StoredRunPlots::viewOf(
    Plot plot, float *start, float *end, int *columns, const Line **line) const
{
    int width = 0;
    if (plot == Strip) {
        *line = m_strip->line(0);
        *start = m_strip->view().visibleStart;
        *end = m_strip->view().visibleEnd;
        width = int(std::ceil(m_strip->width() * m_strip->devicePixelRatio()));
    } else {
        if (m_unified->lines().isEmpty())
            return false;
        *line = m_unified->lines().first().line.data();
        *start = m_unified->view().viewStart;
        *end = m_unified->view().viewEnd;
        width = int(std::ceil(m_unified->width() * m_unified->devicePixelRatio()));
    }
    *columns = std::max(width, int(MinColumns));
    return *line != nullptr;
}

std::size_t StoredRunPlots::levelRowLimit(Plot plot) const
{
    const std::size_t share
        = plot == Strip ? m_strip->finerLevelsLimit() : m_unified->finerLevelsLimit();
    return share / std::size_t(MaxFinerLevels);
}

std::size_t StoredRunPlots::bucketsFor(Plot plot, int columns) const
{
    // One bucket per pixel column of the view; the read covers twice the view.
    std::size_t buckets = 2 * std::size_t(columns);
    if (m_bucketCap[plot] > 0)
        return std::min(buckets, m_bucketCap[plot]);
    // Until a read says how many fit: two rows a bucket for each line of the plot.
    const int lines = plot == Strip ? m_strip->lineCount() : int(m_unified->lines().size());
    const std::size_t fit = levelRowLimit(plot) / (2 * std::size_t(std::max(lines, 1)));
    return std::max<std::size_t>(1, std::min(buckets, fit));
}

void StoredRunPlots::showLevel(Plot plot, int id)
{
    if (m_shown[plot] == id)
        return;
    m_shown[plot] = id;
    if (plot == Strip)
        m_strip->showFinerLevel(id);
    else
        m_unified->showFinerLevel(id);
}

void StoredRunPlots::checkDetail()
{
    if (m_seekIndex.empty())
        return;
    for (int p = 0; p < PlotCount; ++p) {
        const Plot plot = Plot(p);
        const Line *line = nullptr;
        float start = 0.0f;
        float end = 0.0f;
        int columns = 0;
        if (!viewOf(plot, &start, &end, &columns, &line) || !(start < end))
            continue;
        // A read this plot's view has left is of no use any more.
        if (m_pending && m_pending->plot == plot
            && !(m_pending->from <= start && end <= m_pending->to))
            m_pending->cancel->store(true);
        // A line that was never halved holds every row already.
        if (!line->isHalved())
            continue;
        const double view = double(end) - double(start);
        const std::size_t buckets = bucketsFor(plot, columns);
        // The finest kept level that covers the view, shown at once.
        FinerLevel *best = nullptr;
        for (FinerLevel &level : m_levels[p]) {
            if (!(level.from <= start && end <= level.to))
                continue;
            if (!best || level.bucketWidth() < best->bucketWidth()
                || (level.bucketWidth() == best->bucketWidth()
                    && level.to - level.from < best->to - best->from))
                best = &level;
        }
        if (best)
            best->lastShown = ++m_showClock;
        showLevel(plot, best ? best->id : -1);
        // Served: a level with every row or with buckets as fine as a read of this view would
        // cut; the whole run where it has enough points in view, or as many as a read would give.
        bool served = false;
        if (best) {
            served
                = best->buckets == 0 || best->bucketWidth() <= 1.01 * 2.0 * view / double(buckets);
        } else {
            const std::size_t whole = line->wholeRunPointsBetween(start, end);
            const double run = std::max(double(line->lastX()), 1e-3);
            const double rowsInView = double(m_rowsSeen) * view / run;
            const double fromRead = std::min(rowsInView, double(buckets));
            served = whole >= std::size_t(columns) * PointsPerColumn
                || fromRead <= 1.5 * double(whole);
        }
        if (served || m_pending)
            continue;
        // Half a view more on either side: a small pan needs no read of its own.
        const float half = (end - start) / 2.0f;
        readStretch(plot, std::max(0.0f, start - half), end + half, 2 * std::size_t(columns));
        return;
    }
}

void StoredRunPlots::readStretch(Plot plot, float from, float to, std::size_t buckets)
{
    const qint64 fromMs = m_timeOrigin + qint64(std::floor(double(from) * 1000.0));
    const qint64 toMs = m_timeOrigin + qint64(std::ceil(double(to) * 1000.0));
    // The last chunk that begins at or before the stretch: its rows before it are passed over.
    auto after = std::upper_bound(m_seekIndex.begin(), m_seekIndex.end(), fromMs,
        [](qint64 time, const std::pair<qint64, qint64> &entry) { return time < entry.first; });
    const qint64 key
        = after == m_seekIndex.begin() ? m_seekIndex.front().second : std::prev(after)->second;
    const std::size_t maxRows = levelRowLimit(plot);
    if (m_bucketCap[plot] > 0)
        buckets = std::min(buckets, m_bucketCap[plot]);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_pending = PendingRead{plot, from, to, fromMs, toMs, cancel, m_generation};
    ++m_readsStarted;
    auto *watcher = new QFutureWatcher<std::shared_ptr<RecordedRows>>(this);
    connect(
        watcher, &QFutureWatcher<std::shared_ptr<RecordedRows>>::finished, this, [this, watcher]() {
            watcher->deleteLater();
            onStretchRead(watcher->result());
        });
    watcher->setFuture(QtConcurrent::run(
        [read = m_readStretch, gone = m_cancelRead, cancel, key, fromMs, toMs, maxRows, buckets]() {
            auto rows = std::make_shared<RecordedRows>();
            QString error;
            const auto cancelled = [&gone, &cancel] { return gone->load() || cancel->load(); };
            if (!read(key, fromMs, toMs, maxRows, buckets, rows.get(), &error, cancelled)) {
                if (!cancelled())
                    qWarning().noquote()
                        << QStringLiteral("A stretch of the run could not be read again: %1")
                               .arg(error);
                return std::shared_ptr<RecordedRows>();
            }
            return rows;
        }));
}

void StoredRunPlots::onStretchRead(const std::shared_ptr<RecordedRows> &rows)
{
    if (!m_pending)
        return;
    const PendingRead read = *m_pending;
    m_pending.reset();
    // Cancelled, read for levels new rows have made go, or for a view the plot has left: the
    // rows are not shown.
    if (!rows || read.cancel->load() || read.generation != m_generation)
        return;
    const Plot plot = read.plot;
    const Line *line = nullptr;
    float start = 0.0f;
    float end = 0.0f;
    int columns = 0;
    if (!viewOf(plot, &start, &end, &columns, &line) || !(read.from <= start && end <= read.to))
        return;
    if (rows->buckets > 0 && rows->buckets < bucketsFor(plot, columns))
        m_bucketCap[plot] = rows->buckets;
    std::vector<FinerLevel> &levels = m_levels[plot];
    // The least recently shown level makes room.
    while (int(levels.size()) >= MaxFinerLevels) {
        const auto oldest = std::min_element(levels.begin(), levels.end(),
            [](const FinerLevel &a, const FinerLevel &b) { return a.lastShown < b.lastShown; });
        if (m_shown[plot] == oldest->id)
            showLevel(plot, -1);
        if (plot == Strip)
            m_strip->dropFinerLevel(oldest->id);
        else
            m_unified->dropFinerLevel(oldest->id);
        levels.erase(oldest);
    }
    FinerLevel level;
    level.id = m_nextLevelId++;
    level.from = read.from;
    level.to = read.to;
    level.fromMs = read.fromMs;
    level.toMs = read.toMs;
    level.buckets = rows->buckets;
    level.rows = rows->rowCount();
    level.lastShown = ++m_showClock;
    rows->shape = m_shape;
    if (plot == Strip)
        m_strip->keepFinerLevel(level.id, level.from, level.to, *rows);
    else
        m_unified->keepFinerLevel(level.id, level.from, level.to, *rows);
    levels.push_back(level);
    ++m_stretchesRead;
    // The new level is shown where it is the finest for the view.
    checkDetail();
}
