// The GL line renderer under load, drawn offscreen at 1280x800 (run it on an X display, e.g.
// xvfb-run, for Mesa's software renderer): 20 lines of 200 000 vertices each.
// - first upload: the stored lines reach the GPU a share per frame while frames are drawn; the
//   longest of those frames beside a frame drawn afterwards (the very first frame, which compiles
//   shaders whatever it draws, is printed apart);
// - upload: the time to add 1000 new vertices per frame and upload them (target <= 1 ms), and the
//   same with 1000 new vertices on every line, from right after the stored lines on, so that every
//   growth of the storage is counted: worst over median (target <= 5);
// - frame: a whole frame (lines, grid, axes, labels, scroll bar, glFinish) beside a frame that only
//   clears, for the usual 60 s view and for the whole history in view: all over window (target
//   <= 2).

#include "demoscene.h"
#include "glfixture.h"

#include "platform/vectorpainter/qnanopainter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Lines = 20;
constexpr int VerticesPerLine = 200000;
constexpr QSize FrameSize(1280, 800);

struct Stats
{
    double mean = 0.0;
    double median = 0.0;
    double max = 0.0;
};

Stats stats(std::vector<double> samples)
{
    Stats s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    for (double v : samples)
        s.mean += v;
    s.mean /= double(samples.size());
    s.median = samples[samples.size() / 2];
    s.max = samples.back();
    return s;
}

// Adds perLine new vertices to every line and uploads them, `rounds` times; ms per round.
std::vector<double> timeUploads(DemoScene &scene, QOpenGLFunctions *gl, int perLine, int rounds)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        scene.appendSamples(perLine);
        scene.uploadNew();
        gl->glFinish();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

std::vector<double> timeFrames(
    DemoScene &scene, GlFixture &fixture, QNanoPainter &painter, bool clearOnly, int frames)
{
    std::vector<double> ms;
    QOpenGLFunctions *gl = fixture.gl();
    for (int i = 0; i < frames; ++i) {
        fixture.bind();
        QElapsedTimer t;
        t.start();
        if (clearOnly)
            scene.clearFrame(gl, FrameSize, 1.0f);
        else
            scene.paintFrame(gl, &painter, FrameSize, 1.0f);
        gl->glFinish();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    GlFixture fixture(FrameSize);
    if (!fixture.isValid()) {
        std::fprintf(stderr, "line_bench: no OpenGL 3.3 core context (run under xvfb-run)\n");
        return 1;
    }
    std::printf("renderer: %s\n", qPrintable(fixture.renderer()));
    std::printf("lines: %d x %d vertices, frame %dx%d\n", Lines, VerticesPerLine, FrameSize.width(),
        FrameSize.height());

    DemoScene scene(Lines, VerticesPerLine);
    QNanoPainter painter;
    fixture.bind();
    scene.initializeGL(fixture.gl(), false);

    // The first frame compiles the shaders and fills the glyph cache, data or not; timed apart, so
    // that the frames of the upload are what they cost.
    {
        fixture.bind();
        QElapsedTimer t;
        t.start();
        scene.paintFrame(fixture.gl(), &painter, FrameSize, 1.0f);
        fixture.gl()->glFinish();
        std::printf("first frame, before any line is on the GPU: %.3f ms\n",
            double(t.nsecsElapsed()) / 1e6);
    }
    // The stored lines go up a share per frame, the frames drawn meanwhile.
    std::vector<double> uploading;
    for (bool more = true; more;) {
        fixture.bind();
        QElapsedTimer t;
        t.start();
        more = scene.uploadNew();
        scene.paintFrame(fixture.gl(), &painter, FrameSize, 1.0f);
        fixture.gl()->glFinish();
        uploading.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < scene.lineCount(); ++i) {
        if (scene.line(i).uploadedCount() != qint64(scene.line(i).pointCount())) {
            std::fprintf(stderr, "line_bench: line %d holds %lld of its %zu points on the GPU\n", i,
                static_cast<long long>(scene.line(i).uploadedCount()), scene.line(i).pointCount());
            return 1;
        }
    }
    const Stats settled = stats(timeFrames(scene, fixture, painter, false, 20));
    const double longest = stats(uploading).max;
    std::printf("first upload of the stored lines: %zu frames, longest %.3f ms; a frame "
                "afterwards: median %.3f ms\n",
        uploading.size(), longest, settled.median);

    const Stats large = stats(timeUploads(scene, fixture.gl(), 1000, 200));
    const double uploadRatio = large.max / std::max(large.median, 1e-6);
    std::printf("upload 1000 new vertices on every line (20 000 per frame): mean %.3f ms, median "
                "%.3f ms, max %.3f ms\n",
        large.mean, large.median, large.max);
    std::printf("worst/median upload ratio: %.2f (target <= 5): %s\n", uploadRatio,
        uploadRatio <= 5.0 ? "met" : "MISSED");
    const Stats small = stats(timeUploads(scene, fixture.gl(), 1000 / Lines, 200));
    std::printf("upload 1000 new vertices per frame (50 per line): mean %.3f ms, median %.3f ms, "
                "max %.3f ms "
                "(target <= 1 ms): %s\n",
        small.mean, small.median, small.max, small.median <= 1.0 ? "met" : "MISSED");

    timeFrames(scene, fixture, painter, false, 5); // warm-up: glyph cache, shaders
    const Stats clear = stats(timeFrames(scene, fixture, painter, true, 60));
    const Stats frame = stats(timeFrames(scene, fixture, painter, false, 60));
    std::printf("clear-only frame: mean %.3f ms, median %.3f ms\n", clear.mean, clear.median);
    std::printf("frame, 60 s in view: mean %.3f ms, median %.3f ms, max %.3f ms\n", frame.mean,
        frame.median, frame.max);
    std::printf("frame/clear ratio: %.1f\n", frame.median / std::max(clear.median, 1e-6));

    scene.setViewSeconds(scene.line(0).lastX() + 1000.0);
    timeFrames(scene, fixture, painter, false, 2);
    const Stats whole = stats(timeFrames(scene, fixture, painter, false, 60));
    std::printf("frame, all %zu vertices of every line in view: mean %.3f ms, median %.3f ms, max "
                "%.3f ms\n",
        scene.line(0).pointCount(), whole.mean, whole.median, whole.max);
    std::printf(
        "frame/clear ratio (all in view): %.1f\n", whole.median / std::max(clear.median, 1e-6));
    long long drawn = 0;
    for (int i = 0; i < scene.lineCount(); ++i)
        drawn += scene.line(i).drawnVertexCount();
    std::printf("vertices drawn per frame with all in view: %lld of %lld\n", drawn,
        static_cast<long long>(scene.line(0).pointCount()) * scene.lineCount());
    if (drawn <= 0) {
        // Frames that drew no line would make any ratio look met.
        std::fprintf(stderr, "line_bench: the frames with all in view drew no vertex\n");
        return 1;
    }
    const double allRatio = whole.median / std::max(frame.median, 1e-6);
    std::printf(
        "all/window ratio: %.2f (target <= 2): %s\n", allRatio, allRatio <= 2.0 ? "met" : "MISSED");

    fixture.bind();
    scene.releaseGL();
    return 0;
}
