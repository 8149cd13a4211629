// The CAN adapter simulator program on a real pseudo-terminal: only the exact identification
// request, collected as one input, is answered, with the eleven frames in one piece; a port that
// is missing at start is waited for without burning the processor and served once it appears.

#include "sources/canproxyusbsim.h"

#include "ptypair.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Waits for the next line of the simulator's standard output (or error) and returns it trimmed.
// When none comes, because the simulator ended or the wait's bound passed, the text returned says
// so with the simulator's state, exit code and standard error, for the comparison to show.
QString nextLine(QProcess &sim, QProcess::ProcessChannel channel, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(morvatest::waitBound(timeoutMs));
    const auto left = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    if (sim.state() == QProcess::Starting)
        sim.waitForStarted(left());
    sim.setReadChannel(channel);
    // waitForReadyRead returns once the channel read has new bytes, or at once when the process
    // is gone; a part of a line waits for the rest.
    while (!sim.canReadLine() && sim.state() == QProcess::Running && !deadline.hasExpired())
        sim.waitForReadyRead(left());
    if (sim.canReadLine())
        return QString::fromLocal8Bit(sim.readLine()).trimmed();
    const bool running = sim.state() != QProcess::NotRunning;
    if (!running)
        sim.waitForFinished(0);
    const QString end = running
        ? QStringLiteral("still running after %1 ms").arg(morvatest::waitBound(timeoutMs))
        : sim.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("crashed")
        : QStringLiteral("exited with code %1").arg(sim.exitCode());
    return QStringLiteral("(no line; the simulator %1 (%2); standard error: %3)")
        .arg(end, sim.errorString(), QString::fromLocal8Bit(sim.readAllStandardError()).trimmed());
}

// Reads the simulator's "read <hex>" lines until they hold size bytes and returns those bytes; a
// line that is not one ends the reading and is appended, for the comparison to show.
QByteArray handledInput(QProcess &sim, qsizetype size)
{
    QByteArray input;
    while (input.size() < size) {
        const QString line = nextLine(sim, QProcess::StandardOutput);
        if (!line.startsWith(QLatin1String("read ")))
            return input + " (then: " + line.toLocal8Bit() + ')';
        input += QByteArray::fromHex(line.mid(5).toLatin1());
    }
    return input;
}

// Processor time (user + system) the process has used, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Times the process's main thread gave up the processor (its voluntary context switches).
qint64 contextSwitches(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 switches = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return switches;
}

const QString Program = QStringLiteral("/canproxyusbsim");

} // namespace

