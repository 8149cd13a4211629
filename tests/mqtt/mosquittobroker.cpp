/*
 * Starts and ends a mosquitto process whose configuration, log and store share one temporary
 * folder. start() chooses the port and repeats startOnce(), which has writeConfig() write the
 * file, spawns the broker and reads its log to learn whether it came up. The first success fixes
 * the port, and the password file is made once, so a later start() meets the same port, store and
 * users.
 */
#include "mosquittobroker.h"

#include "trytimeout.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int StartBoundMs = 10000;
// Tries of the first start, each on another free port.
constexpr int PortTries = 5;

QByteArray currentUser()
{
    // Null when the user id has no passwd entry; the name then falls back to root.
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
    // kill() is the fallback for a broker that outlasts the SIGTERM bound. m_process is declared
    // after m_dir, so it is destroyed before the folder goes.
    if (isRunning())
        stop();
    if (isRunning())
        kill();
}

quint16 MosquittoBroker::freePort()
{
    // Port 0 lets the system choose. The listener closes on return, so another process can take
    // the port before the broker does; 0 as the result means failure.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool MosquittoBroker::writeConfig()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!m_configured && !m_options.users.isEmpty()) {
        const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
        bool first = true;
        for (const auto &[user, password] : m_options.users) {
            QStringList args{QStringLiteral("-b"), passwords, user, password};
            // -c creates the file anew, so only the first user gets it: on the second it would
            // wipe the first one's entry.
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
        m_passwordLine = "password_file " + passwords.toUtf8() + "\n";
    }
    m_configured = true;
    QByteArray config = QByteArrayLiteral("listener ") + QByteArray::number(m_port) + " 127.0.0.1\n"
        + "allow_anonymous " + (m_options.anonymous ? "true" : "false") + "\n"
        + "persistence true\n" + "persistence_location " + m_dir.path().toUtf8()
        + "/\n"
        // Every queued message kept for a subscriber that is away (the default keeps 1000).
        + "max_queued_messages 0\n"
        // "information" for the line that says it runs.
        + "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
        // Run as root, the broker would become the user "mosquitto", who cannot read this
        // folder: it stays the user who started it.
        + "user " + currentUser() + "\n";
    // Empty without users. The line ends in a newline, so the extra lines begin on a line of their
    // own.
    config += m_passwordLine;
    config += m_options.extra;
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}

bool MosquittoBroker::startOnce(bool *portTaken)
{
    *portTaken = false;
    if (!writeConfig())
        return false;
    const QString logPath = m_dir.filePath(QStringLiteral("broker.log"));
    // SpawnedProcess appends to its file: a "running" line left from an earlier start would end
    // the wait below at once.
    QFile::remove(logPath);
    m_process = std::make_unique<SpawnedProcess>(logPath);
    if (!m_process->start(QStringLiteral("/usr/sbin/mosquitto"),
            {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))})) {
        m_error = QStringLiteral("/usr/sbin/mosquitto could not be started");
        return false;
    }
    // The broker says it runs once its listener is open (another process answering on the port
    // would not say so).
    const auto said = [this] { return QString::fromLocal8Bit(m_process->output()); };
    // True for an early end as well as for the running line, so the process is checked again
    // before this counts as a start.
    const bool answered = morvatest::waitUntil(
        [&] {
            return !m_process->isRunning()
                || said().contains(
                    QRegularExpression(QStringLiteral("mosquitto version \\S+ running")));
        },
        StartBoundMs);
    if (answered && m_process->isRunning())
        return true;
    // Ended, or no answer within the bound: stopped here.
    m_process->endWith(SIGKILL, StartBoundMs);
    *portTaken = said().contains(QLatin1String("Address already in use"));
    m_error = (answered ? QStringLiteral("the broker ended: ")
                        : QStringLiteral("the broker did not answer in time and was stopped: "))
        + said();
    return false;
}

bool MosquittoBroker::start()
{
    bool portTaken = false;
    // Up to five ports before the first success, a single try on the known port after it. Only a
    // taken port leads to another round; other failures return at once.
    for (int tries = m_started ? 1 : PortTries; tries > 0; --tries) {
        if (!m_started)
            m_port = freePort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        if (startOnce(&portTaken)) {
            m_started = true;
            return true;
        }
        if (!portTaken)
            return false;
    }
    return false;
}

bool MosquittoBroker::stop()
{
    // A broker that was never started counts as stopped.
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
