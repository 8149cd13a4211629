// Where the line strip window draws, and its label texts, without a display: the rectangles of an
// 800 x 600 window with and without the scroll bar, the strip cells, the GL viewports of the lines
// in device pixels, the value axis range that matches a line's transform, and the time and value
// formats.

#include "gpu/linestriplayout.h"
#include "gpu/linetransform.h"
#include "gpu/scalediv.h"
#include "gpu/stripformat.h"

#include <QtTest>

// Checks the arithmetic behind the strip window as plain values: rectangles, viewports,
// transformed points and label strings are computed and compared with figures worked out by hand.
// Qt Test pairs a slot with the one named after it plus _data and runs the former once for each
// row of the latter's table. The slots share no state and build their inputs locally, so they can
// run alone or in any order. The expected figures depend on one another through the layout's fixed
// margins, so a changed margin shifts several tables at once.
class TstLineStripLayout : public QObject
{
    Q_OBJECT

private slots:
    void rectanglesOfAnEightHundredBySixHundredWindow()
    {
        // The height splits from the top into 545 for the plot, 30 for the time axis, 20 for the
        // scroll bar and 5 left below it, 600 together. The width splits into 720 for the plot and
        // 80 for the value column.
        const LineStripLayout l = LineStripLayout::compute(800, 600, true);
        QCOMPARE(l.plot, QRect(0, 0, 720, 545));
        QCOMPARE(l.valueColumn, QRect(720, 0, 80, 545));
        QCOMPARE(l.scrollBar, QRect(5, 575, 790, 20));
        QCOMPARE(l.timeAxis, QRect(70, 545, 650, 30));
        // The status box is flush with the plot's right edge: 570 + 150 = 720.
        QCOMPARE(l.statusBox, QRect(570, 0, 150, 20));
        QCOMPARE(l.hoverArea, QRect(0, 0, 800, 600));
        QCOMPARE(l.debugBlock, l.plot);
        // The time grid takes its horizontal extent from the time axis, starting at 70, and its
        // height from the plot, so grid lines stand directly above their labels.
        QCOMPARE(l.timeGridRect(), QRect(70, 0, 650, 545));

        // Without the scroll bar its 20 pixels and the 5 below it go to the plot, 545 + 25 = 570,
        // and the time axis moves down to stay directly beneath.
        const LineStripLayout hidden = LineStripLayout::compute(800, 600, false);
        QCOMPARE(hidden.plot.height(), 570);
        QCOMPARE(hidden.timeAxis.y(), 570);
    }

