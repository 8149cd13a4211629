/*
 * Lists stored job runs as cards and turns a pressed card into a window of plots. A scan runs
 * through m_model, whose signals drive the onList slots and their counters. A run starts in
 * openRun(), which queues the job and asks m_executionsLoader for it; onQueryStarted() builds a
 * host, the chunk slots feed it, and onQueryFinished() hands it to the shell or shows it alone.
 * After the start and after a fed chunk the loader is sent on with resume(). Until the handover
 * the host belongs to this window through m_pendingHost. Both flows write to one progress label.
 */
#include "logging/ui/jobhistorywindow.h"

#include "core/morvalog.h"
#include "logging/dayfilecompaction.h"
#include "logging/jobexecutionsloader.h"
#include "logging/jobhistorymodel.h"
#include "logging/chunkscheduler.h"
#include "logging/joblistloader.h"
#include "logging/postgresstore.h"
#include "logging/sessiondatabase.h"
#include "logging/storedrunexport.h"
#include "logging/storedrunplayedlog.h"
#include "logging/storedrunstretch.h"
#include "logging/ui/analysishost.h"
#include "logging/ui/joblistitemdelegate.h"
#include "logging/ui/logplayerbar.h"
#include "logging/ui/logplayerthread.h"
#include "logging/ui/logtimeline.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/scatterwindow.h"
#include "logging/ui/storedjobplots.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

namespace {

const char *const JobHistoryWindowLog = "jobhistory";
// The day edit's lowest date, shown as "Any day": no day is searched.
const QDate AnyDay(2000, 1, 1);

// An invalid time gets a word of its own, since QDateTime::toString() would return an empty string
// and leave a gap in the log line.
QString stamp(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                          : QStringLiteral("(invalid)");
}

// The player of a stored run under its plots, as the log viewer has it: it plays the run from its
// day file for as long as the host lives.
LogPlayerBar *addPlayer(QMainWindow *host, const JobData &run)
{
    // The host comes to own the bar: addWidget() puts it into the tool bar, whose parent is the
    // host, so deleting the host deletes both.
    auto *bar = new LogPlayerBar;
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->installKeys(host);
    auto *row = new QToolBar(JobHistoryWindow::tr("Player"), host);
    row->setObjectName(QStringLiteral("logPlayerToolBar"));
    row->setMovable(false);
    row->setFloatable(false);
    row->addWidget(bar);
    host->addToolBar(Qt::BottomToolBarArea, row);
    // The played log is made from the day file and the run's id, apart from the rows the loader
    // hands out; those reach the bar through its timeline in onRowsReady().
    new LogPlayerThread(std::make_unique<StoredRunPlayedLog>(run.dbFile, run.id), bar);
    return bar;
}

} // namespace

