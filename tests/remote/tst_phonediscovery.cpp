// The WebSocket server's phone discovery and outbound phone connections, on the test's thread with
// real sockets on loopback: the beacon table (UDP datagrams from 127.0.0.1), one entry and one
// signal per phone, pruning only when a datagram comes, a beacon naming another address kept but
// never connected to, and a fake phone (a WebSocket server at "/ws" on 127.0.0.1) that receives
// the pushes and whose commands are held to the token rule.

#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "eventdrain.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// A phone's WebSocket endpoint: takes the server's connection at "/ws" and keeps what it gets.
class FakePhone : public QObject
{
public:
    // Port 0 lets the system pick a free port, so several phones can live side by side; port()
    // reads the chosen one back.
    explicit FakePhone(const QHostAddress &address = QHostAddress::LocalHost)
        : m_server(QStringLiteral("phone"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(address, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes them until nextPendingConnection() returns null. Every accepted connection
            // adds a path, which is how a test sees an unwanted second connection; m_socket keeps
            // the latest one.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                paths << socket->requestUrl().path();
                m_socket = socket;
                connect(socket, &QWebSocket::textMessageReceived, this,
                    [this](const QString &text) { received << text; });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool connected() const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    // Needs an accepted connection, as m_socket is used without a null check: wait for connected()
    // first.
    void send(const QString &text) { m_socket->sendTextMessage(text); }
    // Ends the connection from the phone's side.
    void drop()
    {
        if (m_socket)
            m_socket->close();
    }

    QStringList paths;
    QStringList received;

private:
    QWebSocketServer m_server;
    // Owned by m_server, as sockets from nextPendingConnection() are its children; null until the
    // first connection is accepted.
    QWebSocket *m_socket = nullptr;
};

// Whether the server lists a phone at port (a copy of its list is taken once).
bool listedAt(const WebSocketServer &server, quint16 port)
{
    const QList<DiscoveredPhone> phones = server.discoveredPhones();
    return std::any_of(phones.begin(), phones.end(),
        [port](const DiscoveredPhone &phone) { return phone.port == port; });
}

// The port is an int, not a quint16, so that a row can send a value past 65535 unchanged.
QByteArray beacon(const QString &ip, int port)
{
    return QStringLiteral("{\"type\":\"morva-beacon\",\"ip\":\"%1\",\"port\":%2}")
        .arg(ip)
        .arg(port)
        .toUtf8();
}

} // namespace

class TstPhoneDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beaconTable_data();
    void beaconTable();
    void samePhoneIsOneEntrySignalledOnce();
    void silentPhonesLeaveOnlyWhenADatagramComes();
    void beaconNamingAnotherAddressIsNeverConnected();
    void phoneReceivesPushesAndIsHeldToTheTokenRule();
    void refusedPhoneLeavesTheCountAsItWas();
    void stopClosesPhonesAndEmptiesTheList();
    void listenerBindFailureAndRestart();

private:
    // Sends datagram to the listener from 127.0.0.1 and waits until the server has handled it.
    void sendBeacon(const QByteArray &datagram);

    // Members are destroyed in reverse order, so the server goes before the store and the folder,
    // as in cleanup().
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    std::unique_ptr<WebSocketServer> m_server;
    // The server's clock in milliseconds, moved by hand. It is not set back between tests, so
    // compare differences or m_now itself, not fixed values.
    qint64 m_now = 1'700'000'000'000;
    QUdpSocket m_sender;
};

void TstPhoneDiscovery::initTestCase()
{
    registerJobMetaTypes();
    QVERIFY(m_sender.bind(QHostAddress::LocalHost, 0));
}

void TstPhoneDiscovery::init()
{
    // The settings folder and the secret store are in place before the kept token is dropped and
    // the server is made, so that nothing carries over from the test before.
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    WebSocketAccess::forgetKeptToken();
    m_server = std::make_unique<WebSocketServer>();
    // The lambda reads m_now at the time of the call, so a test that moves m_now changes the
    // server's time at once. It is set before discovery starts, so that even the first beacon is
    // stamped with it.
    m_server->setClockForTesting([this] { return m_now; });
    m_server->start(0);
    QVERIFY(m_server->state() == BackgroundService::State::Listening);
    // Port 0 again means a free port; sendBeacon() asks discoveryPort() for it.
    m_server->startDiscoveryListener(0);
    QVERIFY(m_server->isDiscovering());
}

void TstPhoneDiscovery::cleanup()
{
    // The reverse of init(): the server goes while its store and settings are still there.
    m_server.reset();
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_settings.reset();
}

void TstPhoneDiscovery::sendBeacon(const QByteArray &datagram)
{
    // A marker beacon after it: once the marker is listed, the datagram before it was handled.
    static int marker = 1;
    // The counter is static, so it runs on through all tests: the first marker gets port 60001,
    // and the range 60000 to 64999 fits a quint16. A marker port comes back only after 5000
    // beacons, so an older marker in the list can't end the wait early.
    const int port = 60000 + (marker++ % 5000);
    m_sender.writeDatagram(datagram, QHostAddress::LocalHost, m_server->discoveryPort());
    m_sender.writeDatagram(beacon(QStringLiteral("127.0.0.99"), port), QHostAddress::LocalHost,
        m_server->discoveryPort());
    // The wait runs the event loop, which the server needs to read the datagrams, as it lives on
    // this same thread.
    QTRY_VERIFY(listedAt(*m_server, quint16(port)));
}

void TstPhoneDiscovery::beaconTable_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("listed"); // "ip:port", or empty
    QTest::addColumn<QString>("logLine");
    // The total is 1 because the marker is handled after this beacon.
    QTest::newRow("valid") << beacon(QStringLiteral("127.0.0.1"), 8080) << "127.0.0.1:8080"
                           << "INFO New phone discovered: 127.0.0.1:8080 (total=1)";
    QTest::newRow("not JSON") << QByteArray("hello") << QString()
                              << "DEBUG Discovery: invalid JSON";
    // An array is valid JSON but not an object, and is logged like broken JSON.
    QTest::newRow("JSON array") << QByteArray("[1]") << QString()
                                << "DEBUG Discovery: invalid JSON";
    QTest::newRow("type in other case")
        << QByteArray("{\"type\":\"Morva-Beacon\",\"ip\":\"127.0.0.1\",\"port\":8080}") << QString()
        << "DEBUG Discovery: wrong type='Morva-Beacon'";
    // A number in quotes is not converted; it counts as no port.
    QTest::newRow("port as a string")
        << QByteArray("{\"type\":\"morva-beacon\",\"ip\":\"127.0.0.1\",\"port\":\"8080\"}")
        << QString() << "DEBUG Discovery: empty ip or port";
    // The port is cut to 16 bits: 65536 becomes 0, which counts as empty, while 65537 in the next
    // row becomes 1 and is listed.
    QTest::newRow("port 65536") << beacon(QStringLiteral("127.0.0.1"), 65536) << QString()
                                << "DEBUG Discovery: empty ip or port";
    QTest::newRow("port 65537 keeps its low bits")
        << beacon(QStringLiteral("127.0.0.1"), 65537) << "127.0.0.1:1"
        << "INFO New phone discovered: 127.0.0.1:1 (total=1)";
    // A fraction is not rounded to 80; it counts as no port.
    QTest::newRow("fractional port")
        << QByteArray("{\"type\":\"morva-beacon\",\"ip\":\"127.0.0.1\",\"port\":80.5}") << QString()
        << "DEBUG Discovery: empty ip or port";
    QTest::newRow("no ip") << QByteArray("{\"type\":\"morva-beacon\",\"port\":8080}") << QString()
                           << "DEBUG Discovery: empty ip or port";
    // Such a phone is listed and signalled like any other; the longer log line is the difference
    // here.
    QTest::newRow("another address than the sender")
        << beacon(QStringLiteral("127.0.0.2"), 8080) << "127.0.0.2:8080"
        << "INFO New phone discovered: 127.0.0.2:8080 (total=1), beacon sent from 127.0.0.1: not "
           "connected to";
}

