#include "demoscene.h"

#include "gpu/qnanotickgenerator.h"
#include "gpu/ui/lineshaderprogram.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <cmath>

namespace {

constexpr double SamplesPerSecond = 10.0;

const QColor Palette[] = {QColor(255, 80, 80), QColor(80, 220, 120), QColor(90, 160, 255),
    QColor(240, 200, 60), QColor(200, 120, 255), QColor(60, 220, 220)};

QString timeLabel(double seconds)
{
    const int whole = int(std::floor(seconds));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

DemoScene::DemoScene(int lineCount, int verticesPerLine)
{
    for (int i = 0; i < lineCount; ++i) {
        auto line = std::make_unique<Line>();
        const QColor colour = Palette[i % int(std::size(Palette))];
        line->setColor(colour);
        line->setName(QStringLiteral("STRIP_%1").arg(i + 1));
        m_lines.push_back(std::move(line));
        m_sampleCounts.push_back(0);
        std::vector<LineVertex> batch;
        batch.reserve(std::size_t(verticesPerLine));
        for (int s = 0; s < verticesPerLine; ++s) {
            const float t = float(s / SamplesPerSecond);
            const float value
                = float(50.0 + 40.0 * std::sin(t * (0.2 + 0.07 * i) + i) + 5.0 * std::sin(t * 3.1));
            batch.push_back(
                {t, value, float(colour.redF()), float(colour.greenF()), float(colour.blueF())});
        }
        m_lines.back()->addPoints(batch);
        m_sampleCounts.back() = verticesPerLine;
    }
    m_scrollBar.setOrientation(ScrollBarModel::Horizontal);
    m_scrollBar.setVisible(true);
    m_scrollBar.setLabelFormatter(timeLabel);
    m_timeAxis.setPosition(AxisModel::Bottom);
    m_labelFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_labelFont.setPointSize(12);
}

DemoScene::~DemoScene() = default;

void DemoScene::initializeGL(QOpenGLFunctions *gl, bool uploadNow)
{
    Q_UNUSED(gl);
    m_program = createLineShaderProgram(
        QStringLiteral("// DemoScene shader"), QStringLiteral("DemoScene shader linking failed:"));
    for (auto &line : m_lines) {
        line->initializeGL(m_program);
        line->uploadAll();
        while (uploadNow && line->isDirty())
            line->uploadNew();
    }
}

void DemoScene::releaseGL()
{
    for (auto &line : m_lines)
        line->releaseGL();
    delete m_program;
    m_program = nullptr;
}

void DemoScene::addSample(int lineIndex, int sampleIndex)
{
    Line &l = *m_lines.at(std::size_t(lineIndex));
    const QColor c = l.color();
    const float t = float(sampleIndex / SamplesPerSecond);
    const float value = float(
        50.0 + 40.0 * std::sin(t * (0.2 + 0.07 * lineIndex) + lineIndex) + 5.0 * std::sin(t * 3.1));
    l.addPoint(
        QVector2D(t, value), QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF())));
}

void DemoScene::appendSamples(int count)
{
    for (int i = 0; i < lineCount(); ++i) {
        for (int k = 0; k < count; ++k)
            addSample(i, m_sampleCounts[std::size_t(i)]++);
    }
}

bool DemoScene::uploadNew()
{
    bool more = false;
    for (auto &line : m_lines) {
        if (line->isDirty())
            line->uploadNew();
        more = more || line->isDirty();
    }
    return more;
}

double DemoScene::viewEnd() const
{
    return m_lines.empty() ? m_viewSeconds
                           : std::max(m_viewSeconds, double(m_lines.front()->lastX()));
}

double DemoScene::viewStart() const
{
    return viewEnd() - m_viewSeconds;
}

QRect DemoScene::plotRect(const QSize &size) const
{
    return QRect(0, 0, size.width() - 80, size.height() - 55);
}

QRect DemoScene::stripRect(const QSize &size, int index) const
{
    const QRect plot = plotRect(size);
    const int rows = std::max(1, lineCount());
    const int h = plot.height() / rows;
    const int height = index == rows - 1 ? plot.height() - (rows - 1) * h : h;
    return QRect(plot.x(), plot.y() + index * h, plot.width(), height);
}

