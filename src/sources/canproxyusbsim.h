#pragma once
// Plays a USB-to-CAN adapter speaking SLCAN on a serial port, for developing a client that asks a
// control unit for its identification: the one request "t6F1412021a80" (no carriage return) is
// answered with the control unit's eleven-frame reply, any other input is dropped. runLoop blocks
// the thread that calls it for good and uses the port only there; run it on a thread of its own
// (the simulator program runs it on its main thread).

#include <QByteArray>
#include <QObject>
#include <QString>

class CANProxyUsbSim : public QObject
{
    Q_OBJECT

public:
    // How long runLoop waits before it tries a port again that did not open or went away.
    static constexpr int ReopenPauseMs = 1000;

    explicit CANProxyUsbSim(QObject *parent = nullptr);

    // Before runLoop.
    void setPortName(const QString &name) { m_portName = name; }
    QString portName() const { return m_portName; }

    static QByteArray request();
    // The eleven frames, each ended by a carriage return, as one write sends them.
    static QByteArray reply();

signals:
    // Emitted from runLoop's thread: the port opened, or it is missing (once per outage) with the
    // port's error text.
    void portOpened(QString portName);
    void portUnavailable(QString portName, QString errorText);
    // Emitted from runLoop's thread once an input is closed and, when it was the request, its
    // reply written: a client that waits for it knows its next bytes start an input of their own.
    void inputHandled(QByteArray input);

public slots:
    // Serves the port until the process ends. A port that is missing or goes away is tried again
    // every ReopenPauseMs, so a simulator started before its port exists waits instead of spinning.
    void runLoop();

private:
    QString m_portName;
};
