// GpuRepaintPacer on a raster window of the offscreen platform, with a clock the test moves: what
// a request asks of the window, when the frame it plans is due, that a window out of sight is
// asked for nothing until it shows, and the rate and renderer threads chosen for a software
// renderer. No test waits for time to pass: the plans are read as they are made.

#include "core/guipass.h"
#include "gpu/ui/gpurenderer.h"
#include "gpu/ui/gpurepaintpacer.h"

#include <QPainter>
#include <QRasterWindow>
#include <QtTest>

namespace {

// Draws nothing but tells its pacer that a frame began, as a GL window's paintGL does, also for
// an exposure, which a GL window draws at once.
class PacedWindow : public QRasterWindow
{
public:
    PacedWindow()
        : pacer(this)
    {
        resize(200, 150);
    }

    GpuRepaintPacer pacer;
    int painted = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        pacer.frameStarted();
        ++painted;
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    }
    void exposeEvent(QExposeEvent *) override
    {
        if (!isExposed())
            return;
        pacer.frameStarted();
        ++painted;
    }
};

} // namespace

class TstGpuRepaintPacer : public QObject
{
    Q_OBJECT

private:
    qint64 m_now = 100000;

    // A shown window, software rate, the test's clock, its last frame begun at m_now.
    void prepare(PacedWindow &window, bool software = true)
    {
        window.pacer.setSoftware(software);
        window.pacer.setClock([this] { return m_now; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.pacer.frameStarted();
    }

private slots:
    void initTestCase()
    {
        // No display renderer to ask on the offscreen platform: the renderer is named here.
        GpuRenderer::setNameForTesting("llvmpipe (LLVM 15.0.6, 256 bits)");
    }

    void rendererNames_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Mesa X11 swrast") << true;
        QTest::newRow("SwiftShader") << QByteArray("Google SwiftShader") << true;
        QTest::newRow("Windows' own") << QByteArray("GDI Generic Software Renderer") << true;
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                             << false;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << false;
        QTest::newRow("no OpenGL") << QByteArray() << false;
    }

    void rendererNames()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(GpuRenderer::isSoftwareName(renderer), software);
    }

    void frameInterval_data()
    {
        QTest::addColumn<double>("displayHz");
        QTest::addColumn<bool>("software");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("60 Hz, GPU") << 60.0 << false << 16;
        QTest::newRow("144 Hz, GPU") << 144.0 << false << 6;
        QTest::newRow("no rate reported, GPU") << 0.0 << false << 16;
        QTest::newRow("60 Hz, software") << 60.0 << true << 1000 / GpuRepaintPacer::SoftwareFps;
        QTest::newRow("144 Hz, software") << 144.0 << true << 1000 / GpuRepaintPacer::SoftwareFps;
        QTest::newRow("25 Hz, software") << 25.0 << true << 1000 / GpuRepaintPacer::SoftwareFps;
        QTest::newRow("25 Hz, GPU") << 25.0 << false << 40;
        QTest::newRow("no rate reported, software")
            << 0.0 << true << 1000 / GpuRepaintPacer::SoftwareFps;
    }

    void frameInterval()
    {
        QFETCH(double, displayHz);
        QFETCH(bool, software);
        QFETCH(int, intervalMs);
        QCOMPARE(GpuRepaintPacer::intervalFor(displayHz, software), intervalMs);
    }

    void rateFollowsFrameTimeOnASoftwareRenderer_data()
    {
        QTest::addColumn<bool>("software");
        QTest::addColumn<double>("frameMs");
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("intervalMs");
        const int base = 1000 / GpuRepaintPacer::SoftwareFps;
        const double budget = GpuRepaintPacer::SoftwareDrawBudget;
        QTest::newRow("quick frames keep the software rate") << true << 3.0 << 1 << base;
        QTest::newRow("no frame yet") << true << 0.0 << 1 << base;
        QTest::newRow("frames of 20 ms") << true << 20.0 << 1 << int(20.0 / budget);
        QTest::newRow("frames of 20 ms, three windows share the time")
            << true << 20.0 << 3 << int(3 * 20.0 / budget);
        QTest::newRow("quick frames of three windows: still the software rate")
            << true << 1.0 << 3 << base;
        QTest::newRow("frames of a second: still one a second")
            << true << 1000.0 << 1 << GpuRepaintPacer::SlowestIntervalMs;
        QTest::newRow("a GPU is left its rate") << false << 60.0 << 3 << base;
    }

    void rateFollowsFrameTimeOnASoftwareRenderer()
    {
        QFETCH(bool, software);
        QFETCH(double, frameMs);
        QFETCH(int, windows);
        QFETCH(int, intervalMs);
        QCOMPARE(GpuRepaintPacer::intervalForFrameTime(
                     1000 / GpuRepaintPacer::SoftwareFps, frameMs, software, windows),
            intervalMs);
    }

