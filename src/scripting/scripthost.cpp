/*
 * Runs a child process, talks to it over a socket pair and reports how it ended. start gives the
 * child one end of the pair as descriptor 3 and keeps the other in m_channel, with the process
 * number in m_pid. send packs a message for sendFrame to write, while interrupt, kill and
 * limitProcessorTime act on m_pid. reap and the destructor take the number out of m_pid by an
 * exchange, so one of them collects the process and later calls find 0. The trial arguments and
 * the Landlock answer are shared by all objects.
 */
#include "scripting/scripthost.h"

#include "core/installfolders.h"
#include "core/morvalog.h"
#include "scripting/host/scripthostconfinement.h"
#include "scripting/scripthostframes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char HostName[] = "morva-scripthost";
const char *const ScriptHostLog = "scripting";

// Words for reap's report. SIGXCPU is what the kernel sends once the soft limit set by
// limitProcessorTime is used up.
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
    case SIGXCPU:
        return QStringLiteral("out of processor time");
    default:
        return QStringLiteral("ended by a signal");
    }
}

// A static inside a function is built on first use, so the mutex exists even for a caller that
// runs during the program's start-up. Hold it for every use of trialList.
std::mutex &trialMutex()
{
    static std::mutex mutex;
    return mutex;
}

QList<QByteArray> &trialList()
{
    static QList<QByteArray> arguments;
    return arguments;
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
        // The lambda has its own copy of pid because the object may be gone while it waits.
        // Without waitpid the killed host would remain as a zombie.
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
    // Test programs and benchmarks live in folders of their own beside the build tree's bin/
    // (tests/, bench/): the host is in bin/ beside them. Relative, so no folder of the build is
    // compiled into the program.
    const QString buildTree = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QLatin1String("../bin/") + QLatin1String(HostName));
    if (QFileInfo(buildTree).isExecutable())
        return QFileInfo(buildTree).canonicalFilePath();
    // Nothing executable was found. The first place is returned all the same, so that a start with
    // it fails with a path in its error.
    return beside;
}

bool ScriptHost::start(const QByteArray &path, QString *error)
{
    // The log says once when hosts run without Landlock.
    landlockAbi();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("cannot make the script host's channel: %1").arg(strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy; every descriptor above it is closed in the host,
    // whether we opened it without close-on-exec (a library's file) or inherited it ourselves.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    // The order counts: the actions run as they were added, and closing first could take pair[1]
    // away before it is copied to 3.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // Only what the engine needs: no display, one malloc arena so the address space follows use.
    QList<QByteArray> environment{QByteArrayLiteral("MALLOC_ARENA_MAX=1"),
        QByteArrayLiteral("QT_QPA_PLATFORM=minimal"), QByteArrayLiteral("LC_ALL=C.UTF-8")};
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray item(*entry);
        if (item.startsWith("LD_LIBRARY_PATH=") || item.startsWith("PATH="))
            environment.append(item);
    }
    // posix_spawn takes arrays of pointers that end in a null. These point into the bytes of
    // environment and arguments, so both lists must stay alive and unchanged until the call
    // returns.
    QList<char *> envp;
    for (QByteArray &item : environment)
        envp.append(item.data());
    envp.append(nullptr);
    QList<QByteArray> arguments = trialArguments();
    QList<char *> argv{const_cast<char *>(path.constData())};
    for (QByteArray &argument : arguments)
        argv.append(argument.data());
    argv.append(nullptr);
    pid_t pid = 0;
    const int spawned
        = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned). The
    // host's end is closed here in either case: while we held it open, the host's death would not
    // show as end of file on pair[0].
    if (spawned != 0) {
        ::close(pair[0]);
        *error = QStringLiteral("cannot start the script host %1: %2")
                     .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(spawned)));
        return false;
    }
    // The flag belongs to our end of the pair alone; the host's end stays blocking. sendFrame
    // counts on it: a full channel gives EAGAIN there instead of blocking.
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    // Whatever the two members held before is overwritten, so an earlier host has to be reaped
    // before start is called again.
    m_channel = pair[0];
    m_pid = pid;
    return true;
}

