#pragma once
// The Tools menu's "Browser Pages": one entry a page the program ships in www/ beside it, each
// opened through the page launcher (which hands the page its WebSocket port and token); an entry
// whose page is missing stays disabled and says so. The job control page keeps its own action,
// moved in here. GUI thread.

#include <QMenu>

#include <functional>

class QAction;
class QStatusBar;

class BrowserPagesMenu : public QMenu
{
    Q_OBJECT

public:
    // openPage opens a page file in the browser and answers whether it could.
    BrowserPagesMenu(QAction *jobControl, std::function<bool(const QString &path)> openPage,
        QStatusBar *status, QWidget *parent);
};
