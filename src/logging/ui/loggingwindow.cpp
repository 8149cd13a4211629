/*
 * Turns checked table rows into the columns of a CSV log, and splits job results arriving on a
 * worker thread between that log and an on-screen value column. Each run lands in a hash under a
 * mutex, which a timer empties on the GUI thread, and also goes to the logger while a log or a
 * value rule is active. Column choices pass through m_columns to the logger, but are held back
 * during a log session. At a start the logger gets its settings, columns, sync jobs and rule
 * before start() is called; its signals then drive the button, pill and line count. The atomic
 * m_logging is the flag both threads read.
 */
#include "logging/ui/loggingwindow.h"
#include "ui_loggingwindow.h"

#include "catalog/mainwindowservices.h"
#include "catalog/customjobseditor.h"
#include "core/appsettings.h"
#include "core/datareceiver.h"
#include "logging/databaseworker.h"
#include "logging/datalogger.h"
#include "logging/dataloggerset.h"
#include "logging/dataloggerutils.h"
#include "core/globaljobreceiver.h"
#include "logging/ui/loggingresulttableview.h"
#include "logging/loggingservice.h"
#include "logging/ui/loggingsettingswidget.h"
#include "logging/logrule.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"
#include "core/unitsystem.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMap>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <sstream>
#include <thread>

namespace {

const char *const LoggingWindowLog = "logging";

const char *const LoggingPillStyle
    = "background: rgba(34,160,88,0.15); color: #22a058; font-size: 10px; font-weight: 600;"
      "padding: 3px 12px; border-radius: 10px; border: 1px solid rgba(34,160,88,0.3);";
const char *const StoppedPillStyle
    = "background: rgba(224,85,85,0.12); color: #e05555; font-size: 10px; font-weight: 600;"
      "padding: 3px 12px; border-radius: 10px; border: 1px solid rgba(224,85,85,0.25);";

// Bounds typed by the user, "." as decimal point; anything else counts as 0.
double ruleBound(const QString &text)
{
    // The C locale keeps the result independent of the system language. " 12.5 " is trimmed and
    // gives 12.5; empty text fails to parse, leaves ok false and gives 0.0.
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? value : 0.0;
}

// std::thread::id offers no conversion to a string, only a stream operator, hence the detour
// through a string stream.
QString currentThreadId()
{
    std::ostringstream id;
    id << std::this_thread::get_id();
    return QString::fromStdString(id.str());
}

} // namespace

namespace {

// How often the value column shows the newest runs.
constexpr int ValuesIntervalMs = 250;

} // namespace

// The combo's text is compared with this exact string to tell the built-in entry from stored
// presets. Saving and remembering a preset both return early for it, so it does not end up among
// the stored names.
const QString LoggingWindow::ActiveJobsPreset = QStringLiteral("[Active jobs]");

