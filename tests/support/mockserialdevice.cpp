/*
 * Plays the far end of a serial line for ports made by create(), which all share this one device's
 * state. A write is recorded and handed to the responder, whose chunks join a queue, and each
 * successful wait takes one chunk from the front of it. Time is just the afterMs count of the
 * front chunk, which waits use up. Each method locks the same mutex, so the test may change the
 * script while another thread uses a port.
 */
#include "mockserialdevice.h"

#include "mockserialport.h"

#include <QMutexLocker>

std::unique_ptr<SerialPort> MockSerialDevice::create()
{
    QMutexLocker lock(&m_mutex);
    ++m_created;
    return std::make_unique<MockSerialPort>(*this);
}

void MockSerialDevice::setResponder(Responder responder)
{
    QMutexLocker lock(&m_mutex);
    m_responder = std::move(responder);
}

void MockSerialDevice::answerWithEcho(const QByteArray &reply)
{
    // Sent as one chunk with no delay: for request 01 02 and reply 03, a single wait delivers 01
    // 02 03.
    setResponder([reply](const QByteArray &request) { return QList<Chunk>{{request + reply, 0}}; });
}

void MockSerialDevice::feed(const QByteArray &bytes, int afterMs)
{
    QMutexLocker lock(&m_mutex);
    m_pending.append({bytes, afterMs});
}

void MockSerialDevice::stall()
{
    QMutexLocker lock(&m_mutex);
    // An injected error not yet reported survives this, as do the records of writes, waits and
    // opens.
    m_pending.clear();
    m_responder = nullptr;
}

void MockSerialDevice::setOpenFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_openFails = fails;
}

void MockSerialDevice::injectError(QSerialPort::SerialPortError error)
{
    QMutexLocker lock(&m_mutex);
    m_injected = error;
}

void MockSerialDevice::setWriteFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_writeFails = fails;
}

QByteArray MockSerialDevice::written() const
{
    QMutexLocker lock(&m_mutex);
    return m_written;
}

QList<int> MockSerialDevice::readWaits() const
{
    QMutexLocker lock(&m_mutex);
    return m_waits;
}

int MockSerialDevice::portsCreated() const
{
    QMutexLocker lock(&m_mutex);
    return m_created;
}

int MockSerialDevice::opens() const
{
    QMutexLocker lock(&m_mutex);
    return m_opens;
}

QString MockSerialDevice::openedName() const
{
    QMutexLocker lock(&m_mutex);
    return m_openedName;
}

SerialPortSettings MockSerialDevice::openedSettings() const
{
    QMutexLocker lock(&m_mutex);
    return m_openedSettings;
}

bool MockSerialDevice::onOpen(const QString &name, const SerialPortSettings &settings)
{
    QMutexLocker lock(&m_mutex);
    if (m_openFails)
        return false;
    // Failed opens return before this, so they are not counted and leave the last name and
    // settings alone.
    ++m_opens;
    m_openedName = name;
    m_openedSettings = settings;
    return true;
}

bool MockSerialDevice::onWrite(const QByteArray &bytes)
{
    // The responder is copied under the lock but called without it, because the mutex is not
    // recursive: a responder that calls feed() or written() would otherwise deadlock. Bytes it
    // feeds itself queue ahead of the chunks it returns.
    Responder responder;
    {
        QMutexLocker lock(&m_mutex);
        if (m_writeFails)
            return false;
        m_written += bytes;
        responder = m_responder;
    }
    if (!responder)
        return true;
    const QList<Chunk> chunks = responder(bytes);
    QMutexLocker lock(&m_mutex);
    m_pending += chunks;
    return true;
}

bool MockSerialDevice::onWait(int msecs, QByteArray *bytes, QSerialPort::SerialPortError *error)
{
    QMutexLocker lock(&m_mutex);
    m_waits.append(msecs);
    if (m_injected != QSerialPort::NoError) {
        *error = m_injected;
        // Reported once, ahead of any queued bytes, which stay for later waits.
        m_injected = QSerialPort::NoError;
        return false;
    }
    // A chunk due exactly at the timeout still arrives. With afterMs 50 and waits of 20, the first
    // two time out and leave 30 and then 10, and the third delivers.
    if (m_pending.isEmpty() || m_pending.first().afterMs > msecs) {
        // The wait runs out before the next bytes: that much virtual time has passed.
        if (!m_pending.isEmpty())
            m_pending.first().afterMs -= msecs;
        *error = QSerialPort::TimeoutError;
        return false;
    }
    *bytes = m_pending.takeFirst().bytes;
    return true;
}
