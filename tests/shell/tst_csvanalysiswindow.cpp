// The log viewer over logs our data logger wrote, with the shell's real plots of a stored run (a
// line strip and the time plot, offscreen): the curves and strips each log column makes, their
// values and times for every time format, the docks' titles, and a window closed while its log is
// still being read (the load error and the loading itself: tests/logging/tst_csvanalysisloading).

#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "logging/datalogger.h"
#include "logging/ui/csvanalysiswindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <time.h>

class TstCsvAnalysisWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_folder = std::make_unique<TestFolder>(); }
    void cleanup() { m_folder.reset(); }

    void loggedCsvOpensWithItsCurves_data();
    void loggedCsvOpensWithItsCurves();
    void closedWhileReading();
    void twoJobsWithATextColumn_data();
    void twoJobsWithATextColumn();
    void linesOfOneUnitShareTheirScale();
    void loadKeepsGuiThreadFree();
    void cancelStopsTheLoad();

private:
    // The threads of this process whose name begins with prefix (the kernel keeps 15 bytes).
    static int threadsNamed(const QByteArray &prefix)
    {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        int count = 0;
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
                ++count;
        }
        return count;
    }
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvAnalysisWindow::loggedCsvOpensWithItsCurves_data()
{
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<bool>("absolute");

    QTest::newRow("0: elapsed ms") << 0 << false;
    QTest::newRow("1: elapsed clock") << 1 << false;
    QTest::newRow("2: time of day") << 2 << true;
    QTest::newRow("3: epoch ms") << 3 << true;
}

void TstCsvAnalysisWindow::loggedCsvOpensWithItsCurves()
{
    QFETCH(int, timeformat);
    QFETCH(bool, absolute);
    const int rows = 1200; // three chunks of the loader
    const QString path = writeDataLoggerCsv(m_folder->path(), timeformat, rows);
    QVERIFY(!path.isEmpty());

    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    QCOMPARE(window.statusLabel()->text(), QStringLiteral("Loading CSV..."));
    window.loadCsv(path);
    QTRY_VERIFY(window.plots());
    auto *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(plots);
    UnifiedLinePlot *unified = plots->unifiedPlot();
    QTRY_COMPARE(unified->lines().size(), 2);
    QTRY_COMPARE(unified->lines().first().line->pointCount(), std::size_t(rows));

    QCOMPARE(window.dockHost()->objectName(), QStringLiteral("CsvAnalysisDockWindow"));
    // A part of the viewer, not a window of its own.
    QVERIFY(!window.dockHost()->isWindow());
    QCOMPARE(window.dockHost()->window(), &window);
    QCOMPARE(plots->upperDock()->windowTitle(), QStringLiteral("STATUS_MESSWERTE [Line Strip]"));
    QCOMPARE(plots->lowerDock()->windowTitle(), QStringLiteral("STATUS_MESSWERTE [Unified]"));
    QCOMPARE(window.dockHost()->dockWidgetArea(plots->upperDock()), Qt::TopDockWidgetArea);
    QCOMPARE(window.dockHost()->dockWidgetArea(plots->lowerDock()), Qt::BottomDockWidgetArea);
    QVERIFY(window.statusLabel()->isHidden());

    // The unified plot: one line per column, with the column's values in order.
    QCOMPARE(unified->lines().keys(), (QStringList{QStringLiteral("RPM"), QStringLiteral("TEMP")}));
    const LineVertexStore &rpm = unified->lines().value(QStringLiteral("RPM")).line->points();
    const LineVertexStore &temp = unified->lines().value(QStringLiteral("TEMP")).line->points();
    QCOMPARE(double(temp.back().y), double(float(80.0 + (rows - 1) / 10.0)));
    QCOMPARE(rpm.at(0).y, 0.0f);
    QCOMPARE(rpm.at(1).y, 10.0f);
    QCOMPARE(double(rpm.back().y), 10.0 * (rows - 1));
    QVERIFY(!unified->isLiveMode());

    // The strips: one per column, the same number of points.
    LineStripWindow *strip = plots->lineStrip();
    QCOMPARE(strip->lineCount(), 2);
    QCOMPARE(strip->line(0)->pointCount(), std::size_t(rows));
    QVERIFY(!strip->isLiveMode());

    // Where the first row sits: a log of elapsed times starts 100 ms after its own start; one of
    // absolute times starts at its first row, not hours (or decades) to the right.
    const float firstX = rpm.front().x;
    const float firstStripX = strip->line(0)->points().front().x;
    if (absolute) {
        QCOMPARE(firstX, 0.0f);
        QCOMPARE(firstStripX, 0.0f);
    } else {
        QCOMPARE(firstX, 0.1f);
        QCOMPARE(firstStripX, 0.1f);
    }
    // For formats 0 to 2 the rows are the jobs' own times, 100 ms apart (format 3 writes the
    // moment each line was written).
    if (timeformat != 3)
        QVERIFY(qAbs(double(rpm.back().x - firstX) - 0.1 * (rows - 1)) < 0.01);
}

