// The job history's executions loader over real day databases: results rebuilt from stored
// definitions and JSON values, chunks of 5000 with the resume hand-over, fewer executions a chunk
// for a job of many results, the failures before and
// after queryStarted, cancelling, a cancel followed by a new request, and the definitions cache.

#include "historydbfixture.h"
#include "logging/jobexecutionsloader.h"
#include "core/jobmetatypes.h"
#include "logging/resultdefinitioncache.h"
#include "testfolder.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Runs JobExecutionsLoader on day databases written by the fixture and checks which signals
// arrive, in what order and with what data. Receiver plays the window's part: it notes signals as
// lines in events, takes over and frees the chunks, and answers the start and each chunk with
// resume() while autoResume is set. With autoResume off the test gives each resume itself and can
// look at the loader while it waits. Results come through the event loop, so tests wait with the
// QTRY macros. They share one folder, so each test uses file names of its own.
class Receiver : public QObject
{
public:
    // The handlers have this object as context, so they run in its thread and end with it. Most
    // tests declare the receiver after the loader, so it goes first; destroyedWhileParked is the
    // case where the loader goes first.
    explicit Receiver(JobExecutionsLoader *loader, bool resumeEach = true)
        : m_loader(loader)
        , autoResume(resumeEach)
    {
        connect(
            loader, &JobExecutionsLoader::queryStarted, this, [this](int rows, const CJob &base) {
                startedRows = rows;
                baseJob = base;
                events << QStringLiteral("started %1").arg(rows);
                // Read when the signal arrives, not when connecting, so a test can switch it on in
                // the middle of a query.
                if (this->autoResume)
                    m_loader->resume();
            });
        // The chunk comes as a plain pointer and belongs to the receiver from here on. Its size is
        // noted and its jobs are copied before the delete.
        connect(loader, &JobExecutionsLoader::chunkReady, this,
            [this](QList<CJob> *chunk, int index, int total) {
                events << QStringLiteral("chunk %1/%2:%3").arg(index).arg(total).arg(chunk->size());
                jobs += *chunk;
                delete chunk;
                if (this->autoResume)
                    m_loader->resume();
            });
        connect(loader, &JobExecutionsLoader::rowsReady, this,
            [this](RecordedRows *chunk, int index, int total) {
                // The same wording as for chunkReady, so tests compare events alike for both kinds
                // of delivery.
                events << QStringLiteral("chunk %1/%2:%3").arg(index).arg(total).arg(chunk->size());
                shape = chunk->shape;
                times.insert(times.end(), chunk->times.cbegin(), chunk->times.cend());
                // The first chunk creates the empty columns; later ones of the same width leave
                // the size alone. Each chunk is then added at the end, so columns[i][n] belongs to
                // times[n] over the whole query.
                columns.resize(chunk->columns.size());
                for (std::size_t i = 0; i < columns.size(); ++i)
                    columns[i].insert(
                        columns[i].end(), chunk->columns[i].cbegin(), chunk->columns[i].cend());
                delete chunk;
                if (this->autoResume)
                    m_loader->resume();
            });
        connect(loader, &JobExecutionsLoader::queryFinished, this, [this](int loaded) {
            // Counts finishes over the receiver's whole life. The finished field holds just the
            // last number, which can't show that two queries have ended.
            ++finishedCount;
            finished = loaded;
            events << QStringLiteral("finished %1").arg(loaded);
        });
        // An error leaves finished alone, so a test can tell an error alone from an error followed
        // by a finish.
        connect(loader, &JobExecutionsLoader::error, this,
            [this](const QString &message) { events << QStringLiteral("error ") + message; });
    }

    // Called between two queries on one receiver. Without it a wait on finished could pass at once
    // on the number of the query before. The column data, baseJob, finishedCount and autoResume
    // stay as they are.
    void reset()
    {
        events.clear();
        jobs.clear();
        finished = -1;
        startedRows = -1;
    }

    JobExecutionsLoader *m_loader;
    bool autoResume;
    QStringList events;
    QList<CJob> jobs;
    // What came by column: the shape, every row's time and every column's numbers.
    CJob shape;
    std::vector<std::int64_t> times;
    std::vector<std::vector<double>> columns;
    CJob baseJob;
    int startedRows = -1;
    // -1 means no finish has come yet; 0 is a real answer, sent by a query that ended without
    // delivering a row.
    int finished = -1;
    int finishedCount = 0;
};

} // namespace

class TstJobExecutionsLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void resultsFromDefinitionsAndValues();
    void rowsByColumn();
    void chunksWithHandOver();
    void chunksSizedByTheirNumbers_data();
    void chunksSizedByTheirNumbers();
    void sameJobIdInTwoFiles();
    void failuresBeforeStart_data();
    void failuresBeforeStart();
    void brokenFileIsReported();
    void failureAfterStartStillFinishes();
    void cancelAfterChunk();
    void cancelThenNewRequest();
    void missingDefinitionsAreNotCachedForEver();
    void destroyedWhileParked();

private:
    QString dayPath(const QString &name) const { return m_folder->filePath(name); }
    std::unique_ptr<TestFolder> m_folder;
};

void TstJobExecutionsLoader::initTestCase()
{
    registerJobMetaTypes();
    m_folder = std::make_unique<TestFolder>();
}

void TstJobExecutionsLoader::cleanupTestCase()
{
    m_folder.reset();
}

void TstJobExecutionsLoader::init()
{
    // The cache is one object for the whole process, so definitions read by one test would
    // otherwise still be there for the next.
    ResultDefinitionCache::instance().clear();
}

// Five stored rows, of which two can't be used. The start announces the 5 stored rows, while the
// chunk and the finish count the 3 that became jobs.
void TstJobExecutionsLoader::resultsFromDefinitionsAndValues()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_01_02.db")));
    day.addJob(3, QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), 5000, 9000,
        QStringLiteral("Status"), QStringLiteral("V_STATUS"));
    // Positions 0 and 2 only: position 1 has an empty name and unit.
    day.addDefinition(3, 0, QStringLiteral("STAT_A"), QStringLiteral("V"));
    day.addDefinition(3, 2, QStringLiteral("STAT_C"), QStringLiteral("rpm"));
    day.addExecution(3, 1, 5100, "[1234.56, 7, 8, 99]"); // longer than the definitions
    day.addExecution(3, 2, 5200, "{\"a\": 1}"); // not an array: dropped
    day.addExecution(3, 3, 5300, "[2.5]"); // shorter
    day.addExecution(3, 4, 5400, "[\"OKAY\", null, 3]"); // text and null count as 0
    day.addExecution(3, 5, 5500, "not json");

    JobExecutionsLoader loader;
    Receiver receiver(&loader);
    // Announced before the request because the warning comes while the query runs. QtTest also
    // fails the test if an announced message never appears, so this checks the warning itself.
    QTest::ignoreMessage(QtWarningMsg, "Invalid JSON for jobNum 2");
    QTest::ignoreMessage(QtWarningMsg, "Invalid JSON for jobNum 5");
    loader.requestQuery(3, day.path());
    QTRY_VERIFY(receiver.finished >= 0);

    QCOMPARE(receiver.events, (QStringList{"started 5", "chunk 0/1:3", "finished 3"}));
    QCOMPARE(receiver.baseJob.ecuName, std::string("DME"));
    QCOMPARE(receiver.baseJob.jobName, std::string("STATUS_LESEN"));
    QCOMPARE(receiver.baseJob.displayName, std::string("Status"));
    QCOMPARE(receiver.baseJob.virtualName, std::string("V_STATUS"));
    // The base job carries the start time of the jobs row, 5000; each delivered job carries the
    // time of its own execution, such as 5100 below.
    QCOMPARE(receiver.baseJob.lastExecTime, qint64(5000));
    QCOMPARE(receiver.baseJob.getResultCount(), 0);

    const CJob &first = receiver.jobs.at(0);
    QCOMPARE(first.lastExecTime, qint64(5100));
    QCOMPARE(first.virtualName, std::string("V_STATUS"));
    // Three results because the highest defined position is 2, although just two positions are
    // defined. The fourth value, 99, has no position and is dropped.
    QCOMPARE(first.getResultCount(), 3);
    QCOMPARE(first.resultAt(0).name, std::string("STAT_A"));
    QCOMPARE(first.resultAt(0).unit, std::string("V"));
    QCOMPARE(first.resultAt(0).format, int(CJobResult::FormatReal));
    QCOMPARE(first.resultAt(0).realValue, 1234.56);
    // The text is made from the number in exponent form with six decimals: 1234.56 is 1.234560
    // times 10 to the power 3.
    QCOMPARE(first.resultAt(0).text, QStringLiteral("1.234560E+03"));
    QCOMPARE(first.resultAt(1).name, std::string());
    QCOMPARE(first.resultAt(1).realValue, 7.0);
    QCOMPARE(first.resultAt(2).name, std::string("STAT_C"));

    // Index 1 is jobNum 3, since jobNum 2 was dropped. Its array holds one value, so the job has
    // one result; delivery by column would fill up to three.
    QCOMPARE(receiver.jobs.at(1).getResultCount(), 1);
    QCOMPARE(receiver.jobs.at(2).resultAt(0).realValue, 0.0);
    QCOMPARE(receiver.jobs.at(2).resultAt(1).realValue, 0.0);
    QCOMPARE(receiver.jobs.at(2).resultAt(2).realValue, 3.0);
}

