/*
 * Turns beacon datagrams into a list of phones and, on request, opens WebSockets to them.
 * Datagrams go from onDatagram through note into m_phones, which belongs to the object's own
 * thread; publish copies the list under the mutex for readers on other threads. Each outgoing
 * socket is a child of this object, and isConnected finds connections by searching the children. A
 * socket ends in release, which signals phoneClosed, unless letGo has cut its signals before.
 */
#include "remote/phonelinks.h"

#include "core/morvalog.h"
#include "core/utf8.h"
#include "remote/phonebeacon.h"

#include <QDateTime>
#include <QUdpSocket>
#include <QWebSocket>

#include <algorithm>

namespace {

// The WebSocket server's logger: the phones are its clients.
const char *const PhoneLog = "websocket";
// A phone not heard for longer than this leaves the list at the next datagram.
constexpr qint64 PhoneMaxAgeMs = 60000;
// A beacon is a few dozen bytes; larger datagrams are not read as beacons.
constexpr qint64 MaxBeaconBytes = 4096;
const char *const DiscoveryGroup = "224.0.0.251";

// The address may come straight from a beacon, so it is escaped before it enters a log line.
QString phoneName(const QString &ip, quint16 port)
{
    return QStringLiteral("%1:%2").arg(morva::escapeForLog(ip)).arg(port);
}

} // namespace

// Until setRoomCheck and setClock are called there is always room and the clock is the system's.
// Both functions are called without a check, so an empty std::function must not be put in their
// place.
PhoneLinks::PhoneLinks(QObject *parent)
    : QObject(parent)
    , m_hasRoom([] { return true; })
    , m_nowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

QList<DiscoveredPhone> PhoneLinks::discoveredPhones() const
{
    // Reads m_copy and not m_phones, because the caller may be on another thread. QList shares its
    // data until one side changes, so the lock is held only briefly.
    std::lock_guard<std::mutex> lock(m_copyMutex);
    return m_copy;
}

// Has to follow a change to m_phones; otherwise other threads go on seeing the old list.
void PhoneLinks::publish()
{
    std::lock_guard<std::mutex> lock(m_copyMutex);
    m_copy = m_phones;
}

void PhoneLinks::startListening(quint16 beaconPort)
{
    if (m_socket) {
        MLOG_INFO(PhoneLog, "Discovery listener already running");
        return;
    }
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, beaconPort,
            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        MLOG_ERROR(PhoneLog,
            QStringLiteral("Failed to bind discovery listener to port %1").arg(beaconPort));
        // With the pointer null and the port still 0, a later call can try again.
        m_socket->deleteLater();
        m_socket = nullptr;
        return;
    }
    const QLatin1String group(DiscoveryGroup);
    // Joining needs a bound socket, so it comes after bind(). A failure is not fatal: datagrams
    // sent to the broadcast address still reach the port.
    if (m_socket->joinMulticastGroup(QHostAddress(group)))
        MLOG_INFO(PhoneLog, QStringLiteral("Joined multicast group %1").arg(group));
    else
        MLOG_WARN(PhoneLog,
            QStringLiteral("Failed to join multicast group %1, falling back to broadcast only")
                .arg(group));
    connect(m_socket, &QUdpSocket::readyRead, this, &PhoneLinks::onDatagram);
    // Stores the port really bound: with beaconPort 0 the system picks one. A value other than 0
    // is also what makes isListening() true.
    m_port.store(m_socket->localPort(), std::memory_order_release);
    MLOG_INFO(PhoneLog,
        QStringLiteral("Discovery listener started on UDP port %1").arg(m_socket->localPort()));
}

void PhoneLinks::stopListening()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        // Deleted later, because this may run inside the socket's own readyRead, for example from
        // a slot on phoneDiscovered.
        m_socket->deleteLater();
        m_socket = nullptr;
        m_port.store(0, std::memory_order_release);
        MLOG_INFO(PhoneLog, "Discovery listener stopped");
    }
    m_phones.clear();
    m_limitLogged = false;
    publish();
}