void DemoScene::clearFrame(QOpenGLFunctions *gl, const QSize &size, float dpr)
{
    gl->glViewport(0, 0, int(size.width() * dpr), int(size.height() * dpr));
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void DemoScene::paintFrame(
    QOpenGLFunctions *gl, QNanoPainter *painter, const QSize &size, float dpr)
{
    clearFrame(gl, size, dpr);

    // GL pass: each line in its strip, the value-axis column (70 pixels) left free.
    const float start = float(viewStart());
    const float end = float(viewEnd());
    m_program->bind();
    for (int i = 0; i < lineCount(); ++i) {
        Line &l = line(i);
        const QRect cell = stripRect(size, i);
        // GL viewports count from the bottom.
        l.setViewport(
            QRect(int((cell.x() + 70) * dpr), int((size.height() - cell.bottom() - 1) * dpr),
                int((cell.width() - 70) * dpr), int(cell.height() * dpr)));
        l.xMin = start;
        l.xMax = end;
        l.updateTransform();
        l.draw();
    }
    m_program->release();
    gl->glViewport(0, 0, int(size.width() * dpr), int(size.height() * dpr));

    // Vector pass.
    painter->beginFrame(float(size.width()), float(size.height()), dpr);
    painter->setAntialias(0.0f);
    painter->setPixelAlign(QNanoPainter::PIXEL_ALIGN_HALF);
    painter->setPixelAlignText(QNanoPainter::PIXEL_ALIGN_HALF);
    painter->setFont(m_labelFont);

    const QRect plot = plotRect(size);
    m_scrollBar.geometry = {5, size.height() - 25, size.width() - 10, 20};
    ScrollBarModel::Range range;
    range.min = 0.0;
    range.max = std::max(viewEnd(), 1.0);
    range.visibleMin = viewStart();
    range.visibleMax = viewEnd();
    m_scrollBar.setRange(range);
    m_scrollBar.paint(painter);
    painter->setFont(m_labelFont);

    m_timeAxis.setRect(QRectF(plot.x() + 70, plot.y() + plot.height(), plot.width() - 70, 30));
    m_timeAxis.setScaleDiv(
        QNanoTickGenerator().generate(viewStart(), viewEnd(), plot.width() - 70, 120));
    // The division's bounds are rounded outward; the lines are drawn over the view itself, so the
    // axis keeps the view as its range and takes only the tick values from the division.
    m_timeAxis.setRange(viewStart(), viewEnd());
    m_timeAxis.setLabelFormatter(timeLabel);
    m_timeAxis.paintGrid(
        painter, QRectF(plot.x() + 70, plot.y(), plot.width() - 70, plot.height()));

    for (int i = 0; i < lineCount(); ++i) {
        const QRect cell = stripRect(size, i);
        Line &l = line(i);
        const ScaleDiv ticks = QNanoTickGenerator().generate(l.yMin, l.yMax, cell.height(), 40);
        // The range the line is drawn over: its y range with the 5 % margin above and below.
        const double margin = (l.yMax - l.yMin) * 0.05;
        QNanoAxis grid;
        grid.setPosition(AxisModel::Left);
        grid.setRect(QRectF(cell.x(), cell.y(), 70, cell.height()));
        grid.setScaleDiv(ticks);
        grid.setRange(l.yMin - margin, l.yMax + margin);
        grid.paintGrid(painter, QRectF(cell.x() + 70, cell.y(), cell.width() - 70, cell.height()));
        QNanoAxis values;
        values.setPosition(AxisModel::Left);
        values.setRect(QRectF(cell.x(), cell.y(), 70, cell.height()));
        values.setScaleDiv(ticks);
        values.setRange(l.yMin - margin, l.yMax + margin);
        values.setLabelFormatter([](double v) { return QString::number(v, 'f', 0); });
        painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
        values.paint(painter);

        painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
        painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
        painter->setFillStyle(l.color());
        painter->fillText(l.name(), float(cell.x() + 76), float(cell.y() + 4));
        painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
        painter->fillText(QString::number(double(l.points().back().y), 'f', 1),
            float(size.width() - 8), float(cell.y() + cell.height() / 2 - 8));
    }
    painter->setTextBaseline(QNanoPainter::BASELINE_ALPHABETIC);
    m_timeAxis.paint(painter);
    painter->endFrame();
}
