#include "scripting/sessionreader.h"

#include "logging/postgresstore.h"

#include "logging/sessiondatabase.h"
#include "scripting/sessionsamples.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QVariant>

#include <atomic>
#include <mutex>

#include <sys/stat.h>

namespace {

std::atomic<quint64> s_connections{0};

// Taken around every call into Qt's connection registry. The registry guards itself with a
// read-write lock whose contended path hands a part of the lock from thread to thread through
// Qt's own atomics, which ThreadSanitizer cannot see; the readers of several threads take the
// registry one after the other, so Qt's lock is never contended. Each call is short.
std::mutex s_registry;

// The device and inode of the file at path, or false when there is none.
bool fileIdentity(const QString &path, quint64 *device, quint64 *inode)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *device = quint64(status.st_dev);
    *inode = quint64(status.st_ino);
    return true;
}

} // namespace

struct SessionReader::Statements
{
    explicit Statements(const QSqlDatabase &db)
        : newestSession(db)
        , resultNames(db)
        , newestExecutions(db)
    {
        for (QSqlQuery *query : {&newestSession, &resultNames, &newestExecutions})
            query->setForwardOnly(true);
        prepared = newestSession.prepare(QLatin1String(SessionDatabase::SelectNewestSession))
            && resultNames.prepare(QLatin1String(SessionDatabase::SelectResultNames))
            && newestExecutions.prepare(QLatin1String(SessionDatabase::SelectNewestExecutions));
    }

    QSqlQuery newestSession;
    QSqlQuery resultNames;
    QSqlQuery newestExecutions;
    bool prepared = false;
};

SessionReader::SessionReader(const QString &path, const QString &connectionPrefix)
    : m_name(QStringLiteral("%1-%2").arg(connectionPrefix).arg(s_connections.fetch_add(1) + 1))
    , m_path(path)
{
    fileIdentity(path, &m_device, &m_inode);
    // The server is one connection's open, which Qt's registry guards itself.
    if (PostgresStore::isLocation(path)) {
        m_open = SessionStore::openLocation(path, m_name, &m_openError);
        return;
    }
    std::unique_lock<std::mutex> registry(s_registry);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    registry.unlock();
    db.setDatabaseName(path);
    // Read-only: a query never creates a day file or changes one the writer is filling.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        m_openError = db.lastError().text();
        return;
    }
    // SQLite opens any file; reading its schema tells a database from something else.
    QSqlQuery probe(db);
    m_open = probe.exec(QStringLiteral("PRAGMA schema_version")) && probe.next();
    if (!m_open)
        m_openError = probe.lastError().databaseText().isEmpty() ? probe.lastError().text()
                                                                 : probe.lastError().databaseText();
}

SessionReader::~SessionReader()
{
    m_statements.reset();
    {
        QSqlDatabase db = this->db();
        if (db.isOpen())
            db.close();
    }
    const std::lock_guard<std::mutex> registry(s_registry);
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase SessionReader::db() const
{
    const std::lock_guard<std::mutex> registry(s_registry);
    return QSqlDatabase::database(m_name, false);
}

SessionReader *SessionReader::kept(const QString &path)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return nullptr;
    // A server's connection that a restart of the server ended would still look open: each call
    // opens its own.
    if (PostgresStore::isLocation(path))
        return nullptr;
    // Closed by the thread's end, on that thread, as its connection must be, and before the thread
    // says it has finished: a thread_local would be destroyed after that, so a pool joined at the
    // program's end could still be closing its connection while Qt SQL's own end ran.
    static QThreadStorage<SessionReader *> readers;
    SessionReader *reader = readers.hasLocalData() ? readers.localData() : nullptr;
    quint64 device = 0;
    quint64 inode = 0;
    const bool exists = fileIdentity(path, &device, &inode);
    if (!reader || !reader->m_open || reader->m_path != path
        || (exists && (reader->m_device != device || reader->m_inode != inode))) {
        readers.setLocalData(nullptr); // deleted: its connection is gone before the next is made
        reader = new SessionReader(path, QStringLiteral("SessionReaderKept"));
        readers.setLocalData(reader);
    }
    return reader;
}

SessionReader::Statements &SessionReader::statements() const
{
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db());
    return *m_statements;
}

qint64 SessionReader::newestSession(const QString &ecu, const QString &jobName) const
{
    QSqlQuery &query = statements().newestSession;
    query.bindValue(0, ecu);
    query.bindValue(1, jobName);
    qint64 id = -1;
    if (statements().prepared && query.exec() && query.next())
        id = query.value(0).toLongLong();
    query.finish();
    return id;
}

QHash<qint64, QString> SessionReader::resultNames(qint64 jobId) const
{
    QHash<qint64, QString> names;
    QSqlQuery &query = statements().resultNames;
    query.bindValue(0, jobId);
    if (!statements().prepared || !query.exec())
        return names;
    while (query.next())
        names.insert(query.value(0).toLongLong(), query.value(1).toString());
    query.finish();
    return names;
}

QJsonArray SessionReader::samples(qint64 jobId, int limit, const QString &fieldName) const
{
    const QHash<qint64, QString> names
        = fieldName.isEmpty() ? QHash<qint64, QString>() : resultNames(jobId);
    QJsonArray samples;
    QSqlQuery &query = statements().newestExecutions;
    query.bindValue(0, jobId);
    query.bindValue(1, limit);
    if (!statements().prepared || !query.exec())
        return samples;
    if (jobId != m_lastJobId || fieldName != m_lastField || names != m_lastNames)
        m_lastSamples.clear();
    QHash<qint64, QJsonObject> answered;
    while (query.next()) {
        // The execution's number within the session; a file of an earlier version may hold a
        // number twice (a row kept open across a start of the program), told apart by the time.
        const qint64 id = query.value(0).toLongLong();
        const qint64 ts = query.value(1).toLongLong();
        auto known = m_lastSamples.constFind(id);
        const QJsonObject sample = known != m_lastSamples.cend()
                && known->value(QLatin1String("timestamp")).toInteger() == ts
            ? *known
            : SessionSamples::sample(ts, query.value(2).toByteArray(), names, fieldName);
        samples.append(sample);
        answered.insert(id, sample);
    }
    query.finish();
    // Only what this call answered is kept: at most one limit's worth.
    m_lastSamples = std::move(answered);
    m_lastJobId = jobId;
    m_lastField = fieldName;
    m_lastNames = names;
    return samples;
}
