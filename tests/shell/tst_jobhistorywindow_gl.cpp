// The job history window on a real X display (Xvfb, Mesa) with the shell's real plots of a stored
// run: a card press opens "Job Analysis: <job>" in the multiple-document area with the line strip
// docked on top and the unified line plot below, both holding every stored execution and drawn,
// each dock with its save and follow buttons; a second press opens a second window. Set MORVA_SCREENSHOT_DIR to keep the area as job-analysis.png.

#include "core/jobmetatypes.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "historydbfixture.h"
#include "logging/jobdata.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/jobhistorywindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/docktitlebar.h"
#include "shell/ui/unifiedplotdock.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"
#include "testfolder.h"

#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QListView>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>

#include <memory>

class TstJobHistoryWindowGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cardPressOpensAnalysisWindows();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstJobHistoryWindowGl::initTestCase()
{
    registerJobMetaTypes();
    JobData::registerMetaType();
    m_folder = std::make_unique<TestFolder>();
    SessionDatabase::setFolder(m_folder->path());
    historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
    day.addJob(7, QStringLiteral("D_MOTOR"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000, 7000000);
    day.addDefinition(7, 0, QStringLiteral("STAT_MOTORDREHZAHL_WERT"), QStringLiteral("1/min"));
    day.addDefinition(7, 1, QStringLiteral("STAT_HALB_WERT"), QString());
    day.addExecutions(7, 6000);
}

void TstJobHistoryWindowGl::cleanupTestCase()
{
    SessionDatabase::setFolder(QString());
    m_folder.reset();
}

void TstJobHistoryWindowGl::cardPressOpensAnalysisWindows()
{
    StoredRunServices services;
    services.area.resize(1200, 900);
    services.area.show();
    auto *history = new JobHistoryWindow(&services);
    QMdiSubWindow *historySub = services.area.addSubWindow(history);
    historySub->resize(420, 500);
    historySub->show();
    QTRY_COMPARE(history->jobList()->model()->rowCount(), 1);

    const QRect cardRect = history->jobList()->visualRect(history->jobList()->model()->index(0, 0));
    QTest::mousePress(history->jobList()->viewport(), Qt::LeftButton, {}, cardRect.center());
    QTest::mouseRelease(history->jobList()->viewport(), Qt::LeftButton, {}, cardRect.center());
    QTRY_COMPARE(services.area.subWindowList().size(), 2);
    QTest::mousePress(history->jobList()->viewport(), Qt::LeftButton, {}, cardRect.center());
    QTest::mouseRelease(history->jobList()->viewport(), Qt::LeftButton, {}, cardRect.center());
    QTRY_COMPARE(services.area.subWindowList().size(), 3);

    for (int i = 1; i <= 2; ++i) {
        QMdiSubWindow *sub = services.area.subWindowList().at(i);
        QCOMPARE(sub->windowTitle(), QStringLiteral("Job Analysis: STATUS_MOTORDREHZAHL"));
        auto *host = qobject_cast<QMainWindow *>(sub->widget());
        QVERIFY(host);
        const QList<QDockWidget *> docks = host->findChildren<QDockWidget *>();
        QCOMPARE(docks.size(), 2);
        auto *plots = host->findChild<StoredRunPlots *>();
        QVERIFY(plots);
        QCOMPARE(host->dockWidgetArea(plots->upperDock()), Qt::TopDockWidgetArea);
        QCOMPARE(host->dockWidgetArea(plots->lowerDock()), Qt::BottomDockWidgetArea);
        QVERIFY(
            plots->upperDock()->windowTitle().startsWith(QLatin1String("STATUS_MOTORDREHZAHL [")));
        QVERIFY(plots->lowerDock()->windowTitle().startsWith(
            QLatin1String("Unified: STATUS_MOTORDREHZAHL [")));

        LineStripWindow *strip = plots->lineStrip();
        QCOMPARE(strip->lineCount(), 2);
        QCOMPARE(strip->line(0)->pointCount(), std::size_t(6000));
        QTRY_VERIFY(strip->isInitialised());
        QTRY_VERIFY(strip->framesPainted() > 0);
        // Stored value n at n seconds: the last point of the first strip.
        QCOMPARE(strip->line(0)->points().back().y, 6000.0f);

        // Below, the unified line plot of the same run: every stored execution, the whole run in view.
        UnifiedLinePlot *unified = plots->unifiedPlot();
        QCOMPARE(unified->lines().size(), 2);
        for (const UnifiedLinePlot::LineEntry &entry : unified->lines()) {
            QCOMPARE(entry.line->pointCount(), std::size_t(6000));
            QCOMPARE(unified->view().viewEnd, entry.line->lastX());
        }
        QVERIFY(!unified->isLiveMode());
        QCOMPARE(unified->startTime(), strip->startTime());
        QTRY_VERIFY(unified->framesPainted() > 0);
        // Its own keys work inside the analysis window: M switches to the shared scale.
        QCOMPARE(unified->yAxisMode(), int(NORMALIZED));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_M, Qt::NoModifier);
        QCoreApplication::sendEvent(unified, &press);
        QCOMPARE(unified->yAxisMode(), int(SHARED_SCALE));
        // Both docks save and follow; the lower one exports under "_unified.csv".
        for (QDockWidget *dock : {plots->upperDock(), plots->lowerDock()}) {
            auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
            QVERIFY(bar);
            QVERIFY(!bar->saveButton()->isHidden());
            QVERIFY(!bar->followButton()->isHidden());
        }
        QCOMPARE(PlotDockTraits<UnifiedLinePlot>::fileSuffix(), QStringLiteral("_unified.csv"));
        const QString csv = m_folder->filePath(QStringLiteral("run%1_unified.csv").arg(i));
        QVERIFY(PlotDockTraits<UnifiedLinePlot>::exportToCsv(unified, csv));
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QVERIFY(exported.readLine().startsWith("time_s,"));
    }
    QTRY_COMPARE(services.tuned, 2);

    const QString shots = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        services.area.subWindowList().at(2)->raise();
        // literal wait: a screenshot, not a check: time for the raised window to paint
        QTest::qWait(300);
        QDir().mkpath(shots);
        // From the screen: a widget grab leaves the GL strips black.
        const QPixmap shot = services.area.screen()->grabWindow(services.area.winId());
        QVERIFY(shot.save(QDir(shots).filePath(QStringLiteral("job-analysis.png"))));
    }
}

QTEST_MAIN(TstJobHistoryWindowGl)
#include "tst_jobhistorywindow_gl.moc"
