#include "plots/timecursorhub.h"

#include <QHash>

namespace {

QHash<QString, TimeCursorHub *> &hubs()
{
    static QHash<QString, TimeCursorHub *> all;
    return all;
}

} // namespace

TimeCursorHub::TimeCursorHub(const QString &timeBase)
    : m_timeBase(timeBase)
{
}

TimeCursorHub::~TimeCursorHub()
{
    hubs().remove(m_timeBase);
}

TimeCursorHub *TimeCursorHub::find(const QString &timeBase)
{
    return hubs().value(timeBase, nullptr);
}

TimeCursorHub *TimeCursorHub::join(const QString &timeBase, QObject *member)
{
    TimeCursorHub *hub = find(timeBase);
    if (!hub) {
        hub = new TimeCursorHub(timeBase);
        hubs().insert(timeBase, hub);
    }
    if (member && !hub->m_members.contains(member)) {
        hub->m_members.append(member);
        connect(member, &QObject::destroyed, hub, [hub, member] { hub->forget(member); });
    }
    return hub;
}

void TimeCursorHub::leave(QObject *member)
{
    if (member)
        disconnect(member, &QObject::destroyed, this, nullptr);
    forget(member);
}

void TimeCursorHub::forget(QObject *member)
{
    m_members.removeIf([member](const QPointer<QObject> &m) { return !m || m == member; });
    if (m_members.isEmpty()) {
        // Gone from the table at once, so a plot joining meanwhile gets a hub of its own.
        hubs().remove(m_timeBase);
        deleteLater();
    }
}

void TimeCursorHub::point(qint64 ms, QObject *source)
{
    if (m_frozen)
        return;
    m_time = ms;
    m_shown = true;
    emit cursorMoved(ms, source);
}

void TimeCursorHub::leavePlot(QObject *)
{
    if (m_frozen || !m_shown)
        return;
    m_shown = false;
    emit cursorHidden();
}

void TimeCursorHub::freeze(qint64 ms, QObject *source)
{
    m_frozen = false;
    point(ms, source);
    m_frozen = true;
    // The plot that froze it draws it from now on as every other one does.
    emit cursorMoved(ms, nullptr);
    emit frozenChanged(true, ms);
}

void TimeCursorHub::thaw()
{
    if (!m_frozen)
        return;
    m_frozen = false;
    emit frozenChanged(false, m_time);
}