void TstPhoneDiscovery::beaconTable()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, listed);
    QFETCH(QString, logLine);
    // The level is DEBUG because the refusals are logged there, and the capture starts before the
    // beacon is sent.
    LogCapture log(
        QStringLiteral("websocket"), LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true});
    QSignalSpy discovered(m_server.get(), &WebSocketServer::phoneDiscovered);
    sendBeacon(datagram);
    QVERIFY2(log.lines().contains(logLine), qPrintable(log.lines().join('\n')));
    QStringList phones;
    for (const DiscoveredPhone &phone : m_server->discoveredPhones()) {
        if (phone.ip != QLatin1String("127.0.0.99"))
            phones << QStringLiteral("%1:%2").arg(phone.ip).arg(phone.port);
    }
    QCOMPARE(phones, listed.isEmpty() ? QStringList() : QStringList{listed});
    QCOMPARE(discovered.size(), listed.isEmpty() ? 1 : 2); // the marker's signal, and the phone's
}

void TstPhoneDiscovery::samePhoneIsOneEntrySignalledOnce()
{
    QSignalSpy discovered(m_server.get(), &WebSocketServer::phoneDiscovered);
    for (int i = 0; i < 3; ++i) {
        // The clock moves before each beacon, so the entry's lastSeenMs equals m_now below only if
        // the third beacon refreshed it.
        m_now += 1000;
        sendBeacon(beacon(QStringLiteral("127.0.0.1"), 8080));
    }
    // The same address with another port is a second phone: an entry is told apart by address and
    // port together.
    sendBeacon(beacon(QStringLiteral("127.0.0.1"), 8081));
    QList<DiscoveredPhone> phones = m_server->discoveredPhones();
    phones.removeIf(
        [](const DiscoveredPhone &phone) { return phone.ip == QLatin1String("127.0.0.99"); });
    QCOMPARE(phones.size(), 2);
    QCOMPARE(phones.at(0).port, quint16(8080));
    QCOMPARE(phones.at(0).lastSeenMs, m_now);
    QVERIFY(phones.at(0).senderMatches);
    QCOMPARE(phones.at(1).port, quint16(8081));
    // The four sendBeacon() calls also brought four marker signals, so the signals are counted by
    // address: two out of six belong to the phones.
    const int forPhones
        = int(std::count_if(discovered.begin(), discovered.end(), [](const QList<QVariant> &args) {
              return args.at(0).toString() == QLatin1String("127.0.0.1");
          }));
    QCOMPARE(forPhones, 2);
}

