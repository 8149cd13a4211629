#include "shell/ui/mdiarea.h"

#include <QBrush>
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

void MdiArea::resizeDone()
{
    if (!m_logo.isNull())
        setBackground(QBrush(m_logo.scaledToWidth(width(), Qt::SmoothTransformation)));
    viewport()->repaint();
}
