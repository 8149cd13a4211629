// The CSV log viewer's loader over real logs with side files: chunks of 500 rows (the numbers a
// chunk holds, as asked for) merged into one job per line, the hand-over that keeps one chunk in
// flight, malformed lines skipped and counted, the load errors, cancelling a load and giving the
// loader up while it is parked.

#include "core/appsettings.h"
#include "logging/csvjobexecutionsloader.h"
#include "core/jobmetatypes.h"
#include "testfolder.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

#include <memory>

namespace {

// Two jobs in one log: J1 with A and B, J2 with C.
const QByteArray TwoJobsInfo
    = "<?xml version=\"1.0\" "
      "encoding=\"UTF-8\"?>\n<CSVFile><info><CSVSeparator><![CDATA[;]]></CSVSeparator><columns>"
      "<column><number>1</number><ecu>E1</ecu><jobname>J1</jobname><virtualname></"
      "virtualname><resultname>A</resultname></column>"
      "<column><number>2</number><ecu>E1</ecu><jobname>J1</jobname><virtualname></"
      "virtualname><resultname>B</resultname></column>"
      "<column><number>3</number><ecu>E2</ecu><jobname>J2</jobname><virtualname></"
      "virtualname><resultname>C</resultname></column>"
      "</columns></info></CSVFile>\n";

// A well-formed side file that lists no columns. A line then fits only as a bare time, so the
// four-field rows of logLines are all malformed against it.
const QByteArray NoColumnsInfo
    = "<?xml version=\"1.0\" "
      "encoding=\"UTF-8\"?>\n<CSVFile><info><CSVSeparator><![CDATA[;]]></CSVSeparator><columns>"
      "</columns></info></CSVFile>\n";

// Row n (from 0) holds time 1000 + n and the values n, 2n and 3n; rows listed in broken lose
// their last field.
QByteArray logLines(int rows, const QList<int> &broken = {})
{
    QByteArray text = "time;A;B;C\n";
    for (int n = 0; n < rows; ++n) {
        text += QByteArray::number(1000 + n) + ';' + QByteArray::number(n) + ';'
            + QByteArray::number(2 * n);
        // A broken row keeps three fields instead of four: row 3 becomes "1003;3;6" rather than
        // "1003;3;6;9". The field count is what makes it malformed; its numbers stay readable.
        if (!broken.contains(n))
            text += ';' + QByteArray::number(3 * n);
        text += '\n';
    }
    return text;
}

// Chunks of 500 rows of logLines' three columns of numbers.
constexpr qint64 FiveHundredRows = 500 * 3;

// Records what the loader sends, deleting each chunk, and lets it go on unless told to hold.
class Receiver : public QObject
{
public:
    // The receiver is the context object of each connection below, so none of these lambdas runs
    // once it is gone. With resumeEach false the test has to call chunkConsumed() itself, or the
    // load stays parked.
    explicit Receiver(CsvJobExecutionsLoader *loader, bool resumeEach = true)
        : m_loader(loader)
        , autoResume(resumeEach)
    {
        // The start signal needs an answer just as a chunk does, so a load of three chunks takes
        // four calls of chunkConsumed() to reach its end.
        connect(loader, &CsvJobExecutionsLoader::queryStarted, this,
            [this](int total, const CJob &base) {
                startedRows = total;
                baseJob = base;
                events << QStringLiteral("started");
                // The flag is read when the signal arrives, not when the connection is made, so a
                // test may switch it in the middle of a load, as cancelThenNewRequest does.
                if (this->autoResume)
                    m_loader->chunkConsumed();
            });
        // The chunk comes as a bare pointer that now belongs to the receiver. Its size is noted
        // and its jobs are copied before it is deleted, and only then is the next chunk asked for.
        connect(loader, &CsvJobExecutionsLoader::chunkReady, this,
            [this](QList<CJob> *chunk, int index, int total) {
                events << QStringLiteral("chunk %1/%2:%3").arg(index).arg(total).arg(chunk->size());
                jobs += *chunk;
                delete chunk;
                if (this->autoResume)
                    m_loader->chunkConsumed();
            });
        // This signal takes the place of chunkReady when the loader is set to rows by column. The
        // event text has the same form on purpose, so the event lists of both modes can be
        // compared directly.
        connect(loader, &CsvJobExecutionsLoader::rowsReady, this,
            [this](RecordedRows *chunk, int index, int total) {
                events << QStringLiteral("chunk %1/%2:%3").arg(index).arg(total).arg(chunk->size());
                // The first chunk is copied whole because it also brings the shape, which append()
                // does not touch. Later chunks add only their times and column values.
                if (rows.isEmpty())
                    rows = *chunk;
                else
                    append(*chunk);
                delete chunk;
                if (this->autoResume)
                    m_loader->chunkConsumed();
            });
        // The loader reports skipped lines once per load, after the last chunk and before the
        // finish, and the event lists in the tests rely on that place.
        connect(
            loader, &CsvJobExecutionsLoader::linesSkipped, this, [this](int count, int firstLine) {
                events << QStringLiteral("skipped %1 from line %2").arg(count).arg(firstLine);
            });
        connect(loader, &CsvJobExecutionsLoader::queryFinished, this, [this](int loaded) {
            finished = loaded;
            events << QStringLiteral("finished %1").arg(loaded);
        });
        // An error leaves finished at -1, so a test that expects a failing load has to wait on the
        // events instead of on finished.
        connect(loader, &CsvJobExecutionsLoader::error, this,
            [this](const QString &message) { events << QStringLiteral("error ") + message; });
    }

