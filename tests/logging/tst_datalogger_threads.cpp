// The data logger on a thread of its own, configured from this thread and fed from another one,
// as the logging window and its receiver drive it.

#include "logging/datalogger.h"
#include "core/jobmetatypes.h"
#include "waitbound.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

// Runs a DataLogger in a worker thread while the test thread configures it and a separate
// std::thread supplies jobs. One test calls queueJob directly and compares the finished file line
// by line; the other posts handleData through the event loop and counts how often a rule starts
// and stops logging. In both, start and stop signals come back to the test thread as counters,
// which the tests wait on before checking results.
class TstDataLoggerThreads : public QObject
{
    Q_OBJECT

private slots:
    // Qt copies the arguments of a queued call by metatype, so CJob must be known to it before
    // handleData is posted.
    void initTestCase() { registerJobMetaTypes(); }
    void feedFromAnotherThread();
    void ruleFedByQueuedHandleData();
};

namespace {

CJob valueJob(qint64 time, const QString &value)
{
    CJob job("D_MOTOR", "STATUS");
    job.lastExecTime = time;
    CJobResult r;
    r.name = "V";
    r.text = value;
    job.addResult(r);
    return job;
}

// Names must match those in valueJob, since this is the column the fed jobs are meant to fill.
CJobResultPair valueColumn()
{
    CJobResult r;
    r.name = "V";
    return CJobResultPair(CJob("D_MOTOR", "STATUS"), r);
}

} // namespace

void TstDataLoggerThreads::feedFromAnotherThread()
{
    QTemporaryDir dir;
    QThread thread;
    thread.start();
    auto *logger = new DataLogger();
    logger->moveToThread(&thread);

    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    // With this as context the lambda runs in the test thread, so the counter moves only while
    // QTRY_COMPARE spins the event loop.
    connect(logger, &DataLogger::logFileStarted, this, [&] { ++started; });
    connect(logger, &DataLogger::logFileStopped, this, [&] { ++stopped; });

    logger->setSeparator(';');
    logger->setDecimalChar('.');
    logger->setTimeFormat(0);
    logger->setLogFolder(dir.path());
    logger->addToFilter(valueColumn());
    logger->start();
    QTRY_COMPARE(started.load(), 1);

    const int count = 2000;
    // Read only after the start was seen. The offset of 1 makes job i land i + 1 after the start,
    // so the first line reads 1;0 and the last 2000;1999.
    const qint64 base = logger->startTime() + 1;
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i) {
            logger->queueJob(valueJob(base + i, QString::number(i)));
            (void)logger->linesWritten();
            (void)logger->isRuleEnabled();
        }
    });
    // Every queueJob call has returned before stop is requested, so all 2000 lines are due in the
    // file.
    feeder.join();
    logger->stop();
    QTRY_COMPARE(stopped.load(), 1);

    QFile file(logger->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), count + 2); // header, the lines, the empty rest after the last "\r\n"
    QCOMPARE(lines.first(), QByteArray("time;V\r"));
    for (int i = 0; i < count; ++i)
        QCOMPARE(lines.at(i + 1), QByteArray::number(i + 1) + ';' + QByteArray::number(i) + '\r');

    QMetaObject::invokeMethod(logger, &QObject::deleteLater);
    thread.quit();
    QVERIFY(thread.wait(morvatest::waitBound(30000)));
}

void TstDataLoggerThreads::ruleFedByQueuedHandleData()
{
    QTemporaryDir dir;
    QThread thread;
    thread.start();
    auto *logger = new DataLogger();
    logger->moveToThread(&thread);
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    connect(logger, &DataLogger::logFileStarted, this, [&] { ++started; });
    connect(logger, &DataLogger::logFileStopped, this, [&] { ++stopped; });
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
    QVERIFY(logger->isRuleEnabled());

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Against bounds 10 and 20, the values go inside, above, inside, below: two starts and two
    // stops.
    const char *values[] = {"15", "25", "15", "5"};
    std::thread feeder([&] {
        for (int i = 0; i < 4; ++i)
            QMetaObject::invokeMethod(logger, "handleData", Qt::QueuedConnection,
                Q_ARG(CJob, valueJob(now + 100 * i, values[i])));
    });
    feeder.join();
    // The last value ends the second log, so once both stops have arrived the starts need no
    // waiting.
    QTRY_COMPARE(stopped.load(), 2);
    QCOMPARE(started.load(), 2);

    QMetaObject::invokeMethod(logger, &QObject::deleteLater);
    thread.quit();
    QVERIFY(thread.wait(morvatest::waitBound(30000)));
}

QTEST_GUILESS_MAIN(TstDataLoggerThreads)
#include "tst_datalogger_threads.moc"
