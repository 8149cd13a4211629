#pragma once
// A dockable pane of a dock::DockManager: a titled QDockWidget holding one content widget. Part
// of our small stand-in for the docking calls the demo widgets need. GUI thread.

#include <QDockWidget>
#include <QString>

namespace dock {

class DockWidget : public QDockWidget
{
    Q_OBJECT

public:
    enum InsertMode { AutoScrollArea, ForceScrollArea, ForceNoScrollArea };

    // The title is also the object name, so panes can be found by it.
    explicit DockWidget(const QString &title, QWidget *parent = nullptr);

    // The mode is accepted for call compatibility; the content is always inserted as it is.
    void setWidget(QWidget *widget, InsertMode mode = AutoScrollArea);
};

} // namespace dock
