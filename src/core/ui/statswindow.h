#pragma once
// The statistics window: the runtime metrics, one row per name, and the jobs in the job queue,
// refreshed at most once a second. While open it watches the statistics registry, so metrics
// record at all. Lives on the GUI thread; snapshots are computed on the global thread pool.

#include "core/metricsnapshot.h"

#include <QFutureWatcher>
#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace morva {

class JobQueueTableModel;
class StatsTableModel;

class StatsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StatsWindow(QWidget *parent = nullptr);
    ~StatsWindow() override;

public slots:
    void refresh();
    void onSnapshotReady();
    void onPauseToggled(bool paused);
    void onIntervalChanged(int index);
    void refreshJobQueue();

private:
    StatsTableModel *m_model;
    QTableView *m_view;
    QPushButton *m_pauseButton;
    QComboBox *m_intervalCombo;
    QLabel *m_countLabel;
    bool m_paused = false;
    QFutureWatcher<QList<MetricSnapshot>> *m_watcher;
    bool m_pending = false;
    qint64 m_lastUpdate = 0;
    JobQueueTableModel *m_jobModel;
    QTableView *m_jobView;
    QLabel *m_jobCountLabel;
};

} // namespace morva
