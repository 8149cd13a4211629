#pragma once
// A serial port as the code that talks to a device uses it: open with settings, write, wait for
// and read bytes, close. The system's ports come from SerialPortFactory::system(); tests give a
// factory of in-memory ports instead. A port is used on the thread that created it only.

#include "execution/serialportsettings.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

class SerialPort
{
public:
    virtual ~SerialPort() = default;

    // Opens the named port for reading and writing and applies the settings; false when it cannot
    // be opened (errorString() says why). An open port is closed first.
    virtual bool open(const QString &portName, const SerialPortSettings &settings) = 0;
    virtual void close() = 0;
    // False once the device went away, even without close().
    virtual bool isOpen() const = 0;
    // The name given to the latest open, as the system spells it.
    virtual QString portName() const = 0;
    // The settings in force (those of the latest open).
    virtual SerialPortSettings settings() const = 0;

    // Queues the bytes for sending; the number queued, -1 on an error.
    virtual qint64 write(const QByteArray &bytes) = 0;
    // Blocks until the queued bytes are sent or the time is up; true when they were sent.
    virtual bool waitForBytesWritten(int msecs) = 0;
    // Blocks until new bytes can be read or the time is up; false on a time-out or an error.
    virtual bool waitForReadyRead(int msecs) = 0;
    virtual QByteArray readAll() = 0;

    virtual QSerialPort::SerialPortError error() const = 0;
    virtual QString errorString() const = 0;
};
