#pragma once
// The UDP beacon a phone sends to announce its WebSocket endpoint: one datagram holding one UTF-8
// JSON object {"type": "morva-beacon", "ip": "<address>", "port": <number>}. "type" must match
// exactly; an "ip" that is missing or not a string reads as empty; "port" is read as a whole
// number (missing, non-numeric or fractional: 0) of which only the low 16 bits count. Other keys
// are ignored. Pure; any thread.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class PhoneBeacon
{
public:
    enum class Status { Ok, InvalidJson, WrongType, EmptyIpOrPort };

    static constexpr char Type[] = "morva-beacon";

    // What a datagram says; ip and port are set only when status is Ok, type whenever the text
    // was a JSON object.
    static PhoneBeacon parse(const QByteArray &datagram);

    Status status = Status::InvalidJson;
    QString type;
    QString ip;
    quint16 port = 0;
};