    // Counts by the "chunk" prefix, so chunks of jobs and of rows both count, and clearing events
    // also sets the count back to 0.
    int chunkCount() const
    {
        return int(std::count_if(events.cbegin(), events.cend(),
            [](const QString &e) { return e.startsWith(QLatin1String("chunk")); }));
    }

    // Extends the times and each column by the new chunk's values. The column of a text result is
    // empty in each chunk and stays empty, so column lengths may differ from the number of times.
    void append(const RecordedRows &more)
    {
        rows.times.insert(rows.times.end(), more.times.cbegin(), more.times.cend());
        for (std::size_t i = 0; i < rows.columns.size() && i < more.columns.size(); ++i)
            rows.columns[i].insert(
                rows.columns[i].end(), more.columns[i].cbegin(), more.columns[i].cend());
    }

    // Not owned. The loader has to be alive whenever a signal is answered, which is why the test
    // that destroys it first turns the automatic answer off.
    CsvJobExecutionsLoader *m_loader;
    bool autoResume;
    QStringList events;
    QList<CJob> jobs;
    RecordedRows rows; // the rows of every chunk by column
    CJob baseJob;
    // The number of data lines announced at the start, counted before malformed ones drop out:
    // 1000 for a log of which 998 rows load.
    int startedRows = -1;
    // Starts at -1 so that waiting for finished >= 0 also ends for a load that delivers 0 rows.
    int finished = -1;
};

} // namespace

// Qt Test calls the private slots one by one, and a slot ending in _data feeds the test of the
// same name. The tests share one folder, so each needs its own log names: a side file left by
// another test would change how a log is read.
class TstCsvJobExecutionsLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void chunksOfFiveHundred_data();
    void chunksOfFiveHundred();
    void rowsMergeAllJobsOfTheLine();
    void rowsByColumnReadAsTheJobs_data();
    void rowsByColumnReadAsTheJobs();
    void textColumnsStayText();
    void malformedLinesAreSkippedAndCounted();
    void loadErrors();
    void logWithoutSideFile();
    void sideFileWithoutColumns();
    void timeOriginOfAbsoluteTimes_data();
    void timeOriginOfAbsoluteTimes();
    void oneChunkInFlight();
    void cancelMidLoad();
    void cancelThenNewRequest();
    void destroyedWhileParked();

