#include "postgresserver.h"

#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace {

bool asRoot()
{
    return ::geteuid() == 0;
}

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

PostgresServer::PostgresServer()
{
    m_port = freePort();
}

PostgresServer::~PostgresServer()
{
    stop();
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
        QStringList wrapped{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
            program};
        wrapped += arguments;
        process.start(QStringLiteral("runuser"), wrapped);
    } else {
        process.start(program, arguments);
    }
    if (!process.waitForFinished(morvatest::waitBound(boundMs))) {
        process.kill();
        process.waitForFinished(morvatest::waitBound(5000));
        m_error = program + QStringLiteral(" did not finish");
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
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
    if (!m_dir.isValid() || m_port == 0) {
        m_error = QStringLiteral("no temporary folder or free port");
        return false;
    }
    QFile passwordFile(m_dir.filePath(QStringLiteral("password")));
    if (!passwordFile.open(QIODevice::WriteOnly)
        || passwordFile.write(password().toUtf8() + '\n') < 0)
        return false;
    passwordFile.close();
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
    m_initialised = true;
    return true;
}

bool PostgresServer::start()
{
    if (m_running)
        return true;
    if (!m_initialised && !init())
        return false;
    const QString options = QStringLiteral(
        "-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off")
                                .arg(m_port)
                                .arg(m_dir.path());
    const int boundS = morvatest::waitBound(60000) / 1000;
    if (!run(binary(QStringLiteral("pg_ctl")),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                QStringLiteral("-w"), QStringLiteral("-t"), QString::number(boundS),
                QStringLiteral("start")},
            boundS * 1000 + 5000))
        return false;
    m_running = true;
    // The store's database, made once.
    QString output;
    if (!psql(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = 'morva'"), &output))
        return false;
    if (!output.contains(QLatin1Char('1')))
        return psql(QStringLiteral("CREATE DATABASE morva"));
    return true;
}

bool PostgresServer::stop()
{
    if (!m_running)
        return true;
    const int boundS = morvatest::waitBound(60000) / 1000;
    if (!run(binary(QStringLiteral("pg_ctl")),
            {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
                QString::number(boundS), QStringLiteral("stop")},
            boundS * 1000 + 5000))
        return false;
    m_running = false;
    return true;
}

bool PostgresServer::psql(const QStringList &commands, QString *output, const QString &database)
{
    // Through the socket in the folder, as the superuser, the password from the environment of
    // psql alone.
    qputenv("PGPASSWORD", password().toUtf8());
    QStringList arguments{QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"),
        QString::number(m_port), QStringLiteral("-U"), user(), QStringLiteral("-d"), database,
        QStringLiteral("-At"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    for (const QString &command : commands)
        arguments << QStringLiteral("-c") << command;
    const bool ok = run(binary(QStringLiteral("psql")), arguments, 120000, output);
    qunsetenv("PGPASSWORD");
    return ok;
}
