#include "platform/filesecretstore.h"

#include "platform/exclusivefilelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions OwnerOnlyFolder
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString SecretsMember = QStringLiteral("secrets");

void setFileError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Why a file of this kind and owner is no secrets file to read or replace; empty when it is one.
QString refusal(const QString &path, const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral(
            "The secrets file %1 is a symbolic link; it is not followed and is left as it is")
            .arg(path);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("The secrets file %1 is not a regular file and is left as it is")
            .arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The secrets file %1 belongs to another user and is left as it is")
            .arg(path);
    return QString();
}

} // namespace

FileSecretStore::FileSecretStore(const QString &filePath)
    : m_filePath(filePath)
{
}

QString FileSecretStore::defaultFilePath()
{
    // Beside the settings, in the program's settings folder of the user's folders.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("morva/secrets.json"));
}

QString FileSecretStore::lockFilePath() const
{
    return m_filePath + QStringLiteral(".lock");
}

QString FileSecretStore::backendName() const
{
    return QStringLiteral("file");
}

bool FileSecretStore::load(QJsonObject *secrets, QString *error)
{
    QJsonObject none;
    if (!secrets)
        secrets = &none;
    *secrets = {};
    if (m_filePath.isEmpty()) {
        setFileError(error,
            QStringLiteral("The secrets file has no place: the configuration folder is unknown"));
        return false;
    }
    // Opened without following a link and without waiting for a writer (a FIFO put in its place),
    // then judged by what was opened, so nothing else is read, changed or waited for.
    const QByteArray path = QFile::encodeName(m_filePath);
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int code = errno;
        if (code == ENOENT)
            return true;
        struct stat link;
        if (code == ELOOP && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            setFileError(error, refusal(m_filePath, link));
        else
            setFileError(error,
                QStringLiteral("The secrets file %1 cannot be read: %2")
                    .arg(m_filePath, systemError(code)));
        return false;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        setFileError(error,
            QStringLiteral("The secrets file %1 cannot be read: %2")
                .arg(m_filePath, systemError(errno)));
        return false;
    }
    const QString refused = refusal(m_filePath, info);
    if (!refused.isEmpty()) {
        setFileError(error, refused);
        return false;
    }
    if (info.st_size > MaxFileSize) {
        setFileError(error,
            QStringLiteral("The secrets file %1 is larger than %2 bytes and is left as it is")
                .arg(m_filePath)
                .arg(MaxFileSize));
        return false;
    }
    // A file that others may read (copied in, or written by an older version) is closed to them
    // before it is used.
    if ((info.st_mode & 07777 & ~mode_t(S_IRUSR | S_IWUSR)) != 0) {
        if (::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0)
            logWarning(QStringLiteral(
                "The secrets file %1 was readable by others; it is now readable only by you")
                           .arg(m_filePath));
        else
            logWarning(QStringLiteral(
                "The secrets file %1 is readable by others and its mode cannot be changed")
                           .arg(m_filePath));
    }
    QByteArray bytes(MaxFileSize + 1, Qt::Uninitialized);
    qsizetype length = 0;
    while (length < bytes.size()) {
        const ssize_t got
            = ::read(file.get(), bytes.data() + length, size_t(bytes.size() - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setFileError(error,
                QStringLiteral("The secrets file %1 cannot be read: %2")
                    .arg(m_filePath, systemError(errno)));
            return false;
        }
        if (got == 0)
            break;
        length += got;
    }
    if (length > MaxFileSize) {
        setFileError(error,
            QStringLiteral("The secrets file %1 is larger than %2 bytes and is left as it is")
                .arg(m_filePath)
                .arg(MaxFileSize));
        return false;
    }
    bytes.truncate(length);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(SecretsMember).isObject()) {
        setFileError(error,
            QStringLiteral("The secrets file %1 is damaged and is left as it is").arg(m_filePath));
        return false;
    }
    *secrets = document.object().value(SecretsMember).toObject();
    return true;
}

