/*
 * Shows a CSV log while it is still loading and makes it playable afterwards. loadCsv() resets the
 * state of the last load and starts the loader, whose signals drive the rest: onQueryStarted()
 * builds the dock host, plots and player bar, each chunk goes through feedChunk() to the plots in
 * pieces, and onQueryFinished() starts the player. The loader is paced by chunkConsumed(), called
 * once when the plots are set up and again after each chunk is fed. An error or an empty log ends
 * the load with loadFinished(0).
 */
#include "logging/ui/csvanalysiswindow.h"

#include "core/morvalog.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/csvlogexport.h"
#include "logging/csvlogstretchreader.h"
#include "logging/csvplayedlog.h"
#include "logging/chunkscheduler.h"
#include "logging/ui/analysishost.h"
#include "logging/ui/logplayerbar.h"
#include "logging/ui/logplayerthread.h"
#include "logging/ui/logtimeline.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/scatterwindow.h"
#include "logging/ui/storedjobplots.h"

#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const char *const CsvAnalysisWindowLog = "csvanalysis";
}

// Builds the widgets and connects the loader, but loads nothing. The dock host and the player bar
// do not exist until onQueryStarted(), so code that runs earlier has to expect null for both.
CsvAnalysisWindow::CsvAnalysisWindow(RecordedDataServices *services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::CsvAnalysisWindow - START");
    setWindowTitle(tr("CSV Analysis"));
    resize(800, 600);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setMinimumSize(600, 400);
    // Its own background between its rows: a gap its children leave (the layout's spacing above
    // the player) would otherwise keep whatever was on the screen there, such as a plot's picture
    // from before the window was maximised.
    setAutoFillBackground(true);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setAutoFillBackground(true);
    showStatus(tr("Loading CSV..."), analysishost::progressStyleSheet());
    m_layout->addWidget(m_status);

    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("csvLoadProgress"));
    m_progressRow->setAutoFillBackground(true);
    m_progressRow->setStyleSheet(analysishost::progressStyleSheet());
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(4, 2, 4, 2);
    m_progressText = new QLabel(m_progressRow);
    m_cancel = new QPushButton(tr("Cancel"), m_progressRow);
    progressLayout->addWidget(m_progressText, 1);
    progressLayout->addWidget(m_cancel);
    m_progressRow->hide();
    m_layout->addWidget(m_progressRow);
    // Lines about the log above the plots, each hidden until it has something to say.
    const auto noteLine = [this](const char *name, bool error) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setWordWrap(true);
        label->setContentsMargins(4, 2, 4, 2);
        if (error)
            label->setStyleSheet(analysishost::errorStyleSheet());
        label->hide();
        m_layout->addWidget(label);
        return label;
    };
    m_textColumns = noteLine("csvTextColumns", false);
    m_skippedRows = noteLine("csvSkippedRows", true);
    m_encodingNote = noteLine("csvEncodingNote", true);
    connect(m_cancel, &QPushButton::clicked, this, &CsvAnalysisWindow::cancelLoad);

    // The budget goes from milliseconds to nanoseconds: 8 * 1000000 = 8000000.
    m_feeder = new ChunkScheduler(FeedBudgetMs * 1000000, this);
    m_loader = std::make_unique<CsvJobExecutionsLoader>();
    m_loader->setRowsByColumn(true);
    // onQueryStarted() looks at the reader once, when it makes the plots; one that came later
    // would not reach them.
    connect(m_loader.get(), &CsvJobExecutionsLoader::stretchReaderReady, this,
        [this](std::shared_ptr<const CsvLogStretchReader> reader) {
            m_stretchReader = std::move(reader);
        });
    connect(
        m_loader.get(), &CsvJobExecutionsLoader::jobsNamed, this, &CsvAnalysisWindow::onJobsNamed);
    connect(m_loader.get(), &CsvJobExecutionsLoader::textColumnsFound, this,
        &CsvAnalysisWindow::onTextColumnsFound);
    connect(m_loader.get(), &CsvJobExecutionsLoader::linesSkipped, this,
        &CsvAnalysisWindow::onLinesSkipped);
    connect(m_loader.get(), &CsvJobExecutionsLoader::encodingNoted, m_encodingNote,
        [this](const QString &note) {
            m_encodingNote->setText(note);
            m_encodingNote->show();
        });
    connect(m_loader.get(), &CsvJobExecutionsLoader::queryStarted, this,
        &CsvAnalysisWindow::onQueryStarted);
    // Chunks of jobs and rows by column have a signal each, but both end in feedChunk(), which
    // treats them alike.
    connect(m_loader.get(), &CsvJobExecutionsLoader::chunkReady, this,
        &CsvAnalysisWindow::onChunkReady);
    connect(
        m_loader.get(), &CsvJobExecutionsLoader::rowsReady, this, &CsvAnalysisWindow::onRowsReady);
    connect(m_loader.get(), &CsvJobExecutionsLoader::queryFinished, this,
        &CsvAnalysisWindow::onQueryFinished);
    connect(m_loader.get(), &CsvJobExecutionsLoader::error, this, &CsvAnalysisWindow::onError);
    connect(
        m_loader.get(), &CsvJobExecutionsLoader::progress, this, &CsvAnalysisWindow::onProgress);
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::CsvAnalysisWindow - END");
}

