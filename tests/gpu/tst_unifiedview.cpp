// The unified line plot's view arithmetic and layout without a display: the page-wise follow,
// zoom about an anchor, the arrow-key steps, dragging, the wheel's anchor, the cursor, the
// scroll bar's range, the layout of a window, the value ranges of the two modes, and the two
// time label formats.

#include "gpu/unifiedlayout.h"
#include "gpu/unifiedview.h"
#include "gpu/yaxisconfig.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Checks the arithmetic behind the plot's time window: a slot builds its own view, sets the fields
// that matter, calls an operation and compares the resulting start, end and follow mode with
// worked numbers. Qt Test pairs a slot ending in _data with the slot of the same name without that
// ending and runs the latter once for each row, so rows share no view. QFETCH reads a row's
// inputs, and QTEST compares a result with the column it names. The later slots treat pixel
// rectangles and value ranges the same way, through static layout functions and a range object
// that widens from call to call.
class TstUnifiedView : public QObject
{
    Q_OBJECT

private slots:
    // The end counts as reached when now equals it: 29.9 changes nothing, while 30 gives 30 to 60.
    // The new page starts at now itself, not at a multiple of the span, so 95 gives 95 to 125
    // rather than 90 to 120.
    void follow_data()
    {
        QTest::addColumn<bool>("following");
        QTest::addColumn<float>("now");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::newRow("before the end the view stays") << true << 29.9f << 0.0f << 30.0f;
        QTest::newRow("at the end it jumps to now") << true << 30.0f << 30.0f << 60.0f;
        QTest::newRow("far past the end") << true << 95.0f << 95.0f << 125.0f;
        QTest::newRow("not following") << false << 95.0f << 0.0f << 30.0f;
    }

    // Only the follow mode is set, so the expected values rest on a new view running from 0 to 30.
    void follow()
    {
        QFETCH(bool, following);
        QFETCH(float, now);
        UnifiedView view;
        view.followMode = following;
        view.applyFollow(now);
        QTEST(view.viewStart, "start");
        QTEST(view.viewEnd, "end");
    }

