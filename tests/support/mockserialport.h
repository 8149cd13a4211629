#pragma once
// A SerialPort connected to a MockSerialDevice: what the code under test writes goes to the
// device, what the device sends comes back through the waits. Made by the device's create().

#include "execution/serialport.h"

class MockSerialDevice;

class MockSerialPort : public SerialPort
{
public:
    explicit MockSerialPort(MockSerialDevice &device);

    bool open(const QString &portName, const SerialPortSettings &settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QString portName() const override { return m_name; }
    SerialPortSettings settings() const override { return m_settings; }
    qint64 write(const QByteArray &bytes) override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    QByteArray readAll() override;
    QSerialPort::SerialPortError error() const override { return m_error; }
    QString errorString() const override { return m_errorString; }

private:
    MockSerialDevice &m_device;
    bool m_open = false;
    QString m_name;
    SerialPortSettings m_settings;
    QByteArray m_available;
    QSerialPort::SerialPortError m_error = QSerialPort::NoError;
    QString m_errorString;
};