    void cells_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("tops");
        QTest::addColumn<QList<int>>("heights");
        // Division remainders go to the last cell: 545 / 3 is 181 with 2 over, so the third cell
        // is 183 high.
        QTest::newRow("three") << 3 << QList<int>{0, 181, 362} << QList<int>{181, 181, 183};
        // Here 545 / 7 is 77 with 6 over, giving a last cell of 83.
        QTest::newRow("seven") << 7 << QList<int>{0, 77, 154, 231, 308, 385, 462}
                               << QList<int>{77, 77, 77, 77, 77, 77, 83};
        QTest::newRow("one") << 1 << QList<int>{0} << QList<int>{545};
    }

    void cells()
    {
        QFETCH(int, rows);
        QFETCH(QList<int>, tops);
        QFETCH(QList<int>, heights);
        const LineStripLayout l = LineStripLayout::compute(800, 600, true);
        int covered = 0;
        for (int i = 0; i < rows; ++i) {
            const QRect cell = l.stripRect(i, rows);
            QCOMPARE(cell.x(), 0);
            QCOMPARE(cell.width(), 720);
            QCOMPARE(cell.y(), tops.at(i));
            QCOMPARE(cell.height(), heights.at(i));
            covered += cell.height();
        }
        // The heights must add up to the plot's exactly; losing the remainder would leave an
        // uncovered band at the bottom.
        QCOMPARE(covered, l.plot.height());
    }

    void lineViewports_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QRect>("viewport");
        // Cell (0, 181, 720, 181) of a window 600 pixels high.
        QTest::newRow("list") << 1 << 1.0 << QRect(70, 240, 650, 177);
        // Layout 2 has no inset, so the line starts at 0 and uses the full 720; the layouts 0 and
        // 1 in this table leave 70 on the left.
        QTest::newRow("grid covers the axis column") << 2 << 1.0 << QRect(0, 240, 720, 177);
        QTest::newRow("twice the pixels") << 1 << 2.0 << QRect(140, 480, 1300, 354);
        // The height is 177 * 1.5 = 265.5, and 266 is expected, so a change in rounding shows up
        // in this row.
        QTest::newRow("one and a half") << 0 << 1.5 << QRect(105, 360, 975, 266);
    }

    void lineViewports()
    {
        QFETCH(int, layout);
        QFETCH(double, dpr);
        const QRect cell(0, 181, 720, 181);
        // GL counts y from the window's bottom. The cell ends at 181 + 181 = 362, which is 238
        // above the bottom; a margin of 2 gives y = 240, and the same margin at the top leaves 181
        // - 4 = 177.
        QTEST(LineStripLayout::lineViewport(cell, LineStripLayout::lineInset(layout), 600, dpr),
            "viewport");
    }

    void neighbouringViewportsTouchAtFractionalRatios()
    {
        const LineStripLayout l = LineStripLayout::compute(801, 601, true);
        const QRect upper = LineStripLayout::lineViewport(l.stripRect(0, 3), 70, 601, 1.25);
        const QRect lower = LineStripLayout::lineViewport(l.stripRect(1, 3), 70, 601, 1.25);
        // 4 pixels of the cells (2 above, 2 below) lie between the lines: 5 device pixels.
        QCOMPARE(upper.y() - (lower.y() + lower.height()), 5);
    }

    void valueAxisRangeMatchesTheLine_data()
    {
        QTest::addColumn<float>("yMin");
        QTest::addColumn<float>("yMax");
        QTest::newRow("0..100") << 0.0f << 100.0f;
        QTest::newRow("negative") << -40.0f << -10.0f;
        // Equal bounds have no extent to scale by, so the range must be widened the same way the
        // transform widens it, or the two ends could not land on different edges.
        QTest::newRow("flat") << 5.0f << 5.0f;
    }

    void valueAxisRangeMatchesTheLine()
    {
        QFETCH(float, yMin);
        QFETCH(float, yMax);
        const auto [low, high] = LineStripLayout::valueAxisRange(yMin, yMax);
        // The range's ends land on the viewport's bottom and top edges under the line's transform.
        const QMatrix4x4 m = LineTransform::build(0, 60, yMin, yMax, QRect(), QVector3D());
        // Clip space runs from -1 at the bottom to 1 at the top, and the tolerance allows for the
        // narrowing to float.
        QVERIFY(qAbs((m * QVector4D(0, float(low), 0, 1)).y() + 1.0f) < 1e-4f);
        QVERIFY(qAbs((m * QVector4D(0, float(high), 0, 1)).y() - 1.0f) < 1e-4f);
    }

    // Value labels of a strip: those leaving its cell and those that would cover a label drawn
    // before them are not shown.
    void labelsShown_data()
    {
        QTest::addColumn<QVector<QRectF>>("boxes");
        QTest::addColumn<QVector<bool>>("shown");
        const QRectF top(2, -6, 50, 16); // half above the cell
        const QRectF middle(2, 20, 50, 16);
        const QRectF close(2, 30, 50, 16); // runs into the middle one
        const QRectF bottom(2, 44, 50, 16); // ends exactly at the cell's bottom
        const QRectF below(2, 52, 50, 16); // into the next strip
        QTest::newRow("all fit") << QVector<QRectF>{middle, bottom} << QVector<bool>{true, true};
        QTest::newRow("outside the cell")
            << QVector<QRectF>{top, middle, below} << QVector<bool>{false, true, false};
        // The close box (30 to 46) hits the middle one (20 to 36) and is dropped. The bottom box
        // (44 to 60) overlaps only that dropped box, so it is shown: hidden labels must not block
        // later ones.
        QTest::newRow("overlapping, first drawn wins")
            << QVector<QRectF>{middle, close, bottom} << QVector<bool>{true, false, true};
        QTest::newRow("none") << QVector<QRectF>{} << QVector<bool>{};
    }

    void labelsShown()
    {
        QFETCH(QVector<QRectF>, boxes);
        QFETCH(QVector<bool>, shown);
        QCOMPARE(LineStripLayout::labelsShown(boxes, QRectF(0, 0, 70, 60)), shown);
    }

    void cursorFraction()
    {
        const QRect cell(0, 0, 720, 100);
        // The inset is taken off both the position and the width: (395 - 70) / (720 - 70) = 0.5.
        QCOMPARE(LineStripLayout::cursorFraction(395.0, cell, 70), 0.5f);
        QCOMPARE(LineStripLayout::cursorFraction(360.0, cell, 0), 0.5f);
        // A cell no wider than its inset leaves a width of zero to divide by; the expected result
        // is 0.
        QCOMPARE(LineStripLayout::cursorFraction(10.0, QRect(0, 0, 70, 10), 70), 0.0f);
    }

    void plotTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("digits");
        QTest::addColumn<bool>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << 0 << false << "0:00";
        QTest::newRow("whole seconds") << 59.0 << 0 << false << "0:59";
        QTest::newRow("two-digit minutes") << 754.0 << 0 << false << "12:34";
        QTest::newRow("tenths") << 61.25 << 1 << false << "1:01.3";
        QTest::newRow("milliseconds") << 61.25 << 3 << false << "1:01.250";
        // Rounding has to come before the split into minutes and seconds; otherwise this would
        // read 0:60.000.
        QTest::newRow("rounds up to the minute") << 59.9996 << 3 << false << "1:00.000";
        QTest::newRow("hours") << 3725.0 << 0 << false << "1:02:05";
        QTest::newRow("hours below an hour") << 3540.0 << 0 << true << "0:59:00";
        // The sign stands before the whole text, and the minutes and seconds are those of 75.5.
        QTest::newRow("before the origin") << -75.5 << 1 << false << "-1:15.5";
        QTest::newRow("not a number") << qQNaN() << 0 << false << "--:--";
    }

    void plotTime()
    {
        QFETCH(double, seconds);
        QFETCH(int, digits);
        QFETCH(bool, hours);
        QTEST(formatPlotTime(seconds, digits, hours), "text");
    }

    // The scroll bars' view times in the axes' style: bare on whole seconds.
    void scrollBarTime()
    {
        QCOMPARE(formatPlotTime(30.0), QStringLiteral("0:30"));
        // With no digits given, a fractional time gets three decimals, while the whole seconds
        // around it get none.
        QCOMPARE(formatPlotTime(75.5), QStringLiteral("1:15.500"));
        QCOMPARE(formatPlotTime(3725.0), QStringLiteral("1:02:05"));
    }

    void labelDecimals_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("decimals");
        QTest::newRow("thousands") << QList<double>{0.0, 1000.0, 2000.0, 6000.0} << 0;
        QTest::newRow("halves") << QList<double>{0.0, 0.5, 1.0} << 1;
        QTest::newRow("quarters") << QList<double>{0.0, 0.25, 0.5} << 2;
        QTest::newRow("twentieths") << QList<double>{0.9, 0.95, 1.0, 1.05} << 2;
        // The sum 0.1 + 0.2 is not exactly 0.3 in binary, so the test for enough decimals needs a
        // tolerance; an exact one would run up to the cap.
        QTest::newRow("float noise") << QList<double>{0.1 + 0.2, 0.4, 0.5} << 1;
        QTest::newRow("one tiny value") << QList<double>{0.0005} << 4;
        QTest::newRow("none") << QList<double>{} << 0;
        QTest::newRow("thirds, capped") << QList<double>{0.0, 1.0 / 3.0, 2.0 / 3.0} << 6;
    }

    void labelDecimals()
    {
        QFETCH(QList<double>, values);
        QTEST(plotLabelDecimals(values, 6), "decimals");
    }

    // Every label of an axis in one format: no "6000" beside "0.00", no "0:00" beside "0:00.500".
    void oneFormatPerAxis_data()
    {
        QTest::addColumn<bool>("time");
        QTest::addColumn<QList<double>>("ticks");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("rpm") << false << QList<double>{0.0, 2000.0, 4000.0, 6000.0}
                             << QStringList{"0", "2000", "4000", "6000"};
        QTest::newRow("lambda") << false << QList<double>{0.9, 0.95, 1.0, 1.05}
                                << QStringList{"0.90", "0.95", "1.00", "1.05"};
        QTest::newRow("around zero")
            << false << QList<double>{-0.5, 0.0, 0.5} << QStringList{"-0.5", "0.0", "0.5"};
        QTest::newRow("seconds") << true << QList<double>{0.0, 10.0, 20.0}
                                 << QStringList{"0:00", "0:10", "0:20"};
        QTest::newRow("half seconds")
            << true << QList<double>{0.0, 0.5, 1.0} << QStringList{"0:00.0", "0:00.5", "0:01.0"};
        // The tick at 3600 needs an hour field, so 3000 gets one too, with its minutes padded.
        QTest::newRow("into the hour")
            << true << QList<double>{3000.0, 3600.0} << QStringList{"0:50:00", "1:00:00"};
    }

    void oneFormatPerAxis()
    {
        QFETCH(bool, time);
        QFETCH(QList<double>, ticks);
        QFETCH(QStringList, labels);
        // The bounds come from the first and last tick, so a row needs at least one tick, in
        // ascending order.
        const ScaleDiv division(ticks.first(), ticks.last(), {}, {}, ticks);
        // The formatter is built once from the whole division and then applied to each tick, which
        // is what gives the labels a common format.
        const LabelFormatter format
            = time ? timeAxisFormatter(division) : valueAxisFormatter(division);
        QStringList texts;
        for (double tick : std::as_const(ticks))
            texts << format(tick);
        QCOMPARE(texts, labels);
    }
};

// This main creates no GUI application, so slots here must keep to value types such as QRect and
// QMatrix4x4; windows or pixmaps would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TstLineStripLayout)
#include "tst_linestriplayout.moc"
