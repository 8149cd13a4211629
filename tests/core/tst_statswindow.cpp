// The statistics window's two models (their texts, roles and in-place updates) and the window's
// wiring to the statistics registry and the job queue.

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "core/jobqueuetablemodel.h"
#include "core/perftimer.h"
#include "core/statsregistry.h"
#include "core/statstablemodel.h"
#include "core/ui/statswindow.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

using morva::JobQueueTableModel;
using morva::MetricSnapshot;
using morva::StatsRegistry;
using morva::StatsTableModel;

namespace {

// The two table models are fed hand-made snapshots and jobs and their cells read back as text,
// while the window tests open the real window on the shared registry and job queue and find its
// widgets by object name. Ages are measured against the registry's clock, which init() replaces
// with this variable before each test and cleanup() puts back. Tests that wait for a really
// recorded metric switch to the real clock first. Since registry and queue outlive a single test,
// the window tests compare with counts taken at run time and remove the jobs they add.
qint64 s_now = 0;
// A plain function, since setClock() takes its address; it reads s_now at each call, so time
// stands still unless a test changes it.
qint64 fakeNow()
{
    return s_now;
}

// Count comes before kind: snapshot("C", 4, 1, s_now) is a counter with four recordings. The other
// figures are fixed, so tests can expect exact texts such as "1.5000" for the last value.
MetricSnapshot snapshot(
    const QString &name, qint64 count = 0, int kind = 0, qint64 lastTimestamp = 0)
{
    MetricSnapshot s;
    s.name = name;
    s.kind = kind;
    s.count = count;
    s.last = 1.5;
    s.avg60s = 0.0;
    s.min60s = 0.25;
    s.max60s = 3.0;
    s.rate = 0.0;
    s.lastTimestamp = lastTimestamp;
    return s;
}

QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    // An invalid variant also turns into an empty string, so an empty result means either no value
    // or no text.
    return model.data(model.index(row, column), role).toString();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, and takes the
// rows for ageTexts() from ageTexts_data().
class TestStatsWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void metricThatNeverRecorded();
    void ageTexts_data();
    void ageTexts();
    void gaugeHasNoAverage();
    void rolesAndHeaders();
    void sameNamesUpdateInPlace();
    void newAndVanishedNamesKeepTheSelection();
    void jobQueueModelTexts();
    void jobQueueModelUpdatesInPlace();
    void windowWatchesRegistryWhileOpen();
    void pauseAndInterval();
    void windowShowsMetricsAndQueue();
    void columnsShowWholeNames();
};

void TestStatsWindow::init()
{
    // A fixed time makes ages exact: a timestamp of s_now - 3000 is three seconds old however
    // slowly the test runs.
    s_now = 1700000000000;
    StatsRegistry::setClock(&fakeNow);
}

void TestStatsWindow::cleanup()
{
    // Qt Test runs this after a failed test as well, so the fake clock does not reach the next
    // one.
    StatsRegistry::setClock(nullptr);
}

void TestStatsWindow::metricThatNeverRecorded()
{
    StatsTableModel model;
    // The snapshot does carry a last, minimum and maximum value, but with a count of 0 those cells
    // must stay empty. Average and rate are still shown as zeros, and the age follows from the
    // timestamp alone.
    model.setSnapshots({snapshot("Never", 0, 0, s_now - 3000)});
    QCOMPARE(cell(model, 0, StatsTableModel::Type), QStringLiteral("Timing"));
    QCOMPARE(cell(model, 0, StatsTableModel::Count), QStringLiteral("0"));
    QCOMPARE(cell(model, 0, StatsTableModel::Last), QString());
    QCOMPARE(cell(model, 0, StatsTableModel::Avg), QStringLiteral("0.0000"));
    QCOMPARE(cell(model, 0, StatsTableModel::Min), QString());
    QCOMPARE(cell(model, 0, StatsTableModel::Max), QString());
    QCOMPARE(cell(model, 0, StatsTableModel::Rate), QStringLiteral("0.0"));
    QCOMPARE(cell(model, 0, StatsTableModel::Age), QStringLiteral("3s ago"));
}

// The rows sit at the edges of each unit. Parts of a unit are dropped, so 59900 ms gives "59s ago"
// and 90000 ms gives "1m ago"; nothing goes above minutes, so an hour reads "60m ago".
void TestStatsWindow::ageTexts_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("half a second") << qint64(500) << "now";
    QTest::newRow("just under a second") << qint64(999) << "now";
    QTest::newRow("one second") << qint64(1000) << "1s ago";
    QTest::newRow("59.9 s") << qint64(59900) << "59s ago";
    QTest::newRow("one minute") << qint64(60000) << "1m ago";
    QTest::newRow("90 s") << qint64(90000) << "1m ago";
    QTest::newRow("an hour") << qint64(3600000) << "60m ago";
}

