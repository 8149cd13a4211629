#include "logging/ui/jobhistorywindow.h"

#include "core/morvalog.h"
#include "logging/jobexecutionsloader.h"
#include "logging/joblistloader.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/analysishost.h"
#include "logging/ui/joblistitemdelegate.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const JobHistoryWindowLog = "jobhistory";

QString stamp(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                          : QStringLiteral("(invalid)");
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

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("jobListWidget"));
    m_list->setViewMode(QListView::ListMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new JobListItemDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(
        QStringLiteral("QListWidget { background: palette(base); border: 1px solid palette(mid); "
                       "border-radius: 4px; } QListWidget::item { padding: 2px; }"));
    layout->addWidget(m_list);
    setMinimumSize(400, 300);

    const QStringList files = getDbFiles(folder.isEmpty() ? SessionDatabase::folder() : folder);

    m_progress = new QLabel(this);
    m_progress->setAutoFillBackground(true);
    m_progress->setAttribute(Qt::WA_OpaquePaintEvent);
    m_progress->setStyleSheet(analysishost::progressStyleSheet());
    showProgress(tr("Scanning..."));
    layout->insertWidget(0, m_progress);

    m_listLoader = std::make_unique<JobListLoader>();
    connect(m_listLoader.get(), &JobListLoader::scanStarted, this,
        &JobHistoryWindow::onListScanStarted);
    connect(m_listLoader.get(), &JobListLoader::dbOpened, this, &JobHistoryWindow::onListDbOpened);
    connect(m_listLoader.get(), &JobListLoader::jobsChunk, this, &JobHistoryWindow::onListJobsChunk,
        Qt::QueuedConnection);
    connect(m_listLoader.get(), &JobListLoader::scanFinished, this,
        &JobHistoryWindow::onListScanFinished);
    connect(m_listLoader.get(), &JobListLoader::error, this, &JobHistoryWindow::onListError);
    m_listLoader->requestScan(files, JobListLoader::DefaultPageSize);

    m_executionsLoader = std::make_unique<JobExecutionsLoader>();
    connect(m_executionsLoader.get(), &JobExecutionsLoader::queryStarted, this,
        &JobHistoryWindow::onQueryStarted);
    connect(m_executionsLoader.get(), &JobExecutionsLoader::chunkReady, this,
        &JobHistoryWindow::onChunkReady);
    connect(m_executionsLoader.get(), &JobExecutionsLoader::queryFinished, this,
        &JobHistoryWindow::onQueryFinished);
    // A query that fails (unknown job, no definitions or executions, an unreadable file) would
    // otherwise leave a pressed card without any answer.
    connect(m_executionsLoader.get(), &JobExecutionsLoader::error, this,
        &JobHistoryWindow::onQueryError);

    connect(m_list, &QListWidget::itemPressed, this, &JobHistoryWindow::on_listWidget_itemPressed);
    connect(
        m_list, &QListWidget::itemActivated, this, &JobHistoryWindow::on_listWidget_itemPressed);
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::JobHistoryWindow - END");
}

JobHistoryWindow::~JobHistoryWindow()
{
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::~JobHistoryWindow - START");
    m_executionsLoader->cancel();
    m_executionsLoader.reset();
    m_listLoader->cancel();
    m_listLoader.reset();
    // A host still being filled has no owner but this window.
    discardPending();
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::~JobHistoryWindow - END");
}

QStringList JobHistoryWindow::getDbFiles(const QString &folder)
{
    const QDir dir(folder);
    QStringList files;
    const QStringList names
        = dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed);
    files.reserve(names.size());
    for (const QString &name : names)
        files.append(QFileInfo(dir.filePath(name)).absoluteFilePath());
    return files;
}

void JobHistoryWindow::showProgress(const QString &text)
{
    m_progressText = text;
    m_progress->setStyleSheet(analysishost::progressStyleSheet());
    m_progress->setText(text);
}

// ---- list -----------------------------------------------------------------------------------

