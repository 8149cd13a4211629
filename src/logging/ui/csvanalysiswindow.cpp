#include "logging/ui/csvanalysiswindow.h"

#include "core/morvalog.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/ui/analysishost.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const char *const CsvAnalysisWindowLog = "csvanalysis";
}

CsvAnalysisWindow::CsvAnalysisWindow(RecordedDataServices *services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::CsvAnalysisWindow - START");
    setWindowTitle(tr("CSV Analysis"));
    resize(800, 600);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setMinimumSize(600, 400);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setAutoFillBackground(true);
    showStatus(tr("Loading CSV..."), analysishost::progressStyleSheet());
    m_layout->addWidget(m_status);

    m_loader = std::make_unique<CsvJobExecutionsLoader>();
    connect(m_loader.get(), &CsvJobExecutionsLoader::queryStarted, this,
        &CsvAnalysisWindow::onQueryStarted);
    connect(m_loader.get(), &CsvJobExecutionsLoader::chunkReady, this,
        &CsvAnalysisWindow::onChunkReady);
    connect(m_loader.get(), &CsvJobExecutionsLoader::queryFinished, this,
        &CsvAnalysisWindow::onQueryFinished);
    connect(m_loader.get(), &CsvJobExecutionsLoader::error, this, &CsvAnalysisWindow::onError);
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::CsvAnalysisWindow - END");
}

CsvAnalysisWindow::~CsvAnalysisWindow()
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::~CsvAnalysisWindow - START");
    // A chunk still travelling to this window is freed by the loader when its hand-over finds the
    // loader gone.
    m_loader->cancel();
    m_loader.reset();
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::~CsvAnalysisWindow - END");
}

void CsvAnalysisWindow::showStatus(const QString &text, const QString &styleSheet)
{
    m_status->setStyleSheet(styleSheet);
    m_status->setText(text);
    if (m_layout->indexOf(m_status) < 0)
        m_layout->insertWidget(0, m_status);
    m_status->show();
}

void CsvAnalysisWindow::loadCsv(const QString &path)
{
    MLOG_INFO(CsvAnalysisWindowLog, QStringLiteral("Loading CSV: ") + path);
    m_status->setText(tr("Loading %1...").arg(QFileInfo(path).fileName()));
    m_loader->startLoading(path);
}

void CsvAnalysisWindow::onQueryStarted(int totalRows, CJob baseJob)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    delete m_host.data();
    m_host.clear();
    m_plots.clear();
    m_status->setText(tr("Loading %1 rows...").arg(totalRows));

    m_host
        = analysishost::create(QStringLiteral("CsvAnalysisDockWindow"), tr("CSV Analysis"), this);
    QString title = m_baseJob.getName();
    if (title.isEmpty())
        title = QStringLiteral("CSV Data");
    RecordedDataServices::PlotTitles titles;
    titles.upperTitle = titles.upperBarText = QStringLiteral("%1 [Line Strip]").arg(title);
    titles.upperExportName = title + QStringLiteral("_ls");
    titles.lowerTitle = titles.lowerBarText = QStringLiteral("%1 [Unified]").arg(title);
    titles.lowerExportName = title + QStringLiteral("_ulp");
    if (m_services)
        m_plots
            = m_services->createStoredJobPlots(m_host, m_baseJob, m_baseJob.lastExecTime, titles);

    m_layout->removeWidget(m_status);
    m_status->hide();
    m_layout->addWidget(m_host);
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryStarted - END");
    m_loader->chunkConsumed();
}

void CsvAnalysisWindow::onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks)
{
    Q_UNUSED(totalChunks)
    if (chunk && m_plots)
        m_plots->feed(*chunk, chunkIndex);
    delete chunk;
    m_loader->chunkConsumed();
}

void CsvAnalysisWindow::onQueryFinished(int totalRowsLoaded)
{
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - START");
    if (totalRowsLoaded <= 0) {
        showStatus(tr("No data loaded."), analysishost::progressStyleSheet());
        MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - END (no data)");
        return;
    }
    if (m_host && m_services) {
        QPointer<QMainWindow> host = m_host;
        RecordedDataServices *services = m_services;
        QTimer::singleShot(100, this, [services, host]() {
            if (host)
                services->tuneDockHost(host);
        });
    }
    MLOG_DEBUG(CsvAnalysisWindowLog, "CsvAnalysisWindow::onQueryFinished - END");
}

void CsvAnalysisWindow::onError(QString message)
{
    qWarning() << "CsvAnalysisWindow error:" << message;
    MLOG_ERROR(CsvAnalysisWindowLog, QStringLiteral("CsvAnalysisWindow error: ") + message);
    showStatus(tr("Error: %1").arg(message), analysishost::errorStyleSheet());
    // Window-modal without a nested event loop, so a load error never blocks the caller.
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("CSV Load Error"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
