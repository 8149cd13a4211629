// A stored run and a CSV data log longer than the plots' point limit (set low here) open whole in
// the shell's real plots (offscreen): each line holds at most the limit, and its first and last
// points are the run's first and last execution, with the values they recorded; the exports write
// every execution of the run and every row of the log, read again from the day file and the log.
// Zoomed into a small stretch, both plots read the stretch's rows again from the day file or the
// log and end with every one of them, while the rest of the run stays at its kept detail.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "gpu/stripresults.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "historydbfixture.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "settingsfolder.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"
#include "waitbound.h"

#include <QFile>
#include <QFuture>
#include <QListView>
#include <QMdiSubWindow>
#include <QtTest>

#include <functional>
#include <memory>
#include <set>

namespace {

constexpr int Limit = 1000;

// Exports the whole run of plots to path on its worker and reads back the file's lines.
void exportWhole(StoredRunPlots *plots, const QString &path, QList<QByteArray> *lines)
{
    QFuture<bool> written = plots->exportWholeRun(path);
    QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), 60000);
    QVERIFY(written.result());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    *lines = file.readAll().trimmed().split('\n');
}

// The rows first..last missing from line; each row has a value of its own, value(n).
QList<int> missingRows(
    const Line *line, int first, int last, const std::function<float(int)> &value)
{
    std::set<float> held;
    for (const LineVertex &v : line->points())
        held.insert(v.y);
    QList<int> missing;
    for (int n = first; n <= last; ++n) {
        if (!held.count(value(n)))
            missing.append(n);
    }
    return missing;
}

// Zooms both plots into [x(first), x(last)] and waits until each holds every row between, then
// zooms the strips into a second stretch: it replaces the first (which goes back to the kept
// detail), so a line holds at most its limit beside one stretch.
void zoomReadsRowsAgain(StoredRunPlots *plots, const QString &unifiedKey, int rows, int first,
    int last, int secondFirst, const std::function<float(int)> &x,
    const std::function<float(int)> &value)
{
    const Line *strip = plots->lineStrip()->line(0);
    const Line *unified = plots->unifiedPlot()->lines().value(unifiedKey).line.data();
    QVERIFY(strip && unified);
    QVERIFY(strip->isHalved());
    QVERIFY(unified->isHalved());
    // Before the zoom the kept detail lacks most of the stretch's rows.
    QVERIFY(missingRows(strip, first, last, value).size() > (last - first) / 2);
    QVERIFY(missingRows(unified, first, last, value).size() > (last - first) / 2);

    plots->lineStrip()->setVisibleWindow(x(first), x(last));
    plots->unifiedPlot()->setVisibleWindow(x(first), x(last));
    QTRY_VERIFY_WITH_TIMEOUT(missingRows(strip, first, last, value).isEmpty()
            && missingRows(unified, first, last, value).isEmpty(),
        morvatest::waitBound(30000));
    for (const Line *line : {strip, unified}) {
        // The whole run is still there around the stretch.
        QCOMPARE(line->points().front().y, value(0));
        QCOMPARE(line->points().back().y, value(rows - 1));
        QVERIFY2(line->pointCount() <= std::size_t(2 * Limit),
            qPrintable(QString::number(line->pointCount())));
    }

    const int secondLast = secondFirst + (last - first);
    plots->lineStrip()->setVisibleWindow(x(secondFirst), x(secondLast));
    QTRY_VERIFY_WITH_TIMEOUT(
        missingRows(strip, secondFirst, secondLast, value).isEmpty(), morvatest::waitBound(30000));
    QVERIFY(missingRows(strip, first, last, value).size() > (last - first) / 2);
    QVERIFY2(strip->pointCount() <= std::size_t(2 * Limit),
        qPrintable(QString::number(strip->pointCount())));
}

} // namespace

class TstStoredRunWhole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedRunOpensWhole();
    void csvLogOpensWhole();
    void zoomedStoredRunReadsItsStretchAgain();
    void zoomedCsvLogReadsItsStretchAgain();

private:
    // A day file of one run of executions: execution n at 1000 n ms, values n and n / 2.
    void writeRun(int executions);
    // The run's card pressed in window: plots are the run's, opened whole (null on a failure).
    void openRun(StoredRunServices &services, JobHistoryWindow &window, StoredRunPlots **plots);
    // A CSV log of rows (row n at 100 (n + 1) ms, RPM 10 n, TEMP 80 + n / 10) loaded whole by
    // window: plots are its (null on a failure).
    void loadLog(int rows, CsvAnalysisWindow &window, StoredRunPlots **plots);

    std::unique_ptr<SettingsFolder> m_folder;
};

void TstStoredRunWhole::initTestCase()
{
    registerJobMetaTypes();
    JobData::registerMetaType();
}

void TstStoredRunWhole::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    SessionDatabase::setFolder(m_folder->path());
    AppSettings::instance().setValue(SettingsKeys::PlotWindowLineStripMaxPoints, Limit);
    AppSettings::instance().setValue(SettingsKeys::PlotWindowUnifiedMaxPoints, Limit);
}

void TstStoredRunWhole::cleanup()
{
    SessionDatabase::setFolder(QString());
    m_folder.reset();
}

