// Writers of the custom-jobs file on several threads (the GUI, a script, the MCP server, the AI
// chat) each read, change and rewrite the whole file; none may lose another's change.

#include "catalog/customjobseditor.h"
#include "testfolder.h"

#include <QDomDocument>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class TstCustomJobsEditorThreads : public QObject
{
    Q_OBJECT

private slots:
    void concurrentAddsAreAllKept();
};

void TstCustomJobsEditorThreads::concurrentAddsAreAllKept()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/customjobs.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs/>\n"));

    constexpr int kPerThread = 200;
    std::atomic<int> failures{0};
    std::atomic<bool> writersDone{false};
    auto writer = [&failures](const char *ecu) {
        for (int i = 0; i < kPerThread; ++i) {
            CJob job;
            job.ecuName = ecu;
            job.jobName = "STATUS_BLOCK_LESEN";
            job.virtualName = "SET_" + std::to_string(i);
            job.argument = "3;JA;ID";
            if (!CustomJobsEditor().addJobAndSave(job))
                ++failures;
        }
    };
    // A reader alongside must always find a whole file: never a parse failure, never fewer jobs
    // than it saw before.
    std::atomic<int> readerRegressions{0};
    auto reader = [&writersDone, &readerRegressions]() {
        int seen = 0;
        while (!writersDone.load()) {
            const int now = CustomJobsEditor().getCustomJobs().size();
            if (now < seen)
                ++readerRegressions;
            seen = now;
            // literal wait: the reader's pace between two reads; each read is checked, none awaited
            QThread::msleep(1);
        }
    };

    std::unique_ptr<QThread> first(QThread::create(writer, "MSV70"));
    std::unique_ptr<QThread> second(QThread::create(writer, "D50M57A0"));
    std::unique_ptr<QThread> watcher(QThread::create(reader));
    watcher->start();
    first->start();
    second->start();
    QVERIFY(first->wait(QDeadlineTimer(QDeadlineTimer::Forever)));
    QVERIFY(second->wait(QDeadlineTimer(QDeadlineTimer::Forever)));
    writersDone = true;
    QVERIFY(watcher->wait(QDeadlineTimer(QDeadlineTimer::Forever)));

    QCOMPARE(failures.load(), 0);
    QCOMPARE(readerRegressions.load(), 0);

    QDomDocument document;
    QString error;
    QVERIFY2(document.setContent(folder.read(QStringLiteral("config/customjobs.xml")), &error),
        qPrintable(error));

    CustomJobsEditor editor;
    for (const char *ecu : {"MSV70", "D50M57A0"}) {
        const QList<CJob> jobs = editor.getCustomJobs(QString::fromLatin1(ecu));
        QCOMPARE(jobs.size(), kPerThread);
        QSet<QString> names;
        for (const CJob &job : jobs)
            names.insert(QString::fromStdString(job.virtualName));
        QCOMPARE(names.size(), kPerThread);
        // Each ECU's newest job comes first.
        QCOMPARE(QString::fromStdString(jobs.first().virtualName),
            QStringLiteral("SET_%1").arg(kPerThread - 1));
    }
    QCOMPARE(editor.getCustomJobs().size(), 2 * kPerThread);
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("customjobs.xml")});
}

QTEST_GUILESS_MAIN(TstCustomJobsEditorThreads)
#include "tst_customjobseditor_threads.moc"
