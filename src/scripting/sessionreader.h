#pragma once
// A read-only look at one per-day session database for the length of one scripting call: opened
// without ever creating the file, under a connection name of its own (a fixed prefix and a
// process-wide number), so that calls on several threads never share a connection; the
// connection is closed and removed when the reader goes. Values are always bound, never written
// into a statement. Used on one thread.

#include <QHash>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QString>

class SessionReader
{
public:
    // Opens the file at path. A file that is not a database counts as not opened.
    SessionReader(const QString &path, const QString &connectionPrefix);
    ~SessionReader();
    SessionReader(const SessionReader &) = delete;
    SessionReader &operator=(const SessionReader &) = delete;

    bool isOpen() const { return m_open; }
    QSqlDatabase db() const;

    // The result names of a session, by result index; empty when there are none or the query fails.
    QHash<qint64, QString> resultNames(qint64 jobId) const;
    // The newest executions of a session, newest first, at most limit of them (every one for a
    // negative limit), as samples (see SessionSamples); empty when the query fails.
    QJsonArray samples(qint64 jobId, int limit, const QString &fieldName) const;

private:
    QString m_name;
    bool m_open = false;
};
