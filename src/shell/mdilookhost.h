#pragma once
// What the theme dialog needs of the main window while it previews or restores a look: the
// background of the multiple-document area and a re-polish of its sub-windows. MainWindow
// implements it; GUI thread only.

class MdiLookHost
{
public:
    virtual ~MdiLookHost() = default;

    // Paint the multiple-document area's background from the current colour theme (true) or black.
    virtual void setMdiAreaBackground(bool fromTheme) = 0;
    // Unpolish and polish every sub-window after a style change.
    virtual void repolishSubWindows() = 0;
};
