// The script host's confinement, tried inside real hosts started as the program starts them. A
// host started with morva-scripthost's trial switch (ScriptHost::setTrialArguments, which only a
// test calls) makes a family of forbidden calls when the test asks: each fails with its error, or
// ends the host saying why, and the host (or the next one) answers 6 * 7 afterwards. A host's /proc
// entries show no_new_privs, its filter and its limits, and its descriptors hold nothing of ours.

#include "scripting/scripthost.h"
#include "scripting/scripthostframes.h"

#include "waitbound.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <optional>
#include <fcntl.h>
#include <time.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A host as the program starts it, spoken to through its channel.
class TrialHost
{
public:
    explicit TrialHost(const QList<QByteArray> &arguments, qint64 memoryBytes = 256 << 20)
    {
        ScriptHost::setTrialArguments(arguments);
        QString error;
        m_started = m_host.start(QFile::encodeName(ScriptHost::executablePath()), &error);
        ScriptHost::setTrialArguments({});
        if (!m_started) {
            qWarning() << error;
            return;
        }
        m_host.send(QJsonObject{{QStringLiteral("type"), QStringLiteral("setup")},
            {QStringLiteral("objects"), QJsonObject()},
            {QStringLiteral("memoryBytes"), double(memoryBytes)}});
    }

    ScriptHost &host() { return m_host; }

    // The next message of type, other messages passed over; nothing when the host ended first,
    // the bound passed or givenUp says so.
    std::optional<QJsonObject> next(const QString &type, int boundMs = morvatest::waitBound(10000),
        const std::function<bool()> &givenUp = {})
    {
        const QDeadlineTimer deadline(boundMs);
        for (;;) {
            while (std::optional<ScriptHostFrames::Message> message = m_frames.take()) {
                if (message->kind != ScriptHostFrames::Message::Kind::Object)
                    continue;
                if (message->object.value(QLatin1String("type")).toString() == type)
                    return message->object;
                m_seen.append(message->object);
            }
            if (m_ended || deadline.hasExpired() || (givenUp && givenUp()))
                return std::nullopt;
            pollfd ready{m_host.channel(), POLLIN, 0};
            const qint64 look
                = givenUp ? qMin<qint64>(100, deadline.remainingTime()) : deadline.remainingTime();
            if (::poll(&ready, 1, int(qMax<qint64>(1, look))) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(m_host.channel(), buffer, sizeof buffer);
            if (n > 0)
                m_frames.feed(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                m_ended = true;
        }
    }

    // The messages next passed over.
    QList<QJsonObject> seen() const { return m_seen; }

    QString run(const QString &code)
    {
        m_host.send(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("run")}, {QStringLiteral("code"), code}});
        const std::optional<QJsonObject> done = next(QStringLiteral("done"));
        return done ? done->value(QLatin1String("text")).toString() : QStringLiteral("(ended)");
    }

    QString attempt(const QString &family)
    {
        m_host.send(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("try")}, {QStringLiteral("family"), family}});
        const std::optional<QJsonObject> tried = next(QStringLiteral("tried"));
        return tried ? tried->value(QLatin1String("result")).toString() : QStringLiteral("(ended)");
    }

    bool started() const { return m_started; }

private:
    ScriptHost m_host;
    ScriptHostFrames m_frames;
    QList<QJsonObject> m_seen;
    bool m_started = false;
    bool m_ended = false;
};

