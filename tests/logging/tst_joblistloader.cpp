// The job history's list loader over real day databases: pages with the resume hand-over across
// several files, the row filter and the fields it fills, files that cannot be read reported as
// errors, cancelling, a cancel followed by a new scan; and the duration and job kind texts.

#include "historydbfixture.h"
#include "logging/joblistloader.h"
#include "logcapture.h"
#include "testfolder.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The receiving end of a loader. It writes each signal as a short text into events, so a test can
// compare the whole order of a scan with one list, and gathers the delivered rows in jobs. With
// autoResume it asks for the next page as soon as it has taken one; without it the scan stays
// parked until the test calls resume. It has to exist before requestScan, or the first signals go
// unrecorded.
class Receiver : public QObject
{
public:
    explicit Receiver(JobListLoader *loader, bool resumeEach = true)
        : m_loader(loader)
        , autoResume(resumeEach)
    {
        // Passing this as the context runs the lambda in the receiver's thread and drops the
        // connection when the receiver is destroyed; the same holds for the connections below.
        connect(loader, &JobListLoader::scanStarted, this,
            [this](int files) { events << QStringLiteral("started %1").arg(files); });
        connect(loader, &JobListLoader::dbOpened, this, [this](const QString &file, int rows) {
            events << QStringLiteral("opened %1:%2").arg(QFileInfo(file).fileName()).arg(rows);
        });
        connect(loader, &JobListLoader::jobsChunk, this,
            [this](QList<JobData> *page, const QString &file) {
                // The size is logged before the page is deleted further down.
                events << QStringLiteral("page %1:%2")
                              .arg(QFileInfo(file).fileName())
                              .arg(page->size());
                jobs += *page;
                // The page arrives as a raw pointer that the receiver owns, so it is deleted once
                // its rows are copied.
                delete page;
                // Resuming comes last, after the page has been taken over, since it lets the
                // loader go on to the next one.
                if (this->autoResume)
                    m_loader->resume();
            });
        connect(loader, &JobListLoader::scanFinished, this, [this](int total) {
            finished = total;
            events << QStringLiteral("finished %1").arg(total);
        });
        connect(loader, &JobListLoader::error, this,
            [this](const QString &message) { events << QStringLiteral("error ") + message; });
    }

    void reset()
    {
        events.clear();
        jobs.clear();
        finished = -1;
    }

    // Derived from the event log: only page events start with "page", the others with "started",
    // "opened", "finished" or "error".
    int pageCount() const
    {
        return int(std::count_if(events.cbegin(), events.cend(),
            [](const QString &e) { return e.startsWith(QLatin1String("page")); }));
    }

    // Not owned. In destroyedWhileParked the loader goes first while the receiver lives on;
    // autoResume is off there, so nothing follows this pointer afterwards.
    JobListLoader *m_loader;
    bool autoResume;
    QStringList events;
    QList<JobData> jobs;
    // -1 means the scan has not finished. It cannot be 0, which is a real total for a scan without
    // jobs.
    int finished = -1;
};

} // namespace

// Each scan test writes its own SQLite day files, runs a loader over them and compares what the
// Receiver recorded. The tests share one folder, so each must pick file names that no other test
// uses, or it would find foreign rows; search makes a folder of its own instead. Signals are
// awaited with the QTRY macros, which keep the event loop turning while they poll.
class TstJobListLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void formatDuration_data();
    void formatDuration();
    void classifyJobKind_data();
    void classifyJobKind();

    void emptyFileList();
    void pagesAcrossDayFiles();
    void pageSizeDefault_data();
    void pageSizeDefault();
    void rowFilterAndFields();
    void callerOfEachRow();
    void unreadableFilesAreReported();
    void cancelMidScan();
    void cancelThenNewScan();
    void destroyedWhileParked();
    void pagesGoOnAfterTheirLastRow();
    void search_data();
    void search();
    void pageQueriesUseStartTimeIndex_data();
    void pageQueriesUseStartTimeIndex();

