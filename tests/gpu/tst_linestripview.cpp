// The line strip window's paging and time window without a display: pages, rows and labels of the
// three layouts, the limits on strips per page, the follow rule, zoom, pan, the drag scale and
// the layout cycle.

#include "gpu/linestripview.h"
#include "gpu/strippaging.h"

#include <QtTest>

namespace {

// Writes the fields directly instead of going through the setters, so nothing here is clamped and
// a test can start from any page. The same count goes into the list's and the grid's per-page
// field, which lets one data row serve either layout.
StripPaging paging(int total, int layout, int perPage, int page)
{
    StripPaging p;
    p.totalLines = total;
    p.layout = layout;
    p.linesPerPage = perPage;
    p.gridLinesPerPage = perPage;
    p.page = page;
    return p;
}

// Sets only the window's two ends. Follow, live mode and scale keep their defaults, and several
// tests rely on follow starting out switched on.
LineStripView viewOf(float start, float end)
{
    LineStripView v;
    v.visibleStart = start;
    v.visibleEnd = end;
    return v;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs first and fills a table,
// then its partner runs once per row. QFETCH and QTEST look columns up by name and type, so a
// renamed column must change in both slots. Each test builds its own view or paging, so their
// order does not matter.
class TstLineStripView : public QObject
{
    Q_OBJECT

private slots:
    // For 7 strips at 3 a page there are 3 pages. Page 2 starts at strip 2 * 3 = 6 and has one
    // left. Pages and strips count from 0, the labels from 1.
    void pages_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("onPage");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("label");
        QTest::newRow("all on one page") << 7 << 0 << 3 << 0 << 7 << 0 << 7 << 1 << QString();
        QTest::newRow("list, first page")
            << 7 << 1 << 3 << 0 << 3 << 0 << 3 << 3 << "Lines 1-3 of 7 (Page 1/3)";
        QTest::newRow("list, second page")
            << 7 << 1 << 3 << 1 << 3 << 3 << 3 << 3 << "Lines 4-6 of 7 (Page 2/3)";
        // The last page holds one strip, drawn as one row over the whole plot.
        QTest::newRow("list, last page")
            << 7 << 1 << 3 << 2 << 1 << 6 << 1 << 3 << "Lines 7-7 of 7 (Page 3/3)";
        QTest::newRow("grid, second page")
            << 7 << 2 << 3 << 1 << 3 << 3 << 3 << 3 << "Page 2/3 (3 per page, 1 cols)";
        // With no strips there is still one page and one row, so neither count can be a zero
        // divisor. The label runs from first + 1 to first + onPage, which gives 1-0.
        QTest::newRow("no strips")
            << 0 << 1 << 3 << 0 << 0 << 0 << 1 << 1 << "Lines 1-0 of 0 (Page 1/1)";
        QTest::newRow("no strips, layout 0") << 0 << 0 << 3 << 0 << 0 << 0 << 1 << 1 << QString();
    }

    void pages()
    {
        QFETCH(int, total);
        QFETCH(int, layout);
        QFETCH(int, perPage);
        QFETCH(int, page);
        const StripPaging p = paging(total, layout, perPage, page);
        QTEST(p.linesOnPage(), "onPage");
        QTEST(p.firstLine(), "first");
        QTEST(p.rowCount(), "rows");
        QTEST(p.pageCount(), "pages");
        QTEST(p.pageLabel(), "label");
    }

    void linesPerPageStayWithinTheStrips()
    {
        StripPaging p = paging(7, 1, 3, 2);
        p.setLinesPerPage(0);
        QCOMPARE(p.linesPerPage, 1);
        QCOMPARE(p.page, 2); // 7 pages of one now, page 3 still exists
        // 50 is cut to the 7 strips there are. That leaves a single page, so page 2 no longer
        // exists and falls back to 0.
        p.setLinesPerPage(50);
        QCOMPARE(p.linesPerPage, 7);
        QCOMPARE(p.page, 0);
        // The grid's count is clamped on its own, even while the list layout is active.
        p.setGridLinesPerPage(-4);
        QCOMPARE(p.gridLinesPerPage, 1);
    }

    void fewerStripsClampThePage()
    {
        // 9 strips at 3 a page put page 2 last. With 4 strips only two pages remain, so the page
        // drops to 1.
        StripPaging p = paging(9, 1, 3, 2);
        p.setTotalLines(4);
        QCOMPARE(p.page, 1);
        p.setTotalLines(0);
        QCOMPARE(p.page, 0);
        QCOMPARE(p.rowCount(), 1);
    }

    // The window moves once now reaches its end, the end itself included. It then starts exactly
    // at now and keeps its width of 30, rather than snapping to a multiple of it: 30.2 gives 30.2
    // to 60.2.
    void followJumpsAWholeWidth_data()
    {
        QTest::addColumn<float>("now");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::newRow("before the edge") << 29.9f << 0.0f << 30.0f;
        QTest::newRow("at the edge") << 30.0f << 30.0f << 60.0f;
        QTest::newRow("past the edge") << 30.2f << 30.2f << 60.2f;
        QTest::newRow("far past") << 100.0f << 100.0f << 130.0f;
    }

    void followJumpsAWholeWidth()
    {
        QFETCH(float, now);
        LineStripView v = viewOf(0, 30);
        v.applyFollow(now);
        QTEST(v.visibleStart, "start");
        QTEST(v.visibleEnd, "end");
        v.follow = false;
        QVERIFY(!v.applyFollow(now + 1000.0f));
    }

    // Zooming in divides the width by 1.5 and zooming out multiplies it by 1.5, while the time
    // under the anchor stays put. From 10 to 40 with anchor 0.5 that time is 25: in gives a width
    // of 20 and 15 to 35, out gives 45 and 2.5 to 47.5.
    void zoom_data()
    {
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<float>("anchor");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::newRow("in at the middle") << true << 0.5f << 15.0f << 35.0f;
        QTest::newRow("out at the left edge") << false << 0.0f << 10.0f << 55.0f;
        QTest::newRow("out at the middle") << false << 0.5f << 2.5f << 47.5f;
        QTest::newRow("in at the right edge") << true << 1.0f << 20.0f << 40.0f;
    }

    void zoom()
    {
        QFETCH(bool, zoomIn);
        QFETCH(float, anchor);
        LineStripView v = viewOf(10, 40);
        v.zoomTime(zoomIn, anchor);
        QTEST(v.visibleStart, "start");
        QTEST(v.visibleEnd, "end");
        QVERIFY(v.follow); // zooming leaves following alone
    }

    void zoomNeverEmptiesTheWindow()
    {
        // Near 1.0 neighbouring floats lie about 1.2e-7 apart, so this window is only some eight
        // steps wide. Unlimited zooming would soon round both ends to the same value.
        LineStripView v = viewOf(1.0f, 1.0f + 1e-6f);
        for (int i = 0; i < 100; ++i)
            v.zoomTime(true, 0.5f);
        QVERIFY(v.visibleStart < v.visibleEnd);
    }

    // The anchor is x over the plot width, held within 0 to 1. A plot without width gives 0
    // instead of a division by zero.
    void wheelAnchor_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("plotWidth");
        QTest::addColumn<float>("anchor");
        QTest::newRow("middle") << 360.0 << 720 << 0.5f;
        QTest::newRow("left of the plot") << -20.0 << 720 << 0.0f;
        QTest::newRow("over the value column") << 790.0 << 720 << 1.0f;
        QTest::newRow("no plot") << 10.0 << 0 << 0.0f;
    }

