/*
 * Reads, writes and deletes named secrets through QtKeychain, turning its asynchronous jobs into
 * blocking calls with a deadline. get, set, remove and probe all go through run, which queues a
 * job on one dedicated thread and sleeps until the job's handler reports or the time is up. A
 * timed-out job is not cancelled, so the state it reports into has shared ownership. A read that
 * finds no entry falls back to the earlier store, whose copy is deleted only after the keyring has
 * accepted the secret.
 */
#include "platform/keyringsecretstore.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

// Never stored: a read of it tells whether the keyring answers at all.
const QString ProbeName = QStringLiteral("morva-keyring-probe");

void setKeyringError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The one thread on which QtKeychain runs in this process, started on first use. At the process's
// end it is stopped with a bounded wait; a keyring call that still hangs then keeps it alive
// rather than have it destroyed while it runs.
class KeyringThread
{
public:
    static KeyringThread &instance()
    {
        static KeyringThread keyringThread;
        return keyringThread;
    }

    ~KeyringThread()
    {
        m_thread->quit();
        if (m_thread->wait(2000))
            delete m_thread;
    }

    QObject *context() const { return m_context; }
    QMutex &callMutex() { return m_callMutex; }

private:
    KeyringThread()
        : m_thread(new QThread)
        , m_context(new QObject)
    {
        m_thread->setObjectName(QStringLiteral("SecretStoreKeyring"));
        m_context->moveToThread(m_thread);
        // The context belongs to the thread, so it has to be deleted there; Qt still handles
        // deferred deletes while the thread winds down.
        QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread->start();
    }

    QThread *m_thread;
    QObject *m_context; // lives on m_thread; QtKeychain's jobs are made there
    QMutex m_callMutex; // one keyring call at a time
};

} // namespace

// Test answered before error: after a time-out error still holds its default NoError, which would
// otherwise read as success.
struct KeyringSecretStore::Outcome
{
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;

    QString describe() const
    {
        if (!answered)
            return QStringLiteral("the keyring did not answer in time");
        return errorText.isEmpty() ? QStringLiteral("keyring error %1").arg(int(error)) : errorText;
    }
};

// Shared by the waiting caller and the job's finished handler, which may come after the caller
// gave up waiting.
struct KeyringSecretStore::Pending
{
    // Guards outcome, which the handler writes on the keyring thread and the waiting caller reads
    // on its own.
    QMutex mutex;
    QWaitCondition done;
    Outcome outcome;
};

KeyringSecretStore::KeyringSecretStore(const QString &service, int timeoutMs)
    : m_service(service)
    , m_timeoutMs(timeoutMs)
{
}

KeyringSecretStore::~KeyringSecretStore() = default;

void KeyringSecretStore::setPreviousStore(std::unique_ptr<SecretStore> previous)
{
    m_previous = std::move(previous);
}

QString KeyringSecretStore::backendName() const
{
    return QStringLiteral("keyring");
}