void TstPhoneDiscovery::silentPhonesLeaveOnlyWhenADatagramComes()
{
    sendBeacon(beacon(QStringLiteral("127.0.0.1"), 8080));
    const qint64 heard = m_now;
    // The limit itself still counts as heard: an age of 60000 ms stays, 60001 ms goes.
    m_now = heard + 60000;
    sendBeacon(QByteArray("not a beacon")); // exactly 60000 ms: stays
    auto listed = [this] { return listedAt(*m_server, 8080); };
    QVERIFY(listed());
    m_now = heard + 60001;
    // The clock is already past the limit, so this shows that neither passing events nor reading
    // the list removes an entry.
    QVERIFY(eventdrain::drainEvents()); // no datagram: no pruning
    QVERIFY(listed());
    // What the datagram says does not matter for pruning. Two arrive here, this one and the
    // marker, and either may do it.
    sendBeacon(QByteArray("not a beacon"));
    QVERIFY(!listed());
    // Heard again, it is new again.
    QSignalSpy discovered(m_server.get(), &WebSocketServer::phoneDiscovered);
    sendBeacon(beacon(QStringLiteral("127.0.0.1"), 8080));
    QVERIFY(listed());
    // The spy was made after the pruning, so its first signal is the phone's and the second the
    // marker's. Argument 0 is the address, argument 1 the port.
    QCOMPARE(discovered.first().at(1).toUInt(), 8080u);
}

