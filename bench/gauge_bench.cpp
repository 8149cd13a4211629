// Frame time of the gauge grid with 16 gauges and of the bar graph with 50 bars, drawn in real
// windows at 1280x800 (run it on an X display, e.g. xvfb-run, for Mesa's software renderer). Each
// frame is timed from the start of paintGL to the end of a glFinish, so the figure holds the CPU
// side of the vector pass and the GPU work; values keep changing between frames as a running job
// would change them. Target: a frame within 16.7 ms (60 frames per second).

#include "gpu/gaugedef.h"
#include "gpu/ui/nanobargraphwindow.h"
#include "gpu/ui/qnanomultigaugewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Frames = 200;
constexpr double TargetMs = 1000.0 / 60.0;

// Prints the figures of what; false, said on stderr, when fewer frames than asked were drawn (no
// display, no GL context): a figure of no frame is none.
bool report(const char *what, std::vector<double> samples)
{
    if (samples.size() < size_t(Frames)) {
        std::fprintf(stderr, "gauge_bench: %s drew %zu of %d frames within two minutes\n", what,
            samples.size(), Frames);
        return false;
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0.0;
    for (double v : samples)
        sum += v;
    const double mean = samples.empty() ? 0.0 : sum / double(samples.size());
    const double median = samples.empty() ? 0.0 : samples[samples.size() / 2];
    std::printf("%s: frame mean %.2f ms, median %.2f ms, max %.2f ms over %zu frames\n", what, mean,
        median, samples.empty() ? 0.0 : samples.back(), samples.size());
    std::printf("%s ratio: %.2f (target <= 1.00, frame %.2f ms of %.2f ms)\n", what,
        median / TargetMs, median, TargetMs);
    return true;
}

template <typename Base> class Timed : public Base
{
public:
    std::vector<double> samples;
    std::function<void()> beforeFrame;

protected:
    void paintGL() override
    {
        if (beforeFrame)
            beforeFrame();
        QElapsedTimer timer;
        timer.start();
        Base::paintGL();
        QOpenGLContext::currentContext()->functions()->glFinish();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
};

template <typename Window> void runFrames(Window &window)
{
    window.resize(1280, 800);
    window.show();
    QElapsedTimer guard;
    guard.start();
    while (window.samples.size() < size_t(Frames) + 10 && guard.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The first frames set up fonts and caches.
    window.samples.erase(window.samples.begin(),
        window.samples.begin() + std::min<size_t>(10, window.samples.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    {
        Timed<QNanoMultiGaugeWindow> gauges;
        for (int i = 0; i < 16; ++i) {
            GaugeDef def;
            def.label = QStringLiteral("RESULT_%1").arg(i);
            def.unit = QStringLiteral("rpm");
            def.minimum = 0;
            def.maximum = 1000.0 * (i + 1);
            def.decimals = 2;
            gauges.addGauge(def);
        }
        int frame = 0;
        gauges.beforeFrame = [&gauges, &frame] {
            ++frame;
            for (int i = 0; i < 16; ++i)
                gauges.setGaugeValue(i, 500.0 * (i + 1) * (1.0 + std::sin(frame * 0.05 + i)));
        };
        runFrames(gauges);
        if (!report("16 gauges", gauges.samples))
            return 1;
    }
    {
        Timed<NanoBarGraphWindow> bars;
        int frame = 0;
        bars.beforeFrame = [&bars, &frame] {
            ++frame;
            CJob job("DME", "BENCH");
            for (int i = 0; i < 50; ++i) {
                CJobResult r;
                r.name = QStringLiteral("STAT_RESULT_%1_WERT")
                             .arg(i, 2, 10, QLatin1Char('0'))
                             .toStdString();
                r.format = CJobResult::FormatReal;
                r.realValue = 50.0 + 40.0 * std::sin(frame * 0.05 + i);
                r.unit = i % 2 ? "%" : "mbar";
                job.addResult(r);
            }
            bars.handleJobResultMainThread(job);
        };
        runFrames(bars);
        if (!report("50 bars", bars.samples))
            return 1;
    }
    return 0;
}