// The order matters: the logger exists before anything is connected to it, and the combo is filled
// before the remembered preset is looked up in it.
LoggingWindow::LoggingWindow(MainWindowServices *mainWindow, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::LoggingWindow)
    , m_mainWindow(mainWindow)
{
    // setupUi also connects slots named on_object_signal to the form's widgets by name. Renaming
    // such a slot or its widget breaks the connection without a compile error.
    m_ui->setupUi(this);
    for (QWidget *tab : {m_ui->tabJobData, m_ui->tabSync, m_ui->tabRules})
        tab->setAutoFillBackground(true);
    m_translator = TranslationMgr::instance();

    m_dataLogger = LoggingService::instance()->createLogger(this);

    m_ui->tableView->verticalHeader()->setDefaultSectionSize(24);
    m_ui->tableView->verticalHeader()->setMinimumSectionSize(24);

    // Queued, so the slot runs from this window's event loop and not inside the emitter's call,
    // whichever thread emits.
    connect(GlobalJobReceiver::instance(), &GlobalJobReceiver::jobsChanged, this,
        &LoggingWindow::jobsChanged, Qt::QueuedConnection);
    connect(&m_linesTimer, &QTimer::timeout, this, &LoggingWindow::updateLinesCount);
    m_linesTimer.setInterval(100);
    m_jobsTimer.setSingleShot(true);
    m_jobsTimer.setInterval(100);
    connect(&m_jobsTimer, &QTimer::timeout, this, &LoggingWindow::doJobsChangedUpdate);
    m_valuesTimer.setInterval(ValuesIntervalMs);
    connect(&m_valuesTimer, &QTimer::timeout, this, [this] {
        QHash<QString, JobPtr> latest;
        {
            // The swap empties the shared hash in one short step, so the receiver's thread hardly
            // waits and the slower table update happens outside the lock.
            QMutexLocker lock(&m_latestMutex);
            latest.swap(m_latest);
        }
        ++m_valuesTicks;
        // Counts jobs shown, not runs received: if 4 jobs ran 5 times each since the last tick,
        // m_runsHanded rose by 20 but this rises by 4.
        m_runsShown += quint64(latest.size());
        if (!latest.isEmpty())
            m_ui->tableView->updateValues(latest);
        // The day database writes whether a log runs or not: its losses show either way.
        if (m_dayDatabase && m_dayDatabase->lostExecutions() != m_dayDatabaseLostShown)
            showLinesCount(m_linesShown);
    });
    m_valuesTimer.start();

    MLOG_DEBUG(LoggingWindowLog, QStringLiteral("filelogger thread id:%1").arg(currentThreadId()));

    m_logging.store(false, std::memory_order_release);
    m_jobQueue = JobQueue::instance();
    connect(m_jobQueue, &JobQueue::statusChanged, this, &LoggingWindow::onQueueStatusChanged,
        Qt::QueuedConnection);
    connect(m_dataLogger, &DataLogger::logFileStarted, this, &LoggingWindow::logFileStarted);
    connect(m_dataLogger, &DataLogger::logFileStopped, this, &LoggingWindow::logFileStopped);
    connect(m_dataLogger, &DataLogger::logFileClosed, this, &LoggingWindow::showLinesSaved);
    connect(m_dataLogger, &DataLogger::logFileError, this, &LoggingWindow::onLogFileError);
    connect(m_dataLogger, &DataLogger::logWriteError, this, &LoggingWindow::onLogWriteError);
    connect(m_dataLogger, &DataLogger::logTextReplaced, this, &LoggingWindow::onLogTextReplaced);
    // Said as a replaced character is: where the file name stands.
    connect(m_dataLogger, &DataLogger::logUnitChanged, this, &LoggingWindow::onLogTextReplaced);

    // From here on runs may arrive on the worker thread, and handleJobResult uses m_dataLogger
    // without a null check, so the logger must have been created by now.
    ensureDataReceiver();

    // Qt deletes the window after an accepted close, so it must be created with new, and pointers
    // to it are invalid once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);

    createSaveFilter();
    m_dataLogger->setLayout(1);
    connect(this, &LoggingWindow::markerEvent, m_dataLogger, &DataLogger::onMarkerEvent);

    // Has no parent, so no other widget deletes it; the destructor of this window has to.
    m_settingsForm = new LoggingSettingsWidget(nullptr);
    m_settingsForm->setWindowTitle(QStringLiteral("Logging Settings"));
    m_settingsForm->setWindowFlags(Qt::Dialog);
    connect(m_settingsForm, &LoggingSettingsWidget::settingsChanged, this,
        &LoggingWindow::applyLoggingSettings);

    loadPresets();

    m_settingsForm->loadSettings();
    m_settings = m_settingsForm->settings();
    // A preset deleted since it was remembered is not found, findText returns -1, and the combo
    // stays on the entry loadPresets left current.
    if (!m_settings.preset.isEmpty()) {
        const int index = m_ui->cmbPreset->findText(
            m_settings.preset, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_ui->cmbPreset->setCurrentIndex(index);
    }

    createSaveFilter();
    m_ui->tabJobData->setEnabled(true);
    // Refill the sync list and the rule combo whenever their tab comes up, so they always offer
    // the current columns.
    connect(m_ui->tabWidget, &QTabWidget::currentChanged, this,
        [this](int index) { on_tabWidget_selected(m_ui->tabWidget->tabText(index)); });

    // Schedules one full refresh 100 ms from now, so the table is filled even if no jobsChanged
    // signal follows.
    m_jobsTimer.start();

    handleUILogStop();
}

// Cuts the connections first, then shuts the receiver down, and only then gives up the logger: a
// delivery still under way would otherwise use a logger that may be gone.
LoggingWindow::~LoggingWindow()
{
    // closeEvent does this too, but a window can be destroyed without being closed. It comes first
    // because it reads the combo through m_ui, which is deleted at the end.
    rememberPreset();

    disconnect(this, nullptr, m_dataLogger, nullptr);
    disconnect(this, nullptr, this, nullptr);
    // The form's widgets outlive this body (QWidget deletes them later); whatever they emit while
    // they go must not reach the half-destroyed window.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);

    // Returns once no delivery to this window is under way or queued on the worker thread.
    m_receiver.shutdown();

    // The logger closes its file when it is destroyed, on its own thread.
    m_dataLogger->deleteLater();

    delete m_settingsForm;
    m_settingsForm = nullptr;
    // Frees only the structure of widget pointers. The widgets are children of this window and are
    // deleted by the QWidget destructor afterwards.
    delete m_ui;
}

void LoggingWindow::ensureDataReceiver()
{
    m_receiver.start(100);
}

// ---- feed (shared worker thread) ----

void LoggingWindow::handleJobResult(JobPtr job)
{
    // Two paths start here: m_latest for the value column, and the logger for the file. No widget
    // may be touched, because this runs outside the GUI thread.
    if (!job)
        return;
    {
        QMutexLocker lock(&m_latestMutex);
        // Keyed by job name, so a newer run replaces one not yet shown. If the GUI thread stalls,
        // the hash grows only with the number of different jobs, not with the number of runs.
        m_latest.insert(job->getName(), job);
    }
    // Relaxed ordering is enough: the counter is only reported by feedReport and no other data
    // depends on it.
    m_runsHanded.fetch_add(1, std::memory_order_relaxed);
    // With a rule enabled the logger gets every run, even while m_logging is false, because the
    // rule has to see the values to decide when a file opens.
    if (m_dataLogger->isRuleEnabled()) {
        DataLogger *logger = m_dataLogger;
        // The functor runs later on the logger's thread, so it carries its own copy of the job.
        // With the logger as context object, Qt drops calls still pending when the logger is
        // destroyed.
        QMetaObject::invokeMethod(
            logger, [logger, copy = CJob(*job)] { logger->handleData(copy); },
            Qt::QueuedConnection);
    } else if (m_logging.load(std::memory_order_acquire)) {
        // Without a rule, runs are kept from the logger until m_logging is set. The acquire load
        // pairs with the release store at the start, so what the GUI thread wrote before that
        // store is visible here.
        m_dataLogger->queueJob(*job);
    }
}

// Nothing to do: the table learns of new jobs through GlobalJobReceiver's jobsChanged signal.
void LoggingWindow::onNewJob(const CJob &) { }

// Only m_latest needs the mutex. m_valuesTicks and m_runsShown are plain integers because the GUI
// thread alone changes them, which is why this must be called there too.
QString LoggingWindow::feedReport() const
{
    int waiting = 0;
    {
        QMutexLocker lock(&m_latestMutex);
        waiting = m_latest.size();
    }
    const DataReceiver *receiver = m_receiver.receiver();
    const LoggingResultTableView *table = m_ui->tableView;
    return QStringLiteral("receiver: %1; window: %2 runs handed, %3 value ticks showed %4 runs, "
                          "%5 waiting, timer %6; table: %7 rows, rebuilt %8 times, %9 values "
                          "changed")
        .arg(receiver ? receiver->drainReport() : QStringLiteral("none"))
        .arg(m_runsHanded.load(std::memory_order_relaxed))
        .arg(m_valuesTicks)
        .arg(m_runsShown)
        .arg(waiting)
        .arg(m_valuesTimer.isActive() ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(table->model()->rowCount())
        .arg(table->rowsRebuilt())
        .arg(table->valuesChanged());
}

// Makes the same choice as handleJobResult, and the two must stay alike. With neither a rule nor a
// running log the gap is dropped, as there are no logged rows around it.
void LoggingWindow::handleJobsSkipped(quint64 count, qint64 fromMs, qint64 toMs)
{
    // By the road the jobs take, so that the mark stands between the jobs around the gap.
    if (m_dataLogger->isRuleEnabled()) {
        DataLogger *logger = m_dataLogger;
        QMetaObject::invokeMethod(
            logger, [logger, count, fromMs, toMs] { logger->markGap(count, fromMs, toMs); },
            Qt::QueuedConnection);
    } else if (m_logging.load(std::memory_order_acquire)) {
        m_dataLogger->queueGap(count, fromMs, toMs);
    }
}

// Brings a finished job in by the same path as the receiver's deliveries; the result code is
// ignored.
void LoggingWindow::onJobFinished(QSharedPointer<CJob> job, int)
{
    handleJobResult(job);
}

// ---- start, stop and status line ----

bool LoggingWindow::logSessionActive() const
{
    // m_logging alone is not enough: between two files opened by a rule it is false, yet the
    // logger may open the next file at any moment and needs its columns unchanged.
    return m_logging.load(std::memory_order_acquire) || m_dataLogger->isRuleEnabled();
}

// m_logging, not the button's text, decides whether a click starts or stops.
void LoggingWindow::on_btnExec_clicked()
{
    if (m_logging.load(std::memory_order_acquire)) {
        // Stop means stop: a value rule left enabled would open the next file on its own.
        if (m_dataLogger->isRuleEnabled())
            m_dataLogger->setRule(LogRule());
        m_dataLogger->stop();
        // Shows the stopped state at once. The logFileStopped signal runs the same handler again,
        // which sets the same state.
        handleUILogStop();
        return;
    }

    // Must come first, since the setters below read m_settings.
    applyLoggingSettings();
    m_dataLogger->setDecimalChar(m_settings.decimalChar());
    m_dataLogger->setMarkersEnabled(m_settings.enableMarkers);
    m_dataLogger->setSeparator(m_settings.separatorChar());
    m_dataLogger->setFillAllColumns(m_settings.fillAllColumns);
    m_dataLogger->setTimeFormat(m_settings.timeformat);
    m_dataLogger->setLogFolder(m_settings.logfilepath);
    m_dataLogger->setFilePrefix(m_settings.logfileprefix);
    m_dataLogger->setColUnits(m_settings.colUnits);
    m_dataLogger->setCompatibleLayout(m_settings.compatibleCsv);
    m_dataLogger->setRowInterval(m_settings.rowInterval);
    // The log keeps the units chosen now until it ends.
    // As measured, a value whose device switched between lambda and AFR is restated by the
    // user's fuel ratio (when the device does not say its own).
    UnitSystem::Choice asMeasured;
    asMeasured.stoichRatio = UnitSystem::current().stoichRatio;
    m_dataLogger->setUnitChoice(m_settings.userUnits ? UnitSystem::current() : asMeasured);

    // A new log takes the current selection, whatever the rule did before.
    buildColumns();
    // Pushed directly and not through createSaveFilter, which would hold the columns back if a
    // rule from an earlier log were still enabled.
    pushColumns();

    // The list as it stands now: a job taken off it since the last log writes its own lines again.
    m_dataLogger->clearSyncJobs();
    for (int i = 0; i < m_ui->listSelectedSyncJobs->count(); ++i)
        m_dataLogger->addSyncJob(
            m_ui->listSelectedSyncJobs->item(i)->data(Qt::UserRole).toString());

    if (m_ui->chkRuleEnable->isChecked()) {
        const QVariant item = m_ui->cmbJobs->currentData(Qt::UserRole);
        // canConvert alone would also accept other types that can be converted, so the type id is
        // compared as well. An empty combo returns an invalid QVariant, which fails the test.
        if (item.canConvert<CJobResultPair>() && item.userType() == qMetaTypeId<CJobResultPair>()) {
            const CJobResultPair pair = item.value<CJobResultPair>();
            LogRule rule;
            rule.lowerBound = ruleBound(m_ui->txtMin->text());
            rule.lowerKind = 1;
            rule.upperBound = ruleBound(m_ui->txtMax->text());
            rule.upperKind = 0;
            rule.enabled = true;
            rule.resultName = QString::fromStdString(pair.resultName);
            rule.jobName = pair.jobKey;
            m_dataLogger->setRule(rule);
        }
    } else {
        // Replaces the rule an earlier start may have left in the logger.
        m_dataLogger->setRule(LogRule());
    }

    m_dataLogger->start(QString());
    // Set without waiting for logFileStarted, so runs that arrive before the logger reports its
    // file are already queued. If the file cannot be opened, onLogFileError clears the flag again.
    m_logging.store(true, std::memory_order_release);
}

void LoggingWindow::logFileStarted(QString file)
{
    MLOG_DEBUG(LoggingWindowLog, QStringLiteral("log started:%1").arg(file));
    handleUILogStart();
}

void LoggingWindow::logFileStopped(QString file)
{
    MLOG_DEBUG(LoggingWindowLog, QStringLiteral("log stopped:%1").arg(file));
    handleUILogStop();
}

void LoggingWindow::onLogFileError(const QString &file, const QString &message)
{
    MLOG_ERROR(LoggingWindowLog, QStringLiteral("log file not opened:%1 (%2)").arg(file, message));
    // Must run before the message is set, because it writes the file name into the same label and
    // would overwrite the error.
    handleUILogStop();
    m_ui->labelFileName->setText(QStringLiteral("Cannot write %1: %2").arg(file, message));
}

void LoggingWindow::onLogWriteError(const QString &file, const QString &message)
{
    // The logger has logged it and counts the lines it loses; the window shows why they are lost.
    m_ui->labelFileName->setText(QStringLiteral("Cannot write %1: %2").arg(file, message));
}

void LoggingWindow::onLogTextReplaced(const QString &file, const QString &message)
{
    // The log goes on; the window says which value it could not write as it came.
    m_ui->labelFileName->setText(QStringLiteral("%1: %2").arg(file, message));
}

// Reached through logFileStarted, so also when a rule opens a file without a click; that is why it
// sets m_logging itself.
void LoggingWindow::handleUILogStart()
{
    MLOG_DEBUG(LoggingWindowLog, "> handleUILogStart");
    m_linesTimer.start();
    m_logging.store(true, std::memory_order_release);
    m_ui->btnExec->setText(QStringLiteral("Stop"));
    m_ui->labelFileName->setText(m_dataLogger->fileName());
    handleLabelsLogStarted();
    MLOG_DEBUG(LoggingWindowLog, "< handleUILogStart");
}

// Called by the constructor, the Stop button and the logger's stop and error signals, so it has to
// work when no log was running and when called twice.
void LoggingWindow::handleUILogStop()
{
    MLOG_DEBUG(LoggingWindowLog, "> handleUILogStop");
    handleLabelsLogStopped();
    m_ui->btnExec->setText(QStringLiteral("Start Datalog"));
    m_linesTimer.stop();
    m_logging.store(false, std::memory_order_release);
    m_ui->labelFileName->setText(m_dataLogger->fileName());
    MLOG_DEBUG(LoggingWindowLog, "< handleUILogStop");
}

void LoggingWindow::handleLabelsLogStarted()
{
    m_ui->lblStatusPill->setText(QStringLiteral("Logging"));
    m_ui->lblStatusPill->setStyleSheet(QString::fromLatin1(LoggingPillStyle));
}

void LoggingWindow::handleLabelsLogStopped()
{
    m_ui->lblStatusPill->setText(QStringLiteral("Stopped"));
    m_ui->lblStatusPill->setStyleSheet(QString::fromLatin1(StoppedPillStyle));
}

// Redraws the line with the count shown last, so the new writer's losses appear without waiting
// for a timer. The pointer is only borrowed.
void LoggingWindow::setDayDatabase(const DatabaseWorker *writer)
{
    m_dayDatabase = writer;
    showLinesCount(m_linesShown);
}

void LoggingWindow::showLinesCount(int lines)
{
    // Each loss names its store: the CSV log counts per file, the day database since the start.
    m_linesShown = lines;
    // With 120 lines, 3 lost lines and 2 lost runs the text reads "Lines saved: 120, lost: 3 in
    // the CSV log; 2 runs lost in the day database". Parts with no loss are left out.
    QString text = QStringLiteral("Lines saved: %1").arg(lines);
    const qint64 csvLost = m_dataLogger->linesLost();
    if (csvLost > 0)
        text += QStringLiteral(", lost: %1 in the CSV log").arg(csvLost);
    // Keeps the figure just shown, so the values timer can compare and redraw only after it has
    // changed.
    m_dayDatabaseLostShown = m_dayDatabase ? m_dayDatabase->lostExecutions() : 0;
    if (m_dayDatabaseLostShown > 0)
        text += QStringLiteral("; %1 runs lost in the day database").arg(m_dayDatabaseLostShown);
    m_ui->labelLinesCount->setText(text);
}

void LoggingWindow::updateLinesCount()
{
    const int lines = m_dataLogger->linesWritten();
    MLOG_DEBUG(LoggingWindowLog, QStringLiteral("linesCount: %1").arg(lines));
    showLinesCount(lines);
}

void LoggingWindow::showLinesSaved(const QString &, int lines)
{
    // The lines timer has stopped by now, and the jobs still queued at a stop are written after
    // it: the count the file ended with is the one to keep showing.
    showLinesCount(lines);
}

// Both Enter keys send a marker to the logger. The event arrives here only if the focused child
// widget did not consume it.
void LoggingWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return)
        emit markerEvent();
    // Accepts every key, not just Enter, so none travels on to the parent widget.
    event->accept();
}

