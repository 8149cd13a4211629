#pragma once
// The two plots of a stored run (a job of the history, a recorded CSV log), docked in a dock host:
// a line strip on top, one strip per numeric result, and below it the unified line plot with
// every numeric result over one time axis, each dock with its save and follow buttons. Live mode
// is off: they show only what they are fed, the whole run once it is in. A child of the host,
// keeping the job the docks name.
//
// A plot zoomed into a stretch where it keeps the run at a coarser detail than its pixels can show
// gets the stretch's rows again from the run's source, read on a worker (one read at a time):
// it shows its coarse detail until they arrive, then the stretch at its own detail (within the
// point limit) inside the whole run. A timer looks at the plots' views; nothing waits for the
// read. GUI thread.

#include "core/cjob.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QFuture>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

    LineStripWindow *lineStrip() const { return m_strip; }
    UnifiedLinePlot *unifiedPlot() const { return m_unified; }
    QDockWidget *upperDock() const { return m_upperDock; }
    QDockWidget *lowerDock() const { return m_lowerDock; }

    // With a source to read the run from again: writes every row of it to path on a worker
    // thread; the future says whether all was written. Without one, a finished future of false.
    QFuture<bool> exportWholeRun(const QString &path);

    // How often the plots' views are looked at for a stretch to read again.
    static constexpr int DetailCheckMs = 100;
    // A plot's view is coarser than its pixels when the run's kept detail has fewer points in it
    // than this many per pixel column of the plot; a plot narrower than MinColumns (or not laid
    // out yet) counts as that wide.
    static constexpr int PointsPerColumn = 2;
    static constexpr int MinColumns = 1000;
    // A stretch read again holds at most this many times the plot's point limit (it is halved
    // to the limit when it has more); a view whose stretch would hold more (at the run's mean
    // rate) keeps the run's kept detail.
    static constexpr std::size_t StretchRowsPerLimit = 4;

    // Stretches read again so far and the rows they held (tests, diagnostics).
    int stretchesRead() const { return m_stretchesRead; }

    ~StoredRunPlots() override;

private:
    // Which plot a stretch is read for.
    enum Plot { Strip = 0, Unified = 1, PlotCount = 2 };
    // Each plot's view against its kept detail: reads a stretch again when one is coarser than
    // its pixels and not yet read.
    void checkDetail();
    void readStretch(Plot plot, float from, float to);
    // The rows a stretch read for plot holds at most; 0 without a bound.
    std::size_t stretchRowLimit(Plot plot) const;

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
    // The stretch (seconds since the time origin) each plot last asked for; empty while to < from.
    struct Stretch
    {
        float from = 0.0f;
        float to = -1.0f;
    };
    Stretch m_stretch[PlotCount];
    QTimer *m_detailTimer = nullptr;
    bool m_reading = false;
    qint64 m_rowsSeen = 0; // rows the plots were fed
    int m_stretchesRead = 0;
    // Set when the plots go: a read under way stops.
    std::shared_ptr<std::atomic<bool>> m_cancelRead = std::make_shared<std::atomic<bool>>(false);
    qint64 m_timeOrigin = 0;
    CJob m_job;
    LineStripWindow *m_strip = nullptr;
    UnifiedLinePlot *m_unified = nullptr;
    QDockWidget *m_upperDock = nullptr;
    QDockWidget *m_lowerDock = nullptr;
};
