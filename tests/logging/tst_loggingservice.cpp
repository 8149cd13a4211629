// The logging service: loggers on its thread, deletion with their owner, the ring drain feeding
// registered sessions, and the gap marked when the drain falls a lap behind. Each test runs a
// service over a ring of its own.

#include "logging/datalogger.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "logging/loggingservice.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "logcapture.h"
#include "ringflood.h"

#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

JobPtr valueJob(qint64 time, const QString &value)
{
    auto job = JobPtr::create("D_MOTOR", "STATUS");
    job->lastExecTime = time;
    CJobResult r;
    r.name = "V";
    r.text = value;
    job->addResult(r);
    return job;
}

CJobResultPair valueColumn()
{
    CJobResult r;
    r.name = "V";
    return CJobResultPair(CJob("D_MOTOR", "STATUS"), r);
}

// A logger of the value column V, comma-separated, the time in ms since the start.
DataLogger *valueLogger(LoggingService &service, const QString &folder)
{
    DataLogger *logger = service.createLogger();
    logger->setSeparator(',');
    logger->setTimeFormat(0);
    logger->setLogFolder(folder);
    logger->addToFilter(valueColumn());
    return logger;
}

// Runs publish while the service's logging thread is held, so that its drain falls behind for
// sure.
template <typename Publish> void publishWhileHeld(LoggingService &service, Publish publish)
{
    // Shared: the logging thread may still be inside its acquire when this returns.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        &service,
        [held, release] {
            held->release();
            release->acquire();
        },
        Qt::QueuedConnection);
    held->acquire();
    publish();
    release->release();
}

} // namespace

class TstLoggingService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void loggerLivesOnLoggingThread();
    void ownerDestructionDeletesLogger();
    void sessionReceivesRingJobs();
    void playedJobsStayOutOfTheLog();
    void immediateStartCountsFromTheFirstJob_data();
    void immediateStartCountsFromTheFirstJob();
    void ruleLoggerGetsQueuedHandleData();
    void burstBeyondTheRingIsCountedAndMarked();
    void sourcesOverrunningTheHeldDrainAreCountedAndSaid();
    void unknownSessionIgnored();
    void destroyWithRunningSession();
};

void TstLoggingService::loggerLivesOnLoggingThread()
{
    JobResultRing ring;
    LoggingService service(ring);
    QVERIFY(service.loggingThread()->isRunning());
    QCOMPARE(service.thread(), service.loggingThread());
    DataLogger *logger = service.createLogger();
    QCOMPARE(logger->thread(), service.loggingThread());
    QVERIFY(!logger->parent());
    QMetaObject::invokeMethod(logger, &QObject::deleteLater);
}

