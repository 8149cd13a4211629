// Where the line strip window draws, and its label texts, without a display: the rectangles of an
// 800 x 600 window with and without the scroll bar, the strip cells, the GL viewports of the lines
// in device pixels, the value axis range that matches a line's transform, and the time and value
// formats.

#include "gpu/linestriplayout.h"
#include "gpu/linetransform.h"
#include "gpu/stripformat.h"

#include <QtTest>

class TstLineStripLayout : public QObject
{
    Q_OBJECT

private slots:
    void rectanglesOfAnEightHundredBySixHundredWindow()
    {
        const LineStripLayout l = LineStripLayout::compute(800, 600, true);
        QCOMPARE(l.plot, QRect(0, 0, 720, 545));
        QCOMPARE(l.valueColumn, QRect(720, 0, 80, 545));
        QCOMPARE(l.scrollBar, QRect(5, 575, 790, 20));
        QCOMPARE(l.timeAxis, QRect(70, 545, 650, 30));
        QCOMPARE(l.statusBox, QRect(570, 0, 150, 20));
        QCOMPARE(l.hoverArea, QRect(0, 0, 800, 600));
        QCOMPARE(l.debugBlock, l.plot);
        QCOMPARE(l.timeGridRect(), QRect(70, 0, 650, 545));

        const LineStripLayout hidden = LineStripLayout::compute(800, 600, false);
        QCOMPARE(hidden.plot.height(), 570);
        QCOMPARE(hidden.timeAxis.y(), 570);
    }

    void cells_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("tops");
        QTest::addColumn<QList<int>>("heights");
        QTest::newRow("three") << 3 << QList<int>{0, 181, 362} << QList<int>{181, 181, 183};
        QTest::newRow("seven") << 7 << QList<int>{0, 77, 154, 231, 308, 385, 462} << QList<int>{77, 77, 77, 77, 77, 77, 83};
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
        QCOMPARE(covered, l.plot.height());
    }

    void lineViewports_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QRect>("viewport");
        // Cell (0, 181, 720, 181) of a window 600 pixels high.
        QTest::newRow("list") << 1 << 1.0 << QRect(70, 240, 650, 177);
        QTest::newRow("grid covers the axis column") << 2 << 1.0 << QRect(0, 240, 720, 177);
        QTest::newRow("twice the pixels") << 1 << 2.0 << QRect(140, 480, 1300, 354);
        QTest::newRow("one and a half") << 0 << 1.5 << QRect(105, 360, 975, 266);
    }

    void lineViewports()
    {
        QFETCH(int, layout);
        QFETCH(double, dpr);
        const QRect cell(0, 181, 720, 181);
        QTEST(LineStripLayout::lineViewport(cell, LineStripLayout::lineInset(layout), 600, dpr), "viewport");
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
        QTest::newRow("flat") << 5.0f << 5.0f;
    }

    void valueAxisRangeMatchesTheLine()
    {
        QFETCH(float, yMin);
        QFETCH(float, yMax);
        const auto [low, high] = LineStripLayout::valueAxisRange(yMin, yMax);
        // The range's ends land on the viewport's bottom and top edges under the line's transform.
        const QMatrix4x4 m = LineTransform::build(0, 60, yMin, yMax, QRect(), QVector3D());
        QVERIFY(qAbs((m * QVector4D(0, float(low), 0, 1)).y() + 1.0f) < 1e-4f);
        QVERIFY(qAbs((m * QVector4D(0, float(high), 0, 1)).y() - 1.0f) < 1e-4f);
    }

    // Value labels of a strip: those leaving its cell and those that would cover a label drawn
    // before them are not shown.
    void labelsShown_data()
    {
        QTest::addColumn<QVector<QRectF>>("boxes");
        QTest::addColumn<QVector<bool>>("shown");
        const QRectF top(2, -6, 50, 16);     // half above the cell
        const QRectF middle(2, 20, 50, 16);
        const QRectF close(2, 30, 50, 16);   // runs into the middle one
        const QRectF bottom(2, 44, 50, 16);  // ends exactly at the cell's bottom
        const QRectF below(2, 52, 50, 16);   // into the next strip
        QTest::newRow("all fit") << QVector<QRectF>{middle, bottom} << QVector<bool>{true, true};
        QTest::newRow("outside the cell") << QVector<QRectF>{top, middle, below} << QVector<bool>{false, true, false};
        QTest::newRow("overlapping, first drawn wins") << QVector<QRectF>{middle, close, bottom}
                                                      << QVector<bool>{true, false, true};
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
        QCOMPARE(LineStripLayout::cursorFraction(395.0, cell, 70), 0.5f);
        QCOMPARE(LineStripLayout::cursorFraction(360.0, cell, 0), 0.5f);
        QCOMPARE(LineStripLayout::cursorFraction(10.0, QRect(0, 0, 70, 10), 70), 0.0f);
    }

    void stripTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -0.5 << "--:--";
        QTest::newRow("not a number") << qQNaN() << "--:--";
        QTest::newRow("beyond 100 hours") << 360000.5 << ">99h";
        QTest::newRow("whole seconds") << 59.0 << " 0:59";
        QTest::newRow("milliseconds") << 61.25 << " 1:01.250";
        QTest::newRow("hours") << 3725.0 << "1:02:05";
        QTest::newRow("two-digit minutes") << 754.0 << "12:34";
        QTest::newRow("zero") << 0.0 << " 0:00";
    }

    void stripTime()
    {
        QFETCH(double, seconds);
        QTEST(formatStripTime(seconds), "text");
    }

    void stripValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.00";
        QTest::newRow("tiny") << 0.0005 << "5.0e-04";
        QTest::newRow("tiny negative") << -0.0002 << "-2.0e-04";
        QTest::newRow("rounds below 1000") << 999.994 << "999.99";
        QTest::newRow("1000") << 1000.0 << "1000";
        QTest::newRow("large negative") << -2500.4 << "-2500";
        QTest::newRow("ordinary") << 12.5 << "12.50";
    }

    void stripValue()
    {
        QFETCH(double, value);
        QTEST(formatStripValue(value), "text");
    }
};

QTEST_GUILESS_MAIN(TstLineStripLayout)
#include "tst_linestriplayout.moc"
