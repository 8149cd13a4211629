#include "core/ui/statswindow.h"

#include "core/jobqueue.h"
#include "core/jobqueuetablemodel.h"
#include "core/statsregistry.h"
#include "core/statstablemodel.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace morva {

namespace {

void configureTable(QTableView *view, int stretchColumn)
{
    view->setSortingEnabled(false);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->verticalHeader()->hide();
}

// Columns sized to their contents are fitted when a model resets, not when rows arrive in a table
// already on screen or values change in place, which is how both tables update: fit them again
// after each update, or the first rows keep the widths of the empty table's headers.
void fitColumns(QTableView *view)
{
    QMetaObject::invokeMethod(view->horizontalHeader(), "resizeSections");
}

} // namespace

StatsWindow::StatsWindow(QWidget *parent)
    : QWidget(parent)
    , m_model(new StatsTableModel(this))
    , m_view(new QTableView(this))
    , m_pauseButton(new QPushButton(QStringLiteral("Pause"), this))
    , m_intervalCombo(new QComboBox(this))
    , m_countLabel(new QLabel(QStringLiteral("0 metrics"), this))
    , m_watcher(new QFutureWatcher<QList<MetricSnapshot>>(this))
    , m_jobModel(new JobQueueTableModel(this))
    , m_jobView(new QTableView(this))
    , m_jobCountLabel(new QLabel(QStringLiteral("0 jobs in queue"), this))
{
    setWindowTitle(QStringLiteral("Morva Stats"));
    resize(1200, 700);
    m_view->setObjectName(QStringLiteral("metricsView"));
    m_jobView->setObjectName(QStringLiteral("jobQueueView"));
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_intervalCombo->setObjectName(QStringLiteral("intervalCombo"));
    m_countLabel->setObjectName(QStringLiteral("metricCountLabel"));
    m_jobCountLabel->setObjectName(QStringLiteral("jobCountLabel"));

    m_view->setModel(m_model);
    configureTable(m_view, StatsTableModel::Age);

    m_intervalCombo->addItem(QStringLiteral("500 ms"), 500);
    m_intervalCombo->addItem(QStringLiteral("1 s"), 1000);
    m_intervalCombo->addItem(QStringLiteral("2 s"), 2000);
    m_intervalCombo->addItem(QStringLiteral("5 s"), 5000);
    m_intervalCombo->setCurrentIndex(2);
    m_pauseButton->setCheckable(true);

    auto *topRow = new QHBoxLayout;
    topRow->addWidget(new QLabel(QStringLiteral("Refresh:"), this));
    topRow->addWidget(m_intervalCombo);
    topRow->addWidget(m_pauseButton);
    topRow->addWidget(m_countLabel);
    topRow->addStretch();
    auto *metricsContainer = new QWidget(this);
    auto *metricsLayout = new QVBoxLayout(metricsContainer);
    metricsLayout->setContentsMargins(0, 0, 0, 0);
    metricsLayout->addLayout(topRow);
    metricsLayout->addWidget(m_view, 1);

    m_jobView->setModel(m_jobModel);
    configureTable(m_jobView, JobQueueTableModel::LastExec);
    auto *jobRow = new QHBoxLayout;
    jobRow->addWidget(new QLabel(QStringLiteral("Job Queue:"), this));
    jobRow->addWidget(m_jobCountLabel);
    jobRow->addStretch();
    auto *jobContainer = new QWidget(this);
    auto *jobLayout = new QVBoxLayout(jobContainer);
    jobLayout->setContentsMargins(0, 0, 0, 0);
    jobLayout->addLayout(jobRow);
    jobLayout->addWidget(m_jobView);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(metricsContainer, 2);
    layout->addWidget(jobContainer, 1);

    connect(m_pauseButton, &QPushButton::toggled, this, &StatsWindow::onPauseToggled);
    connect(
        m_intervalCombo, &QComboBox::currentIndexChanged, this, &StatsWindow::onIntervalChanged);
    connect(m_watcher, &QFutureWatcher<QList<MetricSnapshot>>::finished, this,
        &StatsWindow::onSnapshotReady);
    StatsRegistry *registry = StatsRegistry::instance();
    connect(registry, &StatsRegistry::metricsUpdated, this, &StatsWindow::refresh);

    registry->acquire();
    // The combo shows "2 s"; make the registry tick at what the window shows.
    onIntervalChanged(m_intervalCombo->currentIndex());
    refresh();
    refreshJobQueue();
}

StatsWindow::~StatsWindow()
{
    StatsRegistry::instance()->release();
    // A snapshot still running finishes on its pool thread; nobody looks at its result.
    m_watcher->disconnect();
    m_watcher->cancel();
}

void StatsWindow::refresh()
{
    if (m_paused || m_pending)
        return;
    m_pending = true;
    m_watcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [] { return StatsRegistry::instance()->snapshotAll(); }));
}

void StatsWindow::onSnapshotReady()
{
    m_pending = false;
    if (m_paused || isHidden() || isMinimized())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_lastUpdate != 0 && now - m_lastUpdate < 1000)
        return;
    m_lastUpdate = now;
    const QList<MetricSnapshot> snapshots = m_watcher->result();
    m_model->setSnapshots(snapshots);
    fitColumns(m_view);
    m_countLabel->setText(QStringLiteral("%1 metrics").arg(snapshots.size()));
    refreshJobQueue();
}

void StatsWindow::onPauseToggled(bool paused)
{
    m_paused = paused;
    m_pauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (!paused)
        refresh();
}

void StatsWindow::onIntervalChanged(int index)
{
    StatsRegistry::instance()->setInterval(m_intervalCombo->itemData(index).toInt());
}

void StatsWindow::refreshJobQueue()
{
    const QList<CJob> jobs = JobQueue::instance()->getJobs();
    m_jobModel->setJobs(jobs);
    fitColumns(m_jobView);
    m_jobCountLabel->setText(QStringLiteral("%1 jobs in queue").arg(jobs.size()));
}

} // namespace morva