void LoggingWindow::closeEvent(QCloseEvent *event)
{
    rememberPreset();
    // Cleared before the logger is stopped, so handleJobResult queues no further runs behind the
    // stop.
    m_logging.store(false, std::memory_order_release);
    // Jobs may still arrive until the window is gone; a rule must not reopen a file for them.
    if (m_dataLogger->isRuleEnabled())
        m_dataLogger->setRule(LogRule());
    m_dataLogger->stop();
    event->accept();
}

// ---- settings ----

void LoggingWindow::applyLoggingSettings()
{
    // The form's settings carry a preset name of their own. The combo's text replaces it, because
    // the preset in use belongs to this window.
    m_settings = m_settingsForm->settings();
    m_settings.preset = m_ui->cmbPreset->currentText();
}

void LoggingWindow::rememberPreset()
{
    // The preset alone: the form has kept every other field as it was set, possibly in another
    // window, and this window's copy of them may be older.
    const QString preset = m_ui->cmbPreset->currentText();
    // The built-in entry is not stored, so the preset remembered earlier stays in the settings.
    if (preset == ActiveJobsPreset)
        return;
    m_settings.preset = preset;
    AppSettings::instance().setValue(SettingsKeys::LoggingPreset, preset);
}

void LoggingWindow::on_btnSettings_clicked()
{
    // The form is reloaded at each opening and its values are copied to m_settings, so that dialog
    // and window agree before the user edits anything.
    m_settingsForm->loadSettings();
    applyLoggingSettings();
    m_settingsForm->show();
    m_settingsForm->raise();
    m_settingsForm->activateWindow();
}

