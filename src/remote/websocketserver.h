#pragma once
// The WebSocket endpoint for browser pages and phones: pushes every finished job to all clients as
// one JSON text, sends the clock every 5 s, and takes JSON commands that start, stop, list and run
// jobs once: each is a row of the command table, handed to the command bus as every door's
// commands are (read by the table's rule, decided by the one decision with this server's grants,
// run off this thread on the client's own jobs, JobControl, and recorded there); the answers come
// back here and go out as the protocol's replies (WsMessage, WsReplies). It lives on a thread of its own (moveToWorkerThread); its slots
// and timers run there, and what other threads ask of it (requestStart, requestStop, shutDown, the
// runner's one-shot results) reaches it as queued calls. The state getters of BackgroundService,
// setRunnerThread, requestStart, requestStop and shutDown are for other threads.
//
// Idle: with no client it reads nothing and no timer runs (the clock tick, the ring drain and the
// sweep run only while there are connections); the ring is read through a cursor taken when the
// first client comes, so jobs that finished while nobody listened are never pushed. With clients
// and nothing to push, the drain sleeps until a publication wakes it (RingDrainClock); the thread
// wakes only for the clock tick and the sweep, each every 5 s while no handshake is under way.
//
// Access: it listens on services/websocket/bindHost (127.0.0.1 unless the user opens it, which is
// logged as a warning). Every client proves itself before it is sent anything (WebSocketAccess):
// a foreign Origin, or more than one Origin, is refused in the HTTP handshake (403); the token
// comes in the address, else as the first message, and a client without it is closed with 1008
// before any greeting, push or reply. A new token closes the clients admitted with the old one
// (1008).
//
// Bounds: at most maxClients connections at once, counting those still in their handshake; when
// full, the oldest one that has not proved itself yet makes room, and when every one has, the new
// one is cut at once. A connection has handshakeTimeoutMs from its accept to its token, and an
// admitted client is closed (1001) after idleTimeoutMs in which it sent nothing (a message, a ping
// or a pong: any bytes); what the server sends (the clock tick, the pushes) does not count, so
// silent clients cannot hold every place while the server talks to them. Remote starts run
// only jobs that only read unless services/websocket/allowAllJobs is set; a message over 64 KiB
// closes its client (1009); a client whose unsent data passes 8 MiB is closed with 1008, and when
// the unsent data of all clients together passes 32 MiB the one with the most is cut (1008); one-shot
// jobs pending per client and waiting for the runner are capped and time out; shutDown waits a
// bounded time and never terminates the thread.
//
// Record: the bus records every command but ping, refused or not, once, into the record of outside
// actions (OutsideActionLog, caller WebSocket) with the members as the client sent them (never the
// token) and the refusal's code or "ok" (a one-shot's when it was taken; its run is in the day
// file with the WebSocket as its caller). A message that names no command, and a job command of a
// phone without the token, are recorded through the table's recorder of calls no row ran. The
// server writes no record line of its own.
//
// Phones: the server can listen for the UDP beacons of phones and open an outbound WebSocket to a
// phone (PhoneLinks); a connected phone is one more client that receives the pushes and may send
// commands (job commands only with the token in the command, as it proved nothing at a handshake;
// no socket id). They are operations for a user's action, run on the server's thread (other
// threads invoke them there). A phone can also connect itself: the Phones window shows the address
// with the token to scan.

