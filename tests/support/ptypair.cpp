/*
 * Makes a raw pseudo-terminal pair and plays the device on its master end. The constructor opens
 * the master, a slave handle of its own and a folder with two links to the slave; when a step
 * after the first fails it records the error and calls closeMaster(), which leaves isOpen() false.
 * write() and read() use the non-blocking master and turn to waitFor() when it is full or empty.
 * closeMaster() sets both descriptors to -1, which the other methods check before using them.
 */
#include "ptypair.h"

#include "waitbound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to be called before closeMaster() or any other call that may change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Waits until fd is ready for events or the time is up; false on time-out or a closed end.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        // poll() also reports POLLHUP and POLLERR unasked, so a positive count alone does not mean
        // that fd is ready for events.
        return n > 0 && (p.revents & events) != 0;
    }
}

} // namespace

PtyPair::PtyPair()
{
    // O_CLOEXEC keeps programs started by the test from inheriting the master, which would keep
    // the terminal alive after closeMaster().
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        m_error = systemError("posix_openpt");
        return;
    }
    char name[128] = {};
    // The slave cannot be opened until unlockpt() has succeeded, so this comes before the open()
    // below.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = systemError("unlockpt/ptsname");
        closeMaster();
        return;
    }
    m_terminalName = QString::fromLocal8Bit(name);
    // While this handle is open, a read of the master with nothing waiting gives EAGAIN; with no
    // slave open at all Linux would give EIO.
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slaveHold < 0 || ::tcgetattr(m_slaveHold, &tio) != 0) {
        m_error = systemError("open slave");
        closeMaster();
        return;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slaveHold, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

    // mkdtemp() replaces the X's in place, so it needs a writable buffer, which afterwards holds
    // the real path.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ptypair-XXXXXX"));
    if (::mkdtemp(folder.data()) == nullptr) {
        m_error = systemError("mkdtemp");
        closeMaster();
        return;
    }
    m_portFolder = QFile::decodeName(folder);
    const QByteArray link = folder + "/tty";
    const QByteArray slaveLink = folder + "/slave";
    if (::symlink(name, link.constData()) != 0 || ::symlink(name, slaveLink.constData()) != 0) {
        // m_portPath is not set yet, so closeMaster() would leave the first link behind; it is
        // removed here, after the error text has been taken from errno.
        m_error = systemError("symlink");
        ::unlink(link.constData());
        closeMaster();
        return;
    }
    m_portPath = QFile::decodeName(link);
    m_slavePath = QFile::decodeName(slaveLink);
}

PtyPair::~PtyPair()
{
    // rmdir() removes only an empty folder, so the links inside have to go first.
    closeMaster();
    if (!m_portFolder.isEmpty())
        ::rmdir(QFile::encodeName(m_portFolder).constData());
}

qint32 PtyPair::baudRate() const
{
    termios tio{};
    // The terminal's settings are those of the slave end, whichever end asks.
    if (m_master < 0 || ::tcgetattr(m_master, &tio) != 0)
        return 0;
    // The speeds are coded constants, not plain numbers, so each is mapped by hand.
    switch (::cfgetispeed(&tio)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

bool PtyPair::write(const QByteArray &bytes, int timeoutMs)
{
    const int bound = morvatest::waitBound(timeoutMs);
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (m_master < 0)
            return false;
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The bound covers the whole call, not each wait: with a bound of 1000 ms and 300 ms gone,
        // waitFor() gets 700.
        const int left = bound - int(clock.elapsed());
        if (left <= 0 || !waitFor(m_master, POLLOUT, left))
            return false;
    }
    return true;
}

QByteArray PtyPair::read(int minBytes, int timeoutMs)
{
    const int bound = morvatest::waitBound(timeoutMs);
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (m_master >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
            continue;
        }
        // Checked only once nothing more is waiting, so the result can be longer than asked: with
        // minBytes 5 and 12 bytes waiting, all 12 are returned. On a time-out it can be shorter.
        if (out.size() >= minBytes)
            break;
        const int left = bound - int(clock.elapsed());
        if (left <= 0 || !waitFor(m_master, POLLIN, left))
            break;
    }
    return out;
}

QStringList PtyPair::otherOpeners() const
{
    struct stat terminal
    {
    };
    if (m_slaveHold < 0 || ::fstat(m_slaveHold, &terminal) != 0)
        return {};
    QStringList found;
    const QString self = QString::number(::getpid());
    const QStringList pids
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid || pid == self)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        // The folder of a process that has ended, or that this one may not read, lists nothing, so
        // that process is passed over.
        for (const QString &fd : QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat held
            {
            };
            // stat() follows the descriptor's link to the device, and the device number is
            // compared, so a holder is found whichever path it opened.
            if (::stat(QFile::encodeName(fdFolder + QLatin1Char('/') + fd).constData(), &held) != 0
                || !S_ISCHR(held.st_mode) || held.st_rdev != terminal.st_rdev)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            const QString name = comm.open(QIODevice::ReadOnly)
                ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                : QString();
            found.append(QStringLiteral("%1 (%2)").arg(pid, name));
            // One match is enough: a process with several descriptors on the terminal is named
            // once.
            break;
        }
    }
    return found;
}

void PtyPair::discardUnread()
{
    // What the master wrote is input on the slave side, so that queue is flushed; bytes the
    // application sent stay readable.
    if (m_slaveHold >= 0)
        ::tcflush(m_slaveHold, TCIFLUSH);
}

void PtyPair::closeMaster()
{
    // The links go before the terminal's number is freed, so no path of this pair ever leads to
    // the terminal that gets the number next.
    for (const QString &path : {m_portPath, m_slavePath})
        if (!path.isEmpty())
            ::unlink(QFile::encodeName(path).constData());
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_master >= 0)
        ::close(m_master);
    // The destructor calls this again after an unplug; -1 keeps it from closing a number that may
    // belong to another file by then.
    m_slaveHold = -1;
    m_master = -1;
}