// ---- notifications ----

void LoggingWindow::plotWidgetStatusChanged(int, CJob, QString)
{
    MLOG_DEBUG(LoggingWindowLog, "plotWidgetStatusChanged()");
    createSaveFilter();
}

void LoggingWindow::jobsChanged()
{
    // Starting a running timer restarts it, so a burst of changes costs one refresh: signals at 0,
    // 40 and 80 ms lead to a single update at about 180 ms.
    m_jobsTimer.start();
}

void LoggingWindow::onQueueStatusChanged(JobQueue::Event event, CJob job)
{
    MLOG_DEBUG(LoggingWindowLog,
        QStringLiteral("onQueueStatusChanged: event=%1, job=%2")
            .arg(int(event))
            .arg(job.getName()));
}

// ---- sync jobs and rule ----

void LoggingWindow::on_tabWidget_selected(const QString &)
{
    // The tab title passed in is ignored and the position decides, so the values 1 and 2 below
    // depend on the order of the tabs in the form.
    const int index = m_ui->tabWidget->currentIndex();
    // Keyed by job, so a job that supplies several result columns is offered only once for
    // syncing.
    QMap<QString, QString> jobs;
    for (const CJobResultPair &pair : std::as_const(m_columns))
        jobs.insert(pair.jobKey, QString::fromStdString(pair.jobDisplayName));

    if (index == 1) {
        QStringList selected;
        for (int i = 0; i < m_ui->listSelectedSyncJobs->count(); ++i)
            selected << m_ui->listSelectedSyncJobs->item(i)->data(Qt::UserRole).toString();
        m_ui->listSyncJobs->clear();
        for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
            // A job chosen for syncing already is offered once, in the right-hand list.
            if (selected.contains(it.key()))
                continue;
            auto *item = new QListWidgetItem(it.value().isEmpty() ? it.key() : it.value());
            // The key travels with the item when it moves between the two lists; starting a log
            // reads it from here, not from the visible text.
            item->setData(Qt::UserRole, it.key());
            item->setToolTip(it.key());
            // Each item goes in at the top, so the map's ascending keys A, B, C end up listed as
            // C, B, A.
            m_ui->listSyncJobs->insertItem(0, item);
        }
    } else if (index == 2) {
        // The rule compares the numbers the log writes: each entry names their unit, so that the
        // bounds are typed in it.
        const UnitSystem::Choice logUnits
            = m_settings.userUnits ? UnitSystem::current() : UnitSystem::Choice();
        m_ui->cmbJobs->clear();
        for (const CJobResultPair &pair : std::as_const(m_columns)) {
            QString text = QString::fromStdString(pair.resultDisplayName);
            // The value 0.0 is a placeholder: only the unit the conversion ends in is used.
            const QString unit
                = UnitSystem::convert(0.0, QString::fromStdString(pair.result.unit), logUnits).unit;
            if (!unit.isEmpty())
                text += QStringLiteral(" [") + unit + QLatin1Char(']');
            // The whole pair is stored with the entry, because the start of a log takes the rule's
            // job key and result name from it.
            m_ui->cmbJobs->insertItem(0, text, QVariant::fromValue(pair));
        }
    }
}

