// The job history window over real day databases in a test folder: the progress texts, the cards
// newest day first, a card press that feeds every stored execution to the plots and hands the
// analysis host to the multiple-document area (twice for two presses), the host's player of the
// run, a failed query shown in the label, the pending host going with the window, and chunks that
// arrive after their window left.

#include "core/jobmetatypes.h"
#include "eventdrain.h"
#include "historydbfixture.h"
#include "logcapture.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/joblistloader.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/logplayerbar.h"
#include "logging/ui/logtimeline.h"
#include "recordingplots.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString settledText(const JobHistoryWindow &window)
{
    return window.progressLabel()->text();
}

int rows(const JobHistoryWindow &window)
{
    return window.jobModel()->rowCount();
}

QModelIndex card(const JobHistoryWindow &window, int row)
{
    return window.jobModel()->index(row, 0);
}

// Asks for page after page, as a list scrolled to its end does, until the history is all listed.
bool listAll(const JobHistoryWindow &window)
{
    JobHistoryModel *model = window.jobModel();
    return QTest::qWaitFor([model] {
        if (model->canFetchMore(QModelIndex()))
            model->fetchMore(QModelIndex());
        return model->isFinished();
    });
}

} // namespace

class TstJobHistoryWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void labelTextsWithoutDatabases();
    void progressTexts_data();
    void progressTexts();
    void newestDayFirst();
    void firstScreenReadsOnePage();
    void compactingAnEarlierDayFileKeepsItsCards();
    void searchListsAnew();
    void unreadableDayIsShownOnItsLine();
    void pressOpensAnalysisWindowPerPress();
    void storedRunHostPlaysTheRun();
    void failedQueryIsShown_data();
    void failedQueryIsShown();
    void unreadableValuesOpenNoWindow();
    void pendingHostGoesWithWindow();
    void chunkAfterWindowClosed();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstJobHistoryWindow::initTestCase()
{
    registerJobMetaTypes();
    JobData::registerMetaType();
}

void TstJobHistoryWindow::init()
{
    m_folder = std::make_unique<TestFolder>();
    SessionDatabase::setFolder(m_folder->path());
}

void TstJobHistoryWindow::cleanup()
{
    SessionDatabase::setFolder(QString());
    m_folder.reset();
}

void TstJobHistoryWindow::labelTextsWithoutDatabases()
{
    // A file that is not a day database, and a folder named like one, are not listed.
    m_folder->write(QStringLiteral("notes.txt"), "x");
    QDir(m_folder->path()).mkpath(QStringLiteral("2025_01_03.db"));
    QVERIFY(JobHistoryWindow::getDbFiles(m_folder->path()).isEmpty());

    JobHistoryWindow window(nullptr);
    QCOMPARE(settledText(window), QStringLiteral("Scanning..."));
    QTRY_COMPARE(settledText(window), QStringLiteral("0 jobs loaded"));
    QCOMPARE(rows(window), 0);
    QCOMPARE(window.jobList()->objectName(), QStringLiteral("jobListWidget"));
}

void TstJobHistoryWindow::progressTexts_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("text");

    QTest::newRow("started") << 0 << 0 << 0 << QStringLiteral("Reading 0/0 databases");
    QTest::newRow("three files, one read")
        << 3 << 1 << 120 << QStringLiteral("Reading 1/3 databases \u2014 120 jobs loaded");
}

void TstJobHistoryWindow::progressTexts()
{
    QFETCH(int, total);
    QFETCH(int, opened);
    QFETCH(int, jobs);
    QFETCH(QString, text);

    JobHistoryWindow window(nullptr);
    QTRY_COMPARE(settledText(window), QStringLiteral("0 jobs loaded"));
    window.onListScanStarted(total);
    if (opened == 0 && jobs == 0) {
        QCOMPARE(settledText(window), text);
        return;
    }
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        for (int id = 1; id <= jobs; ++id)
            day.addJob(id, QStringLiteral("MSD80"), QStringLiteral("J"), 1000 + id, 2000);
    }
    window.jobModel()->scan(JobHistoryWindow::getDbFiles(m_folder->path()), {}, jobs);
    QTRY_COMPARE(rows(window), jobs);
    window.onListScanStarted(total);
    for (int i = 0; i < opened; ++i)
        window.onListDbOpened(QStringLiteral("x.db"), 0);
    window.onListRowsInserted();
    // Label updates closer than 100 ms to the last one are skipped: ask until one gets through.
    QTRY_COMPARE(([&window] {
        window.updateProgressLabel();
        return settledText(window);
    }()),
        text);
}

