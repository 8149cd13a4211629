/*
 * Draws paths, shapes and text through one QPainter, on the GL device or on an image. Path points
 * go through the current transform as they are added, so m_path already holds frame coordinates
 * and the painter itself has a transform only while a line of text is drawn. Styles, transform and
 * alignment live in m_state, which save and restore copy to and from a stack, and may be set
 * outside a frame. Drawing calls outside a frame do nothing. Text runs from font lookup through
 * shaping and line breaking to glyph runs, with two caches that outlive the frame.
 */
#include "platform/vectorpainter/qnanopainter.h"

#include "platform/vectorpainter/qnanobrush.h"

#include <QDebug>
#include <QGlyphRun>
#include <QOpenGLPaintDevice>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double TwoPi = 2.0 * M_PI;

// The test is for exact zeros, so even a half turn whose sine rounds to a tiny non-zero value
// counts as a rotation.
bool hasRotationOrShear(const QTransform &t)
{
    return t.m12() != 0.0 || t.m21() != 0.0;
}

} // namespace

QNanoPainter::QNanoPainter() = default;

QNanoPainter::~QNanoPainter()
{
    // Ends an open frame while its device still exists. Members are destroyed in reverse order, so
    // m_painter must stay declared after m_device.
    if (m_inFrame)
        m_painter.end();
}

// Works on the framebuffer's grid and converts back to logical pixels. With a ratio of 2, 10.3 is
// device position 20.6: HALF gives 20.5 / 2 = 10.25, FULL gives 21 / 2 = 10.5.
double QNanoPainter::alignToPixel(double value, PixelAlign align, double devicePixelRatio)
{
    const double dpr = devicePixelRatio > 0.0 ? devicePixelRatio : 1.0;
    switch (align) {
    case PIXEL_ALIGN_HALF:
        return (std::floor(value * dpr) + 0.5) / dpr;
    case PIXEL_ALIGN_FULL:
        return std::round(value * dpr) / dpr;
    case PIXEL_ALIGN_NONE:
        break;
    }
    return value;
}

// ---- frame ----

void QNanoPainter::beginFrame(float width, float height, float devicePixelRatio)
{
    // A painter that is still active cannot begin again, so a frame left open is closed first.
    if (m_inFrame)
        endFrame();
    m_devicePixelRatio = devicePixelRatio > 0.0f ? devicePixelRatio : 1.0f;
    // At least one pixel each way, so a window of zero size still gives a device that can be
    // painted on. 100.4 wide at a ratio of 1.5 becomes 151.
    const QSize deviceSize(
        qMax(1, qRound(width * m_devicePixelRatio)), qMax(1, qRound(height * m_devicePixelRatio)));
    // Every window draws with one context (QNanoWindow): the devices share the thread's one GL
    // paint engine, whose state and objects then serve every window.
    if (!m_device)
        m_device = std::make_unique<QOpenGLPaintDevice>(deviceSize);
    else
        m_device->setSize(deviceSize);
    m_device->setDevicePixelRatio(m_devicePixelRatio);
    startFrame(m_device.get(), "without a current OpenGL context");
}

const QPaintEngine *QNanoPainter::glPaintEngine() const
{
    return m_device ? m_device->paintEngine() : nullptr;
}

void QNanoPainter::beginImageFrame(QImage &image)
{
    if (m_inFrame)
        endFrame();
    m_devicePixelRatio = image.devicePixelRatio() > 0.0 ? float(image.devicePixelRatio()) : 1.0f;
    startFrame(&image, "on an empty image");
}

void QNanoPainter::startFrame(QPaintDevice *device, const char *failure)
{
    // On failure m_inFrame stays false, so the caller may go on drawing and ending the frame
    // without effect.
    if (!m_painter.begin(device)) {
        qWarning("QNanoPainter: cannot begin a frame %s", failure);
        return;
    }
    // Must be set before applyFrameState, which returns early outside a frame. QPainter::begin
    // resets hints and opacity, so they have to be applied again for each frame. m_state itself
    // carries over from the frame before.
    m_inFrame = true;
    m_stack.clear();
    m_path.clear();
    m_hasCurrentPoint = false;
    applyFrameState();
}