JobHistoryWindow::JobHistoryWindow(
    RecordedDataServices *services, QWidget *parent, const QString &folder)
    : QWidget(parent)
    , m_services(services)
{
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::JobHistoryWindow - START");
    JobData::registerMetaType();
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_folder = folder.isEmpty() ? SessionDatabase::folder() : folder;

    // The search: a text and a day, each listing the history anew as it changes.
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(4, 2, 4, 2);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("jobSearchEdit"));
    m_search->setPlaceholderText(tr("Search by name"));
    m_search->setClearButtonEnabled(true);
    m_day = new QDateEdit(this);
    m_day->setObjectName(QStringLiteral("jobDayEdit"));
    m_day->setCalendarPopup(true);
    m_day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // QDateEdit shows its special text while the date equals the minimum. The minimum therefore
    // has to stay the same date that rescan() compares with, or "Any day" would filter by a real
    // day.
    m_day->setMinimumDate(AnyDay);
    m_day->setSpecialValueText(tr("Any day"));
    m_day->setDate(AnyDay);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_day);
    layout->addLayout(searchRow);

    m_model = new JobHistoryModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("jobListWidget"));
    m_list->setViewMode(QListView::ListMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new JobListItemDelegate(m_list));
    m_list->setMouseTracking(true);
    // The view measures one item and uses its size for the rest. This holds because the delegate's
    // sizeHint() depends on the font and not on the index.
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(
        QStringLiteral("QListView { background: palette(base); border: 1px solid palette(mid); "
                       "border-radius: 4px; } QListView::item { padding: 2px; }"));
    m_list->setModel(m_model);
    layout->addWidget(m_list);
    setMinimumSize(400, 300);

    m_progress = new QLabel(this);
    m_progress->setAutoFillBackground(true);
    m_progress->setAttribute(Qt::WA_OpaquePaintEvent);
    m_progress->setStyleSheet(analysishost::progressStyleSheet());
    showProgress(tr("Scanning..."));
    // Index 0 puts the label above the search row and the list, though it is made after them.
    layout->insertWidget(0, m_progress);

    // The model's signals are connected before the first scan() below, so that nothing the scan
    // reports at its start is missed.
    connect(m_model, &JobHistoryModel::scanStarted, this, &JobHistoryWindow::onListScanStarted);
    connect(m_model, &JobHistoryModel::dbOpened, this, &JobHistoryWindow::onListDbOpened);
    connect(
        m_model, &QAbstractItemModel::rowsInserted, this, &JobHistoryWindow::onListRowsInserted);
    connect(m_model, &JobHistoryModel::scanFinished, this, &JobHistoryWindow::onListScanFinished);
    // Connected after the fields have their first values, so that setting up the day does not
    // itself start a scan.
    connect(m_search, &QLineEdit::textChanged, this, &JobHistoryWindow::rescan);
    connect(m_day, &QDateEdit::dateChanged, this, &JobHistoryWindow::rescan);
    m_model->scan(getDbFiles(m_folder));

    // The budget goes from milliseconds to nanoseconds: 8 * 1000000 = 8000000.
    m_feeder = new ChunkScheduler(FeedBudgetMs * 1000000, this);
    m_executionsLoader = std::make_unique<JobExecutionsLoader>();
    m_executionsLoader->setRowsByColumn(true);
    connect(m_executionsLoader.get(), &JobExecutionsLoader::queryStarted, this,
        &JobHistoryWindow::onQueryStarted);
    // The run's extent comes before its rows: the plots show all of it while it fills in.
    connect(m_executionsLoader.get(), &JobExecutionsLoader::spanRead, this,
        [this](qint64 firstMs, qint64 lastMs) {
            // The plots are null when there are no services or the pending host was discarded; the
            // extent is then dropped.
            if (m_pendingPlots)
                m_pendingPlots->setRunSpan(firstMs, lastMs);
        });
    // A chunk may come as a list of jobs or as recorded rows; both slots end in feedChunk().
    connect(m_executionsLoader.get(), &JobExecutionsLoader::chunkReady, this,
        &JobHistoryWindow::onChunkReady);
    connect(m_executionsLoader.get(), &JobExecutionsLoader::rowsReady, this,
        &JobHistoryWindow::onRowsReady);
    connect(m_executionsLoader.get(), &JobExecutionsLoader::queryFinished, this,
        &JobHistoryWindow::onQueryFinished);
    // A query that fails (unknown job, no definitions or executions, an unreadable file) would
    // otherwise leave a pressed card without any answer.
    connect(m_executionsLoader.get(), &JobExecutionsLoader::error, this,
        &JobHistoryWindow::onQueryError);

    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        m_list, &QWidget::customContextMenuRequested, this, &JobHistoryWindow::onListContextMenu);
    connect(m_list, &QListView::pressed, this, &JobHistoryWindow::onCardPressed);
    connect(m_list, &QListView::activated, this, &JobHistoryWindow::onCardPressed);
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::JobHistoryWindow - END");
}

JobHistoryWindow::~JobHistoryWindow()
{
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::~JobHistoryWindow - START");
    // The feeder stops first: its pending pieces end in a call to resume() on a plain pointer to
    // the loader. Being a child object, it would otherwise outlive the loader, which is reset
    // here.
    m_feeder->cancel();
    m_executionsLoader->cancel();
    m_executionsLoader.reset();
    // The list's loader goes with its model, a child of this window.
    // A host still being filled has no owner but this window.
    discardPending();
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::~JobHistoryWindow - END");
}

QStringList JobHistoryWindow::getDbFiles(const QString &folder)
{
    // A server the settings chose holds the sessions of every laptop, this one's included.
    const std::shared_ptr<SessionStore> store = SessionStore::current();
    // The newest location decides for the whole list: if it is a server, folder is not looked at.
    if (PostgresStore::isLocation(store->newestLocation()))
        return store->locations();
    const QDir dir(folder);
    QStringList files;
    // Reversed name order is newest first because the date's fields have a fixed width: a name
    // ending in 03_10.db comes before one ending in 03_09.db.
    const QStringList names
        = dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed);
    files.reserve(names.size());
    for (const QString &name : names)
        files.append(QFileInfo(dir.filePath(name)).absoluteFilePath());
    return files;
}