void TstLoggingService::ownerDestructionDeletesLogger()
{
    JobResultRing ring;
    LoggingService service(ring);
    auto *owner = new QObject();
    DataLogger *logger = service.createLogger(owner);
    std::atomic<QThread *> deletedOn{nullptr};
    connect(
        logger, &QObject::destroyed, logger, [&] { deletedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    delete owner;
    QTRY_VERIFY(deletedOn.load() != nullptr);
    QCOMPARE(deletedOn.load(), service.loggingThread());
}

void TstLoggingService::sessionReceivesRingJobs()
{
    QTemporaryDir dir;
    JobResultRing ring;
    LoggingService service(ring);
    DataLogger *logger = valueLogger(service, dir.path());

    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 60000;
    // Jobs published before the session exists are consumed and go nowhere.
    ring.publish(valueJob(future, "99"), 0);
    ring.publish(valueJob(future, "98"), 0);
    QTRY_COMPARE(service.drainedCount(), quint64(2));

    std::atomic<int> started{0};
    QString startedFile;
    connect(&service, &LoggingService::sessionStarted, this,
        [&](const QString &id, const QString &file, qlonglong at) {
            QCOMPARE(id, QString("s1"));
            QVERIFY(at > 0);
            startedFile = file;
            ++started;
        });
    QVERIFY(service.startSession("s1", logger));
    QVERIFY(!service.startSession("s1", logger));
    QTRY_COMPARE(started.load(), 1);
    QCOMPARE(service.sessionIds(), QStringList{"s1"});

    for (int i = 1; i <= 3; ++i)
        ring.publish(valueJob(future + i, QString::number(i)), 0);
    QTRY_COMPARE(logger->linesWritten(), 3);

    QPointer<DataLogger> watch(logger);
    std::atomic<bool> gone{false};
    connect(logger, &QObject::destroyed, this, [&] { gone = true; });
    service.stopSession("s1");
    QTRY_VERIFY(service.sessionIds().isEmpty());
    QTRY_VERIFY(gone.load());

    QFile file(startedFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("time,V\r\n"));
    const qsizetype one = content.indexOf(",1\r\n");
    const qsizetype two = content.indexOf(",2\r\n");
    const qsizetype three = content.indexOf(",3\r\n");
    QVERIFY(one > 0 && one < two && two < three);
    QCOMPARE(content.count('\n'), 4);
    QVERIFY(!content.contains(",99"));
}

void TstLoggingService::playedJobsStayOutOfTheLog()
{
    QTemporaryDir dir;
    JobResultRing live;
    JobResultRing played;
    LoggingService service(ResultLanes(live, played));
    DataLogger *logger = valueLogger(service, dir.path());
    QString startedFile;
    connect(&service, &LoggingService::sessionStarted, this,
        [&](const QString &, const QString &file, qlonglong) { startedFile = file; });
    QVERIFY(service.startSession("s1", logger));
    QTRY_VERIFY(!startedFile.isEmpty());

    // A log player's rows between live ones, more than a lap of them: the drive they come from
    // is recorded already, and they take no live run's place.
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 60000;
    live.publish(valueJob(future + 1, "1"), 0);
    for (quint64 i = 0; i < JobResultRing::SlotCount + 10; ++i) {
        JobPtr row = valueJob(future + 2, "77");
        PlayedJob::mark(*row, QStringLiteral("/logs/drive.csv"));
        played.publish(row, 0);
    }
    live.publish(valueJob(future + 3, "2"), 0);
    QTRY_COMPARE(service.drainedCount(), quint64(2));
    QTRY_COMPARE(logger->linesWritten(), 2);
    service.stopSession("s1");
    QTRY_VERIFY(service.sessionIds().isEmpty());
    QCOMPARE(service.skippedCount(), quint64(0));
    QCOMPARE(played.liveCursors(), 0);

    QFile file(startedFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains(",1\r\n") && content.contains(",2\r\n"));
    QVERIFY(!content.contains(",77"));
}

void TstLoggingService::immediateStartCountsFromTheFirstJob_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<QByteArrayList>("lines");
    // The first job ran 50 ms before the log started, the second 100 ms after.
    QTest::newRow("immediate: from the first job") << true << QByteArrayList{"0,1", "150,2"};
    QTest::newRow("not immediate: from the start") << false << QByteArrayList{"100,2"};
}

void TstLoggingService::immediateStartCountsFromTheFirstJob()
{
    QFETCH(bool, immediate);
    QFETCH(QByteArrayList, lines);
    QTemporaryDir dir;
    JobResultRing ring;
    LoggingService service(ring);
    DataLogger *logger = valueLogger(service, dir.path());
    QVERIFY(service.startSession("s", logger, immediate));
    QTRY_VERIFY(!logger->fileName().isEmpty());
    const QString file = logger->fileName();
    const qint64 start = logger->startTime();

    ring.publish(valueJob(start - 50, "1"), 0);
    ring.publish(valueJob(start + 100, "2"), 0);
    QTRY_COMPARE(service.drainedCount(), quint64(2));
    QTRY_COMPARE(logger->linesWritten(), int(lines.size()));
    service.stopSession("s");
    QTRY_VERIFY(service.sessionIds().isEmpty());

    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QByteArrayList written = csv.readAll().split('\n');
    QCOMPARE(written.takeFirst(), QByteArray("time,V\r"));
    QCOMPARE(written.takeLast(), QByteArray());
    for (QByteArray &line : written)
        line.chop(1); // "\r"
    QCOMPARE(written, lines);
}

void TstLoggingService::ruleLoggerGetsQueuedHandleData()
{
    QTemporaryDir dir;
    JobResultRing ring;
    LoggingService service(ring);
    DataLogger *logger = service.createLogger();
    logger->setLogFolder(dir.path());
    logger->addToFilter(valueColumn());
    LogRule rule;
    rule.enabled = true;
    rule.lowerBound = 10;
    rule.lowerKind = 1;
    rule.upperBound = 20;
    rule.jobName = "STATUS";
    rule.resultName = "V";
    logger->setRule(rule);
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    connect(&service, &LoggingService::sessionStarted, this, [&] { ++started; });
    connect(logger, &DataLogger::logFileStopped, this, [&] { ++stopped; });
    QVERIFY(service.startSession("rule", logger));
    QTRY_COMPARE(started.load(), 1);

    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1000;
    ring.publish(valueJob(now, "5"), 0);
    QTRY_COMPARE(stopped.load(), 1);
    ring.publish(valueJob(now + 10, "15"), 0);
    QTRY_COMPARE(started.load(), 2);
    service.stopSession("rule");
    QTRY_VERIFY(service.sessionIds().isEmpty());
}

void TstLoggingService::burstBeyondTheRingIsCountedAndMarked()
{
    constexpr int Burst = 50000;
    QTemporaryDir dir;
    JobResultRing ring;
    LoggingService service(ring);
    DataLogger *logger = valueLogger(service, dir.path());
    QVERIFY(service.startSession("burst", logger));
    QTRY_VERIFY(!logger->fileName().isEmpty());
    const QString file = logger->fileName();
    const qint64 start = logger->startTime();

    publishWhileHeld(service, [&] {
        for (int i = 0; i < Burst; ++i)
            ring.publish(valueJob(start + 1 + i, QString::number(i)), 0);
    });

    QTRY_COMPARE(service.drainedCount(), quint64(JobResultRing::SlotCount));
    QCOMPARE(service.skippedCount(), quint64(Burst) - JobResultRing::SlotCount);
    QTRY_COMPARE(qint64(logger->linesWritten()) + logger->linesLost(), qint64(Burst));
    service.stopSession("burst");
    QTRY_VERIFY(service.sessionIds().isEmpty());

    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QByteArrayList lines = csv.readAll().split('\n');
    QCOMPARE(lines.takeFirst(), QByteArray("time,V\r"));
    QCOMPARE(lines.takeLast(), QByteArray());
    qint64 rows = 0;
    qint64 marked = 0;
    int next = 0;
    for (QByteArray line : std::as_const(lines)) {
        QVERIFY(line.endsWith('\r'));
        line.chop(1);
        if (line.startsWith("# ")) {
            // "# <count> jobs skipped by the feed from <ms> ms to <ms> ms", in place of the rows.
            const QByteArrayList words = line.split(' ');
            QCOMPARE(words.size(), 13);
            QCOMPARE(words.at(2) + ' ' + words.at(3) + ' ' + words.at(4) + ' ' + words.at(5) + ' '
                    + words.at(6),
                QByteArray("jobs skipped by the feed"));
            const qint64 count = words.at(1).toLongLong();
            marked += count;
            next += int(count);
            continue;
        }
        const QByteArrayList fields = line.split(',');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(1), QByteArray::number(next));
        QCOMPARE(fields.at(0), QByteArray::number(next + 1));
        ++next;
        ++rows;
    }
    QCOMPARE(rows + marked, qint64(Burst));
    QCOMPARE(rows, qint64(JobResultRing::SlotCount));
}