    void wheelAnchor()
    {
        QFETCH(double, x);
        QFETCH(int, plotWidth);
        QTEST(LineStripView::wheelAnchor(x, QRect(0, 0, plotWidth, 100)), "anchor");
    }

    // A plain step is a quarter of the width, 7.5 of 30; a wide one is the whole width. The start
    // may go below zero.
    void pan_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::newRow("left") << true << false << 2.5f << 32.5f;
        QTest::newRow("shift left") << true << true << -20.0f << 10.0f;
        QTest::newRow("right") << false << false << 17.5f << 47.5f;
        QTest::newRow("shift right") << false << true << 40.0f << 70.0f;
    }

    void pan()
    {
        QFETCH(bool, left);
        QFETCH(bool, wide);
        LineStripView v = viewOf(10, 40);
        QVERIFY(v.pan(left, wide));
        QTEST(v.visibleStart, "start");
        QTEST(v.visibleEnd, "end");
        // Panning has to end following, or the follow rule could jump the window away from where
        // the user put it.
        QVERIFY(!v.follow);
    }

    void dragPanFollowsTheMouse()
    {
        LineStripView v = viewOf(10, 40);
        // 72 / 720 of a 30 s window is 3 s, taken off both ends.
        v.dragPan(72.0, 720.0); // a tenth of the plot to the right: the content moves right
        QCOMPARE(v.visibleStart, 7.0f);
        QCOMPARE(v.visibleEnd, 37.0f);
        QVERIFY(!v.follow);
        LineStripView none = viewOf(10, 40);
        none.dragPan(50.0, 0.0); // no plot: no finite step
        QCOMPARE(none.visibleStart, 10.0f);
        QVERIFY(none.follow);
    }

    // Only the sign of dx counts, not its size: 3 pixels make one step. The step depends on the
    // current scale: 0.01 at 1, 0.05 at 2 and 0.005 at 0.4.
    void dragScale_data()
    {
        QTest::addColumn<float>("before");
        QTest::addColumn<double>("dx");
        QTest::addColumn<float>("after");
        QTest::newRow("right at 1") << 1.0f << 3.0 << 1.01f;
        QTest::newRow("left at 1") << 1.0f << -3.0 << 0.99f;
        QTest::newRow("straight up or down keeps it") << 1.0f << 0.0 << 1.0f;
        QTest::newRow("coarse above 1") << 2.0f << 1.0 << 2.05f;
        QTest::newRow("fine below 0.5") << 0.4f << -1.0 << 0.395f;
        // One more step of 0.005 would take the scale below zero, and setCursor divides by it.
        QTest::newRow("held at the minimum") << 0.001f << -1.0 << 0.001f;
        QTest::newRow("held at the maximum") << 1000.0f << 1.0 << 1000.0f;
    }

    void dragScale()
    {
        QFETCH(float, before);
        QFETCH(double, dx);
        QFETCH(float, after);
        LineStripView v;
        v.scale = v.scaleX = v.scaleY = before;
        v.dragScale(dx);
        QVERIFY2(qAbs(v.scale - after) < 1e-5f, qPrintable(QString::number(double(v.scale))));
        QCOMPARE(v.scaleX, v.scale);
        QCOMPARE(v.scaleY, v.scale);
    }

    void followKey()
    {
        LineStripView v = viewOf(0, 30);
        v.follow = false;
        QVERIFY(v.toggleFollow(100.0f, true));
        QVERIFY(v.follow);
        QCOMPARE(v.visibleStart, 100.0f);
        QCOMPARE(v.visibleEnd, 130.0f);
        // Switching follow off leaves the window where it is, although now has moved on to 140.
        QVERIFY(v.toggleFollow(140.0f, true));
        QVERIFY(!v.follow);
        QCOMPARE(v.visibleStart, 100.0f);

        // Stored data has no live edge to follow, so the key is refused and nothing changes.
        LineStripView stored = viewOf(0, 30);
        stored.liveMode = false;
        stored.follow = false;
        QVERIFY(!stored.toggleFollow(100.0f, true));
        QVERIFY(!stored.follow);
        QCOMPARE(stored.visibleStart, 0.0f);
    }

    void resetKey()
    {
        // A width of 10 shows that reset restores the default 0 to 30 and does not just move the
        // window back.
        LineStripView v = viewOf(100, 110);
        v.panX = 0.3f;
        v.reset();
        QCOMPARE(v.visibleStart, 0.0f);
        QCOMPARE(v.visibleEnd, 30.0f);
        QCOMPARE(v.panX, 0.0f);
    }

    void layoutCycleWithSevenStrips()
    {
        LineStripView v;
        v.paging.setTotalLines(7);
        v.nextLayout();
        QCOMPARE(v.paging.layout, 1);
        QCOMPARE(v.paging.linesPerPage, 3);
        // Leaves page 0 first, so that the check after the next layout change proves the page is
        // reset.
        QVERIFY(v.turnPage(1));
        v.nextLayout();
        QCOMPARE(v.paging.layout, 2);
        QCOMPARE(v.paging.gridLinesPerPage, 3);
        QCOMPARE(v.paging.page, 0);
        v.nextLayout();
        QCOMPARE(v.paging.layout, 0);
        QVERIFY(!v.turnPage(1));
        QVERIFY(!v.changeLinesPerPage(1));
    }

    // Strips too short to read go a page at a time, as many a page as fit, and come back onto
    // one page when the window grows; once the user picks a layout it stays.
    void stripsThatDoNotFitArePaged()
    {
        LineStripView v;
        v.paging.setTotalLines(25);
        // 300 / 46 leaves room for 6 whole strips, and 25 strips then need 5 pages.
        QVERIFY(v.fitStrips(300, 46));
        QCOMPARE(v.paging.layout, 1);
        QCOMPARE(v.paging.linesPerPage, 6);
        QCOMPARE(v.paging.pageCount(), 5);
        QVERIFY(!v.fitStrips(300, 46));
        QVERIFY(v.turnPage(1));
        // 600 / 46 gives 13 a page and so two pages; page 1 still exists and is kept.
        QVERIFY(v.fitStrips(600, 46)); // taller: more a page, the page kept where it can be
        QCOMPARE(v.paging.linesPerPage, 13);
        QCOMPARE(v.paging.page, 1);
        // 1200 / 25 is 48 pixels a strip, enough for the minimum of 46, so paging ends.
        QVERIFY(v.fitStrips(1200, 46));
        QCOMPARE(v.paging.layout, 0);

        v.paging.setTotalLines(3);
        QVERIFY(!v.fitStrips(300, 46)); // three strips of 100 px: all on one page

        v.paging.setTotalLines(25);
        // The layout key puts half the strips on a page, rounded down: 12 of 25. From here on
        // fitStrips leaves it alone, though only 6 would fit.
        v.nextLayout(); // the user's choice
        QCOMPARE(v.paging.layout, 1);
        QCOMPARE(v.paging.linesPerPage, 12);
        QVERIFY(!v.fitStrips(300, 46));
        QCOMPARE(v.paging.linesPerPage, 12);
    }

    void pageKeysStopAtTheEnds()
    {
        LineStripView v;
        v.paging = paging(7, 1, 3, 0);
        // True although the page stays at 0: the result tells that the layout has pages, not that
        // one was turned. In layout 0 the same call returns false.
        QVERIFY(v.turnPage(-1));
        QCOMPARE(v.paging.page, 0);
        v.turnPage(1);
        v.turnPage(1);
        v.turnPage(1);
        QCOMPARE(v.paging.page, 2);
        v.paging.linesPerPage = 7;
        v.paging.page = 0;
        QVERIFY(v.changeLinesPerPage(1));
        QCOMPARE(v.paging.linesPerPage, 7);
    }

    void fullRangeOnlyGrows()
    {
        LineStripView v;
        v.growFullRange(12.0f);
        QCOMPARE(v.fullEnd, 60.0f);
        v.growFullRange(75.5f);
        v.growFullRange(70.0f);
        QCOMPARE(v.fullEnd, 75.5f);
    }

    void cursorInNormalisedCoordinates()
    {
        // The end stands at 60 before any data reaches it, so 12 changes nothing, and a later,
        // smaller time does not pull it back.
        LineStripView v;
        // The plot is 80 pixels narrower than the window, so x = 360 is the middle of 720 and
        // gives 0. Y points up: 1 - 2 * 150 / 600 = 0.5. Both are then divided by their scale.
        v.setCursor(QPointF(360, 150), QSize(800, 600));
        QCOMPARE(v.cursorX, 0.0f);
        QCOMPARE(v.cursorY, 0.5f);
        v.scaleX = v.scaleY = 2.0f;
        v.setCursor(QPointF(720, 600), QSize(800, 600));
        QCOMPARE(v.cursorX, 0.5f);
        QCOMPARE(v.cursorY, -0.5f);
        // A width of 80 leaves a plot of 0 and the height is 0 too, so both divisors vanish at
        // once.
        v.setCursor(QPointF(10, 10), QSize(80, 0)); // no plot: stays finite
        QVERIFY(std::isfinite(v.cursorX) && std::isfinite(v.cursorY));
    }
};

QTEST_GUILESS_MAIN(TstLineStripView)
#include "tst_linestripview.moc"