void TestStatsWindow::ageTexts()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, text);
    StatsTableModel metrics;
    metrics.setSnapshots({snapshot("M", 1, 0, s_now - ageMs)});
    QCOMPARE(cell(metrics, 0, StatsTableModel::Age), text);

    // The same rows run against the job model, so both tables must word an age alike.
    JobQueueTableModel jobs;
    CJob job("DME", "STATUS");
    job.lastExecTime = s_now - ageMs;
    jobs.setJobs({job});
    QCOMPARE(cell(jobs, 0, JobQueueTableModel::LastExec), text);
}

void TestStatsWindow::gaugeHasNoAverage()
{
    StatsTableModel model;
    // Kinds 2, 1 and 7 in turn: a gauge, a counter and a number with no type name, whose Type cell
    // must be empty.
    model.setSnapshots(
        {snapshot("G", 0, 2, 0), snapshot("C", 4, 1, s_now), snapshot("X", 1, 7, s_now)});
    QCOMPARE(cell(model, 0, StatsTableModel::Type), QStringLiteral("Gauge"));
    // Empty, not "0.0000": the snapshot's average is 0.0 here too, so it is the kind that decides,
    // as the timing metric in metricThatNeverRecorded() shows its zero.
    QCOMPARE(cell(model, 0, StatsTableModel::Avg), QString());
    // A timestamp of 0 means no time is known, so no age is worked out from it.
    QCOMPARE(cell(model, 0, StatsTableModel::Age), QString()); // lastTimestamp 0
    QCOMPARE(cell(model, 1, StatsTableModel::Type), QStringLiteral("Counter"));
    QCOMPARE(cell(model, 1, StatsTableModel::Last), QStringLiteral("1.5000"));
    QCOMPARE(cell(model, 1, StatsTableModel::Min), QStringLiteral("0.2500"));
    QCOMPARE(cell(model, 2, StatsTableModel::Type), QString());
}

void TestStatsWindow::rolesAndHeaders()
{
    StatsTableModel model;
    model.setSnapshots({snapshot("M", 3, 0, s_now - 10)});
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Last (ms)"));
    QCOMPARE(model.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Age"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(),
        int(Qt::AlignRight | Qt::AlignVCenter));
    // 130 is Qt::AlignRight (2) plus Qt::AlignVCenter (128), the same alignment as in column 2,
    // written as a number.
    QCOMPARE(model.data(model.index(0, 7), Qt::TextAlignmentRole).toInt(), 130);
    QVERIFY(!model.data(model.index(0, 8), Qt::TextAlignmentRole).isValid());
    // UserRole gives the raw value behind the text. Column 1 answers with the metric's name, and
    // column 8 with the timestamp itself, not the age shown.
    QCOMPARE(model.data(model.index(0, 1), Qt::UserRole).toString(), QStringLiteral("M"));
    QCOMPARE(model.data(model.index(0, 2), Qt::UserRole).toLongLong(), 3);
    QCOMPARE(model.data(model.index(0, 6), Qt::UserRole).toDouble(), 3.0);
    QCOMPARE(model.data(model.index(0, 8), Qt::UserRole).toLongLong(), s_now - 10);
    // A cell in a table has no children, so both counts must be 0 for a valid parent.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);

    JobQueueTableModel jobs;
    QCOMPARE(jobs.columnCount(), 7);
    QCOMPARE(jobs.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ECU (prgName)"));
    QCOMPARE(jobs.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Last Exec"));
}

void TestStatsWindow::sameNamesUpdateInPlace()
{
    StatsTableModel model;
    model.setSnapshots({snapshot("A", 1), snapshot("B", 1), snapshot("C", 1)});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Only B differs, its count going from 1 to 2, so one signal is expected, covering row 1 from
    // column 0 to column 8.
    model.setSnapshots({snapshot("A", 1), snapshot("B", 2), snapshot("C", 1)});
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 8));
    QCOMPARE(cell(model, 1, StatsTableModel::Count), QStringLiteral("2"));

    model.setSnapshots({snapshot("A", 1), snapshot("B", 2), snapshot("C", 1)});
    QCOMPARE(changed.count(), 1); // nothing differs, nothing signalled
}

