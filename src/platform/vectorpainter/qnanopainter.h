#pragma once
// The vector painter of the OpenGL windows: NanoVG-style immediate drawing (paths, fills, strokes,
// gradients, text) that the windows run in their paint pass after their raw GL pass. It paints
// with QPainter on a QOpenGLPaintDevice into whatever framebuffer is bound when beginFrame is
// called. One painter per window; GUI thread, with the window's context current inside a frame.
//
// Conventions, fixed here and nowhere else:
// - Coordinates are logical pixels, origin top left, y down. beginFrame's device-pixel ratio
//   scales them to the framebuffer.
// - Angles are radians in those screen coordinates: 0 points right and growing angles turn
//   clockwise on screen (pi/2 points down). arc() with WINDING_CW sweeps that way.
// - Pixel alignment (alignToPixel) moves shape and text anchors after the transform: HALF onto
//   pixel centres, so one-pixel strokes cover exactly one row or column, FULL onto pixel edges.
// - A font's point size becomes pixels through QNanoFont::pointsToPixels.
// - Gradient stops: see QNanoBrush::stops.
// - Text is filled with the fill style. Baselines: TOP puts the font's ascent at y, MIDDLE the
//   centre between ascent and descent, BOTTOM the descent, ALPHABETIC the baseline itself.
// - Blur of a font is approximated by smearing the text around its position.

#include "platform/vectorpainter/qnanofont.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QVector>

#include <memory>

class QNanoBrush;
class QOpenGLPaintDevice;

class QNanoPainter
{
public:
    enum PixelAlign { PIXEL_ALIGN_NONE = 0, PIXEL_ALIGN_HALF = 1, PIXEL_ALIGN_FULL = 2 };
    enum LineCap { CAP_BUTT = 0, CAP_ROUND = 1, CAP_SQUARE = 2 };
    enum LineJoin { JOIN_MITER = 0, JOIN_ROUND = 1, JOIN_BEVEL = 2 };
    enum TextAlign { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2 };
    enum TextBaseline {
        BASELINE_TOP = 0,
        BASELINE_MIDDLE = 1,
        BASELINE_BOTTOM = 2,
        BASELINE_ALPHABETIC = 3
    };
    enum PathWinding { WINDING_CCW = 1, WINDING_CW = 2 };

    // Needs no context: the GL paint device is made by the first beginFrame.
    QNanoPainter();
    // Call it with the window's context current when a frame was ever begun.
    ~QNanoPainter();
    QNanoPainter(const QNanoPainter &) = delete;
    QNanoPainter &operator=(const QNanoPainter &) = delete;

    // A frame draws into the framebuffer bound at beginFrame, width x height logical pixels.
    void beginFrame(float width, float height, float devicePixelRatio = 1.0f);
    // A frame drawn into image instead of the framebuffer, for a picture kept and drawn again
    // (drawImage): its logical size is the image's size over the image's device-pixel ratio.
    // Needs no context.
    void beginImageFrame(QImage &image);
    // Flushes everything drawn in the frame.
    void endFrame();
    bool isInFrame() const { return m_inFrame; }

    // 0 draws shapes aliased; anything above smooths their edges. Text is always smoothed.
    void setAntialias(float factor);
    float antialias() const { return m_antialias; }
    void setPixelAlign(PixelAlign align) { m_state.shapeAlign = align; }
    void setPixelAlignText(PixelAlign align) { m_state.textAlign = align; }

    void save();
    void restore();
    // Back to the initial state (colours, widths, font, alignment, transform).
    void reset();

    void translate(float x, float y);
    void rotate(float radians);
    void scale(float factor);
    void scale(float factorX, float factorY);
    void resetTransform();
    QTransform transform() const { return m_state.transform; }
    void setGlobalAlpha(float alpha);

    void setFillStyle(const QColor &color);
    void setFillStyle(const QNanoBrush &brush);
    void setStrokeStyle(const QColor &color);
    void setStrokeStyle(const QNanoBrush &brush);
    void setLineWidth(float width) { m_state.lineWidth = width; }
    void setLineCap(LineCap cap) { m_state.lineCap = cap; }
    void setLineJoin(LineJoin join) { m_state.lineJoin = join; }
    void setMiterLimit(float limit) { m_state.miterLimit = limit; }