#include "core/cjob.h"
#include "core/perftimer.h"
#include "core/ringreader.h"
#include "core/backgroundservice.h"
#include "remote/discoveredphone.h"
#include "remote/jobcontrol.h"
#include "remote/phonelinks.h"
#include "remote/wsmessage.h"
#include "scripting/commandsafety.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QRunnerThread;
class RingDrainClock;
class QTimer;
class QWebSocket;
class WsGate;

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
        // An admitted client that sent nothing for this long is closed (1001).
        int idleTimeoutMs = 60000;
        // The HTTP head of a handshake; a longer one is never read and times out.
        qint64 maxHandshakeBytes = 64 * 1024;
        // Commands of one connection waiting for the one before them to be answered (each is
        // answered in the order it came). Past the bytes, a command is answered BUSY in its turn;
        // past the count, its connection is closed (1008).
        int maxWaitingCommands = 8192;
        qint64 maxWaitingCommandBytes = 4 * 1024 * 1024;
    };

    explicit WebSocketServer(QObject *parent = nullptr);
    ~WebSocketServer() override;

    // Before moveToWorkerThread (or any start).
    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // Moves the server to a new thread of its own and starts that thread. Deleting the server
    // ends the thread; the thread's end deletes both. The thread is reached through thread().
    void moveToWorkerThread();
    // The runner that runs runjobonce requests; any thread. Its results (oneShotFinished) reach
    // onOneShotFinished on the server's thread as queued calls from then on.
    void setRunnerThread(QRunnerThread *runner);

    // From the thread that owns the server's thread (the GUI): stops the server on its thread,
    // deletes it there and ends its thread, waiting at most waitMs in all. True when the thread
    // has ended (the server and the thread object are then gone); false when it has not, and
    // then both are left to the process exit (the thread is never terminated). The server must
    // not be used afterwards either way.
    bool shutDown(int waitMs);

    // BackgroundService; any thread.
    State state() const override { return State(m_state.load(std::memory_order_acquire)); }
    QString address() const override;
    int clientCount() const override { return m_clientCount.load(std::memory_order_acquire); }
    void requestStart(quint16 port) override;
    void requestStop() override;
    // The port bound, 0 unless listening; any thread.
    quint16 serverPort() const { return m_boundPort.load(std::memory_order_acquire); }
    // One-shot jobs pending for their clients, and handed to the runner and not back; any thread.
    int pendingOneShotCount() const { return m_jobs->pendingCount(); }
    int oneShotsInFlight() const { return m_jobs->inFlightCount(); }
    // Connections held: in their handshake, waiting for their token, and clients; any thread.
    int connectionCount() const { return m_connectionCount.load(std::memory_order_acquire); }
    // The most data not yet sent that the clients (closing ones included) held together after any
    // send, since the start; any thread.
    qint64 unsentBytesPeak() const { return m_unsentPeak.load(std::memory_order_acquire); }
    // Finished jobs the push took from the ring, and those it lost by falling more than a ring's
    // lap behind (said in the log); since construction, any thread.
    quint64 pushedCount() const { return m_pushed.load(std::memory_order_relaxed); }
    quint64 skippedCount() const { return m_reader.lost(); }

    // The phones heard recently, in order of discovery; any thread (a copy).
    QList<DiscoveredPhone> discoveredPhones() const { return m_phones->discoveredPhones(); }
    // Whether the discovery listener runs, and its UDP port; any thread.
    bool isDiscovering() const { return m_phones->isListening(); }
    quint16 discoveryPort() const { return m_phones->port(); }
    // Tests: the clock of the phones' ages, milliseconds since the epoch. Before any discovery.
    void setClockForTesting(std::function<qint64()> nowMs) { m_phones->setClock(std::move(nowMs)); }
    // Tests: the clock of the clients' idle times and the one-shots' deadlines, monotonic
    // milliseconds, read on the server's thread. Before moveToWorkerThread.
    void setIdleClockForTesting(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }

    // On the server's thread (other threads invoke them there): the phones' discovery and
    // connections (PhoneLinks).
    void startDiscoveryListener(quint16 beaconPort = 9999) { m_phones->startListening(beaconPort); }
    void stopDiscoveryListener() { m_phones->stopListening(); }
    void connectToPhone(const QString &ip, quint16 port) { m_phones->connectToPhone(ip, port); }
    // Connects every listed phone whose beacon came from its own address and that is not
    // connected already, in list order.
    void connectToAllDiscoveredPhones() { m_phones->connectToAll(); }

signals:
    void clientCountChanged(int count);
    void phoneDiscovered(const QString &ip, quint16 port);

public slots:
    void start(quint16 port);
    void stop();
    // played: a row a log player plays; its push says so.
    void onJobFinished(JobPtr argJob, int result, bool played = false);
    void drainRingBuffer();
    // A one-shot result from the runner; on the server's thread.
    void onOneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result);
    void processTextMessage(const QString &message);
    void socketDisconnected();
    void sendTimeToClients();

