#pragma once
// One phone the WebSocket server heard a beacon from recently (PhoneBeacon). The pair (ip, port)
// is unique in the server's list, ip compared as exact text. Plain value.

#include <QString>
#include <QtGlobal>

struct DiscoveredPhone
{
    // The address the beacon names, where the phone takes WebSocket connections.
    QString ip;
    quint16 port = 0;
    // Milliseconds since the epoch of the latest beacon from this phone.
    qint64 lastSeenMs = 0;
    // The address the latest beacon came from, and whether it is the one the beacon names. A
    // beacon naming another host could send the live data (and the connection) anywhere, so
    // only a phone whose beacon comes from its own address is connected to.
    QString sender;
    bool senderMatches = false;
};