void LoggingWindow::on_listSyncJobs_itemClicked(QListWidgetItem *)
{
    // takeItem removes the item and passes its ownership to the caller, and insertItem gives it to
    // the other list, so nothing is copied or leaked. With no current row it returns null.
    QListWidgetItem *item = m_ui->listSyncJobs->takeItem(m_ui->listSyncJobs->currentRow());
    if (item)
        m_ui->listSelectedSyncJobs->insertItem(0, item);
}

void LoggingWindow::on_listSelectedSyncJobs_itemClicked(QListWidgetItem *)
{
    QListWidgetItem *item
        = m_ui->listSelectedSyncJobs->takeItem(m_ui->listSelectedSyncJobs->currentRow());
    if (item)
        m_ui->listSyncJobs->insertItem(0, item);
}

// ---- job selection and presets ----

QList<CJob> LoggingWindow::activeJobs() const
{
    QList<CJob> jobs = GlobalJobReceiver::instance()->getJobs();
    // The registry has no order of its own; a stable one keeps rows and columns where they were.
    std::sort(jobs.begin(), jobs.end(), [](const CJob &a, const CJob &b) {
        // Sorts by ecuName first and by job name within it: (B, x), (A, y), (A, x) becomes (A, x),
        // (A, y), (B, x).
        if (a.ecuName != b.ecuName)
            return a.ecuName < b.ecuName;
        return a.getName() < b.getName();
    });
    return jobs;
}

