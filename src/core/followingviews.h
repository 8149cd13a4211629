#pragma once
// The fed windows open now (each through its DataReceiverLink) and the time base each follows:
// what a log player's face lists when the user turns windows to its log or back to the live runs.
// A window follows the live runs until it is turned; when a log's player goes away, every window
// that followed it turns back to the live runs (endBase). GUI thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class DataReceiverLink;

class FollowingViews : public QObject
{
    Q_OBJECT

public:
    static FollowingViews &instance();

    struct View
    {
        DataReceiverLink *link = nullptr;
        QPointer<QObject> window; // the handler's object
        QString timeBase;
        bool canFollowLogs = false;
    };

    void add(DataReceiverLink *link, QObject *window, bool canFollowLogs);
    void remove(DataReceiverLink *link);
    QList<View> views() const;

    // Turns the view of link to timeBase (PlayedPolicy::liveBase() or a played log's).
    void follow(DataReceiverLink *link, const QString &timeBase);
    // The log of timeBase is gone: its views follow the live runs again.
    void endBase(const QString &timeBase);

signals:
    void changed();

private:
    FollowingViews() = default;

    struct Entry
    {
        DataReceiverLink *link;
        QPointer<QObject> window;
        bool canFollowLogs;
    };
    QList<Entry> m_entries;
};