namespace {

// A log of our data logger with the columns given, in its own layout or the compatible one; runs
// makes the logged jobs from the log's start time. The file, or empty if it never closed.
QString writeLog(const QString &folder, bool compatible, const QList<CJobResultPair> &columns,
    const std::function<QList<CJob>(qint64 start)> &runs)
{
    DataLogger logger;
    logger.setCompatibleLayout(compatible);
    logger.setSeparator(';');
    logger.setDecimalChar('.');
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(folder);
    for (const CJobResultPair &column : columns)
        logger.addToFilter(column);
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString path = logger.fileName();
    for (const CJob &run : runs(logger.startTime()))
        logger.handleData(run);
    logger.stop();
    return QTest::qWaitFor([&closed] { return closed.count() > 0; }, morvatest::waitBound(30000))
        ? path
        : QString();
}

// The window's plots once the whole log is in; null if it never finished.
StoredRunPlots *loadedPlots(CsvAnalysisWindow &window, const QString &path)
{
    int loaded = -1;
    const QMetaObject::Connection finished = QObject::connect(
        &window, &CsvAnalysisWindow::loadFinished, &window, [&loaded](int n) { loaded = n; });
    window.loadCsv(path);
    const bool ended
        = QTest::qWaitFor([&loaded] { return loaded >= 0; }, morvatest::waitBound(30000));
    QObject::disconnect(finished);
    return ended ? qobject_cast<StoredRunPlots *>(window.plots()) : nullptr;
}

} // namespace

void TstCsvAnalysisWindow::twoJobsWithATextColumn_data()
{
    QTest::addColumn<bool>("compatible");
    QTest::newRow("JOB.RESULT [unit] columns") << false;
    QTest::newRow("compatible layout") << true;
}

// Two jobs of one log, each with a status word: both jobs are named above the plots, and a status
// word is no line (it would be drawn at 0).
void TstCsvAnalysisWindow::twoJobsWithATextColumn()
{
    QFETCH(bool, compatible);
    const auto text = [](const char *name, const char *value) {
        CJobResult r;
        r.name = name;
        r.format = CJobResult::FormatText;
        r.text = QString::fromLatin1(value);
        return r;
    };
    const CJob engine("D_MOTOR", "STATUS_MESSWERTE");
    const CJob gearbox("D_EGS", "STATUS_GANG");
    const QString path = writeLog(m_folder->path(), compatible,
        {CJobResultPair(engine, morvatest::realResult("RPM", 0)),
            CJobResultPair(engine, text("JOB_STATUS", "")),
            CJobResultPair(gearbox, morvatest::realResult("GANG", 0)),
            CJobResultPair(gearbox, text("JOB_STATUS", ""))},
        [&](qint64 start) {
            QList<CJob> runs;
            for (int n = 0; n < 40; ++n) {
                CJob run = n % 2 ? gearbox : engine;
                run.lastExecTime = start + 100 * (n + 1);
                run.addResult(
                    morvatest::realResult(n % 2 ? "GANG" : "RPM", n % 2 ? 3.0 : 800.0 + n));
                run.addResult(text("JOB_STATUS", "OKAY"));
                runs.append(run);
            }
            return runs;
        });
    QVERIFY(!path.isEmpty());

    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    StoredRunPlots *plots = loadedPlots(window, path);
    QVERIFY(plots);
    QCOMPARE(plots->upperDock()->windowTitle(),
        QStringLiteral("STATUS_MESSWERTE, STATUS_GANG [Line Strip]"));
    QCOMPARE(plots->lowerDock()->windowTitle(),
        QStringLiteral("STATUS_MESSWERTE, STATUS_GANG [Unified]"));
    // The numbers are lines; the status words are not.
    UnifiedLinePlot *unified = plots->unifiedPlot();
    QCOMPARE(unified->lines().size(), 2);
    for (const UnifiedLinePlot::LineEntry &entry : unified->lines())
        QVERIFY2(!entry.name.contains(QLatin1String("JOB_STATUS")), qPrintable(entry.name));
    QCOMPARE(plots->lineStrip()->lineCount(), 2);
    // They are named instead, each with its job.
    QVERIFY(!window.textColumnsLabel()->isHidden());
    QCOMPARE(window.textColumnsLabel()->text(),
        QStringLiteral("Text, not drawn: STATUS_MESSWERTE.JOB_STATUS, STATUS_GANG.JOB_STATUS"));
}

