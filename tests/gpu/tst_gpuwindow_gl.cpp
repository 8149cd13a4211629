// A GPU window on a real X display (Xvfb, Mesa): the frame every GPU window shares (surface
// format, live repainting, GL set-up with its own painter and text font, the frame's timing,
// teardown with the context current), drawing a demo frame with lines, grid, axes and scroll
// bar. Set MORVA_SCREENSHOT_DIR to keep the frame as gpuwindow-demo.png there.

#include "demoscene.h"

#include "gpu/gpuwindowmetrics.h"
#include "gpu/ui/gpuframeclock.h"
#include "gpu/ui/gpurenderer.h"
#include "gpu/ui/gpusurfaceformat.h"
#include "gpu/ui/gputextfont.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLFunctions>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class DemoWindow : public QNanoWindow, protected QOpenGLFunctions
{
public:
    DemoWindow()
        : m_scene(4, 3000)
        , m_metrics(QStringLiteral("DemoWindow"))
    {
        setFormat(gpuSurfaceFormat(true));
        connect(this, &QNanoWindow::frameSwapped, this, &QNanoWindow::update);
    }

    ~DemoWindow() override
    {
        disconnect(this, nullptr, nullptr, nullptr);
        if (!m_painter)
            return;
        makeCurrent();
        m_scene.releaseGL();
        m_painter.reset();
        doneCurrent();
    }

    int frames() const { return m_frames; }
    const GpuTextFont &textFont() const { return m_text; }
    DemoScene &scene() { return m_scene; }
    void setOverlay(bool on) { m_overlay = on; }
    double lastGpuMs() const { return m_lastGpuMs; }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        m_painter = std::make_unique<QNanoPainter>();
        m_painter->setAntialias(0.0f);
        m_painter->setPixelAlign(QNanoPainter::PIXEL_ALIGN_HALF);
        m_painter->setPixelAlignText(QNanoPainter::PIXEL_ALIGN_HALF);
        m_text = GpuTextFont::create(m_painter.get());
        m_scene.initializeGL(this);
    }

    void paintGL() override
    {
        PerfTimer::Scope measure(m_metrics.paintGL());
        m_clock.start();
        m_scene.paintFrame(this, m_painter.get(), size(), float(devicePixelRatio()));
        m_lastGpuMs = m_clock.finishGpu(this, m_overlay, m_metrics);
        ++m_frames;
    }

private:
    DemoScene m_scene;
    std::unique_ptr<QNanoPainter> m_painter;
    GpuTextFont m_text;
    GpuWindowMetrics m_metrics;
    GpuFrameClock m_clock;
    int m_frames = 0;
    bool m_overlay = false;
    double m_lastGpuMs = 0.0;
};

bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

int countColour(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 40)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

} // namespace

class TstGpuWindowGl : public QObject
{
    Q_OBJECT

private slots:
    // Exported fonts go to the test-mode cache folder, not the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void surfaceFormatAsTheFrameSetsIt_data()
    {
        QTest::addColumn<bool>("software");
        QTest::addColumn<int>("samples");
        QTest::newRow("GPU") << false << 4;
        QTest::newRow("software renderer") << true << 0;
    }

    void surfaceFormatAsTheFrameSetsIt()
    {
        QFETCH(bool, software);
        QFETCH(int, samples);
        const QSurfaceFormat format = gpuSurfaceFormat(true, software);
        QCOMPARE(format.depthBufferSize(), 24);
        QCOMPARE(format.stencilBufferSize(), 8);
        QCOMPARE(format.samples(), samples);
        QCOMPARE(format.swapInterval(), 1);
        QCOMPARE(format.profile(), QSurfaceFormat::CoreProfile);
        QVERIFY(format.version() >= qMakePair(3, 3));
        QCOMPARE(format.swapBehavior(), QSurfaceFormat::DoubleBuffer);
        QCOMPARE(
            gpuSurfaceFormat(false, software).swapBehavior(), QSurfaceFormat::DefaultSwapBehavior);
    }