void QNanoPainter::drawImage(const QImage &image, const QRectF &area)
{
    if (!m_inFrame || image.isNull() || area.isEmpty())
        return;
    const double dpr = image.devicePixelRatio() > 0.0 ? image.devicePixelRatio() : 1.0;
    // The target is in logical pixels, the source in the image's own: at a ratio of 2 the area
    // (10, 20, 30, 40) is read from (20, 40, 60, 80).
    const QRectF source(area.x() * dpr, area.y() * dpr, area.width() * dpr, area.height() * dpr);
    // The global alpha is the painter's opacity already.
    m_painter.drawImage(area, image, source);
}

void QNanoPainter::endFrame()
{
    if (!m_inFrame)
        return;
    m_painter.end();
    m_inFrame = false;
}

// Passes on the settings that QPainter holds itself; fill, stroke and transform are read from
// m_state at each drawing call instead. Outside a frame the values wait in the members until
// startFrame.
void QNanoPainter::applyFrameState()
{
    if (!m_inFrame)
        return;
    m_painter.setRenderHint(QPainter::Antialiasing, m_antialias > 0.0f);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_painter.setOpacity(qBound(0.0f, m_state.alpha, 1.0f));
}

// The factor is not part of State, so save, restore and reset leave it alone.
void QNanoPainter::setAntialias(float factor)
{
    m_antialias = factor;
    applyFrameState();
}

// ---- state ----

void QNanoPainter::save()
{
    // The path is not saved: what is added between save and restore stays in it.
    m_stack.append(m_state);
}

void QNanoPainter::restore()
{
    // A restore without a matching save is ignored.
    if (m_stack.isEmpty())
        return;
    m_state = m_stack.takeLast();
    // The restored alpha may differ from the one the painter has now.
    applyFrameState();
}

// Keeps the saved states and the current path; only the current state goes back to its defaults.
void QNanoPainter::reset()
{
    m_state = State();
    applyFrameState();
}

void QNanoPainter::translate(float x, float y)
{
    // Acts in the coordinates of the transform so far: after scale(2), translate(10, 0) moves by
    // 20 logical pixels. Points already in the path stay where they are.
    m_state.transform.translate(x, y);
}

void QNanoPainter::rotate(float radians)
{
    m_state.transform.rotateRadians(radians);
}

void QNanoPainter::scale(float factor)
{
    m_state.transform.scale(factor, factor);
}

void QNanoPainter::scale(float factorX, float factorY)
{
    m_state.transform.scale(factorX, factorY);
}

void QNanoPainter::resetTransform()
{
    m_state.transform.reset();
}

void QNanoPainter::setGlobalAlpha(float alpha)
{
    m_state.alpha = alpha;
    applyFrameState();
}

void QNanoPainter::setFillStyle(const QColor &color)
{
    m_state.fill = QBrush(color);
}

void QNanoPainter::setFillStyle(const QNanoBrush &brush)
{
    m_state.fill = brush.qtBrush();
    // The path is mapped before it is painted, so the brush needs the same transform to stay in
    // place on the shape. It is taken now: a later translate or scale does not move a brush
    // already set.
    m_state.fill.setTransform(m_state.transform);
}

void QNanoPainter::setStrokeStyle(const QColor &color)
{
    m_state.stroke = QBrush(color);
}

void QNanoPainter::setStrokeStyle(const QNanoBrush &brush)
{
    m_state.stroke = brush.qtBrush();
    m_state.stroke.setTransform(m_state.transform);
}

// ---- paths ----

QPointF QNanoPainter::mapAligned(float x, float y, PixelAlign align) const
{
    // Transform first, then align: aligning in user coordinates would miss the pixel grid under
    // any scale or fractional offset.
    const QPointF p = m_state.transform.map(QPointF(x, y));
    return {alignToPixel(p.x(), align, m_devicePixelRatio),
        alignToPixel(p.y(), align, m_devicePixelRatio)};
}

void QNanoPainter::beginPath()
{
    m_path.clear();
    // QPainterPath starts with the odd-even rule, under which overlapping shapes cut holes in each
    // other. With winding, overlaps that run the same way stay filled.
    m_path.setFillRule(Qt::WindingFill);
    m_hasCurrentPoint = false;
}

