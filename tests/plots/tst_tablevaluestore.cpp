// The cell store of one 2D chart table: the five statistics per cell, samples with no cell dropped
// and counted, samples past the grid kept for a later grid, and grid changes that merge cells
// without turning counts into entry counts or averages into sums.

#include "chartfixtures.h"
#include "plots/tablevaluestore.h"

#include <QtTest>

#include <cmath>

namespace {

using morvatest::chartGrid;

ChartVariables tenByTen()
{
    return chartGrid(10, 10, 0, 10000, 0, 100);
}

} // namespace

class TstTableValueStore : public QObject
{
    Q_OBJECT

private slots:
    void statisticsOfOneCell_data()
    {
        QTest::addColumn<int>("stat");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("shown");
        QTest::newRow("last") << int(TableValueStore::Last) << QList<double>{5, 3, 4}
                              << QList<double>{5, 3, 4};
        QTest::newRow("minimum") << int(TableValueStore::Minimum) << QList<double>{5, 3, 4}
                                 << QList<double>{5, 3, 3};
        QTest::newRow("maximum") << int(TableValueStore::Maximum) << QList<double>{3, 5, 4}
                                 << QList<double>{3, 5, 5};
        QTest::newRow("count") << int(TableValueStore::Count) << QList<double>{9, 9, 9}
                               << QList<double>{1, 2, 3};
        QTest::newRow("average") << int(TableValueStore::Average) << QList<double>{2, 4, 6}
                                 << QList<double>{2, 3, 4};
        QTest::newRow("negative minimum") << int(TableValueStore::Minimum)
                                          << QList<double>{-1, -7, 2} << QList<double>{-1, -7, -7};
    }

