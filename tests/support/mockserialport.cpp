/*
 * Gives the code under test a serial port whose traffic goes to the shared device, while the open
 * state, last error and unread bytes belong to the port. Bytes move in two steps:
 * waitForReadyRead() fetches one chunk from the device into the buffer, and readAll() empties that
 * buffer. The device must outlive the port, which keeps a reference to it.
 */
#include "mockserialport.h"

#include "mockserialdevice.h"

MockSerialPort::MockSerialPort(MockSerialDevice &device)
    : m_device(device)
{
}

bool MockSerialPort::open(const QString &portName, const SerialPortSettings &settings)
{
    // Reopening drops unread bytes, and a failed open leaves the port closed even if it was open
    // before.
    close();
    m_name = portName;
    if (!m_device.onOpen(portName, settings)) {
        m_error = QSerialPort::DeviceNotFoundError;
        m_errorString = QStringLiteral("No such file or directory");
        return false;
    }
    m_open = true;
    m_settings = settings;
    m_error = QSerialPort::NoError;
    m_errorString.clear();
    return true;
}

void MockSerialPort::close()
{
    m_open = false;
    m_available.clear();
}

qint64 MockSerialPort::write(const QByteArray &bytes)
{
    if (!m_open || !m_device.onWrite(bytes)) {
        m_error = QSerialPort::WriteError;
        m_errorString = QStringLiteral("Write failed");
        return -1;
    }
    return bytes.size();
}

bool MockSerialPort::waitForBytesWritten(int)
{
    return m_open;
}

bool MockSerialPort::waitForReadyRead(int msecs)
{
    // A closed port never reaches the device, so this wait is not recorded and the last error
    // stays.
    if (!m_open)
        return false;
    QByteArray bytes;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    if (m_device.onWait(msecs, &bytes, &error)) {
        // Appended, so chunks from several waits add up until readAll().
        m_available += bytes;
        return true;
    }
    m_error = error;
    m_errorString = error == QSerialPort::TimeoutError
        ? QStringLiteral("Operation timed out")
        : QStringLiteral("Injected error %1").arg(int(error));
    // close() leaves the error fields alone, so the caller can still read the cause.
    if (error == QSerialPort::ResourceError)
        close();
    return false;
}

QByteArray MockSerialPort::readAll()
{
    QByteArray out;
    out.swap(m_available);
    return out;
}
