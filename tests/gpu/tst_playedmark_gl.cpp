// The played mark of every kind of view that shows values (the round gauge, the gauge grid, a
// dashboard's widget, the unified line plot and the line strip window) on a real X display (Xvfb, Mesa):
// a played value draws the mark in its place without being asked for a frame, even when the
// value repeats; a live value drops it again. A gauge or dashboard at rest asks for no frame while
// the mark stays.

#include "core/appsettings.h"
#include "core/playedjob.h"
#include "gpu/dashboard/dashboardstore.h"
#include "gpu/dashboard/ui/dashboardcanvas.h"
#include "gpu/dashboard/ui/dashboardwindow.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/playedmarkpainter.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/qnanogaugewindow.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QStandardPaths>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// 2024-05-01 10:00:00 UTC: the line windows' time origin; their clock stands 20 s after it.
constexpr qint64 Origin = 1714557600000;
const QColor Amber(255, 176, 0);

CJob pressureJob(int step, bool played)
{
    CJob job("DME", "STATUS_DRUCK");
    CJobResult r;
    r.name = "STAT_DRUCK_WERT";
    r.format = CJobResult::FormatReal;
    r.realValue = 50.0; // the same in every job: only the mark may ask for a gauge's frame
    r.unit = "kPa";
    job.addResult(r);
    job.lastExecTime = Origin + 100 * step;
    if (played)
        PlayedJob::mark(job, QStringLiteral("/logs/drive.csv"));
    return job;
}

// The share of the area's pixels that are the mark's amber.
double amberShare(const QImage &image, const QRectF &area, qreal dpr)
{
    const QRect r = QRectF(area.topLeft() * dpr, area.size() * dpr).toRect() & image.rect();
    if (r.isEmpty())
        return 0.0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - Amber.red()) + std::abs(c.green() - Amber.green())
                        + std::abs(c.blue() - Amber.blue())
                    < 60
                ? 1
                : 0;
        }
    }
    return double(n) / double(r.width() * r.height());
}

// One view under test, whatever its kind: how it is fed a job and how its frames are seen.
struct View
{
    std::shared_ptr<void> owner;
    QWindow *window = nullptr;
    std::function<void(const CJob &)> feed;
    std::function<int()> frames;
    std::function<QImage()> grab;
    std::function<QRectF()> area;
    std::function<bool()> markShown;
    GpuRepaintPacer *pacer = nullptr;
    bool repeatCostsNoFrame = true; // a line window draws every new sample
};

template <typename Window> View lineWindow()
{
    auto window = std::make_shared<Window>();
    window->setClock([] { return Origin + 20000; });
    window->setStartTime(Origin);
    window->setCursorSource([] { return QPoint(-1, -1); });
    window->resize(800, 600);
    window->onNewJob(pressureJob(0, false)); // on the window's thread: its lines at once
    View view;
    view.owner = window;
    view.window = window.get();
    view.feed = [w = window.get()](const CJob &job) { w->handleJobResult(JobPtr::create(job)); };
    view.frames = [w = window.get()] { return w->framesPainted(); };
    view.grab = [w = window.get()] { return w->grabFramebuffer(); };
    view.area = [w = window.get()] { return w->playedMarkArea(); };
    view.markShown = [w = window.get()] { return w->playedMark().isShown(); };
    view.pacer = window->pacer();
    view.repeatCostsNoFrame = false;
    return view;
}

View roundGauge()
{
    auto window = std::make_shared<QNanoGaugeWindow>();
    window->resize(400, 400);
    View view;
    view.owner = window;
    view.window = window.get();
    view.feed = [w = window.get()](const CJob &job) { w->onJobFinished(job, 0); };
    view.frames = [w = window.get()] { return w->frames(); };
    view.grab = [w = window.get()] { return w->grabFramebuffer(); };
    view.area = [w = window.get()] { return w->playedMarkArea(); };
    view.markShown = [w = window.get()] { return w->playedMark().isShown(); };
    view.pacer = window->pacer();
    return view;
}

View gaugeGrid()
{
    auto grid = std::make_shared<QNanoGaugeGrid>();
    grid->resize(600, 400);
    QNanoMultiGaugeWindow *gauges = grid->gaugesWindow();
    View view;
    view.owner = grid;
    view.window = gauges;
    view.feed = [g = grid.get()](const CJob &job) {
        g->onNewJobMainThread(job);
        g->handleJobResultMainThread(job);
    };
    view.frames = [gauges] { return gauges->frames(); };
    view.grab = [gauges] { return gauges->grabFramebuffer(); };
    view.area = [gauges] { return gauges->playedMarkArea(); };
    view.markShown = [gauges] { return gauges->playedMark().isShown(); };
    view.pacer = gauges->pacer();
    return view;
}