void QNanoPainter::closePath()
{
    m_path.closeSubpath();
}

void QNanoPainter::moveTo(float x, float y)
{
    m_path.moveTo(mapAligned(x, y, m_state.shapeAlign));
    m_hasCurrentPoint = true;
}

void QNanoPainter::lineTo(float x, float y)
{
    const QPointF p = mapAligned(x, y, m_state.shapeAlign);
    // Without a current point the line only sets its start. QPainterPath would otherwise draw it
    // from (0, 0).
    if (m_hasCurrentPoint)
        m_path.lineTo(p);
    else
        m_path.moveTo(p);
    m_hasCurrentPoint = true;
}

void QNanoPainter::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    const QPointF end = mapAligned(x, y, m_state.shapeAlign);
    // With nothing to start from, the curve is dropped and its end becomes the current point.
    if (!m_hasCurrentPoint) {
        m_path.moveTo(end);
        m_hasCurrentPoint = true;
        return;
    }
    // Only the end is aligned; the control points are just transformed.
    m_path.cubicTo(
        m_state.transform.map(QPointF(c1x, c1y)), m_state.transform.map(QPointF(c2x, c2y)), end);
}

void QNanoPainter::quadTo(float cx, float cy, float x, float y)
{
    const QPointF end = mapAligned(x, y, m_state.shapeAlign);
    if (!m_hasCurrentPoint) {
        m_path.moveTo(end);
        m_hasCurrentPoint = true;
        return;
    }
    m_path.quadTo(m_state.transform.map(QPointF(cx, cy)), end);
}

void QNanoPainter::appendShape(const QPainterPath &local, const QPointF &anchor, bool connect)
{
    QPainterPath mapped = m_state.transform.map(local);
    // The whole shape moves by its anchor's correction, so its size is kept. With HALF at a ratio
    // of 1, a rectangle from 10.3 to 15.3 moves by 0.2 to 10.5 and 15.5. Rotated or sheared shapes
    // are left unaligned.
    if (m_state.shapeAlign != PIXEL_ALIGN_NONE && !hasRotationOrShear(m_state.transform)) {
        const QPointF p = m_state.transform.map(anchor);
        const QPointF aligned(alignToPixel(p.x(), m_state.shapeAlign, m_devicePixelRatio),
            alignToPixel(p.y(), m_state.shapeAlign, m_devicePixelRatio));
        mapped.translate(aligned - p);
    }
    if (connect && m_hasCurrentPoint)
        m_path.connectPath(mapped);
    else
        m_path.addPath(mapped);
    m_hasCurrentPoint = true;
}

void QNanoPainter::rect(float x, float y, float width, float height)
{
    QPainterPath local;
    local.addRect(QRectF(x, y, width, height));
    appendShape(local, QPointF(x, y), false);
}

void QNanoPainter::roundedRect(float x, float y, float width, float height, float radius)
{
    QPainterPath local;
    // The radius is at most half the shorter side: 8 on a 20 x 10 rectangle becomes 5, and a
    // negative one becomes 0. The absolute values allow for negative sizes.
    const float r = qMax(0.0f, qMin(radius, qMin(std::fabs(width), std::fabs(height)) / 2.0f));
    local.addRoundedRect(QRectF(x, y, width, height), r, r);
    appendShape(local, QPointF(x, y), false);
}

void QNanoPainter::ellipse(float centerX, float centerY, float radiusX, float radiusY)
{
    QPainterPath local;
    local.addEllipse(QPointF(centerX, centerY), radiusX, radiusY);
    appendShape(local, QPointF(centerX, centerY), false);
}

void QNanoPainter::circle(float centerX, float centerY, float radius)
{
    ellipse(centerX, centerY, radius, radius);
}

