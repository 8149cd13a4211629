#pragma once
// A child process of a test started with posix_spawn, its output (stdout and stderr) in a file:
// ThreadSanitizer cannot follow Qt's clone of a process that has threads (QProcess), and
// posix_spawn execs at once. Waits are events with bounds (the child's end). Test thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class SpawnedProcess
{
public:
    // outputPath: where the child's stdout and stderr go (created, appended to).
    explicit SpawnedProcess(const QString &outputPath);
    // Kills a child that still runs and reaps it.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess &) = delete;
    SpawnedProcess &operator=(const SpawnedProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments);
    // Whether the child runs (not yet reaped).
    bool isRunning();
    // Sends signal and waits (bounded) for the end; true once it ended.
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
