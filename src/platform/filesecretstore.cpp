#include "platform/filesecretstore.h"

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
#include <unistd.h>

namespace platform {

namespace {

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions OwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString SecretsMember = QStringLiteral("secrets");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

FileSecretStore::FileSecretStore(const QString &filePath)
    : m_filePath(filePath)
{
}

QString FileSecretStore::defaultFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("secrets.json"));
}

QString FileSecretStore::backendName() const
{
    return QStringLiteral("file");
}

bool FileSecretStore::load(QJsonObject *secrets, QString *error)
{
    *secrets = {};
    if (m_filePath.isEmpty()) {
        setError(error, QStringLiteral("The secrets file has no place: the configuration folder is unknown"));
        return false;
    }
    QFile file(m_filePath);
    if (!file.exists())
        return true;
    if (file.size() > MaxFileSize) {
        setError(error, QStringLiteral("The secrets file %1 is larger than %2 bytes and is left as it is")
                            .arg(m_filePath)
                            .arg(MaxFileSize));
        return false;
    }
    // A file that others may read (copied in, or written by an older version) is closed to them
    // before it is used.
    if ((file.permissions() & ~(OwnerOnly | QFile::ReadUser | QFile::WriteUser)) != 0) {
        if (file.setPermissions(OwnerOnly))
            logWarning(QStringLiteral("The secrets file %1 was readable by others; it is now readable only by you")
                           .arg(m_filePath));
        else
            logWarning(QStringLiteral("The secrets file %1 is readable by others and its mode cannot be changed")
                           .arg(m_filePath));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("The secrets file %1 cannot be read: %2").arg(m_filePath, file.errorString()));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaxFileSize), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(SecretsMember).isObject()) {
        setError(error, QStringLiteral("The secrets file %1 is damaged and is left as it is").arg(m_filePath));
        return false;
    }
    *secrets = document.object().value(SecretsMember).toObject();
    return true;
}

bool FileSecretStore::save(const QJsonObject &secrets, QString *error)
{
    const QFileInfo info(m_filePath);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral("."))) {
            setError(error, QStringLiteral("The folder %1 for the secrets file cannot be made").arg(folder.path()));
            return false;
        }
        QFile::setPermissions(folder.path(), OwnerOnlyFolder);
    }

    // A temporary file is created with mode 0600 before anything is written to it, then renamed
    // over the old file: readers see the old file or the new one, never a part.
    QTemporaryFile temporary(folder.filePath(info.fileName() + QStringLiteral(".XXXXXX")));
    if (!temporary.open() || !temporary.setPermissions(OwnerOnly)) {
        setError(error, QStringLiteral("The secrets file %1 cannot be written: %2").arg(m_filePath, temporary.errorString()));
        return false;
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {SecretsMember, secrets}})
                                 .toJson(QJsonDocument::Indented);
    if (temporary.write(bytes) != bytes.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0) {
        setError(error, QStringLiteral("The secrets file %1 cannot be written: %2").arg(m_filePath, temporary.errorString()));
        return false;
    }
    // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(m_filePath).constData())
        != 0) {
        setError(error, QStringLiteral("The secrets file %1 cannot be replaced: %2")
                            .arg(m_filePath, QString::fromLocal8Bit(std::strerror(errno))));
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

bool FileSecretStore::update(const QString &name, const std::optional<QString> &secret, QString *error)
{
    if (!acceptName(name, error))
        return false;
    QMutexLocker lock(&m_mutex);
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
