// The unified line plot window under load (run it on an X display, e.g. xvfb-run, for Mesa's
// software renderer): 30 lines of 100 000 vertices each (a job of 30 results every 100 ms for
// 10 000 s, fed as stored jobs), drawn in a shown 1280x800 window. A stored run keeps within the
// window's point budget (2 M points over all its lines): past its share a line keeps its whole
// history at a coarser detail, so every line holds what the budget keeps (printed). A recorded
// line is drawn from memory, not uploaded: every frame sends its level of detail for the view
// (the vertices the pixels, or a software renderer's budget, can show), all lines of the window
// in one draw call; each line must have drawn its vertices so. A frame is the window's own
// paintGL (lines, grid, axis, legend, cursor line, scroll bar) plus the glFinish it times while
// its debug lines are on; it is printed beside a frame that only clears (and finishes) the same
// size, for the usual 30 s view and with the whole history in view (all over window: target
// <= 2), with the longest of the first frames after the window showed.
// Live lines, which do go to the GPU, are timed apart: 30 lines of a live plot, fed a job at a
// time as the receiver feeds them, each getting 1000 new vertices uploaded, round after round
// (worst over median: target <= 5).

#include "glfixture.h"

#include "core/appsettings.h"
#include "gpu/ui/line.h"
#include "gpu/ui/unifiedlineplot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Lines = 30;
constexpr int VerticesPerLine = 100000;
constexpr int ChunkJobs = 5000;
constexpr qint64 Origin = 1714557600000;
constexpr QSize FrameSize(1280, 800);
constexpr double TargetMs = 16.7; // 60 frames a second

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

CJob sensors()
{
    CJob job("DME", "STATUS_SENSOREN");
    for (int k = 0; k < Lines; ++k) {
        CJobResult r;
        r.name = "STAT_SENSOR_" + std::to_string(k + 1) + "_WERT";
        r.format = CJobResult::FormatReal;
        job.addResult(r);
    }
    return job;
}

// Frames painted by the window on request; ms of each (paintGL's time and its GPU wait), and
// into gpu (when given) the GPU wait alone.
std::vector<double> timeFrames(
    UnifiedLinePlot &plot, int frames, std::vector<double> *gpu = nullptr)
{
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const int before = plot.framesPainted();
        plot.requestUpdate();
        while (plot.framesPainted() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ms.push_back(plot.lastCpuFrameMs() + plot.lastGpuFrameMs());
        if (gpu)
            gpu->push_back(plot.lastGpuFrameMs());
    }
    return ms;
}

