#pragma once
// A SerialPort over QSerialPort: the system's serial ports. Errors other than the time-outs of the
// waits are logged on the "serial" logger as they happen. Lives on the thread that created it.

#include "execution/serialport.h"

#include <QSerialPort>

class SystemSerialPort : public SerialPort
{
public:
    SystemSerialPort();
    ~SystemSerialPort() override;

    bool open(const QString &portName, const SerialPortSettings &settings) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    SerialPortSettings settings() const override;
    qint64 write(const QByteArray &bytes) override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    QByteArray readAll() override;
    QSerialPort::SerialPortError error() const override;
    QString errorString() const override;

private:
    QSerialPort m_port;
    SerialPortSettings m_pins; // as applied: the pin states cannot be read back from a const port
};
