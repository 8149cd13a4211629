// A queued call whose argument another thread built reaches the receiver with the hand-over
// visible to ThreadSanitizer. In the thread tree a hand-over the annotations miss is a data race
// the sanitizer reports (and the test fails with it); elsewhere the annotations are empty and the
// delivery alone is checked.
//
// Nothing else orders the two threads here: the worker says it has emitted through a relaxed
// atomic and the receiving thread then handles only the posted calls (no wake-up read, no lock of
// ours), so the annotations are the only edge the sanitizer can see.
//
// The annotations must hide nothing else: a hand-over ended in the middle of an emission (its
// connection dropped by a slot that runs in the same emission, as a server going away does) leaves
// the emitting thread checked, and a race it has afterwards is still reported. The test runs
// itself as a child for that (the sanitizer ends a process at its first report) and reads the
// child's report.
//
// The suppressions hide only calls that Qt's and glib's own code makes: a descriptor of ours
// written on one thread and closed on another, ordered by nothing the sanitizer sees (the race
// glib's wake-up descriptor has at a QThread's end, made by calls of ours), is still reported.

#include "core/tsanannotations.h"

#include "sanitizers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

class HandOverSender : public QObject
{
    Q_OBJECT
signals:
    void text(const QString &text);
    void otherText(const QString &text);
};

class HandOverReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList taken;
public slots:
    void take(QString text) { taken.append(text); }
};

// Emits two texts from another thread into a hand-over that a slot of the first emission
// disconnects, then has a race of its own on that thread: it writes a plain integer that this
// thread wrote, the two ordered by nothing the sanitizer sees. Prints what the receiver took; in
// the thread tree the sanitizer reports the race first and ends the process.
int runPlantedRace(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    HandOverSender sender;
    HandOverReceiver receiver;
    QMetaObject::Connection handOver = morva::tsan::connectHandOver(
        &sender, &HandOverSender::text, &receiver, &HandOverReceiver::take);
    // Made after the hand-over, so it runs after it in each emission.
    QObject::connect(
        &sender, &HandOverSender::text, &receiver,
        [&handOver](const QString &) { QObject::disconnect(handOver); }, Qt::DirectConnection);
    int planted = 0;
    std::atomic<bool> plantedHere{false};
    std::atomic<bool> written{false};
    std::thread worker([&] {
        emit sender.text(QStringLiteral("first"));
        emit sender.text(QStringLiteral("second"));
        // The race: this thread writes what the other wrote, ordered after it by nothing the
        // sanitizer sees.
        while (!plantedHere.load(std::memory_order_relaxed))
            std::this_thread::yield();
        planted = 1;
        written.store(true, std::memory_order_relaxed);
    });
    planted = 2;
    plantedHere.store(true, std::memory_order_relaxed);
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::yield();
    worker.join();
    QCoreApplication::sendPostedEvents(&receiver, 0);
    QCoreApplication::sendPostedEvents(nullptr, 0);
    std::printf(
        "taken: %s; planted %d\n", qPrintable(receiver.taken.join(QLatin1Char(','))), planted);
    return 0;
}

// Writes an eventfd on a worker thread and closes it on this one once the worker says it wrote,
// through a relaxed atomic the sanitizer does not take for an order. Prints "closed"; in the
// thread tree the sanitizer reports the race first and ends the process.
int runPlantedDescriptorRace()
{
    const int descriptor = eventfd(0, EFD_CLOEXEC);
    if (descriptor < 0)
        return 2;
    std::atomic<bool> written{false};
    std::thread worker([&] {
        const quint64 one = 1;
        const bool wrote = write(descriptor, &one, sizeof one) == sizeof one;
        written.store(true, std::memory_order_relaxed);
        if (!wrote)
            std::printf("not written\n");
    });
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::yield();
    close(descriptor);
    worker.join();
    std::printf("closed\n");
    return 0;
}

class TstTsanAnnotations : public QObject
{
    Q_OBJECT
private slots:
    void queuedArgumentsReachTheReceiver_data();
    void queuedArgumentsReachTheReceiver();
    void callsPostedFromAnotherThreadRun();
    void slotTakesTheLeadingArguments();
    void raceAfterAHandOverEndedMidEmissionIsReported();
    void raceOnADescriptorOfOursIsReported();
};

void TstTsanAnnotations::queuedArgumentsReachTheReceiver_data()
{
    QTest::addColumn<bool>("receiverHasAChild");
    QTest::addColumn<bool>("twoConnections");

    QTest::newRow("receiver without children") << false << false;
    // The receiving end must still be set up when the receiver already owns other objects.
    QTest::newRow("receiver with a child of its own") << true << false;
    QTest::newRow("two connections to one receiver") << true << true;
}