void TstStoredRunWhole::writeRun(int executions)
{
    historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
    day.addJob(7, QStringLiteral("D_MOTOR"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000,
        qint64(executions) * 1000);
    day.addDefinition(7, 0, QStringLiteral("N"), QString());
    day.addDefinition(7, 1, QStringLiteral("HALF"), QString());
    day.addExecutions(7, executions);
}

void TstStoredRunWhole::openRun(
    StoredRunServices &services, JobHistoryWindow &window, StoredRunPlots **plots)
{
    QTRY_COMPARE(window.jobModel()->rowCount(), 1);
    emit window.jobList()->pressed(window.jobModel()->index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!services.area.subWindowList().isEmpty(), morvatest::waitBound(60000));
    *plots = services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>();
    QVERIFY(*plots);
}

void TstStoredRunWhole::loadLog(int rows, CsvAnalysisWindow &window, StoredRunPlots **plots)
{
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, rows);
    QVERIFY(!path.isEmpty());
    int loaded = -1;
    connect(&window, &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });
    window.loadCsv(path);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, morvatest::waitBound(60000));
    QCOMPARE(loaded, rows);
    *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(*plots);
}

void TstStoredRunWhole::storedRunOpensWhole()
{
    const int executions = 12 * Limit;
    writeRun(executions);
    StoredRunServices services;
    JobHistoryWindow window(&services);
    StoredRunPlots *plots = nullptr;
    openRun(services, window, &plots);
    if (!plots)
        return;

    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QVERIFY(strip->pointCount() >= std::size_t(Limit) / 4);
    QCOMPARE(strip->points().front().y, 1.0f);
    QCOMPARE(strip->points().back().y, float(executions));
    // The times span the whole run: from the first execution to the last, in seconds.
    const double span = double(strip->points().back().x - strip->points().front().x);
    QVERIFY2(qAbs(span - (executions - 1)) < 0.01, qPrintable(QString::number(span)));

    const Line *unified = plots->unifiedPlot()->lines().value(QStringLiteral("N")).line.data();
    QVERIFY(unified);
    QVERIFY(unified->pointCount() <= std::size_t(Limit));
    QCOMPARE(unified->points().front().y, 1.0f);
    QCOMPARE(unified->points().back().y, float(executions));

    // The export carries every execution, read again from the day file, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("whole.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), executions + 1);
    QCOMPARE(lines.first(), QByteArray("time_s,N,HALF"));
    QVERIFY2(lines.at(1).endsWith(",1,0.5"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(",") + QByteArray::number(executions) + ","
                 + QByteArray::number(executions / 2)),
        lines.last().constData());
    // Times in seconds from the run's time origin, one second apart.
    const double first = lines.at(1).split(',').first().toDouble();
    const double last = lines.last().split(',').first().toDouble();
    QVERIFY2(qAbs(last - first - (executions - 1)) < 1e-6, lines.last().constData());
}

void TstStoredRunWhole::csvLogOpensWhole()
{
    const int rows = 5 * Limit;
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    StoredRunPlots *plots = nullptr;
    loadLog(rows, window, &plots);
    if (!plots)
        return;
    const Line *rpm = plots->unifiedPlot()->lines().value(QStringLiteral("RPM")).line.data();
    QVERIFY(rpm);
    QVERIFY(rpm->pointCount() <= std::size_t(Limit));
    QCOMPARE(rpm->points().front().y, 0.0f);
    QCOMPARE(rpm->points().back().y, float(10 * (rows - 1)));
    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QCOMPARE(strip->points().front().y, 0.0f);
    QCOMPARE(strip->points().back().y, float(10 * (rows - 1)));

    // The export carries every row, read again from the log, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("wholelog.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), rows + 1);
    QCOMPARE(lines.first(), QByteArray("time_s,STAT_RPM_WERT,TEMP"));
    QVERIFY2(lines.at(1).endsWith(",0,80"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(",") + QByteArray::number(10 * (rows - 1)) + ","
                 + QByteArray::number(80.0 + (rows - 1) / 10.0, 'g', 15)),
        lines.last().constData());
    // Times in seconds from the log's time origin, 0.1 s apart.
    const double first = lines.at(1).split(',').first().toDouble();
    const double last = lines.last().split(',').first().toDouble();
    QVERIFY2(qAbs(last - first - 0.1 * (rows - 1)) < 1e-6, lines.last().constData());
}

void TstStoredRunWhole::zoomedStoredRunReadsItsStretchAgain()
{
    const int executions = 12 * Limit;
    writeRun(executions);
    StoredRunServices services;
    JobHistoryWindow window(&services);
    StoredRunPlots *plots = nullptr;
    openRun(services, window, &plots);
    if (!plots)
        return;
    // Execution n (from 1) is at n - 1 seconds with the value n; row r is execution r + 1.
    zoomReadsRowsAgain(
        plots, QStringLiteral("N"), executions, 5000, 5200, 9000, [](int r) { return float(r); },
        [](int r) { return float(r + 1); });
}

void TstStoredRunWhole::zoomedCsvLogReadsItsStretchAgain()
{
    const int rows = 5 * Limit;
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    StoredRunPlots *plots = nullptr;
    loadLog(rows, window, &plots);
    if (!plots)
        return;
    // Row n is 0.1 s after row n - 1 with the value 10 n.
    const Line *strip = plots->lineStrip()->line(0);
    const float x0 = strip->points().front().x;
    const double step = double(strip->points().back().x - x0) / (rows - 1);
    QVERIFY2(qAbs(step - 0.1) < 1e-4, qPrintable(QString::number(step)));
    const auto x = [x0](int n) { return x0 + 0.1f * float(n); };
    zoomReadsRowsAgain(plots, QStringLiteral("RPM"), rows, 2000, 2100, 4000, x,
        [](int n) { return float(10 * n); });
}

QTEST_MAIN(TstStoredRunWhole)
#include "tst_storedrunwhole.moc"