private:
    QString path(const QString &name) const { return m_folder->filePath(name); }
    // count valid jobs with ids from firstId, started at base + id seconds.
    static void fill(const historytest::DayFile &day, int firstId, int count, qint64 base);
    // Created in initTestCase and released in cleanupTestCase, so the folder's lifetime is the
    // test run and not that of the test object.
    std::unique_ptr<TestFolder> m_folder;
};

void TstJobListLoader::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
}

void TstJobListLoader::cleanupTestCase()
{
    m_folder.reset();
}

// Ids and starts rise together, so newest first means descending ids. With a base of
// 1'000'000'000'000, job 1 starts at 1'000'000'001'000 and ends 1500 ms later.
void TstJobListLoader::fill(const historytest::DayFile &day, int firstId, int count, qint64 base)
{
    // One transaction for all the rows; otherwise SQLite would commit after every insert, which is
    // slow for a hundred rows and more.
    day.db().transaction();
    for (int id = firstId; id < firstId + count; ++id)
        day.addJob(id, QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), base + id * 1000,
            base + id * 1000 + 1500);
    day.db().commit();
}

void TstJobListLoader::formatDuration_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // A negative span is shown as zero, which is what a job with its end before its start gets.
    QTest::newRow("negative") << qint64(-5) << "0ms";
    QTest::newRow("zero") << qint64(0) << "0ms";
    QTest::newRow("999") << qint64(999) << "999ms";
    QTest::newRow("1000") << qint64(1000) << "1s";
    // Milliseconds are cut off, not rounded: 59999 stays at 59s and does not become a minute.
    QTest::newRow("59999") << qint64(59999) << "59s";
    QTest::newRow("60000") << qint64(60000) << "1m 0s";
    QTest::newRow("65000") << qint64(65000) << "1m 5s";
    // Once a larger unit is shown, the smaller ones follow even when they are zero.
    QTest::newRow("hour") << qint64(3600000) << "1h 0m 0s";
    // 3725 seconds are 3600 + 120 + 5, hence 1h 2m 5s.
    QTest::newRow("3725000") << qint64(3725000) << "1h 2m 5s";
    // Hours do not roll over into days: 90061 seconds are 25 hours, 1 minute and 1 second.
    QTest::newRow("days") << qint64(90061000) << "25h 1m 1s";
}

void TstJobListLoader::formatDuration()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    // The leading colons are needed, because the test slot of the same name hides the free
    // function.
    QCOMPARE(::formatDuration(ms), text);
}

void TstJobListLoader::classifyJobKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("STATUS_LESEN") << "STATUS_LESEN"
                                  << "read";
    QTest::newRow("IDENT") << "IDENT"
                           << "unknown";
    // Not each name that sounds like a kind is recognised; without a known keyword the answer is
    // unknown, as for IDENT above.
    QTest::newRow("FS_LOESCHEN") << "FS_LOESCHEN"
                                 << "unknown";
    QTest::newRow("SETZE_WERT") << "SETZE_WERT"
                                << "write";
    QTest::newRow("SPEICHER_PROGRAMMIEREN") << "SPEICHER_PROGRAMMIEREN"
                                            << "write";
    QTest::newRow("DIAGNOSE_ENDE") << "DIAGNOSE_ENDE"
                                   << "diagnostic";
    // Lower case matches as well, and a name that also contains "test" still counts as write, so
    // write is looked for before diagnostic.
    QTest::newRow("test_set") << "test_set"
                              << "write";
    // Holds keywords of two kinds, and read wins over clear.
    QTest::newRow("read before clear") << "READ_AND_CLEAR"
                                       << "read";
    // "reset" holds "set", which the write keywords claim first.
    QTest::newRow("FS_RESET") << "FS_RESET"
                              << "write";
    QTest::newRow("CLEAR_FS") << "CLEAR_FS"
                              << "clear";
    QTest::newRow("DELETE_ADAPTION") << "DELETE_ADAPTION"
                                     << "clear";
    // The keyword may sit inside a longer word; it need not be a part set off by underscores.
    QTest::newRow("SELBSTTEST") << "SELBSTTEST"
                                << "diagnostic";
    QTest::newRow("empty") << ""
                           << "unknown";
}