// A boost set point and its actual pressure, both hPa, and a temperature: the two pressures are
// drawn to one scale (the set point's 1200 above every actual value), the temperature to its own;
// each unit has its axis.
void TstCsvAnalysisWindow::linesOfOneUnitShareTheirScale()
{
    const auto valued = [](const char *name, double value, const char *unit) {
        CJobResult r = morvatest::realResult(name, value);
        r.unit = unit;
        return r;
    };
    const CJob boost("D_MOTOR", "STATUS_LADEDRUCK");
    const QString path = writeLog(m_folder->path(), false,
        {CJobResultPair(boost, valued("SOLL", 0, "hPa")),
            CJobResultPair(boost, valued("IST", 0, "hPa")),
            CJobResultPair(boost, valued("TEMP", 0, "°C"))},
        [&](qint64 start) {
            QList<CJob> runs;
            for (int n = 0; n < 20; ++n) {
                CJob run = boost;
                run.lastExecTime = start + 100 * (n + 1);
                run.addResult(valued("SOLL", n < 10 ? 1000 : 1200, "hPa"));
                run.addResult(valued("IST", 1010 + 5 * n, "hPa"));
                run.addResult(valued("TEMP", 80 + n / 2, "°C"));
                runs.append(run);
            }
            return runs;
        });
    QVERIFY(!path.isEmpty());

    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    StoredRunPlots *plots = loadedPlots(window, path);
    QVERIFY(plots);
    const UnifiedLinePlot *unified = plots->unifiedPlot();
    QCOMPARE(unified->lines().keys(),
        (QStringList{QStringLiteral("IST"), QStringLiteral("SOLL"), QStringLiteral("TEMP")}));
    using Range = std::pair<float, float>;
    QCOMPARE(unified->drawnRange(QStringLiteral("SOLL")), Range(1000.0f, 1200.0f));
    QCOMPARE(unified->drawnRange(QStringLiteral("IST")), Range(1000.0f, 1200.0f));
    QCOMPARE(unified->drawnRange(QStringLiteral("TEMP")), Range(80.0f, 89.0f));
    QCOMPARE(unified->lines().value(QStringLiteral("TEMP")).unit, QStringLiteral("°C"));
    // One value axis per unit: the pressures on the hPa axis, the temperature on its own.
    const QList<UnifiedLinePlot::ValueScale> scales = unified->valueScales();
    QCOMPARE(scales.size(), 2);
    QCOMPARE(scales.at(0).name, QStringLiteral("hPa"));
    QCOMPARE(scales.at(0).keys, (QStringList{QStringLiteral("IST"), QStringLiteral("SOLL")}));
    QCOMPARE(scales.at(0).range, Range(1000.0f, 1200.0f));
    QCOMPARE(scales.at(1).name, QStringLiteral("°C"));
    QCOMPARE(scales.at(1).keys, QStringList{QStringLiteral("TEMP")});
    QVERIFY(window.textColumnsLabel()->isHidden());
}

void TstCsvAnalysisWindow::closedWhileReading()
{
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, 40000);
    QVERIFY(!path.isEmpty());
    StoredRunServices services;
    auto window = std::make_unique<CsvAnalysisWindow>(&services);
    window->loadCsv(path);
    QTRY_VERIFY(window->plots());
    QPointer<QMainWindow> host = window->dockHost();
    // Gone with chunks still to come: the one on its way is freed by the loader, and nothing
    // reaches the plots that went with the window.
    window.reset();
    QVERIFY(!host);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

