/*
 * Stops text cursors blinking after a stretch without input and restores the flash time at the
 * next input. An application-wide event filter restarts the elapsed clock; a single-shot timer
 * checks that clock and either re-arms itself for the remainder or sets the flash time to 0.
 */
#include "core/ui/cursorblinkrest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::InputMethod:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}

} // namespace

CursorBlinkRest::CursorBlinkRest(int restMs, QObject *parent)
    : QObject(parent)
    , m_restMs(std::max(1, restMs))
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_look.setSingleShot(true);
    connect(&m_look, &QTimer::timeout, this, &CursorBlinkRest::lookAtRest);
    m_sinceInput.start();
    m_look.start(m_restMs);
    QCoreApplication::instance()->installEventFilter(this);
}

CursorBlinkRest::~CursorBlinkRest()
{
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CursorBlinkRest::eventFilter(QObject *watched, QEvent *event)
{
    if (isInput(event->type())) {
        m_sinceInput.restart();
        if (m_resting)
            wake();
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlinkRest::lookAtRest()
{
    // Input restarts the clock but not the timer, which keeps frequent mouse moves cheap. With a
    // rest of 5000 ms and input at 3000, the timer fires at 5000, finds 3000 left and looks again
    // at 8000.
    const qint64 left = m_restMs - m_sinceInput.elapsed();
    if (left > 0) {
        m_look.start(int(left));
        return;
    }
    // Every blinking cursor follows the application's flash time: 0 shows it without blinking.
    m_flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    m_resting = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CursorBlinkRest::wake()
{
    m_resting = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    // The single-shot timer is idle during a rest, so without this no further rest would begin.
    m_look.start(m_restMs);
}
