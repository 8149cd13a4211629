#pragma once
// The secret store's back end on the desktop keyring (the Secret Service or KWallet, through
// QtKeychain), secrets filed under the service "Morva" by name. QtKeychain answers asynchronously
// and expects one thread to drive it, so every call runs on a thread of the store's own and the
// caller waits for the answer, at most the time-out; the caller's thread runs no nested event loop.
//
// A store may be given a store to take over from (the file used while no keyring answered): a
// secret the keyring does not have is looked up there, moved into the keyring and removed from it.

#include "platform/secretstore.h"

#include <QString>

#include <memory>

namespace platform {

class KeyringSecretStore : public SecretStore
{
public:
    static constexpr int DefaultTimeoutMs = 10000;

    explicit KeyringSecretStore(
        const QString &service = QStringLiteral("Morva"), int timeoutMs = DefaultTimeoutMs);
    ~KeyringSecretStore() override;
    KeyringSecretStore(const KeyringSecretStore &) = delete;
    KeyringSecretStore &operator=(const KeyringSecretStore &) = delete;

    // Reads a name that is never stored, waiting at most timeoutMs: true when the keyring answered
    // (with "not found" or a value), false with the reason when it did not.
    bool probe(int timeoutMs, QString *reason = nullptr);

    // Secrets missing here are taken from previous (see above). Set before the store is shared.
    void setPreviousStore(std::unique_ptr<SecretStore> previous);

    QString backendName() const override;
    std::optional<QString> get(const QString &name, QString *error = nullptr) override;
    bool set(const QString &name, const QString &secret, QString *error = nullptr) override;
    bool remove(const QString &name, QString *error = nullptr) override;

private:
    enum class Call {
        Read,
        Write,
        Delete,
    };
    struct Outcome;
    struct Pending;

    Outcome run(Call call, const QString &name, const QString &secret, int timeoutMs);
    std::optional<QString> takeFromPrevious(const QString &name);

    QString m_service;
    int m_timeoutMs;
    std::unique_ptr<SecretStore> m_previous;
};

} // namespace platform
