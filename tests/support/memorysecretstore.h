#pragma once
// The secret store's in-memory double: secrets in a map, every call counted, and a switch that makes
// the calls fail as a locked or missing keyring would. MemorySecretStore::Installed makes one the
// process-wide store for a test's lifetime (code under test then reaches it through
// platform::SecretStore::instance()). Header only; any thread.

#include "platform/secretstore.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <memory>

class MemorySecretStore : public platform::SecretStore
{
public:
    QString backendName() const override { return QStringLiteral("memory"); }

    std::optional<QString> get(const QString &name, QString *error = nullptr) override
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls;
        if (failed(error))
            return std::nullopt;
        const auto it = m_secrets.constFind(name);
        if (it == m_secrets.constEnd())
            return std::nullopt;
        return *it;
    }

    bool set(const QString &name, const QString &secret, QString *error = nullptr) override
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls;
        if (failed(error))
            return false;
        m_secrets.insert(name, secret);
        return true;
    }

    bool remove(const QString &name, QString *error = nullptr) override
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls;
        if (failed(error))
            return false;
        m_secrets.remove(name);
        return true;
    }

    // While set, every call fails with this text (an empty text: calls succeed again).
    void setFailure(const QString &errorText)
    {
        QMutexLocker lock(&m_mutex);
        m_failure = errorText;
    }

    QHash<QString, QString> secrets() const
    {
        QMutexLocker lock(&m_mutex);
        return m_secrets;
    }

    int calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    // Installs a fresh double as the process-wide store and removes it again when it goes.
    class Installed
    {
    public:
        Installed()
        {
            auto store = std::make_unique<MemorySecretStore>();
            m_store = store.get();
            platform::SecretStore::setInstance(std::move(store));
        }
        ~Installed() { platform::SecretStore::setInstance(nullptr); }
        Installed(const Installed &) = delete;
        Installed &operator=(const Installed &) = delete;

        MemorySecretStore &store() const { return *m_store; }
        MemorySecretStore *operator->() const { return m_store; }

    private:
        MemorySecretStore *m_store = nullptr;
    };

private:
    bool failed(QString *error) const
    {
        if (error)
            *error = m_failure;
        return !m_failure.isEmpty();
    }

    mutable QMutex m_mutex;
    QHash<QString, QString> m_secrets;
    QString m_failure;
    int m_calls = 0;
};