void TstJobListLoader::classifyJobKind()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QCOMPARE(::classifyJobKind(name), kind);
}

// A scan of no files still sends both its start and its end, so a caller waiting for scanFinished
// is not left hanging.
void TstJobListLoader::emptyFileList()
{
    JobListLoader loader;
    Receiver receiver(&loader);
    loader.requestScan({}, 50);
    QTRY_COMPARE(receiver.finished, 0);
    QCOMPARE(receiver.events, (QStringList{"started 0", "finished 0"}));
}

void TstJobListLoader::pagesAcrossDayFiles()
{
    historytest::DayFile newest(path(QStringLiteral("2026_01_03.db")));
    historytest::DayFile empty(path(QStringLiteral("2026_01_02.db")));
    historytest::DayFile oldest(path(QStringLiteral("2026_01_01.db")));
    // With pages of 50, the 120 jobs give pages of 50, 50 and 20. The 30 jobs of the oldest file
    // make one page and the empty file none, so four pages and 150 jobs in total.
    fill(newest, 1, 120, 1'000'000'000'000);
    // The ids 1 to 30 occur in both files, so an id identifies a job only together with its
    // dbFile.
    fill(oldest, 1, 30, 900'000'000'000);

    JobListLoader loader;
    // No automatic resume, so the test itself decides when each page is taken and can look at the
    // loader in between.
    Receiver receiver(&loader, false);
    loader.requestScan({newest.path(), empty.path(), oldest.path()}, 50);

    const QStringList pages{"page 2026_01_03.db:50", "page 2026_01_03.db:50",
        "page 2026_01_03.db:20", "page 2026_01_01.db:30"};
    for (int i = 0; i < pages.size(); ++i) {
        QTRY_COMPARE(receiver.pageCount(), i + 1);
        // Parked until the page is taken: the next one does not come meanwhile.
        QTRY_VERIFY(loader.isWaitingForResume());
        // Delivers signals that may already be queued, so a page sent too early would show up in
        // the count on the next line.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(receiver.pageCount(), i + 1);
        QCOMPARE(receiver.events.last(), pages.at(i));
        receiver.m_loader->resume();
    }
    QTRY_COMPARE(receiver.finished, 150);
    // A page never mixes files: the 20 left over are sent on their own before the next file is
    // opened. An empty file is still announced, with 0 rows.
    QCOMPARE(receiver.events,
        (QStringList{"started 3", "opened 2026_01_03.db:120", pages.at(0), pages.at(1), pages.at(2),
            "opened 2026_01_02.db:0", "opened 2026_01_01.db:30", pages.at(3), "finished 150"}));
    // Newest first within each file, files in the order given.
    QCOMPARE(receiver.jobs.at(0).id, 120);
    // Index 119 is the last row of the newest file, where its order has reached the lowest id.
    QCOMPARE(receiver.jobs.at(119).id, 1);
    QCOMPARE(receiver.jobs.at(120).id, 30);
    QCOMPARE(receiver.jobs.at(120).dbFile, oldest.path());
    // The loader's end is polled for and not assumed the moment scanFinished arrives.
    QTRY_VERIFY(!loader.isRunning());
}

void TstJobListLoader::pageSizeDefault_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::newRow("0") << 0;
    QTest::newRow("-3") << -3;
}

void TstJobListLoader::pageSizeDefault()
{
    QFETCH(int, pageSize);
    // The data tag in the name gives each table row a fresh file; sharing one would mix in the
    // jobs of the run before.
    historytest::DayFile day(path(QStringLiteral("default_%1.db").arg(QTest::currentDataTag())));
    fill(day, 1, 60, 1'000'000'000'000);
    JobListLoader loader;
    Receiver receiver(&loader);
    loader.requestScan({day.path()}, pageSize);
    QTRY_COMPARE(receiver.finished, 60);
    // Zero and negative sizes both fall back to 50, so the 60 jobs arrive as 50 and 10.
    QCOMPARE(receiver.pageCount(), 2);
    QVERIFY(receiver.events.contains(
        QStringLiteral("page %1:50").arg(QFileInfo(day.path()).fileName())));
}

