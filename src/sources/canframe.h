#pragma once
// One frame received by the CAN adapter: standard identifier, the adapter's time stamp, the data
// length code and the payload. Built and used by the thread of the adapter's read loop.

#include <QByteArray>
#include <QObject>

class CANFrame : public QObject
{
    Q_OBJECT

public:
    explicit CANFrame(QObject *parent = nullptr);
    ~CANFrame() override;

    quint16 id = 0; // 11-bit standard identifier
    qint64 timestamp = 0; // the adapter's millisecond counter; 16 bits wide, it wraps
    qint32 length = 0; // data length code, 0 to 8
    QByteArray data; // length bytes
};
