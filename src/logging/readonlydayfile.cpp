#include "logging/readonlydayfile.h"

#include "logging/postgresstore.h"

#include <QSqlError>
#include <QThread>

#include <atomic>

namespace ReadOnlyDayFile {

bool use(const QString &dbFile, const QString &purpose, QString *error,
    const std::function<bool(QSqlDatabase &db)> &use)
{
    static std::atomic<quint64> calls{0};
    const QString connectionName = QStringLiteral("%1_%2_%3")
                                       .arg(purpose)
                                       .arg(quintptr(QThread::currentThreadId()))
                                       .arg(++calls);
    bool ok = false;
    {
        QString serverError;
        const bool onServer = PostgresStore::isLocation(dbFile);
        const bool serverOpen
            = onServer && SessionStore::openLocation(dbFile, connectionName, &serverError);
        QSqlDatabase db = onServer
            ? QSqlDatabase::database(connectionName, false)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        if (!onServer) {
            db.setDatabaseName(dbFile);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        if (onServer ? !serverOpen : !db.open()) {
            if (error)
                *error = onServer ? serverError : db.lastError().text();
        } else {
            ok = use(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

} // namespace ReadOnlyDayFile