// Keeps text without the notice in m_progressText, so that onQueryStarted() can put the list's own
// line back after an error has overwritten the label. The notice's outcome, not text, picks the
// style.
void JobHistoryWindow::showProgress(const QString &text)
{
    m_progressText = text;
    m_progress->setStyleSheet(
        m_noticeFailed ? analysishost::errorStyleSheet() : analysishost::progressStyleSheet());
    m_progress->setText(m_notice.isEmpty() ? text : m_notice + QLatin1Char('\n') + text);
}

// ---- list -----------------------------------------------------------------------------------

void JobHistoryWindow::onListScanStarted(int totalDbFiles)
{
    m_dbTotal = totalDbFiles;
    m_dbRead = 0;
    m_jobsLoaded = 0;
    // Starts the interval that updateProgressLabel() measures, so the "0 of n" line stands for at
    // least the first 100 ms unless the scan ends sooner.
    m_labelTimer.start();
    showProgress(tr("Reading 0/%1 databases").arg(totalDbFiles));
}

void JobHistoryWindow::onListDbOpened(QString dbFile, int rowCount)
{
    Q_UNUSED(dbFile)
    Q_UNUSED(rowCount)
    ++m_dbRead;
    updateProgressLabel();
}

void JobHistoryWindow::onListRowsInserted()
{
    // Taken anew from the model instead of adding up inserted rows, since a row can also be a line
    // that is no job (isJob()).
    m_jobsLoaded = m_model->jobCount();
    updateProgressLabel();
}

void JobHistoryWindow::onListScanFinished(int totalJobsLoaded)
{
    // Goes straight to showProgress(): through the 100 ms limit of updateProgressLabel() the final
    // count could be lost.
    showProgress(tr("%1 jobs loaded").arg(totalJobsLoaded));
}

void JobHistoryWindow::rescan()
{
    JobHistoryFilter filter;
    filter.text = m_search->text().trimmed();
    if (m_day->date() != AnyDay)
        filter.day = m_day->date();
    // Edits that leave the filter as it was do not scan again: a blank typed after "pump" is
    // trimmed away, and the list stays.
    if (filter == m_model->filter())
        return;
    m_notice.clear();
    m_noticeFailed = false;
    showProgress(tr("Scanning..."));
    m_model->scan(getDbFiles(m_folder), filter);
}

void JobHistoryWindow::updateProgressLabel()
{
    // Limits the label to one update per 100 ms, as a scan can signal far more often. With the
    // last update at 0 ms, a call at 40 ms is dropped and one at 130 ms is shown and restarts the
    // interval. The counters go on regardless, so the next text shown is current.
    if (m_labelTimer.isValid() && m_labelTimer.elapsed() < 100)
        return;
    m_labelTimer.restart();
    showProgress(tr("Reading %1/%2 databases \u2014 %3 jobs loaded")
                     .arg(m_dbRead)
                     .arg(m_dbTotal)
                     .arg(m_jobsLoaded));
}

void JobHistoryWindow::onListContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid() || !m_model->isJob(index.row()))
        return;
    // Copied before the menu opens: exec() runs an event loop of its own, in which a scan may
    // change the rows and leave index stale.
    const QString dbFile = m_model->job(index.row()).dbFile;
    // A server keeps its own order; only a day file is compacted.
    if (PostgresStore::isLocation(dbFile))
        return;
    QMenu menu(this);
    QAction *compact = menu.addAction(tr("Compact day file %1").arg(QFileInfo(dbFile).fileName()));
    compact->setToolTip(tr("Rewrites a day file of an earlier version so that each run opens "
                           "by reading only its own rows"));
    // The position is in the viewport's coordinates, as scroll areas report it, so the viewport
    // maps it. A dismissed menu returns null, which never equals compact.
    if (menu.exec(m_list->viewport()->mapToGlobal(position)) == compact)
        compactDayFile(dbFile);
}

void JobHistoryWindow::compactDayFile(const QString &dbFile)
{
    // The list's own reading of the file would keep it in use: it is read anew afterwards. The
    // compaction waits a moment for that connection to close.
    m_model->loader()->cancel();
    showProgress(tr("Compacting %1...").arg(QFileInfo(dbFile).fileName()));
    // A child of this window: if the window goes first, the watcher and its connection go too and
    // the result is not shown.
    auto *watcher = new QFutureWatcher<DayFileCompaction::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const DayFileCompaction::Result result = watcher->result();
        watcher->deleteLater();
        m_notice = result.message;
        m_noticeFailed = result.outcome == DayFileCompaction::Result::Outcome::Failed;
        showProgress(tr("Scanning..."));
        // Calls scan() directly with the filter in use. rescan() would return at once, as the
        // filter has not changed, and on a changed one it would clear the notice just set.
        m_model->scan(getDbFiles(m_folder), m_model->filter());
        emit compactionFinished(
            result.outcome == DayFileCompaction::Result::Outcome::Compacted, result.message);
    });
    // The future is set after the connection, so a quick finish is not missed. The task holds its
    // own copy of the path and nothing of this window, which it may outlive.
    watcher->setFuture(QtConcurrent::run([dbFile] { return DayFileCompaction::compact(dbFile); }));
}

