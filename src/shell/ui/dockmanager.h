#pragma once
// A container that lays out dock::DockWidgets along its four sides, embeddable in any widget. Our
// own thin layer over QMainWindow offering the few docking calls the demo widgets use, plus the
// process-wide configuration flags, which are recorded but change nothing in Qt's own docks.
// GUI thread.

#include <QMainWindow>

namespace dock {

class DockWidget;
class DockAreaWidget;

enum DockWidgetArea {
    NoDockWidgetArea = 0x00,
    LeftDockWidgetArea = 0x01,
    RightDockWidgetArea = 0x02,
    TopDockWidgetArea = 0x04,
    BottomDockWidgetArea = 0x08
};

class DockManager : public QMainWindow
{
    Q_OBJECT

public:
    // The flags the demo widgets set; values as the docking library defines them.
    enum ConfigFlag : unsigned {
        OpaqueSplitterResize = 0x8,
        AllTabsHaveCloseButton = 0x80,
        DragPreviewIsDynamic = 0x400,
        DragPreviewShowsContentPixmap = 0x800,
        DragPreviewHasWindowFrame = 0x1000,
        EqualSplitOnInsertion = 0x400000,
        DefaultNonOpaqueConfig = 0x1004C823,
    };

    explicit DockManager(QWidget *parent = nullptr);

    // Docks widget on a side of the manager. targetArea and index are accepted for call
    // compatibility; a pane always joins the end of its side. Returns null (no area object here).
    DockAreaWidget *addDockWidget(DockWidgetArea area, DockWidget *widget,
        DockAreaWidget *targetArea = nullptr, int index = -1);

    // Process-wide: a flag set or cleared here holds for every manager created afterwards. A
    // combined value sets or clears all of its bits.
    static void setConfigFlag(ConfigFlag flag, bool on = true);
    static bool testConfigFlag(ConfigFlag flag);
    static unsigned configFlags();
    static void setConfigFlags(unsigned flags);

private:
    using QMainWindow::addDockWidget;
};

} // namespace dock
