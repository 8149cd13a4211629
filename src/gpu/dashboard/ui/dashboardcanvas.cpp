/*
 * Draws the feed's dashboard in an OpenGL window and turns mouse and key events into signals. The
 * mouse handlers keep a drag in m_layout, which paintGL hands to the painter, while the feed's
 * dashboard keeps its old cells. A press records the start, moves work out draggedCells anew, and
 * the release emits widgetPlaced for a receiver to apply.
 */
#include "gpu/dashboard/ui/dashboardcanvas.h"

#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gpusharegroup.h"
#include "gpu/ui/gpuwindowframe.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QKeyEvent>
#include <QMouseEvent>

DashboardCanvas::DashboardCanvas(const DashboardFeed &feed)
    : QNanoWindow(nullptr)
    , m_feed(feed)
    , m_pacer(new GpuRepaintPacer(this))
{
    GpuWindowFrame::prepare(this);
}

DashboardCanvas::~DashboardCanvas()
{
    // Drops the connections from this window's signals first, so nothing emitted during the rest
    // of the teardown reaches a receiver through them.
    disconnect(this, nullptr, nullptr, nullptr);
    GpuWindowFrame::releasePainter(this, m_painter);
}

void DashboardCanvas::setTheme(const DashboardPainter::Theme &theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    requestFrame();
}

void DashboardCanvas::setEditing(bool editing)
{
    if (m_layout.editing == editing)
        return;
    m_layout.editing = editing;
    // Ends a drag in progress, so that none carries over into the other mode.
    m_layout.dragged = -1;
    m_handle = DashboardGrid::Handle::None;
    requestFrame();
}

void DashboardCanvas::setSelected(int index)
{
    m_layout.selected = index;
    requestFrame();
}

void DashboardCanvas::initializeGL()
{
    // Without a context m_painter stays null, and paintGL then skips the drawing.
    if (!GpuWindowFrame::hasCurrentContext("DashboardCanvas"))
        return;
    initializeOpenGLFunctions();
    m_pacer->detectRenderer();
    m_painter = GaugeFacePainter::createPainter();
}

void DashboardCanvas::resizeGL(int, int)
{
    // A window made smaller is not exposed again: the new size asks for its frame.
    requestFrame();
}

void DashboardCanvas::paintGL()
{
    // The frame is counted and reported to the pacer even when there is no painter to draw with.
    ++m_frames;
    m_pacer->frameStarted();
    if (!m_painter)
        return;
    QNanoPainter *p = m_painter.get();
    p->beginFrame(float(width()), float(height()), float(devicePixelRatio()));
    DashboardPainter(p, m_theme).draw(m_feed, QSizeF(size()), m_layout);
    p->endFrame();
}

void DashboardCanvas::mousePressEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    DashboardGrid::Handle handle = DashboardGrid::Handle::None;
    const int index = grid().widgetAt(at, &handle);
    // The menu is offered outside editing too; index is -1 over an empty place.
    if (event->button() == Qt::RightButton) {
        emit menuRequested(index, event->globalPosition().toPoint());
        return;
    }
    if (!m_layout.editing || event->button() != Qt::LeftButton)
        return;
    // A press starts a drag only on a widget: one on an empty cell clears the selection and
    // leaves every widget where it is, whatever drag went before (a press whose release went to
    // a dialog leaves none behind).
    m_layout.selected = index;
    m_handle = index >= 0 ? handle : DashboardGrid::Handle::None;
    m_pressedAt = at;
    m_layout.dragged = index;
    // Starting from the widget's present cells lets the release tell a plain click from a move.
    if (index >= 0)
        m_layout.draggedCells = m_feed.dashboard().widgets.at(index).cell;
    update();
}

void DashboardCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // The index is checked again on each move, because the dashboard may have become shorter since
    // the press.
    if (m_layout.dragged < 0 || m_layout.dragged >= m_feed.dashboard().widgets.size()
        || !(event->buttons() & Qt::LeftButton))
        return;
    // The cells are worked out from the widget's stored cells and the press point, not from the
    // previous move, so rounding does not add up.
    const QRect cells
        = grid().dragged(m_layout.dragged, m_feed.dashboard().widgets.at(m_layout.dragged).cell,
            m_handle, m_pressedAt, event->position());
    if (cells != m_layout.draggedCells) {
        m_layout.draggedCells = cells;
        update();
    }
}

void DashboardCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The drag is cleared before the signal goes out, so a receiver that changes the dashboard
    // finds none in progress; the local index still says which widget moved.
    const int index = m_layout.dragged;
    m_layout.dragged = -1;
    m_handle = DashboardGrid::Handle::None;
    // A drag that ends on the widget's own cells emits nothing.
    if (index >= 0 && index < m_feed.dashboard().widgets.size()
        && m_layout.draggedCells != m_feed.dashboard().widgets.at(index).cell)
        emit widgetPlaced(index, m_layout.draggedCells);
    update();
}

void DashboardCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The editor takes the release: no drag goes on behind it.
    m_layout.dragged = -1;
    m_handle = DashboardGrid::Handle::None;
    // Unlike a drag, this does not depend on editing mode: a left double click on a widget asks
    // for its editor either way.
    const int index = grid().widgetAt(event->position(), nullptr);
    if (index >= 0 && event->button() == Qt::LeftButton)
        emit editRequested(index);
}

void DashboardCanvas::keyPressEvent(QKeyEvent *event)
{
    // Keys are only passed on; what they do is up to the receiver.
    emit keyPressed(event->key(), event->modifiers());
}
