#pragma once
// The WebSocket endpoint for browser pages and phones: pushes every finished job to all clients as
// one JSON text, sends the clock every 5 s, and takes JSON commands that start, stop, list and run
// jobs once (WsMessage). It lives on a thread of its own (moveToWorkerThread); its slots and timers
// run there. The state getters of BackgroundService, setRunnerThread, requestStart, requestStop and
// shutDown are for other threads.
//
// Bounds: it listens on services/websocket/bindHost (127.0.0.1 unless the user opens it); job
// commands of browser pages and other hosts need the access token (WebSocketAccess); remote starts
// run only jobs that only read unless services/websocket/allowAllJobs is set; a message over
// 64 KiB closes its client (1009); a client whose unsent data passes 8 MiB is closed with 1008
// instead of growing memory; one-shot jobs pending per client and waiting for the runner are
// capped and time out; shutDown waits a bounded time and never terminates the thread.

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "core/perftimer.h"
#include "ediabas_setup/backgroundservice.h"
#include "execution/jobsafety.h"
#include "remote/pendingoneshot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class JobQueueManager;
class QRunnerThread;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class WsMessage;
class WsRunJobOnceMsg;

class WebSocketServer : public QObject, public BackgroundService
{
    Q_OBJECT

public:
    struct Limits
    {
        // Larger incoming messages close their client with 1009.
        quint64 maxMessageBytes = 64 * 1024;
        // A client whose data not yet sent passes this is closed with 1008.
        qint64 maxUnsentBytes = 8 * 1024 * 1024;
        // One-shot jobs of one client waiting for their result.
        int maxPendingPerClient = 16;
        // One-shot jobs of all clients handed to the runner and not yet back from it.
        int maxOneShotsInFlight = 64;
        // A pending one-shot is answered ONESHOT_TIMEOUT after this.
        int oneShotTimeoutMs = 60000;
        // Time a closed client has to take its close frame before its connection is cut.
        int closeGraceMs = 2000;
    };

    explicit WebSocketServer(QObject *parent = nullptr);
    ~WebSocketServer() override;

    // Before moveToWorkerThread (or any start).
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Moves the server to a new thread of its own and starts that thread. Deleting the server
    // ends the thread; the thread's end deletes both. The thread is reached through thread().
    void moveToWorkerThread();
    // The runner that runs runjobonce requests; any thread. Its results (oneShotFinished) reach
    // onOneShotFinished on the server's thread from then on, through a hand-over of the server's
    // own that stays safe while the server is deleted on its thread: nobody else connects them.
    void setRunnerThread(QRunnerThread *runner);

    // From the thread that owns the server's thread (the GUI): stops the server on its thread,
    // deletes it there and ends its thread, waiting at most waitMs in all. True when the thread
    // has ended (the server and the thread object are then gone); false when it has not, and
    // then both are left to the process exit (the thread is never terminated). The server must
    // not be used afterwards either way.
    bool shutDown(int waitMs);

    // BackgroundService; any thread.
    State state() const override;
    QString address() const override;
    int clientCount() const override;
    void requestStart(quint16 port) override;
    void requestStop() override;
    // The port bound, 0 unless listening; any thread.
    quint16 serverPort() const { return m_boundPort.load(std::memory_order_acquire); }
    // One-shot jobs pending for their clients, and handed to the runner and not back; any thread.
    int pendingOneShotCount() const { return m_pendingCount.load(std::memory_order_acquire); }
    int oneShotsInFlight() const { return m_inFlightCount.load(std::memory_order_acquire); }

signals:
    void clientCountChanged(int count);

public slots:
    void start(quint16 port);
    void stop();
    void sendText(const QString &text);
    void onJobFinished(JobPtr argJob, int result);
    void drainRingBuffer();
    // A one-shot result from the runner; on the server's thread.
    void onOneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result);
    void onNewConnection();
    void processTextMessage(const QString &message);
    void socketDisconnected();
    void sendTimeToClients();
    void onClosed();

