// The scroll bar's geometry and drag: handle length and position, clamping into the bar and the
// range, the callback, and the ranges it refuses.

#include "gpu/scrollbarmodel.h"

#include <QtTest>

namespace {

// Fills the fields without checking them, so that the tests can also build reversed and empty
// ranges.
ScrollBarModel::Range range(double min, double max, double visibleMin, double visibleMax)
{
    ScrollBarModel::Range r;
    r.min = min;
    r.max = max;
    r.visibleMin = visibleMin;
    r.visibleMax = visibleMax;
    return r;
}

// The bar starts at the origin, so pixel positions along it equal x. The range is set before a
// test installs its callback, so callbacks counted later come from the drag alone.
ScrollBarModel horizontalBar(int width, const ScrollBarModel::Range &r)
{
    ScrollBarModel bar;
    bar.geometry = {0, 0, width, 20};
    bar.setRange(r);
    return bar;
}

} // namespace

class TstScrollBarModel : public QObject
{
    Q_OBJECT

private slots:
    void handleRect_data()
    {
        // 0 is horizontal and 1 is vertical; the length runs along the bar in that direction.
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("length");
        QTest::addColumn<double>("visibleMin");
        QTest::addColumn<double>("visibleMax");
        QTest::addColumn<QRectF>("handle");
        // Bar at (10, 50), 20 pixels across; range 0..100.
        QTest::newRow("tenth at the left") << 0 << 200 << 0.0 << 10.0 << QRectF(10, 52, 20, 16);
        // The visible part is a tenth of the range, so the handle is 20 pixels long. 95% of 200
        // would put its left edge at 10 + 190 = 200, but the bar ends at 210, so it stops at 190.
        QTest::newRow("clamped into the bar")
            << 0 << 200 << 95.0 << 105.0 << QRectF(190, 52, 20, 16);
        // One percent of 1000 is 10 pixels, which is raised to 20. The left edge still follows the
        // plain share of the full length: 10 + 500 = 510.
        QTest::newRow("minimum handle length")
            << 0 << 1000 << 50.0 << 51.0 << QRectF(510, 52, 20, 16);
        QTest::newRow("half in the middle") << 0 << 200 << 25.0 << 75.0 << QRectF(60, 52, 100, 16);
        // The same sums on the y axis: 50 + 100 = 150, with a height of 20. The inset of 2 pixels
        // on each side now applies to x, giving 12 and a width of 16.
        QTest::newRow("vertical") << 1 << 200 << 50.0 << 60.0 << QRectF(12, 150, 16, 20);
    }

    void handleRect()
    {
        QFETCH(int, orientation);
        QFETCH(int, length);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        QFETCH(QRectF, handle);
        ScrollBarModel bar;
        bar.setOrientation(orientation);
        // The geometry is x, y, width and height, so the length changes place with the
        // orientation.
        bar.geometry = orientation == 0 ? ScrollBarModel::Geometry{10, 50, length, 20}
                                        : ScrollBarModel::Geometry{10, 50, 20, length};
        bar.setRange(range(0, 100, visibleMin, visibleMax));
        QCOMPARE(bar.handleRect(), handle);
    }

    void hitHandleOnlyWhileVisible()
    {
        // A tenth of 200 pixels makes a handle from 0 to 20, so x = 5 is on it and x = 50 is on
        // the bar but beside it.
        ScrollBarModel bar = horizontalBar(200, range(0, 100, 0, 10));
        QVERIFY(bar.hitHandle(QPointF(5, 10)));
        QVERIFY(!bar.hitHandle(QPointF(50, 10)));
        bar.setVisible(false);
        QVERIFY(!bar.hitHandle(QPointF(5, 10)));
    }

