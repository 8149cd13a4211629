#pragma once
// The secret store's back end where no desktop keyring answers: one JSON file that only the user
// can read (mode 0600; the folder made for it 0700), replaced whole and atomically on every change
// so a crash leaves either the old or the new file, never half of one. Each call reads the file
// anew, so two stores on one file see each other's changes. Only a regular file of this user is
// read or replaced: a symbolic link, a FIFO or any other thing in its place is an error and is left
// as it is (never followed, waited on or changed). A change reads, changes and replaces the file
// holding a lock on the side file "secrets.json.lock" (flock), so changes made at once by two
// processes (two instances of the program) are all kept. Any thread; calls are serialised.

#include "platform/secretstore.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

namespace platform {

class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(const QString &filePath);

    // "secrets.json" in the user's configuration folder for this program, where its settings
    // live ("~/.config/morva" unless XDG_CONFIG_HOME names another). Never beside the executable.
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    QString backendName() const override;
    std::optional<QString> get(const QString &name, QString *error = nullptr) override;
    bool set(const QString &name, const QString &secret, QString *error = nullptr) override;
    bool remove(const QString &name, QString *error = nullptr) override;

    // The names stored in the file, sorted; empty when it cannot be read.
    QStringList names();

    // A file larger than this is refused as damaged rather than read.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // The side file whose lock a change holds: the file's path with ".lock".
    QString lockFilePath() const;

private:
    // The stored secrets (secrets may be null); false (with error) when the file exists but cannot
    // be read or is damaged, in which case nothing may be written over it.
    bool load(QJsonObject *secrets, QString *error);
    bool save(const QJsonObject &secrets, QString *error);
    // The file's folder, made (0700) when missing.
    bool makeFolder(QString *error);
    // Stores secret under name, or removes name when there is no secret; the file is read, changed
    // and replaced under the lock.
    bool update(const QString &name, const std::optional<QString> &secret, QString *error);

    QMutex m_mutex;
    QString m_filePath;
};

} // namespace platform