// The processor time a process has used, in ms; -1 when it cannot be read (it ended).
qint64 processorMs(pid_t pid)
{
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

QByteArray procEntry(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The soft and hard value of one line of /proc/<pid>/limits ("Max open files  16  16  files").
QStringList limitLine(const QByteArray &limits, const QString &name)
{
    for (const QByteArray &line : limits.split('\n')) {
        const QString text = QString::fromLatin1(line);
        if (text.startsWith(name))
            return text.mid(name.size()).simplified().split(QLatin1Char(' ')).mid(0, 2);
    }
    return {};
}

} // namespace

class TstScriptHostSandbox : public QObject
{
    Q_OBJECT

private slots:
    void forbiddenFamilyFails_data();
    void forbiddenFamilyFails();
    void threadStartedBeforeTheLockDownIsConfinedToo_data();
    void threadStartedBeforeTheLockDownIsConfinedToo();
    void processorTimeEndsTheHostSayingSo();
    void failedAllocationEndsTheHostSayingSo_data();
    void failedAllocationEndsTheHostSayingSo();
    void procShowsTheConfinement();
    void trialMessagesNeedTheSwitch();
};

void TstScriptHostSandbox::forbiddenFamilyFails_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("result");
    // Refused by the filter.
    QTest::newRow("open a file") << "open" << "EPERM";
    QTest::newRow("create a file") << "create" << "EPERM";
    QTest::newRow("make a directory") << "mkdir" << "EPERM";
    QTest::newRow("unlink") << "unlink" << "EPERM";
    QTest::newRow("rename") << "rename" << "EPERM";
    QTest::newRow("socket") << "socket" << "EPERM";
    QTest::newRow("socket pair") << "socketpair" << "EPERM";
    QTest::newRow("exec") << "exec" << "EPERM";
    QTest::newRow("fork") << "fork" << "EPERM";
    QTest::newRow("posix_spawn") << "spawn" << "EPERM";
    QTest::newRow("clone3, flags unseen") << "clone3" << "ENOSYS";
    QTest::newRow("signal the program") << "kill parent" << "EPERM";
    QTest::newRow("signal every process") << "kill all" << "EPERM";
    QTest::newRow("io_uring") << "io_uring" << "EPERM";
    QTest::newRow("memfd_create") << "memfd" << "EPERM";
    QTest::newRow("ptrace the program") << "ptrace" << "EPERM";
    QTest::newRow("raise a limit") << "raise limit" << "EPERM";
    QTest::newRow("duplicate a descriptor") << "dup" << "EPERM";
    QTest::newRow("type into the terminal") << "ioctl" << "EPERM";
    // What the engine needs still works.
    QTest::newRow("a thread of its own") << "thread" << "allowed";
    QTest::newRow("a signal to itself") << "kill self" << "allowed";
    QTest::newRow("memory") << "memory" << "allowed";
}

void TstScriptHostSandbox::forbiddenFamilyFails()
{
    QFETCH(QString, family);
    QFETCH(QString, result);
    TrialHost host({"--trial"});
    QVERIFY(host.started());
    QVERIFY(host.next(QStringLiteral("ready")));
    QCOMPARE(host.attempt(family), result);
    // The host goes on.
    QCOMPARE(host.run(QStringLiteral("6 * 7")), QStringLiteral("42"));
}

// A thread the host started before its lock-down (as an engine that made threads early would
// have) is confined as the calling thread is: the filter binds it (installed with the kernel's
// thread sync) and Landlock was restricted on it too, each of the host's threads counted; its
// forbidden calls fail as the others' do.
void TstScriptHostSandbox::threadStartedBeforeTheLockDownIsConfinedToo_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("result");
    QTest::newRow("open a file") << "open"
                                 << "EPERM";
    QTest::newRow("create a file") << "create"
                                   << "EPERM";
    QTest::newRow("socket") << "socket"
                            << "EPERM";
    QTest::newRow("exec") << "exec"
                          << "EPERM";
    QTest::newRow("fork") << "fork"
                          << "EPERM";
    QTest::newRow("signal the program") << "kill parent"
                                        << "EPERM";
    QTest::newRow("ptrace the program") << "ptrace"
                                        << "EPERM";
    QTest::newRow("raise a limit") << "raise limit"
                                   << "EPERM";
    QTest::newRow("memory, still") << "memory"
                                   << "allowed";
}

