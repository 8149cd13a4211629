#include "platform/secretstore.h"

#include "platform/filesecretstore.h"
#include "platform/keyringsecretstore.h"
#include "platform/secretvalues.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

namespace platform {

namespace {

// How long the automatic choice waits for a keyring that a session bus offers. A keyring that
// needs longer (locked, asking for its password) is not used this time.
constexpr int ProbeTimeoutMs = 3000;

// The process-wide store as callers see it: the installed back end, with every value it hands out
// or takes noted to be masked (SecretValues), whichever back end or double serves it.
class NotingSecretStore : public SecretStore
{
public:
    explicit NotingSecretStore(std::unique_ptr<SecretStore> inner)
        : m_inner(std::move(inner))
    {
    }

    QString backendName() const override { return m_inner->backendName(); }

    std::optional<QString> get(const QString &name, QString *error = nullptr) override
    {
        std::optional<QString> secret = m_inner->get(name, error);
        if (secret)
            SecretValues::note(*secret);
        return secret;
    }

    bool set(const QString &name, const QString &secret, QString *error = nullptr) override
    {
        // Noted before it is stored: a failed store still leaves the value in this process.
        SecretValues::note(secret);
        return m_inner->set(name, secret, error);
    }

    bool remove(const QString &name, QString *error = nullptr) override
    {
        return m_inner->remove(name, error);
    }

private:
    std::unique_ptr<SecretStore> m_inner;
};

QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<SecretStore> &installed()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}

void log(log4cplus::LogLevel level, const QString &text)
{
    static const log4cplus::Logger logger
        = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("secretstore"));
    if (logger.isEnabledFor(level))
        logger.forcedLog(level, text.toStdString(), __FILE__, __LINE__);
}

} // namespace

SecretStore::~SecretStore() = default;

SecretStore &SecretStore::instance()
{
    QMutexLocker lock(&instanceMutex());
    std::unique_ptr<SecretStore> &store = installed();
    if (!store)
        store = std::make_unique<NotingSecretStore>(create(Backend::Automatic));
    return *store;
}

void SecretStore::setInstance(std::unique_ptr<SecretStore> store)
{
    QMutexLocker lock(&instanceMutex());
    installed() = store ? std::make_unique<NotingSecretStore>(std::move(store)) : nullptr;
}

bool SecretStore::sessionBusReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

std::unique_ptr<SecretStore> SecretStore::create(Backend backend)
{
    switch (backend) {
    case Backend::Keyring:
        return std::make_unique<KeyringSecretStore>();
    case Backend::File:
        return std::make_unique<FileSecretStore>(FileSecretStore::defaultFilePath());
    case Backend::Automatic:
        break;
    }

    const QString filePath = FileSecretStore::defaultFilePath();
    QString reason = QStringLiteral("no session message bus");
    if (sessionBusReachable()) {
        auto keyring = std::make_unique<KeyringSecretStore>();
        if (keyring->probe(ProbeTimeoutMs, &reason)) {
            // Secrets kept in the file while no keyring answered move over as they are read.
            if (!filePath.isEmpty() && QFileInfo::exists(filePath))
                keyring->setPreviousStore(std::make_unique<FileSecretStore>(filePath));
            logInfo(QStringLiteral("Secret store: the desktop keyring"));
            return keyring;
        }
    }
    logInfo(
        QStringLiteral("Secret store: the file %1 (no desktop keyring: %2)").arg(filePath, reason));
    return std::make_unique<FileSecretStore>(filePath);
}

void SecretStore::logInfo(const QString &text)
{
    log(log4cplus::INFO_LOG_LEVEL, text);
}

void SecretStore::logWarning(const QString &text)
{
    log(log4cplus::WARN_LOG_LEVEL, text);
}

bool SecretStore::acceptName(const QString &name, QString *error)
{
    const bool accepted = !name.trimmed().isEmpty();
    if (error)
        *error = accepted ? QString() : QStringLiteral("A secret needs a name");
    return accepted;
}

} // namespace platform
