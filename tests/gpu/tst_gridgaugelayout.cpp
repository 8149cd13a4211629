// The texts of one gauge of the gauge grid, measured as the vector painter draws them: the title,
// the unit, the value and every tick label stay inside the gauge's cell and apart from one
// another, from the smallest cells a crowded window gives to a gauge alone in a big window.

#include "gpu/gaugearithmetic.h"
#include "gpu/gridgaugelayout.h"
#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QGuiApplication>
#include <QtTest>

namespace {

// Lays out one gauge for a given square, measures each text where the painter would put it, and
// collects the results as named boxes. Once the list is full, every box is checked against the
// square and against every other box. The layout supplies sizes and anchor points, the window
// class turns them into fonts, and the face painter places the tick labels, so all three must
// agree for a row to pass.
struct Box
{
    QString what;
    QRectF rect;
};

// The bounding box depends on the painter's current font and alignment, so all three are set
// before measuring. They stay set afterwards; a caller that needs another font must set it again.
QRectF measure(QNanoPainter &painter, const QNanoFont &font, QNanoPainter::TextAlign align,
    QNanoPainter::TextBaseline baseline, const QString &text, const QPointF &at)
{
    painter.setFont(font);
    painter.setTextAlign(align);
    painter.setTextBaseline(baseline);
    return painter.textBoundingBox(text, float(at.x()), float(at.y()));
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

} // namespace

class TstGridGaugeLayout : public QObject
{
    Q_OBJECT

private slots:
    void textsStayApartAndInside_data()
    {
        QTest::addColumn<double>("side");
        QTest::addColumn<bool>("single");
        // Steps of 10 from 70 to 720 give 66 rows, so a size at which the layout changes over is
        // approached closely from both sides.
        for (double side = 70; side <= 720; side += 10)
            QTest::addRow("%g px, several", side) << side << false;
        for (double side : {120.0, 300.0, 560.0, 900.0})
            QTest::addRow("%g px, alone", side) << side << true;
    }

    void textsStayApartAndInside()
    {
        QFETCH(double, side);
        QFETCH(bool, single);
        // The square starts away from the origin, so a layout that forgets to add its offset
        // fails.
        const QRectF square(13, 7, side, side);
        const GridGaugeLayout layout = GridGaugeLayout::forSquare(square, single, true);
        const QNanoMultiGaugeWindow::Fonts fonts = QNanoMultiGaugeWindow::fontsFor(layout);
        QNanoPainter painter;

        GaugeDef definition;
        definition.minimum = 0;
        definition.maximum = 7000;
        definition.decimals = 2;
        GaugeFacePainter::Style style;
        // The face must get the same inset as the layout, since labelAt places the labels measured
        // below.
        style.labelInset = layout.labelInset;
        style.tickLabels = layout.tickLabels;
        const GaugeFacePainter face(&painter, layout.centre, layout.radius, layout.arcWidth, style);

        QList<Box> boxes;
        // fittedTitle measures with the painter it is given, so the title font has to be set
        // first.
        painter.setFont(fonts.title);
        const QString title = QNanoMultiGaugeWindow::fittedTitle(
            painter, QStringLiteral("ANSAUGLUFTTEMPERATUR_SENSOR_2"), layout.titleWidth);
        // An empty title would pass the overlap checks without proving anything.
        QVERIFY(!title.isEmpty());
        // titleAt is the top left corner of the title, while the other texts are centred on their
        // points.
        boxes << Box{QStringLiteral("title"),
            measure(painter, fonts.title, QNanoPainter::ALIGN_LEFT, QNanoPainter::BASELINE_TOP,
                title, layout.titleAt)};
        boxes << Box{QStringLiteral("unit"),
            measure(painter, fonts.unit, QNanoPainter::ALIGN_CENTER, QNanoPainter::BASELINE_MIDDLE,
                QStringLiteral("1/min"), layout.unitAt)};
        boxes << Box{QStringLiteral("value"),
            measure(painter, fonts.value, QNanoPainter::ALIGN_CENTER, QNanoPainter::BASELINE_MIDDLE,
                definition.formatValue(6543.21), layout.valueAt)};
        if (layout.tickLabels) {
            for (double t : GaugeArithmetic::scaleFor(0, 7000).ticks(ScaleDiv::MajorTick)) {
                boxes << Box{QStringLiteral("label %1").arg(t),
                    measure(painter, fonts.label, QNanoPainter::ALIGN_CENTER,
                        QNanoPainter::BASELINE_MIDDLE, QString::number(qint64(t)),
                        face.labelAt(t, definition))};
            }
        } else {
            // Labels may be left out only on a dial below the minimum radius; otherwise a layout
            // could pass by dropping them.
            QVERIFY(layout.radius < GridGaugeLayout::MinLabelledRadius);
        }

        // The banner and the bezel stay inside the square.
        QVERIFY(square.contains(layout.banner));
        // The bezel reaches 3.5 arc widths beyond the radius: radius 100 with arc width 10 gives
        // 135. The checks below allow half a pixel for rounding.
        const double bezel = layout.radius + 3.5 * layout.arcWidth;
        QVERIFY(layout.centre.y() - bezel >= layout.banner.bottom() - 0.5);
        QVERIFY(layout.centre.y() + bezel <= square.bottom() + 0.5);
        for (const Box &box : std::as_const(boxes)) {
            QVERIFY2(square.contains(box.rect), qPrintable(box.what));
            for (const Box &other : std::as_const(boxes)) {
                // Boxes are told apart by address, not content, so two texts landing on the same
                // spot still count as a clash. Rectangles that only touch at an edge do not
                // intersect.
                if (&other != &box)
                    QVERIFY2(!box.rect.intersects(other.rect),
                        qPrintable(QStringLiteral("%1 %2 / %3 %4")
                                       .arg(box.what, describe(box.rect), other.what,
                                           describe(other.rect))));
            }
        }
        // The texts keep a readable size, and their full size on a big dial.
        QVERIFY(layout.valuePixels >= 10.0f && layout.labelPixels >= 7.0f);
        // From the reference radius upwards the value text stops growing and stays at 32.
        if (layout.radius >= GridGaugeLayout::ReferenceRadius)
            QCOMPARE(fonts.value.pointSize(), 32.0f);
    }
};

QTEST_MAIN(TstGridGaugeLayout)
#include "tst_gridgaugelayout.moc"