// The feeder holds a callback with a raw pointer to the loader (see feedChunk), so it is cancelled
// before the loader is destroyed. The player is stopped here while its bar still exists, since
// child widgets go only in the base destructor.
CsvAnalysisWindow::~CsvAnalysisWindow()
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::~CsvAnalysisWindow - START");
    // A chunk still travelling to this window is freed by the loader when its hand-over finds the
    // loader gone; one still in pieces goes with the pieces.
    m_feeder->cancel();
    m_loader->cancel();
    m_loader.reset();
    stopPlayer();
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::~CsvAnalysisWindow - END");
}

// onQueryStarted() takes the label out of the layout once there are plots. A later message, such
// as an error, therefore puts it back at the top first.
void CsvAnalysisWindow::showStatus(const QString &text, const QString &styleSheet)
{
    m_status->setStyleSheet(styleSheet);
    m_status->setText(text);
    if (m_layout->indexOf(m_status) < 0)
        m_layout->insertWidget(0, m_status);
    m_status->show();
}

// The plots of an earlier log stay until onQueryStarted() replaces them, but their player stops at
// once. The stretch reader is dropped so that the new plots cannot be given one that reads the old
// log.
void CsvAnalysisWindow::loadCsv(const QString &path)
{
    MLOG_INFO(CsvAnalysisWindowLog, QStringLiteral("Loading CSV: ") + path);
    m_status->setText(tr("Loading %1...").arg(QFileInfo(path).fileName()));
    m_cancelled = false;
    m_totalRows = 0;
    m_path = path;
    stopPlayer();
    m_stretchReader.reset();
    m_skippedRows->hide();
    m_encodingNote->hide();
    m_progressText->setText(tr("Reading %1...").arg(QFileInfo(path).fileName()));
    m_cancel->setEnabled(true);
    m_progressRow->show();
    m_loadClock.start();
    m_loader->startLoading(path);
}

// Only asks the loader to stop. The flag lets onQueryFinished() report the load as cancelled
// instead of complete, and the disabled button prevents a second request.
void CsvAnalysisWindow::cancelLoad()
{
    m_cancelled = true;
    m_cancel->setEnabled(false);
    m_loader->cancel();
}

bool CsvAnalysisWindow::isLoading() const
{
    return m_loader->isRunning();
}

qint64 CsvAnalysisWindow::chunkCells() const
{
    return m_loader->chunkCells();
}

void CsvAnalysisWindow::onProgress(qint64 rowsRead, qint64 bytesRead, qint64 totalBytes)
{
    // At least 1 ms is assumed, so the first report cannot divide by zero. The rate is the average
    // since the load began: 50000 rows after 2500 ms give 20000 rows/s.
    const double seconds = std::max<qint64>(m_loadClock.elapsed(), 1) / 1000.0;
    m_progressText->setText(tr("%1 of %2 rows, %3 of %4 MB, %5 rows/s")
                                .arg(rowsRead)
                                .arg(m_totalRows)
                                .arg(bytesRead / 1e6, 0, 'f', 1)
                                .arg(totalBytes / 1e6, 0, 'f', 1)
                                .arg(qint64(rowsRead / seconds)));
    emit loadProgress(rowsRead, bytesRead, totalBytes);
}

