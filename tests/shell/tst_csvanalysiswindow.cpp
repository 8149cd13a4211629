// The log viewer over logs our data logger wrote, with the shell's real plots of a stored run (a
// line strip and the time plot, offscreen): the curves and strips each log column makes, their
// values and times for every time format, the docks' titles, the load error shown in red with its
// message box, and a window closed while its log is still being read.

#include "core/jobmetatypes.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "logging/datalogger.h"
#include "logging/ui/csvanalysiswindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"
#include "jobresults.h"
#include "storedrunservices.h"
#include "testfolder.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using morvatest::realResult;

CJobResultPair column(const char *name)
{
    return CJobResultPair(CJob("D_MOTOR", "STATUS_MESSWERTE"), realResult(name, 0));
}

} // namespace

class TstCsvAnalysisWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_folder = std::make_unique<TestFolder>(); }
    void cleanup() { m_folder.reset(); }

    void loggedCsvOpensWithItsCurves_data();
    void loggedCsvOpensWithItsCurves();
    void headerOnlyLogShowsError();
    void closedWhileReading();

private:
    // Logs rows jobs 100 ms apart with RPM = 10 n and TEMP = 80 + n / 10; returns the file.
    QString writeLog(int timeformat, int rows);
    std::unique_ptr<TestFolder> m_folder;
};

QString TstCsvAnalysisWindow::writeLog(int timeformat, int rows)
{
    DataLogger logger;
    logger.setLayout(1);
    logger.setSeparator(';');
    logger.setDecimalChar('.');
    logger.setTimeFormat(timeformat);
    logger.setFillAllColumns(true);
    logger.setLogFolder(m_folder->path());
    logger.setFilePrefix(QStringLiteral("f%1_").arg(timeformat));
    logger.addToFilter(column("STAT_RPM_WERT"));
    logger.addToFilter(column("TEMP"));
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString file = logger.fileName();
    for (int n = 0; n < rows; ++n) {
        CJob job("D_MOTOR", "STATUS_MESSWERTE");
        job.lastExecTime = logger.startTime() + 100 * (n + 1);
        job.addResult(realResult("STAT_RPM_WERT", 10.0 * n));
        job.addResult(realResult("TEMP", 80.0 + n / 10.0));
        logger.handleData(job);
    }
    logger.stop();
    if (!QTest::qWaitFor([&closed] { return closed.count() > 0; }, 5000))
        return QString();
    return file;
}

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
    const QString path = writeLog(timeformat, rows);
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

void TstCsvAnalysisWindow::headerOnlyLogShowsError()
{
    m_folder->write(QStringLiteral("empty.csv"), "time;A\r\n");
    const QString path = m_folder->filePath(QStringLiteral("empty.csv"));
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    window.show();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CSV has no data rows")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CsvAnalysisWindow error:")));
    window.loadCsv(path);
    QTRY_VERIFY(window.findChild<QMessageBox *>());
    auto *box = window.findChild<QMessageBox *>();
    QCOMPARE(box->windowTitle(), QStringLiteral("CSV Load Error"));
    QCOMPARE(box->text(), QStringLiteral("CSV has no data rows: %1").arg(path));
    QCOMPARE(window.statusLabel()->text(), QStringLiteral("Error: CSV has no data rows: %1").arg(path));
    QVERIFY(window.statusLabel()->styleSheet().contains(QLatin1String("#ff6666")));
    QVERIFY(window.statusLabel()->isVisible());
    QVERIFY(!window.dockHost());
    box->close();
}

void TstCsvAnalysisWindow::closedWhileReading()
{
    const QString path = writeLog(0, 40000);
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

QTEST_MAIN(TstCsvAnalysisWindow)
#include "tst_csvanalysiswindow.moc"
