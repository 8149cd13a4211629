// The GPU plots in the sub-windows of a multiple-document area on a real X display (Xvfb, Mesa),
// each window opened the way the application opens it: the log viewer, whose dock host is built
// while its sub-window is already on the screen; the job analysis, whose host is filled before it
// is handed to a sub-window; the "LineStrip + Unified" window, the gauge grid and the 3D surface.
// Each plot lies inside its sub-window, follows it when it is moved, and is hidden by a
// sub-window raised above it, whose own pixels are the ones on the screen.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/map3dwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "logging/datalogger.h"
#include "logging/ui/analysishost.h"
#include "logging/ui/csvanalysiswindow.h"
#include "plots/customqwtcurve.h"
#include "shell/ui/mainwindow.h"
#include "shell/ui/multicurvedockhost.h"
#include "shell/ui/storedrunplots.h"
#include "jobresults.h"
#include "storedrunservices.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QToolBar>
#include <QWindow>
#include <QtDataVisualization/Q3DSurface>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

enum class Opened { LogViewer, JobAnalysis, MultiCurve, GaugeGrid, Surface3D };

const QColor CoverColour(255, 0, 255);

using morvatest::realResult;

CJob engine(int n, qint64 origin)
{
    CJob job("D_MOTOR", "STATUS_MESSWERTE");
    job.lastExecTime = origin + 100 * (n + 1);
    job.addResult(realResult("STAT_RPM_WERT", 800.0 + 10.0 * n));
    job.addResult(realResult("TEMP", 80.0 + n / 10.0));
    return job;
}

QRect globalRect(const QWindow *window)
{
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The share of the screen's pixels in area (global) that have colour.
double shareOf(QScreen *screen, const QRect &area, const QColor &colour)
{
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.isNull())
        return 0.0;
    qint64 found = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            found += qAbs(c.red() - colour.red()) <= 8 && qAbs(c.green() - colour.green()) <= 8
                    && qAbs(c.blue() - colour.blue()) <= 8
                ? 1
                : 0;
        }
    }
    return double(found) / double(qint64(shot.width()) * shot.height());
}

} // namespace

Q_DECLARE_METATYPE(Opened)

class TstMdiGpuWindowsGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void plotsStayInsideTheirSubWindow_data();
    void plotsStayInsideTheirSubWindow();
    void logViewerPaintsBetweenItsDocks();
    void maximisedLogViewerLeavesNoStaleImage();

private:
    // Opens the window the way the application does; the GPU windows it shows go to windows.
    QMdiSubWindow *open(Opened what, QList<QWindow *> *windows);
    QString writeLog();

    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<QMainWindow> m_top;
    QMdiArea *m_area = nullptr;
    StoredRunServices m_services;
};

void TstMdiGpuWindowsGl::initTestCase()
{
    registerJobMetaTypes();
    QStandardPaths::setTestModeEnabled(true);
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));

    // A main window as the application has it: menu bar and tool bar above the area, where a plot
    // that escaped its sub-window would be drawn.
    m_top = std::make_unique<QMainWindow>();
    m_top->menuBar()->addMenu(QStringLiteral("File"));
    m_top->addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Run"));
    m_area = new QMdiArea;
    m_top->setCentralWidget(m_area);
    m_top->resize(1400, 950);
    m_top->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_top.get()));
}

void TstMdiGpuWindowsGl::cleanup()
{
    for (QMdiSubWindow *sub : m_area->subWindowList())
        delete sub;
}

QString TstMdiGpuWindowsGl::writeLog()
{
    DataLogger logger;
    logger.setLayout(1);
    logger.setSeparator(';');
    logger.setDecimalChar('.');
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(m_folder->path());
    const CJob columns = engine(0, 0);
    for (const CJobResult &result : columns.results)
        logger.addToFilter(CJobResultPair(columns, result));
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString file = logger.fileName();
    for (int n = 0; n < 300; ++n)
        logger.handleData(engine(n, logger.startTime()));
    logger.stop();
    return QTest::qWaitFor([&closed] { return closed.count() > 0; }, morvatest::waitBound(30000))
        ? file
        : QString();
}