void TstJobListLoader::rowFilterAndFields()
{
    historytest::DayFile day(path(QStringLiteral("2026_02_01.db")));
    const qint64 start = QDateTime(QDate(2026, 2, 1), QTime(10, 0)).toMSecsSinceEpoch();
    // Each following job starts a second earlier than the one before, which fixes the order of the
    // rows that pass the filter as 5, 6, 9.
    day.addJob(5, QStringLiteral("DME"), QStringLiteral("SETZE_WERT"), start, start + 3725000,
        QStringLiteral("Set value"));
    day.addJob(
        6, QStringLiteral("DME"), QStringLiteral("OPEN_JOB"), start - 1000, 0); // still queued
    // The next three rows must be dropped: one without an ECU, one without a name and one with id
    // 0.
    day.addJob(7, QString(), QStringLiteral("NO_ECU"), start - 2000, start);
    day.addJob(8, QStringLiteral("DME"), QString(), start - 3000, start);
    day.exec(QStringLiteral("INSERT INTO jobs (id, prgName, name, startTime, endTime) VALUES (0, "
                            "'DME', 'ZERO', ?, ?)"),
        {start - 4000, start});
    // Ends four seconds before it starts. The row is kept, and only its duration is held at 0ms.
    day.addJob(9, QStringLiteral("DME"), QStringLiteral("BACKWARDS"), start - 5000, start - 9000);

    JobListLoader loader;
    Receiver receiver(&loader);
    loader.requestScan({day.path()}, 50);
    // Waits for any result and then compares, so a wrong total fails at once with its number
    // instead of running into the timeout.
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.finished, 3);
    // The count announced on opening covers all six rows in the table, while scanFinished counts
    // the three that passed the filter.
    QCOMPARE(receiver.events.at(1), QStringLiteral("opened 2026_02_01.db:6"));
    QCOMPARE(receiver.jobs.size(), 3);

    const JobData &set = receiver.jobs.at(0);
    QCOMPARE(set.id, 5);
    QCOMPARE(set.prgName, QStringLiteral("DME"));
    QCOMPARE(set.name, QStringLiteral("SETZE_WERT"));
    QCOMPARE(set.displayName, QStringLiteral("Set value"));
    // No kind was handed to addJob; the value agrees with what classifyJobKind gives for this
    // name.
    QCOMPARE(set.kind, QStringLiteral("write"));
    QCOMPARE(set.startTime, QDateTime::fromMSecsSinceEpoch(start));
    QCOMPARE(set.endTime, QDateTime::fromMSecsSinceEpoch(start + 3725000));
    QCOMPARE(set.duration, QStringLiteral("1h 2m 5s"));
    QCOMPARE(set.dbFile, day.path());
    // The list loader leaves the data count empty.
    QVERIFY(set.dataCount.isEmpty());

    const JobData &open = receiver.jobs.at(1);
    QCOMPARE(open.id, 6);
    // The stored end of 0 becomes an invalid time and not the start of 1970, which is how a row
    // still open is recognised.
    QVERIFY(!open.endTime.isValid());
    QCOMPARE(open.duration, QStringLiteral("0ms"));

    QCOMPARE(receiver.jobs.at(2).id, 9);
    QCOMPARE(receiver.jobs.at(2).duration, QStringLiteral("0ms"));
}

