// The 2D chart's tables on screen: which cell shows what in each mode, the one grey cell, header
// labels, column widths that keep the measured cell's value, and grid changes that show samples
// which lay past the old grid.

#include "chartfixtures.h"
#include "plots/ui/avg2dcharttableview.h"
#include "plots/ui/basic2dcharttableview.h"

#include <QBrush>
#include <QtTest>

namespace {

using morvatest::chartGrid;

// Drives a table as the chart window does at a grid change.
void applyGrid(Basic2DChartTableView &table, ChartVariables vars)
{
    table.onChartVarsUpdated(vars);
    table.formatTable();
    table.formatView();
}

QString textAt(const Basic2DChartTableView &table, int row, int col)
{
    return table.tableModel()->index(row, col).data().toString();
}

QColor backgroundAt(const Basic2DChartTableView &table, int row, int col)
{
    return table.tableModel()->index(row, col).data(Qt::BackgroundRole).value<QBrush>().color();
}

const QColor Grey(192, 192, 192);
const QColor White(255, 255, 255);

} // namespace

class TstBasic2DChartTableView : public QObject
{
    Q_OBJECT

private slots:
    void gridHasALastColumnAndRowForTheUpperLimits()
    {
        Basic2DChartTableView table;
        QVERIFY(!table.model());
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        QCOMPARE(table.model(), table.tableModel());
        QCOMPARE(table.tableModel()->columnCount(), 11);
        QCOMPARE(table.tableModel()->rowCount(), 11);
        table.setValue(10000, 100, 4);
        QCOMPARE(textAt(table, 10, 10), QStringLiteral("4"));
    }

    void modesShowTheirStatistic_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("last") << 0 << QList<double>{5, 3.14159, 4} << QStringList{"5", "3.14", "4"};
        QTest::newRow("minimum") << 1 << QList<double>{5, 3, 4} << QStringList{"5", "3", "3"};
        QTest::newRow("maximum") << 2 << QList<double>{3, 5, 4} << QStringList{"3", "5", "5"};
        QTest::newRow("count") << 3 << QList<double>{8, 8, 8} << QStringList{"1", "2", "3"};
        QTest::newRow("unknown mode shows last")
            << 7 << QList<double>{5, 3, 1234567} << QStringList{"5", "3", "1234567"};
        QTest::newRow("average") << -1 << QList<double>{2, 4, 6} << QStringList{"2", "3", "4"};
    }

    void modesShowTheirStatistic()
    {
        QFETCH(int, mode);
        QFETCH(QList<double>, values);
        QFETCH(QStringList, shown);
        Avg2DChartTableView average;
        Basic2DChartTableView basic;
        basic.setMode(mode);
        Basic2DChartTableView &table = mode < 0 ? average : basic;
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        for (int i = 0; i < values.size(); ++i) {
            table.setValue(2500, 55, values[i]);
            QCOMPARE(textAt(table, 5, 2), shown[i]);
        }
    }

    void onlyTheLatestCellIsGrey()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        table.setValue(500, 5, 1); // A
        QCOMPARE(backgroundAt(table, 0, 0), Grey);
        table.setValue(500, 5, 2);
        QCOMPARE(backgroundAt(table, 0, 0), Grey);
        table.setValue(1500, 5, 3); // B
        QCOMPARE(backgroundAt(table, 0, 1), Grey);
        QCOMPARE(backgroundAt(table, 0, 0), White);
        // Dark text on the light cells whatever the theme.
        QCOMPARE(table.tableModel()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::black));
    }

    void samplesBelowTheGridAreNotShownOrStored()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 1000, 11000, 0, 100));
        QSignalSpy shown(&table, &Basic2DChartTableView::setValueRowSignal);
        table.setValue(999, 50, 5);
        QCOMPARE(shown.count(), 0);
        QVERIFY(textAt(table, 5, 0).isEmpty());
        QCOMPARE(table.store().droppedSamples(), qint64(1));
    }

    void samplePastTheGridShowsOnceTheGridCoversIt()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        QSignalSpy shown(&table, &Basic2DChartTableView::setValueRowSignal);
        table.setValue(15000, 50, 7);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(1).toInt(), 15);
        for (int c = 0; c < table.tableModel()->columnCount(); ++c)
            QVERIFY(textAt(table, 5, c).isEmpty());
        applyGrid(table, chartGrid(10, 10, 0, 20000, 0, 100));
        QCOMPARE(textAt(table, 5, 7), QStringLiteral("7"));
    }

    void gridChangeKeepsSampleCounts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("merged");
        QTest::newRow("count") << 3 << QStringLiteral("4");
        QTest::newRow("average") << -1 << QStringLiteral("6.25");
        QTest::newRow("minimum") << 1 << QStringLiteral("2");
        QTest::newRow("last") << 0 << QStringLiteral("9");
    }

    void gridChangeKeepsSampleCounts()
    {
        QFETCH(int, mode);
        Avg2DChartTableView average;
        Basic2DChartTableView basic;
        basic.setMode(mode);
        Basic2DChartTableView &table = mode < 0 ? average : basic;
        applyGrid(table, chartGrid(10, 10, 0, 100, 0, 100));
        for (const QPointF &sample : {QPointF(5, 2), QPointF(6, 4), QPointF(15, 10), QPointF(7, 9)})
            table.setValue(sample.x(), 5, sample.y());
        applyGrid(table, chartGrid(5, 5, 0, 100, 0, 100));
        QTEST(textAt(table, 0, 0), "merged");
        QVERIFY(textAt(table, 0, 1).isEmpty());
    }

    void headerLabels()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 0.4));
        const ChartCellModel *model = table.tableModel();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("0"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("3000"));
        QCOMPARE(model->headerData(10, Qt::Horizontal).toString(), QStringLiteral("10000"));
        QCOMPARE(model->headerData(3, Qt::Vertical).toString(), QStringLiteral("0.12"));
        QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::blue));
        QCOMPARE(model->headerData(1, Qt::Vertical, Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::red));
    }

    void headerLabelsEndWithEqualLimits()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 0.5, 0.5, 0, 0));
        QCOMPARE(
            table.tableModel()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("0.5"));
    }

    void columnWidthsKeepTheMeasuredCellsValue()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        table.setValue(9500, 95, 42); // the cell the widths are measured on
        applyGrid(table, chartGrid(10, 10, 0, 10000, 0, 100));
        QCOMPARE(textAt(table, 9, 9), QStringLiteral("42"));
        table.setValue(9500, 95, 43);
        QCOMPARE(table.tableModel()->index(9, 9).data(Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::black));
        QVERIFY(table.columnWidth(0) > 0);
        QCOMPARE(table.columnWidth(0), table.columnWidth(9));
    }

    void negativeCountsMakeAnEmptyGrid()
    {
        Basic2DChartTableView table;
        applyGrid(table, chartGrid(-3, -3, 0, 100, 0, 100));
        QCOMPARE(table.tableModel()->columnCount(), 1);
        table.setValue(50, 50, 1);
        QCOMPARE(table.tableModel()->rowCount(), 1);
    }
};

QTEST_MAIN(TstBasic2DChartTableView)
#include "tst_basic2dcharttableview.moc"
