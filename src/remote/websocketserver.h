#pragma once
// The WebSocket endpoint for browser pages and phones: pushes every finished job to all clients as
// one JSON text, sends the clock every 5 s, and takes JSON commands that start, stop, list and run
// jobs once (WsMessage). It lives on a thread of its own (moveToWorkerThread); its slots and timers
// run there. The state getters of BackgroundService, setRunnerThread, requestStart, requestStop and
// shutDown are for other threads.
//
// Access: it listens on services/websocket/bindHost (127.0.0.1 unless the user opens it, which is
// logged as a warning). Every client proves itself before it is sent anything (WebSocketAccess):
// a foreign Origin is refused in the HTTP handshake (403); the token comes in the address, else as
// the first message, and a client without it is closed with 1008 before any greeting, push or
// reply. A new token closes the clients admitted with the old one (1008).
//
// Bounds: at most maxClients connections at once, counting those still in their handshake; when
// full, the oldest one that has not proved itself yet makes room, and when every one has, the new
// one is cut at once. A connection has handshakeTimeoutMs from its accept to its token, and an
// admitted client is closed (1001) after idleTimeoutMs without traffic either way (what the server
// sends counts once it leaves, so the clock tick keeps reading clients alive). Remote starts run
// only jobs that only read unless services/websocket/allowAllJobs is set; a message over 64 KiB
// closes its client (1009); a client whose unsent data passes 8 MiB is closed with 1008, and when
// the unsent data of all clients together passes 32 MiB the one with the most is cut (1008); one-shot
// jobs pending per client and waiting for the runner are capped and time out; shutDown waits a
// bounded time and never terminates the thread.
//
// Phones: the server can listen for the UDP beacons of phones (PhoneBeacon), keep the phones heard
// in the last minute, and open an outbound WebSocket to a phone; a connected phone is one more
// client that receives the pushes and may send commands (job commands only with the token in the
// command, as it proved nothing at a handshake; no socket id). Nothing starts these on its own:
// they are operations for a user's action, run on the server's thread (other threads invoke them
// there). A phone is connected to only when its beacon came from the address it names; the list
// of phones is bounded. A phone can also connect itself: the Phones window shows the address with
// the token to scan.

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "core/perftimer.h"
#include "ediabas_setup/backgroundservice.h"
#include "execution/jobsafety.h"
#include "remote/discoveredphone.h"
#include "remote/pendingoneshot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class JobQueueManager;
class QRunnerThread;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class QWebSocket;
class QWebSocketCorsAuthenticator;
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
        // Phones kept from their beacons; beacons of further phones are ignored until some go.
        int maxDiscoveredPhones = 64;
        // Connections at once: in their handshake, waiting for their token, admitted, and phones.
        int maxClients = 64;
        // The unsent data of all clients together; past it the client with the most is cut.
        qint64 maxTotalUnsentBytes = 32 * 1024 * 1024;
        // From the accept to the token (in the address or the first message).
        int handshakeTimeoutMs = 10000;
        // An admitted client with no traffic either way for this long is closed (1001).
        int idleTimeoutMs = 60000;
        // The HTTP head of a handshake; a longer one is never read and times out.
        qint64 maxHandshakeBytes = 64 * 1024;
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
    // Connections held: in their handshake, waiting for their token, and clients; any thread.
    int connectionCount() const { return m_connectionCount.load(std::memory_order_acquire); }
    // The most data not yet sent that the clients (closing ones included) held together after any
    // send, since the start; any thread.
    qint64 unsentBytesPeak() const { return m_unsentPeak.load(std::memory_order_acquire); }

    // The phones heard recently, in order of discovery; any thread (a copy).
    QList<DiscoveredPhone> discoveredPhones() const;
    // Whether the discovery listener runs, and its UDP port; any thread.
    bool isDiscovering() const { return m_discoveryPort.load(std::memory_order_acquire) != 0; }
    quint16 discoveryPort() const { return m_discoveryPort.load(std::memory_order_acquire); }
    // Tests: the clock of the phones' ages, milliseconds since the epoch. Before any discovery.
    void setClockForTesting(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    // On the server's thread (other threads invoke them there): the phones' discovery and
    // connections.
    Q_INVOKABLE void startDiscoveryListener(quint16 beaconPort = 9999);
    Q_INVOKABLE void stopDiscoveryListener();
    Q_INVOKABLE void connectToPhone(const QString &ip, quint16 port);
    // Connects every listed phone whose beacon came from its own address and that is not
    // connected already, in list order.
    Q_INVOKABLE void connectToAllDiscoveredPhones();

signals:
    void clientCountChanged(int count);
    void phoneDiscovered(const QString &ip, quint16 port);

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
    void onDiscoveryDatagram();
    void onTcpConnection();
    void onOriginCheck(QWebSocketCorsAuthenticator *authenticator);

private:
    // What the server knows of an accepted client.
    struct Client
    {
        quint64 id = 0;
        int pendingOneShots = 0;
        // The token generation it proved itself with.
        quint64 tokenGeneration = 0;
        // Its last traffic either way, in m_clock milliseconds.
        qint64 lastTrafficMs = 0;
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
    void publishPhones();
    bool isConnectedToPhone(const QString &ip, quint16 port) const;
    void releasePhoneSocket(QWebSocket *socket);
    static QHostAddress bindAddress(const QString &setting);
    // Access: the verdict on a client past its HTTP handshake, with what it offered so far.
    void judge(QWebSocket *socket, qint64 acceptedMs, const std::optional<QString> &token, const QString &firstMessage);
    void admit(QWebSocket *socket, const Client &client);
    void refuse(QWebSocket *socket, const QString &why);
    // A refusal in the log, at most one line a second (the rest counted in the next).
    void noteRefusal(const QString &why);
    // Closes the oldest connection that has not proved itself yet; false when there is none.
    bool makeRoom();
    // Every sweep interval: handshakes and token waits past their time, idle clients, clients of
    // a token that was renewed.
    void sweep();
    void cutStalledHandshakes(qint64 now);
    void enforceTotalUnsent();
    void countConnections();
    // Traffic of an admitted client.
    void touch(QWebSocket *socket);
    void handleCommand(QWebSocket *socket, const QString &message);

    Limits m_limits;
    // Moved to a thread of its own, which ends when the server goes.
    bool m_ownThread = false;
    // The listening socket; the WebSocket server only reads the handshakes of what it accepts.
    QTcpServer *m_listener = nullptr;
    QWebSocketServer *m_server = nullptr;
    // Accepted connections in their HTTP handshake, with their accept time (m_clock).
    QHash<QTcpSocket *, qint64> m_handshaking;
    // Past the handshake, waiting for their token as the first message, with their accept time.
    QHash<QWebSocket *, qint64> m_awaitingToken;
    // Closed, with their close frame on its way until they go.
    QSet<QWebSocket *> m_closing;
    QList<QWebSocket *> m_clients;
    QTimer *m_timeTimer = nullptr;
    QTimer *m_drainTimer = nullptr;
    QTimer *m_expiryTimer = nullptr;
    QTimer *m_controlTimer = nullptr;
    QTimer *m_sweepTimer = nullptr;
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

    // Phone discovery: the socket while the listener runs, the phones heard, and a copy of them for
    // other threads.
    QUdpSocket *m_discoverySocket = nullptr;
    QList<DiscoveredPhone> m_phones;
    bool m_phoneLimitLogged = false;
    std::function<qint64()> m_nowMs;
    mutable std::mutex m_phonesMutex;
    QList<DiscoveredPhone> m_phonesCopy;
    std::atomic<quint16> m_discoveryPort{0};

    // Read at each start: which jobs remote clients may run, which other origins may connect.
    JobSafety m_jobSafety;
    bool m_allowAllJobs = false;
    QStringList m_allowedOrigins;
    quint64 m_tokenGeneration = 0;
    // Refusals not yet in the log, and when the last line was written.
    int m_refusalsUnlogged = 0;
    QElapsedTimer m_sinceRefusalLog;

    // Shared with other threads.
    std::atomic<int> m_state{int(State::Stopped)};
    std::atomic<int> m_clientCount{0};
    std::atomic<quint16> m_boundPort{0};
    std::atomic<int> m_pendingCount{0};
    std::atomic<int> m_inFlightCount{0};
    std::atomic<int> m_connectionCount{0};
    std::atomic<qint64> m_unsentPeak{0};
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
