#pragma once
// Starts a child process of a test with QProcess so that it ends with the test however the test
// ends: a normal end, a failure, SIGABRT (Qt Test's watchdog) or SIGKILL. util-linux's setpriv asks
// the kernel to send the child SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG) and
// then execs the program, so the QProcess's pid is the program's own. For a child that serves
// (the program with its WebSocket server, a browser): a test killed mid-way leaves nothing
// listening. The test's thread only: the child is tied to the thread that starts it.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace morvatest {

inline void startEndingWithTest(
    QProcess &process, const QString &program, const QStringList &arguments = {})
{
    process.start(QStringLiteral("setpriv"),
        QStringList{
            QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"), program}
            + arguments);
}

} // namespace morvatest