private:
    // The default side file describes three columns. Passing an empty info writes no side file at
    // all.
    QString writeLog(
        const QString &name, const QByteArray &lines, const QByteArray &info = TwoJobsInfo);
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvJobExecutionsLoader::initTestCase()
{
    // The loader's signals carry jobs from its worker to the receiver. Arguments of queued signals
    // go through Qt's meta types, so the registration comes before the first load.
    registerJobMetaTypes();
    m_folder = std::make_unique<TestFolder>();
    // Points the settings at a file inside the test folder, so the run does not depend on settings
    // stored elsewhere.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TstCsvJobExecutionsLoader::cleanupTestCase()
{
    // The settings drop the folder's path before the folder object is released, so they do not
    // keep pointing into it.
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

QString TstCsvJobExecutionsLoader::writeLog(
    const QString &name, const QByteArray &lines, const QByteArray &info)
{
    // The side file is named after the whole log name, so "merge.csv" gets "merge.csv.info". It is
    // written before the log, and an empty path reports that either write failed.
    if (!info.isEmpty() && !m_folder->write(name + QStringLiteral(".info"), info))
        return QString();
    return m_folder->write(name, lines) ? m_folder->filePath(name) : QString();
}

void TstCsvJobExecutionsLoader::chunksOfFiveHundred_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("chunks");

    // The total is the row count divided by 500 and rounded up, so 1200 rows make 3 chunks, the
    // last with the remaining 200. The index counts from 0.
    QTest::newRow("1200 rows") << 1200
                               << QStringList{"chunk 0/3:500", "chunk 1/3:500", "chunk 2/3:200"};
    // An exact multiple must not add an empty chunk at the end: 500 rows are one chunk, and one
    // row more opens a second chunk that holds just that row.
    QTest::newRow("exactly 500") << 500 << QStringList{"chunk 0/1:500"};
    QTest::newRow("501 rows") << 501 << QStringList{"chunk 0/2:500", "chunk 1/2:1"};
    QTest::newRow("one row") << 1 << QStringList{"chunk 0/1:1"};
}

void TstCsvJobExecutionsLoader::chunksOfFiveHundred()
{
    QFETCH(int, rows);
    QFETCH(QStringList, chunks);
    const QString path = writeLog(QStringLiteral("rows%1.csv").arg(rows), logLines(rows));

    CsvJobExecutionsLoader loader;
    // The limit counts numbers, not rows: 1500 numbers over 3 columns give 500 rows. With another
    // number of columns the same limit would cut the log elsewhere.
    loader.setChunkCells(FiveHundredRows);
    Receiver receiver(&loader);
    loader.startLoading(path);
    // The waiting macro keeps the event loop running, which the signals from the worker need in
    // order to arrive.
    QTRY_VERIFY(receiver.finished >= 0);

    QStringList expected{QStringLiteral("started")};
    expected += chunks;
    expected << QStringLiteral("finished %1").arg(rows);
    // Comparing the whole list also checks the order: one start, the chunks by rising index, then
    // one finish, with no skip report for a log without broken lines.
    QCOMPARE(receiver.events, expected);
    QCOMPARE(receiver.startedRows, rows);
    QCOMPARE(receiver.jobs.size(), rows);
    // Rows arrive in file order.
    QCOMPARE(receiver.jobs.last().lastExecTime, qint64(1000 + rows - 1));
    // The worker may still be winding down when the finish arrives, so its end is waited for
    // rather than checked at once.
    QTRY_VERIFY(!loader.isRunning());
}

void TstCsvJobExecutionsLoader::rowsMergeAllJobsOfTheLine()
{
    const QString path = writeLog(QStringLiteral("merge.csv"), logLines(3));
    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);

    // The base job is named after the first column's job; only its names are set.
    QCOMPARE(receiver.baseJob.ecuName, std::string("E1"));
    QCOMPARE(receiver.baseJob.jobName, std::string("J1"));
    QCOMPARE(receiver.baseJob.lastExecTime, qint64(0));
    QCOMPARE(receiver.baseJob.getResultCount(), 0);

    QCOMPARE(receiver.jobs.size(), 3);
    // Row 2 holds time 1002 and the values 2, 4 and 6. C belongs to J2 in the side file, yet it is
    // the third result of this one job, which bears the name of the first column's job.
    const CJob &row = receiver.jobs.at(2);
    QCOMPARE(row.jobName, std::string("J1"));
    QCOMPARE(row.lastExecTime, qint64(1002));
    QCOMPARE(row.getResultCount(), 3);
    QCOMPARE(row.resultAt(0).name, std::string("A"));
    QCOMPARE(row.resultAt(1).name, std::string("B"));
    QCOMPARE(row.resultAt(2).name, std::string("C"));
    QCOMPARE(row.resultAt(2).realValue, 6.0);
}

