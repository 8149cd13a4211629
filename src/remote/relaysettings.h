#pragma once
// Where the phone-stream relay is and how the program authenticates to it: the relay host, its TCP
// port and the port of its viewer page from the settings (group services, keys relay/host,
// relay/port, relay/viewerPort), the shared secret from the secret store ("relay/secret"). Phone
// streaming is off until the host is set; nothing here logs the secret. Any thread.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class RelaySettings
{
public:
    // The secret store's name of the shared secret.
    static QString secretName();
    // The shared secret is this many printable ASCII characters: the relay reads exactly these.
    static constexpr int SecretLength = 12;

    // The settings as they read now and the secret, unless withSecret is false. error says why the
    // secret could not be read (empty when there is just none).
    static RelaySettings load(bool withSecret = true, QString *error = nullptr);
    // Whether the relay host is set, the sign that the user wants phone streaming.
    static bool hostConfigured();
    // Whether streaming can start: the host is set and a shared secret is stored.
    static bool isConfigured();

    // Whether text may be the relay host (empty included: streaming off); error says why not.
    static bool isValidHost(const QString &text, QString *error = nullptr);

    // Whether text may be the shared secret; error says why not.
    static bool isValidSecret(const QString &text, QString *error = nullptr);
    // Stores the settings and, when secret is not empty, the secret. False with error on failure.
    bool save(const QString &secret, QString *error = nullptr) const;

    // The viewer link of a client id: http://<host>:<viewerPort>/app/b.html?url=<client id>, the id
    // as the relay gave it.
    QString viewerLink(const QString &clientId) const;

    QString host;
    quint16 port = 5002;
    quint16 viewerPort = 7593;
    QByteArray secret;
};
