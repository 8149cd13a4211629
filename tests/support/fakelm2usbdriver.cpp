/*
 * Stands in for the USB device with two byte buffers and a few flags, all under m_lock. read()
 * blocks on m_changed until send(), unplug(), interruptReads() or setStuck() changes something it
 * waits for, so each of these notifies after its change. Writes go to a separate buffer and never
 * wake a reader.
 */
#include "fakelm2usbdriver.h"

FakeLm2UsbDriver::FakeLm2UsbDriver(const QString &lockPath)
    : m_lockPath(lockPath)
{
}

void FakeLm2UsbDriver::send(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A deep copy: += on an empty array would share the caller's buffer, and the reader thread's
    // later detach would then race with the caller freeing it (Qt's reference count is invisible
    // to ThreadSanitizer).
    m_incoming.append(bytes.constData(), bytes.size());
    m_changed.notify_all();
}

int FakeLm2UsbDriver::pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_incoming.size());
}

// Bytes already sent stay queued, but read() returns -1 ahead of them until plugIn().
void FakeLm2UsbDriver::unplug()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_present = false;
    m_changed.notify_all();
}

void FakeLm2UsbDriver::plugIn()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_present = true;
}

void FakeLm2UsbDriver::setStuck(bool stuck)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stuck = stuck;
    // Clearing stuck can release a read whose interrupt came earlier, so the waiter has to look
    // again.
    m_changed.notify_all();
}

bool FakeLm2UsbDriver::reading() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reading;
}

bool FakeLm2UsbDriver::readerOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_readerOpen;
}

bool FakeLm2UsbDriver::deviceOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deviceOpen;
}

QByteArray FakeLm2UsbDriver::written() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_written;
}

int FakeLm2UsbDriver::largestReadRequest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_largestRead;
}

bool FakeLm2UsbDriver::openDevice()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_deviceOpen = m_present;
    return m_present;
}

// All or nothing: a refused write leaves no bytes in written().
bool FakeLm2UsbDriver::write(const uint8_t *data, uint32_t count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present || !m_deviceOpen)
        return false;
    m_written.append(reinterpret_cast<const char *>(data), qsizetype(count));
    return true;
}

void FakeLm2UsbDriver::closeDevice()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_deviceOpen = false;
}

bool FakeLm2UsbDriver::openReader()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An interrupt left from an earlier session would make the first read on an empty queue return
    // 0 at once.
    m_interrupt = false;
    m_readerOpen = m_present;
    return m_present;
}

int FakeLm2UsbDriver::read(uint8_t *buffer, int maxBytes)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_largestRead = qMax(m_largestRead, maxBytes);
    m_reading = true;
    // The wait gives up the lock, so the test can feed bytes or ask reading() meanwhile.
    m_changed.wait(
        lock, [this] { return !m_present || (m_interrupt && !m_stuck) || !m_incoming.isEmpty(); });
    m_reading = false;
    if (!m_present)
        return -1;
    // Queued bytes go before an interrupt: with 10 bytes queued, an interrupt and maxBytes 4,
    // reads return 4, 4, 2 and then 0, which uses the interrupt up.
    if (m_interrupt && m_incoming.isEmpty()) {
        m_interrupt = false;
        return 0;
    }
    const int n = int(qMin<qsizetype>(maxBytes, m_incoming.size()));
    memcpy(buffer, m_incoming.constData(), size_t(n));
    m_incoming.remove(0, n);
    return n;
}

// The flag stays set when no read is waiting, so a later read still sees it.
void FakeLm2UsbDriver::interruptReads()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interrupt = true;
    m_changed.notify_all();
}

void FakeLm2UsbDriver::closeReader()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_readerOpen = false;
}