void TstPhoneDiscovery::beaconNamingAnotherAddressIsNeverConnected()
{
    FakePhone elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
    FakePhone phone;
    LogCapture log(QStringLiteral("websocket"));
    sendBeacon(beacon(QStringLiteral("127.0.0.2"), elsewhere.port()));
    sendBeacon(beacon(QStringLiteral("127.0.0.1"), phone.port()));
    // Four entries are listed by now: the two phones and two markers. The markers name a foreign
    // address too, so a client count of 1 covers them as well.
    m_server->connectToAllDiscoveredPhones();
    QTRY_VERIFY(phone.connected());
    QCOMPARE(phone.paths, QStringList{QStringLiteral("/ws")});
    QTRY_COMPARE(m_server->clientCount(), 1);
    // A wrong connection would arrive late, so pending events are handled before its absence is
    // checked.
    QVERIFY(eventdrain::drainEvents());
    QVERIFY(!elsewhere.connected());
    QVERIFY(log.lines().contains(
        QStringLiteral("Not connecting to phone 127.0.0.2:%1: its beacon came from 127.0.0.1")
            .arg(elsewhere.port())));
    // Connecting again changes nothing.
    m_server->connectToAllDiscoveredPhones();
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(m_server->clientCount(), 1);
    // A second connection would have added another "/ws" here, even if the count had stayed at 1.
    QCOMPARE(phone.paths, QStringList{QStringLiteral("/ws")});
}

void TstPhoneDiscovery::phoneReceivesPushesAndIsHeldToTheTokenRule()
{
    FakePhone phone;
    QSignalSpy counts(m_server.get(), &WebSocketServer::clientCountChanged);
    // No beacon is needed: connectToPhone() takes an address and port that were never listed.
    m_server->connectToPhone(QStringLiteral("127.0.0.1"), phone.port());
    QTRY_VERIFY(phone.connected());
    QTRY_COMPARE(m_server->clientCount(), 1);
    QCOMPARE(counts.last().at(0).toInt(), 1);
    {
        // The block ends the capture before the pushes start.
        LogCapture log(
            QStringLiteral("websocket"), LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, false});
        m_server->connectToPhone(QStringLiteral("127.0.0.1"), phone.port());
        QVERIFY(log.lines().contains(
            QStringLiteral("Already connected to phone 127.0.0.1:%1").arg(phone.port())));
    }
    // No greeting; the pushes of finished jobs.
    auto job = JobPtr::create("MSD80", "STATUS_A");
    JobResultRing::instance().publish(job, 0);
    // Exactly one message, the job's, also shows that no greeting came before it.
    QTRY_COMPARE(phone.received.size(), 1);
    QCOMPARE(phone.received.first(),
        QStringLiteral("{\"ecu\":\"MSD80\",\"jobname\":\"STATUS_A\",\"requestorId\":\"\","
                       "\"resultCode\":0,\"results\":[]}"));
    // Its commands: open ones answered, job commands only with the token, and then without a
    // socket id.
    phone.send(QStringLiteral("{\"cmd\":\"ping\",\"requestId\":\"p\"}"));
    QTRY_COMPARE(phone.received.size(), 2);
    QCOMPARE(phone.received.last(), QStringLiteral("{\"pong\":true,\"requestId\":\"p\"}"));
    // The same command goes out twice, first without the token, then with it. The error changes
    // from UNAUTHORIZED to INVALID_SOCKET_ID, which shows that the token was accepted and that the
    // socket id 1 the phone claims was never assigned to it.
    phone.send(QStringLiteral(
        "{\"cmd\":\"runjobonce\",\"prg\":\"MSD80\",\"job\":\"IDENT\",\"socketId\":1}"));
    QTRY_COMPARE(phone.received.size(), 3);
    QVERIFY(phone.received.last().contains(QStringLiteral("\"code\":\"UNAUTHORIZED\"")));
    const QString token = WebSocketAccess::ensureToken();
    phone.send(QStringLiteral("{\"cmd\":\"runjobonce\",\"prg\":\"MSD80\",\"job\":\"IDENT\","
                              "\"socketId\":1,\"token\":\"%1\"}")
                   .arg(token));
    QTRY_COMPARE(phone.received.size(), 4);
    QCOMPARE(phone.received.last(),
        QStringLiteral("{\"code\":\"INVALID_SOCKET_ID\",\"error\":true,\"message\":\"Socket ID "
                       "mismatch or not assigned\"}"));
    // The phone goes away: the server lets it go.
    phone.drop();
    QTRY_COMPARE(m_server->clientCount(), 0);
}

