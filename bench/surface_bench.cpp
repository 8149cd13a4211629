// What the 3D surface and the 2D chart cost on the GUI thread:
// - surface: one surface rebuild at the largest grid, 128 x 128 all filled (the rows built from the
//   grid and handed to a surface data proxy), median of 200 (target <= 20 ms);
// - chart: 10 000 samples with growing limits into a 10 x 10 2D chart window, all five tables
//   updated and shown (target <= 1000 ms, 0.1 ms a sample).
// Runs offscreen; the surface's own drawing happens on its render thread and is not measured.

#include "core/appsettings.h"
#include "gpu/surfacegrid.h"
#include "gpu/ui/map3dwindow.h"
#include "plots/ui/basic2dchart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <QtDataVisualization/QSurfaceDataProxy>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double surfaceRebuildMs()
{
    SurfaceGrid grid(SurfaceGrid::MaxResolution);
    const int n = grid.resolution();
    grid.addSample(0, 0, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            grid.addSample(i * 50.0, j * 2.0, std::sin(i * 0.1) * std::cos(j * 0.07) * 40.0);
    std::printf("surface grid: %d x %d, %d cells filled\n", n, n, grid.filledCount());
    QSurfaceDataProxy proxy;
    std::vector<double> times;
    for (int k = 0; k < 200; ++k) {
        QElapsedTimer clock;
        clock.start();
        proxy.resetArray(Map3DWindow::buildSurfaceArray(grid));
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

double chartMs(int samples)
{
    Basic2DChart chart;
    chart.findChild<QLineEdit *>(QStringLiteral("txtXVal"))->setText(QStringLiteral("3000"));
    chart.findChild<QLineEdit *>(QStringLiteral("txtYVal"))->setText(QStringLiteral("50"));
    chart.findChild<QLineEdit *>(QStringLiteral("txtCellValue"))->setText(QStringLiteral("1"));
    chart.findChild<QPushButton *>(QStringLiteral("btnSetVal"))->click();  // ready, limits open
    std::mt19937 random(7);
    std::uniform_real_distribution<double> speed(600, 6800), load(5, 100), value(-10, 40);
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < samples; ++k) {
        const double x = speed(random), y = load(random);
        chart.adjustAutoScaleLimits(x, y);
        chart.addSample(x, y, value(random));
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("chart: %d samples, limits X %.0f..%.0f Y %.0f..%.0f, %lld dropped\n", samples,
                chart.chartVariables().xMin, chart.chartVariables().xMax, chart.chartVariables().yMin,
                chart.chartVariables().yMax, static_cast<long long>(chart.droppedSamples()));
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program runs: the chart's DEBUG lines are off.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    QTemporaryDir dir;
    AppSettings::setFilePathForTesting(dir.filePath(QStringLiteral("morva.ini")));

    const double surface = surfaceRebuildMs();
    std::printf("surface rebuild at 128 x 128: %.2f ms median (target <= 20 ms): %s\n", surface,
                surface <= 20.0 ? "met" : "MISSED");
    const double chart = chartMs(10000);
    std::printf("10000 samples into a 10 x 10 chart: %.1f ms, %.1f us a sample (target <= 1000 ms): %s\n", chart,
                chart * 1000.0 / 10000, chart <= 1000.0 ? "met" : "MISSED");
    return 0;
}
