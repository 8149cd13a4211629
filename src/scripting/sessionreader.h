#pragma once
// A read-only look at one per-day session database for the length of one scripting call: opened
// without ever creating the file, under a connection name of its own (a fixed prefix and a
// process-wide number), so that calls on several threads never share a connection; the
// connection is closed and removed when the reader goes. Values are always bound, never written
// into a statement. Used on one thread; a worker thread keeps one open between calls (kept).

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class SessionReader
{
public:
    // Opens the file at path. A file that is not a database counts as not opened.
    SessionReader(const QString &path, const QString &connectionPrefix);
    ~SessionReader();
    SessionReader(const SessionReader &) = delete;
    SessionReader &operator=(const SessionReader &) = delete;

    // The reader of path this thread keeps open between calls, with its statements prepared once
    // (opened anew when the file at path is another one than it read); null on the window's
    // thread, which keeps none, and for a server: there each call opens its own. Closed when its
    // thread ends. Valid until this thread's next call.
    static SessionReader *kept(const QString &path);

    bool isOpen() const { return m_open; }
    // Why it is not open: the store's own words ("file is not a database", the server's refusal).
    QString openError() const { return m_openError; }
    QSqlDatabase db() const;

    // The newest session of ecu and job (its jobs row), or -1 when there is none or the query
    // fails.
    qint64 newestSession(const QString &ecu, const QString &jobName) const;

    // The result names of a session, by result index; empty when there are none or the query fails.
    QHash<qint64, QString> resultNames(qint64 jobId) const;
    // The newest executions of a session, newest first, at most limit of them (every one for a
    // negative limit), as samples (see SessionSamples); empty when the query fails. An execution
    // is never changed once stored: the samples of the last call of the same session, field and
    // result names are taken again instead of made anew.
    QJsonArray samples(qint64 jobId, int limit, const QString &fieldName) const;

private:
    struct Statements;
    // This reader's prepared statements, made on first use.
    Statements &statements() const;

    QString m_name;
    bool m_open = false;
    QString m_openError;
    // The file read, as the system names it (device and inode), to tell a new file at the same
    // path.
    QString m_path;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    mutable std::unique_ptr<Statements> m_statements;
    // The samples the last call answered, by execution number, with the session, field and
    // result names they were made with.
    mutable QHash<qint64, QJsonObject> m_lastSamples;
    mutable qint64 m_lastJobId = -1;
    mutable QString m_lastField;
    mutable QHash<qint64, QString> m_lastNames;
};