void PhoneLinks::onDatagram()
{
    const qint64 now = m_nowMs();
    // Reads until nothing is waiting, since Qt does not signal readyRead again for datagrams left
    // unread. m_socket is tested on each round because a slot called from note may stop the
    // listening.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        if (size > MaxBeaconBytes) {
            // A read of zero bytes takes the datagram off the queue and discards its content;
            // without it the loop would meet the same datagram again.
            m_socket->readDatagram(nullptr, 0, &sender, &senderPort);
            MLOG_DEBUG(PhoneLog,
                QStringLiteral("Discovery datagram from %1:%2 of %3 bytes: too large for a beacon")
                    .arg(sender.toString())
                    .arg(senderPort)
                    .arg(size));
            continue;
        }
        // Both size and read can be -1 on failure. Raised to 0 they give an empty array, which
        // note rejects as invalid JSON.
        QByteArray data(qsizetype(std::max<qint64>(size, 0)), Qt::Uninitialized);
        const qint64 read = m_socket->readDatagram(data.data(), data.size(), &sender, &senderPort);
        data.resize(qsizetype(std::max<qint64>(read, 0)));
        MLOG_DEBUG(PhoneLog,
            QStringLiteral("Discovery datagram from %1:%2 data=%3")
                .arg(sender.toString())
                .arg(senderPort)
                .arg(morva::escapeForLog(QString::fromUtf8(data))));
        note(data, sender, now);
    }
    // An age of exactly 60000 ms is still kept: a phone last heard at 10000 stays at 70000 and
    // goes at 70001. This runs after the reading, so a beacon in the same batch renews an old
    // phone before it could be removed.
    const auto removed = m_phones.removeIf(
        [now](const DiscoveredPhone &phone) { return now - phone.lastSeenMs > PhoneMaxAgeMs; });
    // There is room again, so the next time the list fills up is logged once more.
    if (removed > 0 && m_phones.size() < m_limits.maxPhones)
        m_limitLogged = false;
    publish();
}

void PhoneLinks::note(const QByteArray &data, const QHostAddress &sender, qint64 now)
{
    const PhoneBeacon beacon = PhoneBeacon::parse(data);
    switch (beacon.status) {
    case PhoneBeacon::Status::InvalidJson:
        MLOG_DEBUG(PhoneLog, "Discovery: invalid JSON");
        return;
    case PhoneBeacon::Status::WrongType:
        MLOG_DEBUG(PhoneLog,
            QStringLiteral("Discovery: wrong type='%1'").arg(morva::escapeForLog(beacon.type)));
        return;
    case PhoneBeacon::Status::EmptyIpOrPort:
        MLOG_DEBUG(PhoneLog, "Discovery: empty ip or port");
        return;
    case PhoneBeacon::Status::Ok:
        break;
    }
    // A text that is not an IP address gives a null QHostAddress and so never matches. An IPv4
    // address and its IPv6-mapped form count as equal.
    const QHostAddress named(beacon.ip);
    const bool matches
        = !named.isNull() && named.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
    // Address text and port together identify a phone, so one address with two ports takes two
    // entries.
    const auto known
        = std::find_if(m_phones.begin(), m_phones.end(), [&beacon](const DiscoveredPhone &phone) {
              return phone.ip == beacon.ip && phone.port == beacon.port;
          });
    // Looked up before the limit is tested, so listed phones are still refreshed while the list is
    // full. The match is judged anew with each beacon: the latest one decides whether connectToAll
    // uses the phone.
    if (known != m_phones.end()) {
        known->lastSeenMs = now;
        known->sender = sender.toString();
        known->senderMatches = matches;
        return;
    }
    if (m_phones.size() >= m_limits.maxPhones) {
        if (!m_limitLogged)
            MLOG_WARN(PhoneLog,
                QStringLiteral("Discovery: %1 phones listed already, further beacons ignored")
                    .arg(m_phones.size()));
        m_limitLogged = true;
        return;
    }
    m_phones.append(DiscoveredPhone{beacon.ip, beacon.port, now, sender.toString(), matches});
    MLOG_INFO(PhoneLog,
        QStringLiteral("New phone discovered: %1 (total=%2)%3")
            .arg(phoneName(beacon.ip, beacon.port))
            .arg(m_phones.size())
            .arg(matches ? QString()
                         : QStringLiteral(", beacon sent from %1: not connected to")
                               .arg(sender.toString())));
    emit phoneDiscovered(beacon.ip, beacon.port);
}

