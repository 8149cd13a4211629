// The vector painter drawing into a framebuffer under Mesa: its fixed conventions (half-pixel
// alignment, screen angles of arcs, gradient stops, text baselines and alignment, device-pixel
// ratio) checked on the pixels it produces.

#include "glfixture.h"

#include "platform/vectorpainter/qnanolineargradient.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/qnanoradialgradient.h"

#include <QOpenGLPaintDevice>
#include <QtTest>

#include <cmath>

namespace {

// Draws small scenes with the painter and measures the pixels read back. A drawing test normally
// takes the shared painter from begin(), draws, and gets the finished picture from end(), which it
// then probes at single pixels or through the helpers that count or box the lit ones. The
// framebuffer and that painter live for the whole run, so a frame has to be closed before the next
// begin(). Tests of plain arithmetic or text measurement open no frame.
const QColor Black(0, 0, 0);

// Lit means a grey value above 60. qGray weighs the channels 11:16:5, so full red gives 87 and
// full green 127, but full blue only 39, which counts as dark. The coordinates must lie inside the
// image.
bool isLit(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y)) > 60;
}

int litInRow(const QImage &image, int y)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += isLit(image, x, y) ? 1 : 0;
    return count;
}

// Grows a box pixel by pixel. The union of an empty QRect with another is the other, so the first
// lit pixel starts the box, and an image with none returns an empty one.
QRect litArea(const QImage &image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isLit(image, x, y))
                area = area.united(QRect(x, y, 1, 1));
    return area;
}

} // namespace

// Qt Test runs the private slots: initTestCase() first, cleanupTestCase() last, and a test with a
// _data twin once for each row of that twin.
class TstQNanoPainterGl : public QObject
{
    Q_OBJECT

private:
    // Owns the framebuffer the tests draw into. The painter beside it is a plain pointer because
    // cleanupTestCase() has to delete it at a set moment, before this fixture goes.
    std::unique_ptr<GlFixture> m_gl;
    QNanoPainter *m_painter = nullptr;

    // The painter takes its frame size in logical pixels, so the framebuffer's size is divided by
    // the ratio: 200 pixels at dpr 2 make a frame 100 wide.
    QNanoPainter *begin(float dpr = 1.0f)
    {
        m_gl->clear(Black);
        m_painter->beginFrame(
            float(m_gl->size().width()) / dpr, float(m_gl->size().height()) / dpr, dpr);
        m_painter->reset();
        // Set after reset(), so the reset cannot undo it. With no soft edges, tests can ask for
        // exact pixels right up to a shape's border.
        m_painter->setAntialias(0.0f);
        return m_painter;
    }

    QImage end()
    {
        // The frame is closed before the read-back, so that the image holds all of its drawing.
        m_painter->endFrame();
        return m_gl->image();
    }

private slots:
    void initTestCase()
    {
        // The tests' coordinates count on 200 x 200: the middle is at 100,100 and the full-size
        // fills and gradients end at 200.
        m_gl = std::make_unique<GlFixture>(QSize(200, 200));
        QVERIFY2(m_gl->isValid(), "no OpenGL 3.3 core context");
        qInfo("renderer: %s", qPrintable(m_gl->renderer()));
        m_painter = new QNanoPainter;
    }

    void cleanupTestCase()
    {
        // GL objects can only be freed with their context current, so the fixture is bound first
        // and is destroyed only after the painter.
        m_gl->bind();
        delete m_painter;
        m_gl.reset();
    }

    void fillRectCoversExactlyItsPixels()
    {
        QNanoPainter *p = begin();
        p->setFillStyle(QColor(255, 0, 0));
        p->fillRect(10, 20, 30, 40);
        const QImage image = end();
        QCOMPARE(image.pixelColor(10, 20), QColor(255, 0, 0));
        // The last pixel inside: 10 + 30 - 1 = 39 and 20 + 40 - 1 = 59. The next column, 40, and
        // the next row, 60, must stay black.
        QCOMPARE(image.pixelColor(39, 59), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(40, 30), Black);
        QCOMPARE(image.pixelColor(20, 60), Black);
        QCOMPARE(image.pixelColor(9, 30), Black);
    }