    void beginPath();
    void closePath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void quadTo(float cx, float cy, float x, float y);
    void rect(float x, float y, float width, float height);
    void rect(const QRectF &rect)
    {
        this->rect(float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height()));
    }
    void roundedRect(float x, float y, float width, float height, float radius);
    void ellipse(float centerX, float centerY, float radiusX, float radiusY);
    void circle(float centerX, float centerY, float radius);
    // An arc around the centre from angle a0 to a1; joined to the current point by a line.
    void arc(float centerX, float centerY, float radius, float a0, float a1,
        PathWinding direction = WINDING_CW);
    void fill();
    void stroke();
    // Shapes of their own: they neither use nor change the current path.
    void fillRect(float x, float y, float width, float height);
    void fillRect(const QRectF &rect)
    {
        fillRect(float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height()));
    }
    void strokeRect(float x, float y, float width, float height);
    void strokeRect(const QRectF &rect)
    {
        strokeRect(float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height()));
    }

    void setFont(const QNanoFont &font);
    const QNanoFont &font() const { return m_state.font; }
    void setTextAlign(TextAlign align) { m_state.textHAlign = align; }
    void setTextBaseline(TextBaseline baseline) { m_state.textBaseline = baseline; }
    // maxWidth > 0 breaks the text into lines of at most that width (at blanks), each aligned
    // inside x .. x + maxWidth; otherwise one line aligned at x.
    void fillText(const QString &text, float x, float y, float maxWidth = 0.0f);
    void fillText(const QString &text, const QPointF &position, float maxWidth = 0.0f)
    {
        fillText(text, float(position.x()), float(position.y()), maxWidth);
    }
    // Draws the area (logical pixels) of an image made as large as the frame (beginImageFrame)
    // at the same place in the frame, without the transform. On a GL frame the image becomes a
    // texture once and stays one while the image is unchanged.
    void drawImage(const QImage &image, const QRectF &area);

    // Where fillText would put the text, from the ascent of its first line to the descent of its
    // last; needs no frame.
    QRectF textBoundingBox(const QString &text, float x, float y, float maxWidth = 0.0f);

    // The paint engine of the frames on the GL device, once one was begun: each painter has its
    // own (tests).
    const QPaintEngine *glPaintEngine() const;

    // The anchor rule of the alignments above, in framebuffer terms; exposed for tests.
    static double alignToPixel(double value, PixelAlign align, double devicePixelRatio);

private:
    struct State
    {
        QBrush fill{QColor(255, 255, 255, 255)};
        QBrush stroke{QColor(0, 0, 0, 255)};
        float lineWidth = 1.0f;
        float miterLimit = 10.0f;
        LineCap lineCap = CAP_BUTT;
        LineJoin lineJoin = JOIN_MITER;
        PixelAlign shapeAlign = PIXEL_ALIGN_NONE;
        PixelAlign textAlign = PIXEL_ALIGN_NONE;
        QNanoFont font;
        TextAlign textHAlign = ALIGN_LEFT;
        TextBaseline textBaseline = BASELINE_ALPHABETIC;
        float alpha = 1.0f;
        QTransform transform;
    };
    struct TextLine
    {
        QString text;
        double width = 0.0;
    };
    // A line of text shaped in a font: its glyphs, their positions from the line's start and its
    // width. A frame draws and measures mostly the texts of the frame before (axis labels, names,
    // legends), so they are kept rather than shaped anew each time.
    struct Shaped
    {
        QVector<quint32> glyphs;
        QVector<QPointF> positions;
        double width = 0.0;
    };
    static constexpr int MaxShapedTexts = 4096;

    // Begins painting on the device with a fresh path and state stack; says why it could not.
    void startFrame(QPaintDevice *device, const char *failure);
    QPointF mapAligned(float x, float y, PixelAlign align) const;
    // Appends a shape built in user coordinates, moved so that its anchor lands where the
    // alignment puts it; connect joins it to the current point with a line.
    void appendShape(const QPainterPath &local, const QPointF &anchor, bool connect);
    QPen strokePen() const;
    // Strokes a path of separate straight lines with a pen that lets the picture through as one
    // convex polygon a line; false, with nothing drawn, for any other path or pen.
    bool strokeLinesAsPolygons(const QPen &pen);
    void applyFrameState();

    const QRawFont &rawFont(const QNanoFont &font);
    // text shaped in raw (the font of the current state), from the kept ones when it was before.
    const Shaped &shaped(const QRawFont &raw, const QString &text);
    QVector<TextLine> layoutLines(const QRawFont &raw, const QString &text, float maxWidth);
    double lineX(double x, double lineWidth, float maxWidth) const;
    double firstBaseline(const QRawFont &raw, double y) const;
    void drawLine(const QRawFont &raw, const QString &text, const QPointF &baselineStart);

    State m_state;
    QVector<State> m_stack;
    QPainterPath m_path;
    bool m_hasCurrentPoint = false;
    float m_antialias = 1.0f;
    float m_devicePixelRatio = 1.0f;
    bool m_inFrame = false;
    std::unique_ptr<QOpenGLPaintDevice> m_device;
    QPainter m_painter;
    QHash<QString, QRawFont> m_fontCache;
    QString m_rawFontKey; // of the font rawFont gave last
    QHash<QString, Shaped> m_shaped; // by font key and text
    QHash<QString, bool> m_failedFonts;
};
