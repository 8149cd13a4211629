#pragma once
// Where the sessions are kept, as one plain value record of group "sessionStore": the day files
// (the default) or a PostgreSQL server. The server's password is never part of it: it lives in
// the secret store under passwordSecretName(), and only the connection reads it. Load and save
// may run on any thread.
//
// The password goes only over an encrypted connection or a local socket unless the user picked a
// mode that allows otherwise: the default sslmode is "require", and a mode that may fall back to
// a plain TCP connection (disable, allow, prefer) is kept only when this program's settings page
// stored it ("sslmodeChosen"); such a mode from an earlier version, whose default was "prefer",
// reads as the default.

#include <QString>
#include <QStringList>

class SessionStoreSettings
{
public:
    enum class Kind { DayFiles, Server };

    // An empty path means the settings file that AppSettings uses.
    void load(const QString &path = QString());
    void save(const QString &path = QString()) const;

    // The secret store's name of the server's password.
    static QString passwordSecretName();
    // This laptop's name in the sessions it sends: the machine's host name.
    static QString laptopName();

    // libpq's sslmodes, the safest first, and its channel_binding choices.
    static QStringList sslmodes();
    static QStringList channelBindings();
    // Whether the mode encrypts the connection whatever the server offers.
    static bool encrypts(const QString &sslmode);
    // A host that names a folder (it starts with "/") is the server's local socket there: nothing
    // leaves the computer, and libpq uses no TLS on it.
    static bool isLocalSocket(const QString &host);
    // Whether a server that refuses TLS and asks for the password gets it in clear.
    bool sendsPasswordInClear() const;

    bool operator==(const SessionStoreSettings &other) const;
    bool operator!=(const SessionStoreSettings &other) const { return !(*this == other); }

    Kind kind = Kind::DayFiles;
    QString host = QStringLiteral("localhost");
    int port = 5432;
    QString database = QStringLiteral("morva");
    QString user = QStringLiteral("morva");
    // libpq's sslmode (one of sslmodes()).
    QString sslmode = QStringLiteral("require");
    // The CA certificate that signed the server's (libpq's sslrootcert): checked with verify-ca
    // and verify-full; empty: libpq's own default (~/.postgresql/root.crt).
    QString caFile;
    // libpq's channel_binding: "require" lets only a SCRAM login bound to the TLS connection
    // through, so a server posing as ours learns nothing of the password.
    QString channelBinding = QStringLiteral("prefer");
    // The car the sessions are of, as the workshop names it; empty: "unnamed".
    QString vehicle;
};
