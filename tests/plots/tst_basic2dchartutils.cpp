// The 2D chart's grid arithmetic: which cell a sample falls into (floor binning, samples below the
// limits or with no cell at all have none), header labels that always end and always tell one
// label from the next, and cell texts.

#include "chartfixtures.h"
#include "plots/basic2dchartutils.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Checks the 2D chart's grid arithmetic with fixed numbers, apart from any drawn chart. The slots
// ending in _data fill a table, and the slot of the same name runs once per row, fetching the
// inputs and comparing the result with the expected column. The metatype declaration lets a whole
// ChartVariables grid travel through such a table. Degenerate grids matter most: a step of zero or
// infinity must still give a defined cell or label.
Q_DECLARE_METATYPE(ChartVariables)

namespace {

using morvatest::chartGrid;

constexpr int NoCell = Basic2DChartUtils::NoCell;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

} // namespace

class TstBasic2DChartUtils : public QObject
{
    Q_OBJECT

private slots:
    void cellStepIsSinglePrecision()
    {
        QCOMPARE(Basic2DChartUtils::cellStep(10000, 0, 10), 1000.0);
        QCOMPARE(Basic2DChartUtils::cellStep(100, 0, 10), 10.0);
        // The step is computed as a float and then widened, about 0.1000000015. That differs from
        // the double 0.1 by far more than QCOMPARE tolerates, so a switch to double arithmetic
        // would fail here.
        QCOMPARE(Basic2DChartUtils::cellStep(1, 0, 10), double(0.1f));
        QCOMPARE(Basic2DChartUtils::cellStep(5, 5, 10), 0.0);
        // Zero columns give an infinite step instead of a trap; the "no columns" row of cellOf
        // relies on it.
        QVERIFY(std::isinf(Basic2DChartUtils::cellStep(100, 0, 0)));
    }

    void cellOf_data()
    {
        QTest::addColumn<ChartVariables>("vars");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        // Steps are 1000 in x and 10 in y, so 2500 lies 2.5 steps in (column 2) and 55 lies 5.5
        // steps in (row 5).
        const ChartVariables g = chartGrid(10, 10, 0, 10000, 0, 100);
        QTest::newRow("inside") << g << 2500.0 << 55.0 << 2 << 5;
        QTest::newRow("at the lower limits") << g << 0.0 << 0.0 << 0 << 0;
        // The upper limit has a cell of its own: 10000 / 1000 is index 10, so 10 steps span the
        // indices 0 to 10.
        QTest::newRow("at the upper limits: last column and row")
            << g << 10000.0 << 100.0 << 10 << 10;
        QTest::newRow("less than a step beyond: last column") << g << 10999.0 << 109.0 << 10 << 10;
        QTest::newRow("a step beyond: past the grid") << g << 11000.0 << 50.0 << 11 << 5;
        // -0.5 / 1000 is -0.0005; truncating toward zero would put this sample into column 0,
        // while floor keeps it out.
        QTest::newRow("just below xMin has no cell") << g << -0.5 << 50.0 << NoCell << 5;
        QTest::newRow("a step below xMin has no cell") << g << -1000.0 << 50.0 << NoCell << 5;
        QTest::newRow("just below yMin has no cell") << g << 500.0 << -0.01 << 0 << NoCell;
        // Steps are 50 and 1: x lies 0 steps above -100, and y lies 3.9 steps above -2, hence row
        // 3.
        QTest::newRow("negative limits")
            << chartGrid(4, 4, -100, 100, -2, 2) << -100.0 << 1.9 << 0 << 3;
        QTest::newRow("NaN sample") << g << NaN << NaN << NoCell << NoCell;
        QTest::newRow("infinite sample") << g << Inf << -Inf << NoCell << NoCell;
        // The step is 1e-7, so the index would be about 1e19, which no int holds; the row is still
        // found on its own.
        QTest::newRow("beyond int")
            << chartGrid(10, 10, 0, 1e-6, 0, 1) << 1e12 << 0.55 << NoCell << 5;
        // Both steps are 0 and the sample sits on the limit, so the quotient would be 0 / 0.
        QTest::newRow("equal limits: no cell")
            << chartGrid(10, 10, 0, 0, 5, 5) << 0.0 << 5.0 << NoCell << NoCell;
        QTest::newRow("no columns: every finite sample in column 0")
            << chartGrid(0, 10, 0, 100, 0, 100) << 77.0 << 10.0 << 0 << 1;
    }

    void cellOf()
    {
        QFETCH(ChartVariables, vars);
        QFETCH(double, x);
        QFETCH(double, y);
        const Basic2DChartUtils::Cell cell = Basic2DChartUtils::cellOf(vars, x, y);
        QTEST(cell.col, "col");
        QTEST(cell.row, "row");
    }

    void formatColVal_data()
    {
        QTest::addColumn<double>("val");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("integral") << 2000.0 << 1000.0 << QStringLiteral("2000");
        QTest::newRow("large integral") << 1234567.0 << 1.0 << QStringLiteral("1234567");
        QTest::newRow("one decimal suffices") << 2.5 << 0.5 << QStringLiteral("2.5");
        // With one decimal, 0.08 and 0.12 would both read 0.1, so a second decimal is needed.
        QTest::newRow("one decimal would repeat") << 0.12 << 0.04 << QStringLiteral("0.12");
        QTest::newRow("third of a unit") << 1.0 / 3.0 << 1.0 / 3.0 << QStringLiteral("0.3");
        QTest::newRow("tiny step") << 0.1234567 << 0.0001 << QStringLiteral("0.1235");
        QTest::newRow("step 0 ends") << 0.5 << 0.0 << QStringLiteral("0.5");
        QTest::newRow("NaN step ends") << 0.25 << NaN << QStringLiteral("0.25");
        QTest::newRow("NaN value ends") << NaN << 1.0 << QStringLiteral("nan");
        QTest::newRow("infinite step ends") << 0.75 << Inf << QStringLiteral("0.75");
        // A step of 1e-30 can't separate two labels at any usable length, so the label stops at
        // ten decimals.
        QTest::newRow("step too small for any label ends")
            << 0.5 + 1.0 / 1048576 << 1e-30 << QStringLiteral("0.5000009537");
    }

    void formatColVal()
    {
        QFETCH(double, val);
        QFETCH(double, step);
        QTEST(Basic2DChartUtils::formatColVal(val, step), "label");
    }

    void cellText_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integral") << 7.0f << QStringLiteral("7");
        // A float holds this integer exactly; six significant digits would have turned it into
        // exponent notation.
        QTest::newRow("large integral") << 1234567.0f << QStringLiteral("1234567");
        QTest::newRow("two decimals") << 3.14159f << QStringLiteral("3.14");
        QTest::newRow("negative") << -0.5f << QStringLiteral("-0.50");
    }

    void cellText()
    {
        QFETCH(float, value);
        QTEST(Basic2DChartUtils::cellText(value), "text");
    }
};

QTEST_APPLESS_MAIN(TstBasic2DChartUtils)
#include "tst_basic2dchartutils.moc"