    void dragMovesTheVisiblePartAndCallsBack()
    {
        ScrollBarModel bar = horizontalBar(200, range(0, 100, 0, 10));
        QList<ScrollBarModel::Range> calls;
        bar.setRangeCallback([&calls](const ScrollBarModel::Range &r) { calls.append(r); });
        bar.beginDrag(QPointF(5, 10)); // 5 pixels into the 20-pixel handle
        // The handle's left edge at 95 of a 180-pixel track: (100 - 10) x 95 / 180.
        const ScrollBarModel::Range moved = bar.dragTo(QPointF(100, 10));
        // The drag keeps the 5 pixels between pointer and handle edge, hence 100 - 5 = 95, and the
        // visible width of 10, hence 57.5. The returned range, the one passed to the callback and
        // the stored one must agree.
        QCOMPARE(moved.visibleMin, 47.5);
        QCOMPARE(moved.visibleMax, 57.5);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().visibleMin, 47.5);
        QCOMPARE(bar.range().visibleMin, 47.5);
    }

    void dragStopsAtEitherEndWithItsWidth_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("visibleMin");
        QTest::addColumn<double>("visibleMax");
        QTest::newRow("past the left end") << -500.0 << 0.0 << 10.0;
        QTest::newRow("past the right end") << 900.0 << 90.0 << 100.0;
    }

    void dragStopsAtEitherEndWithItsWidth()
    {
        QFETCH(double, x);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        ScrollBarModel bar = horizontalBar(200, range(0, 100, 40, 50));
        int calls = 0;
        bar.setRangeCallback([&calls](const ScrollBarModel::Range &) { ++calls; });
        // The handle runs from 80 to 100, so it is held 10 pixels in. The pointer at 900 asks for
        // a left edge at 890, which is cut to the track's 180 and gives 90..100; at -500 the edge
        // is cut to 0.
        bar.beginDrag(bar.handleRect().center());
        const ScrollBarModel::Range r = bar.dragTo(QPointF(x, 10));
        QCOMPARE(r.visibleMin, visibleMin);
        QCOMPARE(r.visibleMax, visibleMax);
        // A clamped move still changes the range from 40..50, so it is reported, once.
        QCOMPARE(calls, 1);
    }

    void verticalDragFollowsY()
    {
        ScrollBarModel bar;
        bar.setOrientation(ScrollBarModel::Vertical);
        bar.geometry = {0, 0, 20, 200};
        bar.setRange(range(0, 100, 0, 10));
        bar.beginDrag(QPointF(10, 5));
        // 185 less the grab offset of 5 is 180, the whole track of 200 - 20, so the visible part
        // reaches 90..100.
        const ScrollBarModel::Range r = bar.dragTo(QPointF(10, 185));
        QCOMPARE(r.visibleMin, 90.0);
        QCOMPARE(r.visibleMax, 100.0);
    }

    void handleFillingTheTrackChangesNothing()
    {
        // The handle is as long as the bar, which leaves a track of 0 pixels. The share moved
        // along it would be a division by zero, so the drag must leave the range alone and not
        // call back.
        ScrollBarModel bar = horizontalBar(200, range(0, 100, 0, 100));
        int calls = 0;
        bar.setRangeCallback([&calls](const ScrollBarModel::Range &) { ++calls; });
        bar.beginDrag(QPointF(100, 10));
        const ScrollBarModel::Range r = bar.dragTo(QPointF(150, 10));
        QCOMPARE(r.visibleMin, 0.0);
        QCOMPARE(r.visibleMax, 100.0);
        QCOMPARE(calls, 0);
    }

    void dragOutsideADragChangesNothing()
    {
        ScrollBarModel bar = horizontalBar(200, range(0, 100, 0, 10));
        int calls = 0;
        bar.setRangeCallback([&calls](const ScrollBarModel::Range &) { ++calls; });
        // Without a drag, dragTo returns the current range. The same pointer position inside a
        // drag would give 47.5, so a 0 shows that nothing moved, here before any beginDrag and
        // below after endDrag and after hiding.
        QCOMPARE(bar.dragTo(QPointF(100, 10)).visibleMin, 0.0);
        bar.beginDrag(QPointF(5, 10));
        bar.endDrag();
        QCOMPARE(bar.dragTo(QPointF(100, 10)).visibleMin, 0.0);
        bar.beginDrag(QPointF(5, 10));
        bar.setVisible(false); // hiding ends the drag
        QVERIFY(!bar.isDragging());
        QCOMPARE(bar.dragTo(QPointF(100, 10)).visibleMin, 0.0);
        QCOMPARE(calls, 0);
    }

    void invalidRangesAreRefused_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("visibleMin");
        QTest::addColumn<double>("visibleMax");
        // Equal ends are refused as well as reversed ones, for the range and for its visible part.
        QTest::newRow("empty visible part") << 0.0 << 100.0 << 5.0 << 5.0;
        QTest::newRow("empty range") << 7.0 << 7.0 << 0.0 << 10.0;
        QTest::newRow("reversed range") << 100.0 << 0.0 << 0.0 << 10.0;
    }

    void invalidRangesAreRefused()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, visibleMin);
        QFETCH(double, visibleMax);
        // The starting values 60 and 10 occur in no row as maximum or visible minimum, so finding
        // them afterwards proves that the earlier range was kept.
        ScrollBarModel bar = horizontalBar(200, range(0, 60, 10, 20));
        // The expected message has to be announced before the call that logs it. The test also
        // fails if the warning does not come or its text differs.
        QTest::ignoreMessage(QtWarningMsg, "QNanoScrollBar: Invalid range provided");
        bar.setRange(range(min, max, visibleMin, visibleMax));
        QCOMPARE(bar.range().max, 60.0);
        QCOMPARE(bar.range().visibleMin, 10.0);
    }

    void emptyFormatterFallsBackToTheDefault()
    {
        ScrollBarModel bar;
        QCOMPARE(bar.labelFormatter()(12.345), QStringLiteral("12.3"));
        bar.setLabelFormatter([](double v) { return QString::number(v, 'f', 3); });
        QCOMPARE(bar.labelFormatter()(1.0), QStringLiteral("1.000"));
        // Setting an empty formatter brings back the default with one decimal, so what
        // labelFormatter() returns here can still be called.
        bar.setLabelFormatter(LabelFormatter());
        QCOMPARE(bar.labelFormatter()(12.345), QStringLiteral("12.3"));
    }

    // The bar's readouts: the visible part's over the handle, inside the bar; an end's label it
    // would cover is not shown.
    void labelsNeverCoverOneAnother_data()
    {
        QTest::addColumn<QRectF>("handle");
        QTest::addColumn<bool>("minimum");
        QTest::addColumn<bool>("maximum");
        QTest::addColumn<double>("visibleLeft");
        // The visible part's label is 100 wide and centred on the handle: 400 - 50 = 350. That
        // leaves room for both end labels.
        QTest::newRow("wide handle in the middle")
            << QRectF(200, 0, 400, 20) << true << true << 350.0;
        // Centred on 20, the label would start at -30; it is moved to 5 pixels inside the bar. It
        // then spans 5 to 105 and takes the place of the minimum's label.
        QTest::newRow("narrow handle at the left end")
            << QRectF(0, 0, 40, 20) << false << true << 5.0;
        // The mirror case: the label ends 5 pixels before 800, so it starts at 795 - 100 = 695 and
        // the maximum's label gives way.
        QTest::newRow("narrow handle at the right end")
            << QRectF(760, 0, 40, 20) << true << false << 695.0;
    }

    void labelsNeverCoverOneAnother()
    {
        QFETCH(QRectF, handle);
        const QRectF bar(0, 0, 800, 20);
        const ScrollBarModel::Labels labels = ScrollBarModel::placeLabels(
            bar, handle, QSizeF(30, 14), QSizeF(30, 14), QSizeF(100, 14));
        QTEST(labels.showMinimum, "minimum");
        QTEST(labels.showMaximum, "maximum");
        QTEST(labels.visible.left(), "visibleLeft");
        QVERIFY(bar.contains(labels.visible));
        // Overlap matters only for an end label that is shown; the rectangle of a hidden one is
        // not looked at.
        if (labels.showMinimum)
            QVERIFY(!labels.minimum.intersects(labels.visible));
        if (labels.showMaximum)
            QVERIFY(!labels.maximum.intersects(labels.visible));
    }
};

// No application object is created; the tests call the model directly and need no window or event
// loop.
QTEST_APPLESS_MAIN(TstScrollBarModel)
#include "tst_scrollbarmodel.moc"