void TstScriptHostSandbox::threadStartedBeforeTheLockDownIsConfinedToo()
{
    QFETCH(QString, family);
    QFETCH(QString, result);
    TrialHost host({"--trial", "--trial-early-thread"});
    QVERIFY(host.started());
    const std::optional<QJsonObject> ready = host.next(QStringLiteral("ready"));
    QVERIFY(ready);
    // Two threads then (its own and the early one), each restricted by Landlock where the kernel
    // has it.
    QCOMPARE(ready->value(QLatin1String("landlock")).toInt(), ScriptHost::landlockAbi());
    QCOMPARE(ready->value(QLatin1String("landlockThreads")).toInt(),
        ScriptHost::landlockAbi() > 0 ? 2 : 0);
    // Every thread of the host runs under the filter and no_new_privs.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(host.host().pid()));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(threads.size() >= 2, qPrintable(threads.join(' ')));
    for (const QString &thread : threads) {
        QFile status(tasks.filePath(thread + QStringLiteral("/status")));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray text = status.readAll();
        QVERIFY2(text.contains("\nNoNewPrivs:\t1\n") && text.contains("\nSeccomp:\t2\n"),
            qPrintable(thread + QLatin1Char(' ') + QString::fromLatin1(text)));
    }
    QCOMPARE(host.attempt(QStringLiteral("early thread ") + family), result);
    // The host goes on.
    QCOMPARE(host.run(QStringLiteral("6 * 7")), QStringLiteral("42"));
}

void TstScriptHostSandbox::processorTimeEndsTheHostSayingSo()
{
    {
        TrialHost host({"--trial"});
        QVERIFY(host.started());
        QVERIFY(host.next(QStringLiteral("ready")));
        // A second or two of processor time past what it used.
        const pid_t pid = host.host().pid();
        const qint64 before = processorMs(pid);
        QVERIFY(before >= 0);
        QVERIFY(host.host().limitProcessorTime(1));
        host.host().send(QJsonObject{{QStringLiteral("type"), QStringLiteral("try")},
            {QStringLiteral("family"), QStringLiteral("spin")}});
        // The limit counts processor time, which a busy machine hands out slowly: the wait ends
        // when the host has spun well past it without dying, not after a span of the wall clock
        // (that bound only ends a host that stopped spinning).
        qint64 spun = 0;
        const std::optional<QJsonObject> dying = host.next(
            QStringLiteral("dying"), morvatest::waitBound(300000), [pid, before, &spun] {
                spun = processorMs(pid) - before;
                return spun > 5000;
            });
        QVERIFY2(
            dying, qPrintable(QStringLiteral("no end after %1 ms of processor time").arg(spun)));
        QCOMPARE(dying->value(QLatin1String("why")).toString(), QStringLiteral("processor"));
        QCOMPARE(host.host().reap(), QStringLiteral("exited with code 4"));
    }
    // The program goes on with a new host.
    TrialHost next({});
    QVERIFY(next.next(QStringLiteral("ready")));
    QCOMPARE(next.run(QStringLiteral("6 * 7")), QStringLiteral("42"));
}

// However an allocation that ends the host fails (std::bad_alloc out of Qt's containers, the
// engine's fatal message), the host says it ran out of memory before it dies, far from its
// address-space bound or not, whatever errno holds by then.
void TstScriptHostSandbox::failedAllocationEndsTheHostSayingSo_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("std::bad_alloc, as a container throws it") << "bad alloc";
    QTest::newRow("the engine's fatal message") << "fatal out of memory";
}

void TstScriptHostSandbox::failedAllocationEndsTheHostSayingSo()
{
    QFETCH(QString, family);
    TrialHost host({"--trial"});
    QVERIFY(host.started());
    QVERIFY(host.next(QStringLiteral("ready")));
    host.host().send(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("try")}, {QStringLiteral("family"), family}});
    const std::optional<QJsonObject> dying = host.next(QStringLiteral("dying"));
    QVERIFY(dying);
    QCOMPARE(dying->value(QLatin1String("why")).toString(), QStringLiteral("memory"));
    QCOMPARE(host.host().reap(), QStringLiteral("exited with code 3"));
}

