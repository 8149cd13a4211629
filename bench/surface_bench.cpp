// What the 3D surface and the 2D chart cost on the GUI thread:
// - surface: one surface rebuild at the largest grid, 128 x 128 all filled (the rows built from the
//   grid and handed to a surface data proxy), median of 200 (target <= 20 ms);
// - chart: 10 000 samples with growing limits into a 10 x 10 2D chart window, all five tables
//   updated and shown (target <= 1000 ms, 0.1 ms a sample);
// - ramp: 10 000 jobs into a 50 x 50 chart with AutoScale on, each sample widening a limit,
//   against 10 000 jobs whose samples stay inside the limits; both handed over ten at a time as
//   the chart's 50 ms drain brings them at 200 jobs/s, the event loop run after each ten. Printed
//   as "ramp/inside ratio", the cost of a ramp sample over that of an inside one (target <= 5),
//   with the chart's own work (the window not shown); then the same with the window shown, where
//   each regrid also repaints every visible cell and both headers.
// Runs offscreen; the surface's own drawing happens on its render thread and is not measured.

#include "core/appsettings.h"
#include "gpu/surfacegrid.h"
#include "gpu/ui/map3dwindow.h"
#include "plots/ui/basic2dchart.h"

#include "core/cjob.h"

#include <QApplication>
#include <QComboBox>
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
#include <utility>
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
    // The ranges first, so that no sample is re-binned onto another's cell: one sample a cell.
    grid.addSample(0, 0, 0);
    grid.addSample((n - 1) * 50.0, (n - 1) * 2.0, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            grid.addSample(i * 50.0, j * 2.0, std::sin(i * 0.1) * std::cos(j * 0.07) * 40.0);
    std::printf("surface grid: %d x %d, %d cells filled\n", n, n, grid.filledCount());
    if (grid.filledCount() != n * n) {
        std::fprintf(stderr, "surface_bench: the grid is not full: no figure of a full rebuild\n");
        return -1;
    }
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
    chart.findChild<QPushButton *>(QStringLiteral("btnSetVal"))->click(); // ready, limits open
    std::mt19937 random(7);
    std::uniform_real_distribution<double> speed(600, 6800), load(5, 100), value(-10, 40);
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < samples; ++k) {
        const double x = speed(random), y = load(random);
        chart.adjustAutoScaleLimits(x, y);
        chart.addSample(x, y, value(random));
    }
    chart.flushRegrid();
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("chart: %d samples, limits X %.0f..%.0f Y %.0f..%.0f, %lld dropped\n", samples,
        chart.chartVariables().xMin, chart.chartVariables().xMax, chart.chartVariables().yMin,
        chart.chartVariables().yMax, static_cast<long long>(chart.droppedSamples()));
    if (chart.droppedSamples() >= samples) {
        std::fprintf(stderr, "surface_bench: the chart dropped every sample\n");
        return -1;
    }
    return ms;
}

JobPtr xyz(double x, double y, double z)
{
    JobPtr job(new CJob("DME", "STATUS_MESSWERTE"));
    const std::pair<const char *, double> results[] = {{"X", x}, {"Y", y}, {"Z", z}};
    for (const auto &[name, value] : results) {
        CJobResult r;
        r.name = name;
        r.format = CJobResult::FormatReal;
        r.realValue = value;
        r.text = QString::number(value);
        job->addResult(r);
    }
    return job;
}

// GUI time of jobs fed ten at a time into a 50 x 50 chart with AutoScale on, the event loop
// (regrids, and painting when shown) run after each ten; ms a job.
double chartFeedMsPerJob(bool ramp, bool shown, int jobs)
{
    Basic2DChart chart;
    chart.resize(851, 763);
    if (shown)
        chart.show();
    chart.findChild<QLineEdit *>(QStringLiteral("txtRows"))->setText(QStringLiteral("50"));
    chart.findChild<QLineEdit *>(QStringLiteral("txtCols"))->setText(QStringLiteral("50"));
    // The first job offers X, Y and Z; choose them and apply.
    chart.onJobFinished(xyz(0, 0, 0), 0);
    chart.findChild<QComboBox *>(QStringLiteral("cmbXResult"))
        ->setCurrentText(QStringLiteral("STATUS_MESSWERTE.X"));
    chart.findChild<QComboBox *>(QStringLiteral("cmbYResult"))
        ->setCurrentText(QStringLiteral("STATUS_MESSWERTE.Y"));
    chart.findChild<QComboBox *>(QStringLiteral("cmbCell"))
        ->setCurrentText(QStringLiteral("STATUS_MESSWERTE.Z"));
    chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    // Limits that the inside samples never leave.
    chart.onJobFinished(xyz(1.0e6, 1.0e4, 0), 0);
    QCoreApplication::processEvents();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    const qint64 regridsBefore = chart.regridCount();
    QElapsedTimer clock;
    clock.start();
    for (int k = 1; k <= jobs; ++k) {
        const double x = ramp ? 1.0e6 + 100.0 * k : fraction(random) * 1.0e6;
        const double y = ramp ? 1.0e4 + 1.0 * k : fraction(random) * 1.0e4;
        chart.onJobFinished(xyz(x, y, fraction(random) * 40.0), 0);
        if (k % 10 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("chart 50 x 50%s, %s: %d jobs, %lld regrids, %lld dropped, %.1f ms\n",
        shown ? " shown" : "", ramp ? "ramp" : "inside", jobs,
        static_cast<long long>(chart.regridCount() - regridsBefore),
        static_cast<long long>(chart.droppedSamples()), ms);
    // A chart that took no sample (no result chosen, every sample outside) did no work to time.
    if (!chart.isReady() || chart.droppedSamples() >= jobs) {
        std::fprintf(stderr, "surface_bench: the 50 x 50 chart took no sample\n");
        return -1;
    }
    return ms / jobs;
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
    if (surface < 0)
        return 1;
    std::printf("surface rebuild at 128 x 128: %.2f ms median (target <= 20 ms): %s\n", surface,
        surface <= 20.0 ? "met" : "MISSED");
    const double chart = chartMs(10000);
    if (chart < 0)
        return 1;
    std::printf(
        "10000 samples into a 10 x 10 chart: %.1f ms, %.1f us a sample (target <= 1000 ms): %s\n",
        chart, chart * 1000.0 / 10000, chart <= 1000.0 ? "met" : "MISSED");
    // The chart's own work a sample, as the chart does it whether or not it is on the screen.
    const double inside = chartFeedMsPerJob(false, false, 10000);
    const double ramp = chartFeedMsPerJob(true, false, 10000);
    if (inside < 0 || ramp < 0)
        return 1;
    const double ratio = ramp / inside;
    std::printf("inside %.4f ms a sample, ramp %.4f ms a sample\n", inside, ramp);
    std::printf(
        "ramp/inside ratio: %.2f (target <= 5): %s\n", ratio, ratio <= 5.0 ? "met" : "MISSED");
    // The same with the window on the screen at its form's size: Qt repaints the table once an
    // event loop pass, which a regrid makes a repaint of every visible cell and both headers.
    const double shownInside = chartFeedMsPerJob(false, true, 10000);
    const double shownRamp = chartFeedMsPerJob(true, true, 10000);
    if (shownInside < 0 || shownRamp < 0)
        return 1;
    std::printf("shown: inside %.4f ms a sample, ramp %.4f ms a sample, ramp/inside %.2f\n",
        shownInside, shownRamp, shownRamp / shownInside);
    return 0;
}