void TstJobHistoryWindow::newestDayFirst()
{
    {
        historytest::DayFile older(m_folder->filePath(QStringLiteral("2025_01_01.db")));
        historytest::DayFile newer(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        for (int id = 1; id <= 60; ++id) {
            older.addJob(id, QStringLiteral("MSD80"), QStringLiteral("OLD_%1").arg(id),
                1735732800000 + id, 1735732900000);
            newer.addJob(id, QStringLiteral("MSD80"), QStringLiteral("NEW_%1").arg(id),
                1735819200000 + id, 1735819300000);
        }
    }
    QCOMPARE(JobHistoryWindow::getDbFiles(m_folder->path()),
        (QStringList{m_folder->filePath(QStringLiteral("2025_01_02.db")),
            m_folder->filePath(QStringLiteral("2025_01_01.db"))}));

    JobHistoryWindow window(nullptr);
    QVERIFY(listAll(window));
    QTRY_COMPARE(settledText(window), QStringLiteral("120 jobs loaded"));
    QCOMPARE(rows(window), 120);
    for (int row = 0; row < 120; ++row) {
        const JobData job = card(window, row).data(Qt::UserRole).value<JobData>();
        QVERIFY2(job.name.startsWith(row < 60 ? QLatin1String("NEW_") : QLatin1String("OLD_")),
            qPrintable(job.name));
        QVERIFY(job.dbFile.endsWith(
            row < 60 ? QLatin1String("2025_01_02.db") : QLatin1String("2025_01_01.db")));
        QVERIFY(card(window, row).data(Qt::DisplayRole).toString().isEmpty());
    }
}

void TstJobHistoryWindow::firstScreenReadsOnePage()
{
    // Four days of 1000 jobs each: the window shows its first screen from one page of rows,
    // read with a LIMIT, and reads more only as the list scrolls to its end.
    const int days = 4;
    const int perDay = 1000;
    for (int d = 0; d < days; ++d) {
        const QDate date(2025, 3, 1 + d);
        historytest::DayFile day(m_folder->filePath(SessionDatabase::fileName(date)));
        const qint64 base = date.startOfDay().toMSecsSinceEpoch();
        day.db().transaction();
        for (int id = 1; id <= perDay; ++id)
            day.addJob(id, QStringLiteral("MSD80"), QStringLiteral("STATUS_%1").arg(id),
                base + id * 1000, base + id * 1000 + 500);
        day.db().commit();
    }
    JobHistoryWindow window(nullptr);
    window.resize(JobHistoryWindow::PreferredSize);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    JobHistoryModel *model = window.jobModel();
    JobListLoader *loader = model->loader();
    // Settled: the page is listed and the loader waits for the list to ask for more.
    QTRY_COMPARE(rows(window), JobHistoryModel::DefaultPageSize);
    QTRY_VERIFY(loader->isWaitingForResume());
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(rows(window), JobHistoryModel::DefaultPageSize);
    QCOMPARE(model->rowsRequested(), JobHistoryModel::DefaultPageSize);
    QCOMPARE(loader->rowsRead(), qint64(JobHistoryModel::DefaultPageSize));
    // The newest first: the last job of the last day.
    QCOMPARE(card(window, 0).data(Qt::UserRole).value<JobData>().name,
        QStringLiteral("STATUS_%1").arg(perDay));
    QVERIFY(window.jobList()->visualRect(card(window, 0)).isValid());

    // Scrolled to the end, the list asks for the next page, and only for that.
    QScrollBar *bar = window.jobList()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QTRY_COMPARE(rows(window), 2 * JobHistoryModel::DefaultPageSize);
    QTRY_VERIFY(loader->isWaitingForResume());
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(model->rowsRequested(), 2 * JobHistoryModel::DefaultPageSize);
    QCOMPARE(loader->rowsRead(), qint64(2 * JobHistoryModel::DefaultPageSize));
    const JobData last = card(window, rows(window) - 1).data(Qt::UserRole).value<JobData>();
    QCOMPARE(last.name,
        QStringLiteral("STATUS_%1").arg(perDay - 2 * JobHistoryModel::DefaultPageSize + 1));

    // Scrolling on lists the days one after another, each job once, in pages that grow with the
    // list: a few hand-overs for the whole, not one per screen.
    QSignalSpy pages(loader, &JobListLoader::jobsChunk);
    QVERIFY(QTest::qWaitFor(
        [&] {
            bar->setValue(bar->maximum());
            return model->isFinished();
        },
        morvatest::waitBound(60000)));
    QCOMPARE(rows(window), days * perDay);
    QCOMPARE(loader->rowsRead(), qint64(days * perDay));
    QCOMPARE(settledText(window), QStringLiteral("%1 jobs loaded").arg(days * perDay));
    // 100, 200, 400 and 800 rows, the rest of the first day, then a day a page.
    QVERIFY2(pages.count() <= 8, qPrintable(QString::number(pages.count())));
}

void TstJobHistoryWindow::compactingAnEarlierDayFileKeepsItsCards()
{
    const QString path = m_folder->filePath(QStringLiteral("2025_02_01.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery make(db);
        for (const QString &sql : SessionDatabase::interleavedSchemaStatements())
            QVERIFY(make.exec(sql));
        const qint64 base = QDate(2025, 2, 1).startOfDay().toMSecsSinceEpoch();
        for (int id = 1; id <= 3; ++id)
            QVERIFY(make.exec(QStringLiteral("INSERT INTO jobs (id, prgName, name, startTime, "
                                             "endTime) VALUES (%1, 'MSD80', 'STATUS_%1', %2, %3)")
                                  .arg(id)
                                  .arg(base + id)
                                  .arg(base + 100)));
        for (int n = 0; n < 30; ++n)
            QVERIFY(make.exec(QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) "
                                             "VALUES (%1, %2, %2, '[%2]')")
                                  .arg(1 + n % 3)
                                  .arg(n)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    JobHistoryWindow window(nullptr);
    QTRY_COMPARE(rows(window), 3);
    QSignalSpy finished(&window, &JobHistoryWindow::compactionFinished);
    window.compactDayFile(path);
    QVERIFY(finished.wait(morvatest::waitBound(20000)));
    QCOMPARE(finished.first().at(0).toBool(), true);
    const QString message = finished.first().at(1).toString();
    QVERIFY2(message.contains(QLatin1String("2025_02_01.db compacted: 30 executions")),
        qPrintable(message));
    // The list is read anew, every card still there, and the label tells what was done.
    QVERIFY(listAll(window));
    QCOMPARE(settledText(window), message + QStringLiteral("\n3 jobs loaded"));
    QCOMPARE(rows(window), 3);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "compacted");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QCOMPARE(SessionDatabase::executionsLayout(db), SessionDatabase::ExecutionsLayout::ByRun);
        QSqlQuery count(db);
        QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = 2")));
        QVERIFY(count.next());
        QCOMPARE(count.value(0).toInt(), 10);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("compacted"));

    // Again: nothing to do, and said so.
    finished.clear();
    window.compactDayFile(path);
    QVERIFY(finished.wait(morvatest::waitBound(20000)));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(finished.first().at(1).toString().contains(QLatin1String("already")));
}

void TstJobHistoryWindow::searchListsAnew()
{
    {
        historytest::DayFile older(m_folder->filePath(QStringLiteral("2025_01_01.db")));
        historytest::DayFile newer(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        const qint64 first = QDate(2025, 1, 1).startOfDay().toMSecsSinceEpoch();
        const qint64 second = QDate(2025, 1, 2).startOfDay().toMSecsSinceEpoch();
        older.addJob(
            1, QStringLiteral("MSD80"), QStringLiteral("STATUS_LAMBDA"), first + 10, first + 20);
        older.addJob(
            2, QStringLiteral("MSD80"), QStringLiteral("STATUS_RPM"), first + 30, first + 40);
        newer.addJob(
            1, QStringLiteral("MSD80"), QStringLiteral("STATUS_LAMBDA"), second + 10, second + 20);
    }
    JobHistoryWindow window(nullptr);
    QVERIFY(listAll(window));
    QCOMPARE(rows(window), 3);

    const auto names = [&window] {
        QStringList out;
        for (int row = 0; row < rows(window); ++row) {
            const JobData job = card(window, row).data(Qt::UserRole).value<JobData>();
            out << job.startTime.date().toString(Qt::ISODate) + QLatin1Char(' ') + job.name;
        }
        return out;
    };
    window.searchEdit()->setText(QStringLiteral("lambda"));
    QVERIFY(listAll(window));
    QCOMPARE(names(), (QStringList{"2025-01-02 STATUS_LAMBDA", "2025-01-01 STATUS_LAMBDA"}));
    window.dayEdit()->setDate(QDate(2025, 1, 1));
    QVERIFY(listAll(window));
    QCOMPARE(names(), QStringList{"2025-01-01 STATUS_LAMBDA"});
    QCOMPARE(settledText(window), QStringLiteral("1 jobs loaded"));
    // Back to every day and every name.
    window.searchEdit()->clear();
    window.dayEdit()->setDate(window.dayEdit()->minimumDate());
    QCOMPARE(window.dayEdit()->text(), QStringLiteral("Any day"));
    QVERIFY(listAll(window));
    QCOMPARE(rows(window), 3);
}

void TstJobHistoryWindow::unreadableDayIsShownOnItsLine()
{
    {
        historytest::DayFile newer(m_folder->filePath(QStringLiteral("2025_01_03.db")));
        historytest::DayFile older(m_folder->filePath(QStringLiteral("2025_01_01.db")));
        for (int id = 1; id <= 3; ++id) {
            newer.addJob(id, QStringLiteral("MSD80"), QStringLiteral("NEW_%1").arg(id),
                1735905600000 + id, 1735905700000);
            older.addJob(id, QStringLiteral("MSD80"), QStringLiteral("OLD_%1").arg(id),
                1735732800000 + id, 1735732900000);
        }
    }
    QVERIFY(m_folder->write(QStringLiteral("2025_01_02.db"), QByteArray(8192, 'x')));

    RecordingServices services;
    JobHistoryWindow window(&services);
    QVERIFY(listAll(window));
    QTRY_COMPARE(settledText(window), QStringLiteral("6 jobs loaded"));
    // Three cards, the line of the unreadable day in its place, three cards.
    QCOMPARE(rows(window), 7);
    const QModelIndex line = card(window, 3);
    QVERIFY(!line.data(Qt::UserRole).isValid());
    const QString lineText = line.data().toString();
    QVERIFY2(lineText.startsWith(QStringLiteral("Failed to count jobs in ")), qPrintable(lineText));
    QVERIFY(lineText.contains(QLatin1String("2025_01_02.db")));
    QVERIFY(!(line.flags() & Qt::ItemIsSelectable));
    // Every file was counted as read.
    window.updateProgressLabel();
    QTRY_COMPARE(([&window] {
        window.updateProgressLabel();
        return settledText(window);
    }()),
        QStringLiteral("Reading 3/3 databases \u2014 6 jobs loaded"));
    // Pressing the line opens nothing: no query is asked for (each is logged as it is asked, as
    // the card pressed after it shows), nothing is on its way.
    LogCapture log(QStringLiteral("jobhistory"), log4cplus::INFO_LOG_LEVEL);
    emit window.jobList()->pressed(line);
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(log.linesStartingWith(QStringLiteral("Job clicked")).size(), 0);
    QCOMPARE(services.area.subWindowList().size(), 0);
    emit window.jobList()->pressed(card(window, 0));
    QCOMPARE(log.linesStartingWith(QStringLiteral("Job clicked")).size(), 1);
}

void TstJobHistoryWindow::pressOpensAnalysisWindowPerPress()
{
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(
            7, QStringLiteral("MSD80"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000, 13000000);
        day.addDefinition(7, 0, QStringLiteral("STAT_MOTORDREHZAHL_WERT"), QStringLiteral("1/min"));
        day.addDefinition(7, 1, QStringLiteral("HALF"), QString());
        day.addExecutions(7, 12000); // three chunks of the loader
    }
    RecordingServices services;
    JobHistoryWindow window(&services);
    QTRY_COMPARE(rows(window), 1);

    const QModelIndex first = card(window, 0);
    emit window.jobList()->pressed(first);
    emit window.jobList()->activated(first);
    QTRY_COMPARE(services.area.subWindowList().size(), 2);

    for (QMdiSubWindow *sub : services.area.subWindowList()) {
        QCOMPARE(sub->windowTitle(), QStringLiteral("Job Analysis: STATUS_MOTORDREHZAHL"));
        auto *host = qobject_cast<QMainWindow *>(sub->widget());
        QVERIFY(host);
        QCOMPARE(host->objectName(), QStringLiteral("JobAnalysisDockWindow"));
        auto *plots = host->findChild<RecordingPlots *>(QStringLiteral("recordingPlots"));
        QVERIFY(plots);
        // Every execution once, in order, after the first job described the lines.
        QCOMPARE(plots->newJobs, QStringList{QStringLiteral("STATUS_MOTORDREHZAHL")});
        QCOMPARE(plots->times.size(), 12000);
        QCOMPARE(plots->times.first(), qint64(1000));
        QCOMPARE(plots->times.last(), qint64(12000000));
    }
    QVERIFY(!window.pendingAnalysisWindow());
    QTRY_COMPARE(services.tuned, 2);
    QCOMPARE(services.origins.size(), 2);
    QCOMPARE(services.upperTitles.first(),
        QStringLiteral("STATUS_MOTORDREHZAHL [%1]")
            .arg(QDateTime::fromMSecsSinceEpoch(services.origins.first())
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));

    // Closing an analysis window deletes its host; a later press builds a new one.
    QPointer<QWidget> firstHost = services.area.subWindowList().first()->widget();
    services.area.subWindowList().first()->close();
    QTRY_VERIFY(!firstHost);
    emit window.jobList()->pressed(first);
    QTRY_COMPARE(services.area.subWindowList().size(), 2);
}

// The analysis host of a stored run plays it, as the log viewer plays its log: the bar under the
// plots draws the run's timeline and lands on the run's rows read again from its day file.
void TstJobHistoryWindow::storedRunHostPlaysTheRun()
{
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(
            7, QStringLiteral("MSD80"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000, 600000);
        day.addDefinition(7, 0, QStringLiteral("STAT_MOTORDREHZAHL_WERT"), QStringLiteral("1/min"));
        day.addDefinition(7, 1, QStringLiteral("HALF"), QString());
        day.addExecutions(7, 600);
    }
    RecordingServices services;
    JobHistoryWindow window(&services);
    QTRY_COMPARE_WITH_TIMEOUT(rows(window), 1, 5000);
    emit window.jobList()->pressed(card(window, 0));
    QTRY_COMPARE_WITH_TIMEOUT(services.area.subWindowList().size(), 1, 5000);
    auto *host = qobject_cast<QMainWindow *>(services.area.subWindowList().first()->widget());
    QVERIFY(host);
    auto *bar = host->findChild<LogPlayerBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->timeline()->pointCount(), std::size_t(600));
    QCOMPARE(bar->timeline()->channel(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
    QCOMPARE(bar->row(), -1);

    // Execution n lies at n s: row 0 is the first, the end the 600th.
    bar->step(1);
    QTRY_COMPARE_WITH_TIMEOUT(bar->row(), 0, 5000);
    QCOMPARE(bar->time(), qint64(1000));
    bar->seekTime(300500);
    QTRY_COMPARE_WITH_TIMEOUT(bar->row(), 299, 5000);
    QCOMPARE(bar->time(), qint64(300000));
    bar->toEnd();
    QTRY_COMPARE_WITH_TIMEOUT(bar->row(), 599, 5000);
    QCOMPARE(bar->time(), qint64(600000));
}

void TstJobHistoryWindow::failedQueryIsShown_data()
{
    QTest::addColumn<int>("jobId");
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no executions")
        << 3 << QStringLiteral("2025_01_02.db") << QStringLiteral("execution");
    QTest::newRow("unknown job") << 99 << QStringLiteral("2025_01_02.db") << QStringLiteral("99");
    QTest::newRow("file gone") << 3 << QStringLiteral("2024_12_31.db")
                               << QStringLiteral("2024_12_31.db");
}

void TstJobHistoryWindow::failedQueryIsShown()
{
    QFETCH(int, jobId);
    QFETCH(QString, dbName);
    QFETCH(QString, reason);
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(3, QStringLiteral("MSD80"), QStringLiteral("IDENT"), 1000, 2000);
        day.addDefinition(3, 0, QStringLiteral("ID"), QString());
    }
    RecordingServices services;
    JobHistoryWindow window(&services);
    QTRY_COMPARE(settledText(window), QStringLiteral("1 jobs loaded"));

    JobData job;
    job.id = jobId;
    job.dbFile = m_folder->filePath(dbName);
    window.openRun(job);

    QTRY_VERIFY(settledText(window).startsWith(QLatin1String("Error: ")));
    QVERIFY2(settledText(window).contains(reason), qPrintable(settledText(window)));
    QVERIFY(window.progressLabel()->styleSheet().contains(QLatin1String("#ff6666")));
    QVERIFY(services.area.subWindowList().isEmpty());
    QVERIFY(!window.pendingAnalysisWindow());
}

void TstJobHistoryWindow::unreadableValuesOpenNoWindow()
{
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(4, QStringLiteral("MSD80"), QStringLiteral("BROKEN"), 1000, 2000);
        day.addDefinition(4, 0, QStringLiteral("A"), QString());
        day.addExecution(4, 1, 1500, "{\"a\":1}");
        day.addExecution(4, 2, 1600, "not json");
    }
    RecordingServices services;
    JobHistoryWindow window(&services);
    QTRY_COMPARE(rows(window), 1);
    emit window.jobList()->pressed(card(window, 0));
    // The query starts (a host is made) and ends with no job: the host is thrown away.
    QTRY_COMPARE(services.origins.size(), 1);
    QTRY_VERIFY(!window.pendingAnalysisWindow());
    QVERIFY(services.area.subWindowList().isEmpty());
}

void TstJobHistoryWindow::pendingHostGoesWithWindow()
{
    RecordingServices services;
    auto window = std::make_unique<JobHistoryWindow>(&services);
    CJob base("MSD80", "STATUS_MOTORDREHZAHL");
    base.lastExecTime = 1735819200000;
    window->onQueryStarted(10, base);
    QPointer<QMainWindow> pending = window->pendingAnalysisWindow();
    QVERIFY(pending);
    QVERIFY(!pending->parent());
    // A second start replaces the host that never got its data.
    window->onQueryStarted(10, base);
    QTRY_VERIFY(!pending);
    pending = window->pendingAnalysisWindow();
    QVERIFY(pending);
    window.reset();
    QVERIFY(!pending);
}

void TstJobHistoryWindow::chunkAfterWindowClosed()
{
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(7, QStringLiteral("MSD80"), QStringLiteral("RPM"), 1000, 2000);
        day.addDefinition(7, 0, QStringLiteral("A"), QString());
        day.addDefinition(7, 1, QStringLiteral("B"), QString());
        day.addExecutions(7, 30000);
    }
    RecordingServices services;
    QPointer<JobHistoryWindow> window = new JobHistoryWindow(&services);
    QTRY_COMPARE(rows(*window), 1);
    // A chunk for a run whose host is gone is freed and the loader let go (no plots here).
    window->onChunkReady(new QList<CJob>{CJob("E", "J")}, 0, 1);

    // The window goes once the plots took the first of six chunks: the loader is parked or
    // reading the next one, and the chunk on its way is freed by the loader (the
    // AddressSanitizer build reports a leak otherwise). How many chunks reach the plots before
    // the deferred delete runs is the machine's pace; none reaches them after it.
    int batches = 0;
    int batchesAfterClose = 0;
    bool closed = false;
    QPointer<QMainWindow> host;
    services.onBatch = [&batches, &batchesAfterClose, &closed, &host, window]() {
        if (closed)
            ++batchesAfterClose;
        if (++batches == 1) {
            host = window->pendingAnalysisWindow();
            window->deleteLater();
        }
    };
    connect(window, &QObject::destroyed, this, [&closed] { closed = true; });
    emit window->jobList()->pressed(card(*window, 0));
    QTRY_VERIFY(!window);
    QVERIFY(batches >= 1);
    // The host it was filling went with it.
    QVERIFY(!host);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(batchesAfterClose, 0);
    QVERIFY(services.area.subWindowList().isEmpty());
}

QTEST_MAIN(TstJobHistoryWindow)
#include "tst_jobhistorywindow.moc"