void JobHistoryWindow::onListScanStarted(int totalDbFiles)
{
    m_dbTotal = totalDbFiles;
    m_dbRead = 0;
    m_jobsLoaded = 0;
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

void JobHistoryWindow::onListJobsChunk(QList<JobData> *chunk, QString dbFile)
{
    Q_UNUSED(dbFile)
    if (!chunk)
        return;
    m_list->setUpdatesEnabled(false);
    // The whole page as one insertion: a row at a time makes the view lay out its rows anew for
    // every card, which grows with the cards already listed.
    const int first = m_list->count();
    m_list->insertItems(first, QStringList(chunk->size(), QString()));
    for (qsizetype i = 0; i < chunk->size(); ++i)
        m_list->item(first + int(i))->setData(Qt::UserRole, QVariant::fromValue(chunk->at(i)));
    m_jobsLoaded += int(chunk->size());
    delete chunk;
    m_list->setUpdatesEnabled(true);
    updateProgressLabel();
    m_listLoader->resume();
}

void JobHistoryWindow::onListScanFinished(int totalJobsLoaded)
{
    showProgress(tr("%1 jobs loaded").arg(totalJobsLoaded));
}

void JobHistoryWindow::onListError(QString message)
{
    // No JobData: the card delegate draws it as a plain line of text, and a press opens nothing.
    auto *item = new QListWidgetItem(message);
    item->setForeground(QColor(0xff, 0x66, 0x66));
    item->setToolTip(message);
    item->setFlags(Qt::ItemIsEnabled);
    m_list->addItem(item);
}

void JobHistoryWindow::updateProgressLabel()
{
    if (m_labelTimer.isValid() && m_labelTimer.elapsed() < 100)
        return;
    m_labelTimer.restart();
    showProgress(tr("Reading %1/%2 databases \u2014 %3 jobs loaded")
                     .arg(m_dbRead)
                     .arg(m_dbTotal)
                     .arg(m_jobsLoaded));
}

// ---- one stored run -------------------------------------------------------------------------

void JobHistoryWindow::on_listWidget_itemPressed(QListWidgetItem *item)
{
    if (!item || !item->data(Qt::UserRole).canConvert<JobData>())
        return;
    const JobData job = item->data(Qt::UserRole).value<JobData>();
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
    m_executionsLoader->requestQuery(job.id, job.dbFile);
}

void JobHistoryWindow::onQueryStarted(int totalRows, CJob baseJob)
{
    Q_UNUSED(totalRows)
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    discardPending();
    // An error shown for an earlier press gives way to the list's own text.
    showProgress(m_progressText);

    m_pendingHost = analysishost::create(
        QStringLiteral("JobAnalysisDockWindow"), tr("Job Execution Analysis"), nullptr);
    const QString name = m_baseJob.getName();
    const QString time = QDateTime::fromMSecsSinceEpoch(m_baseJob.lastExecTime)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString exportBase = QStringLiteral("%1_%2").arg(name, time);
    exportBase.replace(QLatin1Char(':'), QLatin1Char('-'))
        .replace(QLatin1Char(' '), QLatin1Char('_'));
    RecordedDataServices::PlotTitles titles;
    titles.upperTitle = titles.upperBarText = QStringLiteral("%1 [%2]").arg(name, time);
    titles.lowerTitle = titles.lowerBarText = QStringLiteral("Unified: %1 [%2]").arg(name, time);
    titles.upperExportName = titles.lowerExportName = exportBase;
    if (m_services)
        m_pendingPlots = m_services->createStoredJobPlots(
            m_pendingHost, m_baseJob, m_baseJob.lastExecTime, titles);

    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryStarted - END");
    m_executionsLoader->resume();
}

void JobHistoryWindow::onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    if (chunk && m_pendingPlots)
        m_pendingPlots->feed(*chunk, chunkIndex);
    delete chunk;
    m_executionsLoader->resume();
}

void JobHistoryWindow::onQueryFinished(int totalRowsLoaded)
{
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - START");
    if (totalRowsLoaded <= 0 || !m_pendingHost) {
        discardPending();
        MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - END (no data)");
        return;
    }

    QMainWindow *host = m_pendingHost;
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
        connect(sub, &QObject::destroyed, host, [guarded]() {
            if (guarded)
                guarded->deleteLater();
        });
        sub->show();
        RecordedDataServices *services = m_services;
        QTimer::singleShot(100, host, [services, host]() { services->tuneDockHost(host); });
    } else {
        if (m_services)
            MLOG_WARN(JobHistoryWindowLog, "Failed to create MDI subwindow!");
        else
            MLOG_WARN(JobHistoryWindowLog, "No main window or MDI area available!");
        host->setAttribute(Qt::WA_DeleteOnClose);
        host->show();
    }
    MLOG_DEBUG(JobHistoryWindowLog, "JobHistoryWindow::onQueryFinished - END");
}

void JobHistoryWindow::onQueryError(QString message)
{
    MLOG_ERROR(JobHistoryWindowLog, QStringLiteral("JobHistoryWindow error: ") + message);
    m_progress->setStyleSheet(analysishost::errorStyleSheet());
    m_progress->setText(tr("Error: %1").arg(message));
}

void JobHistoryWindow::discardPending()
{
    delete m_pendingHost.data();
    m_pendingHost.clear();
    m_pendingPlots.clear();
}
