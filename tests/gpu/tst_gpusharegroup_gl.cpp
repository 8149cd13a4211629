// GL line windows on a software renderer (Xvfb with Mesa's llvmpipe): each window's context
// shares its objects with the others', so a second window links no line program of its own, and
// a window opens its drawing in steps before its first whole frame, which shows what it holds.

#include "core/appsettings.h"
#include "gpu/ui/gpusharegroup.h"
#include "gpu/ui/gpuwarmupqueue.h"
#include "gpu/ui/lineshaderprogram.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"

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

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva.ini")));
        AppSettings::instance().setValue(SettingsKeys::PlotWindowTranslate, 0);
        QVERIFY(GpuShareGroup::context());
    }

    // Each window kind links its program once a process; every later window of the kind uses it.
    void laterWindowsLinkNoProgram()
    {
        auto firstStrip = shownWindow<LineStripWindow>();
        auto firstPlot = shownWindow<UnifiedLinePlot>();
        QTRY_VERIFY_WITH_TIMEOUT(firstStrip->framesPainted() > 0 && firstPlot->framesPainted() > 0,
            20000);
        const int links = lineShaderProgramLinks();

        auto secondStrip = shownWindow<LineStripWindow>();
        auto secondPlot = shownWindow<UnifiedLinePlot>();
        QTRY_VERIFY_WITH_TIMEOUT(
            secondStrip->framesPainted() > 0 && secondPlot->framesPainted() > 0,
            20000);
        QCOMPARE(lineShaderProgramLinks(), links);
        for (QOpenGLWindow *window : {static_cast<QOpenGLWindow *>(secondStrip.get()),
                 static_cast<QOpenGLWindow *>(secondPlot.get())})
            QCOMPARE(window->context()->shareGroup(), GpuShareGroup::context()->shareGroup());
    }

    // The first paint of a window on a software renderer is blank and no frame; the frame that
    // counts comes after its steps and shows the lines.
    void firstWholeFrameFollowsTheSteps()
    {
        struct Swap
        {
            bool warmingUp;
            int frames;
        };
        QList<Swap> swaps;
        // Connected before the event loop runs again, so the first paint is seen.
        auto window = shownWindow<LineStripWindow>();
        LineStripWindow *seen = window.get();
        connect(seen, &QOpenGLWindow::frameSwapped, this, [&swaps, seen] {
            swaps.append({seen->isWarmingUp(), seen->framesPainted()});
        });
        QTRY_VERIFY_WITH_TIMEOUT(window->framesPainted() > 0, 20000);
        QVERIFY(window->pacer()->isSoftware());
        QVERIFY(!swaps.isEmpty());
        QVERIFY(swaps.first().warmingUp);
        QCOMPARE(swaps.first().frames, 0);
        QVERIFY(!window->isWarmingUp());
        QVERIFY(!window->drawnAxes().isEmpty());
    }

private:
    TestFolder m_folder;
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TstGpuShareGroupGl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gpusharegroup_gl.moc"
