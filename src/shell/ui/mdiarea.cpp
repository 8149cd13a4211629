#include "shell/ui/mdiarea.h"

#include <QBrush>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QStyle>
#include <QDir>

MdiArea::MdiArea(QWidget *parent)
    : QMdiArea(parent)
{
    const QDir workDir = QDir::current();
    if (!m_logo.load(workDir.filePath(QStringLiteral("logo.jpg"))))
        m_logo.load(workDir.filePath(QStringLiteral("logo.png")));
    m_resizeTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MdiArea::resizeDone);
    if (!m_logo.isNull())
        setBackground(QBrush(m_logo));
}

void MdiArea::resizeEvent(QResizeEvent *event)
{
    // The base keeps maximised children filling the area and the scroll bars right; only the
    // scaled logo waits for the resizing to settle.
    QMdiArea::resizeEvent(event);
    m_resizeTimer.start(100);
}

bool MdiArea::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(object);
        QMdiSubWindow *active = activeSubWindow();
        const bool switching = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && (key->modifiers() & Qt::ControlModifier);
        if (switching && widget && active && active->widget() && active->isAncestorOf(widget)) {
            // Asked as Qt asks before a shortcut: a child that accepts the override takes the key
            // as a key of its own.
            QKeyEvent override(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->text(),
                key->isAutoRepeat());
            override.ignore();
            QCoreApplication::sendEvent(active->widget(), &override);
            if (override.isAccepted())
                return false;
        }
    }
    return QMdiArea::eventFilter(object, event);
}

void MdiArea::resizeDone()
{
    if (!m_logo.isNull())
        setBackground(QBrush(m_logo.scaledToWidth(width(), Qt::SmoothTransformation)));
    viewport()->repaint();
}

QMargins MdiArea::subWindowFrame(QMdiSubWindow *sub)
{
    QMargins frame = sub->contentsMargins();
    if (frame.isNull()) {
        const int border
            = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
        const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
        frame = QMargins(border, title + border, border, border);
    }
    return frame;
}

void MdiArea::placeSubWindow(QMdiArea *mdiArea, QMdiSubWindow *sub, const QSize &formSize)
{
    fitSubWindow(mdiArea, sub,
        formSize.expandedTo(sub->widget()->minimumSizeHint()).grownBy(subWindowFrame(sub)));
}

void MdiArea::fitSubWindow(QMdiArea *mdiArea, QMdiSubWindow *sub, QSize size)
{
    // Before the window is first shown the area has no size of its own yet (the job browser is
    // added then): the form's size stands, at the top left.
    const QSize area = mdiArea->viewport()->size();
    if (!mdiArea->isVisible() || area.isEmpty()) {
        sub->resize(size);
        return;
    }
    size = size.boundedTo(area);
    sub->resize(size);

    // Cascaded after the children already open, starting again at the top left when the next
    // step would leave the visible area.
    int open = 0;
    for (QMdiSubWindow *other : mdiArea->subWindowList()) {
        if (other != sub && other->isVisible())
            ++open;
    }
    QPoint position(open * CascadeStep, open * CascadeStep);
    if (position.x() + size.width() > area.width()
        || position.y() + size.height() > area.height()) {
        const int stepsX = (area.width() - size.width()) / CascadeStep + 1;
        const int stepsY = (area.height() - size.height()) / CascadeStep + 1;
        const int steps = qMax(1, qMin(stepsX, stepsY));
        position = QPoint((open % steps) * CascadeStep, (open % steps) * CascadeStep);
    }
    sub->move(position);
}