void TestStatsWindow::newAndVanishedNamesKeepTheSelection()
{
    StatsTableModel model;
    model.setSnapshots({snapshot("A"), snapshot("C"), snapshot("D")});
    QItemSelectionModel selection(&model);
    // Whole rows are selected because selectedRows() reports only rows selected in full.
    selection.select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // A goes, B and E arrive, and D must stay selected. A model reset would clear the selection,
    // so the rows have to be removed and inserted one by one around those that stay.
    model.setSnapshots({snapshot("B"), snapshot("C"), snapshot("D"), snapshot("E")});
    QCOMPARE(reset.count(), 0);
    QStringList names;
    for (const MetricSnapshot &s : model.snapshots())
        names << s.name;
    QCOMPARE(names, (QStringList{"B", "C", "D", "E"}));
    QCOMPARE(selection.selectedRows().size(), 1);
    QCOMPARE(selection.selectedRows().first().data().toString(), QStringLiteral("D"));

    // E stood after D and now stands before it. The model must follow the order it is given, again
    // without a reset.
    model.setSnapshots({snapshot("E"), snapshot("D")}); // order changed as well
    names.clear();
    for (const MetricSnapshot &s : model.snapshots())
        names << s.name;
    QCOMPARE(names, (QStringList{"E", "D"}));
    QCOMPARE(reset.count(), 0);
}

void TestStatsWindow::jobQueueModelTexts()
{
    JobQueueTableModel model;
    CJob never("D50M57A0", "STATUS_LESEN");
    never.virtualName = "MOTOR";
    never.argument = "ARG;1";
    never.requestorId = "ws-7";
    // The Results column shows how many results were added, so two empty ones are enough to get
    // "2".
    never.addResult(CJobResult());
    never.addResult(CJobResult());
    model.setJobs({never});
    QCOMPARE(cell(model, 0, JobQueueTableModel::Ecu), QStringLiteral("D50M57A0"));
    QCOMPARE(cell(model, 0, JobQueueTableModel::JobName), QStringLiteral("STATUS_LESEN"));
    QCOMPARE(cell(model, 0, JobQueueTableModel::VirtualName), QStringLiteral("MOTOR"));
    QCOMPARE(cell(model, 0, JobQueueTableModel::Argument), QStringLiteral("ARG;1"));
    QCOMPARE(cell(model, 0, JobQueueTableModel::Requestor), QStringLiteral("ws-7"));
    QCOMPARE(cell(model, 0, JobQueueTableModel::Results), QStringLiteral("2"));
    // A job that has not run shows an em dash, where the statistics model leaves the age of a
    // timestamp of 0 empty.
    QCOMPARE(cell(model, 0, JobQueueTableModel::LastExec), QString(QChar(0x2014)));
    QCOMPARE(model.data(model.index(0, JobQueueTableModel::Results), Qt::TextAlignmentRole).toInt(),
        int(Qt::AlignRight | Qt::AlignVCenter));
}

void TestStatsWindow::jobQueueModelUpdatesInPlace()
{
    JobQueueTableModel model;
    CJob a("E", "A"), b("E", "B"), c("E", "C");
    model.setJobs({a, b});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    b.lastExecTime = s_now - 5000;
    // One update both changes b and adds c: b gives the single dataChanged, and c must arrive as a
    // new row without counting as a change.
    model.setJobs({a, b, c});
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(cell(model, 1, JobQueueTableModel::LastExec), QStringLiteral("5s ago"));
    // Both rows above c go, so it moves from row 2 to row 0, still without a reset.
    model.setJobs({c});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(cell(model, 0, JobQueueTableModel::JobName), QStringLiteral("C"));
    QCOMPARE(reset.count(), 0);
}

void TestStatsWindow::windowWatchesRegistryWhileOpen()
{
    StatsRegistry *registry = StatsRegistry::instance();
    // The registry is shared by the whole program and may have other watchers, so the checks
    // compare with this count and not with 0 and 1.
    const int before = registry->watcherCount();
    {
        // The inner block destroys the window at its end, which must take its watcher off the
        // registry again.
        morva::StatsWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Morva Stats"));
        QCOMPARE(window.size(), QSize(1200, 700));
        QCOMPARE(registry->watcherCount(), before + 1);
        QVERIFY(registry->isTimerActive());
        auto *combo = window.findChild<QComboBox *>(QStringLiteral("intervalCombo"));
        QCOMPARE(combo->currentText(), QStringLiteral("2 s"));
        // The interval is in milliseconds and must match the entry shown, "2 s".
        QCOMPARE(registry->interval(), 2000);
    }
    QCOMPARE(registry->watcherCount(), before);
}

void TestStatsWindow::pauseAndInterval()
{
    morva::StatsWindow window;
    auto *button = window.findChild<QPushButton *>(QStringLiteral("pauseButton"));
    auto *combo = window.findChild<QComboBox *>(QStringLiteral("intervalCombo"));
    button->click();
    // The label names what the next click will do, so it reads "Resume" while paused.
    QCOMPARE(button->text(), QStringLiteral("Resume"));
    button->click();
    QCOMPARE(button->text(), QStringLiteral("Pause"));
    // Choosing an entry must reach the registry at once: the first one sets 500 ms and the fourth
    // 5000 ms.
    combo->setCurrentIndex(0);
    QCOMPARE(StatsRegistry::instance()->interval(), 500);
    combo->setCurrentIndex(3);
    QCOMPARE(StatsRegistry::instance()->interval(), 5000);
}

