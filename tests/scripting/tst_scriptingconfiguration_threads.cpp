// Custom jobs added and deleted through the scripting service from several threads at once, none
// of them the window's: every change reaches the file whole, none is lost to another's rewrite,
// and each is told to the window's thread without the writer waiting for it.

#include "scripting/scriptingservice.h"

#include "catalog/customjobschanges.h"

#include "testfolder.h"
#include "trytimeout.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include <thread>
#include <vector>

class TstScriptingConfigurationThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void addAndDeleteFromWorkerThreads();

private:
    TestFolder m_folder;
    QString m_previousDir;
};

void TstScriptingConfigurationThreads::initTestCase()
{
    // The file lives in the working folder's "config"; the editor never creates it.
    m_previousDir = QDir::currentPath();
    QVERIFY(m_folder.write(QStringLiteral("config/customjobs.xml"),
        QByteArrayLiteral("<customjobs>\n</customjobs>\n")));
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

void TstScriptingConfigurationThreads::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

void TstScriptingConfigurationThreads::addAndDeleteFromWorkerThreads()
{
    constexpr int Threads = 4;
    constexpr int JobsEach = 6;
    ScriptingService *service = ScriptingService::instance();
    // Told on this thread, which is held in join() below until every writer is done: a writer
    // that waited for this thread would never end.
    QStringList told;
    QObject receiver;
    connect(
        CustomJobsChanges::instance(), &CustomJobsChanges::changed, &receiver,
        [&told](const QString &ecu) { told.append(ecu); }, Qt::QueuedConnection);
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([service, t, &failures] {
            const QString ecu = QStringLiteral("ECU%1").arg(t);
            for (int i = 0; i < JobsEach; ++i) {
                const QJsonObject added = service->addCustomJob(ecu, QStringLiteral("STATUS_BLOCK"),
                    QStringLiteral("SET_%1").arg(i), QStringLiteral("job %1").arg(i),
                    QStringLiteral("3;%1").arg(i));
                if (!added.value(QStringLiteral("ok")).toBool())
                    failures.fetch_add(1);
            }
            // Every other job of this thread goes again.
            for (int i = 0; i < JobsEach; i += 2) {
                const QJsonObject deleted = service->deleteCustomJob(
                    ecu, QStringLiteral("STATUS_BLOCK"), QStringLiteral("SET_%1").arg(i));
                if (!deleted.value(QStringLiteral("ok")).toBool())
                    failures.fetch_add(1);
            }
            if (!service->getCustomJobs(ecu).value(QStringLiteral("ok")).toBool())
                failures.fetch_add(1);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures.load(), 0);
    QVERIFY(told.isEmpty());
    constexpr int Changes = Threads * (JobsEach + JobsEach / 2);
    QVERIFY(morvatest::waitUntil([&told] { return told.size() >= Changes; }, 20000));
    QCOMPARE(told.size(), Changes);
    QCOMPARE(told.count(QStringLiteral("ECU0")), JobsEach + JobsEach / 2);

    for (int t = 0; t < Threads; ++t) {
        const QJsonObject kept = service->getCustomJobs(QStringLiteral("ECU%1").arg(t));
        const QJsonArray jobs
            = kept.value(QStringLiteral("result")).toObject().value(QStringLiteral("jobs")).toArray();
        QStringList names;
        for (const QJsonValue &job : jobs)
            names.append(job.toObject().value(QStringLiteral("virtualname")).toString());
        names.sort();
        QCOMPARE(names, (QStringList{"SET_1", "SET_3", "SET_5"}));
    }
}

QTEST_GUILESS_MAIN(TstScriptingConfigurationThreads)
#include "tst_scriptingconfiguration_threads.moc"