void TstCsvJobExecutionsLoader::rowsByColumnReadAsTheJobs_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("empty"); // numeric cells the lines hold empty

    // A is empty in rows 0 to 2, B is empty in rows 0 and 1 and then a word, and C is -150 written
    // with a decimal comma. Only A's three gaps count as empty numeric cells, since B is a text
    // column.
    QByteArray words = "time;A;B;C\n";
    for (int n = 0; n < 700; ++n)
        words += QByteArray::number(1000 + n) + ';' + (n < 3 ? QByteArray() : QByteArray::number(n))
            + ';' + (n < 2 ? QByteArray() : QByteArray("OKAY")) + ";-1,5e2\n";
    QTest::newRow("three jobs, two chunks") << logLines(1200) << TwoJobsInfo << 0;
    // Row 0 is among the broken ones, so the first data line is unusable and the column formats
    // have to come from a later line.
    QTest::newRow("lines cut short") << logLines(1000, {0, 3, 700, 999}) << TwoJobsInfo << 0;
    QTest::newRow("text column, empty fields, decimal comma") << words << TwoJobsInfo << 3;
    // The word is a single letter that takes two bytes in UTF-8, and the blanks around 7 belong to
    // its field. No cell is empty here, so no NaN is expected.
    QTest::newRow("a line beyond ASCII")
        << QByteArray("time;A;B;C\n1;1;2;3\n2;4;\xc3\xa4;6\n3; 7 ;8;9\n") << TwoJobsInfo << 0;
    // The second line leaves A and B empty, the third leaves C empty and gives A just a blank,
    // which counts as nothing too: 2 + 2 = 4.
    QTest::newRow("a sparse line")
        << QByteArray("time;A;B;C\n1;1;2;3\n2;;;6\n3; ;8;\n") << TwoJobsInfo << 4;
    QTest::newRow("no side file, clock times")
        << QByteArray("time;J.A [km/h];J.B\n12:00:00.250;1.5;x\n12:00:01.500;2;y\n")
        << QByteArray() << 0;
}