// Rebuilds m_columns from the checked rows. It reads the table's proxy model, so the columns take
// the rows and the order that model presents. The logger is not touched here.
void LoggingWindow::buildColumns()
{
    MLOG_DEBUG(LoggingWindowLog,
        QStringLiteral("-> createSaveFilterFromJSON(),paramind:%1").arg(m_settings.resultFormat));
    m_columns.clear();
    const QAbstractItemModel *shown = m_ui->tableView->proxy();
    const bool translate = m_ui->chkTranslate->isChecked();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QModelIndex source = shown->index(row, LoggingResultTableView::SourceColumn);
        if (source.data(Qt::CheckStateRole).toInt() != Qt::Checked)
            continue;
        const CJob job
            = shown->index(row, LoggingResultTableView::JobColumn).data(Qt::UserRole).value<CJob>();
        const CJobResult result = shown->index(row, LoggingResultTableView::ResultColumn)
                                      .data(Qt::UserRole)
                                      .value<CJobResult>();
        CJobResultPair pair(job, result);
        pair.jobKey = job.getName();
        pair.jobDisplayName = job.displayName;
        pair.resultName = result.name;
        // The display name starts as the plain result name, which is what remains when translation
        // is off. Translation comes after all fields are filled, since it is given the whole pair.
        pair.resultDisplayName = result.name;
        pair.virtualName = job.virtualName;
        pair.argument = job.argument;
        pair.ecuName = job.ecuName;
        pair.result = result;
        if (translate && m_translator)
            m_translator->translateResultName(pair);
        m_columns.append(pair);
    }
    MLOG_DEBUG(LoggingWindowLog, "<- createSaveFilterJSON()");
}