bool FileSecretStore::makeFolder(QString *error)
{
    QDir folder = QFileInfo(m_filePath).absoluteDir();
    if (folder.exists())
        return true;
    if (!folder.mkpath(QStringLiteral("."))) {
        setFileError(error,
            QStringLiteral("The folder %1 for the secrets file cannot be made").arg(folder.path()));
        return false;
    }
    QFile::setPermissions(folder.path(), OwnerOnlyFolder);
    return true;
}

bool FileSecretStore::save(const QJsonObject &secrets, QString *error)
{
    const QFileInfo info(m_filePath);
    QDir folder = info.absoluteDir();
    if (!makeFolder(error))
        return false;

    // A temporary file is created with mode 0600 before anything is written to it, then renamed
    // over the old file: readers see the old file or the new one, never a part.
    QTemporaryFile temporary(folder.filePath(info.fileName() + QStringLiteral(".XXXXXX")));
    if (!temporary.open() || !temporary.setPermissions(OwnerOnly)) {
        setFileError(error,
            QStringLiteral("The secrets file %1 cannot be written: %2")
                .arg(m_filePath, temporary.errorString()));
        return false;
    }
    const QByteArray bytes
        = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {SecretsMember, secrets}})
              .toJson(QJsonDocument::Indented);
    if (temporary.write(bytes) != bytes.size() || !temporary.flush()
        || ::fsync(temporary.handle()) != 0) {
        setFileError(error,
            QStringLiteral("The secrets file %1 cannot be written: %2")
                .arg(m_filePath, temporary.errorString()));
        return false;
    }
    // rename(2) replaces the target in one step (QFile::rename refuses an existing target). A link
    // or other non-file put in the file's place since it was read is left as it is.
    struct stat existing;
    if (::lstat(QFile::encodeName(m_filePath).constData(), &existing) == 0) {
        const QString refused = refusal(m_filePath, existing);
        if (!refused.isEmpty()) {
            setFileError(error, refused);
            return false;
        }
    }
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
            QFile::encodeName(m_filePath).constData())
        != 0) {
        setFileError(error,
            QStringLiteral("The secrets file %1 cannot be replaced: %2")
                .arg(m_filePath, systemError(errno)));
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}

std::optional<QString> FileSecretStore::get(const QString &name, QString *error)
{
    if (!acceptName(name, error))
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    QJsonObject secrets;
    if (!load(&secrets, error))
        return std::nullopt;
    const QJsonValue value = secrets.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool FileSecretStore::set(const QString &name, const QString &secret, QString *error)
{
    return update(name, secret, error);
}

bool FileSecretStore::remove(const QString &name, QString *error)
{
    return update(name, std::nullopt, error);
}

bool FileSecretStore::update(
    const QString &name, const std::optional<QString> &secret, QString *error)
{
    if (!acceptName(name, error))
        return false;
    QMutexLocker lock(&m_mutex);
    if (m_filePath.isEmpty())
        return load(nullptr, error); // says why
    if (!makeFolder(error))
        return false;
    // Another process (a second instance of the program) may replace the file between this
    // read and this write: the side file's lock makes the two one step for every process.
    ExclusiveFileLock between;
    if (!between.lock(lockFilePath())) {
        setFileError(error,
            QStringLiteral("The secrets file %1 cannot be locked: %2")
                .arg(m_filePath, between.errorString()));
        return false;
    }
    QJsonObject secrets;
    if (!load(&secrets, error))
        return false;
    if (secret)
        secrets.insert(name, *secret);
    else if (!secrets.contains(name))
        return true; // nothing to remove, nothing to write
    else
        secrets.remove(name);
    return save(secrets, error);
}

QStringList FileSecretStore::names()
{
    QMutexLocker lock(&m_mutex);
    QJsonObject secrets;
    if (!load(&secrets, nullptr))
        return {};
    return secrets.keys();
}

} // namespace platform