// By column every row carries every defined result: a value the row does not hold, or holds as
// text or null, is 0; rows that are no array are left out as before.
void TstJobExecutionsLoader::rowsByColumn()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_01_12.db")));
    day.addJob(3, QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), 5000, 9000);
    day.addDefinition(3, 0, QStringLiteral("STAT_A"), QStringLiteral("V"));
    day.addDefinition(3, 2, QStringLiteral("STAT_C"), QStringLiteral("rpm"));
    day.addExecution(3, 1, 5100, "[1234.56, 7, 8, 99]");
    day.addExecution(3, 2, 5200, "{\"a\": 1}");
    // Blanks around the array and an exponent are valid JSON; -2.5e-1 has to arrive as -0.25.
    day.addExecution(3, 3, 5300, " [ -2.5e-1 ] ");
    day.addExecution(3, 4, 5400, "[\"OKAY\", null, 3]");
    // JSON allows no leading zero, so this row is dropped although it looks like an array of one
    // number.
    day.addExecution(3, 5, 5500, "[01]");

    JobExecutionsLoader loader;
    // Set before the request; from then on data comes through rowsReady, and jobs stays empty.
    loader.setRowsByColumn(true);
    Receiver receiver(&loader);
    QTest::ignoreMessage(QtWarningMsg, "Invalid JSON for jobNum 2");
    QTest::ignoreMessage(QtWarningMsg, "Invalid JSON for jobNum 5");
    loader.requestQuery(3, day.path());
    QTRY_VERIFY(receiver.finished >= 0);

    QCOMPARE(receiver.events, (QStringList{"started 5", "chunk 0/1:3", "finished 3"}));
    QVERIFY(receiver.jobs.isEmpty());
    QCOMPARE(receiver.shape.jobName, std::string("STATUS_LESEN"));
    QCOMPARE(receiver.shape.getResultCount(), 3);
    QCOMPARE(receiver.shape.resultAt(0).name, std::string("STAT_A"));
    QCOMPARE(receiver.shape.resultAt(0).unit, std::string("V"));
    QCOMPARE(receiver.shape.resultAt(2).name, std::string("STAT_C"));
    QCOMPARE(receiver.shape.resultAt(2).format, int(CJobResult::FormatReal));
    // 5200 and 5500 are missing because a dropped row leaves no time behind either, which keeps
    // times and columns the same length.
    QCOMPARE(receiver.times, (std::vector<std::int64_t>{5100, 5300, 5400}));
    // One inner list per position, each with the rows of 5100, 5300 and 5400. The last row,
    // "OKAY", null and 3, gives the final entries 0, 0 and 3. Position 1 has no definition but
    // keeps its column, so the later positions don't shift.
    QCOMPARE(receiver.columns,
        (std::vector<std::vector<double>>{
            {1234.56, -0.25, 0.0}, {7.0, 0.0, 0.0}, {8.0, 0.0, 3.0}}));
}

