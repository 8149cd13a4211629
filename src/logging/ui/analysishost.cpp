#include "logging/ui/analysishost.h"

#include <QMainWindow>

namespace analysishost {

QMainWindow *create(const QString &objectName, const QString &title, QWidget *parent)
{
    auto *host = new QMainWindow(parent);
    // QMainWindow makes itself a top-level window even with a parent; this one is embedded in its
    // window (or its sub-window), so its plots stay inside it, are clipped by it and move with it.
    host->setWindowFlags(Qt::Widget);
    // As a window it filled its background; as a child nothing would paint between its docks, and
    // its separators would keep what was drawn there before the docks last moved.
    host->setAutoFillBackground(true);
    host->setObjectName(objectName);
    host->setWindowTitle(title);
    host->setMinimumSize(600, 400);
    host->setDockNestingEnabled(true);
    host->setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks
        | QMainWindow::GroupedDragging);
    return host;
}

const QString &errorStyleSheet()
{
    static const QString sheet
        = QStringLiteral("QLabel { background: #3a1a1a; color: #ff6666; padding: 4px 8px; }");
    return sheet;
}

const QString &progressStyleSheet()
{
    static const QString sheet
        = QStringLiteral("QLabel { background: #1a1a1a; color: #ddd; padding: 4px 8px; }");
    return sheet;
}

} // namespace analysishost
