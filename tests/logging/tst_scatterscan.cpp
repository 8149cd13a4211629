// Scatter and histogram scans over a whole run with known distributions (scatterlogfixture.h), read
// from a CSV log of our own data logger and from a stored run of a day file: every bin count and
// every filtered row exact, the colour channel's mean per bin, the data export with its units read
// back by Python's csv module, and requests that do not fit the run refused.

#include "logging/csvscattersource.h"
#include "logging/densitygrid.h"
#include "logging/scattercsvexport.h"
#include "logging/scatterscan.h"
#include "logging/storedrunscattersource.h"
#include "pythoncsv.h"
#include "scatterlogfixture.h"
#include "testfolder.h"

#include <QJsonArray>
#include <QDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using Counts = std::vector<quint64>;
// QVariant carries the test data from the _data functions to QFETCH, so both types must be known
// to the meta-type system. The macro specialises a Qt template and therefore has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(ScatterRequest)

namespace {

// Whole cycles of every column, more than one batch of the sources.
constexpr int Rows = 9000;
// Stands for an end that is not set: with both xMin and xMax open the bins span the column's own
// range, and in a filter the open side has no limit. NaN is unequal even to itself, so std::isnan
// finds it and == does not.
constexpr double Open = std::numeric_limits<double>::quiet_NaN();

// The values are column indices into the source and into the ranges that profile fills, so their
// order must follow the fixture's columns; profileFindsEveryColumnsRange holds that order fast.
enum Column { Rpm = 0, Throttle = 1, Boost = 2, Lambda = 3 };

Counts repeated(quint64 count, int times)
{
    return Counts(std::size_t(times), count);
}

ScatterRequest histogram(int x, int bins, double lo = Open, double hi = Open)
{
    ScatterRequest request;
    request.kind = ScatterRequest::Kind::Histogram;
    request.x = x;
    request.xBins = bins;
    request.xMin = lo;
    request.xMax = hi;
    return request;
}

// Works on a copy of the request, so a shared one such as grid2d stays unfiltered and calls can be
// nested. A row is kept when it passes all nested filters.
ScatterRequest filtered(ScatterRequest request, int column, double min, double max)
{
    request.filters.push_back({column, min, max});
    return request;
}

} // namespace

// The files are written once and then shared. A test that reads rows opens a source of its own,
// has profile find the column ranges and hands these to bin, which fills the result that is
// checked. The expected counts follow from the row number r: RPM and LAMBDA repeat after 60 rows,
// THROTTLE after 10 and BOOST after 100, so Rows must stay a multiple of 300.
class TstScatterScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void binCounts_data();
    void binCounts();
    void colourMeanPerBin_data();
    void colourMeanPerBin();
    void profileFindsEveryColumnsRange();
    void binOnEdges_data();
    void binOnEdges();
    void dataExportKeepsUnits_data();
    void dataExportKeepsUnits();
    void requestThatDoesNotFitIsRefused();

private:
    std::unique_ptr<ScatterSource> openSource(const QString &kind);

    std::unique_ptr<TestFolder> m_folder;
    QString m_csv;
    QString m_commaCsv; // the same log with the separator ","
    QString m_dayFile;
};

void TstScatterScan::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    m_csv = scattertest::writeCsv(m_folder->path(), Rows);
    QVERIFY(!m_csv.isEmpty());
    // writeCsv is given a folder and no file name, so the second log goes into a folder of its own
    // and cannot replace the first.
    const QString commaFolder = m_folder->filePath(QStringLiteral("comma"));
    QVERIFY(QDir().mkpath(commaFolder));
    m_commaCsv = scattertest::writeCsv(commaFolder, Rows, ',');
    QVERIFY(!m_commaCsv.isEmpty());
    m_dayFile = m_folder->filePath(QStringLiteral("day.db"));
    scattertest::writeDayFile(m_dayFile, Rows);
}

// A kind other than "csv" and "csv," opens run 1 of the day file. QVERIFY returns without a value
// and cannot be used here, so a failed open is logged and answered with null, which the callers
// check.
std::unique_ptr<ScatterSource> TstScatterScan::openSource(const QString &kind)
{
    std::unique_ptr<ScatterSource> source;
    if (kind == QLatin1String("csv"))
        source = std::make_unique<CsvScatterSource>(m_csv);
    else if (kind == QLatin1String("csv,"))
        source = std::make_unique<CsvScatterSource>(m_commaCsv);
    else
        source = std::make_unique<StoredRunScatterSource>(m_dayFile, 1);
    QString error;
    if (!source->open(&error, {})) {
        qWarning() << "open failed:" << error;
        return nullptr;
    }
    return source;
}

