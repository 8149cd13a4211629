#pragma once
// Windows over recorded data without the shell's real plots: the plots of a stored run record what
// reaches them, and the services hand sub-windows to a plain multiple-document area of the test's.

#include "core/cjob.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QList>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStringList>

#include <functional>

// Counts what reaches the plots of one stored run.
class RecordingPlots : public StoredJobPlots
{
public:
    using StoredJobPlots::StoredJobPlots;
    void onNewJob(const CJob &job) override { newJobs << job.getName(); }
    void handleJobResultsBatch(const QList<CJob> &jobs) override
    {
        for (const CJob &job : jobs)
            times << job.lastExecTime;
        ++batches;
        if (onBatch)
            onBatch();
    }
    void handleRecordedRows(const RecordedRows &rows) override
    {
        for (const std::int64_t time : rows.times)
            times << time;
        qint64 numbers = 0;
        for (const std::vector<double> &column : rows.columns)
            numbers += qint64(column.size());
        cells << numbers;
        ++batches;
        if (onBatch)
            onBatch();
    }
    std::function<void()> onBatch;
    QStringList newJobs;
    QList<qint64> times;
    // The numbers each batch of rows by column brought.
    QList<qint64> cells;
    int batches = 0;
};

class RecordingServices : public RecordedDataServices
{
public:
    StoredJobPlots *createStoredJobPlots(
        QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles) override
    {
        origins << timeOrigin;
        upperTitles << titles.upperTitle;
        baseNames << job.getName();
        auto *plots = new RecordingPlots(host);
        plots->setObjectName(QStringLiteral("recordingPlots"));
        plots->onBatch = onBatch;
        return plots;
    }
    QMdiSubWindow *addSubWindow(QWidget *widget) override { return area.addSubWindow(widget); }
    void tuneDockHost(QWidget *) override { ++tuned; }

    QMdiArea area;
    std::function<void()> onBatch;
    QList<qint64> origins;
    QStringList upperTitles;
    QStringList baseNames;
    int tuned = 0;
};
