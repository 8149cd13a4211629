// The dashboard window on a real X display (Xvfb, Mesa), fed through the process-wide result ring
// as the runner feeds it: a round gauge and a readout bound to one result show its value in the
// colour of the zone it falls in, at the needle and in the readout's digits; a dashboard at rest
// asks for no frame. Set MORVA_DASHBOARD_SHOTS to a folder to keep pictures of a dashboard of all
// five widget kinds there, in a light and a dark theme.

#include "core/globaljobreceiver.h"
#include "core/jobresultring.h"
#include "gpu/dashboard/dashboardgrid.h"
#include "gpu/dashboard/dashboardstore.h"
#include "gpu/dashboard/ui/dashboardcanvas.h"
#include "gpu/dashboard/ui/dashboardpainter.h"
#include "gpu/dashboard/ui/dashboardwindow.h"
#include "gpu/gaugearithmetic.h"
#include "gpu/ui/gaugefacepainter.h"
#include "testfolder.h"

#include <QtTest>

#include <cmath>

namespace {

const QColor Normal(20, 90, 255);
const QColor Warning(255, 200, 0);
const QColor Danger(255, 0, 255);

JobPtr pressureJob(double value, qint64 at = 0, const char *unit = "kPa")
{
    JobPtr job(new CJob("DME", "STATUS_DRUCK"));
    CJobResult r;
    r.name = "STAT_DRUCK_WERT";
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.unit = unit;
    job->addResult(r);
    job->lastExecTime = at;
    return job;
}

DashboardWidgetDef pressureWidget(DashboardWidgetDef::Kind kind, const QRect &cell)
{
    DashboardWidgetDef w;
    w.kind = kind;
    w.cell = cell;
    w.jobName = QStringLiteral("STATUS_DRUCK");
    w.resultName = QStringLiteral("STAT_DRUCK_WERT");
    w.label = QStringLiteral("Pressure");
    w.unit = QStringLiteral("kPa");
    w.minimum = 0;
    w.maximum = 100;
    w.decimals = 0;
    w.warningHigh = 75;
    w.dangerHigh = 90;
    w.colour = Normal;
    w.warningColour = Warning;
    w.dangerColour = Danger;
    return w;
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
        + std::abs(a.blue() - b.blue())
        < 60;
}

int countNear(const QImage &image, const QRect &area, const QColor &colour)
{
    int n = 0;
    for (int y = qMax(0, area.top()); y <= qMin(image.height() - 1, area.bottom()); ++y)
        for (int x = qMax(0, area.left()); x <= qMin(image.width() - 1, area.right()); ++x)
            n += near(image.pixelColor(x, y), colour) ? 1 : 0;
    return n;
}

// The pixels of colour along the needle of a value, between a third and two thirds of the radius
// (clear of the hub, the ticks and their labels).
int countOnNeedle(const QImage &image, const DashboardPainter::RoundGeometry &g, double value,
    const QColor &colour)
{
    const double angle = GaugeArithmetic::needleAngle(value, 0, 100);
    int n = 0;
    for (double r = g.radius * 0.3; r <= g.radius * 0.6; r += 2.0) {
        const QPointF p = GaugeFacePainter::pointAt(g.centre, r, angle);
        n += countNear(image, QRect(p.toPoint() - QPoint(1, 1), QSize(3, 3)), colour) > 0 ? 1 : 0;
    }
    return n;
}

// Draws what the window has now: a frame asked after the values are in, then its picture.
QImage frameOf(DashboardWindow &window)
{
    DashboardCanvas *canvas = window.canvas();
    const int before = canvas->frames();
    canvas->requestFrame();
    if (!QTest::qWaitFor([&] { return canvas->frames() > before; }, morvatest::waitBound(30000)))
        return QImage();
    return canvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

// A theme's palette from its few colours: the window, its text, the fields, the buttons.
QPalette themePalette(const QColor &window, const QColor &text, const QColor &base,
    const QColor &button)
{
    QPalette p;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        p.setColor(role, role == QPalette::Window ? window : role == QPalette::Base ? base : button);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, text);
    return p;
}

} // namespace

