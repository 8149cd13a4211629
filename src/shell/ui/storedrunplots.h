#pragma once
// The two plots of a stored run (a job of the history, a recorded CSV log), docked in a dock host:
// a line strip on top, one strip per numeric result, and below it the unified line plot with
// every numeric result over one time axis, each dock with its save and follow buttons. Live mode
// is off: they show only what they are fed, the whole run once it is in. A child of the host,
// keeping the job the docks name.
//
// A plot zoomed into a stretch where it keeps the run at a coarser detail than its pixels can show
// gets the stretch's rows again from the run's source, read on a worker (one read at a time) as a
// finer level: every row while the stretch's rows fit a level's share of the line's point limit,
// else the stretch cut into about one time bucket per pixel column with each bucket's extreme
// rows (RowBuckets). Each plot keeps up to MaxFinerLevels such levels beside the whole run (the
// nested zooms the user went through), the whole run at most half the limit and the levels the
// other half, so a line stays within its limit. A view shows the finest kept level that covers
// it at once; a view no kept level serves is read, and the least recently shown level makes room
// for it. A read the view has left is cancelled, and its rows are never shown. A timer looks at
// the plots' views; nothing waits for the read. GUI thread.

#include "core/cjob.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QFuture>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Line;
class LineStripWindow;
class QDockWidget;
class QMainWindow;
class QTimer;
class UnifiedLinePlot;

class StoredRunPlots : public StoredJobPlots
{
    Q_OBJECT

public:
    StoredRunPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
        const RecordedDataServices::PlotTitles &titles);

    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleRecordedRows(const RecordedRows &rows) override;
    // Both plots show [origin, lastMs] at least from now on, before the rows are in.
    void setRunSpan(qint64 firstMs, qint64 lastMs) override;
    void setTimeBase(const QString &timeBase) override;

    LineStripWindow *lineStrip() const { return m_strip; }
    UnifiedLinePlot *unifiedPlot() const { return m_unified; }
    QDockWidget *upperDock() const { return m_upperDock; }
    QDockWidget *lowerDock() const { return m_lowerDock; }

    // With a source to read the run from again: writes every row of it to path on a worker
    // thread; the future says whether all was written. Without one, a finished future of false.
    QFuture<bool> exportWholeRun(const QString &path);
    // The time the plots' x axis counts from, ms since the epoch.
    qint64 timeOrigin() const { return m_timeOrigin; }

    // How often the plots' views are looked at for a stretch to read again.
    static constexpr int DetailCheckMs = 100;
    // A plot's view is coarser than its pixels when the run's kept detail has fewer points in it
    // than this many per pixel column of the plot; a plot narrower than MinColumns (or not laid
    // out yet) counts as that wide.
    static constexpr int PointsPerColumn = 2;
    static constexpr int MinColumns = 1000;
    // Finer levels a plot keeps at most beside the whole run.
    static constexpr int MaxFinerLevels = 3;

    // Which plot a stretch is read for.
    enum Plot { Strip = 0, Unified = 1, PlotCount = 2 };
    // A finer level a plot keeps: a stretch read again over [from, to] (seconds since the time
    // origin; fromMs, toMs in ms since the epoch), cut into buckets buckets (0: every row).
    struct FinerLevel
    {
        int id = -1;
        float from = 0.0f;
        float to = 0.0f;
        qint64 fromMs = 0;
        qint64 toMs = 0;
        std::size_t buckets = 0;
        std::size_t rows = 0;
        quint64 lastShown = 0;
        // Width of a bucket in seconds; 0 with every row.
        double bucketWidth() const
        {
            return buckets == 0 ? 0.0 : double(to - from) / double(buckets);
        }
    };
    // The levels plot keeps, oldest first, and the id of the one it shows (-1: the whole run).
    const std::vector<FinerLevel> &finerLevels(Plot plot) const { return m_levels[plot]; }
    int shownLevel(Plot plot) const { return m_shown[plot]; }
    // Rows a finer level of plot holds at most (its share of the line's limit); 0 without reads.
    std::size_t levelRowLimit(Plot plot) const;

    // Stretches asked of the source so far, and those that became a kept level (tests,
    // diagnostics).
    int readsStarted() const { return m_readsStarted; }
    int stretchesRead() const { return m_stretchesRead; }

    ~StoredRunPlots() override;

private:
    // Each plot's view against what it keeps: shows the finest kept level that covers it, and
    // reads a stretch again when neither that level nor the whole run serves the view.
    void checkDetail();
    void readStretch(Plot plot, float from, float to, std::size_t buckets);
    void onStretchRead(const std::shared_ptr<RecordedRows> &rows);
    // The view of plot (seconds since the time origin), its width in pixel columns (at least
    // MinColumns) and its first line; false without lines.
    bool viewOf(Plot plot, float *start, float *end, int *columns, const Line **line) const;
    // Buckets a stretch read for plot over twice a view of columns gets.
    std::size_t bucketsFor(Plot plot, int columns) const;
    void showLevel(Plot plot, int id);
    void forgetLevels();

    // Both plots over the whole run read so far.
    void showWholeRun();
    // The docks' save buttons ask for a file and write the whole run there from its source.
    void exportFromSource(QDockWidget *dock, const QString &baseName, const QString &suffix);

    std::function<bool(const QString &path, QString *error)> m_exportAllRows;
    decltype(RecordedDataServices::PlotTitles::readStretch) m_readStretch;
    // Where chunks of the run begin in its source: the time of each chunk's first row (ms since
    // the epoch) and its key, in time order.
    std::vector<std::pair<qint64, qint64>> m_seekIndex;
    // The shape of the run's rows, for the rows of a stretch.
    CJob m_shape;
    std::vector<FinerLevel> m_levels[PlotCount];
    int m_shown[PlotCount] = {-1, -1};
    // Buckets a read for each plot was cut into at most, learned from a read that got fewer than
    // it asked for (0: none yet).
    std::size_t m_bucketCap[PlotCount] = {0, 0};
    // The read under way: for which plot, over which stretch, its own cancel flag and the
    // generation of the levels it was started for.
    struct PendingRead
    {
        Plot plot = Strip;
        float from = 0.0f;
        float to = 0.0f;
        qint64 fromMs = 0;
        qint64 toMs = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
        quint64 generation = 0;
    };
    std::optional<PendingRead> m_pending;
    // Counts the times new rows made every level go; a read of an older generation is dropped.
    quint64 m_generation = 0;
    quint64 m_showClock = 0;
    int m_nextLevelId = 0;
    QTimer *m_detailTimer = nullptr;
    qint64 m_rowsSeen = 0; // rows the plots were fed
    int m_readsStarted = 0;
    int m_stretchesRead = 0;
    // Set when the plots go: a read under way stops.
    std::shared_ptr<std::atomic<bool>> m_cancelRead = std::make_shared<std::atomic<bool>>(false);
    qint64 m_timeOrigin = 0;
    // The end of the run (seconds since the time origin) when known before its rows; else 0.
    float m_runEnd = 0.0f;
    CJob m_job;
    LineStripWindow *m_strip = nullptr;
    UnifiedLinePlot *m_unified = nullptr;
    QDockWidget *m_upperDock = nullptr;
    QDockWidget *m_lowerDock = nullptr;
};
