#pragma once
// Where tokens and API keys live: a secret is stored, read and removed by name ("mcp/bearerToken",
// "ai/claudeApiKey"). The back end is the desktop keyring when one answers, else a file only the
// user can read in the user's configuration folder. Secrets never go to morva.ini, the program log
// or an error text.
//
//   platform::SecretStore &store = platform::SecretStore::instance();
//   if (const std::optional<QString> token = store.get(QStringLiteral("mcp/bearerToken")))
//       use(*token);
//   store.set(QStringLiteral("mcp/bearerToken"), newToken, &error);
//
// Every call returns when the back end has answered (or its time-out passed), so the store can be
// used from the GUI thread and from any other thread; the back ends serialise their own calls.
// Tests install an in-memory double with setInstance (tests/support/memorysecretstore.h).

#include <QString>

#include <memory>
#include <optional>

namespace platform {

class SecretStore
{
public:
    enum class Backend {
        Automatic, // the keyring when one answers, else the file
        Keyring,
        File,
    };

    virtual ~SecretStore();

    // "keyring", "file", or a double's name; for the log and the settings pages.
    virtual QString backendName() const = 0;

    // The secret stored under name. std::nullopt when none is stored (error left empty) or when
    // the back end failed (error set).
    virtual std::optional<QString> get(const QString &name, QString *error = nullptr) = 0;
    // Stores secret under name, replacing what was there. False (with error) when it could not.
    virtual bool set(const QString &name, const QString &secret, QString *error = nullptr) = 0;
    // Removes the secret; true also when there was none.
    virtual bool remove(const QString &name, QString *error = nullptr) = 0;

    // The process-wide store. The first call chooses the back end (Backend::Automatic) and logs
    // the choice, unless setInstance installed one before. Every secret it hands out or takes is
    // noted to be masked by its value (SecretValues), whichever back end serves it.
    static SecretStore &instance();
    // Replaces the process-wide store (tests: a double; nullptr: the next instance() chooses
    // again). Only while no other thread uses the store and no caller keeps a reference to it.
    static void setInstance(std::unique_ptr<SecretStore> store);

    // A store of the given back end; Automatic logs which one it chose and why. Keyring: the
    // store is made without asking whether a keyring answers (its calls then fail).
    static std::unique_ptr<SecretStore> create(Backend backend);

    // Whether this process can reach a session message bus at all (an address in the
    // environment, or the user's bus socket). Without one no keyring can answer, and the
    // automatic choice takes the file at once instead of waiting for a time-out.
    static bool sessionBusReachable();

protected:
    // One line on the program log (logger "secretstore"). Never pass a secret.
    static void logInfo(const QString &text);
    static void logWarning(const QString &text);

    // The start of every call: clears error and refuses a name that is empty or blank (then
    // error says so and the call must return its failure).
    static bool acceptName(const QString &name, QString *error);
};

} // namespace platform
