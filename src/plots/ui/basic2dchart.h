#pragma once
// The 2D chart window: three results chosen by name (X, Y and the cell value Z) make samples that
// are binned into a grid of cells and shown in five tables (last, average, minimum, maximum,
// count), over fixed limits or limits that grow with the samples. Fed by a DataReceiver of its
// own on the shared worker thread; the window itself and everything it changes live on the GUI
// thread.

#include "core/cjob.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "plots/basic2dchartutils.h"
#include "plots/chartvariables.h"

#include <QList>
#include <QHash>
#include <QString>
#include <QWidget>

class Avg2DChartTableView;
class Basic2DChartTableView;
class QMainWindow;

namespace Ui {
class Basic2DChart;
}

class Basic2DChart : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    explicit Basic2DChart(QWidget *parent = nullptr);
    ~Basic2DChart() override;

    // Receiver thread: hands the job to the GUI thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    // Receiver thread: relabels the choices on the GUI thread, and starts the grid over when a
    // chosen result now comes in another unit.
    void onUnitsChanged(const CJob &job) override;
    QObject *asQObject() override { return this; }

    // The main window that opened the chart; kept, not used.
    void setMainWnd(QMainWindow *mainWindow) { m_mainWindow = mainWindow; }

    void initModel(int rows, int cols, int xMax, int yMax, int xMin, int yMin);
    bool adjustAutoScaleLimits(double x, double y);
    void checkAndSetValue(Basic2DChartTableView *view, double x, double y, double cellValue);
    void addSample(double x, double y, double z);
    void saveSettings();

    const ChartVariables &chartVariables() const { return m_chartVars; }
    bool isReady() const { return m_ready; }
    // Samples that had no cell in the grid when they arrived (outside the limits, or equal limits).
    qint64 droppedSamples() const { return m_dropped; }
    // Grid changes made on the tables so far, and whether one waits for the end of the jobs queued now.
    qint64 regridCount() const { return m_regrids; }
    bool isRegridPending() const { return m_regridPending; }
    // Regrids the tables now when limits grew since the last regrid, then hands them the samples
    // that waited for it.
    void flushRegrid();
    DataReceiver *receiver() const { return m_link.receiver(); }

public slots:
    void onJobFinished(QSharedPointer<CJob> argJob, int result);
    void on_pushButton_clicked();
    void on_btnSetVal_clicked();
    // Offers the result named key ("JOB.RESULT") on the three axes, labelled with the unit its
    // numbers arrive in.
    void addResultsToCombos(const QString &key, const QString &unit);
    void on_chkAutoScale_clicked();
    void on_chkDebug_clicked();
    void on_btnChart3D_clicked() { }
    void on_btn3DLast_clicked() { }
    void on_btn3DMax_clicked() { }
    void on_btn3DMin_clicked() { }
    void on_btn3DAvg_clicked() { }

signals:
    void chartVarsUpdated(ChartVariables &chVars);
    void formatTable();
    void formatView();
    void setValue(double x, double y, double z);
    void valueRowSet(int row, int col, double z);
    void cellsCleared();

private:
    void setLimitWidgetsEnabled(bool enabled);
    void regridTables();
    void relabel(const CJob &job);
    // Drops every sample collected so far: their numbers are in units the chart no longer shows.
    void startOver();
    // Samples wait here while a regrid is pending, so that none lands in the old grid.
    struct Sample
    {
        double x;
        double y;
        double z;
    };

    Ui::Basic2DChart *m_ui;
    ChartVariables m_chartVars;
    QString m_xResult;
    QString m_yResult;
    QString m_zResult;
    bool m_hasX = false;
    bool m_hasY = false;
    bool m_hasZ = false;
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    unsigned int m_comboTextWidth = 0;
    // The result each axis was given when the user had chosen none (X, Y, cell).
    QString m_autoPicks[3];
    // How many results of each job name the pickers offer; a run with more adds its new ones.
    QHash<QString, int> m_offeredResultCounts;
    Basic2DChartUtils m_utils;
    bool m_ready = false;
    Avg2DChartTableView *m_avgTable;
    QMainWindow *m_mainWindow = nullptr;
    DataReceiverLink m_link;
    qint64 m_dropped = 0;
    qint64 m_regrids = 0;
    bool m_regridPending = false;
    QList<Sample> m_waiting;
};