KeyringSecretStore::Outcome KeyringSecretStore::run(
    Call call, const QString &name, const QString &secret, int timeoutMs)
{
    KeyringThread &keyring = KeyringThread::instance();
    // Not recursive and held until run returns. get can reach set through takeFromPrevious only
    // because its own run has finished by then.
    QMutexLocker serial(&keyring.callMutex());
    // The caller, the queued lambda and the finished handler each hold a share, so an answer after
    // the time-out still lands in live memory rather than in a stack frame that is gone.
    auto pending = std::make_shared<Pending>();
    // Copied because the lambda may start after the caller gave up, when this store may no longer
    // exist; for the same reason it does not capture this.
    const QString service = m_service;
    QMetaObject::invokeMethod(
        keyring.context(),
        [pending, call, name, secret, service] {
            QKeychain::Job *job = nullptr;
            switch (call) {
            case Call::Read:
                job = new QKeychain::ReadPasswordJob(service);
                break;
            case Call::Write: {
                auto *write = new QKeychain::WritePasswordJob(service);
                write->setTextData(secret);
                job = write;
                break;
            }
            case Call::Delete:
                job = new QKeychain::DeletePasswordJob(service);
                break;
            }
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // never a plain-text copy in a settings file
            job->setKey(name);
            // Connected before start so that no answer is missed. The results are copied out
            // inside the handler because the job deletes itself once it has finished.
            QObject::connect(
                job, &QKeychain::Job::finished, job, [pending, call](QKeychain::Job *finished) {
                    QMutexLocker lock(&pending->mutex);
                    pending->outcome.answered = true;
                    pending->outcome.error = finished->error();
                    pending->outcome.errorText = finished->errorString();
                    // The cast is valid only for Read, the one case in which the job was made as a
                    // ReadPasswordJob.
                    if (call == Call::Read && finished->error() == QKeychain::NoError)
                        pending->outcome.value
                            = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
                    pending->done.wakeAll();
                });
            job->start();
        },
        Qt::QueuedConnection);

    QMutexLocker lock(&pending->mutex);
    const QDeadlineTimer deadline(timeoutMs);
    // Testing answered first covers an answer that came before the lock was taken, and the loop
    // covers spurious wake-ups. The deadline is a fixed point in time: a false wake-up 3000 ms
    // into 10000 leaves 7000, not a fresh 10000.
    while (!pending->outcome.answered) {
        if (!pending->done.wait(&pending->mutex, deadline))
            break;
    }
    Outcome outcome = pending->outcome;
    // The handler's lambda may keep Pending alive a little longer, so its reference to the secret
    // is dropped here; outcome keeps its own.
    pending->outcome.value.clear();
    return outcome;
}

bool KeyringSecretStore::probe(int timeoutMs, QString *reason)
{
    const Outcome outcome = run(Call::Read, ProbeName, QString(), timeoutMs);
    if (outcome.answered
        && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
        return true;
    setKeyringError(reason, outcome.describe());
    return false;
}

std::optional<QString> KeyringSecretStore::get(const QString &name, QString *error)
{
    if (!acceptName(name, error))
        return std::nullopt;
    const Outcome outcome = run(Call::Read, name, QString(), m_timeoutMs);
    if (outcome.answered && outcome.error == QKeychain::NoError)
        return outcome.value;
    // A missing entry is not a failure: error stays untouched on this path, unlike the failure
    // path below, which fills it in.
    if (outcome.answered && outcome.error == QKeychain::EntryNotFound)
        return takeFromPrevious(name);
    setKeyringError(error,
        QStringLiteral("The secret %1 cannot be read from the keyring: %2")
            .arg(name, outcome.describe()));
    return std::nullopt;
}

std::optional<QString> KeyringSecretStore::takeFromPrevious(const QString &name)
{
    if (!m_previous)
        return std::nullopt;
    const std::optional<QString> value = m_previous->get(name);
    if (!value)
        return std::nullopt;
    QString error;
    // Write first, remove second: if the keyring refuses the secret, the old store still has it,
    // the caller still gets the value, and the next get tries the move again.
    if (set(name, *value, &error)) {
        m_previous->remove(name);
        logInfo(QStringLiteral("Moved the secret %1 from the %2 store into the keyring")
                    .arg(name, m_previous->backendName()));
    } else {
        logWarning(error);
    }
    return value;
}

bool KeyringSecretStore::set(const QString &name, const QString &secret, QString *error)
{
    if (!acceptName(name, error))
        return false;
    const Outcome outcome = run(Call::Write, name, secret, m_timeoutMs);
    if (outcome.answered && outcome.error == QKeychain::NoError)
        return true;
    setKeyringError(error,
        QStringLiteral("The secret %1 cannot be stored in the keyring: %2")
            .arg(name, outcome.describe()));
    return false;
}

bool KeyringSecretStore::remove(const QString &name, QString *error)
{
    if (!acceptName(name, error))
        return false;
    const Outcome outcome = run(Call::Delete, name, QString(), m_timeoutMs);
    // Deleting a name the keyring does not have counts as success, so remove can be repeated.
    const bool removed = outcome.answered
        && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
    if (!removed) {
        setKeyringError(error,
            QStringLiteral("The secret %1 cannot be removed from the keyring: %2")
                .arg(name, outcome.describe()));
        return false;
    }
    // The old copy must go too, or the next get would miss in the keyring, find it there and move
    // the removed secret back.
    if (m_previous)
        return m_previous->remove(name, error);
    return true;
}

} // namespace platform
