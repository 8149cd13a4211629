// The log viewer over logs our data logger wrote, with the shell's real plots of a stored run (a
// line strip and the time plot, offscreen): the curves and strips each log column makes, their
// values and times for every time format, the docks' titles, and a window closed while its log is
// still being read (the load error and the loading itself: tests/logging/tst_csvanalysisloading).

#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "logging/ui/csvanalysiswindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"
#include "testfolder.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QtTest>

#include <memory>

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

private:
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

QTEST_MAIN(TstCsvAnalysisWindow)
#include "tst_csvanalysiswindow.moc"
