// The CSV jobs loader: every job of every line in chunks, with the executions loader's hand-over;
// a header-only log, a log that cannot be read and malformed lines.

#include "core/appsettings.h"
#include "logging/csvjobsloader.h"
#include "core/jobmetatypes.h"
#include "testfolder.h"

#include <QtTest>

#include <memory>

namespace {

// Runs CsvJobsLoader on small logs and compares the exact sequence of signals it sends. A Receiver
// turns each signal into a text in events and gathers the jobs out of the chunks, so order, counts
// and contents can be checked together. Each test writes its files into the shared temporary
// folder, emits startQuery and lets the QTRY macros run the event loop until the expected signals
// have arrived. The side file here maps value columns 1 and 2 to the jobs J1 and J2.
const QByteArray TwoJobsInfo
    = "<?xml version=\"1.0\" "
      "encoding=\"UTF-8\"?>\n<CSVFile><info><CSVSeparator><![CDATA[;]]></CSVSeparator><columns>"
      "<column><number>1</number><ecu>E1</ecu><jobname>J1</jobname><virtualname></"
      "virtualname><resultname>A</resultname></column>"
      "<column><number>2</number><ecu>E2</ecu><jobname>J2</jobname><virtualname></"
      "virtualname><resultname>B</resultname></column>"
      "</columns></info></CSVFile>\n";

class Receiver : public QObject
{
public:
    // The lambdas keep the raw loader pointer, so the loader must outlive the Receiver; the tests
    // declare it first, which destroys it last.
    explicit Receiver(CsvJobsLoader *loader)
    {
        connect(
            loader, &CsvJobsLoader::queryStarted, this, [this, loader](int rows, const CJob &base) {
                events << QStringLiteral("started %1 %2").arg(rows).arg(base.getName());
                loader->resume();
            });
        connect(loader, &CsvJobsLoader::chunkReady, this,
            [this, loader](QList<CJob> *chunk, int index, int total) {
                events << QStringLiteral("chunk %1/%2:%3").arg(index).arg(total).arg(chunk->size());
                jobs += *chunk;
                // The chunk comes as a raw pointer and is the receiver's to delete; resume()
                // follows, as it does after queryStarted.
                delete chunk;
                loader->resume();
            });
        connect(loader, &CsvJobsLoader::linesSkipped, this, [this](int count, int firstLine) {
            events << QStringLiteral("skipped %1 from line %2").arg(count).arg(firstLine);
        });
        connect(loader, &CsvJobsLoader::queryFinished, this,
            [this](int loaded) { events << QStringLiteral("finished %1").arg(loaded); });
        connect(loader, &CsvJobsLoader::error, this,
            [this](const QString &message) { events << QStringLiteral("error ") + message; });
    }

    QStringList events;
    QList<CJob> jobs;
};

} // namespace

class TstCsvJobsLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyJobOfEveryLine();
    void headerOnlyAndUnreadable();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvJobsLoader::initTestCase()
{
    registerJobMetaTypes();
    m_folder = std::make_unique<TestFolder>();
    // Points the settings at a file in the temporary folder before a loader exists;
    // cleanupTestCase() clears that path before it removes the folder.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TstCsvJobsLoader::cleanupTestCase()
{
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstCsvJobsLoader::everyJobOfEveryLine()
{
    // 6000 lines, line 4 (row 2) cut short.
    QByteArray lines = "time;A;B\n";
    for (int n = 0; n < 6000; ++n)
        lines += QByteArray::number(n) + ';' + QByteArray::number(n)
            + (n == 2 ? QByteArray() : ";" + QByteArray::number(-n)) + '\n';
    QVERIFY(m_folder->write(QStringLiteral("jobs.csv.info"), TwoJobsInfo));
    QVERIFY(m_folder->write(QStringLiteral("jobs.csv"), lines));

    CsvJobsLoader loader;
    Receiver receiver(&loader);
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("CsvJobsLoader: skipped 1 malformed lines")));
    emit loader.startQuery(m_folder->filePath(QStringLiteral("jobs.csv")));
    QTRY_VERIFY(
        !receiver.events.isEmpty() && receiver.events.last().startsWith(QLatin1String("finished")));

    // Two jobs a line; the chunks follow the lines, 5000 at a time.
    QCOMPARE(receiver.events,
        (QStringList{"started 6000 J1", "chunk 0/2:9998", "chunk 1/2:2000", "skipped 1 from line 4",
            "finished 11998"}));
    // The short line yields no job, not even for its A value: 4999 good lines of the first 5000
    // make 9998 jobs, the other 1000 make 2000.
    QCOMPARE(receiver.jobs.at(0).jobName, std::string("J1"));
    QCOMPARE(receiver.jobs.at(1).jobName, std::string("J2"));
    // Row 2 left no jobs behind, so index 5 is the second job of row 3, whose B cell is -3.
    QCOMPARE(receiver.jobs.at(5).resultAt(0).realValue, -3.0);
    QTRY_VERIFY(!loader.isRunning());
}

void TstCsvJobsLoader::headerOnlyAndUnreadable()
{
    QVERIFY(m_folder->write(QStringLiteral("header.csv"), "time;A;B\n"));
    const QString missing = m_folder->filePath(QStringLiteral("missing.csv"));
    CsvJobsLoader loader;
    Receiver receiver(&loader);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("CsvJobsLoader: failed to load")));
    // With no side file and no rows the base job has no name, so the started text ends in a blank.
    // The second query is emitted without waiting for the first; its events must still come after.
    emit loader.startQuery(m_folder->filePath(QStringLiteral("header.csv")));
    emit loader.startQuery(missing);
    QTRY_COMPARE(receiver.events.size(), 4);
    // Every load ends with queryFinished, so a waiting receiver is never left hanging.
    QCOMPARE(receiver.events,
        (QStringList{
            "started 0 ", "finished 0", "error Failed to load CSV: " + missing, "finished 0"}));
}

QTEST_GUILESS_MAIN(TstCsvJobsLoader)
#include "tst_csvjobsloader.moc"
