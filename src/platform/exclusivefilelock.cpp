#include "platform/exclusivefilelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

ExclusiveFileLock::~ExclusiveFileLock()
{
    unlock();
}

bool ExclusiveFileLock::tryLock(const QString &path)
{
    return take(path, false);
}

bool ExclusiveFileLock::lock(const QString &path)
{
    return take(path, true);
}

bool ExclusiveFileLock::take(const QString &path, bool wait)
{
    unlock();
    m_heldElsewhere = false;
    const QByteArray name = path.toLocal8Bit();
    const int fd
        = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | (wait ? O_NOFOLLOW : 0), 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // flock belongs to the open file, so a second open of the same file in this process is
    // refused too, and the kernel releases it with the last descriptor when the process dies.
    int locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (locked != 0 && wait && errno == EINTR)
        locked = ::flock(fd, LOCK_EX);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        m_heldElsewhere = error == EWOULDBLOCK;
        m_error = error == EWOULDBLOCK
            ? QStringLiteral("%1 is held by another user").arg(path)
            : QStringLiteral("cannot lock %1: %2")
                  .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    m_fd = fd;
    m_error.clear();
    return true;
}

void ExclusiveFileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
