#pragma once
// Phone discovery and the outbound WebSocket connections to phones, for the WebSocket server: it
// listens for the UDP beacons of phones (PhoneBeacon), keeps the phones heard in the last minute,
// and opens a WebSocket to a phone when asked; a connection that comes up is handed to the server
// (phoneConnected), which takes it as one more client until phoneClosed. Nothing here starts on its
// own: these are operations for a user's action. Lives on the server's thread; discoveredPhones,
// isListening and port are for any thread.
//
// A phone is connected to only when its beacon came from the address it names; the list of phones
// is bounded (further beacons are ignored while it is full, logged once); a datagram larger than a
// beacon is not read; no connection is opened while the server has no room (hasRoom).

#include "remote/discoveredphone.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QHostAddress;
class QUdpSocket;
class QWebSocket;

class PhoneLinks : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxPhones = 64;
        // Larger incoming messages on a phone's connection close it.
        quint64 maxMessageBytes = 64 * 1024;
    };

    explicit PhoneLinks(QObject *parent = nullptr);

    void setLimits(const Limits &limits) { m_limits = limits; }
    // Whether one more connection may be opened now.
    void setRoomCheck(std::function<bool()> hasRoom) { m_hasRoom = std::move(hasRoom); }
    // Tests: the clock of the phones' ages, milliseconds since the epoch. Before any listening.
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    // Any thread (a copy).
    QList<DiscoveredPhone> discoveredPhones() const;
    bool isListening() const { return port() != 0; }
    quint16 port() const { return m_port.load(std::memory_order_acquire); }

    void startListening(quint16 beaconPort);
    // Stops listening and empties the list of phones; the connections stay.
    void stopListening();
    void connectToPhone(const QString &ip, quint16 port);
    // Every listed phone whose beacon came from its own address and that is not connected already,
    // in list order.
    void connectToAll();
    // The server closes socket itself: no phoneClosed for it any more.
    void letGo(QWebSocket *socket);

signals:
    void phoneDiscovered(const QString &ip, quint16 port);
    void phoneConnected(QWebSocket *socket);
    // The connection went, or never came up; the socket is deleted later.
    void phoneClosed(QWebSocket *socket);

private:
    void onDatagram();
    void note(const QByteArray &data, const QHostAddress &sender, qint64 now);
    bool isConnected(const QString &ip, quint16 port) const;
    void release(QWebSocket *socket);
    void publish();

    Limits m_limits;
    std::function<bool()> m_hasRoom;
    std::function<qint64()> m_nowMs;
    QUdpSocket *m_socket = nullptr;
    QList<DiscoveredPhone> m_phones;
    bool m_limitLogged = false;
    mutable std::mutex m_copyMutex;
    QList<DiscoveredPhone> m_copy;
    std::atomic<quint16> m_port{0};
};