// ---- one stored run -------------------------------------------------------------------------

void JobHistoryWindow::onCardPressed(const QModelIndex &index)
{
    // The model is checked before the row is used, as a row number means nothing to m_model if the
    // index belongs to another model.
    if (!index.isValid() || index.model() != m_model || !m_model->isJob(index.row()))
        return;
    openRun(m_model->job(index.row()));
}

void JobHistoryWindow::openRun(const JobData &job)
{
    // Serves the log line alone; -1 stands for a run that lacks a valid start or end.
    const qint64 durationMs = job.startTime.isValid() && job.endTime.isValid()
        ? job.startTime.msecsTo(job.endTime)
        : -1;
    MLOG_INFO(JobHistoryWindowLog,
        QStringLiteral(
            "Job clicked - id=%1 db=%2 prg=%3 name=%4 start=%5 end=%6 durationMs=%7 dataCount=%8")
            .arg(job.id)
            .arg(job.dbFile, job.prgName, job.name, stamp(job.startTime), stamp(job.endTime))
            .arg(durationMs)
            .arg(job.dataCount));
    // Queued before the request, because the start or the failure of the query takes the head of
    // this list. Each request needs exactly one entry, or later runs would be paired with the
    // wrong job.
    m_requestedRuns.append(job);
    m_executionsLoader->requestQuery(job.id, job.dbFile);
}

void JobHistoryWindow::onQueryStarted(int totalRows, CJob baseJob)
{
    Q_UNUSED(totalRows)
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    // With no entry left, an empty JobData stands in, and the steps below that need a stored run
    // are skipped by their test for an id above 0.
    const JobData run = m_requestedRuns.isEmpty() ? JobData() : m_requestedRuns.takeFirst();
    m_runStarted = true;
    discardPending();
    // An error shown for an earlier press gives way to the list's own text.
    showProgress(m_progressText);

    // Made without a parent, so discardPending() has to delete it if the run never reaches
    // onQueryFinished() with rows.
    m_pendingHost = analysishost::create(
        QStringLiteral("JobAnalysisDockWindow"), tr("Job Execution Analysis"), nullptr);
    const QString name = m_baseJob.getName();
    const QString time = QDateTime::fromMSecsSinceEpoch(m_baseJob.lastExecTime)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The name becomes part of a file name, where Windows forbids colons: a time " 14:05:09" turns
    // into "_14-05-09". Colons and blanks in the job's name are replaced as well.
    QString exportBase = QStringLiteral("%1_%2").arg(name, time);
    exportBase.replace(QLatin1Char(':'), QLatin1Char('-'))
        .replace(QLatin1Char(' '), QLatin1Char('_'));
    RecordedDataServices::PlotTitles titles;
    titles.upperTitle = titles.upperBarText = QStringLiteral("%1 [%2]").arg(name, time);
    titles.lowerTitle = titles.lowerBarText = QStringLiteral("Unified: %1 [%2]").arg(name, time);
    titles.upperExportName = titles.lowerExportName = exportBase;
    if (run.id > 0) {
        const qint64 origin = m_baseJob.lastExecTime;
        // The callbacks hold copies of run and origin, since they can be called long after
        // m_baseJob has changed to another run.
        titles.exportAllRows = [run, origin](const QString &path, QString *error) {
            return StoredRunExport::write(run.dbFile, run.id, origin, path, nullptr, error);
        };
        titles.readStretch = [run](qint64 key, qint64 fromMs, qint64 toMs, std::size_t maxRows,
                                 std::size_t buckets, RecordedRows *rows, QString *error,
                                 const std::function<bool()> &cancelled) {
            return StoredRunStretch::read(
                run.dbFile, run.id, key, fromMs, toMs, maxRows, buckets, rows, error, cancelled);
        };
    }
    if (m_services)
        m_pendingPlots = m_services->createStoredJobPlots(
            m_pendingHost, m_baseJob, m_baseJob.lastExecTime, titles);
    if (run.id > 0)
        ScatterWindow::addOpener(m_pendingHost, m_services, [run, title = titles.upperTitle] {
            return ScatterWindow::forStoredRun(run.dbFile, run.id, title);
        });
    // The plots take their time base from the same class the player plays from, so that both count
    // from one origin.
    if (m_pendingPlots && run.id > 0)
        m_pendingPlots->setTimeBase(StoredRunPlayedLog::baseOf(run.dbFile, run.id));
    // Set to null too when there is no stored run: the pointer may still name the player of a host
    // already handed over, which must not get this run's rows.
    m_pendingPlayer = run.id > 0 ? addPlayer(m_pendingHost, run) : nullptr;

    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryStarted - END");
    // Comes last, so that the first chunk finds the host, plots and player in place.
    m_executionsLoader->resume();
}

