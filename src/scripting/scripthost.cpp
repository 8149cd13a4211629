#include "scripting/scripthost.h"

#include "core/installfolders.h"
#include "scripting/scripthostframes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char HostName[] = "morva-scripthost";

QString signalName(int signal)
{
    switch (signal) {
    case SIGABRT:
        return QStringLiteral("aborted");
    case SIGKILL:
        return QStringLiteral("killed");
    case SIGSEGV:
        return QStringLiteral("crashed");
    case SIGSYS:
        return QStringLiteral("stopped by the kernel's filter");
    default:
        return QStringLiteral("ended by a signal");
    }
}

} // namespace

ScriptHost::~ScriptHost()
{
    if (m_channel >= 0)
        ::close(m_channel);
    const pid_t pid = m_pid.exchange(0);
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    // The kernel takes its time to give back a large host's memory: nobody waits for that.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

QString ScriptHost::executablePath()
{
    const QString beside
        = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(HostName));
    if (QFileInfo(beside).isExecutable())
        return beside;
    // An installed program: beside the EDIABAS stand-in's folder, under lib/morva of its prefix.
    const QString installed
        = QDir(InstallFolders::libraryFolder()).filePath(QLatin1String(HostName));
    if (QFileInfo(installed).isExecutable())
        return installed;
#ifdef MORVA_SCRIPTHOST_BUILD_PATH
    // Test programs and benchmarks live in folders of their own in the build tree.
    return QStringLiteral(MORVA_SCRIPTHOST_BUILD_PATH);
#else
    return beside;
#endif
}

bool ScriptHost::start(const QByteArray &path, QString *error)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("cannot make the script host's channel: %1").arg(strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy; everything else of ours stays closed in the host.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    // Only what the engine needs: no display, one malloc arena so the address space follows use.
    QList<QByteArray> environment{QByteArrayLiteral("MALLOC_ARENA_MAX=1"),
        QByteArrayLiteral("QT_QPA_PLATFORM=minimal"), QByteArrayLiteral("LC_ALL=C.UTF-8")};
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray item(*entry);
        if (item.startsWith("LD_LIBRARY_PATH=") || item.startsWith("PATH="))
            environment.append(item);
    }
    QList<char *> envp;
    for (QByteArray &item : environment)
        envp.append(item.data());
    envp.append(nullptr);
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        *error = QStringLiteral("cannot start the script host %1: %2")
                     .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(spawned)));
        return false;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    m_channel = pair[0];
    m_pid = pid;
    m_limitBytes = 0;
    return true;
}

bool ScriptHost::limitMemory(qint64 bytes)
{
    m_limitBytes = bytes;
    if (bytes <= 0 || m_pid <= 0)
        return true;
    // Read with plain calls: this runs between a host's ready and its first script.
    const QByteArray name = "/proc/" + QByteArray::number(m_pid.load()) + "/statm";
    const int statm = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return false;
    char text[64] = {};
    const ssize_t n = ::read(statm, text, sizeof text - 1);
    ::close(statm);
    if (n <= 0)
        return false;
    const qint64 pages = QByteArray(text, n).split(' ').value(0).toLongLong();
    const rlim_t bound = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(bytes);
    const rlimit limit{bound, bound};
    return prlimit(m_pid, RLIMIT_AS, &limit, nullptr) == 0;
}

bool ScriptHost::send(const QJsonObject &message)
{
    return sendFrame(ScriptHostFrames::encode(message));
}

bool ScriptHost::sendFrame(const QByteArray &frame)
{
    if (m_channel < 0 || frame.isEmpty())
        return false;
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(
            m_channel, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The host's reader takes everything as it comes; a full channel empties quickly.
            pollfd ready{m_channel, POLLOUT, 0};
            if (::poll(&ready, 1, 1000) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void ScriptHost::interrupt()
{
    const pid_t pid = m_pid;
    if (pid > 0)
        ::kill(pid, SIGUSR1);
}

void ScriptHost::kill()
{
    const pid_t pid = m_pid;
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

QString ScriptHost::reap()
{
    const pid_t pid = m_pid.exchange(0);
    if (m_channel >= 0) {
        ::close(m_channel);
        m_channel = -1;
    }
    if (pid <= 0)
        return QString();
    int status = 0;
    pid_t done;
    do
        done = waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
    if (done != pid)
        return QStringLiteral("ended");
    if (WIFSIGNALED(status))
        return QStringLiteral("%1 (signal %2)")
            .arg(signalName(WTERMSIG(status)))
            .arg(WTERMSIG(status));
    return QStringLiteral("exited with code %1").arg(WEXITSTATUS(status));
}