void TstLoggingService::sourcesOverrunningTheHeldDrainAreCountedAndSaid()
{
    constexpr int PerSource = 1000;
    LogCapture log(QStringLiteral("loggingservice"), log4cplus::WARN_LOG_LEVEL);
    QTemporaryDir dir;
    JobResultRing ring;
    LoggingService service(ring);
    DataLogger *logger = valueLogger(service, dir.path());
    QVERIFY(service.startSession("sources", logger));
    QTRY_VERIFY(!logger->fileName().isEmpty());
    const qint64 start = logger->startTime();

    quint64 published = 0;
    publishWhileHeld(service, [&] {
        published = morvatest::floodRing(
            ring, morvatest::FloodPublishers, PerSource, [start](int source, int i) {
                return valueJob(start + 1 + source * PerSource + i, QString::number(i));
            });
    });

    QTRY_COMPARE(service.drainedCount() + service.skippedCount(), published);
    QCOMPARE(service.skippedCount(), published - JobResultRing::SlotCount);
    QTRY_COMPARE(quint64(logger->linesWritten() + logger->linesLost()), published);
    QCOMPARE(log.linesStartingWith(QStringLiteral("The CSV log feed lost %1 jobs: ")
                                       .arg(published - JobResultRing::SlotCount))
                 .size(),
        1);
    service.stopSession("sources");
    QTRY_VERIFY(service.sessionIds().isEmpty());
}

void TstLoggingService::unknownSessionIgnored()
{
    JobResultRing ring;
    LoggingService service(ring);
    service.stopSession("nobody");
    QVERIFY(service.sessionIds().isEmpty());
    QVERIFY(!service.startSession("x", nullptr));
}

void TstLoggingService::destroyWithRunningSession()
{
    QTemporaryDir dir;
    QString file;
    {
        JobResultRing ring;
        LoggingService service(ring);
        DataLogger *logger = service.createLogger();
        logger->setLogFolder(dir.path());
        logger->addToFilter(valueColumn());
        QVERIFY(service.startSession("s", logger));
        QTRY_VERIFY(!logger->fileName().isEmpty());
        file = logger->fileName();
        ring.publish(valueJob(QDateTime::currentMSecsSinceEpoch() + 1000, "1"), 0);
        QTRY_COMPARE(logger->linesWritten(), 1);
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().count('\n'), 2);
}

QTEST_GUILESS_MAIN(TstLoggingService)
#include "tst_loggingservice.moc"