void JobHistoryWindow::onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    feedChunk(chunk, chunkIndex);
}

void JobHistoryWindow::onRowsReady(RecordedRows *rows, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    if (rows && m_pendingPlayer)
        m_pendingPlayer->timeline()->addRows(*rows);
    // After the timeline has read the rows, since feedChunk() takes them over and may free them.
    feedChunk(rows, chunkIndex);
}

// Takes ownership of chunk: the shared pointer keeps it alive while pieces of it wait in the
// feeder, and frees it after the last user lets go.
template <typename Chunk> void JobHistoryWindow::feedChunk(Chunk *chunk, int chunkIndex)
{
    // The loader goes on from a piece of the event loop's pass: the next chunk it hands over
    // comes in a later one, after the timers and input of this one.
    std::shared_ptr<const Chunk> owned(chunk);
    StoredJobPlots::feedInPieces(*m_feeder, m_pendingPlots, owned, chunkIndex,
        [loader = m_executionsLoader.get()] { loader->resume(); });
}

void JobHistoryWindow::onQueryFinished(int totalRowsLoaded)
{
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - START");
    m_runStarted = false;
    // Without rows, or with the host already deleted, there is nothing to show; discardPending()
    // copes with either.
    if (totalRowsLoaded <= 0 || !m_pendingHost) {
        discardPending();
        MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - END (no data)");
        return;
    }

    QMainWindow *host = m_pendingHost;
    // Forgotten before the handover, so that the next run's discardPending() cannot delete a
    // window the user is looking at.
    m_pendingHost.clear();
    m_pendingPlots.clear();
    // Sized before it is added: the area keeps a new child within what it shows.
    host->resize(AnalysisSize);
    QMdiSubWindow *sub = m_services ? m_services->addSubWindow(host) : nullptr;
    if (sub) {
        sub->setWindowTitle(tr("Job Analysis: %1").arg(m_baseJob.getName()));
        sub->setOption(QMdiSubWindow::RubberBandResize, false);
        sub->setOption(QMdiSubWindow::RubberBandMove, false);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QMainWindow> guarded(host);
        // A host that outlived its subwindow would have no owner left, so it is deleted along with
        // it. The host is also the connection's context, which ends the connection if the host
        // goes first.
        connect(sub, &QObject::destroyed, host, [guarded]() {
            if (guarded)
                guarded->deleteLater();
        });
        sub->show();
        RecordedDataServices *services = m_services;
        // The host is the timer's context, so closing it within the 100 ms cancels the call. The
        // services are captured instead of this, as this window may be gone by then.
        QTimer::singleShot(100, host, [services, host]() { services->tuneDockHost(host); });
    } else {
        if (m_services)
            MLOG_WARN(JobHistoryWindowLog, "Failed to create MDI subwindow!");
        else
            MLOG_WARN(JobHistoryWindowLog, "No main window or MDI area available!");
        // As a top-level window the host has no owner, so closing it has to delete it.
        host->setAttribute(Qt::WA_DeleteOnClose);
        host->show();
    }
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - END");
}

// Keeps the queue in step with the loader's answers. With runs A and B waiting, a failure of A
// before its start removes A, so that B's start takes B; otherwise B's plots would export A.
void JobHistoryWindow::onQueryError(QString message)
{
    // A run that fails before it starts is answered by this error alone.
    if (!m_runStarted && !m_requestedRuns.isEmpty())
        m_requestedRuns.removeFirst();
    MLOG_ERROR(JobHistoryWindowLog, QStringLiteral("JobHistoryWindow error: ") + message);
    // Written to the label directly, not through showProgress(), so that m_progressText keeps the
    // list's line for the next query to restore.
    m_progress->setStyleSheet(analysishost::errorStyleSheet());
    m_progress->setText(tr("Error: %1").arg(message));
}

// May be called with nothing pending, as deleting null does nothing. m_pendingPlayer needs no
// clearing: its bar is deleted with the host, and the QPointer turns null by itself.
void JobHistoryWindow::discardPending()
{
    delete m_pendingHost.data();
    m_pendingHost.clear();
    m_pendingPlots.clear();
}