    void halfAlignedOnePixelStrokeCoversOneRow()
    {
        QNanoPainter *p = begin();
        // Moves the line's centre from y 50 to 50.5, so a stroke one pixel wide spans 50 to 51,
        // exactly row 50. Centred on 50 it would straddle rows 49 and 50.
        p->setPixelAlign(QNanoPainter::PIXEL_ALIGN_HALF);
        p->setStrokeStyle(QColor(255, 255, 255));
        p->setLineWidth(1.0f);
        p->beginPath();
        p->moveTo(20, 50);
        p->lineTo(180, 50);
        p->stroke();
        const QImage image = end();
        // The line is 160 pixels long; asking for 150 leaves room at its ends, while the
        // neighbouring rows may have no lit pixel at all.
        QVERIFY(litInRow(image, 50) >= 150);
        QCOMPARE(litInRow(image, 49), 0);
        QCOMPARE(litInRow(image, 51), 0);
    }

    void alignToPixelRule()
    {
        // Half alignment goes to the middle of the device pixel that holds the value, so 10.0 and
        // 10.9 both give 10.5; full alignment rounds to the nearest edge. Both work in device
        // pixels: at ratio 2, 10.3 is 20.6, whose pixel's middle is 20.5, which is 10.25 in
        // logical units.
        QCOMPARE(QNanoPainter::alignToPixel(10.0, QNanoPainter::PIXEL_ALIGN_HALF, 1.0), 10.5);
        QCOMPARE(QNanoPainter::alignToPixel(10.9, QNanoPainter::PIXEL_ALIGN_HALF, 1.0), 10.5);
        QCOMPARE(QNanoPainter::alignToPixel(10.6, QNanoPainter::PIXEL_ALIGN_FULL, 1.0), 11.0);
        QCOMPARE(QNanoPainter::alignToPixel(10.3, QNanoPainter::PIXEL_ALIGN_HALF, 2.0), 10.25);
        QCOMPARE(QNanoPainter::alignToPixel(10.3, QNanoPainter::PIXEL_ALIGN_NONE, 2.0), 10.3);
    }

    // From 3pi/4 to pi/4 clockwise on screen: starts lower left, runs over the top, ends lower right.
    void arcAnglesTurnClockwiseOnScreen_data()
    {
        // The winding travels as an int, a type Qt's data columns know without registration, and
        // the test casts it back.
        QTest::addColumn<int>("winding");
        QTest::addColumn<bool>("topLit");
        QTest::addColumn<bool>("bottomLit");
        QTest::newRow("clockwise: 270 degrees over the top")
            << int(QNanoPainter::WINDING_CW) << true << false;
        QTest::newRow("counter-clockwise: 90 degrees under the bottom")
            << int(QNanoPainter::WINDING_CCW) << false << true;
    }

    void arcAnglesTurnClockwiseOnScreen()
    {
        QFETCH(int, winding);
        QFETCH(bool, topLit);
        QFETCH(bool, bottomLit);
        QNanoPainter *p = begin();
        p->setStrokeStyle(QColor(255, 255, 255));
        p->setLineWidth(6.0f);
        p->beginPath();
        // With y growing downwards, 90 degrees is the bottom and 270 the top. Clockwise the arc
        // runs from 135 through 270 to 405, which is 45 again; counter-clockwise it runs from 135
        // through 90 to 45. Radius 60 puts the top at y 40 and the bottom at y 160.
        p->arc(
            100, 100, 60, float(3 * M_PI / 4), float(M_PI / 4), QNanoPainter::PathWinding(winding));
        p->stroke();
        const QImage image = end();
        QCOMPARE(isLit(image, 100, 40), topLit);
        QCOMPARE(isLit(image, 100, 160), bottomLit);
        QCOMPARE(isLit(image, 48, 130), topLit); // 150 degrees: on the clockwise arc only
        QCOMPARE(
            isLit(image, 70, 152), bottomLit); // 120 degrees: on the counter-clockwise arc only
        QVERIFY(!isLit(image, 100, 100));
    }

