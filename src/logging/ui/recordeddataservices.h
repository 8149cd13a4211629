#pragma once
// What the windows over recorded data (job history, log viewer) need from the main window: the
// plots of a stored run docked in a host window, a place in the multiple-document area and the
// splitter tuning of a dock host. The application shell implements it; the windows accept a null
// pointer (then no plots are made and hosts become top-level windows). GUI thread only.

#include "core/cjob.h"
#include "core/recordedrows.h"

#include <QString>

#include <cstddef>
#include <functional>

class QMainWindow;
class QMdiSubWindow;
class QWidget;
class StoredJobPlots;

class RecordedDataServices
{
public:
    virtual ~RecordedDataServices() = default;

    // Dock titles and the names their CSV exports are offered under.
    struct PlotTitles
    {
        QString upperTitle;
        QString upperBarText;
        QString upperExportName;
        QString lowerTitle;
        QString lowerBarText;
        QString lowerExportName;
        // Writes every row of the run, read again from its source, to a CSV file (any thread but
        // the GUI thread); the docks' exports go through it instead of what the plots kept.
        // Empty: the docks export the plots' points.
        std::function<bool(const QString &path, QString *error)> exportAllRows;
        // Reads the rows of the run again from where a chunk's first row lies in the source
        // (RecordedRows::firstKey) whose times (ms since the epoch) lie in [fromMs, toMs] into
        // rows: all of them while they are at most maxRows, else the stretch cut into about
        // buckets buckets as it streams (RowBuckets); any thread but the GUI thread; false on
        // failure or cancel. The plots fetch a zoomed stretch through it at its own detail.
        // Empty: they keep the detail they hold.
        std::function<bool(qint64 key, qint64 fromMs, qint64 toMs, std::size_t maxRows,
            std::size_t buckets, RecordedRows *rows, QString *error,
            const std::function<bool()> &cancelled)>
            readStretch;
    };

    // Builds the two plots with live mode off, units not merged and the given time origin (ms
    // since the epoch), each in a dock of host: the upper at the top, the lower at the bottom. The
    // plots keep their own copy of job. Owned by host; null when the build has no such plots.
    virtual StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles)
        = 0;
    // Adds widget to the multiple-document area and returns its sub-window (null when none).
    virtual QMdiSubWindow *addSubWindow(QWidget *widget) = 0;
    // Lets the splitters of a dock host resize opaquely, never collapse, and share a vertical
    // split 60 : 40.
    virtual void tuneDockHost(QWidget *host) = 0;
};