private:
    // What the server knows of an accepted client.
    struct Client
    {
        quint64 id = 0;
        // The token generation it proved itself with.
        quint64 tokenGeneration = 0;
        // When it last sent something, in m_clock milliseconds.
        qint64 lastTrafficMs = 0;
    };

    // Runs call on the server's thread: at once when called there, else as a queued call.
    void onOwnThread(std::function<void()> call);
    // Sends text to socket when it is valid; closes it when its unsent data passes the bound.
    // False when the socket was closed for that.
    bool sendTo(QWebSocket *socket, const QString &text);
    void broadcast(const QString &text);
    // Takes socket out of every list (its pending one-shots dropped), closes it with code and
    // reason, gives it closeGraceMs for the close frame and then cuts and deletes it.
    void dropClient(QWebSocket *socket, quint16 code, const QString &reason);
    void closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason);
    // Takes socket out of the client list and the tables; its pending one-shots are dropped.
    void forgetClient(QWebSocket *socket);
    void reply(QWebSocket *socket, const QJsonObject &object);
    // One connection's commands, answered in the order they came: one of them with the bus at a
    // time, the others waiting their turn. A reply decided at once (a refusal before any row) waits
    // its turn too.
    struct CommandLine
    {
        struct Waiting
        {
            std::optional<WsMessage> command; // none: reply is the answer
            QJsonObject reply;
            qsizetype bytes = 0;
        };
        QList<Waiting> waiting;
        qsizetype waitingBytes = 0;
        bool running = false;
    };
    // Puts a command (or a reply decided at once) in socket's line and runs the line.
    void enqueue(QWebSocket *socket, CommandLine::Waiting waiting);
    void runLine(QWebSocket *socket);
    // Hands command to the command bus as a call of its row, for the client of clientId (0: a
    // phone), and replies what it answers; then line (socket's) runs on. Answered before it
    // returns on the server's own thread, later on the window's.
    void runCommand(QWebSocket *socket, quint64 clientId, const WsMessage &command,
        const std::shared_ptr<CommandLine> &line);
    void expireOneShots();
    // The client record of socket, or null (a socket the server did not accept).
    Client *clientOf(QWebSocket *socket);
    void setAddress(const QHostAddress &host, quint16 port);
    // A client that proved itself at the door (WsGate), with the message that carried its token.
    void admit(QWebSocket *socket, quint64 tokenGeneration, const QString &firstMessage);
    // Every sweep interval: handshakes and token waits past their time, idle clients, clients of
    // a token that was renewed.
    void sweep();
    void enforceTotalUnsent();
    // After every change of the connections: the counts for other threads, and the timers and the
    // ring cursor running only while someone is connected.
    void countConnections();
    // After every change of the client list.
    void clientsChanged();
    // Traffic of an admitted client.
    void touch(QWebSocket *socket);
    void handleCommand(QWebSocket *socket, const QString &message);

    Limits m_limits;
    // Moved to a thread of its own, which ends when the server goes.
    bool m_ownThread = false;
    // Set last thing on the server's thread (its finished signal, after the server is gone), read
    // by shutDown before it deletes the thread object. The last owner may be the thread object,
    // deleted on the owner's thread after a shutDown that gave up: reading the flag then orders
    // the thread's store before the memory goes.
    struct ThreadEnd
    {
        std::atomic<bool> ended{false};
        ~ThreadEnd() { ended.load(std::memory_order_acquire); }
    };
    std::shared_ptr<ThreadEnd> m_threadEnded;
    // Admitted clients and connected phones, in order of arrival.
    QList<QWebSocket *> m_clients;
    QTimer *m_timeTimer = nullptr;
    RingDrainClock *m_drainClock = nullptr;
    QTimer *m_expiryTimer = nullptr;
    QTimer *m_sweepTimer = nullptr;
    int m_doorSweepMs = 1000;
    int m_clientSweepMs = 5000;
    // The clients' own jobs; the bus's threads use it through the calls it runs.
    std::shared_ptr<JobControl> m_jobs;
    PhoneLinks *m_phones = nullptr;
    WsGate *m_gate = nullptr;
    // The runner whose results are connected; the owner's thread only.
    QRunnerThread *m_connectedRunner = nullptr;
    quint64 m_nextSocketId = 1;
    QHash<quint64, QWebSocket *> m_socketsById;
    QHash<QWebSocket *, std::shared_ptr<CommandLine>> m_lines;
    // Goes with the server: the answers of the bus's calls look at it before they touch it.
    const std::shared_ptr<const char> m_life = std::make_shared<const char>('s');
    QHash<QWebSocket *, Client> m_idsBySocket;
    PerfTimer m_jobPushMetric;
    PerfTimer m_drainMetric;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now; // m_clock's milliseconds unless a test gives its own

    // Read at each start: which jobs remote clients may run, which other origins may connect.
    CommandGrants m_grants;
    QStringList m_allowedOrigins;
    quint64 m_tokenGeneration = 0;

    // Shared with other threads.
    std::atomic<int> m_state{int(State::Stopped)};
    std::atomic<int> m_clientCount{0};
    std::atomic<quint16> m_boundPort{0};
    std::atomic<int> m_connectionCount{0};
    std::atomic<qint64> m_unsentPeak{0};
    std::atomic<quint64> m_pushed{0};
    // The pages show played values as played: the push passes them marked. Subscribed while a
    // client listens; read on the server's thread.
    RingReader m_reader;
    mutable std::mutex m_addressMutex;
    QString m_address;
};
