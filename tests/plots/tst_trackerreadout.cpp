// What the curve tracker reads at a time position: the row at or before it (never a value between
// two rows, which no row holds) written as the row holds it, headed by the row's time, the
// coloured label text and the first visible curve's value for the plot's header.

#include "plots/trackerreadout.h"
#include "plots/customqwtcurve.h"
#include "core/jobmetatypes.h"
#include "plotfixtures.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A curve (it starts with its own (0, 0)) with the given further samples.
std::unique_ptr<CustomQwtCurve> curveWith(
    const char *name, const QList<QPointF> &points, QColor colour = Qt::red)
{
    auto curve = std::make_unique<CustomQwtCurve>(plottest::key("J", name));
    curve->setColor(colour);
    for (const QPointF &p : points)
        curve->appendPoint(p.x(), p.y());
    return curve;
}

} // namespace

class TestTrackerReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void rowAtOrBefore_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("value");
        // Samples (0,0) (10,5) (20,-3) (30,1).
        QTest::newRow("between: the earlier row") << 15.0 << true << 5.0;
        QTest::newRow("at an inner sample") << 10.0 << true << 5.0;
        QTest::newRow("at the first sample") << 0.0 << true << 0.0;
        QTest::newRow("at the last sample") << 30.0 << true << 1.0;
        QTest::newRow("just before a sample") << 19.999 << true << 5.0;
        QTest::newRow("quarter way") << 22.5 << true << -3.0;
        QTest::newRow("left of the samples") << -0.5 << false << 0.0;
        QTest::newRow("right of the samples") << 30.5 << false << 0.0;
    }

    void rowAtOrBefore()
    {
        QFETCH(double, x);
        QFETCH(bool, found);
        QFETCH(double, value);
        auto curve = curveWith("R", {{10, 5}, {20, -3}, {30, 1}});
        QPointF row;
        QCOMPARE(TrackerReadout::rowAt(*curve->data(), x, &row), found);
        if (!found)
            return;
        QCOMPARE(row.y(), value);
        QVERIFY(row.x() <= x);
        const TrackerReadout::FirstValue first
            = TrackerReadout::firstVisibleValue({curve.get()}, x);
        QVERIFY(first.found);
        QCOMPARE(first.valueText, QString::number(value));
        QCOMPARE(first.rowX, row.x());
        // The label is headed by the time of that row.
        const QString text = TrackerReadout::text(
            {curve.get()}, x, [](double at) { return QStringLiteral("t=%1").arg(at); });
        QVERIFY2(text.contains(QStringLiteral(">t=%1<").arg(row.x())), qPrintable(text));
    }

    void singleSampleGivesNothing()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        QVERIFY(!TrackerReadout::rowAt(*curve.data(), 0, nullptr));
        QVERIFY(TrackerReadout::text({&curve}, 0).isEmpty());
        QVERIFY(!TrackerReadout::firstVisibleValue({&curve}, 0).found);
    }

    void flatCurveStillShows()
    {
        // All samples equal: the bounding box has no height, the curve still has values.
        auto curve = curveWith("R", {{10, 0}, {20, 0}});
        QVERIFY(TrackerReadout::rowAt(*curve->data(), 15, nullptr));
        const TrackerReadout::FirstValue first
            = TrackerReadout::firstVisibleValue({curve.get()}, 15);
        QVERIFY(first.found);
        QCOMPARE(first.valueText, QStringLiteral("0"));
        QVERIFY(TrackerReadout::text({curve.get()}, 15).contains(QStringLiteral(">0")));
    }

    void samplesAtOneTimeReadTheLater()
    {
        auto curve = curveWith("R", {{10, 5}, {10, 7}});
        QPointF row;
        QVERIFY(TrackerReadout::rowAt(*curve->data(), 10, &row));
        QCOMPARE(row.y(), 7.0);
    }

    void displayFactorDoesNotChangeTheValue()
    {
        auto curve = curveWith("R", {{10, 4}, {20, 8}});
        curve->data()->setYFactor(0.5);
        QCOMPARE(
            TrackerReadout::firstVisibleValue({curve.get()}, 15).valueText, QStringLiteral("4"));
    }

    void labelText()
    {
        auto a = curveWith("A", {{10, 1234567.0}}, QColor(Qt::red));
        auto hidden = curveWith("H", {{10, 3}}, QColor(Qt::green));
        hidden->setVisible(false);
        auto b = curveWith("B", {{10, 2.5}}, QColor(Qt::blue));
        // A value is read with the unit it is in.
        b->setUnit(QStringLiteral("psi"));
        const QString text = TrackerReadout::text({a.get(), hidden.get(), b.get()}, 10);
        QCOMPARE(text,
            QStringLiteral(
                "<span style=font-weight:bold;color:#ff0000;font-size:16px;font-family:Courier New>"
                "1234567<br>"
                "<span style=font-weight:bold;color:#0000ff;font-size:16px;font-family:Courier New>"
                "2.5 psi"));
        const TrackerReadout::FirstValue first
            = TrackerReadout::firstVisibleValue({a.get(), b.get()}, 10);
        QVERIFY(first.found);
        QCOMPARE(first.resultName, QStringLiteral("A"));
        QCOMPARE(first.valueText, QStringLiteral("1234567"));
        QVERIFY(first.unit.isEmpty());
        QCOMPARE(TrackerReadout::firstVisibleValue({b.get()}, 10).unit, QStringLiteral("psi"));
    }

    void firstVisibleCurveWithoutASegmentSuppressesTheValue()
    {
        auto shortCurve = curveWith("S", {{5, 1}});
        auto longCurve = curveWith("L", {{10, 2}, {20, 4}});
        const TrackerReadout::FirstValue first
            = TrackerReadout::firstVisibleValue({shortCurve.get(), longCurve.get()}, 15);
        QVERIFY(!first.found);
        QVERIFY(TrackerReadout::text({shortCurve.get(), longCurve.get()}, 15)
                    .contains(QStringLiteral(">2")));
    }

    void hiddenCurvesAreSkippedForTheValue()
    {
        auto hidden = curveWith("H", {{10, 2}});
        hidden->setVisible(false);
        auto shown = curveWith("V", {{10, 4}});
        const TrackerReadout::FirstValue first
            = TrackerReadout::firstVisibleValue({hidden.get(), shown.get()}, 5);
        QVERIFY(first.found);
        QCOMPARE(first.resultName, QStringLiteral("V"));
        QCOMPARE(first.valueText, QStringLiteral("0"));
        QVERIFY(TrackerReadout::text({}, 5).isEmpty());
    }

    void searchOverALongCurve()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        for (int i = 1; i <= 200000; ++i)
            curve.appendPoint(i * 2.0, i);
        QCOMPARE(TrackerReadout::firstVisibleValue({&curve}, 200001.0).valueText,
            QStringLiteral("100000"));
    }
};

QTEST_GUILESS_MAIN(TestTrackerReadout)
#include "tst_trackerreadout.moc"
