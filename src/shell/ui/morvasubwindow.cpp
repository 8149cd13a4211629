/*
 * Lays a custom title bar and resize handles over a frameless QMdiSubWindow and keeps them in
 * place as its size changes. The constructor creates the children and connects the title bar's
 * requests to the window's own slots. A resize event places the bar and the handles again and
 * reserves room for the bar in the content layout. State and activation changes lead to
 * updateActiveState, which asks the area for its active window and passes the answer to the bar.
 */
#include "shell/ui/morvasubwindow.h"

#include "shell/ui/morvatitlebar.h"
#include "shell/ui/resizehandle.h"

#include <QEvent>
#include <QLayout>
#include <QMdiArea>

MorvaSubWindow::MorvaSubWindow(QWidget *parent)
    : QMdiSubWindow(parent)
    , m_titleBar(nullptr)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);

    m_titleBar = new MorvaTitleBar(this);
    m_titleBar->raise();
    connect(m_titleBar, &MorvaTitleBar::minimizeRequested, this, &MorvaSubWindow::showMinimized);
    connect(m_titleBar, &MorvaTitleBar::maximizeRequested, this, &MorvaSubWindow::toggleMaximized);
    connect(m_titleBar, &MorvaTitleBar::closeRequested, this, &MorvaSubWindow::close);
    // The area switches its active sub-window by deactivating the old one before it records the
    // new one; looking once that is done gives the right answer to both.
    connect(this, &QMdiSubWindow::windowStateChanged, this, &MorvaSubWindow::updateActiveState,
        Qt::QueuedConnection);

    // layoutResizeHandles places the handles by index, so this order must match the positions
    // there.
    const ResizeHandle::Edge order[] = {ResizeHandle::TopLeft, ResizeHandle::Top,
        ResizeHandle::TopRight, ResizeHandle::Left, ResizeHandle::Right, ResizeHandle::BottomLeft,
        ResizeHandle::Bottom, ResizeHandle::BottomRight};
    for (ResizeHandle::Edge edge : order) {
        auto *handle = new ResizeHandle(this, edge);
        handle->raise();
        m_handles.append(handle);
    }
    layoutResizeHandles();
}

void MorvaSubWindow::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MorvaSubWindow::layoutResizeHandles()
{
    // With fewer than eight handles, as during construction, the fixed indexes below would run
    // past the end of the list.
    if (m_handles.size() != 8)
        return;
    const QRect r = rect();
    const int left = r.left();
    const int top = r.top();
    const int right = r.right();
    const int bottom = r.bottom();
    const int width = r.width();
    const int height = r.height();

    // QRect::right() is left + width - 1, hence the offsets 7 and 5: at width 400 it is 399, so an
    // 8-pixel corner starts at 392 and ends on the last column. The top and bottom edges take the
    // 400 - 16 = 384 pixels between the corners.
    m_handles[0]->setGeometry(left, top, 8, 8); // TopLeft
    m_handles[1]->setGeometry(left + 8, top, width - 16, 6); // Top
    m_handles[2]->setGeometry(right - 7, top, 8, 8); // TopRight
    m_handles[3]->setGeometry(left, top + 8, 6, height - 16); // Left
    m_handles[4]->setGeometry(right - 5, top + 8, 6, height - 16); // Right
    m_handles[5]->setGeometry(left, bottom - 7, 8, 8); // BottomLeft
    m_handles[6]->setGeometry(left + 8, bottom - 5, width - 16, 6); // Bottom
    m_handles[7]->setGeometry(right - 7, bottom - 7, 8, 8); // BottomRight
    // resizeEvent has just raised the title bar, which overlaps the top handles; they must end up
    // above it to receive the mouse.
    for (ResizeHandle *handle : std::as_const(m_handles))
        handle->raise();
}

void MorvaSubWindow::resizeEvent(QResizeEvent *event)
{
    QMdiSubWindow::resizeEvent(event);
    if (m_titleBar) {
        m_titleBar->setGeometry(1, 1, width() - 2, m_titleBar->height());
        m_titleBar->raise();
    }
    layoutResizeHandles();
    if (widget() && layout()) {
        const int top = m_titleBar ? m_titleBar->height() : MorvaTitleBar::DefaultHeight;
        layout()->setContentsMargins(1, top, 1, 1);
    }
}

void MorvaSubWindow::changeEvent(QEvent *event)
{
    QMdiSubWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        updateActiveState();
}

void MorvaSubWindow::updateActiveState()
{
    if (!m_titleBar)
        return;
    // Outside an area mdiArea() is null, and the bar is then shown as inactive.
    QMdiArea *area = mdiArea();
    m_titleBar->setActive(area && area->activeSubWindow() == this);
}