    // The rows separate three results of the key: whether it was taken, whether following is on
    // afterwards, and whether the window moved from its start at 10.
    void followKey_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("following");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("followAfter");
        QTest::addColumn<float>("start");
        QTest::newRow("stored data: nothing") << false << false << true << false << false << 10.0f;
        QTest::newRow("on moves to now") << true << false << true << true << true << 100.0f;
        // Following turns on even without an origin, but the window must not move to the 100
        // passed as now.
        QTest::newRow("on without a time origin stays")
            << true << false << false << true << true << 10.0f;
        QTest::newRow("off stays") << true << true << true << true << false << 10.0f;
    }

    // The window is 15 wide instead of the default 30, so a toggle that jumped to now with a fixed
    // width would fail the last check.
    void followKey()
    {
        QFETCH(bool, live);
        QFETCH(bool, following);
        QFETCH(bool, origin);
        UnifiedView view;
        view.viewStart = 10.0f;
        view.viewEnd = 25.0f;
        view.followMode = following;
        // The toggle itself runs inside this check, so it has to stay ahead of the checks that
        // read the view.
        QTEST(view.toggleFollow(live, 100.0f, origin), "taken");
        QTEST(view.followMode, "followAfter");
        QTEST(view.viewStart, "start");
        QCOMPARE(view.span(), 15.0f);
    }

    // Zooming divides or multiplies the span by 1.1, and the anchor is the fraction of the window
    // that stays in place. Zooming in from 33 to 30 frees 3 seconds, and an anchor of 0.5 takes
    // 1.5 from each side. Zooming out adds 3.3 seconds, all of it before the start when the anchor
    // is 1.
    void zoom_data()
    {
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<float>("anchor");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        // [0, 33]: a span of 33 becomes 30 in, 36.3 out.
        QTest::newRow("in about the middle") << true << 0.5f << 1.5f << 31.5f;
        QTest::newRow("out about the middle") << false << 0.5f << -1.65f << 34.65f;
        QTest::newRow("in at the left edge keeps the start") << true << 0.0f << 0.0f << 30.0f;
        QTest::newRow("out at the right edge keeps the end") << false << 1.0f << -3.3f << 33.0f;
    }

    void zoom()
    {
        QFETCH(bool, zoomIn);
        QFETCH(float, anchor);
        QFETCH(float, start);
        QFETCH(float, end);
        UnifiedView view;
        view.viewEnd = 33.0f;
        view.followMode = true;
        view.zoomTime(zoomIn, anchor);
        // The tolerance is absolute because one row expects a start of 0, where a relative
        // comparison would leave no room for rounding.
        QVERIFY2(std::fabs(view.viewStart - start) < 1e-4f,
            qPrintable(QString::number(double(view.viewStart))));
        QVERIFY2(std::fabs(view.viewEnd - end) < 1e-4f,
            qPrintable(QString::number(double(view.viewEnd))));
        QVERIFY(view.followMode); // zooming leaves following alone
    }

    // Floats near 1000 lie about 0.00006 apart, so repeated narrowing would soon round both ends
    // to the same value. A window without width could no longer be panned, so start must stay
    // below end however often the zoom is repeated.
    void zoomKeepsAWindowWithWidth()
    {
        UnifiedView view;
        view.viewStart = 1000.0f;
        view.viewEnd = 1000.0001f; // below a float step at 1000: zooming in cannot narrow it
        for (int i = 0; i < 10; ++i)
            view.zoomTime(true, 0.5f);
        QVERIFY(view.viewStart < view.viewEnd);
    }

    // The window of 10 to 40 has a span of 30, so a plain step is 7.5 and a wide one 30. Times
    // below zero are allowed: a wide step left ends at -20 to 10 and is not clamped.
    void pan_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::newRow("right a quarter") << false << false << 17.5f << 47.5f;
        QTest::newRow("left a quarter") << true << false << 2.5f << 32.5f;
        QTest::newRow("shift right a whole span") << false << true << 40.0f << 70.0f;
        QTest::newRow("shift left into negative times") << true << true << -20.0f << 10.0f;
    }

    void pan()
    {
        QFETCH(bool, left);
        QFETCH(bool, wide);
        UnifiedView view;
        view.viewStart = 10.0f;
        view.viewEnd = 40.0f;
        view.followMode = true;
        QVERIFY(view.pan(left, wide));
        QTEST(view.viewStart, "start");
        QTEST(view.viewEnd, "end");
        QVERIFY(view.followMode);
    }

    // A step is a share of the span, so a window without width has none to take; pan reports false
    // and leaves the start alone.
    void panWithoutWidth()
    {
        UnifiedView view;
        view.viewStart = 5.0f;
        view.viewEnd = 5.0f;
        QVERIFY(!view.pan(false, false));
        QCOMPARE(view.viewStart, 5.0f);
    }

    // The offset is the distance from the press at 300, against the pointer's direction: 340 is 40
    // pixels right, hence 2 seconds earlier, and 200 is 100 pixels left, hence 5 seconds later.
    void drag_data()
    {
        QTest::addColumn<double>("to");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        // [10, 40] over 600 pixels: 20 pixels are one second.
        QTest::newRow("right shows earlier times") << 340.0 << 8.0f << 38.0f;
        QTest::newRow("left shows later times") << 200.0 << 15.0f << 45.0f;
        QTest::newRow("back to the press") << 300.0 << 10.0f << 40.0f;
    }

    void drag()
    {
        QFETCH(double, to);
        UnifiedView view;
        view.viewStart = 10.0f;
        view.viewEnd = 40.0f;
        view.beginDrag(300.0);
        // This move alone would shift the window to 12 to 42. The next one must start again from
        // the window as it was at the press, which the row returning to 300 shows by expecting 10
        // to 40.
        view.dragTo(260.0, 600.0); // an intermediate move does not add up
        view.dragTo(to, 600.0);
        QTEST(view.viewStart, "start");
        QTEST(view.viewEnd, "end");
        QVERIFY(!view.followMode);
    }

    // The cursor runs from -1 to 1 across the plot and may pass the edges: x 15 is 35 pixels, or
    // 0.05 of the width, left of the plot and gives -1.1. The wheel's anchor runs from 0 to 1 and
    // is clamped, so the same x gives 0.
    void cursorAndWheelAnchor_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<float>("cursor");
        QTest::addColumn<float>("anchor");
        // The plot runs from x 50, 700 pixels wide.
        QTest::newRow("left edge") << 50.0 << -1.0f << 0.0f;
        QTest::newRow("middle") << 400.0 << 0.0f << 0.5f;
        QTest::newRow("right edge") << 750.0 << 1.0f << 1.0f;
        QTest::newRow("left of the plot") << 15.0 << -1.1f << 0.0f;
        QTest::newRow("right of the plot") << 785.0 << 1.1f << 1.0f;
    }

    void cursorAndWheelAnchor()
    {
        QFETCH(double, x);
        const QRect plot(50, 10, 700, 400);
        UnifiedView view;
        view.setCursor(x, plot);
        QTEST(view.cursorX, "cursor");
        QTEST(UnifiedView::wheelAnchor(x, plot), "anchor");
    }

    // The steps build on one view, so their order matters: 80 is only a test of not shrinking
    // because 125.5 came first.
    void scrollBarRange()
    {
        UnifiedView view;
        view.followMode = true;
        view.growDataMax(20.0f);
        QCOMPARE(view.dataMaxTime, 60.0f); // never below 0..60 s
        view.growDataMax(125.5f);
        view.growDataMax(80.0f); // does not shrink
        QCOMPARE(view.dataMaxTime, 125.5f);
        // Choosing a range by hand has to end following, or the next follow step could move the
        // window away again.
        view.showRange(60.0, 90.0);
        QVERIFY(!view.followMode);
        QCOMPARE(view.viewStart, 60.0f);
        QCOMPARE(view.viewEnd, 90.0f);
        view.reset();
        QCOMPARE(view.viewStart, 0.0f);
        QCOMPARE(view.viewEnd, 30.0f);
    }

    // In a window of 800 by 600 the plot keeps 50 pixels left and right and 10 above. The axis
    // takes 30 pixels and the scroll bar 25, so with both shown the plot's height is 600 - 10 - 30
    // - 25 = 535. Hiding either one gives its pixels to the plot.
    void layout_data()
    {
        QTest::addColumn<bool>("scrollBar");
        QTest::addColumn<bool>("axis");
        QTest::addColumn<QRect>("plot");
        QTest::addColumn<QRect>("axisBand");
        QTest::newRow("all shown")
            << true << true << QRect(50, 10, 700, 535) << QRect(50, 545, 700, 30);
        QTest::newRow("no scroll bar")
            << false << true << QRect(50, 10, 700, 560) << QRect(50, 570, 700, 30);
        QTest::newRow("no axis") << true << false << QRect(50, 10, 700, 565)
                                 << QRect(50, 575, 700, 0);
    }

    void layout()
    {
        QFETCH(bool, scrollBar);
        QFETCH(bool, axis);
        QFETCH(QRect, plot);
        const UnifiedLayout l = UnifiedLayout::compute(800, 600, scrollBar, axis);
        QCOMPARE(l.plotArea, plot);
        QTEST(l.axisBand, "axisBand");
        // The status box ends at x 750, the plot's right edge, and stays there whichever parts are
        // hidden.
        QCOMPARE(l.statusBox, QRect(600, 10, 150, 20));
        QCOMPARE(l.scrollBar, scrollBar ? QRect(5, 575, 790, 20) : QRect());
        // Once a stored size exists it wins, so the window size of 1 by 1 passed here must have no
        // effect.
        QCOMPARE(UnifiedLayout::plotRect(800, 600, 1, 1, scrollBar, axis), plot);
        // Before the first resize the window's own size stands in.
        QCOMPARE(UnifiedLayout::plotRect(0, 0, 800, 600, scrollBar, axis), plot);
    }

    // The legend box (rows of 20 pixels from y = 5, 5 pixels above and below them) ends within
    // the plot: a log of many columns lists what fits and counts the rest in a last row instead
    // of covering the time axis.
    void legendRows_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("plotBottom");
        QTest::addColumn<int>("rows");
        QTest::newRow("all fit") << 3 << 545 << 3;
        QTest::newRow("exactly fit") << 5 << 115 << 5;
        QTest::newRow("one too many") << 6 << 115 << 4;
        // The height leaves (190 - 15) / 20 = 8 whole rows; one of them goes to the count, so 7
        // lines are listed.
        QTest::newRow("a log of 27 columns in a low dock") << 27 << 190 << 7;
        QTest::newRow("room for the count alone") << 4 << 35 << 0;
        QTest::newRow("no room") << 4 << 20 << 0;
        QTest::newRow("no lines") << 0 << 545 << 0;
    }

    void legendRows()
    {
        QFETCH(int, lines);
        QFETCH(int, plotBottom);
        QFETCH(int, rows);
        // The limit of 35 below is one row of 20 plus the 15 pixels around the rows: from there on
        // a count row is drawn even when no line is listed.
        QCOMPARE(UnifiedLayout::legendRows(lines, plotBottom), rows);
        // With the row that counts the rest, the box still ends within the plot.
        const int drawn = rows < lines && plotBottom >= 35 ? rows + 1 : rows;
        if (drawn > 0)
            QVERIFY(5 + UnifiedLayout::LegendRowHeight * drawn + 10 <= plotBottom);
    }

    // The margins alone exceed a window of 60 by 40, so both sides would come out negative without
    // the lower bound of one pixel.
    void tinyWindowKeepsAPixel()
    {
        QCOMPARE(UnifiedLayout::plotRect(60, 40, 60, 40, true, true), QRect(50, 10, 1, 1));
        // In GL terms: from the bottom, in device pixels.
        QCOMPARE(
            UnifiedLayout::glViewport(QRect(50, 10, 700, 535), 600, 1.0), QRect(50, 55, 700, 535));
        // The flip happens in window pixels, 600 - (10 + 535) = 55, and the ratio of 2 then scales
        // position and size alike, giving a y of 110.
        QCOMPARE(UnifiedLayout::glViewport(QRect(50, 10, 700, 535), 600, 2.0),
            QRect(100, 110, 1400, 1070));
    }

    // A range with next to no height, or one that is not finite, is widened by 1 on each side: 42
    // becomes 41 to 43, and with a lower end of minus infinity only the upper end visibly moves,
    // from 5 to 6. In the shared mode the line's own extremes are ignored.
    void valueRange_data()
    {
        const float inf = std::numeric_limits<float>::infinity();
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("lineMin");
        QTest::addColumn<float>("lineMax");
        QTest::addColumn<float>("low");
        QTest::addColumn<float>("high");
        QTest::newRow("own extremes") << int(NORMALIZED) << 900.0f << 6500.0f << 900.0f << 6500.0f;
        QTest::newRow("one value runs across the middle")
            << int(NORMALIZED) << 42.0f << 42.0f << 41.0f << 43.0f;
        QTest::newRow("nearly flat") << int(NORMALIZED) << 1.0f << 1.0000001f << 0.0f << 2.0000001f;
        QTest::newRow("not finite") << int(NORMALIZED) << -inf << 5.0f << -inf << 6.0f;
        QTest::newRow("shared") << int(SHARED_SCALE) << 900.0f << 6500.0f << -20.0f << 7000.0f;
    }

    void valueRange()
    {
        QFETCH(int, mode);
        QFETCH(float, lineMin);
        QFETCH(float, lineMax);
        YAxisConfig shared;
        shared.widen(-20.0f);
        shared.widen(7000.0f);
        const auto [low, high] = shared.rangeFor(mode, lineMin, lineMax);
        QTEST(low, "low");
        QTEST(high, "high");
    }

    // A new range is 0 to 1 and widens only at the end a value passes, so -3 leaves the upper end
    // at 1. With autoScale off, widen has no effect.
    void sharedRangeWidensWhileAutoScaling()
    {
        YAxisConfig shared;
        QCOMPARE(shared.rangeFor(SHARED_SCALE, 5.0f, 9.0f), std::make_pair(0.0f, 1.0f));
        shared.widen(0.5f); // inside: unchanged
        shared.widen(-3.0f);
        QCOMPARE(shared.rangeFor(SHARED_SCALE, 0.0f, 0.0f), std::make_pair(-3.0f, 1.0f));
        shared.autoScale = false;
        shared.widen(100.0f);
        QCOMPARE(shared.maxValue, 1.0f);
        QCOMPARE(QByteArray(yAxisModeName(SHARED_SCALE)), QByteArray("SHARED_SCALE"));
        QCOMPARE(QByteArray(yAxisModeName(NORMALIZED)), QByteArray("NORMALIZED"));
    }
};

// No application object is created, which suffices because the checks need neither an event loop
// nor a window.
QTEST_APPLESS_MAIN(TstUnifiedView)
#include "tst_unifiedview.moc"
