// The process's cache of parsed description files: a file changed on disk is read anew (a new
// size, or the same size written later), an unchanged one is parsed once and shared, the number
// of files kept stays within its bound, and readers on several threads share one file's parse.
// Built and run under TSan.

#include "catalog/parsedprgcache.h"
#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QByteArray prgBytes(const QStringList &jobs, const QString &tableCell)
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Cache"));
    for (const QString &job : jobs)
        writer.addJob(PrgWriterJob{job, {}, {QStringLiteral("comment of ") + job}, {}, {}});
    writer.addTable(QStringLiteral("T"), {"A", "B"}, {{tableCell, "2"}});
    return writer.toBytes();
}

// Sets the file's modification time (the file must be open for it).
bool stamp(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QStringList jobNames(const PRGJobDirectory &directory)
{
    QStringList names;
    for (const auto &job : directory)
        names.append(job.first);
    return names;
}

} // namespace

class TstParsedPrgCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void changedFileIsReadAnew_data();
    void changedFileIsReadAnew();
    void unchangedFileIsParsedOnce();
    void keepsAtMostItsBound();
    void readersOnSeveralThreadsShareOneFile();

private:
    TestFolder m_folder;
};

void TstParsedPrgCache::init()
{
    ParsedPrgCache::instance().clear();
    PRGUtils::instance()->setEcuPath(m_folder.path());
}

void TstParsedPrgCache::changedFileIsReadAnew_data()
{
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("cellAfter");
    QTest::addColumn<bool>("sameSize");
    // Job names are stored in fixed-size entries and cells of one length take the same room: the
    // file's size stays, only its time tells the change.
    QTest::newRow("same size, written later") << QStringList{"JOB_B"} << "9" << true;
    QTest::newRow("another size") << QStringList{"JOB_A", "JOB_C"} << "1" << false;
}

void TstParsedPrgCache::changedFileIsReadAnew()
{
    QFETCH(QStringList, after);
    QFETCH(QString, cellAfter);
    QFETCH(bool, sameSize);
    const QByteArray before = prgBytes({"JOB_A"}, QStringLiteral("1"));
    const QByteArray changed = prgBytes(after, cellAfter);
    QCOMPARE(changed.size() == before.size(), sameSize);
    QVERIFY(m_folder.write(QStringLiteral("C.prg"), before));
    const QString path = m_folder.filePath(QStringLiteral("C.prg"));
    const QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-60);
    QVERIFY(stamp(path, written));

    const auto first = PRGUtils::instance()->parsedEcuFile(QStringLiteral("C"));
    QVERIFY(first);
    QCOMPARE(jobNames(first->jobDirectory()), QStringList{"JOB_A"});
    QCOMPARE(first->table(QStringLiteral("T"), QStringLiteral("C.prg"))->text,
        QStringLiteral("A\tB\n1\t2\n"));

    QVERIFY(m_folder.write(QStringLiteral("C.prg"), changed));
    QVERIFY(stamp(path, written.addSecs(1)));
    const auto second = PRGUtils::instance()->parsedEcuFile(QStringLiteral("C"));
    QVERIFY(second);
    QCOMPARE(jobNames(second->jobDirectory()), after);
    QCOMPARE(second->table(QStringLiteral("T"), QStringLiteral("C.prg"))->text,
        QStringLiteral("A\tB\n%1\t2\n").arg(cellAfter));
    QCOMPARE(second->jobDescriptions().size(), after.size());
    // The one who held the old parse keeps it whole.
    QCOMPARE(jobNames(first->jobDirectory()), QStringList{"JOB_A"});

    // Gone from disk: no file, not the last parse.
    QVERIFY(QFile::remove(path));
    QVERIFY(!PRGUtils::instance()->parsedEcuFile(QStringLiteral("C")));
}

void TstParsedPrgCache::unchangedFileIsParsedOnce()
{
    QVERIFY(m_folder.write(QStringLiteral("U.prg"), prgBytes({"IDENT"}, QStringLiteral("1"))));
    const auto first = PRGUtils::instance()->parsedEcuFile(QStringLiteral("U"));
    const auto again = PRGUtils::instance()->parsedEcuFile(QStringLiteral("u.PRG"));
    QVERIFY(first);
    QCOMPARE(again.get(), first.get());
    // A table the file lacks is no table, asked once or twice.
    QVERIFY(!first->table(QStringLiteral("NONE"), QStringLiteral("U.prg")));
    QVERIFY(!first->table(QStringLiteral("NONE"), QStringLiteral("U.prg")));
    // The table names the file as each caller named it.
    QCOMPARE(first->table(QStringLiteral("T"), QStringLiteral("U.prg"))->ecu,
        QStringLiteral("U.prg"));
    QCOMPARE(first->table(QStringLiteral("T"), QStringLiteral("u.PRG"))->ecu,
        QStringLiteral("u.PRG"));
}

void TstParsedPrgCache::keepsAtMostItsBound()
{
    const QByteArray bytes = prgBytes({"IDENT"}, QStringLiteral("1"));
    const int files = ParsedPrgCache::MaxFiles + 4;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("B%1.prg").arg(i);
        QVERIFY(m_folder.write(name, bytes));
        QVERIFY(ParsedPrgCache::instance().file(m_folder.filePath(name)));
    }
    QCOMPARE(ParsedPrgCache::instance().count(), ParsedPrgCache::MaxFiles);
    // The most recent stays; a file that went is read again when asked.
    const QString newest = m_folder.filePath(QStringLiteral("B%1.prg").arg(files - 1));
    const auto kept = ParsedPrgCache::instance().file(newest);
    QCOMPARE(ParsedPrgCache::instance().file(newest).get(), kept.get());
    QCOMPARE(jobNames(ParsedPrgCache::instance()
                          .file(m_folder.filePath(QStringLiteral("B0.prg")))
                          ->jobDirectory()),
        QStringList{"IDENT"});
}

void TstParsedPrgCache::readersOnSeveralThreadsShareOneFile()
{
    QVERIFY(m_folder.write(
        QStringLiteral("S.prg"), prgBytes({"IDENT", "FS_LESEN"}, QStringLiteral("1"))));
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&wrong] {
            for (int i = 0; i < 50; ++i) {
                const auto file = PRGUtils::instance()->parsedEcuFile(QStringLiteral("S"));
                if (!file || file->jobDescriptions().size() != 2
                    || jobNames(file->jobDirectory()) != QStringList{"IDENT", "FS_LESEN"}
                    || file->tableNames() != QStringList{"T"}
                    || !file->table(QStringLiteral("T"), QStringLiteral("S.prg"))
                    || !file->infoFirstLine().startsWith(QLatin1String("ECU:Cache")))
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TstParsedPrgCache)
#include "tst_parsedprgcache.moc"
