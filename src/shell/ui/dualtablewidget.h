#pragma once
// Docking demonstration: two tables docked above and below each other. Also sets the process-wide
// docking flags for the non-opaque configuration. GUI thread.

#include <QWidget>

class QTableWidget;

namespace dock {
class DockManager;
}

class DualTableWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DualTableWidget(QWidget *parent = nullptr);

    dock::DockManager *dockManager() const { return m_dockManager; }
    QTableWidget *topTable() const { return m_topTable; }
    QTableWidget *bottomTable() const { return m_bottomTable; }

private:
    dock::DockManager *m_dockManager;
    QTableWidget *m_topTable;
    QTableWidget *m_bottomTable;
};