// Clears the logger's filter first, so the new selection replaces the old one instead of being
// added to it.
void LoggingWindow::pushColumns()
{
    m_dataLogger->clearFilter();
    for (const CJobResultPair &pair : std::as_const(m_columns))
        m_dataLogger->addToFilter(pair);
}

void LoggingWindow::createSaveFilter()
{
    // m_columns follows the table even while a log runs, so columns() and the tabs show the new
    // selection; only the logger keeps the old one.
    buildColumns();
    // Columns changing under a running log would no longer match its header: the new selection
    // waits for the next start.
    if (!logSessionActive())
        pushColumns();
    MLOG_DEBUG(LoggingWindowLog, "<- createSaveFilter()");
}

void LoggingWindow::showActiveJobs()
{
    m_ui->tableView->clear();
    m_ui->tableView->setJobs(activeJobs());
    m_ui->tableView->setAllChecked(true);
    // Has to come last, because it reads the check marks set just before.
    createSaveFilter();
}

void LoggingWindow::selectActiveJobsPreset()
{
    const int index
        = m_ui->cmbPreset->findText(ActiveJobsPreset, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_ui->cmbPreset->setCurrentIndex(index);
    // Called in any case: setCurrentIndex emits nothing when the entry is already current, and the
    // table would then keep its old rows.
    showActiveJobs();
}

void LoggingWindow::loadPresets()
{
    // Clearing and refilling moves the combo's current index, so its change handler runs on the
    // way. A caller that wants another entry current has to select it again afterwards.
    m_ui->cmbPreset->clear();
    m_ui->cmbPreset->addItem(ActiveJobsPreset);
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    const QVariantMap sets = set.loggingSets();
    for (auto it = sets.cbegin(); it != sets.cend(); ++it)
        m_ui->cmbPreset->addItem(it.key());
}

void LoggingWindow::doJobsChangedUpdate()
{
    m_ui->tableView->setJobs(activeJobs());
    createSaveFilter();
    // Applies the current entry to the new job list, so jobs that have appeared since then get the
    // checks the preset gives them.
    on_cmbPreset_activated(m_ui->cmbPreset->currentText());
    // Last, because it measures the column widths of the filled table.
    widenToFitTable();
}

void LoggingWindow::widenToFitTable()
{
    // Only the first fill on screen, which comes right after opening: a width the user chose
    // stays.
    if (m_fittedToTable || !isVisible())
        return;
    m_fittedToTable = true;
    const QHeaderView *header = m_ui->tableView->horizontalHeader();
    if (m_ui->tableView->model()->rowCount() == 0 || header->count() == 0)
        return;
    // Adds up every column but the last, whose stretched width says nothing about its need, and
    // counts the default width for that one. Columns of 200, 150 and 150 with a default of 100
    // need 600; in a viewport of 450 that leaves 150 extra.
    int needed = 0;
    for (int column = 0; column < header->count() - 1; ++column)
        needed += header->sectionSize(column);
    needed += header->defaultSectionSize(); // the stretched value column
    const int extra = needed - m_ui->tableView->viewport()->width();
    if (extra <= 0)
        return;
    // Inside the main window the child window is what grows, within the area's visible part,
    // moving left when its right edge would leave it.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        if (!sub->mdiArea())
            return;
        const int areaWidth = sub->mdiArea()->viewport()->width();
        const int grow = qMin(extra, areaWidth - sub->width());
        if (grow <= 0)
            return;
        // In an area 1000 wide, a child at x 300 with width 600 and 250 extra grows by 250 and
        // would end at 1150. The overflow of 150 moves it to x 150, and it ends at 1000. As grow
        // is capped by the area's width, x does not become negative.
        const int overflow = sub->x() + sub->width() + grow - areaWidth;
        if (overflow > 0)
            sub->move(sub->x() - overflow, sub->y());
        sub->resize(sub->width() + grow, sub->height());
    } else if (isWindow() && screen()) {
        // Compares the frame's width, borders included, so the enlarged window is no wider than
        // the usable screen.
        const int grow
            = qMin(extra, screen()->availableGeometry().width() - frameGeometry().width());
        if (grow > 0)
            resize(width() + grow, height());
    }
}

void LoggingWindow::on_cmbPreset_currentIndexChanged(int index)
{
    // The index is -1 while loadPresets has the combo empty.
    if (index < 0)
        return;
    const QString name = m_ui->cmbPreset->itemText(index);
    if (name == ActiveJobsPreset) {
        showActiveJobs();
        return;
    }
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    if (set.hasPreset(name)) {
        on_cmbPreset_activated(name);
        return;
    }
    const QList<CJob> jobs = activeJobs();
    // With no active jobs the rows already listed stay, and are only unchecked.
    if (!jobs.isEmpty())
        m_ui->tableView->setJobs(jobs);
    m_ui->tableView->setAllChecked(false);
}

