/*
 * Spawns a child with its output sent to a file and follows it to its end with waitpid.
 * isRunning(), endWith() and finishedWell() go through reap(), which records the status and sets
 * m_reaped so that a collected pid is not waited for again.
 */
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
    // SIGTERM gets ten seconds before SIGKILL follows.
    if (isRunning() && !endWith(SIGTERM, 10000))
        endWith(SIGKILL, 10000);
}

bool SpawnedProcess::start(const QString &program, const QStringList &arguments)
{
    const QByteArray out = QFile::encodeName(m_outputPath);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(
        &files, 1, out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must come after the open: stderr copies descriptor 1 as it is then, so both streams reach
    // the file.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    QList<QByteArray> args{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        args << argument.toLocal8Bit();
    std::vector<char *> argv;
    // The pointers lead into args, which has to stay alive and unchanged until the spawn.
    for (QByteArray &argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, argv.front(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // A failed spawn leaves nothing to wait for or signal.
    m_reaped = spawned != 0;
    return spawned == 0;
}

bool SpawnedProcess::reap(bool wait, int boundMs)
{
    if (m_reaped)
        return true;
    const auto done = [this] {
        const pid_t ended = waitpid(m_pid, &m_status, WNOHANG);
        // 0 means the child still runs. An error, such as no such child, counts as ended, or the
        // wait would use up its whole bound.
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
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (!isRunning())
        return true;
    kill(m_pid, signal);
    return reap(true, boundMs);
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
    // start() is tested first: after a failed spawn m_status is still 0, which would read as a
    // good exit.
    if (child.start(program, arguments) && child.finishedWell(30000))
        return true;
    *output = QString::fromLocal8Bit(child.output());
    return false;
}
