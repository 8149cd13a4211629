#include "spawnedprocess.h"

#include "trytimeout.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

SpawnedProcess::SpawnedProcess(const QString &outputPath)
    : m_outputPath(outputPath)
{
}

SpawnedProcess::~SpawnedProcess()
{
    if (isRunning() && !endWith(SIGTERM, 10000))
        endWith(SIGKILL, 10000);
}

bool SpawnedProcess::start(
    const QString &program, const QStringList &arguments, const QString &user)
{
    const QByteArray out = QFile::encodeName(m_outputPath);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(
        &files, 1, out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // A process group of its own, whose number is the child's pid.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    QList<QByteArray> args{QByteArrayLiteral("setpriv")};
    if (!user.isEmpty()) {
        args << "--reuid=" + user.toLocal8Bit() << "--regid=" + user.toLocal8Bit()
             << QByteArrayLiteral("--init-groups");
    }
    args << QByteArrayLiteral("--pdeathsig") << QByteArrayLiteral("KILL") << QByteArrayLiteral("--")
         << QFile::encodeName(program);
    for (const QString &argument : arguments)
        args << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned
        = posix_spawnp(&m_pid, argv.front(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    m_reaped = spawned != 0;
    return spawned == 0;
}

bool SpawnedProcess::reap(bool wait, int boundMs)
{
    if (m_reaped)
        return true;
    const auto done = [this] {
        const pid_t ended = waitpid(m_pid, &m_status, WNOHANG);
        if (ended == m_pid || ended < 0)
            m_reaped = true;
        return m_reaped;
    };
    return wait ? morvatest::waitUntil(done, boundMs) : done();
}

bool SpawnedProcess::isRunning()
{
    return !reap(false, 0);
}

bool SpawnedProcess::endWith(int signal, int boundMs)
{
    if (isRunning()) {
        kill(m_pid, signal);
        if (!reap(true, boundMs))
            return false;
    }
    // What the child left of its group (helpers it forked and did not wait for).
    kill(-m_pid, SIGKILL);
    return true;
}

bool SpawnedProcess::finishedWell(int boundMs)
{
    return reap(true, boundMs) && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

QByteArray SpawnedProcess::output() const
{
    QFile file(m_outputPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SpawnedProcess::run(const QString &program, const QStringList &arguments,
    const QString &outputPath, QString *output)
{
    SpawnedProcess child(outputPath);
    if (child.start(program, arguments) && child.finishedWell(30000))
        return true;
    *output = QString::fromLocal8Bit(child.output());
    return false;
}