void TstJobExecutionsLoader::chunksWithHandOver()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_01_03.db")));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("RPM"), 1, 2);
    day.addDefinition(1, 0, QStringLiteral("N"), QStringLiteral("rpm"));
    day.addDefinition(1, 1, QStringLiteral("HALF"), QString());
    day.addExecutions(1, 12000);

    JobExecutionsLoader loader;
    // No automatic resume: the test must see that nothing moves until it asks.
    Receiver receiver(&loader, false);
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events, QStringList{"started 12000"});
    // The start signal can be handled before the worker has reached its wait, so the waiting is
    // checked with a retry. Posted events are then delivered, and still just one event shows that
    // no chunk was sent unasked.
    QTRY_VERIFY(loader.isWaitingForResume());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.events.size(), 1);

    // 12000 rows in chunks of 5000 leave 2000 for the third.
    const QStringList chunks{"chunk 0/3:5000", "chunk 1/3:5000", "chunk 2/3:2000"};
    for (int i = 0; i < chunks.size(); ++i) {
        loader.resume();
        // The start plus i + 1 chunks: after the first resume there are 2 events.
        QTRY_COMPARE(receiver.events.size(), i + 2);
        QCOMPARE(receiver.events.last(), chunks.at(i));
    }
    QTRY_VERIFY(loader.isWaitingForResume());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.finished, -1); // still parked after the last chunk
    // The last chunk needs its resume too; the finish comes after it.
    loader.resume();
    QTRY_COMPARE(receiver.finished, 12000);
    QTRY_VERIFY(!loader.isRunning());

    // Ordered by jobNum, values from the JSON.
    QCOMPARE(receiver.jobs.at(4999).lastExecTime, qint64(5000) * 1000);
    QCOMPARE(receiver.jobs.at(11999).resultAt(1).realValue, 6000.0);
}

void TstJobExecutionsLoader::chunksSizedByTheirNumbers_data()
{
    QTest::addColumn<int>("results");
    QTest::addColumn<int>("executions");
    QTest::addColumn<int>("chunkRows");
    // 6000 executions are more than one chunk holds, so both the full size of 5000 and a rest of
    // 1000 are seen.
    QTest::newRow("4 results: 5000 executions a chunk") << 4 << 6000 << 5000;
    // The division rounds down, so a chunk of that many rows stays within DefaultChunkCells.
    QTest::newRow("144 results: fewer executions a chunk")
        << 144 << 300 << int(JobExecutionsLoader::DefaultChunkCells / 144);
}

// What taking a chunk costs the plots grows with its numbers: a job of many results comes in
// chunks of fewer executions, each with about as many numbers as one of a job of few.
void TstJobExecutionsLoader::chunksSizedByTheirNumbers()
{
    QFETCH(int, results);
    QFETCH(int, executions);
    QFETCH(int, chunkRows);
    // The number of results goes into the file name, 04 or 144, so each data row has its own file
    // and neither meets the 2026_05_01 and 2026_05_02 of the cancel tests.
    historytest::DayFile day(
        dayPath(QStringLiteral("2026_05_%1.db").arg(results, 2, 10, QLatin1Char('0'))));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("WIDE"), 1, 2);
    for (int i = 0; i < results; ++i)
        day.addDefinition(1, i, QStringLiteral("R%1").arg(i), QString());
    day.addExecutions(1, executions);

    JobExecutionsLoader loader;
    loader.setRowsByColumn(true);
    // Counted before the receiver takes (and frees) each chunk.
    QList<qint64> cells;
    // Qt serves connections in the order they were made. This one must stay ahead of the Receiver
    // below, whose handler deletes the chunk; the other way round it would read freed memory.
    connect(
        &loader, &JobExecutionsLoader::rowsReady, this, [&cells](RecordedRows *chunk, int, int) {
            qint64 numbers = 0;
            for (const std::vector<double> &column : chunk->columns)
                numbers += qint64(column.size());
            cells << numbers;
        });
    Receiver receiver(&loader);
    loader.requestQuery(1, day.path());
    // Longer than the default wait, as the wide job has many values to store, read and parse.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.finished, executions, 30000);

    // Rounds up: 6000 executions at 5000 a chunk give (6000 + 4999) / 5000 = 2.
    const int chunks = (executions + chunkRows - 1) / chunkRows;
    QCOMPARE(cells.size(), chunks);
    for (int i = 0; i < chunks; ++i) {
        // Full chunks up to the last, which takes the rest: the smaller of 5000 and 6000 - 5000 is
        // 1000.
        const int rows = std::min(chunkRows, executions - i * chunkRows);
        // Event 0 is the start, so chunk i is event i + 1.
        QCOMPARE(receiver.events.at(i + 1),
            QStringLiteral("chunk %1/%2:%3").arg(i).arg(chunks).arg(rows));
        QCOMPARE(cells.at(i), qint64(rows) * results);
        QVERIFY(cells.at(i) <= JobExecutionsLoader::DefaultChunkCells);
    }
}