private:
    // What the server knows of an accepted client.
    struct Client
    {
        quint64 id = 0;
        // Job commands need the token (an Origin header, or a peer that is not loopback).
        bool needsToken = false;
        // The token came with the handshake.
        bool tokenGiven = false;
        int pendingOneShots = 0;
        // A refused job command was logged once for this client.
        bool refusalLogged = false;
    };

    // On the server's thread once it runs: the control timer starts.
    void onThreadStarted();
    // Every ControlIntervalMs, and with every drain tick: carries out what other threads asked
    // (start, stop, shut down) and takes the runner's results.
    void onControlTick();
    void onDrainTick();
    void takeOneShotResults();
    void requestOnOwnThread(bool start, quint16 port);
    // Sends text to socket when it is valid; closes it when its unsent data passes the bound.
    // False when the socket was closed for that.
    bool sendTo(QWebSocket *socket, const QString &text);
    void broadcast(const QString &text);
    // Takes socket out of every list (its pending one-shots dropped), closes it with code and
    // reason, gives it closeGraceMs for the close frame and then cuts and deletes it.
    void dropClient(QWebSocket *socket, quint16 code, const QString &reason);
    void closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason);
    void removePendingOf(quint64 socketId);
    void reply(QWebSocket *socket, const QJsonObject &object);
    void dispatch(QWebSocket *socket, const Client &client, const WsMessage &message);
    void runJobOnce(QWebSocket *socket, const Client &client, const WsRunJobOnceMsg &message);
    bool mayRun(const QString &jobName) const;
    void expireOneShots();
    void updatePendingCount();
    // The client record of socket, or null (a socket the server did not accept).
    Client *clientOf(QWebSocket *socket);
    Client *clientOf(quint64 socketId);
    void setAddress(const QHostAddress &host, quint16 port);
    static QHostAddress bindAddress(const QString &setting);

    Limits m_limits;
    // Moved to a thread of its own, which ends when the server goes.
    bool m_ownThread = false;
    QWebSocketServer *m_server = nullptr;
    QList<QWebSocket *> m_clients;
    QTimer *m_timeTimer = nullptr;
    QTimer *m_drainTimer = nullptr;
    QTimer *m_expiryTimer = nullptr;
    QTimer *m_controlTimer = nullptr;
    JobResultRing::Cursor *m_cursor = nullptr;
    JobQueueManager *m_jobManager = nullptr;
    std::atomic<QRunnerThread *> m_runner{nullptr};
    quint64 m_nextSocketId = 1;
    QHash<quint64, QWebSocket *> m_socketsById;
    QHash<QWebSocket *, Client> m_idsBySocket;
    QHash<QString, PendingOneShot> m_pendingOneShots;
    // One-shots handed to the runner per key, until their result comes back.
    QHash<QString, int> m_inFlight;
    int m_inFlightTotal = 0;
    PerfTimer m_jobPushMetric;
    PerfTimer m_drainMetric;
    QElapsedTimer m_clock;

    // Read at each start: which jobs remote clients may run.
    JobSafety m_jobSafety;
    bool m_allowAllJobs = false;

    // Shared with other threads.
    std::atomic<int> m_state{int(State::Stopped)};
    std::atomic<int> m_clientCount{0};
    std::atomic<quint16> m_boundPort{0};
    std::atomic<int> m_pendingCount{0};
    std::atomic<int> m_inFlightCount{0};
    mutable std::mutex m_addressMutex;
    QString m_address;
    // What other threads ask of the server, taken by its control tick under the mutex (no event
    // crosses between the threads, so every checker sees the hand-over). The latest start or stop
    // wins.
    enum class Wanted { Nothing, Start, Stop };
    std::mutex m_requestMutex;
    Wanted m_wanted = Wanted::Nothing;
    quint16 m_requestedPort = 0;
    bool m_shutDownAsked = false;
    std::atomic<bool> m_requestWaiting{false};
    // A one-time event one thread waits for and another sets (under a mutex, so that every checker
    // sees what came before it).
    struct Latch
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release();
        // False when timeout passed first.
        bool wait(std::chrono::nanoseconds timeout);
    };
    // What shutDown waits on; shared, since the server is deleted on its own thread meanwhile.
    struct ShutDownState
    {
        Latch stopped;
        // Set last thing on the server's thread (its finished signal, after the server is gone),
        // read by shutDown before it deletes the thread object.
        std::atomic<bool> threadEnded{false};
        // The last owner may be the thread object, deleted on the owner's thread after a
        // shutDown that gave up: reading the flag orders the thread's store before the release.
        ~ShutDownState() { threadEnded.load(std::memory_order_acquire); }
    };
    std::shared_ptr<ShutDownState> m_shutDown;
    // The runner's results on their way to the server's thread: the runner's thread appends under
    // the mutex and sets waiting; the server's ticks take them under the mutex. The destructor
    // clears server first, so nothing is handed to a server on its way out.
    struct OneShotResult
    {
        quint64 socketId = 0;
        QString requestId;
        JobPtr job;
        int result = 0;
    };
    struct OneShotMailbox
    {
        std::mutex mutex;
        WebSocketServer *server = nullptr;
        QList<OneShotResult> results;
        std::atomic<bool> waiting{false};
    };
    std::shared_ptr<OneShotMailbox> m_mailbox;
    QMetaObject::Connection m_runnerConnection;
};