void TstScriptHostSandbox::procShowsTheConfinement()
{
    // A descriptor of ours that a child would inherit: the spawn closes it all the same.
    const int ours = ::open("/dev/null", O_RDONLY);
    QVERIFY(ours > 3);
    TrialHost host({}, qint64(64) << 20);
    ::close(ours);
    QVERIFY(host.started());
    const std::optional<QJsonObject> ready = host.next(QStringLiteral("ready"));
    QVERIFY(ready);
    QCOMPARE(ready->value(QLatin1String("landlock")).toInt(), ScriptHost::landlockAbi());
    const pid_t pid = host.host().pid();
    QVERIFY(host.host().limitProcessorTime(5000));

    const QByteArray status = procEntry(pid, "status");
    QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
    QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());

    const QByteArray limits = procEntry(pid, "limits");
    QCOMPARE(limitLine(limits, QStringLiteral("Max file size")), QStringList({"0", "0"}));
    QCOMPARE(limitLine(limits, QStringLiteral("Max core file size")), QStringList({"0", "0"}));
    QCOMPARE(limitLine(limits, QStringLiteral("Max open files")), QStringList({"16", "16"}));
    const QStringList addressSpace = limitLine(limits, QStringLiteral("Max address space"));
    QVERIFY2(addressSpace.value(0) != QLatin1String("unlimited"), limits.constData());
    QCOMPARE(addressSpace.value(0), addressSpace.value(1));
    // Its size when it made the bound plus the 64 MB of the set-up.
    QVERIFY2(addressSpace.value(0).toLongLong() > (qint64(64) << 20), limits.constData());
    // The processor time of a 5 s time-out, in whole seconds past what it used.
    const QStringList processor = limitLine(limits, QStringLiteral("Max cpu time"));
    QVERIFY2(processor.value(0).toLongLong() >= 6 && processor.value(0).toLongLong() <= 8,
        limits.constData());

    // Its standard three and its channel; beside them only what it made itself after its start:
    // its event loop's eventfd and the /proc/self/statm its fatal-signal handler reads.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList held;
    for (const QString &name : fds.entryList(QDir::Files | QDir::System, QDir::Name)) {
        char link[256] = {};
        const ssize_t length
            = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), link, sizeof link - 1);
        const QString target = QString::fromLocal8Bit(link, qMax<ssize_t>(0, length));
        held.append(name + QLatin1Char(' ')
            + (name.toInt() <= 2 ? QStringLiteral("standard")
                    : target.startsWith(QLatin1String("socket:"))
                    ? QStringLiteral("socket")
                    : target));
    }
    held.sort();
    QCOMPARE(held,
        QStringList({"0 standard", "1 standard", "2 standard", "3 socket",
            "4 anon_inode:[eventfd]", QStringLiteral("5 /proc/%1/statm").arg(pid)}));
}

void TstScriptHostSandbox::trialMessagesNeedTheSwitch()
{
    // The program's hosts get no switch: a "try" is not served, the host goes on.
    TrialHost host({});
    QVERIFY(host.next(QStringLiteral("ready")));
    host.host().send(QJsonObject{{QStringLiteral("type"), QStringLiteral("try")},
        {QStringLiteral("family"), QStringLiteral("kill self")}});
    QCOMPARE(host.run(QStringLiteral("6 * 7")), QStringLiteral("42"));
    for (const QJsonObject &message : host.seen())
        QVERIFY(message.value(QLatin1String("type")).toString() != QLatin1String("tried"));
}

QTEST_GUILESS_MAIN(TstScriptHostSandbox)
#include "tst_scripthostsandbox.moc"
