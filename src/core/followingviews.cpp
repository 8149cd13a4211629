#include "core/followingviews.h"

#include "core/datareceiverlink.h"
#include "core/playedpolicy.h"

FollowingViews &FollowingViews::instance()
{
    static FollowingViews views;
    return views;
}

void FollowingViews::add(DataReceiverLink *link, QObject *window, bool canFollowLogs)
{
    if (!link)
        return;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.link == link)
            return;
    }
    m_entries.append({link, window, canFollowLogs});
    emit changed();
}

void FollowingViews::remove(DataReceiverLink *link)
{
    if (m_entries.removeIf([link](const Entry &entry) { return entry.link == link; }) > 0)
        emit changed();
}

QList<FollowingViews::View> FollowingViews::views() const
{
    QList<View> out;
    for (const Entry &entry : m_entries)
        out.append({entry.link, entry.window, entry.link->timeBase(), entry.canFollowLogs});
    return out;
}

void FollowingViews::follow(DataReceiverLink *link, const QString &timeBase)
{
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.link == link) {
            link->setTimeBase(timeBase);
            emit changed();
            return;
        }
    }
}

void FollowingViews::endBase(const QString &timeBase)
{
    bool any = false;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.link->timeBase() == timeBase) {
            entry.link->setTimeBase(PlayedPolicy::liveBase());
            any = true;
        }
    }
    if (any)
        emit changed();
}