QMdiSubWindow *TstMdiGpuWindowsGl::open(Opened what, QList<QWindow *> *windows)
{
    QMdiSubWindow *sub = nullptr;
    switch (what) {
    case Opened::LogViewer: {
        // The log is read once the viewer is on the screen, so its plots are built into a
        // visible sub-window.
        const QString path = writeLog();
        if (path.isEmpty())
            return nullptr;
        auto *viewer = new CsvAnalysisWindow(&m_services);
        sub = m_area->addSubWindow(viewer);
        sub->resize(800, 600);
        sub->show();
        if (!QTest::qWaitForWindowExposed(sub->window()))
            return nullptr;
        viewer->loadCsv(path);
        if (!QTest::qWaitFor(
                [viewer] { return viewer->plots() != nullptr; }, morvatest::waitBound(30000)))
            return nullptr;
        auto *plots = qobject_cast<StoredRunPlots *>(viewer->plots());
        *windows << plots->lineStrip() << plots->unifiedPlot();
        break;
    }
    case Opened::JobAnalysis: {
        // Filled while it has no parent, then handed to the area, as the job history does.
        QMainWindow *host = analysishost::create(QStringLiteral("JobAnalysisDockWindow"),
            QStringLiteral("Job Execution Analysis"), nullptr);
        StoredJobPlots *plots = m_services.createStoredJobPlots(host, engine(0, 0), 0, {});
        QList<CJob> chunk;
        for (int n = 0; n < 300; ++n)
            chunk << engine(n, 0);
        plots->feed(chunk, 0);
        sub = m_area->addSubWindow(host);
        sub->resize(800, 600);
        sub->show();
        *windows << qobject_cast<StoredRunPlots *>(plots)->lineStrip()
                 << qobject_cast<StoredRunPlots *>(plots)->unifiedPlot();
        break;
    }
    case Opened::MultiCurve: {
        sub = MainWindow::openMultiCurveDockWindow(m_area, CJob("D_MOTOR", "STATUS_MESSWERTE"));
        auto *host = qobject_cast<MultiCurveDockHost *>(sub->widget());
        *windows << host->lineStrip() << host->unifiedPlot();
        break;
    }
    case Opened::GaugeGrid: {
        auto *grid = new QNanoGaugeGrid(nullptr);
        grid->start();
        sub = m_area->addSubWindow(grid);
        sub->resize(700, 500);
        sub->show();
        *windows << grid->gaugesWindow();
        break;
    }
    case Opened::Surface3D: {
        auto *surface = new Map3DWindow(nullptr);
        sub = m_area->addSubWindow(surface);
        sub->resize(800, 600);
        sub->show();
        *windows << surface->graph();
        break;
    }
    }
    return sub;
}

void TstMdiGpuWindowsGl::plotsStayInsideTheirSubWindow_data()
{
    QTest::addColumn<Opened>("what");
    QTest::newRow("log viewer") << Opened::LogViewer;
    QTest::newRow("job analysis") << Opened::JobAnalysis;
    QTest::newRow("line strip + unified") << Opened::MultiCurve;
    QTest::newRow("gauge grid") << Opened::GaugeGrid;
    QTest::newRow("3D surface") << Opened::Surface3D;
}

