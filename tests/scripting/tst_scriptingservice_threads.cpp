// The scripting service asked for first by several threads at the same moment: one instance,
// created once, living on the main thread after the threads that made it have ended; and its
// operations called from those threads at once, custom-job additions included, none of them lost.

#include "scripting/scriptingservice.h"

#include "catalog/prgutils.h"
#include "logcapture.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int ThreadCount = 4;
constexpr int AddsPerThread = 5;

} // namespace

class TstScriptingServiceThreads : public QObject
{
    Q_OBJECT

private slots:
    void firstCallsFromSeveralThreads();
};

void TstScriptingServiceThreads::firstCallsFromSeveralThreads()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/customjobs.xml"),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs>\n</customjobs>\n"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("ecu"))));
    PrgWriter writer;
    writer.addJob(QStringLiteral("IDENT"));
    writer.addJob(QStringLiteral("STATUS_LESEN"));
    writer.addTable(QStringLiteral("T"), {"A", "B"}, {{"1", "x"}, {"2", "y"}});
    QVERIFY(writer.writeFile(folder.filePath(QStringLiteral("ecu/SMALL.prg"))));
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));

    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.stopAdditivity = true;
    LogCapture log(QStringLiteral("scripting.service"), options);

    QSemaphore ready;
    QSemaphore go;
    std::atomic<ScriptingService *> seen[ThreadCount] = {};
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back(QThread::create([t, &ready, &go, &seen, &failures] {
            ready.release();
            go.acquire();
            ScriptingService *service = ScriptingService::instance();
            seen[t] = service;
            for (int i = 0; i < AddsPerThread; ++i) {
                const QString name = QStringLiteral("V%1_%2").arg(t).arg(i);
                if (!service->addCustomJob("SMALL", "STATUS_LESEN", name, "", "").value(QStringLiteral("ok")).toBool())
                    ++failures;
                const QJsonObject jobs = service->listJobs(QStringLiteral("small"));
                if (jobs.value(QStringLiteral("result")).toObject().value(QStringLiteral("count")).toInt() != 2)
                    ++failures;
                const QJsonObject table = service->readTable(QStringLiteral("SMALL"), QStringLiteral("T"));
                if (table.value(QStringLiteral("result")).toObject().value(QStringLiteral("rowCount")).toInt() != 2)
                    ++failures;
            }
        }));
        threads.back()->start();
    }
    ready.acquire(ThreadCount);
    go.release(ThreadCount);
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    threads.clear();

    ScriptingService *service = ScriptingService::instance();
    for (const auto &pointer : seen)
        QCOMPARE(pointer.load(), service);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(log.linesStartingWith(QStringLiteral("ScriptingService created")).size(), 1);
    // The threads that made it have ended; it lives on the main thread.
    QCOMPARE(service->thread(), QCoreApplication::instance()->thread());
    const QJsonObject all = service->getCustomJobs(QStringLiteral("SMALL"));
    QCOMPARE(all.value(QStringLiteral("result")).toObject().value(QStringLiteral("count")).toInt(),
             ThreadCount * AddsPerThread);
}

QTEST_GUILESS_MAIN(TstScriptingServiceThreads)
#include "tst_scriptingservice_threads.moc"
