#pragma once
// Docking demonstration: a job list, job details and a log pane docked around one window.
// GUI thread.

#include <QWidget>

class QStringListModel;

namespace dock {
class DockManager;
}

class DockHostWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DockHostWindow(QWidget *parent = nullptr);

    dock::DockManager *dockManager() const { return m_dockManager; }

private:
    dock::DockManager *m_dockManager;
    QStringListModel *m_jobModel;
};