// Brings the sweep to the sign of its direction, within one turn. From 3pi/2 to 0 the difference
// is -3pi/2: clockwise adds 2pi and sweeps pi/2, the other way keeps -3pi/2.
void QNanoPainter::arc(
    float centerX, float centerY, float radius, float a0, float a1, PathWinding direction)
{
    double sweep = double(a1) - double(a0);
    if (direction == WINDING_CW) {
        // Tested before the loop: clockwise from 0 to -2pi would otherwise be raised to 0 and draw
        // nothing instead of a full circle.
        if (std::fabs(sweep) >= TwoPi)
            sweep = TwoPi;
        else
            while (sweep < 0.0)
                sweep += TwoPi;
    } else {
        if (std::fabs(sweep) >= TwoPi)
            sweep = -TwoPi;
        else
            while (sweep > 0.0)
                sweep -= TwoPi;
    }
    // Screen angles grow clockwise; QPainterPath's grow counter-clockwise, hence the signs.
    const QRectF box(centerX - radius, centerY - radius, 2.0 * radius, 2.0 * radius);
    QPainterPath local;
    // Starts the local path on the arc itself; arcTo alone would add a line from (0, 0) to it.
    local.moveTo(centerX + radius * std::cos(double(a0)), centerY + radius * std::sin(double(a0)));
    local.arcTo(box, -qRadiansToDegrees(double(a0)), -qRadiansToDegrees(sweep));
    appendShape(local, QPointF(centerX, centerY), true);
}

// The pen is built in frame coordinates, since the path it strokes is already transformed. Cap and
// join are set in every case because QPen's own defaults are a square cap and a bevel join.
QPen QNanoPainter::strokePen() const
{
    QPen pen(m_state.stroke, m_state.lineWidth);
    switch (m_state.lineCap) {
    case CAP_ROUND:
        pen.setCapStyle(Qt::RoundCap);
        break;
    case CAP_SQUARE:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case CAP_BUTT:
        pen.setCapStyle(Qt::FlatCap);
        break;
    }
    switch (m_state.lineJoin) {
    case JOIN_ROUND:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    case JOIN_BEVEL:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case JOIN_MITER:
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(m_state.miterLimit);
        break;
    }
    // Widths follow the transform's scale, as shapes do.
    const double scale = std::sqrt(std::fabs(m_state.transform.determinant()));
    // The root of the determinant is one mean factor for both axes: scale(2, 8) gives sqrt(16) =
    // 4, so a width of 1 is drawn as 4. A transform that collapses to nothing keeps the plain
    // width.
    if (scale > 0.0 && scale != 1.0)
        pen.setWidthF(m_state.lineWidth * scale);
    return pen;
}

void QNanoPainter::fill()
{
    // The path is kept after drawing, so fill and then stroke work on the same one. A path of a
    // single moveTo counts as empty.
    if (!m_inFrame || m_path.isEmpty())
        return;
    m_painter.fillPath(m_path, m_state.fill);
}

void QNanoPainter::stroke()
{
    if (!m_inFrame || m_path.isEmpty())
        return;
    const QPen pen = strokePen();
    // The OpenGL paint engine draws a stroke that lets the picture through by way of the stencil
    // buffer, which a software renderer pays for with a pass over the whole window each time; a
    // window of translucent ticks and grid lines spent most of its frame there. A straight line
    // covers the same pixels as the convex polygon of its outline, which is drawn directly.
    if (strokeLinesAsPolygons(pen))
        return;
    m_painter.strokePath(m_path, pen);
}

