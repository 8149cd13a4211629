#include "shell/ui/windowmenu.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

WindowMenu::WindowMenu(QMdiArea *area, QWidget *parent)
    : QMenu(tr("&Window"), parent)
    , m_area(area)
{
    setObjectName(QStringLiteral("menuWindow"));
    connect(this, &QMenu::aboutToShow, this, &WindowMenu::refill);
    // Filled now as well, so that its entries exist before it is first opened.
    refill();
}

void WindowMenu::refill()
{
    clear();
    addAction(tr("&Tile"), m_area, &QMdiArea::tileSubWindows);
    addAction(tr("&Cascade"), m_area, &QMdiArea::cascadeSubWindows);
    const QList<QMdiSubWindow *> subs = m_area->subWindowList(QMdiArea::CreationOrder);
    if (!subs.isEmpty())
        addSeparator();
    int number = 0;
    for (QMdiSubWindow *sub : subs) {
        QString title = sub->windowTitle();
        if (title.isEmpty())
            title = sub->widget() ? sub->widget()->windowTitle() : QString();
        if (title.isEmpty())
            title = tr("(untitled)");
        ++number;
        // The first nine get a number key; a "&" in a title is shown, not taken as one.
        const QString text = (number <= 9 ? QStringLiteral("&%1 ").arg(number) : QString())
            + QString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction *entry = addAction(text);
        entry->setCheckable(true);
        entry->setChecked(sub == m_area->activeSubWindow());
        connect(entry, &QAction::triggered, this, [this, guarded = QPointer<QMdiSubWindow>(sub)] {
            if (!guarded)
                return;
            if (guarded->isMinimized() || guarded->isHidden())
                guarded->showNormal();
            // A child that went out of sight comes back to the top left.
            if (!m_area->viewport()->rect().intersects(guarded->geometry()))
                guarded->move(0, 0);
            m_area->setActiveSubWindow(guarded);
        });
    }
}