// A file that keeps callers gives each row its caller; a file written before gives none.
void TstJobListLoader::callerOfEachRow()
{
    historytest::DayFile day(path(QStringLiteral("2026_02_03.db")));
    const qint64 start = QDateTime(QDate(2026, 2, 3), QTime(10, 0)).toMSecsSinceEpoch();
    day.addJob(1, QStringLiteral("DME"), QStringLiteral("STATUS_LESEN"), start, start + 10);
    // Starts 10 ms before job 1 and so comes after it in the list.
    day.addJob(2, QStringLiteral("DME"), QStringLiteral("IDENT"), start - 10, start);
    // addJob is given no caller, so the column is set afterwards, for this row only.
    QVERIFY(day.exec(QStringLiteral("UPDATE jobs SET caller = 'mcp' WHERE id = 2")));
    historytest::DayFile earlier(path(QStringLiteral("2026_02_02.db")));
    // Replaces the table by one that has no caller column. A query naming that column would fail
    // here, so the loader has to do without it for such a file.
    QVERIFY(earlier.exec(QStringLiteral("DROP TABLE jobs")));
    QVERIFY(earlier.exec(
        QStringLiteral("CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name "
                       "TEXT,displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime "
                       "INTEGER,virtualName TEXT)")));
    earlier.addJob(3, QStringLiteral("DME"), QStringLiteral("IDENT"), start - 86400000, start);

    JobListLoader loader;
    Receiver receiver(&loader);
    loader.requestScan({day.path(), earlier.path()}, 50);
    QTRY_VERIFY(receiver.finished >= 0);
    QCOMPARE(receiver.finished, 3);
    QStringList callers;
    for (const JobData &job : receiver.jobs)
        callers << QStringLiteral("%1:%2").arg(job.id).arg(job.caller);
    // The missing column and the unset caller look the same to the receiver: an empty text after
    // the colon.
    QCOMPARE(callers, (QStringList{"1:", "2:mcp", "3:"}));
}

