#include "shell/ui/dockmanager.h"

#include "shell/ui/dockwidget.h"

#include <atomic>

namespace dock {

namespace {

std::atomic<unsigned> g_configFlags{0};

Qt::DockWidgetArea toQt(DockWidgetArea area)
{
    switch (area) {
    case LeftDockWidgetArea:
        return Qt::LeftDockWidgetArea;
    case RightDockWidgetArea:
        return Qt::RightDockWidgetArea;
    case TopDockWidgetArea:
        return Qt::TopDockWidgetArea;
    case BottomDockWidgetArea:
        return Qt::BottomDockWidgetArea;
    case NoDockWidgetArea:
        break;
    }
    return Qt::LeftDockWidgetArea;
}

} // namespace

DockManager::DockManager(QWidget *parent)
    : QMainWindow(parent)
{
    // QMainWindow always makes itself a top-level window; the manager is embedded in its parent.
    setWindowFlags(Qt::Widget);
    setDockNestingEnabled(true);
}

DockAreaWidget *DockManager::addDockWidget(
    DockWidgetArea area, DockWidget *widget, DockAreaWidget *targetArea, int index)
{
    Q_UNUSED(targetArea);
    Q_UNUSED(index);
    if (!widget)
        return nullptr;
    QMainWindow::addDockWidget(toQt(area), widget);
    return nullptr;
}

void DockManager::setConfigFlag(ConfigFlag flag, bool on)
{
    if (on)
        g_configFlags.fetch_or(flag);
    else
        g_configFlags.fetch_and(~static_cast<unsigned>(flag));
}

bool DockManager::testConfigFlag(ConfigFlag flag)
{
    return (g_configFlags.load() & flag) == flag;
}

unsigned DockManager::configFlags()
{
    return g_configFlags.load();
}

void DockManager::setConfigFlags(unsigned flags)
{
    g_configFlags.store(flags);
}

} // namespace dock
