// Axis geometry: value positions on each side, ticks with and without a scale division, label
// anchors and texts, grid lines, and ranges that map to nothing.

#include "gpu/axismodel.h"
#include "gpu/qnanotickgenerator.h"
#include "gpu/scaledraw.h"

#include <QtTest>

#include <cmath>

namespace {

class SecondsDraw : public ScaleDraw
{
public:
    QString label(double value) const override
    {
        return QString::number(value) + QStringLiteral(" s");
    }
};

AxisModel axis(int position, const QRectF &rect, double min, double max)
{
    AxisModel a;
    a.setPosition(position);
    a.setRect(rect);
    a.setRange(min, max);
    return a;
}

} // namespace

class TstAxisModel : public QObject
{
    Q_OBJECT

private slots:
    void valueToPosition_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        // rect (0, 0, 40, 100) for vertical axes, (10, 0, 200, 30) for horizontal ones; range 0..10.
        QTest::newRow("left: max at the top") << int(AxisModel::Left) << 10.0 << 0.0;
        QTest::newRow("left: min at the bottom") << int(AxisModel::Left) << 0.0 << 100.0;
        QTest::newRow("right: middle") << int(AxisModel::Right) << 5.0 << 50.0;
        QTest::newRow("bottom: min at the left") << int(AxisModel::Bottom) << 0.0 << 10.0;
        QTest::newRow("top: max at the right") << int(AxisModel::Top) << 10.0 << 210.0;
    }

    void valueToPosition()
    {
        QFETCH(int, position);
        QFETCH(double, value);
        QFETCH(double, expected);
        const bool horizontal = position == AxisModel::Bottom || position == AxisModel::Top;
        const AxisModel a
            = axis(position, horizontal ? QRectF(10, 0, 200, 30) : QRectF(0, 0, 40, 100), 0, 10);
        QCOMPARE(a.valueToPosition(value), expected);
    }

    void emptyRangeMapsToTheStart()
    {
        const AxisModel a = axis(AxisModel::Bottom, QRectF(10, 0, 200, 30), 5, 5);
        const double p = a.valueToPosition(7);
        QVERIFY(std::isfinite(p));
        QCOMPARE(p, 10.0);
    }

    void axisLinePerSide_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QLineF>("line");
        QTest::newRow("bottom along the top") << int(AxisModel::Bottom) << QLineF(10, 20, 110, 20);
        QTest::newRow("top along the bottom") << int(AxisModel::Top) << QLineF(10, 70, 110, 70);
        QTest::newRow("left along the right") << int(AxisModel::Left) << QLineF(110, 20, 110, 70);
        QTest::newRow("right along the left") << int(AxisModel::Right) << QLineF(10, 20, 10, 70);
    }

    void axisLinePerSide()
    {
        QFETCH(int, position);
        QFETCH(QLineF, line);
        QCOMPARE(axis(position, QRectF(10, 20, 100, 50), 0, 1).axisLine(), line);
    }

    void evenTicksWithoutADivision()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 250, 30), 0, 25);
        const QVector<AxisModel::Tick> ticks = a.ticks();
        QCOMPARE(ticks.size(), 26); // (4 + 1) x 5 segments
        int majors = 0;
        for (int i = 0; i < ticks.size(); ++i) {
            QCOMPARE(ticks.at(i).value, double(i));
            QCOMPARE(ticks.at(i).labelled, i % 5 == 0);
            QCOMPARE(ticks.at(i).length, i % 5 == 0 ? 10.0 : 5.0);
            majors += ticks.at(i).labelled ? 1 : 0;
        }
        QCOMPARE(majors, 6);
        QCOMPARE(a.tickLine(ticks.at(5)), QLineF(50, 0, 50, 10)); // downwards from the line
    }

    void evenTicksRunTopToBottomOnVerticalAxes()
    {
        const AxisModel a = axis(AxisModel::Left, QRectF(0, 0, 40, 100), 0, 10);
        const QVector<AxisModel::Tick> ticks = a.ticks();
        QCOMPARE(ticks.first().value, 10.0);
        QCOMPARE(ticks.first().position, 0.0);
        QCOMPARE(ticks.last().value, 0.0);
        QCOMPARE(a.tickLine(ticks.first()), QLineF(40, 0, 30, 0)); // leftwards
    }

    void zeroCountsStillGiveFiniteTicks()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 100, 30), 0, 10);
        a.setMajorTickCount(0);
        const QVector<AxisModel::Tick> ticks = a.ticks();
        QVERIFY(!ticks.isEmpty());
        for (const AxisModel::Tick &t : ticks)
            QVERIFY(std::isfinite(t.value) && std::isfinite(t.position));
    }

    void divisionTicksOutsideTheBandAreLeftOut()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 100, 30), 0, 10);
        QNanoTickGenerator generator;
        generator.minorTicks = 0;
        ScaleDiv div = generator.generate(0, 10, 100, 50); // majors 0, 5, 10; mediums 2.5, 7.5
        div.setTicks(ScaleDiv::MajorTick, {-5, 0, 5, 10, 15});
        a.setScaleDiv(div);
        QVERIFY(a.usesScaleDiv());
        QVector<double> majors;
        QVector<double> mediums;
        for (const AxisModel::Tick &t : a.ticks()) {
            if (t.labelled)
                majors.append(t.value);
            else
                mediums.append(t.value);
            QCOMPARE(t.length, t.labelled ? 10.0 : 7.5);
        }
        QCOMPARE(majors, QVector<double>({0, 5, 10}));
        QCOMPARE(mediums, QVector<double>({2.5, 7.5}));
    }

    void divisionSetsTheRange()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 130, 30), 3.7, 63.7);
        a.setScaleDiv(QNanoTickGenerator().generate(3.7, 63.7, 1000, 120));
        QCOMPARE(a.min(), 0.0);
        QCOMPARE(a.max(), 65.0);
        QCOMPARE(a.valueToPosition(65), 130.0);
    }

    void emptyDivisionFallsBackToEvenTicks()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 100, 30), 0, 10);
        a.setScaleDiv(ScaleDiv(4, 4));
        QVERIFY(a.hasScaleDiv());
        QVERIFY(!a.usesScaleDiv());
        QCOMPARE(a.ticks().size(), 26);
        for (const AxisModel::Tick &t : a.ticks())
            QVERIFY(std::isfinite(t.position));
    }

    void labelAnchors_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<int>("align");
        // Tick at position 50; rect (0, 0, 40, 100) or (0, 0, 100, 30); major length 10.
        QTest::newRow("bottom below")
            << int(AxisModel::Bottom) << QPointF(50, 25) << int(AxisModel::AlignCenter);
        QTest::newRow("top above")
            << int(AxisModel::Top) << QPointF(50, 15) << int(AxisModel::AlignCenter);
        QTest::newRow("left, 20 pixels left of the line")
            << int(AxisModel::Left) << QPointF(20, 54) << int(AxisModel::AlignRight);
        QTest::newRow("right of the line")
            << int(AxisModel::Right) << QPointF(20, 54) << int(AxisModel::AlignLeft);
    }

    void labelAnchors()
    {
        QFETCH(int, position);
        QFETCH(QPointF, anchor);
        QFETCH(int, align);
        const bool horizontal = position == AxisModel::Bottom || position == AxisModel::Top;
        const AxisModel a
            = axis(position, horizontal ? QRectF(0, 0, 100, 30) : QRectF(0, 0, 40, 100), 0, 10);
        AxisModel::Tick tick;
        tick.value = 5;
        tick.position = 50;
        tick.labelled = true;
        const AxisModel::Label label = a.label(tick);
        QCOMPARE(label.anchor, anchor);
        QCOMPARE(int(label.align), align);
        QCOMPARE(label.text, QStringLiteral("5.0"));
    }

    void scaleDrawWinsOverTheFormatter()
    {
        AxisModel a;
        a.setLabelFormatter([](double v) { return QString::number(v, 'f', 2); });
        QCOMPARE(a.labelText(1.5), QStringLiteral("1.50"));
        SecondsDraw draw;
        a.setScaleDraw(&draw);
        QCOMPARE(a.labelText(1.5), QStringLiteral("1.5 s"));
        a.setScaleDraw(nullptr);
        a.setLabelFormatter(LabelFormatter());
        QCOMPARE(a.labelText(12.345), QStringLiteral("12.3"));
    }

    void gridAtMajorsInsideThePlot()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(70, 300, 630, 30), 0, 60);
        a.setScaleDiv(QNanoTickGenerator().generate(0, 60, 630, 120));
        const QVector<QLineF> lines = a.gridLines(QRectF(70, 0, 630, 300));
        QVERIFY(!lines.isEmpty());
        for (const QLineF &l : lines) {
            QCOMPARE(l.x1(), l.x2());
            QCOMPARE(l.y1(), 0.0);
            QCOMPARE(l.y2(), 300.0);
            QVERIFY(l.x1() >= 69.0 && l.x1() <= 701.0);
        }
        QCOMPARE(lines.first().x1(), 70.0);
        QCOMPARE(lines.size(), a.scaleDiv().ticks(ScaleDiv::MajorTick).size());

        AxisModel left = axis(AxisModel::Left, QRectF(0, 0, 70, 100), 0, 10);
        const QVector<QLineF> rows = left.gridLines(QRectF(70, 0, 500, 100));
        QCOMPARE(rows.size(), 26);
        QCOMPARE(rows.first(), QLineF(70, 0, 570, 0));
    }

    void noGridWhenHiddenOrSwitchedOff()
    {
        AxisModel a = axis(AxisModel::Bottom, QRectF(0, 0, 100, 30), 0, 10);
        a.setShowGrid(false);
        QVERIFY(a.gridLines(QRectF(0, 0, 100, 100)).isEmpty());
        a.setShowGrid(true);
        a.setVisible(false);
        QVERIFY(a.gridLines(QRectF(0, 0, 100, 100)).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstAxisModel)
#include "tst_axismodel.moc"
