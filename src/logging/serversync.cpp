#include "logging/serversync.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "logging/dayfileupload.h"
#include "logging/dayfilestore.h"
#include "logging/sessiondatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSqlDatabase>

#include <algorithm>
#include <atomic>
#include <limits>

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
        , m_timer(this)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            pass();
            scheduleNext();
        });
    }

    ~Worker() override
    {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

    void start(int intervalMs)
    {
        m_intervalMs = std::max(1, intervalMs);
        m_started = true;
        m_owner->setState(State::Connecting, QString());
        pass();
        scheduleNext();
    }

    void stop()
    {
        m_started = false;
        m_timer.stop();
        delete m_watcher;
        m_watcher = nullptr;
        m_owner->setState(State::Stopped, QString());
    }

    void sendNow(bool all)
    {
        if (all) {
            m_lastPass = QDateTime();
            m_memos.clear();
        }
        pass();
        scheduleNext();
    }

private:
    using State = ServerSync::State;

    // The folder, today's file and its write-ahead log, as far as they exist. News for the server
    // is a write to either file or a day file more or less in the folder; a file that went (a log
    // that SQLite removed) or came (the log a reader's open made) is watched again, and is no
    // news by itself: a pass's own reading must not bring the next pass.
    void watch()
    {
        if (!m_watcher) {
            m_watcher = new QFileSystemWatcher(this);
            connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString &path) {
                if (QFileInfo::exists(path))
                    changed();
            });
            connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
                const QStringList before = m_dayFiles;
                watch();
                if (m_dayFiles != before)
                    changed();
            });
        }
        m_dayFiles = DayFileStore().locations();
        const QString today = SessionDatabase::dayFilePath();
        QStringList paths;
        for (const QString &path :
            {SessionDatabase::folder(), today, today + QStringLiteral("-wal")}) {
            if (QFileInfo::exists(path) && !m_watcher->files().contains(path)
                && !m_watcher->directories().contains(path))
                paths.append(path);
        }
        if (!paths.isEmpty())
            m_watcher->addPaths(paths);
    }

    void changed()
    {
        m_changed = true;
        scheduleNext();
    }

    bool watchesFolder() const
    {
        return m_watcher && m_watcher->directories().contains(SessionDatabase::folder());
    }

    // The next pass: an interval after the last one began when the files changed since, a retry's
    // pause after a failed one; none when neither.
    void scheduleNext()
    {
        if (!m_started)
            return;
        // A change is due an interval after the last pass began, a retry its pause after the last
        // pass ended; the soonest counts.
        constexpr qint64 Never = std::numeric_limits<qint64>::max();
        const auto pauseLeft = [](const QElapsedTimer &since, qint64 pause) {
            return since.isValid() ? pause - since.elapsed() : 0;
        };
        qint64 due = Never;
        if (m_changed)
            due = std::min(due, pauseLeft(m_sinceLastPass, m_intervalMs));
        if (m_retryMs > 0)
            due = std::min(due, pauseLeft(m_sinceLastEnd, m_retryMs));
        // A folder that is not there yet cannot be watched: looked at again now and then.
        if (!watchesFolder())
            due = std::min(due, pauseLeft(m_sinceLastEnd, MaxRetryMs));
        if (due == Never) {
            m_timer.stop();
            return;
        }
        // A pass due sooner stays: a drive's writes come by the hundred, each a change.
        const int wait = int(std::clamp<qint64>(due, 0, MaxRetryMs));
        if (m_timer.isActive() && m_timer.remainingTime() <= wait)
            return;
        m_timer.start(wait);
    }

    // Also without start: "send now" and "upload day files" are a pass of their own.
    void pass()
    {
        m_changed = false;
        m_sinceLastPass.start();
        m_owner->m_passes.fetch_add(1);
        m_owner->passBegins();
        QString error;
        State failure = State::Unreachable;
        const qint64 sent = send(&error, &failure);
        m_owner->m_sent.fetch_add(sent);
        m_sinceLastEnd.start();
        watch();
        if (!error.isEmpty()) {
            m_retryMs = m_retryMs == 0 ? m_intervalMs : std::min(2 * m_retryMs, MaxRetryMs);
            if (m_owner->state() != failure)
                MLOG_WARN(ServerSyncLog,
                    (failure == State::Refused
                            ? QStringLiteral("The PostgreSQL server %1 is not written to (%2): the "
                                             "sessions go on in the local day file %3")
                            : QStringLiteral("The PostgreSQL server %1 cannot be reached (%2): the "
                                             "sessions go on in the local day file %3 and are "
                                             "sent when it answers"))
                        .arg(m_store.location(), error, SessionDatabase::dayFilePath()));
            m_owner->passEnds(failure, error);
        } else {
            m_retryMs = 0;
            if (sent > 0 || m_owner->state() != State::Current)
                MLOG_INFO(ServerSyncLog,
                    QStringLiteral("%1 executions sent to %2").arg(sent).arg(m_store.location()));
            m_owner->passEnds(State::Current, QString());
        }
        morva::tsan::postCall(
            m_owner, [owner = m_owner, sent, error] { emit owner->passFinished(sent, error); });
    }

    // The connection (made anew when it is not open), then every day file changed since the last
    // whole pass; what was sent, and the first error with whether it is a refusal.
    qint64 send(QString *error, State *failure)
    {
        if (!QSqlDatabase::database(m_connection, false).isOpen()) {
            // A server met anew may have lost what it was sent (restored from a backup).
            m_memos.clear();
            QSqlDatabase::removeDatabase(m_connection);
            if (!m_store.connect(m_connection, error))
                return 0;
            QSqlDatabase server = QSqlDatabase::database(m_connection, false);
            if (!PostgresStore::migrate(server, error)) {
                if (PostgresStore::schemaVersion(server) > PostgresStore::SchemaVersion)
                    *failure = State::Refused;
                server.close();
                return 0;
            }
            m_owner->m_answers.fetch_add(1, std::memory_order_relaxed);
        }
        QSqlDatabase server = QSqlDatabase::database(m_connection, false);
        qint64 sent = 0;
        const QDateTime passStart = QDateTime::currentDateTimeUtc();
        const QString today = SessionDatabase::dayFilePath();
        for (const QString &file : DayFileStore().locations()) {
            const QFileInfo info(file);
            if (file != today && m_lastPass.isValid() && info.lastModified() < m_lastPass)
                continue;
            const DayFileUpload::Result result
                = DayFileUpload::send(file, server, m_store.settings().vehicle,
                    SessionStoreSettings::laptopName(), &m_memos[file], &m_owner->m_answers);
            sent += result.executionsSent;
            if (!result.error.isEmpty()) {
                *error = result.error;
                // A server gone mid-pass leaves a connection that cannot say so until used again.
                server.close();
                return sent;
            }
        }
        m_lastPass = passStart.addSecs(-2); // a file's time is coarse on some systems
        return sent;
    }

    ServerSync *m_owner;
    PostgresStore m_store;
    QString m_connection;
    QTimer m_timer;
    QFileSystemWatcher *m_watcher = nullptr;
    QStringList m_dayFiles; // the folder's day files when it was last looked at
    bool m_started = false;
    bool m_changed = false; // the day files changed since the last pass began
    int m_intervalMs = DefaultIntervalMs;
    int m_retryMs = 0; // the pause before the next try after a failed pass; 0 after a good one
    QElapsedTimer m_sinceLastPass; // since the last pass began
    QElapsedTimer m_sinceLastEnd; // since it ended
    QDateTime m_lastPass; // the start of the last whole pass, less a margin
    QHash<QString, DayFileUpload::Memo> m_memos; // by day file, for this connection
};

