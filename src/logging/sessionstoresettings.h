#pragma once
// Where the sessions are kept, as one plain value record of group "sessionStore": the day files
// (the default) or a PostgreSQL server. The server's password is never part of it: it lives in
// the secret store under passwordSecretName(), and only the connection reads it. Load and save
// may run on any thread.

#include <QString>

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

    bool operator==(const SessionStoreSettings &other) const;
    bool operator!=(const SessionStoreSettings &other) const { return !(*this == other); }

    Kind kind = Kind::DayFiles;
    QString host = QStringLiteral("localhost");
    int port = 5432;
    QString database = QStringLiteral("morva");
    QString user = QStringLiteral("morva");
    // libpq's sslmode, passed on as written: libpq itself says what it does not know.
    QString sslmode = QStringLiteral("prefer");
    // The car the sessions are of, as the workshop names it; empty: "unnamed".
    QString vehicle;
};
