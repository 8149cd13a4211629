#include "logging/serversync.h"

#include "core/morvalog.h"
#include "logging/dayfileupload.h"
#include "logging/dayfilestore.h"
#include "logging/sessiondatabase.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QTimer>

#include <atomic>

namespace {
const char *const ServerSyncLog = "serversync";
std::atomic<quint64> s_connections{0};
} // namespace

class ServerSync::Worker : public QObject
{
public:
    Worker(ServerSync *owner, const PostgresStore &store)
        : m_owner(owner)
        , m_store(store)
        , m_connection(QStringLiteral("serversync_%1").arg(++s_connections))
    {
    }

    ~Worker() override
    {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

    void start(int intervalMs)
    {
        if (!m_timer) {
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, [this] { pass(); });
        }
        m_timer->start(intervalMs);
        setState(State::Connecting, QString());
        pass();
    }

    void stop()
    {
        if (m_timer)
            m_timer->stop();
        setState(State::Stopped, QString());
    }

    void forgetLastPass()
    {
        m_lastPass = QDateTime();
        m_memos.clear();
    }

    void pass()
    {
        if (!QSqlDatabase::database(m_connection, false).isOpen()) {
            // A server met anew may have lost what it was sent (restored from a backup).
            m_memos.clear();
            QSqlDatabase::removeDatabase(m_connection);
            QString error;
            if (!m_store.connect(m_connection, &error)) {
                unreachable(error);
                return;
            }
            QSqlDatabase server = QSqlDatabase::database(m_connection, false);
            if (!PostgresStore::migrate(server, &error)) {
                server.close();
                unreachable(error);
                return;
            }
        }
        QSqlDatabase server = QSqlDatabase::database(m_connection, false);
        qint64 sent = 0;
        QString error;
        const QDateTime passStart = QDateTime::currentDateTimeUtc();
        const QString today = SessionDatabase::dayFilePath();
        for (const QString &file : DayFileStore().locations()) {
            const QFileInfo info(file);
            if (file != today && m_lastPass.isValid() && info.lastModified() < m_lastPass)
                continue;
            const DayFileUpload::Result result = DayFileUpload::send(file, server,
                m_store.settings().vehicle, SessionStoreSettings::laptopName(), &m_memos[file]);
            sent += result.executionsSent;
            if (!result.error.isEmpty()) {
                error = result.error;
                break;
            }
        }
        m_owner->m_sent.fetch_add(sent);
        if (!error.isEmpty()) {
            // A server gone mid-pass leaves a connection that cannot say so until used again.
            server.close();
            unreachable(error);
        } else {
            m_lastPass = passStart.addSecs(-2); // a file's time is coarse on some systems
            if (sent > 0 || m_owner->state() != State::Current)
                MLOG_INFO(ServerSyncLog,
                    QStringLiteral("%1 executions sent to %2").arg(sent).arg(m_store.location()));
            setState(State::Current, QString());
        }
        QMetaObject::invokeMethod(m_owner,
            [owner = m_owner, sent, error] { emit owner->passFinished(sent, error); },
            Qt::QueuedConnection);
    }

private:
    using State = ServerSync::State;

    void unreachable(const QString &words)
    {
        if (m_owner->state() != State::Unreachable)
            MLOG_WARN(ServerSyncLog,
                QStringLiteral("The PostgreSQL server %1 cannot be reached (%2): the sessions go "
                               "on in the local day file %3 and are sent when it answers")
                    .arg(m_store.location(), words, SessionDatabase::dayFilePath()));
        setState(State::Unreachable, words);
        QMetaObject::invokeMethod(m_owner,
            [owner = m_owner, words] { emit owner->passFinished(0, words); },
            Qt::QueuedConnection);
    }

    void setState(State state, const QString &words)
    {
        if (m_owner->m_state.exchange(state) == state)
            return;
        QMetaObject::invokeMethod(m_owner,
            [owner = m_owner, state, words] { emit owner->stateChanged(state, words); },
            Qt::QueuedConnection);
    }

    ServerSync *m_owner;
    PostgresStore m_store;
    QString m_connection;
    QTimer *m_timer = nullptr;
    QDateTime m_lastPass; // the start of the last whole pass, less a margin
    QHash<QString, DayFileUpload::Memo> m_memos; // by day file, for this connection
};

ServerSync::ServerSync(const PostgresStore &store, QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(this, store))
{
    m_thread.setObjectName(QStringLiteral("ServerSync"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ServerSync::~ServerSync()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->stop(); });
    m_thread.quit();
    m_thread.wait();
}

void ServerSync::start(int intervalMs)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, intervalMs] { worker->start(intervalMs); });
}

void ServerSync::stop()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->stop(); });
}

void ServerSync::sendNow()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->pass(); });
}

void ServerSync::sendAll()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] {
        worker->forgetLastPass();
        worker->pass();
    });
}

QString ServerSync::stateName(State state)
{
    switch (state) {
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Connecting:
        return QStringLiteral("connecting");
    case State::Current:
        return QStringLiteral("sent");
    case State::Unreachable:
        return QStringLiteral("server unreachable, kept in the day file");
    }
    return QString();
}
