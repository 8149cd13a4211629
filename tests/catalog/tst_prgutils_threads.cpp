// Reads of ECU description files from several threads while the ECU directory is replaced, as
// the job browser's loader, script threads and the settings dialog do. Built and run under TSan.

#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TstPrgUtilsThreads : public QObject
{
    Q_OBJECT

private slots:
    void readersWhileDirectoryChanges();
};

void TstPrgUtilsThreads::readersWhileDirectoryChanges()
{
    TestFolder folder;
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Threads"));
    writer.addJob(PrgWriterJob{QStringLiteral("IDENT"), {}, {QStringLiteral("c")}, {}, {}});
    writer.addJob(QStringLiteral("FS_LESEN"));
    writer.addTable(QStringLiteral("T"), {"A", "B"}, {{"1", "2"}});
    const QByteArray bytes = writer.toBytes();
    // Two directories holding the same file: whichever a call copies, it reads the same answer.
    QVERIFY(folder.write(QStringLiteral("one/X.prg"), bytes));
    QVERIFY(folder.write(QStringLiteral("two/X.prg"), bytes));
    const QString one = folder.filePath(QStringLiteral("one"));
    const QString two = folder.filePath(QStringLiteral("two"));

    PRGUtils *prg = PRGUtils::instance();
    prg->setEcuPath(one);
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            PRGUtils *own = PRGUtils::instance();
            while (!stop.load()) {
                rounds.fetch_add(1);
                if (own->readJobNames(QStringLiteral("X.prg")) != QStringList{"IDENT", "FS_LESEN"})
                    ++wrong;
                std::unique_ptr<PRGTable> table(
                    own->readTable(QStringLiteral("X.prg"), QStringLiteral("T")));
                if (!table || table->getText() != QLatin1String("A\tB\n1\t2\n"))
                    ++wrong;
                if (own->parseJobDescriptions(QStringLiteral("X.prg")).size() != 2)
                    ++wrong;
                if (!own->readInfoFirstLine(QStringLiteral("x"))
                         .startsWith(QLatin1String("ECU:Threads")))
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        prg->setEcuPath(i % 2 ? one : two);
        QCOMPARE(prg->getEcuPath(), i % 2 ? one : two);
        // Every path is read under: the next change waits until a reader has begun a round.
        const int seen = rounds.load();
        while (rounds.load() == seen)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TstPrgUtilsThreads)
#include "tst_prgutils_threads.moc"
