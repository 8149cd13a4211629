#pragma once
// The window of one queued job: its results in a table with a check box per row, one time plot per
// checked result stacked beside the table, a status line of timings and throughput, and the user's
// commands (mark all, pause and resume, exports, refresh rate, job arguments, other views of the
// job). Fed by a DataReceiver of its own on the shared worker thread, whose handler calls only hand
// the job over to the GUI thread; everything else lives and runs on the GUI thread.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "core/jobwindow.h"
#include "core/perftimer.h"
#include "plots/plotrefreshrate.h"
#include "plots/throughputmeter.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

class DataReceiver;
class PhoneStreamSink;
class PlotWidgetContainer;
class PlotWindowServices;
class QCloseEvent;
class QMenu;
class QScrollArea;
class QSortFilterProxyModel;
class QVBoxLayout;
class ResultTableView;
class TranslationMgr;

namespace Ui {
class PlotWindow;
}

class PlotWindow : public QWidget, public DataReceiverJobHandler, public JobWindow
{
    Q_OBJECT

public:
    explicit PlotWindow(const CJob &job, QWidget *parent = nullptr);
    ~PlotWindow() override;

    // DataReceiverJobHandler, shared worker thread: hand the job to the GUI thread and return.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    // The plots keep their curves (each restates its values as its results arrive); the table
    // takes the new units with the job's values.
    void onUnitsChanged(const CJob &job) override;
    // The window follows another time base: its curves start again, from the first job of it,
    // and its cursor is shared with that base's plots.
    void onTimeBaseChanged(const QString &timeBase) override;
    bool canFollowLogs() const override { return true; }
    // A failed run (an EDIABAS error, a source whose port will not open or went away): said in the
    // status line at once, and every curve's line ends there, so the outage shows as a gap.
    void handleJobFailure(JobPtr job, int status) override;
    QObject *asQObject() override { return this; }

    const CJob &job() const override { return m_job; }
    // One container per plotted result, keyed by result name.
    const QMap<QString, PlotWidgetContainer *> &plotWidgets() const { return m_plotWidgets; }

    // The main window's services; without them the buttons that open other views do nothing.
    void setServices(PlotWindowServices *services);
    void setMainStyleSheet(const QString &styleSheet) { m_mainStyleSheet = styleSheet; }

    void addPlotWidget(const CJobResult &result);
    void removePlotWidget(const QString &name);
    void createTableItems(CJob &job);
    void updateResultsTableWithJob(CJob &job, bool valuesOnly);

    // Checks (uncheck false) or unchecks every row that passes the filter and holds an int, long
    // or real result.
    void setAllChecked(bool uncheck);

    // Exports into the current working directory; false when a file could not be written (the
    // reason is shown in the status line and logged).
    bool saveCsv();
    bool saveScreenshot();

    // The context menu's entries, and what choosing one of them (by its text) does.
    QMenu *createContextMenu(QWidget *parent);
    void runContextMenuEntry(const QString &text);

    // For the main window's close handling and for tests.
    ResultTableView *tableView() const;
    DataReceiver *receiver() const { return m_receiver; }
    const QTimer &refreshTimer() const { return m_refreshTimer; }
    bool isPaused() const { return m_paused; }
    bool isRealtime() const { return m_realtime; }
    qint64 startTime() const { return m_startTime; }
    PhoneStreamSink *streamingSink() const { return m_streamingDialog; }
    QString statusText() const;
    QString jobTimeText() const;
    QString throughputText() const;

signals:
    void plotWidgetStatusChanged(int dummystatus, CJob job, QString result);
    void closed(QCloseEvent *e);

public slots:
    void onItemChecked(int row, int col, Qt::CheckState state);
    void resetPlotWidgets();
    void setStartTime(qlonglong startTime);
    void contextMenu(const QPoint &pos);
    void timerTimeout();
    void resizeDone();

    void on_btnMarkAll_clicked();
    void on_btnMultiCurve_clicked();
    void on_btnGauge_clicked();
    void on_btnDataLog_clicked();
    void on_btnStreaming_clicked();
    void on_chkTranslate_clicked();
    void on_txtFilter_textChanged(const QString &text);
    void on_cmbRefreshRate_currentIndexChanged(int index);

    // The window's key table: Ctrl+E, Ctrl+S (Ctrl the only modifier); Space, R and F1 (any
    // modifiers but Ctrl alone).
    static bool isWindowKey(const QKeyEvent &event);

protected:
    // Claims the keys of its table before the main window's shortcuts see them (F1 and Ctrl+E are
    // also shortcuts there), and takes them from the buttons, check box, combo box and table, which
    // would use Space and R themselves.
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void handleJobOnGuiThread(const JobPtr &job);
    // The streaming button's tip: what a click does with the relay set up or not.
    void refreshStreamingButton();
    void failureOnGuiThread(const JobPtr &job);
    void timeBaseOnGuiThread(const QString &timeBase);
    void showTableJob();
    // Widens the table (and narrows its name column when needed) so that its values show whole.
    void fitTableWidth();
    // Has the plot of every result of job draw its new samples.
    void redrawPlots(const CJob &job);
    // The container of each result of job, by position; null for a result without a plot.
    const std::vector<PlotWidgetContainer *> &containersOf(const CJob &job);
    void newJobOnGuiThread(CJob job);
    void applyRefreshState(const PlotRefreshRate::State &state);
    void updateStatusLabels(const CJob &job);
    void togglePause();
    void colourFirstCurves(const QColor &colour);
    void setRefreshInterval(int ms);
    void reportExportFailure(const QString &what, const QString &reason);
    bool isEligibleRow(int sourceRow) const;

    DataReceiverLink m_receiverLink{*this};
    // The link's receiver while it runs; null once the window starts to go.
    DataReceiver *m_receiver = nullptr;
    PerfTimer m_perfTimer;
    CJob m_job;
    Ui::PlotWindow *m_ui;
    QMutex m_mutex;
    QMap<QString, PlotWidgetContainer *> m_plotWidgets;
    QChar m_decimalPoint;
    QTimer m_refreshTimer;
    QElapsedTimer m_throughputClock;
    ThroughputMeter m_throughput;
    // Realtime: the newest job waits here for the table's next frame.
    QTimer m_tableTimer;
    JobPtr m_tableJob;
    bool m_containerCacheValid = false;
    std::vector<std::string> m_cachedNames;
    std::vector<PlotWidgetContainer *> m_cachedContainers;
    bool m_paused = false;
    bool m_realtime = false;
    QString m_mainStyleSheet;
    QTimer m_resizeTimer;
    bool m_resizing = false;
    QSize m_pendingSize;
    PlotWindowServices *m_services = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    TranslationMgr *m_translator = nullptr;
    bool m_ownThreads = false;
    qint64 m_startTime = 0;
    QString m_timeBase = QStringLiteral("live");
    bool m_startAtNextJob = false; // the time base changed: the next job's time is the origin
    QScrollArea *m_scrollArea = nullptr;
    QVBoxLayout *m_plotLayout = nullptr;
    PhoneStreamSink *m_streamingDialog = nullptr;
    bool m_sendColumnsLine = true;
    CJob m_lastJob;
    // Set while the combo is filled and positioned, so its handler runs as a user choice only.
    bool m_fillingCombo = false;
    bool m_closed = false;
};