ServerSync::ServerSync(const PostgresStore &store, QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(this, store))
    , m_answerWatch(this)
{
    m_answerWatch.setSingleShot(true);
    connect(&m_answerWatch, &QTimer::timeout, this, &ServerSync::onAnswerWatch);
    m_thread.setObjectName(QStringLiteral("ServerSync"));
    // The worker's thread posts its states, passes and watch to this one.
    morva::tsan::acquireQueuedCalls(this);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ServerSync::~ServerSync()
{
    morva::tsan::postCall(m_worker, [worker = m_worker] { worker->stop(); });
    m_thread.quit();
    m_thread.wait();
}

void ServerSync::start(int intervalMs)
{
    morva::tsan::postCall(m_worker, [worker = m_worker, intervalMs] { worker->start(intervalMs); });
}

void ServerSync::stop()
{
    morva::tsan::postCall(m_worker, [worker = m_worker] { worker->stop(); });
}

void ServerSync::sendNow()
{
    morva::tsan::postCall(m_worker, [worker = m_worker] { worker->sendNow(false); });
}

void ServerSync::sendAll()
{
    morva::tsan::postCall(m_worker, [worker = m_worker] { worker->sendNow(true); });
}

void ServerSync::setState(State state, const QString &words)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state.exchange(state) == state)
            return;
    }
    morva::tsan::postCall(this, [this, state, words] { emit stateChanged(state, words); });
}

void ServerSync::passBegins()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_passRunning = true;
    }
    morva::tsan::postCall(this, [this] {
        m_watchedAnswers = m_answers.load(std::memory_order_relaxed);
        m_answerWatch.start(m_answerTimeoutMs);
    });
}

void ServerSync::passEnds(State state, const QString &words)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_passRunning = false;
    }
    morva::tsan::postCall(this, [this] { m_answerWatch.stop(); });
    setState(state, words);
}

void ServerSync::onAnswerWatch()
{
    const quint64 answers = m_answers.load(std::memory_order_relaxed);
    if (answers != m_watchedAnswers) {
        // The server answers, slowly perhaps: the watch starts again from here, and a silence
        // said is over.
        m_watchedAnswers = answers;
        m_answerWatch.start(m_answerTimeoutMs);
        State before = State::NotAnswering;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (!m_passRunning || m_state.load() != State::NotAnswering)
                return;
            before = m_stateBeforeSilence;
            m_state.store(before);
        }
        emit stateChanged(before, QString());
        return;
    }
    const QString words
        = QStringLiteral("no answer from the server for %1 s").arg(m_answerTimeoutMs / 1000.0);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // A pass that has ended has said its own state, which stays.
        if (!m_passRunning || m_state.load() == State::NotAnswering)
            return;
        m_stateBeforeSilence = m_state.exchange(State::NotAnswering);
    }
    MLOG_WARN(ServerSyncLog,
        QStringLiteral("The PostgreSQL server has not answered for %1 s: the sessions go on in the "
                       "local day file %2 and are sent when it answers")
            .arg(m_answerTimeoutMs / 1000.0)
            .arg(SessionDatabase::dayFilePath()));
    emit stateChanged(State::NotAnswering, words);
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
    case State::NotAnswering:
        return QStringLiteral("server not answering, kept in the day file");
    case State::Refused:
        return QStringLiteral("not written to the server, kept in the day file");
    }
    return QString();
}