void TstJobListLoader::unreadableFilesAreReported()
{
    historytest::DayFile good(path(QStringLiteral("2026_03_02.db")));
    fill(good, 1, 3, 1'000'000'000'000);
    const QString broken = path(QStringLiteral("2026_03_01.db"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // These bytes are no SQLite header, but SQLite reads the file only with the first query. That
    // is why the error expected below is about counting and not about opening.
    file.write(QByteArray(8192, 'x'));
    file.close();
    const QString missing = path(QStringLiteral("2026_02_28.db"));
    historytest::DayFile noTable(path(QStringLiteral("2026_02_27.db")));
    // A valid database without the jobs table also opens and then fails at the count.
    noTable.exec(QStringLiteral("DROP TABLE jobs"));

    LogCapture log(QStringLiteral("joblistloader"),
        LogCapture::Options{log4cplus::ERROR_LOG_LEVEL, false, true});
    JobListLoader loader;
    Receiver receiver(&loader);
    loader.requestScan({broken, good.path(), missing, noTable.path()}, 50);
    QTRY_VERIFY(receiver.finished >= 0);

    // Each failure is an error, not a day without jobs; the scan goes on past it, and every file
    // counts as read, so the progress reaches its end.
    QCOMPARE(receiver.events.size(), 10);
    // Only the beginning is compared, since the rest of the message is the database's own wording.
    QVERIFY2(
        receiver.events.at(1).startsWith(QStringLiteral("error Failed to count jobs in ") + broken),
        qPrintable(receiver.events.at(1)));
    // The failed file is still reported as opened, with 0 rows, right after its error.
    QCOMPARE(receiver.events.at(2), QStringLiteral("opened 2026_03_01.db:0"));
    QCOMPARE(receiver.events.at(3), QStringLiteral("opened 2026_03_02.db:3"));
    QCOMPARE(receiver.events.at(4), QStringLiteral("page 2026_03_02.db:3"));
    QCOMPARE(receiver.events.at(5),
        QStringLiteral("error Failed to open ") + missing + QStringLiteral(": no such file"));
    QCOMPARE(receiver.events.at(6), QStringLiteral("opened 2026_02_28.db:0"));
    QVERIFY(receiver.events.at(7).startsWith(
        QStringLiteral("error Failed to count jobs in ") + noTable.path()));
    QCOMPARE(receiver.events.at(8), QStringLiteral("opened 2026_02_27.db:0"));
    QCOMPARE(receiver.events.at(9), QStringLiteral("finished 3"));
    // One log line for each of the three errors.
    QCOMPARE(log.lines().size(), 3);
    // SQLite creates a file that does not exist when it opens it for writing, so looking for a
    // missing day must not leave an empty database behind.
    QVERIFY(!QFile::exists(missing));
}

void TstJobListLoader::cancelMidScan()
{
    historytest::DayFile first(path(QStringLiteral("2026_04_02.db")));
    historytest::DayFile second(path(QStringLiteral("2026_04_01.db")));
    fill(first, 1, 120, 1'000'000'000'000);
    fill(second, 1, 10, 1'000'000'000'000);

    JobListLoader loader;
    Receiver receiver(&loader, false);
    loader.requestScan({first.path(), second.path()}, 50);
    QTRY_COMPARE(receiver.pageCount(), 1);
    // The loader is parked after its first page and gets no resume. Cancelling must release it
    // from that wait, or scanFinished would never come.
    loader.cancel();
    QTRY_COMPARE(receiver.finished, 50);
    // The total counts only the page delivered before the cancel, and the second file is not
    // opened at all.
    QCOMPARE(receiver.events,
        (QStringList{
            "started 2", "opened 2026_04_02.db:120", "page 2026_04_02.db:50", "finished 50"}));
}

void TstJobListLoader::cancelThenNewScan()
{
    historytest::DayFile first(path(QStringLiteral("2026_05_02.db")));
    historytest::DayFile second(path(QStringLiteral("2026_05_01.db")));
    fill(first, 1, 120, 1'000'000'000'000);
    fill(second, 1, 70, 1'000'000'000'000);

    JobListLoader loader;
    Receiver receiver(&loader, false);
    loader.requestScan({first.path()}, 50);
    QTRY_COMPARE(receiver.pageCount(), 1);
    loader.cancel();
    // Requested straight after the cancel, without waiting for the first scan to end.
    loader.requestScan({second.path()}, 50);
    // Counted over both scans: the one page of the cancelled scan and the first of the new one.
    QTRY_COMPARE(receiver.pageCount(), 2);
    QTRY_VERIFY(loader.isWaitingForResume());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.pageCount(), 2); // the new scan waits for its own resume
    // This resume belongs to the new scan and lets its second page of 20 jobs through.
    loader.resume();
    QTRY_COMPARE(receiver.pageCount(), 3);
    loader.resume();
    QTRY_COMPARE(receiver.finished, 70);
    // The cancelled scan reports its end before the new one starts, and the total begins again at
    // zero: 70, not 120.
    QCOMPARE(receiver.events,
        (QStringList{"started 1", "opened 2026_05_02.db:120", "page 2026_05_02.db:50",
            "finished 50", "started 1", "opened 2026_05_01.db:70", "page 2026_05_01.db:50",
            "page 2026_05_01.db:20", "finished 70"}));
    QTRY_VERIFY(!loader.isRunning());
}

void TstJobListLoader::destroyedWhileParked()
{
    historytest::DayFile day(path(QStringLiteral("2026_06_01.db")));
    fill(day, 1, 120, 1'000'000'000'000);
    // Held by pointer so that the test can destroy the loader while the receiver is still there.
    auto loader = std::make_unique<JobListLoader>();
    Receiver receiver(loader.get(), false);
    loader->requestScan({day.path()}, 50);
    QTRY_COMPARE(receiver.pageCount(), 1);
    // Resumed and destroyed at once, so the destructor may meet the loader still parked or already
    // reading the next page. It has to come back in either case.
    loader->resume();
    loader.reset();
    QCoreApplication::processEvents();
    // Whether the second page got out depends on how far the loader came, so one or two are both
    // fine. The third must not arrive.
    QVERIFY(receiver.pageCount() <= 2);
}

void TstJobListLoader::pagesGoOnAfterTheirLastRow()
{
    // Many jobs share a start (the pages' boundaries fall among them), and some have none: every
    // job comes once, newest first, ties by the higher id first, the ones without a start last.
    historytest::DayFile day(path(QStringLiteral("2026_07_01.db")));
    day.db().transaction();
    QList<int> expected;
    // The integer division puts up to seven neighbouring ids on one start; ids 7 to 13 all start
    // at 6000. As 25 is no multiple of 7, pages end inside such a group: the first one stops at id
    // 86, in the middle of 84 to 90.
    for (int id = 1; id <= 110; ++id)
        day.addJob(id, QStringLiteral("DME"), QStringLiteral("J"), 5000 + (id / 7) * 1000, 9000);
    // These rows have the highest ids but a NULL start, so ordering by id alone would wrongly put
    // them first.
    for (int id = 111; id <= 117; ++id)
        day.exec(
            QStringLiteral("INSERT INTO jobs (id, prgName, name) VALUES (?, 'DME', 'NOSTART')"),
            {id});
    day.db().commit();
    // Builds the expected order independently of the loader, from the latest start to the earliest
    // and by falling id within each.
    for (int group = 110 / 7; group >= 0; --group) {
        for (int id = 110; id >= 1; --id) {
            if (id / 7 == group)
                expected << id;
        }
    }
    for (int id = 117; id >= 111; --id)
        expected << id;

    JobListLoader loader;
    Receiver receiver(&loader);
    // Taken before the scan, so that the check at the end concerns only the rows read for it.
    const qint64 readBefore = loader.rowsRead();
    loader.requestScan({day.path()}, 25);
    QTRY_COMPARE(receiver.finished, 117);
    QList<int> ids;
    for (const JobData &job : std::as_const(receiver.jobs))
        ids << job.id;
    QCOMPARE(ids, expected);
    QVERIFY(!receiver.jobs.last().startTime.isValid());
    // Each row was read once: the pages go on from the last row instead of reading past rows again.
    QCOMPARE(loader.rowsRead() - readBefore, qint64(117));
}

void TstJobListLoader::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QList<int>>("ids");

    // The ids are listed as the loader should deliver them, the newer day's file first and falling
    // within each file.
    QTest::newRow("all") << QString() << QDate() << QList<int>{6, 5, 4, 3, 2, 1};
    QTest::newRow("name, any case") << QStringLiteral("drehzahl") << QDate() << QList<int>{5, 2};
    // Found by its display name alone; the job's name is STATUS_OEL.
    QTest::newRow("display name") << QStringLiteral("Oil") << QDate() << QList<int>{3};
    QTest::newRow("ECU") << QStringLiteral("EGS") << QDate() << QList<int>{4};
    QTest::newRow("percent is a character") << QStringLiteral("50%") << QDate() << QList<int>{6};
    QTest::newRow("underscore is a character") << QStringLiteral("D_Z") << QDate() << QList<int>{1};
    // A quote is an ordinary character of the search text and finds nothing, as no job contains
    // one.
    QTest::newRow("quote") << QStringLiteral("'") << QDate() << QList<int>{};
    QTest::newRow("day") << QString() << QDate(2026, 8, 2) << QList<int>{6, 5, 4};
    // Both conditions must hold: job 2 has the same name but lies on the day before.
    QTest::newRow("day and name") << QStringLiteral("DREHZAHL") << QDate(2026, 8, 2)
                                  << QList<int>{5};
    // No file belongs to this day, so the scan starts with 0 files and still finishes.
    QTest::newRow("day without a file") << QString() << QDate(2026, 8, 9) << QList<int>{};
}