    // Mesa under Xvfb is llvmpipe: the probe finds it before any window is made, and the windows'
    // format follows it.
    void rendererOfTheDisplayIsFoundBeforeAnyWindow()
    {
        QVERIFY2(GpuRenderer::isSoftware(), GpuRenderer::name().constData());
        QCOMPARE(gpuSurfaceFormat(true).samples(), 0);
        QVERIFY(qEnvironmentVariableIsSet("LP_NUM_THREADS"));
    }

    void liveWindowKeepsRepaintingAndDrawsTheFrame()
    {
        DemoWindow window;
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Every swapped frame schedules the next one: frames keep coming without any input.
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= 5, 20000);
        QVERIFY(window.context()->format().profile() == QSurfaceFormat::CoreProfile);
        QVERIFY(window.context()->format().version() >= qMakePair(3, 3));
        QCOMPARE(window.textFont().textPointSize, qMax(12, QGuiApplication::font().pointSize()));

        const QImage shot = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(1000, 600));
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("gpuwindow-demo.png"))));
        }

        // The scroll bar along the bottom: its background left of the handle, the handle at the
        // right end (the view shows the last 60 of 300 seconds).
        QVERIFY(near(shot.pixelColor(100, 600 - 15), QColor(40, 40, 40)));
        const QRectF handle = window.scene().scrollBar().handleRect();
        QVERIFY(handle.left() > 700);
        QVERIFY(
            countColour(shot, QRect(10, 577, 980, 16), QColor(255, 255, 255), 60) > 0); // labels
        // Each strip draws its line in its own colour, right of the value column.
        const QColor colours[] = {
            QColor(255, 80, 80), QColor(80, 220, 120), QColor(90, 160, 255), QColor(240, 200, 60)};
        for (int i = 0; i < 4; ++i) {
            const QRect cell = window.scene().stripRect(QSize(1000, 600), i);
            const QRect lineArea(
                cell.x() + 140, cell.y() + 20, cell.width() - 160, cell.height() - 40);
            QVERIFY2(countColour(shot, lineArea, colours[i]) > 50,
                qPrintable(QStringLiteral("strip %1").arg(i)));
            QCOMPARE(countColour(shot, QRect(cell.x() + 2, cell.y() + 20, 20, cell.height() - 40),
                         colours[i], 10),
                0);
        }
        // Grid lines of the time axis in the plot, on the black background.
        const int gridRow = window.scene().stripRect(QSize(1000, 600), 0).y() + 3;
        int gridPixels = 0;
        for (int x = 80; x < 900; ++x) {
            const QColor c = shot.pixelColor(x, gridRow);
            gridPixels += (c.red() > 15 && c.red() < 60 && qAbs(c.red() - c.blue()) < 4) ? 1 : 0;
        }
        QVERIFY(gridPixels >= 4);
    }

    void debugOverlayTimesTheGpu()
    {
        DemoWindow window;
        window.resize(400, 300);
        window.setOverlay(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= 3, 20000);
        QVERIFY(window.lastGpuMs() > 0.0);
        QCOMPARE(GpuWindowMetrics::fpsFor(0.0), 0.0);
        QCOMPARE(GpuWindowMetrics::fpsFor(4.0), 250.0);
    }

    void liveFeedReachesTheScreen()
    {
        DemoWindow window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= 2, 20000);
        const float before = window.scene().line(0).lastX();
        window.scene().appendSamples(50);
        const int framesThen = window.frames();
        QTRY_VERIFY_WITH_TIMEOUT(window.frames() >= framesThen + 2, 20000);
        window.makeCurrent();
        window.scene().uploadNew();
        window.doneCurrent();
        QCOMPARE(window.scene().line(0).lastX(), before + 5.0f);
        QCOMPARE(window.scene().line(0).uploadedCount(), qint64(3050));
    }
};

QTEST_MAIN(TstGpuWindowGl)
#include "tst_gpuwindow_gl.moc"
