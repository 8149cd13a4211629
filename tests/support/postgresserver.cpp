/*
 * Runs a throwaway PostgreSQL server for a test. start() makes the cluster through init() when
 * there is none, picks a port, has startOnce() launch the server and follow its log until it
 * accepts connections, then creates the database through psql(). initdb and psql go through run(),
 * which waits for them to end, while the server stays in m_server until stop(). m_initialised and
 * m_started carry the cluster and its port over a stop and a later start.
 */
#include "postgresserver.h"

#include "spawnedprocess.h"
#include "trytimeout.h"
#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <csignal>
#include <unistd.h>

namespace {

bool asRoot()
{
    return ::geteuid() == 0;
}

int freePort()
{
    // Port 0 lets the system choose. The probe closes on return, so the number is free but not
    // reserved, and another process may take it before the server does. A result of 0 means that
    // listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// Tries of the first start, each on another free port.
constexpr int PortTries = 5;

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer()
{
    // The server has to end before the member m_dir is destroyed, which removes the cluster's
    // files.
    stop();
}

qint64 PostgresServer::pid() const
{
    return m_server ? qint64(m_server->pid()) : 0;
}

QString PostgresServer::binary(const QString &name)
{
    return QStringLiteral("/usr/lib/postgresql/15/bin/") + name;
}

bool PostgresServer::run(
    const QString &program, const QStringList &arguments, int boundMs, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    if (asRoot()) {
        // The -- ends runuser's own options, so that those of the program, such as -D, reach the
        // program.
        QStringList wrapped{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
            program};
        wrapped += arguments;
        process.start(QStringLiteral("runuser"), wrapped);
    } else {
        process.start(program, arguments);
    }
    // A program that could not be started ends up here too, since waitForFinished() returns false
    // for it as well.
    if (!process.waitForFinished(morvatest::waitBound(boundMs))) {
        process.kill();
        process.waitForFinished(morvatest::waitBound(5000));
        m_error = program + QStringLiteral(" did not finish");
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    // Handed over before the exit status is checked, so the caller has the program's text, error
    // messages included, even when run() returns false.
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QStringLiteral(": ") + text;
        return false;
    }
    return true;
}

bool PostgresServer::init()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QFile passwordFile(m_dir.filePath(QStringLiteral("password")));
    if (!passwordFile.open(QIODevice::WriteOnly)
        || passwordFile.write(password().toUtf8() + '\n') < 0)
        return false;
    passwordFile.close();
    // The order matters: the password file already exists, so it changes hands with the folder and
    // initdb can read it as postgres, and initdb can then make the data folder inside.
    if (asRoot()) {
        QProcess chown;
        chown.start(QStringLiteral("chown"),
            {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), m_dir.path()});
        if (!chown.waitForFinished(morvatest::waitBound(10000)) || chown.exitCode() != 0) {
            m_error = QStringLiteral("cannot hand the folder to the postgres user");
            return false;
        }
    }
    // The superuser is the test's user, with a password: every connection proves it.
    if (!run(binary(QStringLiteral("initdb")),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                user(), QStringLiteral("--pwfile=") + passwordFile.fileName(),
                QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"),
                QStringLiteral("UTF8"), QStringLiteral("--no-sync"),
                QStringLiteral("--no-instructions")},
            60000))
        return false;
    // Set only once initdb has succeeded, so that after a failure the next start() tries again.
    m_initialised = true;
    return true;
}