// By column the loader reads what it reads as jobs: every row's time, a number for every
// numeric result and no numbers for a text result; the same lines skipped, the same rows counted.
// A field that holds nothing is no number by column (NaN: the plots draw no point there) where a
// job reads 0.
void TstCsvJobExecutionsLoader::rowsByColumnReadAsTheJobs()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, info);
    QFETCH(int, empty);
    // The data tag goes into the file name, so each data row has its own log and the row without a
    // side file does not find one from another row.
    const QString path = writeLog(
        QStringLiteral("columns%1.csv").arg(QTest::currentDataTag()).remove(QLatin1Char(' ')),
        lines, info);
    QVERIFY(!path.isEmpty());

    // Both loaders are started on the same file before either is waited for, each with its own
    // receiver.
    CsvJobExecutionsLoader asJobs;
    Receiver jobs(&asJobs);
    asJobs.startLoading(path);
    CsvJobExecutionsLoader byColumn;
    byColumn.setRowsByColumn(true);
    Receiver columns(&byColumn);
    byColumn.startLoading(path);
    QTRY_VERIFY(jobs.finished >= 0 && columns.finished >= 0);

    // One comparison covers the announced chunks, their sizes, the number and first line of the
    // skipped rows and the final count.
    QCOMPARE(columns.events, jobs.events);
    QVERIFY(!jobs.jobs.isEmpty());
    const RecordedRows &rows = columns.rows;
    QCOMPARE(rows.rowCount(), std::size_t(jobs.jobs.size()));
    const CJob &shape = rows.shape;
    QCOMPARE(rows.columns.size(), shape.results.size());
    int nothing = 0;
    for (qsizetype r = 0; r < jobs.jobs.size(); ++r) {
        const CJob &job = jobs.jobs.at(r);
        QCOMPARE(rows.times[std::size_t(r)], job.lastExecTime);
        QCOMPARE(job.results.size(), shape.results.size());
        for (std::size_t i = 0; i < job.results.size(); ++i) {
            const CJobResult &result = job.results[i];
            QCOMPARE(shape.results[i].name, result.name);
            QCOMPARE(shape.results[i].format, result.format);
            // A text result keeps its place among the columns but holds no values, so reading row
            // r from it would be out of range. Hence the early continue.
            if (result.format == CJobResult::FormatText) {
                QVERIFY(rows.columns[i].empty());
                continue;
            }
            const double value = rows.columns[i].at(std::size_t(r));
            // NaN marks a cell that held nothing, where the job must read 0. These cells are
            // counted because this branch alone would also accept a real 0 turned into NaN.
            if (std::isnan(value)) {
                QCOMPARE(result.realValue, 0.0);
                ++nothing;
            } else {
                QCOMPARE(value, result.realValue);
            }
        }
    }
    // Row 0 of logLines holds a real 0 in A, B and C. Were those read as NaN, the first data row
    // would count 3 here instead of 0.
    QCOMPARE(nothing, empty);
}

// A column that holds words (a job status, a unit) is read as text, not as a line of zeros the
// plots would draw; a column with numbers stays numbers, also when its first rows are empty.
void TstCsvJobExecutionsLoader::textColumnsStayText()
{
    QByteArray text = "time;A;B;C\n";
    for (int n = 0; n < 20; ++n) {
        const QByteArray a = n < 3 ? QByteArray() : QByteArray::number(n);
        const QByteArray b = n < 2 ? QByteArray() : QByteArray("OKAY");
        // The last field has the form of a number with an exponent of 3831, far beyond what a
        // double holds. The column must therefore come out as text, with the digits kept as
        // written.
        text += QByteArray::number(1000 + n) + ';' + a + ';' + b + ";31352e3831\n";
    }
    const QString path = writeLog(QStringLiteral("words.csv"), text);
    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.jobs.size(), 20);
    for (const CJob &row : std::as_const(receiver.jobs)) {
        // The format belongs to the column, so row 0 already has a real number for A and a text
        // for B although both of its fields are empty.
        QCOMPARE(row.resultAt(0).format, int(CJobResult::FormatReal));
        QCOMPARE(row.resultAt(1).format, int(CJobResult::FormatText));
        QCOMPARE(row.resultAt(2).format, int(CJobResult::FormatText));
    }
    QCOMPARE(receiver.jobs.at(10).resultAt(0).realValue, 10.0);
    QCOMPARE(receiver.jobs.at(10).resultAt(1).text, QStringLiteral("OKAY"));
    // An empty field in a text column gives an empty text, not a zero.
    QCOMPARE(receiver.jobs.at(0).resultAt(1).text, QString());
    QCOMPARE(receiver.jobs.at(10).resultAt(2).text, QStringLiteral("31352e3831"));
}

