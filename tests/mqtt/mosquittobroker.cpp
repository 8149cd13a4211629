#include "mosquittobroker.h"

#include "trytimeout.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int StartBoundMs = 10000;

bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(morvatest::waitBound(1000));
    socket.abort();
    return connected;
}

QByteArray currentUser()
{
    const passwd *entry = getpwuid(getuid());
    return entry ? QByteArray(entry->pw_name) : QByteArrayLiteral("root");
}

} // namespace

MosquittoBroker::MosquittoBroker(const Options &options)
    : m_options(options)
{
}

MosquittoBroker::MosquittoBroker()
    : MosquittoBroker(Options())
{
}

MosquittoBroker::~MosquittoBroker()
{
    if (isRunning())
        stop();
    if (isRunning())
        kill();
}

quint16 MosquittoBroker::freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool MosquittoBroker::writeConfig()
{
    if (m_configured)
        return true;
    m_port = freePort();
    if (m_port == 0 || !m_dir.isValid()) {
        m_error = QStringLiteral("no free port or temporary folder");
        return false;
    }
    QByteArray config = QByteArrayLiteral("listener ") + QByteArray::number(m_port) + " 127.0.0.1\n"
        + "allow_anonymous " + (m_options.anonymous ? "true" : "false") + "\n"
        + "persistence true\n" + "persistence_location " + m_dir.path().toUtf8()
        + "/\n"
        // Every queued message kept for a subscriber that is away (the default keeps 1000).
        + "max_queued_messages 0\n"
        + "log_type error\nlog_type warning\nlog_type notice\n"
        // Run as root, the broker would become the user "mosquitto", who cannot read this
        // folder: it stays the user who started it.
        + "user " + currentUser() + "\n";
    if (!m_options.users.isEmpty()) {
        const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
        bool first = true;
        for (const auto &[user, password] : m_options.users) {
            QStringList args{QStringLiteral("-b"), passwords, user, password};
            if (first)
                args.prepend(QStringLiteral("-c"));
            first = false;
            QString said;
            if (!SpawnedProcess::run(QStringLiteral("/usr/bin/mosquitto_passwd"), args,
                    m_dir.filePath(QStringLiteral("mosquitto_passwd.log")), &said)) {
                m_error = QStringLiteral("mosquitto_passwd failed: %1").arg(said);
                return false;
            }
        }
        config += "password_file " + passwords.toUtf8() + "\n";
    }
    config += m_options.extra;
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    m_configured = true;
    return true;
}

bool MosquittoBroker::start()
{
    if (!writeConfig())
        return false;
    m_process = std::make_unique<SpawnedProcess>(m_dir.filePath(QStringLiteral("broker.log")));
    if (!m_process->start(QStringLiteral("/usr/sbin/mosquitto"),
            {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))})) {
        m_error = QStringLiteral("/usr/sbin/mosquitto could not be started");
        return false;
    }
    const bool up = morvatest::waitUntil(
        [this] { return !m_process->isRunning() || portAnswers(m_port); }, StartBoundMs);
    if (!up || !m_process->isRunning()) {
        m_error = QStringLiteral("the broker did not take connections: %1")
                      .arg(QString::fromLocal8Bit(m_process->output()));
        return false;
    }
    return true;
}

bool MosquittoBroker::stop()
{
    return !m_process || m_process->endWith(SIGTERM, StartBoundMs);
}

void MosquittoBroker::kill()
{
    if (m_process)
        m_process->endWith(SIGKILL, StartBoundMs);
}

bool MosquittoBroker::isRunning()
{
    return m_process && m_process->isRunning();
}