bool PostgresServer::startOnce(bool *portTaken)
{
    *portTaken = false;
    const QString logPath = m_dir.filePath(QStringLiteral("server.log"));
    // The log of an earlier start holds a ready line of its own, which must not be taken for this
    // server's.
    QFile::remove(logPath);
    auto server = std::make_unique<SpawnedProcess>(logPath);
    // In the foreground, its log on its standard error; the dynamic shared memory in the folder,
    // where nothing outlives the test's folder.
    if (!server->start(binary(QStringLiteral("postgres")),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-p"),
                QString::number(m_port), QStringLiteral("-k"), m_dir.path(), QStringLiteral("-c"),
                QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                QStringLiteral("fsync=off"), QStringLiteral("-c"),
                QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
                QStringLiteral("dynamic_shared_memory_type=mmap"), QStringLiteral("-c"),
                QStringLiteral("logging_collector=off")},
            asRoot() ? QStringLiteral("postgres") : QString())) {
        m_error = QStringLiteral("cannot start %1").arg(binary(QStringLiteral("postgres")));
        return false;
    }
    const auto said = [&server] { return QString::fromLocal8Bit(server->output()); };
    const bool answered = morvatest::waitUntil(
        [&] {
            // The end of the process also ends the wait, so a server that gives up at once, for
            // example over a taken port, does not cost the full bound. That is why isRunning() is
            // asked again below.
            return !server->isRunning()
                || said().contains(QLatin1String("database system is ready to accept connections"));
        },
        60000);
    if (answered && server->isRunning()) {
        m_server = std::move(server);
        return true;
    }
    // Ended, or no answer within the bound: stopped here, its group with it.
    server->endWith(SIGKILL, 10000);
    *portTaken = said().contains(QLatin1String("Address already in use"));
    m_error = (answered ? QStringLiteral("the server ended: ")
                        : QStringLiteral("the server did not answer in time and was stopped: "))
        + said();
    return false;
}

bool PostgresServer::start()
{
    // A server that died by itself leaves m_server set, so the pointer alone does not prove that
    // one runs.
    if (m_server && m_server->isRunning())
        return true;
    if (!m_initialised && !init())
        return false;
    bool portTaken = false;
    // A first start has five tries, each with a new port; a later one has a single try on the port
    // already in m_port. Only a taken port leads to another try, and any other failure returns at
    // once with the error from startOnce().
    for (int tries = m_started ? 1 : PortTries; tries > 0; --tries) {
        if (!m_started)
            m_port = freePort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        if (startOnce(&portTaken))
            break;
        if (!portTaken)
            return false;
    }
    if (!m_server)
        return false;
    m_started = true;
    // The store's database, made once.
    QString output;
    if (!psql(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'morva'"), &output))
        return false;
    // With -At psql prints bare values: 1 when the database exists and no row when it does not.
    // After a restart the row is there, and CREATE DATABASE, which would fail, is skipped.
    if (!output.contains(QLatin1Char('1')))
        return psql(QStringLiteral("CREATE DATABASE morva"));
    return true;
}

bool PostgresServer::stop()
{
    if (!m_server)
        return true;
    // SIGINT: the fast shutdown (clients cut off, everything written); SIGKILL when it hangs.
    const bool ended = m_server->endWith(SIGINT, 60000) || m_server->endWith(SIGKILL, 10000);
    // Let go even when neither signal ended it: pid() then gives 0 and the next start() launches a
    // new process.
    m_server.reset();
    if (!ended)
        m_error = QStringLiteral("the server did not end");
    return ended;
}

bool PostgresServer::psql(const QStringList &commands, QString *output, const QString &database)
{
    // Through the socket in the folder, as the superuser, the password from the environment of
    // psql alone.
    qputenv("PGPASSWORD", password().toUtf8());
    // Without ON_ERROR_STOP psql would go on after a failed command and could still exit with 0,
    // which run() would take for success.
    QStringList arguments{QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"),
        QString::number(m_port), QStringLiteral("-U"), user(), QStringLiteral("-d"), database,
        QStringLiteral("-At"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    // One -c holds either SQL or a single backslash command, not a mix, so each command gets its
    // own.
    for (const QString &command : commands)
        arguments << QStringLiteral("-c") << command;
    const bool ok = run(binary(QStringLiteral("psql")), arguments, 120000, output);
    // The child inherits this process's environment, so the variable has to stay set until run()
    // has started psql. It is removed whether or not the commands succeeded.
    qunsetenv("PGPASSWORD");
    return ok;
}