class TstDashboardGl : public QObject
{
    Q_OBJECT

private slots:
    void showsItsValueInItsZone_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("normal") << 40.0 << Normal << QByteArray("kPa");
        QTest::newRow("warning") << 80.0 << Warning << QByteArray("kPa");
        QTest::newRow("danger") << 96.0 << Danger << QByteArray("kPa");
        // Limits in kPa say nothing of a value in a unit the unit system cannot restate.
        QTest::newRow("another unit") << 96.0 << Normal << QByteArray("furlong");
    }
    void showsItsValueInItsZone()
    {
        QFETCH(double, value);
        QFETCH(QColor, colour);
        QFETCH(QByteArray, unit);
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardDef dashboard;
        dashboard.name = QStringLiteral("Zones");
        dashboard.columns = 2;
        dashboard.rows = 1;
        dashboard.widgets << pressureWidget(DashboardWidgetDef::Kind::RoundGauge, QRect(0, 0, 1, 1))
                          << pressureWidget(DashboardWidgetDef::Kind::Readout, QRect(1, 0, 1, 1));
        QVERIFY(!DashboardStore(dir).save(dashboard, QStringLiteral("zones.json")).isEmpty());

        DashboardWindow window(dir);
        QCOMPARE(window.problems(), QStringList());
        QVERIFY(window.currentDashboard() == dashboard);
        window.resize(900, 520);
        window.start();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(window.canvas()));

        // Through the result stream every window is fed from.
        JobResultRing::instance().publish(pressureJob(value, 0, unit.constData()), 0);
        QTRY_VERIFY(window.feed().reading(0).seen && window.feed().reading(0).value == value);
        QCOMPARE(window.feed().reading(1).value, value);
        const QImage shot = frameOf(window);
        QVERIFY(!shot.isNull());

        const QSizeF size = QSizeF(shot.size()) / window.canvas()->devicePixelRatio();
        const DashboardGrid grid(window.currentDashboard(), size);
        const DashboardPainter::RoundGeometry gauge
            = DashboardPainter::roundGeometry(grid.rectOf(QRect(0, 0, 1, 1)));
        const int steps = int(gauge.radius * 0.3 / 2.0);
        QVERIFY2(countOnNeedle(shot, gauge, value, colour) >= steps * 3 / 4,
            qPrintable(QStringLiteral("needle: %1 of %2")
                           .arg(countOnNeedle(shot, gauge, value, colour))
                           .arg(steps)));
        const QPointF digits = DashboardPainter::readoutValueAt(grid.rectOf(QRect(1, 0, 1, 1)));
        const QRect digitsArea(digits.toPoint() - QPoint(80, 25), QSize(160, 50));
        QVERIFY(countNear(shot, digitsArea, colour) > 40);
        for (const QColor &other : {Normal, Warning, Danger}) {
            if (other == colour)
                continue;
            QCOMPARE(countNear(shot, digitsArea, other), 0);
            QCOMPARE(countOnNeedle(shot, gauge, value, other), 0);
        }

        // At rest: once the frame planned last was asked for, a job that repeats the value asks
        // for none.
        QTRY_VERIFY(window.canvas()->pacer()->plannedDelayMs() == -1);
        const int asked = window.canvas()->pacer()->framesAsked();
        window.onJobMainThread(*pressureJob(value, 0, unit.constData()));
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(window.canvas()->pacer()->framesAsked(), asked);
    }

    void arrangedByDragSwitchedByKeysAndKeptInFiles()
    {
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardStore store(dir);
        DashboardDef street;
        street.name = QStringLiteral("Street");
        street.widgets << pressureWidget(DashboardWidgetDef::Kind::Readout, QRect(0, 0, 3, 2));
        DashboardDef track = street;
        track.name = QStringLiteral("Track");
        track.widgets << pressureWidget(DashboardWidgetDef::Kind::Lamp, QRect(6, 4, 2, 2));
        QVERIFY(!store.save(street, QStringLiteral("a street.json")).isEmpty());
        QVERIFY(!store.save(track, QStringLiteral("b track.json")).isEmpty());

        {
            DashboardWindow window(dir);
            window.resize(1200, 900);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(window.canvas()));
            DashboardCanvas *canvas = window.canvas();
            QCOMPARE(window.currentDashboard().name, QStringLiteral("Street"));
            // Page Down and Page Up go round the dashboards; a digit picks one.
            const struct
            {
                Qt::Key key;
                const char *shown;
            } keys[] = {{Qt::Key_PageDown, "Track"}, {Qt::Key_PageDown, "Street"},
                {Qt::Key_PageUp, "Track"}, {Qt::Key_1, "Street"}, {Qt::Key_2, "Track"},
                {Qt::Key_9, "Track"}};
            for (const auto &k : keys) {
                QTest::keyClick(canvas, k.key);
                QCOMPARE(window.currentDashboard().name, QString::fromLatin1(k.shown));
            }
            // E arranges; the lamp is dragged two cells left and one up, then made larger from
            // its corner.
            QTest::keyClick(canvas, Qt::Key_E);
            QVERIFY(canvas->isEditing());
            const DashboardGrid grid(window.currentDashboard(), QSizeF(canvas->size()));
            const QRectF lamp = grid.rectOf(QRect(6, 4, 2, 2));
            const QPoint from = lamp.center().toPoint();
            const QPoint by(-qRound(2 * grid.cellWidth()), -qRound(grid.cellHeight()));
            QTest::mousePress(canvas, Qt::LeftButton, {}, from);
            QTest::mouseMove(canvas, from + by / 2);
            QTest::mouseMove(canvas, from + by);
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + by);
            QCOMPARE(window.currentDashboard().widgets.at(1).cell, QRect(4, 3, 2, 2));
            const QPoint corner = grid.rectOf(QRect(4, 3, 2, 2)).bottomRight().toPoint()
                - QPoint(3, 3);
            const QPoint grow(qRound(grid.cellWidth()), qRound(grid.cellHeight()));
            QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
            QTest::mouseMove(canvas, corner + grow);
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner + grow);
            QCOMPARE(window.currentDashboard().widgets.at(1).cell, QRect(4, 3, 3, 3));
            // Outside layout mode a drag moves nothing.
            QTest::keyClick(canvas, Qt::Key_Escape);
            QVERIFY(!canvas->isEditing());
            QTest::mousePress(canvas, Qt::LeftButton, {}, from);
            QTest::mouseMove(canvas, from + by);
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + by);
            QCOMPARE(window.currentDashboard().widgets.at(1).cell, QRect(4, 3, 3, 3));
            // F11 shows it full screen, Escape brings it back.
            QTest::keyClick(canvas, Qt::Key_F11);
            QVERIFY(window.isFullScreenShown());
            QVERIFY(window.canvas()->isExposed() || QTest::qWaitForWindowExposed(window.canvas()));
            QTest::keyClick(canvas, Qt::Key_Escape);
            QVERIFY(!window.isFullScreenShown());
            window.close();
        }
        // Every change is in the files, and the next start shows the dashboard shown last.
        const DashboardStore::Loaded loaded = DashboardStore(dir).load();
        QCOMPARE(loaded.problems, QStringList());
        QCOMPARE(loaded.entries.size(), 2);
        QCOMPARE(loaded.entries.at(1).dashboard.widgets.at(1).cell, QRect(4, 3, 3, 3));
        QVERIFY(loaded.entries.at(0).dashboard == street);
        DashboardWindow again(dir);
        QCOMPARE(again.currentDashboard().name, QStringLiteral("Track"));
        QCOMPARE(DashboardWindow::wasOpenAtExit(dir), false);
    }

    // In layout mode a click on an empty cell clears the selection and moves nothing, also after a
    // press whose release went elsewhere (a double click's editor takes it).
    void clickOnAnEmptyCellOnlyClearsTheSelection()
    {
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardDef dashboard;
        dashboard.name = QStringLiteral("Arrange");
        dashboard.widgets << pressureWidget(DashboardWidgetDef::Kind::Readout, QRect(0, 0, 3, 2))
                          << pressureWidget(DashboardWidgetDef::Kind::Lamp, QRect(6, 4, 2, 2));
        QVERIFY(!DashboardStore(dir).save(dashboard, QStringLiteral("arrange.json")).isEmpty());
        DashboardWindow window(dir);
        window.resize(1200, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(window.canvas()));
        DashboardCanvas *canvas = window.canvas();
        QTest::keyClick(canvas, Qt::Key_E);
        QVERIFY(canvas->isEditing());
        const DashboardGrid grid(window.currentDashboard(), QSizeF(canvas->size()));
        const QPoint lamp = grid.rectOf(QRect(6, 4, 2, 2)).center().toPoint();
        const QPoint empty = grid.rectOf(QRect(1, 6, 1, 1)).center().toPoint();
        const QPoint away(qRound(2 * grid.cellWidth()), qRound(grid.cellHeight()));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, lamp);
        QCOMPARE(canvas->selected(), 1);
        // A press on the lamp whose release goes to another window (a double click's editor takes
        // it), the mouse moved on without a button, then a click on an empty cell.
        QTest::mousePress(canvas, Qt::LeftButton, {}, lamp);
        QWindow editor;
        editor.resize(100, 100);
        editor.show();
        QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(canvas, empty + away);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, empty + away);
        QCOMPARE(canvas->selected(), -1);
        QCOMPARE(window.currentDashboard().widgets.at(1).cell, QRect(6, 4, 2, 2));
        QCOMPARE(window.currentDashboard().widgets.at(0).cell, QRect(0, 0, 3, 2));
        // A drag onto the readout stops beside it.
        QTest::mousePress(canvas, Qt::LeftButton, {}, lamp);
        const QPoint onto = grid.rectOf(QRect(1, 0, 1, 1)).center().toPoint();
        QTest::mouseMove(canvas, (lamp + onto) / 2);
        QTest::mouseMove(canvas, onto);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, onto);
        const QRect placed = window.currentDashboard().widgets.at(1).cell;
        QVERIFY2(!placed.intersects(QRect(0, 0, 3, 2)),
            qPrintable(QStringLiteral("the lamp went to %1,%2").arg(placed.x()).arg(placed.y())));
        QVERIFY(placed != QRect(6, 4, 2, 2));
    }

    // A file whose widgets overlap (written by hand or by an older program) is shown as it is,
    // and the overlap is named above the canvas.
    void overlappingFileIsShownAndSaid()
    {
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardDef dashboard;
        dashboard.name = QStringLiteral("Covered");
        DashboardWidgetDef boost = pressureWidget(DashboardWidgetDef::Kind::RoundGauge, QRect(0, 0, 4, 4));
        boost.label = QStringLiteral("Boost");
        DashboardWidgetDef oil = pressureWidget(DashboardWidgetDef::Kind::Readout, QRect(2, 2, 4, 2));
        oil.label = QStringLiteral("Oil");
        dashboard.widgets << boost << oil;
        QVERIFY(!DashboardStore(dir).save(dashboard, QStringLiteral("covered.json")).isEmpty());
        DashboardWindow window(dir);
        QVERIFY(window.currentDashboard() == dashboard);
        QCOMPARE(window.problems().size(), 1);
        QCOMPARE(window.problems().at(0),
            QStringLiteral("covered.json: widgets[0] \"Boost\" and widgets[1] \"Oil\" overlap; "
                           "arrange them apart (E)"));
    }

    void firstStartMakesADashboardOfTheJobsRunning()
    {
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        const JobPtr job = pressureJob(42);
        GlobalJobReceiver::instance()->addJob(*job);
        DashboardWindow window(dir);
        GlobalJobReceiver::instance()->removeJob(*job);
        QCOMPARE(window.dashboardCount(), 1);
        const DashboardDef &first = window.currentDashboard();
        QCOMPARE(first.widgets.size(), 1);
        QCOMPARE(first.widgets.at(0).jobName, QStringLiteral("STATUS_DRUCK"));
        QCOMPARE(first.widgets.at(0).resultName, QStringLiteral("STAT_DRUCK_WERT"));
        QCOMPARE(first.widgets.at(0).unit, QStringLiteral("kPa"));
        // Kept as a file at once.
        const DashboardStore::Loaded loaded = DashboardStore(dir).load();
        QCOMPARE(loaded.entries.size(), 1);
        QVERIFY(loaded.entries.at(0).dashboard == first);
        // A damaged file beside it is named, and the dashboards read are shown.
        QVERIFY(folder.write(QStringLiteral("dashboards/broken.json"), "{\"format\":"));
        DashboardWindow second(dir);
        QCOMPARE(second.dashboardCount(), 1);
        QCOMPARE(second.problems().size(), 1);
        QVERIFY(second.problems().at(0).startsWith(QStringLiteral("broken.json: not JSON")));
    }

    void fiveKindsInBothThemes()
    {
        const QString shots = qEnvironmentVariable("MORVA_DASHBOARD_SHOTS");
        if (shots.isEmpty())
            QSKIP("MORVA_DASHBOARD_SHOTS names no folder for the pictures");
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("dashboards"));
        DashboardDef dashboard;
        dashboard.name = QStringLiteral("Five kinds");
        using Kind = DashboardWidgetDef::Kind;
        DashboardWidgetDef round = pressureWidget(Kind::RoundGauge, QRect(0, 0, 4, 5));
        round.label = QStringLiteral("Boost");
        DashboardWidgetDef bar = pressureWidget(Kind::BarGauge, QRect(4, 0, 5, 2));
        bar.label = QStringLiteral("Boost bar");
        DashboardWidgetDef readout = pressureWidget(Kind::Readout, QRect(4, 2, 5, 3));
        readout.label = QStringLiteral("Boost readout");
        DashboardWidgetDef plot = pressureWidget(Kind::TimePlot, QRect(0, 5, 9, 4));
        plot.label = QStringLiteral("Boost, last 30 s");
        DashboardWidgetDef lamp = pressureWidget(Kind::Lamp, QRect(9, 0, 3, 3));
        lamp.label = QStringLiteral("Overboost");
        DashboardWidgetDef quiet = pressureWidget(Kind::Lamp, QRect(9, 3, 3, 3));
        quiet.label = QStringLiteral("Danger");
        quiet.warningHigh = DashboardWidgetDef::NoLimit;
        DashboardWidgetDef vertical = pressureWidget(Kind::BarGauge, QRect(9, 6, 3, 3));
        vertical.vertical = true;
        vertical.label = QStringLiteral("Upright");
        dashboard.widgets << round << bar << readout << plot << lamp << quiet << vertical;
        // The colours a new widget has.
        const DashboardWidgetDef defaults;
        for (DashboardWidgetDef &w : dashboard.widgets) {
            w.colour = defaults.colour;
            w.warningColour = defaults.warningColour;
            w.dangerColour = defaults.dangerColour;
        }
        QVERIFY(!DashboardStore(dir).save(dashboard, QString()).isEmpty());

        DashboardWindow window(dir);
        window.resize(1200, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(window.canvas()));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i <= 300; ++i)
            window.onJobMainThread(
                *pressureJob(55 + 25 * std::sin(i * 0.06) + 3 * std::sin(i * 0.7), start + i * 100));
        window.onJobMainThread(*pressureJob(82, start + 301 * 100));
        QDir().mkpath(shots);
        const struct
        {
            const char *name;
            QPalette palette;
        } themes[] = {{"light",
                          themePalette(QColor(239, 239, 242), QColor(20, 20, 24), Qt::white,
                              QColor(230, 230, 233))},
            {"dark",
                themePalette(QColor(37, 37, 40), QColor(225, 225, 230), QColor(24, 24, 27),
                    QColor(50, 50, 54))}};
        for (const auto &theme : themes) {
            window.setPalette(theme.palette);
            const QImage shot = frameOf(window);
            QVERIFY(!shot.isNull());
            QVERIFY(shot.save(
                QDir(shots).filePath(QStringLiteral("101-dashboard-%1.png").arg(theme.name))));
        }
    }
};

QTEST_MAIN(TstDashboardGl)
#include "tst_dashboard_gl.moc"
