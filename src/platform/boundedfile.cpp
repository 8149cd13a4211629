#include "platform/boundedfile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What a file that is not a regular one is, in the words a log line uses.
QString boundedKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

int boundedRefuse(
    BoundedFile::Outcome why, const QString &words, BoundedFile::Outcome *outcome, QString *problem)
{
    if (outcome)
        *outcome = why;
    if (problem)
        *problem = words;
    return -1;
}

QString boundedErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

int BoundedFile::openRegular(const QString &path, Outcome *outcome, QString *problem)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own = {};
    if (lstat(name.constData(), &own) != 0)
        return boundedRefuse(
            errno == ENOENT || errno == ENOTDIR ? Outcome::Missing : Outcome::Unreadable,
            boundedErrno(errno), outcome, problem);
    const bool link = S_ISLNK(own.st_mode);
    struct stat target = {};
    if (stat(name.constData(), &target) != 0)
        return boundedRefuse(errno == ENOENT ? Outcome::Missing : Outcome::Unreadable,
            link ? QStringLiteral("a link that leads nowhere") : boundedErrno(errno), outcome,
            problem);
    // Never opened when it is no regular file: opening a FIFO waits for a writer, opening a
    // device may do something to it.
    if (!S_ISREG(target.st_mode))
        return boundedRefuse(Outcome::NotRegular,
            link ? QStringLiteral("a link to ") + boundedKind(target.st_mode)
                 : boundedKind(target.st_mode),
            outcome, problem);
    // Not waiting even if it became a FIFO since: checked again on what was opened.
    const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return boundedRefuse(Outcome::Unreadable, boundedErrno(errno), outcome, problem);
    struct stat opened = {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const QString kind = boundedKind(opened.st_mode);
        close(fd);
        return boundedRefuse(Outcome::NotRegular, kind, outcome, problem);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (outcome)
        *outcome = Outcome::Read;
    if (problem)
        problem->clear();
    return fd;
}

bool BoundedFile::isRegular(const QString &path, Outcome *outcome, QString *problem)
{
    const int fd = openRegular(path, outcome, problem);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

BoundedFile::Result BoundedFile::read(const QString &path, qint64 maxBytes)
{
    Result result;
    const int fd = openRegular(path, &result.outcome, &result.problem);
    if (fd < 0)
        return result;
    // Read in blocks up to one byte past the bound: what came is what counts.
    constexpr qint64 Block = 64 * 1024;
    QByteArray data;
    for (;;) {
        const qint64 room = maxBytes + 1 - data.size();
        if (room <= 0)
            break;
        const qsizetype before = data.size();
        data.resize(before + qsizetype(std::min(room, Block)));
        const ssize_t got = ::read(fd, data.data() + before, size_t(data.size() - before));
        if (got < 0 && errno == EINTR) {
            data.resize(before);
            continue;
        }
        if (got <= 0) {
            const int error = got < 0 ? errno : 0;
            data.resize(before);
            if (got < 0) {
                close(fd);
                result.outcome = Outcome::Unreadable;
                result.problem = boundedErrno(error);
                return result;
            }
            break;
        }
        data.resize(before + qsizetype(got));
    }
    close(fd);
    if (data.size() > maxBytes) {
        result.outcome = Outcome::TooLarge;
        result.problem = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return result;
    }
    result.outcome = Outcome::Read;
    result.data = std::move(data);
    return result;
}

} // namespace platform
