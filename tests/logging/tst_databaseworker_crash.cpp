// A writer killed with SIGKILL while jobs are in flight. A child process (this test executable
// started again with "--crash-child") runs a real DatabaseWorker on the real ring and publishes a
// steady trickle of executions, noting each one in a side file right after publishing it. The
// parent kills it and checks that every execution published well before the kill is on disk.

#include "logging/databaseworker.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/sessiondatabase.h"
#include "sessiondbfixture.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdio>

namespace {

// A job finished more than this long before the crash must have been committed.
constexpr qint64 kCrashWindowMs = 300;
// Fewer than 50 jobs per gathering window, so the writer's time limit is what gets exercised.
constexpr int kPublishIntervalMs = 10;

// Executions the journal notes as published at or before the time.
int publishedBefore(const QString &journalPath, qint64 ms)
{
    QFile journal(journalPath);
    if (!journal.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray &line : journal.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields.at(1).toLongLong() <= ms)
            ++count;
    }
    return count;
}

int runCrashChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The parent reads the outcome from the files; the child's log would only be noise.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    SessionDatabase::setFolder(QString::fromLocal8Bit(argv[2]));
    QFile journal(QString::fromLocal8Bit(argv[3]));
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return 2;

    DatabaseWorker worker;
    QFuture<void> loop
        = QtConcurrent::run(QThreadPool::globalInstance(), [&worker] { worker.process(); });
    Q_UNUSED(loop)
    CJob job("DME", "CRASH_TEST");
    JobQueue::instance()->addJob(job);

    QThread *publisher = QThread::create([&journal] {
        for (qint32 seq = 0;; ++seq) {
            JobPtr finished
                = dbtest::execution("CRASH_TEST", seq, QDateTime::currentMSecsSinceEpoch());
            const qint64 ts = finished->lastExecTime;
            JobResultRing::instance().publish(finished, 0);
            // One write per job, straight to the kernel: it survives the kill.
            journal.write(QStringLiteral("%1 %2\n").arg(seq).arg(ts).toLatin1());
            if (seq == 0) {
                std::fputs("publishing\n", stdout);
                std::fflush(stdout);
            }
            // literal wait: the publisher's pace until the parent kills this process
            QThread::msleep(kPublishIntervalMs);
        }
    });
    publisher->start();
    return app.exec();
}

} // namespace

class TestDatabaseWorkerCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterKeepsEverythingOlderThanTheWindow();
};

void TestDatabaseWorkerCrash::killedWriterKeepsEverythingOlderThanTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journalPath = dir.filePath(QStringLiteral("published.txt"));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--crash-child"), dir.path(), journalPath});
    QVERIFY(child.waitForStarted(morvatest::waitBound(10000)));
    QVERIFY2(
        child.waitForReadyRead(morvatest::waitBound(20000)), "the child did not start publishing");
    QVERIFY(child.readAll().contains("publishing"));

    // Killed once plenty of executions are older than the window, whatever the machine's pace.
    QTRY_VERIFY_WITH_TIMEOUT(
        publishedBefore(journalPath, QDateTime::currentMSecsSinceEpoch() - kCrashWindowMs) >= 100,
        30000);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    child.kill();
    QVERIFY(child.waitForFinished(morvatest::waitBound(10000)));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile journal(journalPath);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    QList<QPair<qint32, qint64>> published;
    for (const QByteArray &line : journal.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            published.append({fields.at(0).toInt(), fields.at(1).toLongLong()});
    }

    SessionDatabase::setFolder(dir.path());
    dbtest::Reader reader(SessionDatabase::dayFilePath());
    SessionDatabase::setFolder(QString());
    QSet<qint32> stored;
    for (const QVariant &vals : reader.column(QStringLiteral("SELECT vals FROM job_executions")))
        stored.insert(QJsonDocument::fromJson(vals.toString().toUtf8()).array().at(0).toInt());

    int old = 0;
    int recentLost = 0;
    for (const auto &entry : published) {
        if (entry.second <= killedAt - kCrashWindowMs) {
            ++old;
            QVERIFY2(stored.contains(entry.first),
                qPrintable(
                    QStringLiteral("execution %1, published %2 ms before the kill, is missing")
                        .arg(entry.first)
                        .arg(killedAt - entry.second)));
        } else if (!stored.contains(entry.first)) {
            ++recentLost;
        }
    }
    QVERIFY2(old >= 50,
        qPrintable(QStringLiteral("only %1 executions published before the window").arg(old)));
    qInfo("published %lld, stored %lld, in flight at the kill and lost: %d",
        qint64(published.size()), qint64(stored.size()), recentLost);
}

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return runCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDatabaseWorkerCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_databaseworker_crash.moc"