bool ScriptHost::limitProcessorTime(qint64 milliseconds)
{
    const pid_t pid = m_pid;
    if (pid <= 0)
        return false;
    rlim_t seconds = RLIM_INFINITY;
    if (milliseconds > 0) {
        clockid_t clock;
        timespec used{};
        if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
            return false;
        // tv_sec drops the fraction already used, and the extra second makes up for it. With 2.7 s
        // used and 1500 ms allowed this gives 2 + 2 + 1 = 5, no less than the 4.2 s the script is
        // due.
        seconds = rlim_t(used.tv_sec) + rlim_t((milliseconds + 999) / 1000) + 1;
    }
    rlimit limit{};
    if (prlimit(pid, RLIMIT_CPU, nullptr, &limit) != 0)
        return false;
    // The limits were read first so that the hard one goes back unchanged. The soft limit may not
    // exceed it; RLIM_INFINITY therefore ends up as the hard limit itself.
    limit.rlim_cur = std::min(seconds, limit.rlim_max);
    return prlimit(pid, RLIMIT_CPU, &limit, nullptr) == 0;
}

int ScriptHost::landlockAbi()
{
    // The initialiser of a static runs once even when several threads arrive together, so there is
    // one system call and at most one warning.
    static const int abi = [] {
        constexpr unsigned VersionFlag = 1; // LANDLOCK_CREATE_RULESET_VERSION
        const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, VersionFlag);
        if (version <= 0)
            MLOG_WARN(ScriptHostLog,
                QStringLiteral("the kernel offers no Landlock (%1): script hosts keep their "
                               "system-call filter and limits, without a file-system ruleset")
                    .arg(QString::fromLocal8Bit(strerror(errno))));
        return version > 0 ? int(version) : 0;
    }();
    return abi;
}

QString ScriptHost::confinementText()
{
    const int abi = landlockAbi();
    return QStringLiteral(
        "Each script process runs confined: a system-call allow-list (no files, sockets, "
        "programs, new processes or signals to others), %1, no file written, at most %2 "
        "descriptors, no core file, its memory bounded from its start by scripting/memoryLimitMB "
        "and its processor time by a script's time-out.")
        .arg(abi > 0 ? QStringLiteral("Landlock ABI %1 (no file-system access)").arg(abi)
                     : QStringLiteral("no Landlock (this kernel has none)"))
        .arg(ScriptHostConfinement::MaxDescriptors);
}

void ScriptHost::setTrialArguments(const QList<QByteArray> &arguments)
{
    std::lock_guard<std::mutex> lock(trialMutex());
    trialList() = arguments;
}

QList<QByteArray> ScriptHost::trialArguments()
{
    // The list is returned by value, so start can use it after the lock is released.
    std::lock_guard<std::mutex> lock(trialMutex());
    return trialList();
}

bool ScriptHost::send(const QJsonObject &message)
{
    return sendFrame(ScriptHostFrames::encode(message));
}

bool ScriptHost::sendFrame(const QByteArray &frame)
{
    // An empty frame is how the encoders report a message that is too large; nothing is written
    // for it.
    if (m_channel < 0 || frame.isEmpty())
        return false;
    qsizetype done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a dead host into an error. Without it SIGPIPE would by
        // default end the whole program.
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
            // Waits up to a second for room. A channel that stays full that long counts as a
            // failure, so a stuck host cannot hold the caller forever.
            if (::poll(&ready, 1, 1000) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void ScriptHost::interrupt()
{
    // The test for 0 matters: kill with process number 0 would signal our own process group.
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
    // Cleared before the wait, so a kill or interrupt that starts from now on does nothing. A
    // second reap returns an empty string.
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
    // The process could not be waited for, so status says nothing about its end.
    if (done != pid)
        return QStringLiteral("ended");
    if (WIFSIGNALED(status))
        return QStringLiteral("%1 (signal %2)")
            .arg(signalName(WTERMSIG(status)))
            .arg(WTERMSIG(status));
    // waitpid was not asked for stopped processes, so one that no signal ended has exited and its
    // code is valid.
    return QStringLiteral("exited with code %1").arg(WEXITSTATUS(status));
}
