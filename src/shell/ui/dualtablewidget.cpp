/*
 * Builds two empty three-column tables, wraps each in a dock pane and docks one pane at the top
 * and one at the bottom of a manager that fills the widget. The tables and the manager stay
 * reachable through the accessors, so a caller can add rows later.
 */
#include "shell/ui/dualtablewidget.h"

#include "shell/ui/dockmanager.h"
#include "shell/ui/dockwidget.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QTableWidget *makeTable(const QStringList &headers)
{
    // Created without a parent; setWidget() on the dock pane takes the table over.
    auto *table = new QTableWidget(0, headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

} // namespace

DualTableWidget::DualTableWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);

    // The manager follows the widget's size; left without a layout it would keep its initial
    // size and hide the tables.
    m_dockManager = new dock::DockManager(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dockManager);

    using dock::DockManager;
    DockManager::setConfigFlag(DockManager::OpaqueSplitterResize, true);
    DockManager::setConfigFlag(DockManager::DragPreviewIsDynamic, false);
    DockManager::setConfigFlag(DockManager::DragPreviewShowsContentPixmap, false);
    DockManager::setConfigFlag(DockManager::DragPreviewHasWindowFrame, false);
    DockManager::setConfigFlag(DockManager::EqualSplitOnInsertion, true);
    DockManager::setConfigFlag(DockManager::AllTabsHaveCloseButton, false);
    // The combined value only adds its own bits. It contains neither 0x8 nor 0x400000, and both
    // stay set from the calls above.
    DockManager::setConfigFlag(DockManager::DefaultNonOpaqueConfig, true);

    m_topTable = makeTable({tr("Column 1"), tr("Column 2"), tr("Column 3")});
    m_bottomTable = makeTable({tr("Data A"), tr("Data B"), tr("Data C")});

    auto *topDock = new dock::DockWidget(tr("Top Table"));
    topDock->setWidget(m_topTable);
    m_dockManager->addDockWidget(dock::TopDockWidgetArea, topDock, nullptr, -1);

    auto *bottomDock = new dock::DockWidget(tr("Bottom Table"));
    bottomDock->setWidget(m_bottomTable);
    m_dockManager->addDockWidget(dock::BottomDockWidgetArea, bottomDock, nullptr, -1);

    // Keeps room for both panes, since they share the height.
    setMinimumSize(400, 300);
}