// Both files use job id 7 with different definitions. A cache that went by the id alone would
// label Tuesday's value "MONDAY".
void TstJobExecutionsLoader::sameJobIdInTwoFiles()
{
    historytest::DayFile monday(dayPath(QStringLiteral("2026_02_02.db")));
    historytest::DayFile tuesday(dayPath(QStringLiteral("2026_02_03.db")));
    monday.addJob(7, QStringLiteral("DME"), QStringLiteral("A_LESEN"), 1, 2);
    monday.addDefinition(7, 0, QStringLiteral("MONDAY"), QString());
    monday.addExecution(7, 1, 10, "[1]");
    tuesday.addJob(7, QStringLiteral("EGS"), QStringLiteral("B_LESEN"), 1, 2);
    tuesday.addDefinition(7, 0, QStringLiteral("TUESDAY"), QString());
    tuesday.addExecution(7, 1, 10, "[2]");

    JobExecutionsLoader loader;
    Receiver receiver(&loader);
    loader.requestQuery(7, monday.path());
    // Asked for while the first request may still be running: it has to wait its turn, not replace
    // the first, so two finishes are expected.
    loader.requestQuery(7, tuesday.path());
    QTRY_COMPARE(receiver.finishedCount, 2);
    QCOMPARE(receiver.jobs.size(), 2);
    QCOMPARE(receiver.jobs.at(0).resultAt(0).name, std::string("MONDAY"));
    QCOMPARE(receiver.jobs.at(1).resultAt(0).name, std::string("TUESDAY"));
    QCOMPARE(receiver.jobs.at(1).ecuName, std::string("EGS"));
}

void TstJobExecutionsLoader::failuresBeforeStart_data()
{
    QTest::addColumn<int>("jobId");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("warning");

    // Id 99 is in no row of the file, id 2 has an execution but no definitions, and id 3 has a
    // definition but no executions.
    QTest::newRow("unknown id") << 99 << "jobId 99 not found"
                                << "JobExecutionsLoader: jobId 99 not found";
    QTest::newRow("no definitions") << 2 << "No definitions for jobId 2"
                                    << "JobExecutionsLoader: No definitions for jobId 2";
    QTest::newRow("no executions") << 3 << "No executions for jobId 3" << QString();
}

void TstJobExecutionsLoader::failuresBeforeStart()
{
    QFETCH(int, jobId);
    QFETCH(QString, message);
    QFETCH(QString, warning);

    // The function runs once for each data row; the static counter gives each run a new file, from
    // 2026_03_01.db on, where ids 2 and 3 can be added afresh.
    static int files = 0;
    historytest::DayFile day(
        dayPath(QStringLiteral("2026_03_%1.db").arg(++files, 2, 10, QLatin1Char('0'))));
    day.addJob(2, QStringLiteral("DME"), QStringLiteral("NO_DEFS"), 1, 2);
    day.addExecution(2, 1, 10, "[1]");
    day.addJob(3, QStringLiteral("DME"), QStringLiteral("NO_EXECS"), 1, 2);
    day.addDefinition(3, 0, QStringLiteral("X"), QString());

    JobExecutionsLoader loader;
    Receiver receiver(&loader);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    loader.requestQuery(jobId, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    // Waits for the worker to end before the events are compared.
    QTRY_VERIFY(!loader.isRunning());
    // Nothing started, so nothing has to be finished.
    QCOMPARE(receiver.events, QStringList{QStringLiteral("error ") + message});
}

void TstJobExecutionsLoader::brokenFileIsReported()
{
    const QString broken = dayPath(QStringLiteral("2026_04_01.db"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // SQLite opens a file without looking at its content, so the fault shows at the first
    // statement, not at opening. That is why this file gives "Failed to read" and the missing one
    // "Failed to open".
    file.write(QByteArray(8192, 'x'));
    file.close();
    const QString missing = dayPath(QStringLiteral("2026_04_02.db"));

    JobExecutionsLoader loader;
    Receiver receiver(&loader);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot read jobId 1")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Failed to open database:.*2026_04_02")));
    loader.requestQuery(1, broken);
    loader.requestQuery(1, missing);
    // One error for each request: the failure of the first must not keep the second from being
    // served.
    QTRY_COMPARE(receiver.events.size(), 2);
    QTRY_VERIFY(!loader.isRunning());
    // The driver's reason, not a missing job.
    QVERIFY2(receiver.events.at(0).startsWith(QLatin1String("error Failed to read jobId 1: ")),
        qPrintable(receiver.events.at(0)));
    QVERIFY(receiver.events.at(1).contains(QLatin1String("no such file")));
    // Reading never creates a day file.
    QVERIFY(!QFile::exists(missing));
}