    void linearGradientRunsFromStartToEndColour()
    {
        QNanoPainter *p = begin();
        QNanoLinearGradient gradient(0, 0, 200, 0);
        gradient.setStartColor(QColor(255, 0, 0));
        gradient.setEndColor(QColor(0, 0, 255));
        p->setFillStyle(gradient);
        p->fillRect(0, 0, 200, 200);
        const QImage image = end();
        // Pixels are sampled at their middles, so even near the ends the colour is not quite pure:
        // pixel 1 lies at 1.5 / 200, under one percent of the way. Hence limits of 245 and 10
        // instead of 255 and 0.
        const QColor left = image.pixelColor(1, 100);
        const QColor middle = image.pixelColor(100, 100);
        const QColor right = image.pixelColor(198, 100);
        QVERIFY(left.red() > 245 && left.blue() < 10);
        QVERIFY(right.blue() > 245 && right.red() < 10);
        QVERIFY(qAbs(middle.red() - 128) < 8 && qAbs(middle.blue() - 128) < 8);
    }

    void radialGradientKeepsTheStartColourInsideTheInnerRadius()
    {
        QNanoPainter *p = begin();
        // The outer radius, 80, comes before the inner one, 40. At 60 from the centre the blend is
        // (60 - 40) / (80 - 40) = one half, so green should be near 128, well within the limits
        // checked below.
        QNanoRadialGradient gradient(100, 100, 80, 40);
        gradient.setStartColor(QColor(0, 255, 0));
        gradient.setEndColor(QColor(0, 0, 0));
        p->setFillStyle(gradient);
        p->fillRect(0, 0, 200, 200);
        const QImage image = end();
        QCOMPARE(image.pixelColor(100, 100), QColor(0, 255, 0));
        QVERIFY(image.pixelColor(135, 100).green() > 245); // 35 from the centre, inside 40
        QVERIFY(image.pixelColor(160, 100).green() < 140); // between 40 and 80: blending
        QVERIFY(image.pixelColor(160, 100).green() > 60);
        QCOMPARE(image.pixelColor(190, 100), QColor(0, 0, 0)); // beyond 80
    }

    void shapesAndPaths()
    {
        QNanoPainter *p = begin();
        p->setFillStyle(QColor(255, 255, 255));
        p->beginPath();
        // Both shapes go into one path and one fill. The probe 18 right of and 18 below the
        // circle's centre is about 25 away from it, beyond the radius of 20, yet inside the
        // enclosing square.
        p->circle(50, 50, 20);
        p->roundedRect(120, 20, 60, 60, 10);
        p->fill();
        // Applies to what is added from here on: the shapes already filled stay where they are,
        // and the next rectangle must be missing at its untranslated place.
        p->translate(0, 100);
        p->beginPath();
        p->rect(10, 10, 20, 20); // lands at y 110..130
        p->fill();
        const QImage image = end();
        QVERIFY(isLit(image, 50, 50));
        QVERIFY(!isLit(image, 50 + 18, 50 + 18)); // outside the circle, inside its square
        QVERIFY(isLit(image, 150, 50));
        QVERIFY(!isLit(image, 121, 21)); // the rounded corner
        QVERIFY(isLit(image, 20, 120));
        QVERIFY(!isLit(image, 20, 20));
    }