class TestCANProxyUsbSim : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.kill();
            m_sim.waitForFinished(morvatest::waitBound(5000));
        }
    }

    void refusesAMissingPortArgument()
    {
        QProcess sim;
        sim.start(morvatest::binDir() + Program, {});
        QVERIFY(sim.waitForFinished(morvatest::waitBound(10000)));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardError().contains("usage: canproxyusbsim <port>"));
    }

    void answersOnlyTheExactRequest_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        // closedBetween: each part is written once the simulator has closed the input before it.
        QTest::addColumn<bool>("closedBetween");
        QTest::addColumn<bool>("answered");
        const QByteArray req = CANProxyUsbSim::request();
        QTest::newRow("exact request") << QList<QByteArray>{req} << false << true;
        QTest::newRow("split, parts back to back")
            << QList<QByteArray>{req.left(6), req.mid(6)} << false << true;
        QTest::newRow("with a carriage return") << QList<QByteArray>{req + '\r'} << false << false;
        QTest::newRow("split, the first part closed alone")
            << QList<QByteArray>{req.left(6), req.mid(6)} << true << false;
        QTest::newRow("two requests back to back") << QList<QByteArray>{req, req} << false << false;
        QTest::newRow("upper-case hex digit 1A")
            << QList<QByteArray>{QByteArray("t6F141202") + "1A80"} << false << false;
        QTest::newRow("another identifier")
            << QList<QByteArray>{QByteArray("t6F2412021a80")} << false << false;
        QTest::newRow("request cut short") << QList<QByteArray>{req.chopped(1)} << false << false;
    }

    void answersOnlyTheExactRequest()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(bool, closedBetween);
        QFETCH(bool, answered);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        m_sim.start(morvatest::binDir() + Program, {pty.portPath()});
        QCOMPARE(
            nextLine(m_sim, QProcess::StandardOutput), QStringLiteral("serving ") + pty.portPath());

        QByteArray written;
        QByteArray handled;
        // Parts back to back arrive together however long this process is held between its
        // writes: the simulator is held until all of them are written.
        const bool hold = !closedBetween && writes.size() > 1;
        if (hold)
            QCOMPARE(::kill(pid_t(m_sim.processId()), SIGSTOP), 0);
        const auto resume = [&] {
            if (hold)
                ::kill(pid_t(m_sim.processId()), SIGCONT);
        };
        auto release = qScopeGuard(resume);
        for (int i = 0; i < writes.size(); ++i) {
            if (i > 0 && closedBetween) {
                handled += handledInput(m_sim, written.size() - handled.size());
                QCOMPARE(handled, written);
            }
            QVERIFY(pty.write(writes.at(i)));
            written += writes.at(i);
        }
        release.dismiss();
        resume();
        // Once the simulator has handled all of it (a loaded machine may hold the simulator back
        // for a while), the exact request is an input of its own: a probe whose reply must be all
        // that arrives unless the input above was answered too. The simulator tells of the probe
        // after it wrote every reply.
        handled += handledInput(m_sim, written.size() - handled.size());
        QCOMPARE(handled, written);
        QVERIFY(pty.write(CANProxyUsbSim::request()));
        QCOMPARE(handledInput(m_sim, CANProxyUsbSim::request().size()), CANProxyUsbSim::request());
        const QByteArray reply = CANProxyUsbSim::reply();
        const QByteArray expected = answered ? reply + reply : reply;
        QByteArray received = pty.read(int(expected.size()), 5000);
        received += pty.read(1, 200); // anything beyond the expected replies
        QCOMPARE(received, expected);
    }

    void replyIsTheElevenFrames()
    {
        const QList<QByteArray> lines = CANProxyUsbSim::reply().split('\r');
        QCOMPARE(lines.size(), 12); // eleven frames and the empty rest after the last CR
        QCOMPARE(lines.first(), QByteArray("t612F1103C5A80000007"));
        QCOMPARE(lines.at(10), QByteArray("t6128F12A42AAAAAAAAAA"));
        for (int i = 1; i < 11; ++i) {
            QVERIFY(lines.at(i).startsWith("t6128F12"));
            QCOMPARE(lines.at(i).size(), 21);
            QCOMPARE(lines.at(i).mid(8, 1).toInt(nullptr, 16), (0x20 + i) & 0x0F);
        }
    }

    // Started before its port exists, the simulator says so once, sleeps between attempts (a
    // closed port returns from the wait for input at once, and retrying at once would spin), and
    // serves the port as soon as it appears.
    void waitsForAMissingPortWithoutSpinning()
    {
        TestFolder folder;
        const QString link = folder.filePath(QStringLiteral("ttyCAN"));
        m_sim.start(morvatest::binDir() + Program, {link});
        const QString waiting = nextLine(m_sim, QProcess::StandardError);
        QVERIFY2(waiting.startsWith(QStringLiteral("waiting for ") + link), qPrintable(waiting));

        const qint64 ticksBefore = cpuTicks(m_sim.processId());
        const qint64 switchesBefore = contextSwitches(m_sim.processId());
        QElapsedTimer wall;
        wall.start();
        // literal wait: the span whose processor time and switches are measured
        QThread::msleep(1500);
        const qint64 ticksUsed = cpuTicks(m_sim.processId()) - ticksBefore;
        const qint64 switches = contextSwitches(m_sim.processId()) - switchesBefore;
        const qint64 ticksElapsed = wall.elapsed() * sysconf(_SC_CLK_TCK) / 1000;
        QVERIFY(ticksBefore >= 0 && switchesBefore >= 0);
        // A loop retrying at once either burns the processor or, as the open of a missing port
        // waits on the file system, switches out thousands of times; one that sleeps a second
        // between attempts does neither.
        const QString figures = QStringLiteral("%1 of %2 ticks, %3 switches")
                                    .arg(ticksUsed)
                                    .arg(ticksElapsed)
                                    .arg(switches);
        QVERIFY2(ticksUsed * 10 < ticksElapsed, qPrintable(figures));
        QVERIFY2(switches < 50, qPrintable(figures));

        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        QVERIFY(QFile::link(pty.slavePath(), link));
        QCOMPARE(nextLine(m_sim, QProcess::StandardOutput), QStringLiteral("serving ") + link);
        QVERIFY(pty.write(CANProxyUsbSim::request()));
        QCOMPARE(pty.read(int(CANProxyUsbSim::reply().size()), 5000), CANProxyUsbSim::reply());

        m_sim.kill();
        QVERIFY(m_sim.waitForFinished(morvatest::waitBound(5000)));
        const QByteArray rest = m_sim.readAllStandardError();
        QVERIFY2(
            !rest.contains("waiting for"), rest.constData()); // said once, not once per attempt
    }

private:
    QProcess m_sim;
};

QTEST_GUILESS_MAIN(TestCANProxyUsbSim)
#include "tst_canproxyusbsim.moc"