View dashboard(const QString &folder)
{
    DashboardDef def;
    def.name = QStringLiteral("Pressure");
    def.columns = 2;
    def.rows = 1;
    DashboardWidgetDef readout;
    readout.kind = DashboardWidgetDef::Kind::Readout;
    readout.cell = QRect(0, 0, 1, 1);
    readout.jobName = QStringLiteral("STATUS_DRUCK");
    readout.resultName = QStringLiteral("STAT_DRUCK_WERT");
    readout.label = QStringLiteral("Pressure");
    readout.unit = QStringLiteral("kPa");
    readout.maximum = 100;
    def.widgets << readout;
    if (DashboardStore(folder).save(def, QStringLiteral("pressure.json")).isEmpty())
        return View();
    auto window = std::make_shared<DashboardWindow>(folder);
    window->resize(700, 400);
    DashboardCanvas *canvas = window->canvas();
    View view;
    view.owner = window;
    view.window = canvas;
    view.feed = [w = window.get()](const CJob &job) { w->onJobMainThread(job); };
    view.frames = [canvas] { return canvas->frames(); };
    view.grab = [canvas] { return canvas->grabFramebuffer(); };
    // The mark is the readout's own, in its corner.
    view.area = [canvas] { return canvas->playedMarkArea(0); };
    view.markShown = [canvas] { return canvas->showsPlayed(0); };
    view.pacer = canvas->pacer();
    return view;
}

} // namespace

class TstPlayedMarkGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_folder = std::make_unique<TestFolder>();
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
        AppSettings::instance().setValue(SettingsKeys::PlotWindowTranslate, 0);
    }

    void cleanupTestCase() { m_folder.reset(); }

    // One window of each kind goes through live, played and live values again: the live values
    // before and after show that a live one, the same number as the played, draws no mark.
    void markFollowsWhetherTheValuesArePlayed_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind :
            {"round gauge", "gauge grid", "dashboard", "line plot", "line strip"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void markFollowsWhetherTheValuesArePlayed()
    {
        QFETCH(QString, kind);
        TestFolder folder;
        View view;
        if (kind == QLatin1String("round gauge"))
            view = roundGauge();
        else if (kind == QLatin1String("gauge grid"))
            view = gaugeGrid();
        else if (kind == QLatin1String("dashboard"))
            view = dashboard(folder.filePath(QStringLiteral("dashboards")));
        else if (kind == QLatin1String("line plot"))
            view = lineWindow<UnifiedLinePlot>();
        else
            view = lineWindow<LineStripWindow>();
        QVERIFY(view.window);
        QWidget *widget = kind == QLatin1String("gauge grid") || kind == QLatin1String("dashboard")
            ? static_cast<QWidget *>(view.owner.get())
            : nullptr;
        if (widget)
            widget->show();
        else
            view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window));
        const auto shot = [&] { return view.grab().convertToFormat(QImage::Format_RGB32); };
        const auto waitFrame = [&](int before) {
            return QTest::qWaitFor(
                [&] { return view.frames() > before; }, morvatest::waitBound(30000));
        };

        // Live first: no mark.
        int before = view.frames();
        view.feed(pressureJob(1, false));
        QVERIFY(waitFrame(before));
        QVERIFY(!view.markShown());
        QVERIFY(amberShare(shot(), view.area(), view.window->devicePixelRatio()) < 0.05);

        // The same number played: it asks for its own frame with the mark.
        QTRY_VERIFY(view.pacer->plannedDelayMs() == -1);
        before = view.frames();
        view.feed(pressureJob(2, true));
        QVERIFY(view.markShown());
        QVERIFY(waitFrame(before));
        const double share = amberShare(shot(), view.area(), view.window->devicePixelRatio());
        QVERIFY2(share > 0.4, qPrintable(QString::number(share)));

        // At rest, a played value that repeats asks for no frame: the mark stays as it is.
        if (view.repeatCostsNoFrame) {
            QTRY_VERIFY(view.pacer->plannedDelayMs() == -1);
            const int asked = view.pacer->framesAsked();
            view.feed(pressureJob(3, true));
            for (int i = 0; i < 50; ++i)
                QCoreApplication::processEvents();
            QCOMPARE(view.pacer->framesAsked(), asked);
        }

        // Live values again, the same number: the mark goes with a frame of its own.
        QTRY_VERIFY(view.pacer->plannedDelayMs() == -1);
        before = view.frames();
        view.feed(pressureJob(4, false));
        QVERIFY(!view.markShown());
        QVERIFY(waitFrame(before));
        const double liveShare = amberShare(shot(), view.area(), view.window->devicePixelRatio());
        QVERIFY2(liveShare < 0.05, qPrintable(QString::number(liveShare)));
    }

private:
    std::unique_ptr<TestFolder> m_folder;
};

QTEST_MAIN(TstPlayedMarkGl)
#include "tst_playedmark_gl.moc"