void TstTsanAnnotations::queuedArgumentsReachTheReceiver()
{
    QFETCH(bool, receiverHasAChild);
    QFETCH(bool, twoConnections);

    HandOverSender sender;
    HandOverReceiver receiver;
    if (receiverHasAChild)
        new QObject(&receiver);
    morva::tsan::connectHandOver(
        &sender, &HandOverSender::text, &receiver, &HandOverReceiver::take);
    if (twoConnections)
        morva::tsan::connectHandOver(
            &sender, &HandOverSender::otherText, &receiver, &HandOverReceiver::take);

    std::atomic<bool> emitted{false};
    std::thread worker([&] {
        // Built on this thread, so its memory is this thread's to hand over.
        QString first = QString::number(1234567).repeated(3);
        QString second = QString::number(7654321).repeated(2);
        emit sender.text(first);
        if (twoConnections)
            emit sender.otherText(second);
        emitted.store(true, std::memory_order_relaxed);
    });
    while (!emitted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(nullptr, 0);
    const QStringList taken = receiver.taken;
    worker.join();

    QStringList expected{QStringLiteral("123456712345671234567")};
    if (twoConnections)
        expected.append(QStringLiteral("76543217654321"));
    QCOMPARE(taken, expected);
}

void TstTsanAnnotations::callsPostedFromAnotherThreadRun()
{
    HandOverReceiver receiver;
    morva::tsan::acquireQueuedCalls(&receiver);
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        QString text = QString::number(42).repeated(4);
        morva::tsan::postCall(&receiver, [&receiver, text] { receiver.take(text); });
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(nullptr, 0);
    const QStringList taken = receiver.taken;
    worker.join();
    QCOMPARE(taken, QStringList{QStringLiteral("42424242")});
}

// As with Qt's own connections, a slot may take fewer arguments than the signal has.
void TstTsanAnnotations::slotTakesTheLeadingArguments()
{
    HandOverSender sender;
    HandOverReceiver receiver;
    int calls = 0;
    morva::tsan::connectHandOver(&sender, &HandOverSender::text, &receiver, [&calls] { ++calls; });
    std::atomic<bool> emitted{false};
    std::thread worker([&] {
        emit sender.text(QStringLiteral("ignored"));
        emitted.store(true, std::memory_order_relaxed);
    });
    while (!emitted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(nullptr, 0);
    const int seen = calls;
    worker.join();
    QCOMPARE(seen, 1);
    // On the receiver's own thread the slot runs at once.
    emit sender.text(QStringLiteral("here"));
    QCOMPARE(calls, 2);
}

namespace {

struct ChildEnd
{
    bool ended = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // What the child ended with, for a failure's message.
    QByteArray said() const
    {
        return "exit code " + QByteArray::number(exitCode) + "\nstdout:\n" + out + "\nstderr:\n"
            + err;
    }
    // The sanitizer reported a data race with function in it and ended the child.
    bool reportedRaceIn(const char *function) const
    {
        return err.contains("WARNING: ThreadSanitizer: data race") && err.contains(function)
            && exitCode != 0;
    }
};

// Runs this test's executable again with name=1 in its environment and collects what it wrote.
// Started with posix_spawn, not QProcess: ThreadSanitizer cannot follow Qt's clone of a process
// that has threads (the test's own watchdog among them), and posix_spawn execs at once.
ChildEnd runSelfWith(const char *name)
{
    ChildEnd end;
    QTemporaryDir folder;
    const QByteArray outPath = QFile::encodeName(folder.filePath(QStringLiteral("out")));
    const QByteArray errPath = QFile::encodeName(folder.filePath(QStringLiteral("err")));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.constData(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.constData(), O_WRONLY | O_CREAT, 0600);
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable)
        environment << QByteArray(*variable);
    environment << QByteArray(name) + "=1";
    std::vector<char *> envp;
    for (QByteArray &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return end;
    int status = 0;
    const bool ended
        = morvatest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    end.ended = ended && WIFEXITED(status);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile out(QFile::decodeName(outPath));
    QFile err(QFile::decodeName(errPath));
    if (out.open(QIODevice::ReadOnly))
        end.out = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        end.err = err.readAll();
    return end;
}

} // namespace

void TstTsanAnnotations::raceAfterAHandOverEndedMidEmissionIsReported()
{
    const ChildEnd child = runSelfWith("MORVA_TSAN_PLANTED_RACE");
    const QByteArray said = child.said();
    QVERIFY2(child.ended, said.constData());
    QVERIFY2(!child.err.contains("with ignores enabled"), said.constData());
#if defined(MORVA_TSAN)
    QVERIFY2(child.reportedRaceIn("runPlantedRace"), said.constData());
#else
    // Without the sanitizer the child runs to its end; the disconnected hand-over took nothing of
    // the second emission.
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(
        child.out.endsWith("; planted 1\n") && !child.out.contains("second"), said.constData());
#endif
}

void TstTsanAnnotations::raceOnADescriptorOfOursIsReported()
{
    const ChildEnd child = runSelfWith("MORVA_TSAN_PLANTED_DESCRIPTOR_RACE");
    const QByteArray said = child.said();
    QVERIFY2(child.ended, said.constData());
#if defined(MORVA_TSAN)
    QVERIFY2(child.reportedRaceIn("runPlantedDescriptorRace"), said.constData());
#else
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.out, QByteArray("closed\n"));
#endif
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("MORVA_TSAN_PLANTED_DESCRIPTOR_RACE"))
        return runPlantedDescriptorRace();
    if (qEnvironmentVariableIsSet("MORVA_TSAN_PLANTED_RACE"))
        return runPlantedRace(argc, argv);
    QCoreApplication app(argc, argv);
    TstTsanAnnotations test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_tsanannotations.moc"