void TstScatterScan::binCounts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<ScatterRequest>("request");
    QTest::addColumn<Counts>("counts"); // row by row of Y, X within
    QTest::addColumn<qint64>("kept");

    // BOOST over bins of one value each: 1, 2 ... 10 ... 2, 1 of every 100 rows.
    Counts triangle;
    // BOOST is the sum of two decimal digits, and min(k, 18 - k) + 1 of the 100 digit pairs add up
    // to k. With 90 rows to a pair, k = 0 gives 90 rows, k = 9 gives 900, and the 19 bins together
    // 9000.
    for (int k = 0; k <= 18; ++k)
        triangle.push_back(quint64(std::min(k, 18 - k) + 1) * (Rows / 100));
    // RPM over its own range (1000..6900) in 59 bins of 100: the last bin holds its upper edge.
    Counts ownRange = repeated(Rows / 60, 59);
    // 6800 and the maximum 6900 both fall into the last bin, 150 rows each, so it holds 300: 58 *
    // 150 + 300 = 9000.
    ownRange.back() = 2 * (Rows / 60);
    const ScatterRequest grid2d
        = scattertest::rpmAgainstThrottle(ScatterRequest::Kind::Histogram2D);
    // The ranges stay those of grid2d. A cell of the 3 x 2 grid covers 2 x 5 cells of the 6 x 10
    // grid, so it holds 10 * 150 = 1500 rows, which is Rows / 6.
    ScatterRequest wideOpen = grid2d;
    wideOpen.xBins = 3;
    wideOpen.yBins = 2;
    // Rows with THROTTLE from 80 (85 and 95): within each 1000 RPM two of ten values.
    Counts fullThrottle2d = repeated(0, 60);
    // The counts lie row by row, so cell (x, y) has the index y * 6 + x. Rows 8 and 9 of the grid
    // hold THROTTLE 85 and 95: 12 cells of 150 rows make the 1800 that are kept.
    for (int x = 0; x < 6; ++x) {
        fullThrottle2d[std::size_t(8 * 6 + x)] = Rows / 60;
        fullThrottle2d[std::size_t(9 * 6 + x)] = Rows / 60;
    }

    for (const QString &source : {QStringLiteral("csv"), QStringLiteral("run")}) {
        // Starts a data row with the source filled in; the three values streamed after the call
        // must follow in the order request, counts, kept. The source in the name keeps the rows of
        // the two passes apart.
        const auto row = [&source](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(source + QStringLiteral(": ") + QLatin1String(name)))
                << source;
        };
        // The 60 RPM values occur 150 times each and ten of them fall into a bin, which makes 1500
        // rows.
        row("RPM in 6 bins of 1000") << histogram(Rpm, 6, 1000, 7000)
                                     << repeated(Rows / 6, 6) << qint64(Rows);
        row("RPM over its own range") << histogram(Rpm, 59) << ownRange << qint64(Rows);
        // Starting half a unit below 0 puts each whole BOOST value in the middle of its bin, so no
        // value lies on an edge.
        row("BOOST triangular") << histogram(Boost, 19, -0.5, 18.5) << triangle << qint64(Rows);
        row("RPM where THROTTLE from 80")
            << filtered(histogram(Rpm, 6, 1000, 7000), Throttle, 80, Open)
            << repeated(2 * Rows / 60, 6) << qint64(Rows / 5);
        // Both ends of a filter belong to it: 25, 35 and 45 are kept, three of the ten THROTTLE
        // values.
        row("BOOST where THROTTLE 25 to 45")
            << filtered(histogram(Boost, 19, -0.5, 18.5), Throttle, 25, 45)
            // r % 10 in {2, 3, 4}: BOOST = that + (r / 10) % 10, each tens digit equally often,
            // so of 100 rows 1, 2, then 3 for 4..11, 2 and 1 (90 cycles of 100).
            << Counts{0, 0, 90, 180, 270, 270, 270, 270, 270, 270, 270, 270, 180, 90, 0, 0, 0, 0, 0}
            << qint64(3 * Rows / 10);
        // RPM up to 2999 leaves the values 1000 to 2900, the first two bins. THROTTLE keeps two of
        // ten values in each, so 300 rows a bin and 600 in all.
        row("two filters at once")
            << filtered(filtered(histogram(Rpm, 6, 1000, 7000), Throttle, 80, Open), Rpm,
                   Open, 2999)
            << Counts{2 * Rows / 60, 2 * Rows / 60, 0, 0, 0, 0} << qint64(4 * Rows / 60);
        row("RPM x THROTTLE in 6 x 10") << grid2d << repeated(Rows / 60, 60) << qint64(Rows);
        row("RPM x THROTTLE in 3 x 2") << wideOpen << repeated(Rows / 6, 6) << qint64(Rows);
        row("RPM x THROTTLE where THROTTLE from 80")
            << filtered(grid2d, Throttle, 80, Open) << fullThrottle2d << qint64(Rows / 5);
        // A filter without a match is a valid request: bin succeeds and the bins are there,
        // holding zero.
        row("filter that keeps nothing")
            << filtered(histogram(Rpm, 6, 1000, 7000), Throttle, 200, Open) << repeated(0, 6)
            << qint64(0);
    }
}