bool QNanoPainter::strokeLinesAsPolygons(const QPen &pen)
{
    const bool seeThrough = !pen.brush().isOpaque() || m_painter.opacity() < 1.0;
    // A width of 0 is Qt's one-pixel cosmetic pen, which a polygon of no width could not stand in
    // for.
    if (!seeThrough || m_painter.testRenderHint(QPainter::Antialiasing) || pen.widthF() <= 0.0
        || pen.style() != Qt::SolidLine)
        return false;
    // Separate lines are pairs of a move and a line. Three of them make 6 elements; an open run
    // through four points makes 4, but its second pair begins with a line and is refused below.
    // All pairs are checked before anything is drawn, so false always leaves the work to
    // strokePath.
    const int count = m_path.elementCount();
    if (count == 0 || count % 2 != 0)
        return false;
    for (int i = 0; i < count; i += 2) {
        const QPainterPath::Element from = m_path.elementAt(i);
        const QPainterPath::Element to = m_path.elementAt(i + 1);
        if (!from.isMoveTo() || !to.isLineTo() || (from.x == to.x && from.y == to.y))
            return false; // joins, curves, or a dot whose shape is its cap's alone
    }
    const double half = pen.widthF() / 2.0;
    // Round caps as half discs, in steps of at most 1/8 pixel off the true circle.
    const int capSteps
        = std::max(4, int(std::ceil(M_PI / std::acos(std::max(0.0, 1.0 - 0.125 / half)))));
    QVector<QPointF> outline;
    m_painter.save();
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(pen.brush());
    for (int i = 0; i < count; i += 2) {
        QPointF a(m_path.elementAt(i).x, m_path.elementAt(i).y);
        QPointF b(m_path.elementAt(i + 1).x, m_path.elementAt(i + 1).y);
        // The length cannot be 0, as lines with equal ends were refused above. For (0, 0) to (10,
        // 0) and width 4, along is (1, 0) and across is (0, 2).
        const QPointF along = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
        const QPointF across(-along.y() * half, along.x() * half);
        outline.clear();
        if (pen.capStyle() == Qt::SquareCap) {
            // A square cap only lengthens the line by half its width at both ends: 0 .. 10 at
            // width 4 becomes -2 .. 12.
            a -= along * half;
            b += along * half;
        }
        if (pen.capStyle() == Qt::RoundCap) {
            const double angle = std::atan2(across.y(), across.x());
            // In the same example the angle runs from pi/2 through 0, the tip at (12, 0), to
            // -pi/2. The second loop goes on from 3pi/2 through pi, the tip at (-2, 0), back to
            // pi/2. The points must follow one another around the outline, since drawConvexPolygon
            // relies on a convex shape.
            for (int k = 0; k <= capSteps; ++k) {
                const double t = angle - M_PI * k / capSteps; // from +across around the front of b
                outline.append(b + QPointF(std::cos(t), std::sin(t)) * half);
            }
            for (int k = 0; k <= capSteps; ++k) {
                const double t = angle + M_PI - M_PI * k / capSteps; // from -across around a
                outline.append(a + QPointF(std::cos(t), std::sin(t)) * half);
            }
        } else {
            outline = {a + across, b + across, b - across, a - across};
        }
        m_painter.drawConvexPolygon(outline.constData(), int(outline.size()));
    }
    m_painter.restore();
    return true;
}

void QNanoPainter::fillRect(float x, float y, float width, float height)
{
    // rect and fill work on m_path, so the caller's path, with its fill rule, and its
    // current-point flag are set aside and put back together.
    const QPainterPath saved = m_path;
    const bool savedCurrent = m_hasCurrentPoint;
    beginPath();
    rect(x, y, width, height);
    fill();
    m_path = saved;
    m_hasCurrentPoint = savedCurrent;
}

void QNanoPainter::strokeRect(float x, float y, float width, float height)
{
    const QPainterPath saved = m_path;
    const bool savedCurrent = m_hasCurrentPoint;
    beginPath();
    rect(x, y, width, height);
    stroke();
    m_path = saved;
    m_hasCurrentPoint = savedCurrent;
}

// ---- text ----

void QNanoPainter::setFont(const QNanoFont &font)
{
    m_state.font = font;
}

// Also notes the font's key for shaped, so call it before shaping. The reference points into
// m_fontCache and holds until the next font is inserted; shaping and drawing a text insert none.
const QRawFont &QNanoPainter::rawFont(const QNanoFont &font)
{
    const float pixels = font.pixelSize() > 0.0f ? font.pixelSize() : 1.0f;
    const QString key
        = font.fileName() + QLatin1Char('@') + QString::number(double(pixels), 'g', 6);
    // Set before the early return too: on a cache hit, shaped would otherwise file its text under
    // the font used before.
    m_rawFontKey = key;
    auto it = m_fontCache.constFind(key);
    if (it != m_fontCache.constEnd())
        return it.value();

    QRawFont raw(font.fileName(), pixels);
    if (!raw.isValid()) {
        // Remembered by file name alone, so a missing file warns once, whatever sizes are asked
        // for.
        if (!m_failedFonts.contains(font.fileName())) {
            m_failedFonts.insert(font.fileName(), true);
            qWarning("QNanoPainter: cannot load the font file \"%s\"; drawing with Roboto Regular",
                qPrintable(font.fileName()));
        }
        raw = QRawFont(QNanoFont::builtInFileName(QNanoFont::DEFAULT_FONT_NORMAL), pixels);
        if (!raw.isValid()) // the resources are missing too: any font rather than none
            raw = QRawFont::fromFont(QFont());
        // The font from QFont() comes in a size of its own.
        if (raw.isValid())
            raw.setPixelSize(pixels);
    }
    // A substitute is stored under the requested key, so the failed load is not repeated for this
    // size.
    return m_fontCache.insert(key, raw).value();
}

