// The time axis arithmetic of the time plots: span steps, pages, scroll bar pages, rubber-band
// zooms, the clock labels and the rounded value-axis range.

#include "plots/plotpaging.h"
#include "plots/plottimelabel.h"

#include <QtTest>

// The tests work on plain numbers in milliseconds, without a plot or a window. Those on paging
// start from a fresh PlotPaging, whose width and right edge are both 20000, and follow how width,
// right edge and the following flag change from call to call.
class TestPlotPaging : public QObject
{
    Q_OBJECT

private slots:
    void spanSteps_data()
    {
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("narrower");
        QTest::addColumn<int>("wider");
        QTest::newRow("default") << 20000 << 15000 << 25000;
        QTest::newRow("6000") << 6000 << 1000 << 11000;
        // The step depends on the span: 5000 above 5000, 1000 below that, 100 for small spans. At
        // 5000 itself both directions use 1000, so 6000 narrows to 1000 but 5000 widens to 6000.
        QTest::newRow("5000") << 5000 << 4000 << 6000;
        QTest::newRow("5001") << 5001 << 1 << 10001;
        QTest::newRow("1001") << 1001 << 1 << 2001;
        // At 1000 the two directions differ: 100 down to 900, but 1000 up to 2000.
        QTest::newRow("1000") << 1000 << 900 << 2000;
        QTest::newRow("999") << 999 << 899 << 1099;
        QTest::newRow("101") << 101 << 1 << 201;
        // Narrowing stops at 100 and below, since another step would reach zero or less. 101 may
        // still step down to 1.
        QTest::newRow("100 stops") << 100 << 100 << 200;
        QTest::newRow("1") << 1 << 1 << 101;
    }

    void spanSteps()
    {
        QFETCH(int, span);
        QFETCH(int, narrower);
        QFETCH(int, wider);
        QCOMPARE(PlotPaging::narrowerSpan(span), narrower);
        QCOMPARE(PlotPaging::widerSpan(span), wider);
    }

    void narrowingFromTheDefault()
    {
        QList<int> spans;
        int span = PlotPaging::DefaultScaleWidth;
        // The sixteenth step reaches 100. The four after it show that the span stays there.
        for (int i = 0; i < 20; ++i) {
            span = PlotPaging::narrowerSpan(span);
            spans << span;
        }
        const QList<int> expected{15000, 10000, 5000, 4000, 3000, 2000, 1000, 900, 800, 700, 600,
            500, 400, 300, 200, 100, 100, 100, 100, 100};
        QCOMPARE(spans, expected);
    }

    void newPages()
    {
        PlotPaging paging;
        PlotPaging::Range page;
        // A time equal to the right edge still belongs to the current page.
        QVERIFY(!paging.startsNewPage(20000, &page));
        QCOMPARE(paging.scaleMax(), 20000);
        // Pages lie on multiples of the width: 45000 / 20000 is 2 whole widths, so the page starts
        // at 40000 and the one from 20000 is skipped.
        QVERIFY(paging.startsNewPage(45000, &page));
        QCOMPARE(page, PlotPaging::Range(40000, 60000));
        QCOMPARE(paging.scaleMax(), 60000);
        // The scroll bar counts whole pages, 60000 / 20000 = 3.
        QCOMPARE(paging.sliderMaximum(), 3);
        QCOMPARE(paging.sliderValue(60000), 3);
        QVERIFY(!paging.startsNewPage(59999, &page));
    }

    void repageAfterASpanStep()
    {
        PlotPaging paging;
        paging.setScaleWidth(PlotPaging::narrowerSpan(paging.scaleWidth()));
        // The width is now 15000 and 45000 is exactly three of them, so the time opens the page
        // from 45000 instead of closing the one before.
        QCOMPARE(paging.repage(45000), PlotPaging::Range(45000, 60000));
        QCOMPARE(paging.scaleMax(), 60000);
        paging.setScaleWidth(PlotPaging::widerSpan(paging.scaleWidth()));
        QCOMPARE(paging.repage(45000), PlotPaging::Range(40000, 60000));
    }

    void sliderPages()
    {
        PlotPaging paging;
        paging.setScaleMax(60000);
        // Position n shows the page that ends at n widths, so 2 ends at 40000. Only the last
        // position, 3 here, turns following back on.
        QCOMPARE(paging.showSliderPage(2), PlotPaging::Range(20000, 40000));
        QVERIFY(!paging.isFollowing());
        QCOMPARE(paging.showSliderPage(3), PlotPaging::Range(40000, 60000));
        QVERIFY(paging.isFollowing());
    }