// profile has to run first, since bin takes the ranges for open ends from it. Both read the same
// source, so the full rowsRead after the second pass also shows that the source starts again from
// its first row.
void TstScatterScan::binCounts()
{
    QFETCH(QString, source);
    QFETCH(ScatterRequest, request);
    QFETCH(Counts, counts);
    QFETCH(qint64, kept);

    const std::unique_ptr<ScatterSource> rows = openSource(source);
    QVERIFY(rows);
    std::vector<ScatterScan::ColumnRange> ranges;
    QString error;
    QVERIFY2(ScatterScan::profile(*rows, &ranges, nullptr, &error), qPrintable(error));
    ScatterResult result;
    QVERIFY2(ScatterScan::bin(*rows, request, ranges, &result, &error), qPrintable(error));

    QCOMPARE(result.rowsRead, qint64(Rows));
    QCOMPARE(result.rowsKept, kept);
    QCOMPARE(result.rowsSkipped, qint64(0));
    const DensityGrid &grid = result.grid;
    // Collects the cells in the order of the expected counts, X running fastest. A histogram has a
    // single row of Y, so its list is as long as its number of bins.
    Counts found;
    for (int y = 0; y < grid.yBins(); ++y) {
        for (int x = 0; x < grid.xBins(); ++x)
            found.push_back(grid.count(x, y));
    }
    QCOMPARE(found, counts);
    // A kept row is either in a bin or counted as outside; the sum shows that none got lost in
    // between.
    QCOMPARE(grid.binned() + grid.outside(), quint64(kept));
}

void TstScatterScan::colourMeanPerBin_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("csv") << QStringLiteral("csv");
    QTest::newRow("run") << QStringLiteral("run");
}

void TstScatterScan::colourMeanPerBin()
{
    QFETCH(QString, source);
    const std::unique_ptr<ScatterSource> rows = openSource(source);
    QVERIFY(rows);
    std::vector<ScatterScan::ColumnRange> ranges;
    QString error;
    QVERIFY(ScatterScan::profile(*rows, &ranges, nullptr, &error));
    const ScatterRequest request
        = scattertest::rpmAgainstThrottle(ScatterRequest::Kind::Scatter, Lambda);
    ScatterResult result;
    QVERIFY2(ScatterScan::bin(*rows, request, ranges, &result, &error), qPrintable(error));

    // Cell (x, y) holds the rows whose r % 60 is 10 x + y, whose LAMBDA is 0.8 + that / 100.
    const DensityGrid &grid = result.grid;
    QVERIFY(grid.hasColour());
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 10; ++y) {
            // The 150 rows of a cell share one LAMBDA value, so their mean is that value, for
            // example 0.8 + 27 / 100 = 1.07 in cell (2, 7). Summing and dividing may round, hence
            // the tolerance.
            const double expected = 0.8 + (10 * x + y) / 100.0;
            QVERIFY2(std::abs(grid.colourMean(x, y) - expected) < 1e-9,
                qPrintable(QStringLiteral("cell %1,%2: %3").arg(x).arg(y).arg(
                    grid.colourMean(x, y), 0, 'g', 17)));
        }
    }
    QVERIFY(std::abs(grid.colourMin() - 0.8) < 1e-9);
    QVERIFY(std::abs(grid.colourMax() - 1.39) < 1e-9);
    QCOMPARE(result.colourName, QStringLiteral("LAMBDA"));
    QCOMPARE(result.colourUnit, QStringLiteral("-"));
}

void TstScatterScan::profileFindsEveryColumnsRange()
{
    for (const QString &source : {QStringLiteral("csv"), QStringLiteral("run")}) {
        const std::unique_ptr<ScatterSource> rows = openSource(source);
        QVERIFY(rows);
        std::vector<ScatterScan::ColumnRange> ranges;
        qint64 read = 0;
        QString error;
        QVERIFY(ScatterScan::profile(*rows, &ranges, &read, &error));
        QCOMPARE(read, qint64(Rows));
        QCOMPARE(ranges.size(), std::size_t(4));
        // Minimum and maximum in the order of the Column values.
        const double expected[][2] = {{1000, 6900}, {5, 95}, {0, 18}, {0.8, 1.39}};
        for (int c = 0; c < 4; ++c) {
            QVERIFY2(std::abs(ranges[std::size_t(c)].min - expected[c][0]) < 1e-9
                    && std::abs(ranges[std::size_t(c)].max - expected[c][1]) < 1e-9,
                qPrintable(source + QStringLiteral(" column %1").arg(c)));
        }
    }
}

