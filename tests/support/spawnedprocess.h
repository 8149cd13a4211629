#pragma once
// A child process of a test (a server: PostgreSQL, Mosquitto) started with posix_spawn, its output
// (stdout and stderr) in a file: ThreadSanitizer cannot follow Qt's clone of a process that has
// threads (QProcess), and posix_spawn execs at once. Waits are events with bounds (its end).
// Test thread: the child is tied to the thread that starts it.
//
// It ends with the test however the test ends. It runs through util-linux's setpriv, which asks
// the kernel to kill it with SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG, set
// after setpriv changed the user, which would clear it) and then execs the program itself, so the
// pid is the program's: a test killed by SIGKILL, ended by SIGABRT (Qt Test's watchdog, a failed
// assertion) or returning normally takes its servers with it. It has a process group of its own,
// which every end of ours signals whole, so helpers the server forked go too (a server's own
// helpers also end when their parent dies: PostgreSQL's watch the postmaster, Chromium's the
// browser).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class SpawnedProcess
{
public:
    // outputPath: where the child's stdout and stderr go (created, appended to).
    explicit SpawnedProcess(const QString &outputPath);
    // Kills a child that still runs, and its group, and reaps it.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess &) = delete;
    SpawnedProcess &operator=(const SpawnedProcess &) = delete;

    // user: run as that user (the test runs as root and the server refuses root); empty: as is.
    bool start(const QString &program, const QStringList &arguments, const QString &user = {});
    // Whether the child runs (not yet reaped).
    bool isRunning();
    // Sends signal to the child and waits (bounded) for its end; true once it ended. The rest of
    // its process group then gets SIGKILL.
    bool endWith(int signal, int boundMs);
    // Waits (bounded) for the end; true when it ended with exit code 0.
    bool finishedWell(int boundMs);
    pid_t pid() const { return m_pid; }
    QByteArray output() const;

    // Runs program to its end (bounded); true when it ended with 0, else output holds what it said.
    static bool run(const QString &program, const QStringList &arguments, const QString &outputPath,
        QString *output);

private:
    bool reap(bool wait, int boundMs);

    QString m_outputPath;
    pid_t m_pid = 0;
    int m_status = 0;
    bool m_reaped = true;
};
