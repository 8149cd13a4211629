// The gauge windows and the bar graph on a real X display (Xvfb, Mesa), fed through the process-
// wide result ring as the runner feeds them: the round gauge, a grid of five gauges, an empty grid,
// and the bar graph in both modes with two jobs running. Set MORVA_SCREENSHOT_DIR to keep the
// frames there.

#include "core/jobresultring.h"
#include "gpu/gaugearithmetic.h"
#include "gpu/gridgaugelayout.h"
#include "gpu/ui/nanobargraphwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/qnanogaugewindow.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "waitbound.h"

#include <QDir>
#include <QTimer>
#include <QtMath>
#include <QtTest>

#include <cmath>

namespace {

CJobResult real(const char *name, double value, const char *unit)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.unit = unit;
    return r;
}

CJobResult integer(const char *name, int value, const char *unit)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatInteger;
    r.intValue = int16_t(value);
    r.unit = unit;
    return r;
}

// Two jobs of an engine ECU as the runner would repeat them, values moving with step.
JobPtr engineJob(int step)
{
    JobPtr job(new CJob("DME", "STATUS_MOTORDATEN"));
    const double t = step * 0.05;
    job->addResult(real("STAT_MOTORDREHZAHL_WERT", 2500 + 1500 * std::sin(t), "rpm"));
    job->addResult(real("STAT_LADELUFTTEMPERATUR_WERT", 38 + 6 * std::sin(t * 0.7), "°C"));
    job->addResult(real("STAT_KUEHLMITTELTEMPERATUR_WERT", 88 + 3 * std::cos(t * 0.3), "°C"));
    job->addResult(integer("STAT_DROSSELKLAPPE_WERT", int(40 + 35 * std::sin(t * 1.3)), "%"));
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    return job;
}

JobPtr boostJob(int step)
{
    JobPtr job(new CJob("DME", "STATUS_LADEDRUCK"));
    const double t = step * 0.05;
    job->addResult(real("STAT_LADEDRUCK_IST_WERT", 1200 + 600 * std::sin(t * 0.9), "mbar"));
    CJobResult word;
    word.name = "STAT_ZAEHLER_WERT";
    word.format = CJobResult::FormatWord;
    word.wordValue = 7;
    job->addResult(word);
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    return job;
}

// Publishes both jobs into the ring every 20 ms while it lives.
class Feeder
{
public:
    Feeder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { publishOnce(); });
        m_timer.start(20);
    }
    void publishOnce()
    {
        JobResultRing::instance().publish(engineJob(m_step), 0);
        JobResultRing::instance().publish(boostJob(m_step), 0);
        ++m_step;
    }

private:
    QTimer m_timer;
    int m_step = 0;
};

