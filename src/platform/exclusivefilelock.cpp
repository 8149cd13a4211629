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
    unlock();
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // flock belongs to the open file, so a second open of the same file in this process is
    // refused too, and the kernel releases it with the last descriptor when the process dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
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
