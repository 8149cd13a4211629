#pragma once
// The time cursor that the plots of one time base share (a CSV log, a stored run, the live
// results): a plot that the user points into says the instant here, and every other plot of the
// base draws its cursor there and shows its values at that instant. Live, the cursor can be
// frozen on an instant: pointing then moves nothing until it is thawed. Times are ms since the
// epoch, as the jobs carry them; each plot turns them into its own axis.
//
// One hub per time base, made when the first plot joins and deleted when the last leaves (or is
// destroyed). GUI thread.

#include <QObject>
#include <QPointer>
#include <QString>

class TimeCursorHub : public QObject
{
    Q_OBJECT

public:
    // The time base of the results as they run: every live plot shares its cursor.
    static constexpr const char *LiveBase = "live";

    // The hub of timeBase, with member counted among its members until it leaves or is
    // destroyed. Joining the hub it is in already changes nothing.
    static TimeCursorHub *join(const QString &timeBase, QObject *member);
    // The member leaves its hub; the last member's leaving deletes the hub.
    void leave(QObject *member);
    // The hub of timeBase when one exists, else null.
    static TimeCursorHub *find(const QString &timeBase);

    QString timeBase() const { return m_timeBase; }
    int memberCount() const { return int(m_members.size()); }
    bool hasCursor() const { return m_shown; }
    qint64 time() const { return m_time; }
    bool isFrozen() const { return m_frozen; }

    // The user points at ms in source's plot; ignored while frozen.
    void point(qint64 ms, QObject *source);
    // The pointer left source's plot: the cursor goes, unless frozen.
    void leavePlot(QObject *source);
    // Holds the cursor at ms (a live plot goes on under it); thaw lets pointing move it again.
    void freeze(qint64 ms, QObject *source);
    void thaw();

signals:
    // Every member but source (null: all) draws the cursor at ms.
    void cursorMoved(qint64 ms, QObject *source);
    void cursorHidden();
    void frozenChanged(bool frozen, qint64 ms);

private:
    explicit TimeCursorHub(const QString &timeBase);
    ~TimeCursorHub() override;
    void forget(QObject *member);

    QString m_timeBase;
    QList<QPointer<QObject>> m_members;
    qint64 m_time = 0;
    bool m_shown = false;
    bool m_frozen = false;
};