namespace {

// The GUI thread's own CPU time: what a stall of ours costs it, and nothing the scheduler takes.
qint64 guiThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void TstCsvAnalysisWindow::loadKeepsGuiThreadFree()
{
    const int rows = 60000;
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, rows);
    QVERIFY(!path.isEmpty());
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    QList<qint64> progressRows;
    qint64 lastBytes = 0;
    qint64 totalBytes = 0;
    connect(&window, &CsvAnalysisWindow::loadProgress, this,
        [&](qint64 read, qint64 bytes, qint64 total) {
            progressRows << read;
            lastBytes = bytes;
            totalBytes = total;
        });
    int loaded = -1;
    connect(&window, &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });

    // A timer of the GUI thread ticks as often as it may; between two ticks the thread did one
    // slice of the load's work (or waited for it). The slices are those of the rows, from the
    // first chunk on: before it the window lays itself out and makes its two plot docks, once a
    // window and whatever the log's size (tens of milliseconds of widget set-up, several times
    // that on a machine loaded beyond its cores), which says nothing of how the rows are dealt.
    qint64 lastTick = guiThreadCpuNs();
    bool plotsAtLastTick = false;
    qint64 longestGap = 0;
    qint64 setUp = 0;
    qsizetype chunksInSetUp = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = guiThreadCpuNs();
        if (plotsAtLastTick)
            longestGap = std::max(longestGap, now - lastTick);
        else
            setUp += now - lastTick;
        if (!plotsAtLastTick)
            chunksInSetUp = progressRows.size();
        plotsAtLastTick = window.plots() != nullptr;
        lastTick = now;
    });
    tick.start();
    window.loadCsv(path);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, 120000);
    tick.stop();

    QCOMPARE(loaded, rows);
    auto *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(plots);
    QCOMPARE(plots->lineStrip()->line(0)->pointCount(), std::size_t(rows));
    qInfo("longest GUI-thread slice of the load: %.1f ms of CPU, %d chunks (set-up before the "
          "first: %.1f ms)",
        longestGap / 1e6, int(progressRows.size()), setUp / 1e6);
    QVERIFY2(longestGap <= 100 * 1000000, qPrintable(QString::number(longestGap / 1e6)));
    // The set-up left out above took at most the first chunk with it, not the rows.
    QVERIFY2(chunksInSetUp <= 1, qPrintable(QString::number(chunksInSetUp)));
    // Progress came before every chunk, rising to every row and byte of the log.
    QVERIFY(progressRows.size() >= 2);
    QVERIFY(std::is_sorted(progressRows.cbegin(), progressRows.cend()));
    QCOMPARE(progressRows.last(), qint64(rows));
    QCOMPARE(totalBytes, QFileInfo(path).size());
    QCOMPARE(lastBytes, totalBytes);
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("csvLoadProgress"))->isHidden());
    QTRY_VERIFY(!window.isLoading());
}

void TstCsvAnalysisWindow::cancelStopsTheLoad()
{
    const int rows = 60000;
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, rows);
    QVERIFY(!path.isEmpty());
    StoredRunServices services;
    // Earlier tests' loaders have gone with their windows.
    const QByteArray loaderThread("CsvJobExecution");
    QTRY_COMPARE(threadsNamed(loaderThread), 0);

    auto window = std::make_unique<CsvAnalysisWindow>(&services);
    QTRY_COMPARE(threadsNamed(loaderThread), 1);
    int loaded = -1;
    connect(window.get(), &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });
    // Cancelled as the first progress arrives, before the first chunk has been taken.
    connect(window.get(), &CsvAnalysisWindow::loadProgress, window.get(),
        &CsvAnalysisWindow::cancelLoad);
    window->loadCsv(path);
    QTRY_VERIFY(loaded >= 0);
    QVERIFY2(loaded > 0 && loaded < rows, qPrintable(QString::number(loaded)));
    QTRY_VERIFY(!window->isLoading());
    QVERIFY(window->progressLabel()->text().startsWith(QLatin1String("Cancelled: ")));
    QVERIFY(!window->cancelButton()->isEnabled());
    // The rows shown stay shown.
    auto *plots = qobject_cast<StoredRunPlots *>(window->plots());
    QVERIFY(plots);
    QTRY_COMPARE(plots->lineStrip()->line(0)->pointCount(), std::size_t(loaded));
    // The window goes, and its loader's thread with it.
    window.reset();
    QTRY_COMPARE(threadsNamed(loaderThread), 0);
}

QTEST_MAIN(TstCsvAnalysisWindow)
#include "tst_csvanalysiswindow.moc"
