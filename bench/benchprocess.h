#pragma once
// What the benchmarks of windows over recorded data share: the process's peak resident memory and
// an event loop run until a condition holds, as the application's own loop runs. Header-only.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>

namespace benchprocess {

// Windows offscreen unless the caller chose a platform; before the application is made.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// VmHWM of this process in KiB; -1 when /proc does not say.
inline long vmHwmKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs the event loop until done() holds or timeoutMs passed; done() as it then holds. Checked
// every millisecond (QTest::qWaitFor sleeps 10 ms between its checks, which a page-by-page
// hand-over would pay for every page).
inline bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &done]() {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace benchprocess
