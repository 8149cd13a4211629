/*
 * Names each pane after its title and inserts its content directly, whatever the mode.
 */
#include "shell/ui/dockwidget.h"

namespace dock {

DockWidget::DockWidget(const QString &title, QWidget *parent)
    : QDockWidget(title, parent)
{
    setObjectName(title);
}

void DockWidget::setWidget(QWidget *widget, InsertMode mode)
{
    Q_UNUSED(mode);
    QDockWidget::setWidget(widget);
}

} // namespace dock
