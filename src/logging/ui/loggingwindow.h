#pragma once
// The "Data Logger" window: the user picks the job results that form the columns of a CSV data
// log, keeps named presets of them, and starts and stops the log. It owns one DataLogger (on the
// logging thread) and feeds it from its own DataReceiver (on the shared worker thread); everything
// else runs on the GUI thread.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "core/jobqueue.h"
#include "logging/loggingsettings.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace Ui {
class LoggingWindow;
}

class DataLogger;
class DatabaseWorker;
class LoggingSettingsWidget;
class MainWindowServices;
class QListWidgetItem;
class TranslationMgr;

class LoggingWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    // The preset entry that stands for "every active result", always the combo's first entry.
    static const QString ActiveJobsPreset;

    // mainWindow opens the plot windows of "Start jobs"; null opens none.
    explicit LoggingWindow(MainWindowServices *mainWindow, QWidget *parent = nullptr);
    ~LoggingWindow() override;

    // Selects "[Active jobs]" and lists every active result checked (plot windows call this).
    void selectActiveJobsPreset();
    // The day database's writer, whose lost runs the status line says beside the CSV log's; null
    // says none. It must outlive the window.
    void setDayDatabase(const DatabaseWorker *writer);

    // The columns built last from the checked rows; the next log starts with them.
    QList<CJobResultPair> columns() const { return m_columns; }
    DataLogger *dataLogger() const { return m_dataLogger; }
    // Where the value column's feed stands, in one line, for a log or a failure message: the
    // receiver's drain, the runs handed to the window, the value ticks and what they showed, and
    // the table's rebuilds. GUI thread.
    QString feedReport() const;
    bool isLogging() const { return m_logging.load(std::memory_order_acquire); }

    // DataReceiverJobHandler, called on the shared worker thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    // Marks the jobs the receiver lost in the running log.
    void handleJobsSkipped(quint64 count, qint64 fromMs, qint64 toMs) override;
    // The log takes the runs as measured and converts them only as its settings ask; the value
    // column converts what it shows by itself.
    bool takesMeasuredValues() const override { return true; }
    QObject *asQObject() override { return this; }

    // Refills "Available jobs" (the "Sync jobs" tab) or the rule combo (the "Rules" tab) from the
    // current columns, whichever tab is current; runs whenever one of them is shown.
    void on_tabWidget_selected(const QString &arg1);
    // Applies a preset entry: "[Active jobs]" checks every active result, a stored preset checks
    // its rows, any other name lists the active results unchecked.
    void on_cmbPreset_activated(const QString &arg1);

signals:
    void markerEvent();

public slots:
    void plotWidgetStatusChanged(int dummyStatus, CJob job, QString result);
    void logFileStarted(QString file);
    void logFileStopped(QString file);
    void jobsChanged();
    void handleLabelsLogStopped();
    void handleLabelsLogStarted();
    void onQueueStatusChanged(JobQueue::Event event, CJob job);
    void onJobFinished(QSharedPointer<CJob> job, int result);
    void ensureDataReceiver();
    void on_btnExec_clicked();
    void updateLinesCount();
    void on_listSyncJobs_itemClicked(QListWidgetItem *item);
    void on_listSelectedSyncJobs_itemClicked(QListWidgetItem *item);
    void on_btnSettings_clicked();
    void doJobsChangedUpdate();
    void on_txtFilter_textChanged(const QString &arg1);
    void on_pushButton_3_clicked();
    void on_cmbPreset_currentIndexChanged(int index);
    void on_cmbPreset_editTextChanged(const QString &arg1);
    void on_btnPresetDel_clicked();
    void on_chkTranslate_clicked();
    void on_btnStartJobs_clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void handleUILogStart();
    void handleUILogStop();
    void applyLoggingSettings();
    void rememberPreset();
    void createSaveFilter();
    void showActiveJobs();
    void loadPresets();
    void handleLoggerSetSaveAction();
    void onLogFileError(const QString &file, const QString &message);
    // A write to the running log failed: said in the window; the log goes on.
    void onLogWriteError(const QString &file, const QString &message);
    void onLogTextReplaced(const QString &file, const QString &message);
    // The data lines the file just closed holds, shown in the status line.
    void showLinesSaved(const QString &file, int lines);
    // The status line: the CSV log's lines saved and lost, and the runs the day database lost.
    void showLinesCount(int lines);

    QList<CJob> activeJobs() const;
    void buildColumns();
    void pushColumns();
    // A log runs, or the value rule decides when files open: the logger's columns stay as they are.
    bool logSessionActive() const;
    // Once, at the first fill of the table: widens the window (inside the room its area has) so
    // the result columns and a value column fit without scrolling sideways.
    void widenToFitTable();

    Ui::LoggingWindow *m_ui;
    MainWindowServices *m_mainWindow;
    std::atomic<bool> m_logging{false};
    DataLogger *m_dataLogger = nullptr;
    JobQueue *m_jobQueue = nullptr;
    TranslationMgr *m_translator = nullptr;
    QTimer m_linesTimer;
    QTimer m_jobsTimer;
    // The newest run of every job, handed from the receiver's thread to the value column, which
    // shows it a few times a second, logging or not.
    mutable QMutex m_latestMutex;
    QHash<QString, JobPtr> m_latest;
    QTimer m_valuesTimer;
    std::atomic<quint64> m_runsHanded{0}; // handleJobResult calls, receiver's thread
    quint64 m_valuesTicks = 0;
    quint64 m_runsShown = 0; // runs the ticks handed to the table
    LoggingSettings m_settings;
    LoggingSettingsWidget *m_settingsForm = nullptr;
    DataReceiverLink m_receiver{*this};
    QList<CJobResultPair> m_columns;
    bool m_fittedToTable = false;
    const DatabaseWorker *m_dayDatabase = nullptr;
    int m_linesShown = 0;
    quint64 m_dayDatabaseLostShown = 0;
};
