#pragma once
// ECU replies on the serial diagnostic line as the runner's serial tests send them: MS4x replies
// with their XOR checksum and the length-framed D73N57C0 reply. Header only.

#include <QByteArray>
#include <QList>
#include <QPair>

namespace serialreplies {

inline QByteArray xorSum(const QByteArray &bytes)
{
    quint8 c = 0;
    for (char b : bytes)
        c ^= quint8(b);
    return QByteArray(1, char(c));
}

// An MS4x reply of the given length (second byte), the rest zero unless set, XOR checksum last.
inline QByteArray ms4xReply(int length, const QList<QPair<int, quint8>> &bytes)
{
    QByteArray reply(length, '\0');
    reply[0] = char(0x12);
    reply[1] = char(length);
    for (const auto &b : bytes)
        reply[b.first] = char(b.second);
    reply[length - 1] = xorSum(reply.left(length - 1)).at(0);
    return reply;
}

// The reply of MS410DS1 to 12050B03: engine speed 3000 (bytes 3-4), speed 88 (byte 5), load
// 1000 x 0.0021 (bytes 7-8), intake air 70 - 48 (byte 9).
inline QByteArray ms410Reply()
{
    return ms4xReply(20, {{3, 0x0B}, {4, 0xB8}, {5, 88}, {7, 0x03}, {8, 0xE8}, {9, 70}});
}

// A reply of D73N57C0 to 8412F12C101881: engine speed 0x0FA0 x 0.5 at bytes 5-6. Its second
// byte is the tester address, so the whole reply after the echo is the message.
inline QByteArray d73Reply(bool goodChecksum = true)
{
    QByteArray reply = QByteArray::fromHex("83F1126C100FA0");
    quint8 sum = 0;
    for (char b : std::as_const(reply))
        sum = quint8(sum + quint8(b));
    reply.append(char(goodChecksum ? sum : quint8(sum + 1)));
    return reply;
}

} // namespace serialreplies