    void statisticsOfOneCell()
    {
        QFETCH(int, stat);
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, shown);
        TableValueStore store;
        store.setChartVariables(tenByTen());
        QVERIFY(std::isnan(store.findCellValue(TableValueStore::Stat(stat), 2, 5)));
        for (int i = 0; i < values.size(); ++i) {
            const TableValueStore::Cell *cell = store.addSample(2500 + i, 55, values[i]);
            QVERIFY(cell);
            QCOMPARE(cell->col, 2);
            QCOMPARE(cell->row, 5);
            QCOMPARE(store.findCellValue(TableValueStore::Stat(stat), 2, 5), shown[i]);
        }
        QCOMPARE(store.cellCount(), 1);
    }

    void firstSampleOfAnyCellCountsOne()
    {
        TableValueStore store;
        store.setChartVariables(tenByTen());
        store.addSample(100, 5, 1);
        store.addSample(150, 6, 1);
        store.addSample(9100, 95, 1);
        QCOMPARE(store.findCellValue(TableValueStore::Count, 0, 0), 2.0);
        QCOMPARE(store.findCellValue(TableValueStore::Count, 9, 9), 1.0);
    }

    void samplesWithNoCellAreDroppedAndCounted()
    {
        TableValueStore store;
        store.setChartVariables(chartGrid(10, 10, 1000, 11000, 0, 100));
        QVERIFY(!store.addSample(999, 50, 1)); // less than a step below xMin: not column 0
        QVERIFY(!store.addSample(-5000, 50, 1));
        QVERIFY(!store.addSample(2000, std::nan(""), 1));
        QCOMPARE(store.droppedSamples(), qint64(3));
        QCOMPARE(store.cellCount(), 0);
        QVERIFY(std::isnan(store.findCellValue(TableValueStore::Last, 0, 5)));
        QVERIFY(store.addSample(1000, 50, 1));
        QCOMPARE(store.droppedSamples(), qint64(3));
    }

    void equalLimitsDropEverySample()
    {
        TableValueStore store;
        store.setChartVariables(chartGrid(10, 10, 0, 0, 0, 0));
        QVERIFY(!store.addSample(0, 0, 1));
        QCOMPARE(store.droppedSamples(), qint64(1));
    }

    void mergingGridKeepsCountsAndAverages_data()
    {
        QTest::addColumn<int>("stat");
        QTest::addColumn<double>("merged");
        // Cell A takes 2, 4 and later 9; cell B takes 10; 10 columns of 10 become 5 of 20.
        QTest::newRow("count is samples, not cells") << int(TableValueStore::Count) << 4.0;
        QTest::newRow("average of all samples") << int(TableValueStore::Average) << 25.0 / 4.0;
        QTest::newRow("minimum of both") << int(TableValueStore::Minimum) << 2.0;
        QTest::newRow("maximum of both") << int(TableValueStore::Maximum) << 10.0;
        QTest::newRow("last is the latest sample") << int(TableValueStore::Last) << 9.0;
    }

    void mergingGridKeepsCountsAndAverages()
    {
        QFETCH(int, stat);
        TableValueStore store;
        store.setChartVariables(chartGrid(10, 10, 0, 100, 0, 100));
        store.addSample(5, 5, 2);
        store.addSample(6, 5, 4);
        store.addSample(15, 5, 10);
        store.addSample(7, 5, 9);
        QCOMPARE(store.cellCount(), 2);
        store.regrid(chartGrid(5, 5, 0, 100, 0, 100));
        QCOMPARE(store.cellCount(), 1);
        QTEST(store.findCellValue(TableValueStore::Stat(stat), 0, 0), "merged");
    }

    void aFinerGridKeepsEachCellWhole()
    {
        TableValueStore store;
        store.setChartVariables(chartGrid(2, 2, 0, 100, 0, 100));
        store.addSample(10, 10, 1);
        store.addSample(40, 40, 3);
        store.regrid(chartGrid(10, 10, 0, 100, 0, 100));
        // Both samples follow the one that opened the cell.
        QCOMPARE(store.findCellValue(TableValueStore::Count, 1, 1), 2.0);
        QCOMPARE(store.findCellValue(TableValueStore::Average, 1, 1), 2.0);
        QCOMPARE(store.cellCount(), 1);
    }

    void samplesPastTheGridAreKeptForALargerGrid()
    {
        TableValueStore store;
        store.setChartVariables(tenByTen());
        const TableValueStore::Cell *cell = store.addSample(15000, 50, 7);
        QVERIFY(cell);
        QCOMPARE(cell->col, 15);
        store.regrid(chartGrid(10, 10, 0, 20000, 0, 100));
        QCOMPARE(store.findCellValue(TableValueStore::Last, 7, 5), 7.0);
    }

    void aGridWithNoPlaceKeepsCellsAsideUntilTheNext()
    {
        TableValueStore store;
        store.setChartVariables(tenByTen());
        store.addSample(2500, 55, 3);
        store.addSample(2600, 56, 5);
        store.addSample(9500, 5, 1);
        store.regrid(chartGrid(10, 10, 0, 0, 0, 0)); // AutoScale's starting limits
        QCOMPARE(store.cellCount(), 0);
        QCOMPARE(store.asideCount(), 2);
        store.regrid(chartGrid(10, 10, 5000, 10000, 0, 100)); // the first cell now lies below xMin
        QCOMPARE(store.cellCount(), 1);
        QCOMPARE(store.asideCount(), 1);
        store.regrid(tenByTen());
        QCOMPARE(store.findCellValue(TableValueStore::Count, 2, 5), 2.0);
        QCOMPARE(store.findCellValue(TableValueStore::Average, 2, 5), 4.0);
        QCOMPARE(store.findCellValue(TableValueStore::Last, 9, 0), 1.0);
        QCOMPARE(store.asideCount(), 0);
        QCOMPARE(store.droppedSamples(), qint64(0));
    }

    void cellsByLastSampleEndWithTheLatest()
    {
        TableValueStore store;
        store.setChartVariables(tenByTen());
        store.addSample(500, 5, 1);
        store.addSample(1500, 5, 1);
        store.addSample(500, 5, 2);
        const QVector<const TableValueStore::Cell *> cells = store.cellsByLastSample();
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells.first()->col, 1);
        QCOMPARE(cells.last()->col, 0);
    }
};

QTEST_APPLESS_MAIN(TstTableValueStore)
#include "tst_tablevaluestore.moc"
