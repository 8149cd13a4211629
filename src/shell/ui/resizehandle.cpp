/*
 * Lets the user resize a parent window by dragging a strip on one of its edges or corners. A left
 * press records the pointer's global position and the parent's geometry; each move then hands the
 * total travel since that press to resized and gives the parent the result. The release ends the
 * drag.
 */
#include "shell/ui/resizehandle.h"

#include <QMouseEvent>

namespace {

Qt::CursorShape cursorFor(ResizeHandle::Edge edge)
{
    switch (edge) {
    case ResizeHandle::Top:
    case ResizeHandle::Bottom:
        return Qt::SizeVerCursor;
    case ResizeHandle::Left:
    case ResizeHandle::Right:
        return Qt::SizeHorCursor;
    case ResizeHandle::TopLeft:
    case ResizeHandle::BottomRight:
        return Qt::SizeFDiagCursor;
    case ResizeHandle::TopRight:
    case ResizeHandle::BottomLeft:
        return Qt::SizeBDiagCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace

ResizeHandle::ResizeHandle(QWidget *subWindow, Edge edge)
    : QWidget(subWindow)
    , m_edge(edge)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setCursor(cursorFor(edge));
}

// QRect's right is left + width - 1, hence the + 1 below. Dragging Left by dx 150 from x 0, width
// 200 gives left 150, right 199, width 50; left then goes back to 199 - 100 + 1 = 100, so the
// right edge stays put.
QRect ResizeHandle::resized(const QRect &start, Edge edge, int dx, int dy)
{
    QRect r = start;
    const bool left = edge == Left || edge == TopLeft || edge == BottomLeft;
    const bool right = edge == Right || edge == TopRight || edge == BottomRight;
    const bool top = edge == Top || edge == TopLeft || edge == TopRight;
    const bool bottom = edge == Bottom || edge == BottomLeft || edge == BottomRight;

    if (left)
        r.setLeft(r.left() + dx);
    if (right)
        r.setRight(r.right() + dx);
    if (top)
        r.setTop(r.top() + dy);
    if (bottom)
        r.setBottom(r.bottom() + dy);

    if (r.width() < MinimumWidth) {
        if (left)
            r.setLeft(r.right() - MinimumWidth + 1);
        else
            r.setWidth(MinimumWidth);
    }
    if (r.height() < MinimumHeight) {
        if (top)
            r.setTop(r.bottom() - MinimumHeight + 1);
        else
            r.setHeight(MinimumHeight);
    }
    return r;
}

void ResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && parentWidget()) {
        m_pressed = true;
        m_pressGlobal = event->globalPosition().toPoint();
        m_startGeometry = parentWidget()->geometry();
    }
    QWidget::mousePressEvent(event);
}

void ResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && (event->buttons() & Qt::LeftButton) && parentWidget()) {
        // Measured in global coordinates because the handle moves along with its parent, and
        // always from the press, so travel lost to the minimum size does not add up over several
        // moves.
        const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
        parentWidget()->setGeometry(resized(m_startGeometry, m_edge, delta.x(), delta.y()));
    }
    QWidget::mouseMoveEvent(event);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
}