// raw must be the font rawFont returned last, because the key is built from m_rawFontKey. Use the
// returned reference before the next call, which may insert or clear.
const QNanoPainter::Shaped &QNanoPainter::shaped(const QRawFont &raw, const QString &text)
{
    const QString key = m_rawFontKey + QChar(0x1f) + text;
    const auto kept = m_shaped.constFind(key);
    if (kept != m_shaped.constEnd())
        return kept.value();
    // A full cache is dropped as a whole, and texts still in use are shaped again when next asked
    // for.
    if (m_shaped.size() >= MaxShapedTexts)
        m_shaped.clear();
    Shaped line;
    line.glyphs = raw.glyphIndexesForString(text);
    const QVector<QPointF> advances = raw.advancesForGlyphIndexes(line.glyphs);
    line.positions.reserve(advances.size());
    QPointF pen(0, 0);
    // Each glyph starts where the advances before it end: advances of 5, 7 and 6 give positions 0,
    // 5 and 12 and a width of 18.
    for (const QPointF &advance : advances) {
        line.positions.append(pen);
        pen += advance;
    }
    line.width = pen.x();
    return m_shaped.insert(key, line).value();
}

// Fills each line greedily, paragraph by paragraph. With a limit of 100, if "aa bb" is 80 wide and
// "aa bb cc" 120, the lines are "aa bb" and "cc". An empty paragraph still gives a line, so blank
// lines keep their height.
QVector<QNanoPainter::TextLine> QNanoPainter::layoutLines(
    const QRawFont &raw, const QString &text, float maxWidth)
{
    auto widthOf = [this, &raw](const QString &s) { return shaped(raw, s).width; };

    QVector<TextLine> lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        if (maxWidth <= 0.0f) {
            lines.append({paragraph, widthOf(paragraph)});
            continue;
        }
        QString current;
        const QStringList words = paragraph.split(QLatin1Char(' '));
        for (const QString &word : words) {
            // Leading blanks of a wrapped line vanish here, as current is still empty; double
            // blanks inside a line are kept.
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // A word alone on its line is accepted at any width, so one wider than maxWidth sticks
            // out rather than being split.
            if (!current.isEmpty() && widthOf(candidate) > double(maxWidth)) {
                lines.append({current, widthOf(current)});
                current = word;
            } else {
                current = candidate;
            }
        }
        lines.append({current, widthOf(current)});
    }
    return lines;
}

double QNanoPainter::lineX(double x, double lineWidth, float maxWidth) const
{
    const double box = maxWidth > 0.0f ? double(maxWidth) : 0.0;
    switch (m_state.textHAlign) {
    case ALIGN_CENTER:
        return maxWidth > 0.0f ? x + (box - lineWidth) / 2.0 : x - lineWidth / 2.0;
    case ALIGN_RIGHT:
        return maxWidth > 0.0f ? x + box - lineWidth : x - lineWidth;
    case ALIGN_LEFT:
        break;
    }
    return x;
}

// With ascent 12, descent 4 and y = 100, the baseline is 112 for TOP, 104 for MIDDLE and 96 for
// BOTTOM. Only the first line is placed by it; further lines follow below.
double QNanoPainter::firstBaseline(const QRawFont &raw, double y) const
{
    switch (m_state.textBaseline) {
    case BASELINE_TOP:
        return y + raw.ascent();
    case BASELINE_MIDDLE:
        return y + (raw.ascent() - raw.descent()) / 2.0;
    case BASELINE_BOTTOM:
        return y - raw.descent();
    case BASELINE_ALPHABETIC:
        break;
    }
    return y;
}