void TstJobListLoader::search()
{
    QFETCH(QString, text);
    QFETCH(QDate, day);
    QFETCH(QList<int>, ids);

    const qint64 first = QDateTime(QDate(2026, 8, 1), QTime(9, 0)).toMSecsSinceEpoch();
    const qint64 second = QDateTime(QDate(2026, 8, 2), QTime(9, 0)).toMSecsSinceEpoch();
    TestFolder folder; // the same day files for every row of the table
    historytest::DayFile older(folder.filePath(QStringLiteral("2026_08_01.db")));
    older.addJob(1, QStringLiteral("DME"), QStringLiteral("STATUS_D_Z"), first + 1, first + 9);
    older.addJob(2, QStringLiteral("DME"), QStringLiteral("STATUS_DREHZAHL"), first + 2, first + 9);
    older.addJob(3, QStringLiteral("DME"), QStringLiteral("STATUS_OEL"), first + 3, first + 9,
        QStringLiteral("Oil temperature"));
    historytest::DayFile newer(folder.filePath(QStringLiteral("2026_08_02.db")));
    newer.addJob(4, QStringLiteral("EGS"), QStringLiteral("STATUS_GANG"), second + 4, second + 9);
    newer.addJob(
        5, QStringLiteral("DME"), QStringLiteral("STATUS_DREHZAHL"), second + 5, second + 9);
    newer.addJob(6, QStringLiteral("DME"), QStringLiteral("LOAD_50%"), second + 6, second + 9);

    JobListLoader loader;
    Receiver receiver(&loader);
    // Left at its defaults the filter restricts nothing, which is what an empty text and an
    // invalid day stand for in the table.
    JobHistoryFilter filter;
    filter.text = text;
    filter.day = day;
    // A page size of 2 spreads the three jobs of a file over two pages, so the filter must hold on
    // later pages too.
    loader.requestScan({newer.path(), older.path()}, 2, filter);
    QTRY_VERIFY(receiver.finished >= 0);
    QList<int> found;
    for (const JobData &job : std::as_const(receiver.jobs))
        found << job.id;
    QCOMPARE(found, ids);
    // A day's search opens only that day's file.
    if (day.isValid())
        QCOMPARE(receiver.events.first(),
            QStringLiteral("started %1").arg(day == QDate(2026, 8, 2) ? 1 : 0));
}

