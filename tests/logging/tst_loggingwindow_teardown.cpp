// Logging windows destroyed while finished jobs stream into the result ring from another thread:
// the receiver on the shared worker thread must be quiet before the window goes, and the data
// logger must close its log on the logging thread afterwards.

#include "core/appsettings.h"
#include "logging/datalogger.h"
#include "core/globaljobreceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "logging/ui/loggingwindow.h"
#include "testfolder.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Publishes finished jobs of three shapes as fast as it can until stopped.
class Publisher
{
public:
    Publisher()
        : m_thread([this] {
            quint64 n = 0;
            while (!m_stop.load(std::memory_order_acquire)) {
                JobPtr job(new CJob("DME", "STREAM" + std::to_string(n % 3)));
                for (int r = 0; r < 2 + int(n % 3); ++r) {
                    CJobResult result;
                    result.name = "R" + std::to_string(r);
                    result.format = CJobResult::FormatReal;
                    result.realValue = double(n);
                    result.text = QString::number(n);
                    job->addResult(result);
                }
                job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
                JobResultRing::instance().publish(job, 0);
                ++n;
                if (n % 8 == 0)
                    // literal wait: the publisher's pace, a breath every eight jobs
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    ~Publisher()
    {
        m_stop.store(true, std::memory_order_release);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TstLoggingWindowTeardown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void destroyWhileLogging_data();
    void destroyWhileLogging();
    void closeWhileLoggingAndStreaming();

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

void TstLoggingWindowTeardown::initTestCase()
{
    registerJobMetaTypes();
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
}

void TstLoggingWindowTeardown::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
    AppSettings::setFilePathForTesting(QString());
}

void TstLoggingWindowTeardown::destroyWhileLogging_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<int>("lifetimeMs");
    QTest::newRow("idle, at once") << false << 0;
    QTest::newRow("idle, after drains") << false << 350;
    QTest::newRow("logging, at once") << true << 0;
    QTest::newRow("logging, after drains") << true << 350;
}

void TstLoggingWindowTeardown::destroyWhileLogging()
{
    QFETCH(bool, logging);
    QFETCH(int, lifetimeMs);

    TestFolder folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));
    const QString logs = folder.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    {
        QSettings ini(folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        ini.setValue("logging/logfilepath", logs);
    }

    Publisher publisher;
    // A window that goes at once races its receiver's start on the worker thread: many rounds.
    const int rounds = lifetimeMs == 0 ? 30 : 3;
    for (int round = 0; round < rounds; ++round) {
        auto *window = new LoggingWindow(nullptr);
        QPointer<DataLogger> logger(window->dataLogger());
        if (logging) {
            window->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
            QTRY_VERIFY(window->dataLogger()->state() == DataLogger::Running);
        }
        QTest::qWait(lifetimeMs);
        delete window;
        // The logger goes on the logging thread, after the jobs already handed to it.
        QTRY_VERIFY(logger.isNull());
    }
    for (const CJob &job : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(job);
}

void TstLoggingWindowTeardown::closeWhileLoggingAndStreaming()
{
    TestFolder folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));
    const QString logs = folder.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    {
        QSettings ini(folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        ini.setValue("logging/logfilepath", logs);
    }

    Publisher publisher;
    auto *window = new LoggingWindow(nullptr);
    QPointer<LoggingWindow> guard(window);
    QPointer<DataLogger> logger(window->dataLogger());
    // The streamed jobs become rows (and columns) once the window's receiver has seen them.
    QTRY_VERIFY(window->columns().size() == 9);
    window->findChild<QPushButton *>(QStringLiteral("btnExec"))->click();
    QTRY_VERIFY(window->dataLogger()->linesWritten() > 0);
    window->close();
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(logger.isNull());
    for (const CJob &job : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(job);
}

QTEST_MAIN(TstLoggingWindowTeardown)
#include "tst_loggingwindow_teardown.moc"