// Kept for onQueryStarted(), which joins the names into the plot titles. Without any, the title
// falls back to the name of the base job, and then to "CSV Data".
void CsvAnalysisWindow::onJobsNamed(QStringList names)
{
    m_jobNames = names;
}

void CsvAnalysisWindow::onTextColumnsFound(QStringList columns)
{
    // A status word drawn as a line at 0 would mislead; it is named here instead.
    m_textColumns->setText(columns.isEmpty()
            ? QString()
            : tr("Text, not drawn: %1").arg(columns.join(QStringLiteral(", "))));
    m_textColumns->setVisible(!columns.isEmpty());
}

void CsvAnalysisWindow::onLinesSkipped(int count, int firstLine, QString reason)
{
    // The plots simply lack these rows; without this line a user would take the log for whole.
    const QString where = reason.isEmpty() ? tr("line %1").arg(firstLine)
                                           : tr("line %1: %2").arg(firstLine).arg(reason);
    m_skippedRows->setText(count == 1
            ? tr("1 row of the log could not be read and is not shown (%1).").arg(where)
            : tr("%1 rows of the log could not be read and are not shown (the first at %2).")
                  .arg(count)
                  .arg(where));
    m_skippedRows->show();
    // The label does not say which log it speaks of, so the entry puts the path in front.
    MLOG_WARN(CsvAnalysisWindowLog,
        QStringLiteral("%1: %2").arg(m_path, m_skippedRows->text()));
}

void CsvAnalysisWindow::onQueryStarted(int totalRows, CJob baseJob)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    // The old host is deleted before a new one is made, so loading a second log replaces it
    // instead of stacking another one in the window.
    delete m_host.data();
    m_host.clear();
    m_plots.clear();
    m_status->setText(tr("Loading %1 rows...").arg(totalRows));
    m_totalRows = totalRows;

    m_host
        = analysishost::create(QStringLiteral("CsvAnalysisDockWindow"), tr("CSV Analysis"), this);
    // The plots show every job of the log, so their titles name every one; the export files are
    // named after the first.
    QString first = m_baseJob.getName();
    if (first.isEmpty())
        first = QStringLiteral("CSV Data");
    const QString title = m_jobNames.isEmpty() ? first : m_jobNames.join(QStringLiteral(", "));
    RecordedDataServices::PlotTitles titles;
    titles.upperTitle = titles.upperBarText = QStringLiteral("%1 [Line Strip]").arg(title);
    titles.upperExportName = first + QStringLiteral("_ls");
    titles.lowerTitle = titles.lowerBarText = QStringLiteral("%1 [Unified]").arg(title);
    // The log's path and origin are captured by value. An export started after another loadCsv()
    // has changed m_path still writes the log its plots show.
    titles.lowerExportName = first + QStringLiteral("_ulp");
    // The docks' exports write every row of the log, read from it again, not what the plots kept.
    titles.exportAllRows
        = [log = m_path, origin = m_baseJob.lastExecTime](const QString &path, QString *error) {
              return CsvLogExport::write(log, origin, path, nullptr, error);
          };
    // The captured shared pointer keeps the reader alive for these plots even after loadCsv() has
    // reset m_stretchReader. Without a reader, readStretch stays unset.
    if (m_stretchReader)
        titles.readStretch = [reader = m_stretchReader](qint64 key, qint64 fromMs, qint64 toMs,
                                 std::size_t maxRows, std::size_t buckets, RecordedRows *rows,
                                 QString *error, const std::function<bool()> &cancelled) {
            return reader->read(key, fromMs, toMs, maxRows, buckets, rows, error, cancelled);
        };
    if (m_services)
        m_plots
            = m_services->createStoredJobPlots(m_host, m_baseJob, m_baseJob.lastExecTime, titles);
    ScatterWindow::addOpener(
        m_host, m_services, [log = m_path] { return ScatterWindow::forCsvLog(log); });
    if (m_plots)
        m_plots->setTimeBase(m_path);

    m_layout->removeWidget(m_status);
    m_status->hide();
    // The host takes the place of the progress row and pushes that row and the note lines down;
    // the player bar then goes between the host and the row.
    m_layout->insertWidget(m_layout->indexOf(m_progressRow), m_host);
    delete m_playerBar;
    m_playerBar = new LogPlayerBar(this);
    m_playerBar->installKeys(this);
    m_layout->insertWidget(m_layout->indexOf(m_host) + 1, m_playerBar);
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryStarted - END");
    // Lets the loader go on to its first chunk. This comes last because the chunk handlers need
    // the plots and the player bar in place.
    m_loader->chunkConsumed();
}