void TestStatsWindow::windowShowsMetricsAndQueue()
{
    // Undoes the fake clock from init(), as this test waits for a metric recorded in real time.
    StatsRegistry::setClock(nullptr);
    PerfTimer timer(QStringLiteral("TestStatsWindow::timer"), 2000);
    CJob queued("DME", "STATSWINDOW_JOB");
    JobQueue::instance()->addJob(queued);

    morva::StatsWindow window;
    window.show();
    // Recorded after the window is shown, so the row or its count has to arrive through an update
    // of the open window.
    timer.record(2000000);
    auto *view = window.findChild<QTableView *>(QStringLiteral("metricsView"));
    auto *count = window.findChild<QLabel *>(QStringLiteral("metricCountLabel"));
    auto *jobs = window.findChild<QLabel *>(QStringLiteral("jobCountLabel"));
    // Looks the row up afresh at each call, since other metrics may be listed and rows can shift
    // between updates; -1 means it is not there yet.
    auto findRow = [view] {
        for (int row = 0; row < view->model()->rowCount(); ++row)
            if (cell(*view->model(), row, 0) == QStringLiteral("TestStatsWindow::timer"))
                return row;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findRow() >= 0, 30000);
    QVERIFY(count->text().endsWith(QStringLiteral(" metrics")));
    // The macro evaluates the whole expression again on each try, findRow() included, until the
    // count reads "1" or 30 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(*view->model(), findRow(), StatsTableModel::Count), QStringLiteral("1"), 30000);
    // The expected number is taken from the queue itself, so jobs left there by others do not
    // break the check.
    QCOMPARE(jobs->text(), QStringLiteral("%1 jobs in queue").arg(JobQueue::instance()->count()));
    auto *jobView = window.findChild<QTableView *>(QStringLiteral("jobQueueView"));
    bool listed = false;
    for (int row = 0; row < jobView->model()->rowCount(); ++row)
        listed = listed || cell(*jobView->model(), row, 1) == QStringLiteral("STATSWINDOW_JOB");
    QVERIFY(listed);
    JobQueue::instance()->removeJob(queued);
}

// Opened as the main window opens it, the tables fit their columns to the names they show: the
// first rows arrive while the child window is still being laid out.
void TestStatsWindow::columnsShowWholeNames()
{
    StatsRegistry::setClock(nullptr);
    PerfTimer timer(QStringLiteral("TestStatsWindow::aRatherLongMetricName"), 2000);
    CJob queued("MSD80", "STATUS_KUEHLMITTELTEMPERATUR");
    JobQueue::instance()->addJob(queued);
    // The guard removes the job even when a failed check returns early. It is declared after the
    // job it refers to, so it runs while that job still exists.
    auto cleanupQueue = qScopeGuard([&queued] { JobQueue::instance()->removeJob(queued); });

    QMdiArea area;
    area.resize(1400, 900);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // Created on the heap because the sub window takes it over; it is deleted along with the area
    // when the test ends.
    auto *window = new morva::StatsWindow(nullptr);
    QMdiSubWindow *sub = area.addSubWindow(window);
    sub->show();
    auto *view = window->findChild<QTableView *>(QStringLiteral("metricsView"));
    auto *jobView = window->findChild<QTableView *>(QStringLiteral("jobQueueView"));
    // The rows come with an update, not with the window, so the widths can be judged only after
    // this wait.
    QTRY_VERIFY(view->model()->rowCount() > 0);
    const QFontMetrics metrics(view->font());
    // Measured over all rows, because the registry may list a longer name than the one this test
    // adds.
    int widest = 0;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        widest = qMax(
            widest, metrics.horizontalAdvance(cell(*view->model(), row, StatsTableModel::Name)));
    // Strictly wider than the text, since a cell also needs its margins. Tried repeatedly, as the
    // columns may be fitted a moment after the rows arrive.
    QTRY_VERIFY2(view->horizontalHeader()->sectionSize(StatsTableModel::Name) > widest,
        qPrintable(QStringLiteral("%1 <= %2")
                       .arg(view->horizontalHeader()->sectionSize(StatsTableModel::Name))
                       .arg(widest)));
    QVERIFY(view->horizontalHeader()->sectionSize(StatsTableModel::Type)
        > metrics.horizontalAdvance(QStringLiteral("Timing")));
    QTRY_VERIFY(jobView->horizontalHeader()->sectionSize(JobQueueTableModel::JobName)
        > metrics.horizontalAdvance(QStringLiteral("STATUS_KUEHLMITTELTEMPERATUR")));
}

// Unlike the guiless main, this one creates a QApplication, which the widgets need.
QTEST_MAIN(TestStatsWindow)
#include "tst_statswindow.moc"