    void slowFramesLowerTheRateTheWindowShows()
    {
        PacedWindow window;
        prepare(window);
        // Frames of 40 ms, one after the other: the rate drops to the budget's time drawing.
        for (int i = 0; i < 30; ++i) {
            window.pacer.frameStarted();
            m_now += 40;
            window.pacer.frameFinished();
            m_now += 1000;
        }
        QCOMPARE(window.pacer.intervalMs(), int(40 / GpuRepaintPacer::SoftwareDrawBudget));
        QCOMPARE(window.pacer.rateNote(),
            QStringLiteral("software renderer: at most %1 frames/s")
                .arg(1000 / window.pacer.intervalMs()));
        // The same frames on a GPU: the display's rate.
        window.pacer.setSoftware(false);
        QVERIFY(window.pacer.intervalMs() < 1000 / GpuRepaintPacer::SoftwareFps);
    }

    void windowsOnTheScreenShareTheBudget()
    {
        PacedWindow first;
        PacedWindow second;
        prepare(first);
        prepare(second);
        const auto frames = [this](PacedWindow &window, int ms) {
            for (int i = 0; i < 30; ++i) {
                window.pacer.frameStarted();
                m_now += ms;
                window.pacer.frameFinished();
                m_now += 2000;
            }
        };
        // Two windows with frames of 40 ms: each keeps to half of the budget.
        frames(first, 40);
        QCOMPARE(first.pacer.intervalMs(), int(2 * 40 / GpuRepaintPacer::SoftwareDrawBudget));
        // A third window that is not on the screen takes no part.
        PacedWindow hidden;
        hidden.pacer.setSoftware(true);
        frames(first, 40);
        QCOMPARE(first.pacer.intervalMs(), int(2 * 40 / GpuRepaintPacer::SoftwareDrawBudget));
        // The other one hidden: the next frame has the whole budget.
        second.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!second.isExposed(), 20000);
        frames(first, 40);
        QCOMPARE(first.pacer.intervalMs(), int(40 / GpuRepaintPacer::SoftwareDrawBudget));
    }

    void softwareRateIsShownInTheWindow()
    {
        PacedWindow window;
        window.pacer.setSoftware(false);
        QVERIFY(window.pacer.rateNote().isEmpty());
        window.pacer.setSoftware(true);
        QCOMPARE(window.pacer.rateNote(),
            QStringLiteral("software renderer: at most %1 frames/s")
                .arg(GpuRepaintPacer::SoftwareFps));
    }

    void userThreadCountIsKept_data()
    {
        QTest::addColumn<bool>("userSetOne");
        QTest::addColumn<QByteArray>("set");
        QTest::newRow("none chosen")
            << false << QByteArray::number(GpuRenderer::SoftwareRendererThreads);
        QTest::newRow("chosen") << true << QByteArray();
    }

    void userThreadCountIsKept()
    {
        QFETCH(bool, userSetOne);
        QFETCH(QByteArray, set);
        QCOMPARE(GpuRenderer::threadsToSet(userSetOne), set);
    }

    void windowNeverShownIsAskedNothing()
    {
        PacedWindow window;
        window.pacer.setClock([this] { return m_now; });
        window.pacer.request();
        window.pacer.requestIn(500);
        QCOMPARE(window.pacer.framesAsked(), 0);
        QCOMPARE(window.pacer.plannedDelayMs(), -1);
        QVERIFY(window.pacer.isHeldWhileHidden());
        // Once it shows, what was held is asked for at once.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.pacer.framesAsked(), 1);
        QVERIFY(!window.pacer.isHeldWhileHidden());
        QTRY_VERIFY_WITH_TIMEOUT(window.painted >= 1, 20000);
    }

    // On a software renderer an update due in a pass where other heavy work was done (another
    // window's frame, a piece of a load) is drawn in a later pass, a few at most; its own frame
    // earlier in the pass is no reason to wait, nor is anything on a GPU. Each update request
    // sent is a pass; the pass's notes stay until the test ends it. The update put off is drawn
    // all the same.
    void frameWaitsForAPassWithoutOtherHeavyWork_data()
    {
        QTest::addColumn<bool>("software");
        QTest::addColumn<int>("noted"); // 0: nothing, 1: another's frame, 2: its own frame
        QTest::addColumn<int>("requestsToTheFrame");
        QTest::addColumn<bool>("exposed"); // an exposure asks for the frame, not an update
        const int most = GuiPass::MaxPassesWaited + 1;
        QTest::newRow("nothing else in the pass") << true << 0 << 1 << false;
        QTest::newRow("another's frame in every pass") << true << 1 << most << false;
        QTest::newRow("its own frame in the pass") << true << 2 << 1 << false;
        QTest::newRow("on a GPU") << false << 1 << 1 << false;
        QTest::newRow("exposed, nothing else in the pass") << true << 0 << 1 << true;
        QTest::newRow("exposed beside another's frame") << true << 1 << most << true;
    }

    void frameWaitsForAPassWithoutOtherHeavyWork()
    {
        QFETCH(bool, software);
        QFETCH(int, noted);
        QFETCH(int, requestsToTheFrame);
        QFETCH(bool, exposed);
        PacedWindow window;
        prepare(window, software);
        QTRY_VERIFY_WITH_TIMEOUT(window.painted >= 1, 20000);
        const int painted = window.painted;
        const int other = 0;
        GuiPass::endPass();
        if (noted == 1)
            GuiPass::noteHeavyWork(&other);
        else if (noted == 2)
            GuiPass::noteHeavyWork(&window.pacer);
        window.update(); // its content is out of date; the request itself comes by hand
        int requests = 0;
        while (window.painted == painted && requests < 10 * GuiPass::MaxPassesWaited) {
            QEvent request(QEvent::UpdateRequest);
            QExposeEvent exposure{QRegion(QRect(QPoint(0, 0), window.size()))};
            QCoreApplication::sendEvent(
                &window, exposed ? static_cast<QEvent *>(&exposure) : &request);
            ++requests;
        }
        QCOMPARE(requests, requestsToTheFrame);
        QCOMPARE(window.painted, painted + 1);
        GuiPass::endPass();

        // An update put off once is drawn in a later pass without being asked again.
        GuiPass::noteHeavyWork(&other);
        window.update();
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
        QCOMPARE(window.painted, painted + (software ? 1 : 2));
        QTRY_VERIFY_WITH_TIMEOUT(window.painted == painted + 2, 20000);
    }

    void hiddenWindowIsAskedNothing()
    {
        PacedWindow window;
        prepare(window);
        m_now += 1000;
        window.pacer.request();
        QCOMPARE(window.pacer.framesAsked(), 1);
        window.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isExposed(), 20000);
        m_now += 1000;
        window.pacer.request();
        window.pacer.requestIn(30);
        QCOMPARE(window.pacer.framesAsked(), 1);
        QCOMPARE(window.pacer.plannedDelayMs(), -1);
        QVERIFY(window.pacer.isHeldWhileHidden());
    }

    void nothingAskedNothingDrawn()
    {
        PacedWindow window;
        prepare(window);
        const int painted = window.painted;
        // Events come and go (the window's own, timers of others); without a request no frame is
        // asked for and none planned.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(window.pacer.framesAsked(), 0);
        QCOMPARE(window.pacer.plannedDelayMs(), -1);
        QCOMPARE(window.painted, painted);
    }

    void requestAfterTheIntervalAsksAtOnce()
    {
        PacedWindow window;
        prepare(window);
        m_now += window.pacer.intervalMs();
        window.pacer.request();
        QCOMPARE(window.pacer.framesAsked(), 1);
        QCOMPARE(window.pacer.plannedDelayMs(), -1);
    }

    void requestsWithinTheIntervalCoalesce()
    {
        PacedWindow window;
        prepare(window);
        const int interval = window.pacer.intervalMs();
        QCOMPARE(interval, 1000 / GpuRepaintPacer::SoftwareFps);
        m_now += 10;
        window.pacer.request();
        QCOMPARE(window.pacer.framesAsked(), 0);
        QCOMPARE(window.pacer.plannedDelayMs(), interval - 10);
        // More data before that frame: still the one frame, still due when it was.
        m_now += 20;
        window.pacer.request();
        window.pacer.request();
        window.pacer.requestIn(5);
        QCOMPARE(window.pacer.framesAsked(), 0);
        QCOMPARE(window.pacer.plannedDelayMs(), interval - 10);
    }

    void gpuRateIsTheDisplays()
    {
        PacedWindow window;
        prepare(window, false);
        QVERIFY(window.pacer.intervalMs() < 1000 / GpuRepaintPacer::SoftwareFps);
        m_now += 1;
        window.pacer.request();
        QCOMPARE(window.pacer.plannedDelayMs(), window.pacer.intervalMs() - 1);
    }

    void pageTurnIsPlannedAheadAndDataComesFirst()
    {
        PacedWindow window;
        prepare(window);
        m_now += 1000;
        window.pacer.requestIn(4000);
        QCOMPARE(window.pacer.framesAsked(), 0);
        QCOMPARE(window.pacer.plannedDelayMs(), 4000);
        // A later turn does not push the planned one back.
        window.pacer.requestIn(9000);
        QCOMPARE(window.pacer.plannedDelayMs(), 4000);
        // New data is drawn now, not with the turn.
        window.pacer.request();
        QCOMPARE(window.pacer.framesAsked(), 1);
        QCOMPARE(window.pacer.plannedDelayMs(), -1);
    }
};

QTEST_MAIN(TstGpuRepaintPacer)
#include "tst_gpurepaintpacer.moc"