void TstJobListLoader::pageQueriesUseStartTimeIndex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withDay");
    QTest::addColumn<bool>("nullStarts");
    QTest::addColumn<bool>("afterKey");
    QTest::addColumn<bool>("withCaller");

    QTest::newRow("first page") << QString() << false << false << false << false;
    QTest::newRow("next page") << QString() << false << false << true << false;
    QTest::newRow("next page of a search")
        << QStringLiteral("LESEN") << true << false << true << false;
    // Jobs without a start are fetched by a query of their own, which has to follow the index as
    // well.
    QTest::newRow("without start") << QString() << false << true << false << false;
    QTest::newRow("next without start") << QStringLiteral("x") << false << true << true << false;
    // Asking for the caller must not change the way the table is read.
    QTest::newRow("next page with callers") << QString() << false << false << true << true;
}

void TstJobListLoader::pageQueriesUseStartTimeIndex()
{
    QFETCH(QString, text);
    QFETCH(bool, withDay);
    QFETCH(bool, nullStarts);
    QFETCH(bool, afterKey);
    QFETCH(bool, withCaller);

    historytest::DayFile day(path(QStringLiteral("plan.db")));
    JobHistoryFilter filter;
    filter.text = text;
    if (withDay)
        filter.day = QDate(2026, 1, 1);
    // Only builds the statement and its values; no scan runs and the table needs no rows, because
    // the plan is all that is examined.
    const JobListLoader::PageQuery page
        = JobListLoader::pageQuery(filter, nullStarts, afterKey, 1000, 7, 50, withCaller);
    QSqlQuery plan(day.db());
    QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + page.sql));
    // The values fill the question marks by position, so they must be bound in the order given.
    for (const QVariant &value : page.binds)
        plan.addBindValue(value);
    QVERIFY2(plan.exec(), qPrintable(plan.lastError().text()));
    QStringList steps;
    while (plan.next())
        steps << plan.value(3).toString();
    const QString text2 = steps.join(QLatin1String(" | "));
    // Read along the index, newest first, and stopped at the page's end: no sort of the table.
    QVERIFY2(text2.contains(QLatin1String("USING INDEX idx_jobs_startTime"))
            || text2.contains(QLatin1String("USING COVERING INDEX idx_jobs_startTime")),
        qPrintable(text2));
    // SQLite names a temporary B-tree when it has to sort separately. It would then read all
    // matching rows before giving out the first, for each page anew.
    QVERIFY2(!text2.contains(QLatin1String("TEMP B-TREE")), qPrintable(text2));
    QVERIFY(page.sql.endsWith(QLatin1String("LIMIT ?")));
    // The page size is the last value, matching the LIMIT placeholder that ends the statement.
    QCOMPARE(page.binds.last(), QVariant(50));
}

// The loader needs an event loop for its signals but no window system, so a plain QCoreApplication
// is enough.
QTEST_GUILESS_MAIN(TstJobListLoader)
#include "tst_joblistloader.moc"