void CsvAnalysisWindow::onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    feedChunk(chunk, chunkIndex);
}

void CsvAnalysisWindow::onRowsReady(RecordedRows *rows, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    if (rows && !rows->isEmpty() && m_playerBar)
        m_playerBar->timeline()->addRows(*rows);
    // feedChunk() takes ownership and may free the rows, so the timeline has to read them before
    // this call.
    feedChunk(rows, chunkIndex);
}

// Takes ownership of the chunk. The new chunk size set at index 0 applies to the chunks the loader
// has yet to build, not to this one.
template <typename Chunk> void CsvAnalysisWindow::feedChunk(Chunk *chunk, int chunkIndex)
{
    // The loader's first chunk is small; the pieces then cut the later ones, which may be large.
    if (chunkIndex == 0)
        m_loader->setChunkCells(CsvJobExecutionsLoader::MaxChunkCells);
    // The pieces share the chunk through this pointer, and it is freed when the last holder lets
    // go.
    std::shared_ptr<const Chunk> owned(chunk);
    // The loader hears of the chunk only once its pieces are through, so chunks do not pile up
    // when the plots are slower than the file is read.
    StoredJobPlots::feedInPieces(*m_feeder, m_plots, owned, chunkIndex,
        [loader = m_loader.get()] { loader->chunkConsumed(); });
}

// Also ends a cancelled load: the progress row then stays to show how many rows arrived, while a
// complete load hides it. Rows read before the cancelling can still be played.
void CsvAnalysisWindow::onQueryFinished(int totalRowsLoaded)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - START");
    if (m_cancelled) {
        m_progressText->setText(
            tr("Cancelled: %1 of %2 rows shown").arg(totalRowsLoaded).arg(m_totalRows));
        m_cancel->setEnabled(false);
    } else {
        m_progressRow->hide();
    }
    if (totalRowsLoaded <= 0) {
        showStatus(tr("No data loaded."), analysishost::progressStyleSheet());
        MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - END (no data)");
        emit loadFinished(0);
        return;
    }
    if (m_host && m_services) {
        // Another load may replace the host within these 100 ms, so the timer checks a guarded
        // pointer. With the window as its context, the timer does not fire after the window is
        // gone.
        QPointer<QMainWindow> host = m_host;
        RecordedDataServices *services = m_services;
        QTimer::singleShot(100, this, [services, host]() {
            if (host)
                services->tuneDockHost(host);
        });
    }
    startPlayer();
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - END");
    emit loadFinished(totalRowsLoaded);
}

// Ends the load for listeners as well: open() returns at once, so loadFinished(0) goes out while
// the message box is still on the screen. The box deletes itself when closed.
void CsvAnalysisWindow::onError(QString message)
{
    qWarning() << "CsvAnalysisWindow error:" << message;
    MLOG_ERROR(CsvAnalysisWindowLog, QStringLiteral("CsvAnalysisWindow error: ") + message);
    showStatus(tr("Error: %1").arg(message), analysishost::errorStyleSheet());
    m_progressRow->hide();
    // Window-modal without a nested event loop, so a load error never blocks the caller.
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("CSV Load Error"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    emit loadFinished(0);
}

// Does nothing before the first onQueryStarted(), as there is no bar yet. An earlier player is
// stopped first, so no more than one exists. The new one becomes a child of the bar and reads the
// log through a CsvPlayedLog of its own.
void CsvAnalysisWindow::startPlayer()
{
    if (!m_playerBar || m_path.isEmpty())
        return;
    stopPlayer();
    m_player = new LogPlayerThread(std::make_unique<CsvPlayedLog>(m_path), m_playerBar);
}

// The bar lets go of the player before it is deleted, so it never holds a dangling pointer.
// Deleting the player also nulls the guarded m_player, which makes a repeated call harmless.
void CsvAnalysisWindow::stopPlayer()
{
    if (!m_player)
        return;
    if (m_playerBar)
        m_playerBar->setPlayer(nullptr);
    delete m_player.data();
}
