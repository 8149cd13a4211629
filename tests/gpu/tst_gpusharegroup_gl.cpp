// GL line windows on a software renderer (Xvfb with Mesa's llvmpipe): every window draws with the
// process's one context, so the first window of a kind opens its drawing in steps before its first
// whole frame, which shows what it holds, and a later window links no line program and draws a
// whole frame at once.

#include "core/appsettings.h"
#include "gpu/ui/gpusharegroup.h"
#include "gpu/ui/gpuwarmupqueue.h"
#include "gpu/ui/lineshaderprogram.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "platform/vectorpainter/qnanowindow.h"

#include "testfolder.h"
#include "waitbound.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

const qint64 Origin = 1714557600000; // 2024-05-01 10:00 UTC

CJob rampJob(double t)
{
    CJob job("DME", "STATUS_RAMP");
    CJobResult r;
    r.name = "STAT_RAMP_WERT";
    r.format = CJobResult::FormatReal;
    r.realValue = t;
    job.addResult(r);
    job.lastExecTime = Origin + qint64(t * 1000.0);
    return job;
}

template <typename Window> std::unique_ptr<Window> shownWindow()
{
    auto window = std::make_unique<Window>();
    window->setLiveMode(false);
    window->setStartTime(Origin);
    window->setCursorSource([]() { return QPoint(-1, -1); });
    window->resize(400, 300);
    window->onNewJob(rampJob(0));
    QList<CJob> jobs;
    for (int i = 0; i <= 100; ++i)
        jobs.append(rampJob(i * 0.1));
    window->handleJobResultsBatch(jobs);
    window->show();
    return window;
}

} // namespace

class TstGpuShareGroupGl : public QObject
{
    Q_OBJECT

    struct Swap
    {
        bool warmingUp;
        int frames;
    };
    // Notes, at every frame swapped, whether window was opening its drawing and its frames.
    template <typename Window> void watchSwaps(Window *window, QList<Swap> *swaps)
    {
        connect(window, &QNanoWindow::frameSwapped, this, [swaps, window] {
            swaps->append({window->isWarmingUp(), window->framesPainted()});
        });
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva.ini")));
        AppSettings::instance().setValue(SettingsKeys::PlotWindowTranslate, 0);
        QVERIFY(GpuShareGroup::context());
    }

    // The first window of a kind on a software renderer opens the one context's drawing for the
    // kind in steps: its first paint is blank and no frame; the frame that counts comes after its
    // steps and shows the lines.
    void theFirstWindowOfAKindOpensInSteps()
    {
        QList<Swap> swaps;
        // Connected before the event loop runs again, so the first paint is seen.
        auto window = shownWindow<LineStripWindow>();
        watchSwaps(window.get(), &swaps);
        QTRY_VERIFY_WITH_TIMEOUT(window->framesPainted() > 0, 20000);
        QVERIFY(window->pacer()->isSoftware());
        QVERIFY(!swaps.isEmpty());
        QVERIFY(swaps.first().warmingUp);
        QCOMPARE(swaps.first().frames, 0);
        QVERIFY(!window->isWarmingUp());
        QVERIFY(!window->drawnAxes().isEmpty());
        QCOMPARE(window->context(), GpuShareGroup::context());
    }

    // Every GL window draws with the process's one context: a later window of a kind links no
    // program and compiles nothing anew, so its first paint is a whole frame already.
    void laterWindowsDrawAtOnceWithTheOneContext()
    {
        auto firstPlot = shownWindow<UnifiedLinePlot>();
        QTRY_VERIFY_WITH_TIMEOUT(firstPlot->framesPainted() > 0, 20000);
        const int links = lineShaderProgramLinks();

        QList<Swap> stripSwaps;
        QList<Swap> plotSwaps;
        auto secondStrip = shownWindow<LineStripWindow>();
        auto secondPlot = shownWindow<UnifiedLinePlot>();
        watchSwaps(secondStrip.get(), &stripSwaps);
        watchSwaps(secondPlot.get(), &plotSwaps);
        QTRY_VERIFY_WITH_TIMEOUT(
            secondStrip->framesPainted() > 0 && secondPlot->framesPainted() > 0,
            20000);
        QCOMPARE(lineShaderProgramLinks(), links);
        for (const QList<Swap> *swaps : {&stripSwaps, &plotSwaps}) {
            QVERIFY(!swaps->isEmpty());
            QVERIFY(!swaps->first().warmingUp);
            QCOMPARE(swaps->first().frames, 1);
        }
        for (QNanoWindow *window : {static_cast<QNanoWindow *>(firstPlot.get()),
                 static_cast<QNanoWindow *>(secondStrip.get()),
                 static_cast<QNanoWindow *>(secondPlot.get())})
            QCOMPARE(window->context(), GpuShareGroup::context());
        QVERIFY(!secondStrip->grabFramebuffer().isNull());
    }

    // A window given a new size is told it (resizeGL) at its next frame, before it draws, and a
    // new size asks for that frame itself (a window made smaller is not exposed again).
    void aNewSizeIsToldAtTheNextFrame()
    {
        SizedWindow window;
        window.resize(300, 200);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.frames > 0, 20000);
        QCOMPARE(window.toldAtFrame, QSize(300, 200));
        const int frames = window.frames;
        window.resize(200, 120);
        QTRY_VERIFY_WITH_TIMEOUT(window.frames > frames && window.size() == QSize(200, 120), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.toldAtFrame, QSize(200, 120), 20000);
    }

private:
    // Notes the size resizeGL told it last, as each frame finds it.
    class SizedWindow : public QNanoWindow
    {
    public:
        int frames = 0;
        QSize told;
        QSize toldAtFrame;

    protected:
        void resizeGL(int w, int h) override { told = QSize(w, h); }
        void paintGL() override
        {
            toldAtFrame = told;
            ++frames;
        }
    };

    TestFolder m_folder;
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TstGpuShareGroupGl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gpusharegroup_gl.moc"