std::vector<double> timeClears(GlFixture &fixture, int frames)
{
    std::vector<double> ms;
    QOpenGLFunctions *gl = fixture.gl();
    for (int i = 0; i < frames; ++i) {
        fixture.bind();
        QElapsedTimer t;
        t.start();
        gl->glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl->glFinish();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));

    GlFixture fixture(FrameSize);
    if (!fixture.isValid()) {
        std::fprintf(stderr, "unified_bench: no OpenGL 3.3 core context (run under xvfb-run)\n");
        return 1;
    }
    std::printf("renderer: %s\n", qPrintable(fixture.renderer()));
    std::printf("lines: %d x %d vertices, window %dx%d\n", Lines, VerticesPerLine,
        FrameSize.width(), FrameSize.height());

    UnifiedLinePlot plot;
    plot.setLiveMode(false);
    plot.processor().skipUnitMerge = true;
    plot.setStartTime(Origin);
    plot.setCursorSource([]() { return QPoint(640, 300); });
    plot.resize(FrameSize);
    CJob job = sensors();
    plot.onNewJob(job);

    QElapsedTimer feed;
    feed.start();
    for (int first = 0; first < VerticesPerLine; first += ChunkJobs) {
        QList<CJob> chunk;
        chunk.reserve(ChunkJobs);
        for (int i = first; i < first + ChunkJobs; ++i) {
            for (int k = 0; k < Lines; ++k)
                job.results[std::size_t(k)].realValue
                    = 50.0 * std::sin(i * 0.002 * (k + 1)) + 10.0 * k;
            job.lastExecTime = Origin + qint64(i) * 100;
            chunk.append(job);
        }
        plot.handleJobResultsBatch(chunk);
    }
    std::printf(
        "stored feed of %d jobs: %.0f ms\n", VerticesPerLine, double(feed.nsecsElapsed()) / 1e6);
    // What the point budget keeps of every line: its share of the run's points, at most.
    const std::size_t share = plot.recordedLineLimit();
    long long kept = 0;
    for (const UnifiedLinePlot::LineEntry &entry : plot.lines()) {
        const std::size_t points = entry.line->pointCount();
        if (points == 0 || (share > 0 && points > share)) {
            std::fprintf(stderr,
                "unified_bench: a line keeps %zu of %d points, outside the budget's share of "
                "%zu a line\n",
                points, VerticesPerLine, share);
            return 1;
        }
        kept += static_cast<long long>(points);
    }
    if (plot.lines().size() != Lines) {
        std::fprintf(stderr, "unified_bench: %lld lines of %d\n",
            static_cast<long long>(plot.lines().size()), Lines);
        return 1;
    }
    std::printf("point budget: %zu points a window, %zu a line; the lines keep %lld points "
                "(%lld a line) of %lld fed\n",
        plot.recordedRunPoints(), share, kept, kept / Lines,
        static_cast<long long>(VerticesPerLine) * Lines);

    plot.show();
    while (!plot.isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QKeyEvent debug(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier);
    QCoreApplication::sendEvent(&plot, &debug); // the window then times its glFinish
    // The first frames after the window showed (the process's first: its program, glyphs and
    // drawing states are met then).
    std::vector<double> first = timeFrames(plot, 5);
    std::printf("first frames of the stored lines: longest %.3f ms\n",
        *std::max_element(first.begin(), first.end()));
    // Every stored line is drawn from memory, its level of detail sent with each frame, never a
    // copy of it all on the GPU; each drew vertices in the last frame.
    int fromMemory = 0;
    for (const UnifiedLinePlot::LineEntry &entry : plot.lines()) {
        const Line &line = *entry.line;
        if (!line.drawsFromMemory() || !line.drewLevelOfDetail() || line.drawnVertexCount() < 2) {
            std::fprintf(stderr,
                "unified_bench: a stored line was not drawn from memory (drew %d vertices, "
                "%lld of its %zu points uploaded)\n",
                line.drawnVertexCount(), static_cast<long long>(line.uploadedCount()),
                line.pointCount());
            return 1;
        }
        ++fromMemory;
    }
    std::printf("stored lines drawn from memory: %d of %d\n", fromMemory, Lines);

    const double clear = median(timeClears(fixture, 60));
    std::printf("clear-only frame: median %.3f ms\n", clear);
    {
        // The same window without lines: grid, axis, cursor line and scroll bar only.
        UnifiedLinePlot empty;
        empty.setLiveMode(false);
        empty.setCursorSource([]() { return QPoint(640, 300); });
        empty.resize(FrameSize);
        empty.show();
        while (!empty.isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QCoreApplication::sendEvent(&empty, &debug);
        timeFrames(empty, 5);
        std::printf(
            "frame of the window without lines: median %.3f ms\n", median(timeFrames(empty, 60)));
    }
    plot.setVisibleWindow(4000.0f, 4030.0f);
    std::vector<double> viewGpu;
    const double view = median(timeFrames(plot, 60, &viewGpu));
    std::printf("frame, 30 s in view: median %.3f ms (target <= %.1f ms): %s, of which the GPU's "
                "wait %.3f ms\n",
        view, TargetMs, view <= TargetMs ? "met" : "MISSED", median(viewGpu));
    std::printf("frame/clear ratio: %.1f\n", view / std::max(clear, 1e-6));
    plot.setVisibleWindow(0.0f, VerticesPerLine / 10.0f);
    std::vector<double> wholeGpu;
    const double whole = median(timeFrames(plot, 20, &wholeGpu));
    std::printf("frame, the whole run of every line in view (%lld points kept a line): median "
                "%.3f ms (target <= %.1f ms): %s, of which the GPU's wait %.3f ms\n",
        kept / Lines, whole, TargetMs, whole <= TargetMs ? "met" : "MISSED", median(wholeGpu));
    std::printf("frame/clear ratio (all in view): %.1f\n", whole / std::max(clear, 1e-6));
    long long drawn = 0;
    for (const UnifiedLinePlot::LineEntry &entry : plot.lines())
        drawn += entry.line->drawnVertexCount();
    std::printf("vertices drawn per frame with all in view: %lld of %lld kept\n", drawn, kept);
    if (drawn <= 0) {
        std::fprintf(stderr, "unified_bench: the frames with all in view drew no vertex\n");
        return 1;
    }
    const double allRatio = whole / std::max(view, 1e-6);
    std::printf(
        "all/window ratio: %.2f (target <= 2): %s\n", allRatio, allRatio <= 2.0 ? "met" : "MISSED");

    // Live lines: 1000 new vertices on every line, fed a job at a time as the receiver feeds
    // them, then uploaded, round after round.
    UnifiedLinePlot live;
    live.setCursorSource([]() { return QPoint(640, 300); });
    live.resize(FrameSize);
    live.onNewJob(job);
    live.show();
    while (!live.isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    CJob sample = sensors();
    qint64 at = Origin;
    const auto feedLive = [&](int jobs) {
        for (int i = 0; i < jobs; ++i, at += 100) {
            for (int k = 0; k < Lines; ++k)
                sample.results[std::size_t(k)].realValue = 50.0 * std::sin(double(i) * 0.01) + k;
            sample.lastExecTime = at;
            live.handleJobResult(JobPtr::create(sample));
        }
    };
    live.setStartTime(Origin);
    feedLive(1000);
    timeFrames(live, 3); // the lines' GL objects made, their first vertices uploaded
    for (const UnifiedLinePlot::LineEntry &entry : live.lines()) {
        if (entry.line->drawsFromMemory() || entry.line->uploadedCount() == 0) {
            std::fprintf(stderr, "unified_bench: a live line went to the GPU with %lld vertices\n",
                static_cast<long long>(entry.line->uploadedCount()));
            return 1;
        }
    }
    std::vector<double> rounds;
    for (int round = 0; round < 100; ++round) {
        QElapsedTimer timer;
        timer.start();
        feedLive(1000);
        live.makeCurrent();
        for (const UnifiedLinePlot::LineEntry &entry : live.lines()) {
            while (entry.line->isDirty())
                entry.line->uploadNew();
        }
        live.context()->functions()->glFinish();
        live.doneCurrent();
        rounds.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double uploadMedian = median(rounds);
    const double uploadWorst = *std::max_element(rounds.begin(), rounds.end());
    std::printf("feed and upload 1000 new vertices on every live line (%d per round): median "
                "%.3f ms, max %.3f ms\n",
        1000 * Lines, uploadMedian, uploadWorst);
    const double uploadRatio = uploadWorst / std::max(uploadMedian, 1e-6);
    std::printf("worst/median upload ratio: %.2f (target <= 5): %s\n", uploadRatio,
        uploadRatio <= 5.0 ? "met" : "MISSED");
    return 0;
}