void keep(const QImage &image, const QString &name)
{
    if (!qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR"))
        return;
    const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    QVERIFY(image.save(QDir(dir).filePath(name)));
}

bool reddish(const QColor &c)
{
    return c.red() > 150 && c.green() < 120 && c.blue() < 120;
}

int count(const QImage &image, const QRect &area, bool (*test)(const QColor &))
{
    int n = 0;
    for (int y = qMax(0, area.top()); y <= qMin(image.height() - 1, area.bottom()); ++y)
        for (int x = qMax(0, area.left()); x <= qMin(image.width() - 1, area.right()); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool green(const QColor &c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

bool notBlack(const QColor &c)
{
    return c.red() + c.green() + c.blue() > 30;
}

} // namespace

class TstGaugesGl : public QObject
{
    Q_OBJECT

private slots:
    void roundGaugeFollowsItsResult()
    {
        QNanoGaugeWindow window;
        window.resize(500, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int step = 0; step < 20; ++step)
            window.onJobFinished(engineJob(step), 0);
        QVERIFY(window.model().isResultChosen());
        QCOMPARE(window.model().definition().label, QStringLiteral("STAT_MOTORDREHZAHL"));
        window.onJobFinished(QSharedPointer<CJob>(), 0); // a null job is ignored
        // New values draw new frames, paced; each value asks for one.
        const int framesThen = window.frames();
        for (int step = 20; step < 23; ++step) {
            const int framesBefore = window.frames();
            window.onJobFinished(engineJob(step), 0);
            QTRY_VERIFY(window.frames() > framesBefore);
        }
        QVERIFY(window.frames() >= framesThen + 3);
        // Without new values nothing more is asked for: once the frame planned last is asked, an
        // idle gauge costs none.
        QTRY_VERIFY_WITH_TIMEOUT(window.pacer()->plannedDelayMs() == -1, 20000);
        const int asked = window.pacer()->framesAsked();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(window.pacer()->framesAsked(), asked);
        const QImage shot = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        keep(shot, QStringLiteral("round-gauge.png"));
        // The arc at the top of the dial, the hub in the centre, the frame-rate text in green.
        const QPointF c = window.centre();
        const double r = window.radius();
        QVERIFY(count(shot, QRect(int(c.x()) - 5, int(c.y() - r) - 4, 10, 8), reddish) > 10);
        QVERIFY(count(shot, QRect(int(c.x()) - 4, int(c.y()) - 4, 8, 8), reddish) > 10);
        QVERIFY(count(shot, QRect(300, 8, 195, 20), green) > 10);
        QCOMPARE(window.model().definition().unit, QStringLiteral("rpm"));
        QCOMPARE(window.model().valueText(),
            window.model().definition().formatValue(window.model().value()));
    }

    void gridOfFiveGauges()
    {
        QNanoGaugeGrid grid;
        grid.resize(600, 900);
        grid.start();
        grid.start(); // once only
        Feeder feeder;
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QNanoMultiGaugeWindow *gauges = grid.gaugesWindow();
        // Five of the six results qualify; the word result gets no gauge.
        QTRY_COMPARE_WITH_TIMEOUT(gauges->model().count(), 5, 20000);
        QCOMPARE(gauges->gaugeAt(1)->definition.label, QStringLiteral("LADELUFTTEMPERATUR"));
        QCOMPARE(gauges->gaugeAt(4)->definition.label, QStringLiteral("LADEDRUCK_IST"));
        QTRY_VERIFY_WITH_TIMEOUT(gauges->gaugeAt(0)->value > 0.0, 20000);
        const int framesThen = gauges->frames();
        QTRY_VERIFY_WITH_TIMEOUT(gauges->frames() >= framesThen + 3, 20000);

        const QImage shot = gauges->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        keep(shot, QStringLiteral("gauge-grid-5.png"));
        const QSize size = shot.size() / gauges->devicePixelRatio();
        QCOMPARE(GaugeArithmetic::gridColumns(5), 2);
        for (int i = 0; i < 5; ++i) {
            const QRectF square = GaugeArithmetic::gaugeSquare(i, 5, size.width(), size.height());
            QVERIFY2(count(shot, square.toRect(), reddish) > 200,
                qPrintable(QStringLiteral("gauge %1").arg(i)));
            // The title banner's white text along the top of the square.
            QVERIFY(count(shot, QRect(int(square.x()) + 4, int(square.y()) + 3, 120, 14),
                        [](const QColor &c) {
                            return c.red() > 200 && c.green() > 200 && c.blue() > 200;
                        })
                > 5);
        }
        // The sixth cell stays black (the neighbours' bezels reach over its edges).
        const QRectF empty(
            size.width() / 2.0, size.height() * 2.0 / 3.0, size.width() / 2.0, size.height() / 3.0);
        QCOMPARE(count(shot, empty.adjusted(60, 60, -60, -60).toRect(), notBlack), 0);
    }

    void dialsAreDrawnOnceNeedlesEveryFrame()
    {
        QNanoMultiGaugeWindow window;
        window.resize(400, 400);
        GaugeDef definition;
        definition.minimum = 0.0;
        definition.maximum = 100.0;
        definition.unit = QStringLiteral("%");
        window.addGauge(definition);
        window.gaugeAt(0)->scaleDiv = GaugeArithmetic::scaleFor(0.0, 100.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const GridGaugeLayout layout = GridGaugeLayout::forSquare(
            GaugeArithmetic::gaugeSquare(0, 1, window.width(), window.height()), true, false);
        // Where the needle passes, halfway between the hub and the tick labels, to the left and to
        // the right of the hub.
        const auto needleAt = [&](const QImage &shot, double side) {
            const QPoint at(
                int(layout.centre.x() + side * 0.45 * layout.radius), int(layout.centre.y()));
            return count(shot, QRect(at - QPoint(2, 2), QSize(5, 5)), reddish) >= 5;
        };
        // A sixth of the range points left, five sixths right (the dial spans 270 degrees).
        const struct
        {
            double value;
            bool left;
        } values[] = {{100.0 / 6.0, true}, {500.0 / 6.0, false}, {100.0 / 6.0, true}};
        // The window draws what it was given last (setGaugeValue asks for the frame).
        const auto shotOf = [&window](double value) {
            const int before = window.frames();
            window.setGaugeValue(0, value);
            if (!QTest::qWaitFor(
                    [&] { return window.frames() > before; }, morvatest::waitBound(20000)))
                return QImage();
            return window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        };
        for (const auto &v : values) {
            const QImage shot = shotOf(v.value);
            keep(shot, QStringLiteral("dial-%1.png").arg(v.value));
            QCOMPARE(needleAt(shot, -1.0), v.left);
            QCOMPARE(needleAt(shot, 1.0), !v.left);
        }
        // The dial was drawn once for all those frames.
        QCOMPARE(window.stillPicturesDrawn(), 1);
        // A wider range moves the ticks: the dial is drawn again, and the needle follows.
        window.gaugeAt(0)->definition.maximum = 200.0;
        window.gaugeAt(0)->scaleDiv = GaugeArithmetic::scaleFor(0.0, 200.0);
        QImage shot = shotOf(1000.0 / 6.0);
        QCOMPARE(window.stillPicturesDrawn(), 2);
        QVERIFY(needleAt(shot, 1.0));
        QVERIFY(!needleAt(shot, -1.0));
        // So does a new size.
        window.resize(300, 300);
        QTRY_COMPARE_WITH_TIMEOUT(window.stillPicturesDrawn(), 3, 20000);
    }

    void emptyGridIsCleared()
    {
        QNanoGaugeGrid grid;
        grid.resize(300, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTRY_VERIFY_WITH_TIMEOUT(grid.gaugesWindow()->frames() >= 1, 20000);
        const QImage shot
            = grid.gaugesWindow()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(count(shot, shot.rect(), notBlack), 0);
    }

    void barGraphInBothModes()
    {
        qint64 now = 1000000;
        Feeder feeder;
        feeder.publishOnce();
        NanoBarGraphWindow window;
        // Values published before the first frame are kept.
        QTRY_VERIFY_WITH_TIMEOUT(window.bars().count() == 5, 20000);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setClock([&now] { return now; });
        QTRY_VERIFY_WITH_TIMEOUT(
            window.bars().bar(QStringLiteral("STAT_MOTORDREHZAHL_WERT"))->count > 30, 20000);
        QCOMPARE(window.bars().order().size(), 5);
        QVERIFY(!window.bars().bar(QStringLiteral("STAT_ZAEHLER_WERT")));

        int framesThen = window.frames();
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= framesThen + 2, 20000);
        const QImage basic = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        keep(basic, QStringLiteral("bargraph-basic.png"));
        // Five rows with green fills in their tracks, nothing below them.
        for (int row = 0; row < 5; ++row) {
            const int y = 10 + row * 64 + 15;
            QVERIFY2(count(basic, QRect(218, y, 900 - 20 - 380, 30), green) > 20,
                qPrintable(QString::number(row)));
        }
        QCOMPARE(window.currentModeName(), QStringLiteral("Basic"));

        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(window.currentModeName(), QStringLiteral("Variance"));
        now += 500; // a quarter into the fade
        framesThen = window.frames();
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= framesThen + 2, 20000);
        const QImage variance = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        keep(variance, QStringLiteral("bargraph-variance.png"));
        // The overlay box over the first row, and the band of observed values: dim green beside
        // the fill that only this mode draws.
        QVERIFY(count(variance, QRect(450 - 140, 25, 280, 50), [](const QColor &c) {
            return c.red() > 150 && c.green() > 150 && c.blue() > 150;
        }) > 20);
        const auto band = [](const QColor &c) {
            return c.green() > 20 && c.green() < 120 && c.red() < 40 && c.blue() < 40;
        };
        QVERIFY(count(variance, QRect(218, 10 + 64 + 15, 500, 30), band)
                + count(variance, QRect(218, 10 + 128 + 15, 500, 30), band)
            > 20);

        now += 2500; // the overlay has faded
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(window.currentModeName(), QStringLiteral("Basic"));
    }

    void closedBarGraphTakesNoMoreJobs()
    {
        NanoBarGraphWindow closed;
        closed.resize(400, 300);
        closed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&closed));
        closed.close();
        NanoBarGraphWindow open;
        JobResultRing::instance().publish(engineJob(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(open.bars().count(), 4, 20000);
        // A second job seen by the open window means the closed one has drained past both.
        JobResultRing::instance().publish(engineJob(1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            open.bars().bar(QStringLiteral("STAT_MOTORDREHZAHL_WERT"))->count, 2, 20000);
        QCOMPARE(closed.bars().count(), 0);
    }
};

QTEST_MAIN(TstGaugesGl)
#include "tst_gauges_gl.moc"
