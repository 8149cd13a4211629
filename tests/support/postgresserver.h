#pragma once
// A real PostgreSQL 15 server for a test: a cluster made by initdb in a temporary folder of its
// own, run by pg_ctl on a free loopback port with its socket in that folder, a password user
// ("morva", password()) and the database "morva". The server runs as the `postgres` user when the
// test runs as root (PostgreSQL refuses root), the folder handed to that user. stop() and start()
// may be called any number of times (a server gone mid-drive); the destructor stops it. Each wait
// is pg_ctl's own wait for the server's answer, bounded through the suite's wait factor.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster (once) and starts the server; false, with error() saying why.
    bool start();
    bool stop();

    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("morva"); }
    QString database() const { return QStringLiteral("morva"); }
    static QString password() { return QStringLiteral("fleet-test-password"); }
    QString error() const { return m_error; }
    QString folder() const { return m_dir.path(); }

    // Runs psql's commands (each a -c: a statement or a meta-command such as \copy) as the
    // superuser in database; false, with error() saying why.
    bool psql(const QStringList &commands, QString *output = nullptr,
        const QString &database = QStringLiteral("postgres"));
    bool psql(const QString &sql, QString *output = nullptr) { return psql(QStringList{sql}, output); }
    // The server's binaries (initdb, pg_ctl, postgres, psql).
    static QString binary(const QString &name);

private:
    bool run(const QString &program, const QStringList &arguments, int boundMs,
        QString *output = nullptr);
    bool init();

    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
};
