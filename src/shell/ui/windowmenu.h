#pragma once
// The main window's "Window" menu: tile and cascade the children of the multiple-document area,
// and one entry per child, in creation order, that brings it to the front (and back into view when
// it was moved out of sight). Filled afresh each time it opens. GUI thread.

#include <QMenu>

class QMdiArea;

class WindowMenu : public QMenu
{
    Q_OBJECT

public:
    WindowMenu(QMdiArea *area, QWidget *parent);

    void refill();

private:
    QMdiArea *m_area;
};