// Runs at each change of the text, so a stored preset applies as soon as its full name is typed.
// Until then the active jobs stand unchecked, ready to be picked for a new preset.
void LoggingWindow::on_cmbPreset_editTextChanged(const QString &arg1)
{
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    if (!arg1.isEmpty() && set.hasPreset(arg1)) {
        on_cmbPreset_activated(arg1);
        return;
    }
    const QList<CJob> jobs = activeJobs();
    if (!arg1.isEmpty())
        m_ui->tableView->clear();
    if (!jobs.isEmpty())
        m_ui->tableView->setJobs(jobs);
    m_ui->tableView->setAllChecked(false);
}

void LoggingWindow::on_cmbPreset_activated(const QString &arg1)
{
    if (arg1 == ActiveJobsPreset) {
        showActiveJobs();
        return;
    }
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    if (set.hasPreset(arg1)) {
        // The jobs are listed anew before the preset is applied, so its checks fall on the current
        // rows and none remain from the previous selection.
        m_ui->tableView->clear();
        m_ui->tableView->setJobs(activeJobs());
        m_ui->tableView->applyPreset(arg1);
        return;
    }
    const QList<CJob> jobs = activeJobs();
    if (!jobs.isEmpty())
        m_ui->tableView->setJobs(jobs);
    m_ui->tableView->setAllChecked(false);
}

void LoggingWindow::handleLoggerSetSaveAction()
{
    const QString name = m_ui->cmbPreset->currentText();
    if (name == ActiveJobsPreset)
        return;
    DataLoggerSet set;
    // All stored sets are loaded, one is set and the whole is saved again, so the other presets
    // are kept.
    DataLoggerUtils::load(&set);
    QVariantList rows;
    const QAbstractItemModel *shown = m_ui->tableView->proxy();
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, LoggingResultTableView::SourceColumn).data(Qt::CheckStateRole).toInt()
            != Qt::Checked)
            continue;
        rows << DataLoggerSet::makeRow(
            shown->index(row, LoggingResultTableView::SourceColumn).data().toString(),
            shown->index(row, LoggingResultTableView::JobColumn).data().toString(),
            shown->index(row, LoggingResultTableView::ResultColumn).data().toString());
    }
    set.setPreset(name, rows);
    DataLoggerUtils::save(&set);
}

void LoggingWindow::on_pushButton_3_clicked()
{
    // Read before loadPresets, which empties the combo; the name is needed to select the saved
    // preset again afterwards.
    const QString name = m_ui->cmbPreset->currentText();
    handleLoggerSetSaveAction();
    loadPresets();
    const int index = m_ui->cmbPreset->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_ui->cmbPreset->setCurrentIndex(index);
}

void LoggingWindow::on_btnPresetDel_clicked()
{
    const QString name = m_ui->cmbPreset->currentText();
    DataLoggerSet set;
    DataLoggerUtils::load(&set);
    set.removePreset(name);
    // If saving fails, the combo and table stay as they are, matching what is still stored.
    if (!DataLoggerUtils::save(&set))
        return;
    loadPresets();
    on_cmbPreset_activated(m_ui->cmbPreset->currentText());
}

void LoggingWindow::on_txtFilter_textChanged(const QString &arg1)
{
    m_ui->tableView->setFilterText(arg1);
}

void LoggingWindow::on_chkTranslate_clicked()
{
    m_ui->tableView->setTranslate(m_ui->chkTranslate->isChecked());
    // The full refresh also rebuilds m_columns, whose display names depend on the translate box.
    doJobsChangedUpdate();
}

void LoggingWindow::on_btnStartJobs_clicked()
{
    const QList<CJob> jobs = m_ui->tableView->presetJobs();
    if (!jobs.isEmpty()) {
        MLOG_DEBUG(LoggingWindowLog, ">autostart");
        for (const CJob &presetJob : jobs) {
            // Built from the two names alone; nothing else is carried over from the preset's
            // entry.
            CJob job(presetJob.ecuName, presetJob.jobName);
            const QString jobName = QString::fromStdString(presetJob.jobName);
            CustomJobsEditor editor;
            for (const CJob &custom :
                editor.getCustomJobs(QString::fromStdString(presetJob.ecuName))) {
                if (QString::fromStdString(custom.virtualName) == jobName) {
                    MLOG_DEBUG(
                        LoggingWindowLog, QStringLiteral("virtualname found:%1").arg(jobName));
                    // A preset may name a custom job by its virtual name. The full custom
                    // definition then replaces the plain job, and the first match wins.
                    job = custom;
                    break;
                }
            }
            // A plot window opens only for a job the queue accepted. Without a main window the job
            // is still queued, just not plotted.
            if (m_jobQueue->addJob(job)) {
                MLOG_DEBUG(LoggingWindowLog, QStringLiteral("start plotwnd:%1").arg(job.getName()));
                if (m_mainWindow) {
                    if (QWidget *plot = m_mainWindow->openPlotWindow(job, Qt::WindowFlags()))
                        plot->show();
                }
            }
        }
        MLOG_DEBUG(LoggingWindowLog, "<autostart");
    }
    // Takes the focus from the clicked button, so that Enter reaches keyPressEvent and sets a
    // marker.
    setFocus();
}
