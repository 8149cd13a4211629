#pragma once
// A real PostgreSQL 15 server for a test: a cluster made by initdb in a temporary folder of its
// own, the server (`postgres` itself, in the foreground, as a child of the test: never pg_ctl,
// whose server leaves its parent) on a loopback port with its socket in that folder, a password
// user ("morva", password()) and the database "morva". The server runs as the `postgres` user when
// the test runs as root (PostgreSQL refuses root), the folder handed to that user.
//
// It ends with the test however the test ends (SpawnedProcess: the kernel kills it when the
// test's thread ends, SIGKILL and SIGABRT included; its own helpers end with it). The port is one
// that was free a moment before; when the server finds it taken meanwhile it says so and ends, and
// the first start tries again on another (later starts keep the port the clients know). A start
// that does not answer within its bound is stopped on the spot. stop() and start() may be called
// any number of times (a server gone mid-drive); the destructor stops it. Every wait is bounded
// through the suite's wait factor. The test's thread only.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class SpawnedProcess;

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

    // The server's process (its postmaster), 0 when none runs.
    qint64 pid() const;

private:
    bool run(const QString &program, const QStringList &arguments, int boundMs,
        QString *output = nullptr);
    bool init();
    // One try on m_port: false with error(), and *portTaken when the port was taken meanwhile.
    bool startOnce(bool *portTaken);

    QTemporaryDir m_dir;
    std::unique_ptr<SpawnedProcess> m_server;
    int m_port = 0;
    bool m_initialised = false;
    bool m_started = false; // once: the clients know the port from then on
    QString m_error;
};