    void textBaselinesAndAlignment_data()
    {
        QTest::addColumn<int>("baseline");
        QTest::addColumn<int>("align");
        // Each row pairs one baseline with one alignment, so all the values of both used here are
        // covered without running every combination.
        QTest::newRow("top, left")
            << int(QNanoPainter::BASELINE_TOP) << int(QNanoPainter::ALIGN_LEFT);
        QTest::newRow("middle, centre")
            << int(QNanoPainter::BASELINE_MIDDLE) << int(QNanoPainter::ALIGN_CENTER);
        QTest::newRow("bottom, right")
            << int(QNanoPainter::BASELINE_BOTTOM) << int(QNanoPainter::ALIGN_RIGHT);
        QTest::newRow("alphabetic, left")
            << int(QNanoPainter::BASELINE_ALPHABETIC) << int(QNanoPainter::ALIGN_LEFT);
    }

    // The glyphs lie inside the text's bounding box, and the box sits where the alignment says.
    void textBaselinesAndAlignment()
    {
        QFETCH(int, baseline);
        QFETCH(int, align);
        QNanoPainter *p = begin();
        QNanoFont font(QNanoFont::DEFAULT_FONT_BOLD);
        font.setPixelSize(32);
        p->setFont(font);
        p->setTextBaseline(QNanoPainter::TextBaseline(baseline));
        p->setTextAlign(QNanoPainter::TextAlign(align));
        p->setFillStyle(QColor(255, 255, 255));
        // Measured with the font, baseline and alignment already set, and at the same anchor as
        // the drawing below, since the box depends on all of them. The anchor in the middle leaves
        // room for the text on whichever side it falls.
        const QRectF box = p->textBoundingBox(QStringLiteral("HgX"), 100, 100);
        p->fillText(QStringLiteral("HgX"), 100, 100);
        const QImage image = end();
        const QRect lit = litArea(image);
        QVERIFY(!lit.isEmpty());
        // One pixel of slack on each side allows for glyph edges that touch a pixel just outside
        // the box.
        QVERIFY2(box.adjusted(-1, -1, 1, 1).contains(QRectF(lit)),
            qPrintable(QStringLiteral("box %1,%2 %3x%4, lit %5,%6 %7x%8")
                           .arg(box.x())
                           .arg(box.y())
                           .arg(box.width())
                           .arg(box.height())
                           .arg(lit.x())
                           .arg(lit.y())
                           .arg(lit.width())
                           .arg(lit.height())));
        switch (align) {
        case QNanoPainter::ALIGN_LEFT:
            QCOMPARE(box.left(), 100.0);
            break;
        case QNanoPainter::ALIGN_RIGHT:
            QCOMPARE(box.right(), 100.0);
            break;
        default:
            QVERIFY(qAbs(box.center().x() - 100.0) < 0.01);
        }
        switch (baseline) {
        case QNanoPainter::BASELINE_TOP:
            QCOMPARE(box.top(), 100.0);
            break;
        case QNanoPainter::BASELINE_BOTTOM:
            QVERIFY(qAbs(box.bottom() - 100.0) < 0.01);
            break;
        case QNanoPainter::BASELINE_MIDDLE:
            QVERIFY(qAbs(box.center().y() - 100.0) < 0.01);
            break;
        default: // the baseline at y: the "g" hangs below it, the "H" stands on it
            QVERIFY(lit.top() < 100 && lit.bottom() > 100);
        }
    }

    void wrappedTextBreaksAtBlanks()
    {
        QNanoPainter painter;
        QNanoFont font;
        font.setPixelSize(16);
        painter.setFont(font);
        const QRectF one = painter.textBoundingBox(QStringLiteral("alpha beta gamma"), 0, 0);
        const QRectF wrapped
            = painter.textBoundingBox(QStringLiteral("alpha beta gamma"), 0, 0, 60);
        // Three words on three lines make three line heights; 2.9 allows for rounding but still
        // rules out a break into only two lines.
        QVERIFY(wrapped.height() >= 2.9 * one.height());
        QVERIFY(wrapped.width() <= 60.0);
    }

    void devicePixelRatioScalesLogicalPixels()
    {
        QNanoPainter *p = begin(2.0f);
        p->setFillStyle(QColor(255, 255, 255));
        p->fillRect(10, 10, 10, 10);
        const QImage image = end();
        QCOMPARE(litArea(image), QRect(20, 20, 20, 20));
    }