// Uses the same line breaking and placing as fillText, in user coordinates: neither the transform
// nor the text alignment to pixels is included. An empty text gives a box of no width and one
// line's height.
QRectF QNanoPainter::textBoundingBox(const QString &text, float x, float y, float maxWidth)
{
    const QRawFont &raw = rawFont(m_state.font);
    const QVector<TextLine> lines = layoutLines(raw, text, maxWidth);
    const double lineHeight = raw.ascent() + raw.descent();
    const double baseline = firstBaseline(raw, y);
    double left = 0.0;
    double right = 0.0;
    for (int i = 0; i < lines.size(); ++i) {
        const double start = lineX(x, lines.at(i).width, maxWidth);
        // The first line sets both edges; starting from 0 would stretch the box to the origin.
        left = i == 0 ? start : qMin(left, start);
        right = i == 0 ? start + lines.at(i).width : qMax(right, start + lines.at(i).width);
    }
    const double top = baseline - raw.ascent();
    return QRectF(left, top, right - left, lineHeight * qMax<qsizetype>(1, lines.size()));
}

void QNanoPainter::drawLine(const QRawFont &raw, const QString &text, const QPointF &baselineStart)
{
    const Shaped &line = shaped(raw, text);
    if (line.glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(line.glyphs);
    run.setPositions(line.positions);

    // The anchor is aligned after the transform; the glyphs keep the transform's rotation and scale.
    const QPointF mapped = m_state.transform.map(baselineStart);
    const QPointF anchor(alignToPixel(mapped.x(), m_state.textAlign, m_devicePixelRatio),
        alignToPixel(mapped.y(), m_state.textAlign, m_devicePixelRatio));
    const QTransform &t = m_state.transform;
    // The aligned anchor replaces the transform's translation, so the run is drawn around (0, 0).
    m_painter.setTransform(QTransform(t.m11(), t.m12(), t.m21(), t.m22(), anchor.x(), anchor.y()));

    const float blur = m_state.font.blur();
    if (blur > 0.0f) {
        const double opacity = m_painter.opacity();
        // Eight copies at a quarter of the opacity: where all overlap, an opaque text reaches 1 -
        // 0.75^8, about 0.9. The factor 0.7 keeps the diagonal copies about as far out as the
        // straight ones.
        m_painter.setOpacity(opacity * 0.25);
        m_painter.setPen(QPen(m_state.fill, 1.0));
        const double d = blur / 2.0;
        const QPointF offsets[] = {{d, 0}, {-d, 0}, {0, d}, {0, -d}, {d * 0.7, d * 0.7},
            {-d * 0.7, -d * 0.7}, {d * 0.7, -d * 0.7}, {-d * 0.7, d * 0.7}};
        for (const QPointF &o : offsets)
            m_painter.drawGlyphRun(o, run);
        m_painter.setOpacity(opacity);
    } else {
        // QPainter draws glyphs with its pen, so the fill style goes in as the pen's brush.
        m_painter.setPen(QPen(m_state.fill, 1.0));
        m_painter.drawGlyphRun(QPointF(0, 0), run);
    }
    // Paths are already transformed when painted; a transform left here would be applied to them
    // twice.
    m_painter.resetTransform();
}

void QNanoPainter::fillText(const QString &text, float x, float y, float maxWidth)
{
    if (!m_inFrame || text.isEmpty())
        return;
    const QRawFont &raw = rawFont(m_state.font);
    const QVector<TextLine> lines = layoutLines(raw, text, maxWidth);
    const double lineHeight = raw.ascent() + raw.descent();
    double baseline = firstBaseline(raw, y);
    for (const TextLine &line : lines) {
        // The baseline advances in user coordinates, so under a rotation the lines stack along the
        // turned axis.
        drawLine(raw, line.text, QPointF(lineX(x, line.width, maxWidth), baseline));
        baseline += lineHeight;
    }
}