void TstMdiGpuWindowsGl::plotsStayInsideTheirSubWindow()
{
    QFETCH(Opened, what);
    QList<QWindow *> windows;
    QPointer<QMdiSubWindow> sub = open(what, &windows);
    QVERIFY(sub);
    QVERIFY(!windows.isEmpty());
    sub->move(40, 30);
    for (QWindow *window : windows)
        QTRY_VERIFY(window->isExposed());

    // Inside the sub-window's contents, below its title bar; never over the menu or tool bar.
    const auto checkInside = [&sub, &windows]() {
        const QRect contents = globalRect(sub->widget());
        for (QWindow *window : windows) {
            if (!contents.contains(globalRect(window)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY2(checkInside(),
        qPrintable(QStringLiteral("plot at %1,%2; contents at %3,%4")
                       .arg(globalRect(windows.first()).x())
                       .arg(globalRect(windows.first()).y())
                       .arg(globalRect(sub->widget()).x())
                       .arg(globalRect(sub->widget()).y())));

    // Moved with the sub-window, by as much as it was moved.
    QList<QPoint> before;
    for (QWindow *window : windows)
        before << window->mapToGlobal(QPoint(0, 0));
    const QPoint step(120, 70);
    sub->move(sub->pos() + step);
    for (int i = 0; i < windows.size(); ++i)
        QTRY_COMPARE(windows[i]->mapToGlobal(QPoint(0, 0)), before[i] + step);
    QVERIFY(checkInside());

    // A sub-window raised over it shows its own pixels where the plots are.
    auto *cover = new QWidget;
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, CoverColour);
    cover->setPalette(palette);
    QMdiSubWindow *coverSub = m_area->addSubWindow(cover);
    coverSub->setGeometry(sub->geometry());
    coverSub->show();
    m_area->setActiveSubWindow(coverSub);
    coverSub->raise();
    QTRY_VERIFY(cover->isVisible());
    for (QWindow *window : windows) {
        const QRect plot = globalRect(window).intersected(globalRect(cover));
        QVERIFY(!plot.isEmpty());
        QTRY_VERIFY2(shareOf(m_top->screen(), plot, CoverColour) > 0.99,
            qPrintable(QStringLiteral("%1 of the plot area shows the cover")
                           .arg(shareOf(m_top->screen(), plot, CoverColour))));
    }
}

// Once its split is tuned the lower dock moves; the gap between the docks shows the host's own
// background then, not the lower plot's curves as they were drawn there before.
void TstMdiGpuWindowsGl::logViewerPaintsBetweenItsDocks()
{
    QList<QWindow *> windows;
    const int tunedBefore = m_services.tuned;
    QPointer<QMdiSubWindow> sub = open(Opened::LogViewer, &windows);
    QVERIFY(sub);
    QTRY_VERIFY(m_services.tuned > tunedBefore);
    auto *plots
        = qobject_cast<StoredRunPlots *>(qobject_cast<CsvAnalysisWindow *>(sub->widget())->plots());
    const QRect upper = globalRect(plots->upperDock());
    const QRect lower = globalRect(plots->lowerDock());
    const QRect gap(
        QPoint(lower.left(), upper.bottom() + 1), QPoint(lower.right(), lower.top() - 1));
    QVERIFY2(!gap.isEmpty(),
        qPrintable(QStringLiteral("docks at %1 and %2").arg(upper.bottom()).arg(lower.top())));
    UnifiedLinePlot *unified = plots->unifiedPlot();
    QTRY_COMPARE(unified->lines().size(), 2);
    for (const UnifiedLinePlot::LineEntry &entry : unified->lines())
        QTRY_COMPARE(shareOf(m_top->screen(), gap, entry.color), 0.0);
}

// Maximised, the log viewer shows its widgets and its plots where they are now: no part of the
// window keeps what the screen showed there before (a plot's picture in the gap above the
// player). The screen's pixels outside the plots are the window's own, as it paints itself.
void TstMdiGpuWindowsGl::maximisedLogViewerLeavesNoStaleImage()
{
    QList<QWindow *> windows;
    QPointer<QMdiSubWindow> sub = open(Opened::LogViewer, &windows);
    QVERIFY(sub);
    sub->move(40, 30);
    for (QWindow *window : windows)
        QTRY_VERIFY(window->isExposed());
    auto *plots
        = qobject_cast<StoredRunPlots *>(qobject_cast<CsvAnalysisWindow *>(sub->widget())->plots());
    QTRY_COMPARE(plots->unifiedPlot()->lines().size(), 2);
    sub->showMaximized();
    QTRY_VERIFY(sub->isMaximized());
    for (QWindow *window : windows)
        QTRY_VERIFY(window->isExposed());

    // The pixels outside the plots that differ from the window's own painting, and where.
    QRect where;
    const auto stale = [&sub, &windows, &where, this]() {
        const QImage own = sub->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = globalRect(sub.data());
        const QImage screen = m_top->screen()
                                  ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        if (screen.size() != own.size())
            return own.width() * own.height();
        QList<QRect> plotsNow;
        for (QWindow *window : windows)
            plotsNow << globalRect(window).translated(-area.topLeft());
        int differing = 0;
        where = QRect();
        for (int y = 0; y < own.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(own.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
            for (int x = 0; x < own.width(); ++x) {
                const int diff = qAbs(qRed(a[x]) - qRed(b[x])) + qAbs(qGreen(a[x]) - qGreen(b[x]))
                    + qAbs(qBlue(a[x]) - qBlue(b[x]));
                if (diff <= 24)
                    continue;
                const QPoint at(x, y);
                if (std::any_of(plotsNow.cbegin(), plotsNow.cend(),
                        [&at](const QRect &plot) { return plot.contains(at); }))
                    continue;
                ++differing;
                where |= QRect(at, QSize(1, 1));
            }
        }
        return differing;
    };
    QTRY_VERIFY2(stale() == 0,
        qPrintable(QStringLiteral("%1 pixels differ from the window's own, within %2,%3 %4x%5")
                       .arg(stale())
                       .arg(where.x())
                       .arg(where.y())
                       .arg(where.width())
                       .arg(where.height())));
}

QTEST_MAIN(TstMdiGpuWindowsGl)
#include "tst_mdigpuwindows_gl.moc"