    void imageFrameIsDrawnBackInPlace_data()
    {
        QTest::addColumn<float>("dpr");
        QTest::newRow("1") << 1.0f;
        QTest::newRow("2") << 2.0f;
    }

    // A picture drawn once on an image of the frame's size and then drawn, an area of it, into
    // GL frames: its pixels land where they would have been drawn, the rest of it stays out.
    void imageFrameIsDrawnBackInPlace()
    {
        QFETCH(float, dpr);
        // The picture has the framebuffer's size in device pixels and carries the ratio, so the
        // same logical coordinates serve both. A new QImage's memory is uninitialised, hence the
        // transparent fill before drawing.
        QImage picture(m_gl->size(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        m_painter->beginImageFrame(picture);
        m_painter->reset();
        m_painter->setAntialias(0.0f);
        m_painter->setFillStyle(QColor(0, 255, 0));
        m_painter->fillRect(10, 10, 20, 20);
        m_painter->fillRect(60, 60, 10, 10); // outside the area drawn back
        m_painter->endFrame();
        QVERIFY(!m_painter->isInFrame());

        // The second round shows that the picture can be drawn again in a later frame with the
        // same result.
        for (int frame = 0; frame < 2; ++frame) {
            QNanoPainter *p = begin(dpr);
            // The area is in logical units: at ratio 2 it covers 100 device pixels each way. It
            // takes in the square at 10 to 30 and leaves out the one at 60 to 70.
            p->drawImage(picture, QRectF(0, 0, 50, 50));
            const QImage image = end();
            const int d = int(dpr);
            QCOMPARE(litArea(image), QRect(10 * d, 10 * d, 20 * d, 20 * d));
            QCOMPARE(image.pixelColor(20 * d, 20 * d), QColor(0, 255, 0));
        }
    }

    // Every window draws with one context, so every painter (one a window) paints with the one
    // engine the thread's GL devices share: its state and GL objects serve every window.
    void everyPainterSharesTheOneEngine()
    {
        QNanoPainter other;
        for (QNanoPainter *p : {m_painter, &other}) {
            m_gl->bind();
            p->beginFrame(float(m_gl->size().width()), float(m_gl->size().height()));
            p->endFrame();
        }
        // Serves only to ask Qt for the thread's engine; nothing is painted on it, so one pixel is
        // enough.
        const QOpenGLPaintDevice fresh(QSize(1, 1));
        const QPaintEngine *shared = fresh.paintEngine();
        QVERIFY(shared);
        QCOMPARE(m_painter->glPaintEngine(), shared);
        QCOMPARE(other.glPaintEngine(), shared);
    }

    void globalAlphaBlends()
    {
        QNanoPainter *p = begin();
        p->setGlobalAlpha(0.5f);
        p->setFillStyle(QColor(255, 255, 255));
        p->fillRect(0, 0, 50, 50);
        const QImage image = end();
        // White at half opacity over the black background gives 0.5 x 255, about 128.
        QVERIFY(qAbs(image.pixelColor(25, 25).red() - 128) < 4);
    }

    void missingFontFileFallsBackToRobotoRegular()
    {
        QNanoPainter painter;
        QNanoFont missing(QStringLiteral("/nonexistent/font.ttf"));
        missing.setPixelSize(20);
        QNanoFont regular;
        regular.setPixelSize(20);
        // Has to be announced before the font is set, and makes the warning compulsory: Qt Test
        // fails a test whose expected message never comes. Equal boxes at the same pixel size then
        // show that the default font stood in.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("cannot load the font file")));
        painter.setFont(missing);
        const QRectF a = painter.textBoundingBox(QStringLiteral("Morva"), 0, 0);
        painter.setFont(regular);
        QCOMPARE(painter.textBoundingBox(QStringLiteral("Morva"), 0, 0), a);
    }
};

QTEST_MAIN(TstQNanoPainterGl)
#include "tst_qnanopainter_gl.moc"
