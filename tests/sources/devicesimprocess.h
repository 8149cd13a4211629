#pragma once
// The device simulator as a user starts it: `devicesim <protocol>` beside the executable, which
// prints the port path it plays on as its first line. Header only, for the source tests.

#include "testfolder.h"
#include "waitbound.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace devicesimtest {

// Starts the simulator and returns its port path; empty when it did not start or print one within
// the time (the test then fails on the empty path).
inline QString start(QProcess &sim, const QString &protocol)
{
    const int timeoutMs = morvatest::waitBound(30000);
    sim.start(morvatest::binDir() + QStringLiteral("/devicesim"), {protocol});
    if (!sim.waitForStarted(timeoutMs))
        return QString();
    const QDeadlineTimer deadline(timeoutMs);
    while (!sim.canReadLine() && !deadline.hasExpired())
        sim.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return sim.canReadLine() ? QString::fromLocal8Bit(sim.readLine()).trimmed() : QString();
}

} // namespace devicesimtest