void TstPhoneDiscovery::refusedPhoneLeavesTheCountAsItWas()
{
    quint16 closedPort = 0;
    {
        // The fake phone takes a free port and gives it back at the end of the block, which leaves
        // a port where nobody listens.
        FakePhone gone;
        closedPort = gone.port();
    }
    LogCapture log(QStringLiteral("websocket"));
    QSignalSpy counts(m_server.get(), &WebSocketServer::clientCountChanged);
    m_server->connectToPhone(QStringLiteral("127.0.0.1"), closedPort);
    // The signal comes although the count never rose: a failed attempt reports 0 once. The second
    // check, after the drain, makes sure that the error and the close do not both report it.
    QTRY_COMPARE(counts.size(), 1);
    QCOMPARE(counts.first().at(0).toInt(), 0);
    QVERIFY(!log.linesStartingWith(
                    QStringLiteral("Phone WebSocket error connecting to 127.0.0.1:%1 error=")
                        .arg(closedPort))
                 .isEmpty());
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(counts.size(), 1);
}

void TstPhoneDiscovery::stopClosesPhonesAndEmptiesTheList()
{
    FakePhone phone;
    sendBeacon(beacon(QStringLiteral("127.0.0.1"), phone.port()));
    m_server->connectToPhone(QStringLiteral("127.0.0.1"), phone.port());
    QTRY_COMPARE(m_server->clientCount(), 1);
    LogCapture log(QStringLiteral("websocket"), log4cplus::INFO_LOG_LEVEL);
    // One call ends both the phone connections and the discovery listener, and it empties the
    // list.
    m_server->stop();
    QTRY_VERIFY(!phone.connected());
    QVERIFY(m_server->discoveredPhones().isEmpty());
    QVERIFY(!m_server->isDiscovering());
    QVERIFY(log.lines().contains(QStringLiteral("Discovery listener stopped")));
    // Not listening: stopping again only empties the list, and says nothing.
    m_server->stopDiscoveryListener();
    QCOMPARE(log.lines().count(QStringLiteral("Discovery listener stopped")), 1);
}

void TstPhoneDiscovery::listenerBindFailureAndRestart()
{
    LogCapture log(QStringLiteral("websocket"), log4cplus::INFO_LOG_LEVEL);
    // A start while listening is refused with a log line; it does not move the listener to another
    // port.
    m_server->startDiscoveryListener(0);
    QVERIFY(log.lines().contains(QStringLiteral("Discovery listener already running")));
    m_server->stopDiscoveryListener();
    // A port another program holds without sharing it.
    QUdpSocket holder;
    // DontShareAddress on all IPv4 addresses makes the later bind to the same port fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    m_server->startDiscoveryListener(holder.localPort());
    QVERIFY(log.lines().contains(
        QStringLiteral("Failed to bind discovery listener to port %1").arg(holder.localPort())));
    QVERIFY(!m_server->isDiscovering());
    // A failed bind leaves the listener stopped but usable: the next start works.
    m_server->startDiscoveryListener(0);
    QVERIFY(m_server->isDiscovering());
}

QTEST_GUILESS_MAIN(TstPhoneDiscovery)
#include "tst_phonediscovery.moc"
