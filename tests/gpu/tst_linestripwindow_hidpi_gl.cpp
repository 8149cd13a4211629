// The line strip window on a screen with two device pixels to the window pixel (Xvfb with a
// scale factor of 2): the strips' lines fill their cells in device pixels, right up to the value
// column, instead of being squeezed into the lower left quarter.

#include "core/appsettings.h"
#include "gpu/linestriplayout.h"
#include "gpu/stripresults.h"
#include "gpu/ui/linestripwindow.h"

#include "testfolder.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QtTest>

namespace {

const qint64 Origin = 1714557600000; // 2024-05-01 10:00 UTC

CJob flatJob(double t)
{
    CJob job("DME", "STATUS_FLAT");
    for (int k = 0; k < 2; ++k) {
        CJobResult r;
        r.name = "STAT_LEVEL_" + std::to_string(k) + "_WERT";
        r.format = CJobResult::FormatReal;
        // A ramp from the bottom to the top of the strip over 30 s.
        r.realValue = t;
        job.addResult(r);
    }
    job.lastExecTime = Origin + qint64(t * 1000.0);
    return job;
}

} // namespace

class TstLineStripWindowHiDpiGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva.ini")));
    }

    void linesFillTheirCellsInDevicePixels()
    {
        LineStripWindow window;
        window.setLiveMode(false);
        window.setStartTime(Origin);
        window.setCursorSource([]() { return QPoint(-1, -1); });
        window.resize(600, 400);
        window.onNewJob(flatJob(0));
        QList<CJob> jobs;
        for (int i = 0; i <= 300; ++i)
            jobs.append(flatJob(i * 0.1));
        window.handleJobResultsBatch(jobs);
        window.setVisibleWindow(0, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.devicePixelRatio(), 2.0);
        QTRY_VERIFY_WITH_TIMEOUT(window.framesPainted() >= 1, 20000);
        const QImage shot = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(1200, 800));

        const LineStripLayout layout = LineStripLayout::compute(600, 400, true);
        for (int i = 0; i < 2; ++i) {
            const QRect area = LineStripLayout::lineArea(
                layout.stripRect(i, 2), LineStripLayout::ValueAxisWidth);
            const QColor colour = StripResults::lineColor(i);
            // In device pixels the ramp runs from the area's bottom left to its top right corner.
            const QRect device(area.x() * 2, area.y() * 2, area.width() * 2, area.height() * 2);
            auto lineAt = [&](int x) {
                for (int y = device.top(); y <= device.bottom(); ++y) {
                    const QColor c = shot.pixelColor(x, y);
                    if (qAbs(c.red() - colour.red()) < 12 && qAbs(c.green() - colour.green()) < 12
                        && qAbs(c.blue() - colour.blue()) < 12)
                        return y;
                }
                return -1;
            };
            // Without multisampling the ramp's last device pixels are partly covered at the
            // area's edge: the first of the last eight columns where it shows in its own colour.
            int nearRight = -1;
            for (int x = device.right() - 1; x >= device.right() - 8 && nearRight < 0; --x)
                nearRight = lineAt(x);
            const int nearLeft = lineAt(device.left() + 4);
            QVERIFY2(nearRight >= 0 && nearLeft >= 0,
                qPrintable(QStringLiteral("strip %1: %2 %3").arg(i).arg(nearLeft).arg(nearRight)));
            // The ramp climbs over most of the strip's device height.
            QVERIFY(nearLeft - nearRight > device.height() * 3 / 4);
            QVERIFY(nearRight < device.top() + device.height() / 8);
        }
    }

private:
    TestFolder m_folder;
};

int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TstLineStripWindowHiDpiGl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linestripwindow_hidpi_gl.moc"