void TstCsvJobExecutionsLoader::malformedLinesAreSkippedAndCounted()
{
    // Row 3 (file line 5) and row 700 lose a field; the load goes on past both.
    const QString path = writeLog(QStringLiteral("broken.csv"), logLines(1000, {3, 700}));
    CsvJobExecutionsLoader loader;
    loader.setChunkCells(FiveHundredRows);
    Receiver receiver(&loader);
    // Has to stand before the load starts. It also demands the warning: Qt Test fails the test if
    // an expected message does not appear.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("skipped 2 malformed lines .* line 5")));
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);

    // The start announces all 1000 data lines, as broken ones are found only while reading.
    QCOMPARE(receiver.startedRows, 1000);
    // Chunks fill up with good rows: the first takes rows 0 to 500 without row 3, which makes 500,
    // and the second takes 501 to 999 without row 700, which makes 498. Cutting by file lines
    // would give 499 twice.
    QCOMPARE(receiver.events,
        (QStringList{
            "started", "chunk 0/2:500", "chunk 1/2:498", "skipped 2 from line 5", "finished 998"}));
    QCOMPARE(receiver.jobs.at(2).lastExecTime, qint64(1002));
    // Index 3 holds row 4, as the skipped row leaves no gap in the list.
    QCOMPARE(receiver.jobs.at(3).lastExecTime, qint64(1004));
    QCOMPARE(receiver.jobs.last().lastExecTime, qint64(1999));
}

void TstCsvJobExecutionsLoader::loadErrors()
{
    const QString headerOnly = writeLog(QStringLiteral("header.csv"), "time;A;B;C\n");
    const QString missing = m_folder->filePath(QStringLiteral("missing.csv"));
    const QString empty = writeLog(QStringLiteral("empty.csv"), QByteArray());

    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("CSV has no data rows:.*header.csv")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Failed to load CSV:.*missing.csv")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("CSV has no data rows:.*empty.csv")));
    // The three requests go out without waiting in between. Each must be answered, in the order
    // asked, rather than be replaced by the next.
    loader.startLoading(headerOnly);
    loader.startLoading(missing);
    loader.startLoading(empty);
    // Exactly three events means that a failed load sends its error alone, with neither a start
    // nor a finish.
    QTRY_COMPARE(receiver.events.size(), 3);
    QTRY_VERIFY(!loader.isRunning());
    QCOMPARE(receiver.events,
        (QStringList{QStringLiteral("error CSV has no data rows: ") + headerOnly,
            QStringLiteral("error Failed to load CSV: ") + missing,
            QStringLiteral("error CSV has no data rows: ") + empty}));
}

void TstCsvJobExecutionsLoader::logWithoutSideFile()
{
    // The empty info leaves the log without a side file. The columns then come from the header
    // line, which is why each job still has three results.
    const QString path = writeLog(QStringLiteral("plain.csv"), logLines(4), QByteArray());
    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.baseJob.ecuName, std::string("DUMMYECU"));
    QCOMPARE(receiver.baseJob.getName(), QStringLiteral("DUMMYJOB"));
    QCOMPARE(receiver.finished, 4);
    QCOMPARE(receiver.jobs.at(1).getResultCount(), 3);
}

void TstCsvJobExecutionsLoader::sideFileWithoutColumns()
{
    // The second dot in the name matters: the job is named "run", the part before the first dot,
    // and not "run.2024".
    const QString path = writeLog(QStringLiteral("run.2024.csv"), logLines(3), NoColumnsInfo);
    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("skipped 3 malformed lines")));
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.baseJob.ecuName, std::string("CSV"));
    QCOMPARE(receiver.baseJob.jobName, std::string("run"));
    QCOMPARE(receiver.baseJob.displayName, std::string("run"));
    // With no usable row there is still a start and a finish of 0, but no chunk.
    QCOMPARE(receiver.events, (QStringList{"started", "skipped 3 from line 2", "finished 0"}));
}

void TstCsvJobExecutionsLoader::oneChunkInFlight()
{
    const QString path = writeLog(QStringLiteral("inflight.csv"), logLines(1200));
    CsvJobExecutionsLoader loader;
    loader.setChunkCells(FiveHundredRows);
    Receiver receiver(&loader, false);
    loader.startLoading(path);

    QTRY_COMPARE(receiver.events, QStringList{"started"});
    // Parked after queryStarted until the consumer answers: nothing more comes meanwhile.
    QTRY_VERIFY(loader.isWaitingForResume());
    // Delivers whatever is already queued for the receiver before looking again. Without it the
    // check could pass only because a signal had not been delivered yet.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.events, QStringList{"started"});

    // Each answer lets exactly one chunk through, and the loader must be parked again before the
    // count is checked a second time.
    for (int chunk = 1; chunk <= 3; ++chunk) {
        loader.chunkConsumed();
        QTRY_COMPARE(receiver.chunkCount(), chunk);
        QTRY_VERIFY(loader.isWaitingForResume());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(receiver.chunkCount(), chunk);
    }
    // The fourth answer, for the third chunk, is what releases the finish: the loader waits after
    // the last chunk too.
    loader.chunkConsumed();
    QTRY_COMPARE(receiver.finished, 1200);
}

