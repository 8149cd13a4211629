/*
 * Moves raw bytes to and from a device file through two separate descriptors, one for writing and
 * one for a reader that sleeps in poll. A wake-up pipe, made once in the constructor and kept
 * across reconnections, lets another thread end that sleep. openReader empties the pipe before
 * opening the device, and read empties it again whenever it was woken.
 */
#include "platform/lm2usbdevicefile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

Lm2UsbDeviceFile::Lm2UsbDeviceFile(const QString &devicePath, const QString &lockPath)
    : m_path(devicePath)
    , m_lockPath(lockPath)
{
    // Non-blocking at both ends: the drain loops stop when the pipe is empty, and interruptReads
    // cannot hang on a full one. If this fails, openReader refuses to open.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

// The reader thread must have left read by now, since the descriptors it polls are closed here.
Lm2UsbDeviceFile::~Lm2UsbDeviceFile()
{
    closeReader();
    closeDevice();
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString Lm2UsbDeviceFile::defaultLockPath()
{
    return QDir::temp().filePath(QStringLiteral("LM-2 USB Semaphore.lock"));
}

int Lm2UsbDeviceFile::openPath(int flags) const
{
    if (m_path.isEmpty())
        return -1;
    const int fd = ::open(QFile::encodeName(m_path).constData(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::isatty(fd)) {
        // The bytes are binary: no echo, no line editing, no character translation.
        termios tio{};
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    return fd;
}

bool Lm2UsbDeviceFile::openDevice()
{
    closeDevice();
    m_writeFd = openPath(O_RDWR);
    return m_writeFd >= 0;
}

bool Lm2UsbDeviceFile::write(const uint8_t *data, uint32_t count)
{
    uint32_t done = 0;
    // A device may take part of a block: if 60 of 100 bytes go out, the next round sends 40 from
    // data + 60. An interrupted call is repeated.
    while (m_writeFd >= 0 && done < count) {
        const ssize_t n = ::write(m_writeFd, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return m_writeFd >= 0 && done == count;
}

void Lm2UsbDeviceFile::closeDevice()
{
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    m_writeFd = -1;
}

bool Lm2UsbDeviceFile::openReader()
{
    closeReader();
    if (m_wake[0] < 0)
        return false;
    // A wake-up left from an earlier connection must not end this one's first read.
    char drain[16];
    while (::read(m_wake[0], drain, sizeof drain) > 0) { }
    m_readFd = openPath(O_RDONLY | O_NONBLOCK);
    return m_readFd >= 0;
}

int Lm2UsbDeviceFile::read(uint8_t *buffer, int maxBytes)
{
    if (m_readFd < 0)
        return -1;
    pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    // Checked before the data, so an interrupt wins; received bytes stay queued for the next read.
    // Several interrupts made before this point end just one read.
    if (fds[1].revents & POLLIN) {
        char drain[16];
        while (::read(m_wake[0], drain, sizeof drain) > 0) { }
        return 0;
    }
    // Tested before the hang-up flags so that bytes which arrived before a disconnection are still
    // delivered.
    if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(m_readFd, buffer, size_t(qMin(maxBytes, MaxReadBytes)));
        if (n > 0)
            return int(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return -1; // end of file, or the device went away (EIO on a closed terminal)
    }
    return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
}

void Lm2UsbDeviceFile::interruptReads()
{
    if (m_wake[1] >= 0) {
        const char one = 1;
        // The result can be ignored: a full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &one, 1);
    }
}

void Lm2UsbDeviceFile::closeReader()
{
    if (m_readFd >= 0)
        ::close(m_readFd);
    m_readFd = -1;
}

} // namespace platform
