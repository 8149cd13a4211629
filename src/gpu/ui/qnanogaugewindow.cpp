/*
 * Draws one gauge in layers: the dial picture, the needle, the hub picture, then the value, the
 * frame rate and the played mark. The slots put values into the model and ask the pacer for a
 * frame. paintGL() compares a key of everything the pictures depend on and redraws them only when
 * it differs. initializeGL() makes the painter and fonts, and resizeGL() sets the dial's geometry
 * that all drawing reads.
 */
#include "gpu/ui/qnanogaugewindow.h"

#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gpuwindowframe.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/qnanoradialgradient.h"

#include <QDateTime>

#include <algorithm>

QNanoGaugeWindow::QNanoGaugeWindow()
    : m_pacer(new GpuRepaintPacer(this))
{
    GpuWindowFrame::prepare(this);
}

QNanoGaugeWindow::~QNanoGaugeWindow()
{
    disconnect(this, nullptr, nullptr, nullptr);
    GpuWindowFrame::releasePainter(this, m_painter);
}

void QNanoGaugeWindow::setValue(double value)
{
    m_model.setValue(value);
    m_pacer->request();
}

void QNanoGaugeWindow::onJobFinished(CJob argJob, int result)
{
    Q_UNUSED(result)
    const bool markChanged = m_played.take(argJob);
    // The mark was taken first, so a changed value cannot skip it through the short-circuit of ||.
    if (m_model.takeJob(argJob) || markChanged)
        m_pacer->request();
}

void QNanoGaugeWindow::onJobFinished(QSharedPointer<CJob> argJob, int result)
{
    // A null pointer is ignored. Otherwise the job is copied and goes through the overload above.
    if (argJob)
        onJobFinished(CJob(*argJob), result);
}

void QNanoGaugeWindow::initializeGL()
{
    initializeOpenGLFunctions();
    m_pacer->detectRenderer();
    m_painter = GaugeFacePainter::createPainter();
    m_fonts = GaugeFacePainter::fonts();
    m_rateFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_rateFont.setPointSize(10);
}

void QNanoGaugeWindow::resizeGL(int w, int h)
{
    // The dial is a square at the top left, sized by the shorter side. A window of 300 x 200 gives
    // a side of 192, the centre (100, 100) and a radius of (192 - 2) / 2 = 95.
    const int side = std::min(w, h) - 2 * Margin;
    m_dialRect = QRectF(Margin, Margin, side, side);
    m_centre = m_dialRect.center();
    m_radius = (m_dialRect.width() - 0.5 * Margin) * 0.5;
    // A window made smaller is not exposed again: the new size asks for its frame.
    m_pacer->request();
}

void QNanoGaugeWindow::paintGL()
{
    m_pacer->frameStarted();
    m_frameRate.frame(QDateTime::currentMSecsSinceEpoch());
    if (!m_painter)
        return;
    ++m_frames;
    // Text heights are fractions of the centre's: with the centre at y = 100 the unit stands at 60
    // and the value at 150. The unit is part of the still picture, the value is drawn in every
    // frame.
    const QPointF unitAt(m_centre.x(), 0.6 * m_centre.y());
    GaugeStillPictures::Key key;
    key.size = size();
    key.devicePixelRatio = devicePixelRatio();
    const GaugeDef &definition = m_model.definition();
    // The label is empty because this window draws no title. Whatever else drawStillPictures()
    // comes to depend on must enter the key too, or the old picture stays on screen.
    key.gauges.append(
        {QString(), definition.unit, definition.minimum, definition.maximum, m_model.scaleDiv()});
    // Has to come before beginFrame(), since drawing the pictures begins and ends image frames on
    // the same painter.
    if (m_still.renew(key))
        drawStillPictures(unitAt);

    QNanoPainter *p = m_painter.get();
    const GaugeFacePainter::Style style = faceStyle();
    m_still.beginFrame(*p);
    GaugeFacePainter::drawNeedles(
        p, {{m_centre, m_radius, style.tickBase, m_model.needleAngle(), false}});
    // Comes after the needle so that the hub covers its inner end, and before the texts so that
    // they stay on top.
    m_still.drawOver(*p);

    GaugeFacePainter face(p, m_centre, m_radius, dialBase(), style);
    p->setFont(m_fonts.value);
    p->setTextAlign(QNanoPainter::ALIGN_CENTER);
    p->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    face.glowText(m_model.valueText(), QPointF(m_centre.x(), 1.5 * m_centre.y()),
        QColor(255, 70, 70, 100), 4, 0.7, QColor(255, 90, 90, 255));

    p->setFont(m_rateFont);
    p->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    p->setTextBaseline(QNanoPainter::BASELINE_TOP);
    p->setFillStyle(QColor(0, 255, 0, 255));
    p->fillText(QStringLiteral("%1 FPS / %2 ms")
                    .arg(double(m_frameRate.framesPerSecond()), 0, 'f', 1)
                    .arg(double(m_frameRate.frameTimeMs()), 0, 'f', 1),
        float(width() - 10), 10.0f);
    const QString note = m_pacer->rateNote();
    if (!note.isEmpty())
        p->fillText(note, float(width() - 10), 24.0f);
    PlayedMarkPainter::draw(*p, m_played, playedMarkArea());
    p->endFrame();
}

double QNanoGaugeWindow::dialBase() const
{
    // For a dial 192 px wide this is 192 / 40 + 1 = 5.8, which makes the tick base 0.4 * 5.8 =
    // 2.32. The hub radius of 6.4 comes from the width directly.
    return m_dialRect.width() / 40.0 + 1.0;
}

GaugeFacePainter::Style QNanoGaugeWindow::faceStyle() const
{
    GaugeFacePainter::Style style;
    style.tickBase = 0.4 * dialBase();
    style.hubRadius = m_dialRect.width() / 30.0;
    return style;
}

void QNanoGaugeWindow::drawStillPictures(const QPointF &unitAt)
{
    QNanoPainter *p = m_painter.get();
    p->beginImageFrame(m_still.under());
    const float cx = float(m_centre.x());
    const float cy = float(m_centre.y());
    QNanoRadialGradient background(cx, cy, float(1.5 * m_radius), 0.0f);
    background.setStartColor(QColor(20, 5, 5, 255));
    background.setEndColor(QColor(5, 0, 0, 255));
    p->setFillStyle(background);
    // Covers the whole window, not only the dial. Beyond 1.5 radii from the centre the gradient
    // keeps its end colour.
    p->fillRect(0, 0, float(width()), float(height()));
    GaugeFacePainter face(p, m_centre, m_radius, dialBase(), faceStyle());
    face.drawArc();
    face.drawTicks(m_model.definition(), m_model.scaleDiv(), m_fonts.label);
    face.drawUnit(m_model.definition().unit, m_fonts.unit, unitAt);
    p->endFrame();

    p->beginImageFrame(m_still.over());
    face.drawHub();
    // Tells the still pictures which part of the upper one has been drawn on.
    m_still.addOverArea(face.hubArea());
    p->endFrame();
}