void TstCsvJobExecutionsLoader::cancelMidLoad()
{
    const QString path = writeLog(QStringLiteral("cancel.csv"), logLines(1200));
    CsvJobExecutionsLoader loader;
    loader.setChunkCells(FiveHundredRows);
    Receiver receiver(&loader, false);
    loader.startLoading(path);
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.chunkConsumed();
    QTRY_COMPARE(receiver.chunkCount(), 1);
    // The chunk was not answered, so cancel() itself has to wake the parked worker. The finish
    // then reports the 500 rows delivered so far, while the chunk total stays at the 3 announced.
    loader.cancel();
    QTRY_COMPARE(receiver.finished, 500);
    QCOMPARE(receiver.events, (QStringList{"started", "chunk 0/3:500", "finished 500"}));

    // Cancelled while parked after queryStarted: no chunk at all.
    receiver.events.clear();
    receiver.finished = -1;
    // The same loader takes a new request after a cancel, and this load starts again from the
    // first row.
    loader.startLoading(path);
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.cancel();
    QTRY_COMPARE(receiver.finished, 0);
    QCOMPARE(receiver.events, (QStringList{"started", "finished 0"}));
}

void TstCsvJobExecutionsLoader::cancelThenNewRequest()
{
    const QString first = writeLog(QStringLiteral("first.csv"), logLines(1200));
    const QString second = writeLog(QStringLiteral("second.csv"), logLines(600));
    CsvJobExecutionsLoader loader;
    loader.setChunkCells(FiveHundredRows);
    Receiver receiver(&loader, false);
    loader.startLoading(first);
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.chunkConsumed();
    QTRY_COMPARE(receiver.chunkCount(), 1);

    // The new request must neither revive the cancelled load nor be cancelled itself.
    loader.cancel();
    loader.startLoading(second);
    // From here on the receiver answers by itself, which only the second load needs, as the
    // cancelled one ends without an answer to its chunk.
    receiver.autoResume = true;
    QTRY_COMPARE(receiver.finished, 600);
    // The cancelled load reports its finish before the new one starts, so the two do not mix. The
    // second log's 600 rows make chunks of 500 and 100.
    QCOMPARE(receiver.events,
        (QStringList{"started", "chunk 0/3:500", "finished 500", "started", "chunk 0/2:500",
            "chunk 1/2:100", "finished 600"}));
    QTRY_VERIFY(!loader.isRunning());
}

void TstCsvJobExecutionsLoader::destroyedWhileParked()
{
    const QString path = writeLog(QStringLiteral("parked.csv"), logLines(1200));
    // Held by pointer so that the test can destroy the loader while the receiver lives on. The
    // receiver must not answer by itself here, since its pointer to the loader outlives the
    // loader.
    auto loader = std::make_unique<CsvJobExecutionsLoader>();
    Receiver receiver(loader.get(), false);
    loader->startLoading(path);
    QTRY_COMPARE(receiver.events.size(), 1);
    loader->chunkConsumed();
    QTRY_COMPARE(receiver.chunkCount(), 1);
    loader->chunkConsumed();
    // The second chunk may be on its way; the destructor wakes the worker, waits for it and frees
    // a chunk that was never received.
    loader.reset();
    QCoreApplication::processEvents();
    // Timing decides whether the second chunk got through before the loader went, so one chunk or
    // two are both right. The point is that the destructor returns and that nothing further
    // arrives.
    QVERIFY(receiver.chunkCount() <= 2);
}