    void rubberBandZoom()
    {
        PlotPaging paging;
        // The returned range keeps its fractions, while the stored width is cut to whole
        // milliseconds: 5000.4 becomes 5000. The right edge is the end of the page holding 12000,
        // which is 3 * 5000.
        QCOMPARE(paging.zoomTo(1000.5, 6000.9, 12000), PlotPaging::Range(1000.5, 6000.9));
        QCOMPARE(paging.scaleWidth(), 5000);
        QCOMPARE(paging.scaleMax(), 15000);
        // A band without width keeps the width instead of dividing by zero later.
        paging.zoomTo(3000, 3000.5, 12000);
        QCOMPARE(paging.scaleWidth(), 5000);
        paging.setScaleWidth(0);
        QCOMPARE(paging.scaleWidth(), 1);
    }

    void resetKeepsFollowing()
    {
        PlotPaging paging;
        paging.setScaleWidth(5000);
        paging.setScaleMax(90000);
        // Following is switched off first because a reset that restored it too would go unnoticed
        // otherwise.
        paging.setFollowing(false);
        paging.reset();
        QCOMPARE(paging.scaleWidth(), 20000);
        QCOMPARE(paging.scaleMax(), 20000);
        QVERIFY(!paging.isFollowing());
    }

    void timeLabels_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("label");
        // Minutes below ten are padded with a space so that labels keep their width. A negative
        // time puts its minus sign there.
        QTest::newRow("start") << 0.0 << QStringLiteral(" 0:00");
        QTest::newRow("20 s") << 20000.0 << QStringLiteral(" 0:20");
        QTest::newRow("1.5 s") << 1500.0 << QStringLiteral(" 0:01.500");
        QTest::newRow("65 s") << 65000.0 << QStringLiteral(" 1:05");
        QTest::newRow("fraction truncated") << 1500.9 << QStringLiteral(" 0:01.500");
        QTest::newRow("ten minutes") << 600000.0 << QStringLiteral("10:00");
        QTest::newRow("hour") << 3723456.0 << QStringLiteral("1:02:03");
        // Seven days are 168 hours, and the extra 61000 ms add 1:01. Hours do not roll over into
        // days.
        QTest::newRow("a week") << 7 * 24 * 3600000.0 + 61000.0 << QStringLiteral("168:01:01");
        QTest::newRow("before the start") << -1500.0 << QStringLiteral("-0:01.500");
    }

    void timeLabels()
    {
        QFETCH(double, ms);
        QFETCH(QString, label);
        QCOMPARE(PlotTimeLabel::text(ms), label);
    }

    void autoScale_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("rpm") << 0.0 << 812.5 << 0.0 << 1000.0;
        QTest::newRow("negative") << -3.0 << 5.0 << -3.0 << 5.0;
        QTest::newRow("small") << 0.0 << 0.93 << 0.0 << 1.0;
        // A flat range has no height, so it is widened on both sides: 10 gets 6 each way, and
        // zero, where a share of the value would be nothing, gets 0.6.
        QTest::newRow("flat at zero") << 0.0 << 0.0 << -0.6 << 0.6;
        QTest::newRow("flat") << 10.0 << 10.0 << 4.0 << 16.0;
        QTest::newRow("swapped") << 5.0 << -3.0 << -3.0 << 5.0;
    }

    void autoScale()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, from);
        QFETCH(double, to);
        const PlotPaging::Range range = PlotPaging::autoScale(low, high);
        // QCOMPARE allows doubles a relative tolerance, which is nil at zero, so a bound expected
        // as 0.0 must be met exactly.
        QCOMPARE(range.first, from);
        QCOMPARE(range.second, to);
    }

    void autoScaleIsStableWhileDataStaysInside()
    {
        // The curve layer alone is redrawn as long as this range holds.
        const PlotPaging::Range first = PlotPaging::autoScale(0.0, 812.5);
        // The steps of 7.5 land exactly on 1000, so the upper edge itself is covered and must not
        // jump to a larger range.
        for (double v = 812.5; v <= 1000.0; v += 7.5)
            QCOMPARE(PlotPaging::autoScale(0.0, v), first);
    }
};

QTEST_GUILESS_MAIN(TestPlotPaging)
#include "tst_plotpaging.moc"