void TstJobExecutionsLoader::failureAfterStartStillFinishes()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_04_03.db")));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("RPM"), 1, 2);
    day.addDefinition(1, 0, QStringLiteral("N"), QString());
    day.addExecutions(1, 10);

    JobExecutionsLoader loader;
    // Holds the query between its start and its first read, the gap in which the table is dropped.
    Receiver receiver(&loader, false);
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    // The table goes away while the window builds its plots.
    QVERIFY(day.exec(QStringLiteral("DROP TABLE job_executions")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("JobExecutionsLoader: Query error:")));
    loader.resume();
    // Once a start has been announced a finish must follow, even after an error; a window waiting
    // for it would otherwise never end its loading. 0 because no row was delivered.
    QTRY_COMPARE(receiver.finished, 0);
    QCOMPARE(receiver.events.size(), 3);
    QVERIFY(receiver.events.at(1).startsWith(QLatin1String("error ")));
    QCOMPARE(receiver.events.at(2), QStringLiteral("finished 0"));
}

void TstJobExecutionsLoader::cancelAfterChunk()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_05_01.db")));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("RPM"), 1, 2);
    day.addDefinition(1, 0, QStringLiteral("N"), QString());
    day.addExecutions(1, 12000);

    JobExecutionsLoader loader;
    Receiver receiver(&loader, false);
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.resume();
    QTRY_COMPARE(receiver.events.size(), 2);
    // Cancelled while waiting after the first chunk: the finish reports the 5000 rows already
    // handed over, not the 12000 announced.
    loader.cancel();
    QTRY_COMPARE(receiver.finished, 5000);
    QCOMPARE(receiver.events, (QStringList{"started 12000", "chunk 0/3:5000", "finished 5000"}));

    receiver.reset();
    // The same loader takes a new request after a cancel. This time the cancel comes before the
    // first chunk, so the finish reports 0.
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.cancel();
    QTRY_COMPARE(receiver.finished, 0);
    QCOMPARE(receiver.events, (QStringList{"started 12000", "finished 0"}));
}