void TstScatterScan::binOnEdges_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("bin");

    // Over [1000, 7000] in 6 bins: a value on an inner edge opens the bin above it, the upper
    // end of the range belongs to the last bin, anything beyond to none.
    QTest::newRow("lower end") << 1000.0 << 0;
    QTest::newRow("inner edge") << 2000.0 << 1;
    // The largest double below 3000: if the bin calculation rounded it up, it would land in bin 2.
    QTest::newRow("just below an edge") << std::nextafter(3000.0, 0.0) << 1;
    QTest::newRow("upper end") << 7000.0 << 5;
    QTest::newRow("below") << 999.0 << -1;
    QTest::newRow("above") << 7000.5 << -1;
    // Comparisons with NaN are false, so a mere test for "below or above the range" would let it
    // through to the bin calculation.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << -1;
}

void TstScatterScan::binOnEdges()
{
    QFETCH(double, value);
    QFETCH(int, bin);
    QCOMPARE(DensityGrid::binOf(value, 1000, 7000, 6), bin);
}

// The bins' file takes the separator of the run it was read from, as the run's other exports do:
// a log's own, "," for a stored run.
void TstScatterScan::dataExportKeepsUnits_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<char>("separator");
    QTest::newRow("log with ;") << QStringLiteral("csv") << ';';
    QTest::newRow("log with ,") << QStringLiteral("csv,") << ',';
    QTest::newRow("stored run") << QStringLiteral("run") << ',';
}

// The way of the data is profile, bin, write, and back through another program's CSV reader, so a
// mistake shared by a writer and reader of our own could not hide.
void TstScatterScan::dataExportKeepsUnits()
{
    QFETCH(QString, source);
    QFETCH(char, separator);
    const std::unique_ptr<ScatterSource> rows = openSource(source);
    QVERIFY(rows);
    std::vector<ScatterScan::ColumnRange> ranges;
    QString error;
    QVERIFY(ScatterScan::profile(*rows, &ranges, nullptr, &error));
    ScatterRequest request = histogram(Rpm, 6, 1000, 7000);
    request.colour = Lambda;
    ScatterResult result;
    QVERIFY(ScatterScan::bin(*rows, request, ranges, &result, &error));
    // The data rows use the same path one after the other, so write must replace the file that is
    // there; otherwise the line count below would not hold.
    const QString path = m_folder->filePath(QStringLiteral("bins.csv"));
    QVERIFY2(ScatterCsvExport::write(path, result, &error), qPrintable(error));

    QCOMPARE(result.separator, separator);
    const QJsonArray read = morvatest::readCsvByPython(path, &error, separator);
    // This one error means that the tool is missing, not that the export failed, so it must be
    // told apart before the general check.
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 on the machine");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The header and one line for each of the six bins.
    QCOMPARE(read.size(), 7);
    QCOMPARE(read.at(0).toArray(),
        QJsonArray({QStringLiteral("RPM from [1/min]"), QStringLiteral("RPM to [1/min]"),
            QStringLiteral("rows"), QStringLiteral("LAMBDA mean [-]")}));
    for (int bin = 0; bin < 6; ++bin) {
        const QJsonArray line = read.at(bin + 1).toArray();
        QCOMPARE(line.at(0).toString().toDouble(), 1000.0 + 1000.0 * bin);
        QCOMPARE(line.at(1).toString().toDouble(), 2000.0 + 1000.0 * bin);
        QCOMPARE(line.at(2).toString().toLongLong(), qint64(Rows / 6));
        // The bin's ten RPM values 1000 apart in LAMBDA from 0.8 + bin / 10 on: their mean.
        QVERIFY(std::abs(line.at(3).toString().toDouble() - (0.845 + bin / 10.0)) < 1e-9);
    }
}

void TstScatterScan::requestThatDoesNotFitIsRefused()
{
    const std::unique_ptr<ScatterSource> rows = openSource(QStringLiteral("run"));
    QVERIFY(rows);
    std::vector<ScatterScan::ColumnRange> ranges;
    QString error;
    QVERIFY(ScatterScan::profile(*rows, &ranges, nullptr, &error));
    ScatterResult result;
    // Just before the first column, just past the last of the four, and far beyond.
    for (const int column : {-1, 4, 99}) {
        // Without this a message left from the previous column would satisfy the check for a text.
        error.clear();
        // The range is left open here, so the index has to be refused before it is used to look up
        // the column's range.
        QVERIFY(!ScatterScan::bin(*rows, histogram(column, 6), ranges, &result, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!ScatterScan::bin(
            *rows, filtered(histogram(Rpm, 6), column, 0, 1), ranges, &result, &error));
    }
}

// The class is declared in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TstScatterScan)
#include "tst_scatterscan.moc"