void TstCsvJobExecutionsLoader::timeOriginOfAbsoluteTimes_data()
{
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<qint64>("origin");

    // Formats 0 and 1 count from the log's start; 2 (time of day) and 3 (ms since the epoch) are
    // absolute, so their first usable row is where the plots start.
    QTest::newRow("0: elapsed ms")
        << 0 << QByteArray("time;A;B;C\n40;1;2;3\n140;1;2;3\n") << qint64(0);
    // Seconds become milliseconds, so 0.040 reads as 40. The clock form in the next data row,
    // 00:00:00.040, must give the same 40 under the same format number.
    QTest::newRow("1: elapsed seconds")
        << 1 << QByteArray("time;A;B;C\n0.040;1;2;3\n0.140;1;2;3\n") << qint64(0);
    QTest::newRow("1: elapsed clock of an older log")
        << 1 << QByteArray("time;A;B;C\n00:00:00.040;1;2;3\n00:00:00.140;1;2;3\n") << qint64(0);
    // 20 h 15 min 30 s are 72930 seconds, so with the fraction the origin is 72930250 ms after
    // midnight.
    QTest::newRow("2: time of day")
        << 2 << QByteArray("time;A;B;C\n20:15:30.250;1;2;3\n20:15:30.350;1;2;3\n")
        << qint64(((20 * 60 + 15) * 60 + 30) * 1000 + 250);
    QTest::newRow("3: epoch ms") << 3
                                 << QByteArray(
                                        "time;A;B;C\n1765740000000;1;2;3\n1765740000100;1;2;3\n")
                                 << qint64(1765740000000);
    // The first line has three fields instead of four and is skipped, so the origin must come from
    // the second line, 100 ms later.
    QTest::newRow("3: first row cut short")
        << 3 << QByteArray("time;A;B;C\n1765740000000;1;2\n1765740000100;1;2;3\n")
        << qint64(1765740000100);
}

void TstCsvJobExecutionsLoader::timeOriginOfAbsoluteTimes()
{
    QFETCH(int, timeformat);
    QFETCH(QByteArray, lines);
    QFETCH(qint64, origin);
    QByteArray info = TwoJobsInfo;
    // Puts the time format into a copy of the shared side file. The pattern matches the opening
    // tag alone, so one element is added.
    info.replace("<info>", "<info><timeformat>" + QByteArray::number(timeformat) + "</timeformat>");
    // The data tags hold colons and blanks, which do not suit a file name on every platform: "0:
    // elapsed ms" turns into "0__elapsed_ms".
    const QString tag
        = QString::fromLatin1(QTest::currentDataTag())
              .replace(QRegularExpression(QStringLiteral("\\W")), QStringLiteral("_"));
    const QString path = writeLog(QStringLiteral("origin-%1.csv").arg(tag), lines, info);

    CsvJobExecutionsLoader loader;
    Receiver receiver(&loader);
    // Only the data row with the short line contains this text. The warning may be announced for
    // that row alone, since an announced message that does not come fails the test.
    if (lines.contains(";1;2\n"))
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("skipped 1 malformed line")));
    loader.startLoading(path);
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.baseJob.lastExecTime, origin);
    // The first row plotted sits at the origin's distance of 0 for absolute logs.
    QVERIFY(!receiver.jobs.isEmpty());
    // For the absolute formats the first loaded row is itself the origin, so the difference is 0.
    // The elapsed logs all begin at 40 ms and keep that distance from their origin of 0.
    if (timeformat >= 2)
        QCOMPARE(receiver.jobs.first().lastExecTime - receiver.baseJob.lastExecTime, qint64(0));
    else
        QCOMPARE(receiver.jobs.first().lastExecTime, qint64(40));
}

// No window is needed, but the event loop of the core application is: without it the loader's
// signals would not reach the receivers.
QTEST_GUILESS_MAIN(TstCsvJobExecutionsLoader)
#include "tst_csvjobexecutionsloader.moc"