void TstJobExecutionsLoader::cancelThenNewRequest()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_05_02.db")));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("RPM"), 1, 2);
    day.addDefinition(1, 0, QStringLiteral("N"), QString());
    day.addExecutions(1, 6000);
    day.addJob(2, QStringLiteral("DME"), QStringLiteral("TEMP"), 1, 2);
    day.addDefinition(2, 0, QStringLiteral("T"), QString());
    day.addExecutions(2, 10);

    JobExecutionsLoader loader;
    Receiver receiver(&loader, false);
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);

    // The window drops the running query and asks for another at once; the first must end and
    // the second must run to its end with its own hand-over.
    loader.cancel();
    loader.requestQuery(2, day.path());
    QTRY_COMPARE(receiver.events.size(), 3);
    QCOMPARE(receiver.events, (QStringList{"started 6000", "finished 0", "started 10"}));
    // This resume belongs to the second query's start, and the next one to its single chunk. A
    // leftover of the cancelled query using one up would upset the count of events.
    loader.resume();
    QTRY_COMPARE(receiver.events.size(), 4);
    loader.resume();
    QTRY_COMPARE(receiver.finished, 10);
    QCOMPARE(receiver.events.mid(3), (QStringList{"chunk 0/1:10", "finished 10"}));

    // The same while the first query waits after a chunk, with a stray resume in between.
    receiver.reset();
    loader.requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    loader.resume();
    QTRY_COMPARE(receiver.events.size(), 2);
    // Now the first query has delivered 5000 of its 6000 rows, so its finish says 5000 before the
    // second one starts.
    loader.cancel();
    loader.requestQuery(2, day.path());
    QTRY_COMPARE(receiver.events.size(), 4);
    QCOMPARE(receiver.events,
        (QStringList{"started 6000", "chunk 0/2:5000", "finished 5000", "started 10"}));
    QTRY_VERIFY(loader.isWaitingForResume());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.events.size(), 4); // the second query waits for its own resume
    // From here the receiver answers by itself, but just for signals still to come. The start was
    // handled before the switch, so its resume is given by hand on the next line.
    receiver.autoResume = true;
    loader.resume();
    QTRY_COMPARE(receiver.finished, 10);
    QTRY_VERIFY(!loader.isRunning());
}

void TstJobExecutionsLoader::missingDefinitionsAreNotCachedForEver()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_06_01.db")));
    day.addJob(4, QStringLiteral("DME"), QStringLiteral("EARLY"), 1, 0);
    day.addExecution(4, 1, 10, "[5]");

    JobExecutionsLoader loader;
    Receiver receiver(&loader);
    // Announced once, for the first request; the later ones are expected to find definitions.
    QTest::ignoreMessage(QtWarningMsg, "JobExecutionsLoader: No definitions for jobId 4");
    loader.requestQuery(4, day.path());
    // Must be over before the definition is added, or the first request could already find it.
    QTRY_COMPARE(receiver.events.size(), 1);

    // The writer stores the definitions later; the next look finds them.
    day.addDefinition(4, 0, QStringLiteral("LATE"), QString());
    receiver.reset();
    loader.requestQuery(4, day.path());
    QTRY_COMPARE(receiver.finished, 1);
    QCOMPARE(receiver.jobs.at(0).resultAt(0).name, std::string("LATE"));

    // Once found they come from the cache, even when the file changes afterwards.
    day.exec(QStringLiteral("UPDATE result_definitions SET name = 'CHANGED' WHERE jobId = 4"));
    receiver.reset();
    loader.requestQuery(4, day.path());
    QTRY_COMPARE(receiver.finished, 1);
    // Still the name from before the UPDATE, which shows that the file's definitions weren't read
    // again.
    QCOMPARE(receiver.jobs.at(0).resultAt(0).name, std::string("LATE"));
}

void TstJobExecutionsLoader::destroyedWhileParked()
{
    historytest::DayFile day(dayPath(QStringLiteral("2026_07_01.db")));
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("RPM"), 1, 2);
    day.addDefinition(1, 0, QStringLiteral("N"), QString());
    day.addExecutions(1, 6000);

    // Held by pointer so the test can choose the moment it goes, while the receiver lives on.
    auto loader = std::make_unique<JobExecutionsLoader>();
    // The receiver keeps the bare pointer after the loader is gone. With autoResume off it doesn't
    // use it, even if a late event is handled.
    Receiver receiver(loader.get(), false);
    loader->requestQuery(1, day.path());
    QTRY_COMPARE(receiver.events.size(), 1);
    loader->resume();
    // Gone while the chunk is on its way or the worker is parked: the destructor wakes it, waits
    // and the undelivered chunk is freed.
    loader.reset();
    // Handles what is still queued for the receiver, so a chunk that was freed but still delivered
    // would be touched here.
    QCoreApplication::processEvents();
    // The start and at most one chunk: whether that chunk arrived before the loader went depends
    // on timing, so both counts are right.
    QVERIFY(receiver.events.size() <= 2);
}

QTEST_GUILESS_MAIN(TstJobExecutionsLoader)
#include "tst_jobexecutionsloader.moc"