bool PhoneLinks::isConnected(const QString &ip, quint16 port) const
{
    // release only schedules the deletion, so a closed socket can still be among the children;
    // isValid() keeps it from counting.
    const QList<QWebSocket *> sockets = findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly);
    return std::any_of(sockets.begin(), sockets.end(), [&](QWebSocket *socket) {
        const QUrl url = socket->requestUrl();
        return socket->isValid() && url.host(QUrl::FullyDecoded) == ip && url.port() == int(port);
    });
}

void PhoneLinks::connectToPhone(const QString &ip, quint16 port)
{
    if (isConnected(ip, port)) {
        MLOG_DEBUG(
            PhoneLog, QStringLiteral("Already connected to phone %1").arg(phoneName(ip, port)));
        return;
    }
    if (!m_hasRoom()) {
        MLOG_WARN(PhoneLog,
            QStringLiteral("Not connecting to phone %1: the clients' limit is reached")
                .arg(phoneName(ip, port)));
        return;
    }
    MLOG_INFO(
        PhoneLog, QStringLiteral("Connecting to phone WebSocket at %1").arg(phoneName(ip, port)));
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Set before open(), so the limits hold from the first message. The message limit also covers
    // one that arrives in many small frames.
    socket->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
    // Shared by the lambdas below, which run after this method has returned: connected sets it,
    // disconnected reads it to tell an ended connection from a failed attempt.
    auto up = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::connected, this, [this, socket, ip, port, up] {
        *up = true;
        MLOG_INFO(PhoneLog,
            QStringLiteral("Connected to phone WebSocket at %1").arg(phoneName(ip, port)));
        emit phoneConnected(socket);
    });
    auto failed = [ip, port](int error) {
        MLOG_WARN(PhoneLog,
            QStringLiteral("Phone WebSocket error connecting to %1 error=%2")
                .arg(phoneName(ip, port))
                .arg(error));
    };
    connect(socket, &QWebSocket::disconnected, this, [this, socket, ip, port, up, failed] {
        // A connection that never came up is a failed attempt, whichever signal Qt sends first.
        if (*up)
            MLOG_INFO(PhoneLog,
                QStringLiteral("Disconnected from phone WebSocket %1").arg(phoneName(ip, port)));
        else
            failed(int(socket->error()));
        release(socket);
    });
    // The overload has to be named because QWebSocket also has a getter called error().
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, socket, failed](QAbstractSocket::SocketError error) {
            failed(int(error));
            release(socket);
        });
    socket->open(QUrl(QStringLiteral("ws://%1:%2/ws").arg(ip).arg(port)));
}

void PhoneLinks::release(QWebSocket *socket)
{
    // Error and disconnection may both come; the second finds nothing left to do.
    socket->disconnect(this);
    // Runs inside one of the socket's own signals, so deletion must wait; the pointer also stays
    // valid for direct slots on phoneClosed.
    socket->deleteLater();
    emit phoneClosed(socket);
}

void PhoneLinks::letGo(QWebSocket *socket)
{
    // Cuts the signals only: the socket stays a child of this object, and closing it is left to
    // the caller.
    socket->disconnect(this);
}

void PhoneLinks::connectToAll()
{
    // A copy, so the loop stays valid if the room check or a slot changes m_phones meanwhile.
    const QList<DiscoveredPhone> phones = m_phones;
    for (const DiscoveredPhone &phone : phones) {
        if (!phone.senderMatches) {
            MLOG_WARN(PhoneLog,
                QStringLiteral("Not connecting to phone %1: its beacon came from %2")
                    .arg(phoneName(phone.ip, phone.port), phone.sender));
            continue;
        }
        connectToPhone(phone.ip, phone.port);
    }
}
