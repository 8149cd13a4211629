// The frameless sub-window chrome: title bar buttons, dragging and double-click, the eight resize
// handles with their minimum size, the active state in a multiple-document area, and the two
// docking demonstrations on our dock manager.

#include "shell/ui/dockhostwindow.h"
#include "shell/ui/dockmanager.h"
#include "shell/ui/dockwidget.h"
#include "shell/ui/dualtablewidget.h"
#include "shell/ui/morvasubwindow.h"
#include "shell/ui/morvatitlebar.h"
#include "shell/ui/resizehandle.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

namespace {

// Checks the sub-window chrome and the docking windows by building real widgets, acting on them
// and comparing what they report afterwards. Synthetic mouse input runs through one path: the drag
// helper picks a global start point, sendMouse turns each global point into a local event, and the
// widget has handled it by the time the call returns. Geometry can therefore be compared straight
// after a drag, while results that depend on layout, deletion or activation are polled with the
// QTRY macros. Each test creates its own windows, so they share no fields, but the dock manager's
// configuration flags are static and outlive a single test.
class ZeroTitleBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Only the title bar height is forced to 0; other metrics still come from the base style,
        // so the rest of the bar is measured as usual.
        if (metric == PM_TitleBarHeight)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Takes a global position because the widgets under test move while they are being dragged.
// sendEvent delivers synchronously, so the target's handler has finished when this returns.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
    const QPoint &global)
{
    // Worked out anew for each event: once a drag has moved the target, the same global point maps
    // to a different local one.
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses on handle, moves by delta and releases, all with the given button.
void drag(QWidget *handle, const QPoint &delta, Qt::MouseButton button = Qt::LeftButton)
{
    // Read once, before the press. The handle may move with its edge during the drag, so asking
    // again later would shift the remaining points.
    const QPoint start = handle->mapToGlobal(handle->rect().center());
    sendMouse(handle, QEvent::MouseButtonPress, button, button, start);
    // A move has no triggering button, hence NoButton, while the held one is passed in the buttons
    // mask. Going through the halfway point catches a handler that adds up offsets from the press:
    // for a delta of 40 it would arrive at 20 + 40 = 60.
    sendMouse(handle, QEvent::MouseMove, Qt::NoButton, button, start + delta / 2);
    sendMouse(handle, QEvent::MouseMove, Qt::NoButton, button, start + delta);
    sendMouse(handle, QEvent::MouseButtonRelease, button, Qt::NoButton, start + delta);
}

// Searches by edge instead of by index, so callers don't depend on the order of the list. Returns
// null when no handle has that edge; the callers dereference the result unchecked, which relies on
// the eight edges that handleLayout verifies.
ResizeHandle *handleOf(MorvaSubWindow &window, ResizeHandle::Edge edge)
{
    for (ResizeHandle *handle : window.resizeHandles()) {
        if (handle->edge() == edge)
            return handle;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after.
class tst_MorvaSubWindow : public QObject
{
    Q_OBJECT

private slots:
    void titleBarLook()
    {
        MorvaSubWindow window;
        MorvaTitleBar *bar = window.titleBar();
        QVERIFY(bar);
        // A new bar starts out active, before any area has had a say; activeStateFollowsTheArea
        // shows that a window outside an area loses this state once it is updated.
        QVERIFY(bar->isActive());
        QVERIFY(bar->titleLabel()->text().isEmpty());
        // The style sheets are compared as exact text, so even a change in spacing or letter case
        // fails here.
        QCOMPARE(bar->styleSheet(),
            QStringLiteral("background-color:#1e2330; border-bottom:1px solid #252c3a;"));
        bar->setActive(false);
        QCOMPARE(bar->styleSheet(),
            QStringLiteral("background-color:#181c23; border-bottom:1px solid #252c3a;"));

        // The checks below go by position in the child list, so adding or reordering tool buttons
        // in the bar shifts them.
        const QList<QToolButton *> buttons = bar->findChildren<QToolButton *>();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->text(), QString(QChar(0x2014)));
        QCOMPARE(buttons.at(1)->text(), QString(QChar(0x25A1)));
        QCOMPARE(buttons.at(2)->text(), QString(QChar(0x00D7)));
        for (QToolButton *button : buttons)
            QCOMPARE(button->size(), QSize(28, 28));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    }

    void zeroTitleBarMetricKeeps28()
    {
        MorvaSubWindow window;
        MorvaTitleBar *bar = window.titleBar();
        // Declared after the window and thus destroyed before it, while setStyle does not take
        // ownership. That is why the bar is given a null style at the end: it must not keep
        // pointing at a destroyed object.
        ZeroTitleBarStyle style(QStringLiteral("fusion"));
        bar->setStyle(&style);
        bar->setActive(false); // re-applies the state style with the new metric
        QCOMPARE(bar->height(), 28);
        // Equal minimum and maximum heights mean the bar is fixed at 28, not merely 28 high at
        // this moment.
        QCOMPARE(bar->minimumHeight(), 28);
        QCOMPARE(bar->maximumHeight(), 28);
        bar->setStyle(nullptr);
    }

    void titleBarFollowsFont()
    {
        MorvaSubWindow window;
        QFont font = window.titleBar()->font();
        // Adding 5 makes the size differ from the current one, so the label can only match if the
        // bar passed the change on.
        font.setPointSize(font.pointSize() + 5);
        window.titleBar()->setFont(font);
        QCOMPARE(window.titleBar()->titleLabel()->font().pointSize(), font.pointSize());
    }

    void buttonsAndDoubleClick()
    {
        QMdiArea area;
        area.resize(800, 600);
        area.show();
        // Allocated on the heap because the window deletes itself when closed; a stack object
        // would be destroyed twice.
        auto *window = new MorvaSubWindow;
        window->setWidget(new QTextEdit);
        area.addSubWindow(window);
        window->setGeometry(10, 10, 300, 200);
        window->show();
        // Becomes null when the window is destroyed, which lets the last step observe the deletion
        // without touching a dangling pointer.
        QPointer<MorvaSubWindow> guard(window);
        MorvaTitleBar *bar = window->titleBar();

        // Buttons are looked up by object name, so renaming them breaks this test even if the
        // chrome looks the same.
        QToolButton *maximize = bar->findChild<QToolButton *>(QStringLiteral("maximizeButton"));
        maximize->click();
        QVERIFY(window->isMaximized());
        maximize->click();
        QVERIFY(!window->isMaximized());

        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
        QVERIFY(window->isMaximized());
        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
        QVERIFY(!window->isMaximized());

        bar->findChild<QToolButton *>(QStringLiteral("minimizeButton"))->click();
        QVERIFY(window->isMinimized());
        // Leaves the minimized state, so that closing is tested from a normal window.
        window->showNormal();

        bar->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
        QTRY_VERIFY(guard.isNull()); // deletes itself when closed
    }

    void draggingTheTitleBarMovesTheWindow()
    {
        QMdiArea area;
        area.resize(800, 600);
        area.show();
        auto *window = new MorvaSubWindow;
        area.addSubWindow(window);
        window->setGeometry(50, 40, 300, 200);
        window->show();
        MorvaTitleBar *bar = window->titleBar();

        const QPoint start = bar->mapToGlobal(QPoint(60, 10));
        sendMouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
        sendMouse(bar, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, start + QPoint(30, 25));
        // The window follows the pointer's offset exactly: 50 + 30 = 80 and 40 + 25 = 65.
        QCOMPARE(window->pos(), QPoint(80, 65));
        sendMouse(
            bar, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, start + QPoint(30, 25));
        // After the release a move no longer drags.
        sendMouse(bar, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, start + QPoint(100, 100));
        // Had the drag survived the release, the window would now be at (150, 140), which is 100
        // further than its start on both axes.
        QCOMPARE(window->pos(), QPoint(80, 65));
    }

    void handleLayout()
    {
        MorvaSubWindow window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<ResizeHandle *> handles = window.resizeHandles();
        // Checked before the loop, since a failed comparison leaves the test and so keeps the
        // index within the list.
        QCOMPARE(handles.size(), 8);
        const QList<ResizeHandle::Edge> order{ResizeHandle::TopLeft, ResizeHandle::Top,
            ResizeHandle::TopRight, ResizeHandle::Left, ResizeHandle::Right,
            ResizeHandle::BottomLeft, ResizeHandle::Bottom, ResizeHandle::BottomRight};
        // Corners are 8 x 8 and edges 6 thick, filling the gap between the corners. For 300 x 200
        // this gives lengths of 300 - 16 = 284 and 200 - 16 = 184, with the right strip at x = 300
        // - 6 = 294 and the bottom one at y = 200 - 6 = 194.
        const QList<QRect> expected{QRect(0, 0, 8, 8), QRect(8, 0, 284, 6), QRect(292, 0, 8, 8),
            QRect(0, 8, 6, 184), QRect(294, 8, 6, 184), QRect(0, 192, 8, 8), QRect(8, 194, 284, 6),
            QRect(292, 192, 8, 8)};
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(handles.at(i)->edge(), order.at(i));
            QCOMPARE(handles.at(i)->geometry(), expected.at(i));
        }
        QCOMPARE(handleOf(window, ResizeHandle::Top)->cursor().shape(), Qt::SizeVerCursor);
        QCOMPARE(handleOf(window, ResizeHandle::Left)->cursor().shape(), Qt::SizeHorCursor);
        QCOMPARE(handleOf(window, ResizeHandle::TopLeft)->cursor().shape(), Qt::SizeFDiagCursor);
        QCOMPARE(handleOf(window, ResizeHandle::BottomLeft)->cursor().shape(), Qt::SizeBDiagCursor);

        QCOMPARE(window.titleBar()->geometry().topLeft(), QPoint(1, 1));
        // One pixel stays free on each side: 300 - 2 = 298.
        QCOMPARE(window.titleBar()->width(), 298);
    }

    void contentSitsBelowTheTitleBar()
    {
        MorvaSubWindow window;
        auto *content = new QTextEdit;
        window.setWidget(content);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Polled because the layout may only settle once events have been processed.
        QTRY_COMPARE(content->geometry().top(), window.titleBar()->height());
        QCOMPARE(content->geometry().left(), 1);
    }

    void resizeByHandle_data()
    {
        // The edge travels as a plain int and is cast back to ResizeHandle::Edge in the test.
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        // Every row starts from the window at (100, 100) 300 x 200: right edge 399, bottom 299.

        QTest::newRow("left, clamped, right edge stays") << int(
            ResizeHandle::Left) << QPoint(250, 0) << QRect(QPoint(300, 100), QPoint(399, 299));
        // Unclamped, the width would be 300 - 250 = 50; it stops at the minimum of 100 while x
        // stays 100.
        QTest::newRow("right, clamped, left edge stays")
            << int(ResizeHandle::Right) << QPoint(-250, 0) << QRect(100, 100, 100, 200);
        // The top would land at 350, beyond the bottom edge. The minimum height of 60 stops it at
        // 240, since rows 240 to 299 are 60 pixels.
        QTest::newRow("top, clamped, bottom edge stays") << int(
            ResizeHandle::Top) << QPoint(0, 250) << QRect(QPoint(100, 240), QPoint(399, 299));
        QTest::newRow("bottom, clamped, top edge stays")
            << int(ResizeHandle::Bottom) << QPoint(0, -250) << QRect(100, 100, 300, 60);
        QTest::newRow("bottom right grows")
            << int(ResizeHandle::BottomRight) << QPoint(40, 30) << QRect(100, 100, 340, 230);
        QTest::newRow("top left shrinks") << int(ResizeHandle::TopLeft) << QPoint(20, 10)
                                          << QRect(QPoint(120, 110), QPoint(399, 299));
        // The two axes act independently: the right edge goes from 399 to 379 and the top from 100
        // to 90, giving 280 x 210.
        QTest::newRow("top right") << int(ResizeHandle::TopRight) << QPoint(-20, -10)
                                   << QRect(QPoint(100, 90), QPoint(379, 299));
        // Unclamped this would leave 10 x 10. The left edge stops at 300 to keep 100 columns up to
        // 399, and the bottom at 159 to keep 60 rows from 100.
        QTest::newRow("bottom left, clamped both")
            << int(ResizeHandle::BottomLeft) << QPoint(290, -190)
            << QRect(QPoint(300, 100), QPoint(399, 159));
    }

    void resizeByHandle()
    {
        QFETCH(int, edge);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);

        QMdiArea area;
        area.resize(900, 700);
        area.show();
        auto *window = new MorvaSubWindow;
        area.addSubWindow(window);
        window->show();
        // Set last, after the area has shown the window, so that each row starts from the
        // rectangle its expected values were computed from.
        window->setGeometry(100, 100, 300, 200);

        drag(handleOf(*window, ResizeHandle::Edge(edge)), delta);
        QCOMPARE(window->geometry(), expected);
    }

    void rightButtonDoesNotResize()
    {
        QMdiArea area;
        area.resize(900, 700);
        area.show();
        auto *window = new MorvaSubWindow;
        area.addSubWindow(window);
        window->show();
        window->setGeometry(100, 100, 300, 200);

        ResizeHandle *right = handleOf(*window, ResizeHandle::Right);
        const QPoint start = right->mapToGlobal(right->rect().center());
        sendMouse(right, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, start);
        // The move claims that the left button is held although the press was with the right one.
        // A handle that looked only at the move's buttons would widen the window to 350; the
        // resize has to begin with a left press.
        sendMouse(right, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, start + QPoint(50, 0));
        QCOMPARE(window->geometry(), QRect(100, 100, 300, 200));
    }

    void activeStateFollowsTheArea()
    {
        QMdiArea area;
        area.resize(800, 600);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        auto *first = new MorvaSubWindow;
        auto *second = new MorvaSubWindow;
        area.addSubWindow(first);
        area.addSubWindow(second);
        first->show();
        second->show();

        area.setActiveSubWindow(first);
        // For the first switch both windows are updated by hand, so the result can be checked at
        // once. The second switch below makes no such call and waits for the windows to follow the
        // area on their own.
        first->updateActiveState();
        second->updateActiveState();
        QVERIFY(first->titleBar()->isActive());
        QVERIFY(!second->titleBar()->isActive());

        area.setActiveSubWindow(second);
        QTRY_VERIFY(second->titleBar()->isActive());
        QTRY_VERIFY(!first->titleBar()->isActive());

        // Belongs to no area, so the update must turn the initially active bar inactive.
        MorvaSubWindow alone;
        alone.updateActiveState();
        QVERIFY(!alone.titleBar()->isActive());
    }

    void dockHostWindow()
    {
        DockHostWindow window;
        QCOMPARE(window.minimumSize(), QSize(400, 300));
        dock::DockManager *manager = window.dockManager();
        QVERIFY(manager && manager->parent() == &window);
        // A dock manager with a parent could still be a top-level window; here it has to be
        // embedded, and below it must fill the host's 500 x 400.
        QVERIFY(!manager->isWindow());
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(manager->isVisible());
        QTRY_COMPARE(manager->size(), QSize(500, 400));

        const QList<QPair<QString, Qt::DockWidgetArea>> expected{
            {QStringLiteral("Job List"), Qt::LeftDockWidgetArea},
            {QStringLiteral("Job Details"), Qt::RightDockWidgetArea},
            {QStringLiteral("Logs"), Qt::BottomDockWidgetArea}};
        for (const auto &[title, area] : expected) {
            // The same text serves as object name for the lookup and as the visible title, so
            // changing either one fails here.
            auto *pane = manager->findChild<dock::DockWidget *>(title);
            QVERIFY2(pane, qPrintable(title));
            QCOMPARE(pane->windowTitle(), title);
            QCOMPARE(manager->dockWidgetArea(pane), area);
        }
        // The chained lookups from here on dereference the panes directly; the loop above has
        // already ended the test if one is absent.
        auto *list = manager->findChild<dock::DockWidget *>(QStringLiteral("Job List"))
                         ->findChild<QListView *>();
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("foo"));
        QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("foo2"));
        auto *details = manager->findChild<dock::DockWidget *>(QStringLiteral("Job Details"))
                            ->findChild<QTextEdit *>();
        QCOMPARE(details->placeholderText(), QStringLiteral("Job details will appear here..."));
        auto *logs = manager->findChild<dock::DockWidget *>(QStringLiteral("Logs"))
                         ->findChild<QTextEdit *>();
        QCOMPARE(logs->placeholderText(), QStringLiteral("Job logs..."));
    }

    void dualTableWidget()
    {
        // The flags are static, so they are cleared before the widget is constructed. Whatever is
        // set afterwards was put there by its construction and not left over from an earlier test.
        dock::DockManager::setConfigFlags(0);
        DualTableWidget widget;
        using dock::DockManager;
        // Compares the whole value, so one flag more or less fails. The three masks share no bits
        // and combine to 0x1044C82B.
        QCOMPARE(DockManager::configFlags(), 0x8u | 0x400000u | 0x1004C823u);
        QVERIFY(!DockManager::testConfigFlag(DockManager::DragPreviewIsDynamic));
        QVERIFY(!DockManager::testConfigFlag(DockManager::DragPreviewHasWindowFrame));
        QVERIFY(!DockManager::testConfigFlag(DockManager::AllTabsHaveCloseButton));
        QVERIFY(DockManager::testConfigFlag(
            DockManager::DragPreviewShowsContentPixmap)); // part of the default set

        // With these two attributes Qt does not clear the background first, so the widget's area
        // has to be covered by its own painting or its children. The size check at the end
        // confirms that the dock manager spans all of it.
        QVERIFY(widget.testAttribute(Qt::WA_NoSystemBackground));
        QVERIFY(widget.testAttribute(Qt::WA_OpaquePaintEvent));
        QVERIFY(!widget.autoFillBackground());
        QCOMPARE(widget.minimumSize(), QSize(400, 300));

        QCOMPARE(widget.topTable()->columnCount(), 3);
        QCOMPARE(widget.topTable()->horizontalHeaderItem(0)->text(), QStringLiteral("Column 1"));
        QCOMPARE(widget.bottomTable()->horizontalHeaderItem(2)->text(), QStringLiteral("Data C"));
        QVERIFY(widget.topTable()->horizontalHeader()->stretchLastSection());
        auto *top
            = widget.dockManager()->findChild<dock::DockWidget *>(QStringLiteral("Top Table"));
        auto *bottom
            = widget.dockManager()->findChild<dock::DockWidget *>(QStringLiteral("Bottom Table"));
        QCOMPARE(widget.dockManager()->dockWidgetArea(top), Qt::TopDockWidgetArea);
        QCOMPARE(widget.dockManager()->dockWidgetArea(bottom), Qt::BottomDockWidgetArea);

        // The manager follows the widget's size, so the tables are visible.
        widget.resize(640, 480);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_COMPARE(widget.dockManager()->size(), QSize(640, 480));
    }
};

// Supplies main() with a QApplication and runs the slots. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(tst_MorvaSubWindow)
#include "tst_morvasubwindow.moc"
