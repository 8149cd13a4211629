#pragma once
// A frame as the GPU line windows draw it, for the window test, the screenshot and the benchmark:
// stacked strips of synthetic lines in a GL pass, then a vector pass with the time grid and axis,
// a value axis per strip, strip names and the scroll bar. GUI thread, context current.

#include "gpu/ui/line.h"
#include "gpu/ui/qnanoaxis.h"
#include "gpu/ui/qnanoscrollbar.h"
#include "platform/vectorpainter/qnanofont.h"

#include <QRect>
#include <QSize>

#include <memory>
#include <vector>

class QNanoPainter;
class QOpenGLFunctions;
class QOpenGLShaderProgram;

class DemoScene
{
public:
    // lineCount lines of verticesPerLine samples, 10 per second.
    DemoScene(int lineCount, int verticesPerLine);
    ~DemoScene();

    // Compiles the shared program and, unless told not to, uploads every line whole; context
    // current. Lines not uploaded go up a share per uploadNew().
    void initializeGL(QOpenGLFunctions *gl, bool uploadNow = true);
    // Releases the GL objects; context current.
    void releaseGL();

    // Adds count new samples at the end of every line (live feeding).
    void appendSamples(int count);
    // Uploads what is new in every line, a share of it per line; true while some is left.
    bool uploadNew();

    // Only the clear of a frame.
    void clearFrame(QOpenGLFunctions *gl, const QSize &size, float dpr);
    // A whole frame of size logical pixels.
    void paintFrame(QOpenGLFunctions *gl, QNanoPainter *painter, const QSize &size, float dpr);

    int lineCount() const { return int(m_lines.size()); }
    Line &line(int i) { return *m_lines.at(std::size_t(i)); }
    QNanoScrollBar &scrollBar() { return m_scrollBar; }
    // The time window shown: the last viewSeconds (60 unless set).
    void setViewSeconds(double seconds) { m_viewSeconds = seconds; }
    double viewStart() const;
    double viewEnd() const;
    QRect plotRect(const QSize &size) const;
    QRect stripRect(const QSize &size, int index) const;

private:
    void addSample(int lineIndex, int sampleIndex);

    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<int> m_sampleCounts;
    QOpenGLShaderProgram *m_program = nullptr;
    QNanoScrollBar m_scrollBar;
    QNanoAxis m_timeAxis;
    QNanoFont m_labelFont;
    double m_viewSeconds = 60.0;
};
