// The job window's written output: CSV text and file names of a plotted result, the phone-stream
// JSON lines, and the refresh-rate state a stored setting gives.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/cjobresult.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/phonestreamlines.h"
#include "plots/plotcsvexport.h"
#include "plots/plotrefreshrate.h"
#include "plotfixtures.h"
#include "testfolder.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QPointF>
#include <QTest>
#include <QTime>

#include <limits>

namespace {

// Only the name and format are set. The caller fills the value field that matches the format, or
// leaves it at its default when only the columns matter.
CJobResult result(const char *name, int32_t format)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    return r;
}

// A file that cannot be opened reads as empty, just like an empty file, so compare the result only
// with non-empty text.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a test once for each row that its
// namesake ending in _data adds. The expected texts are complete, byte for byte, so a change to a
// separator, the key order or the final newline shows up here. No state is kept between tests:
// each builds its own curves, jobs and folders.
class TestPlotExports : public QObject
{
    Q_OBJECT

private slots:
    void timeText_data();
    void timeText();
    void csvOfACurve_data();
    void csvOfACurve();
    void csvUnderACommaLocale();
    void csvKeepsAllSamplesOnceTheStartSampleIsDropped();
    void csvWriteFailureIsReported();
    void csvWriteReplacesTheFile();
    void fileNamesAreMadeSafe();
    void columnLine();
    void valuesLineCarriesEveryFormatsNumber();
    void refreshRateFromStoredValue_data();
    void refreshRateFromStoredValue();
    void refreshRateSelection();
};

void TestPlotExports::timeText_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "00:00:00.000";
    QTest::newRow("fraction") << 1500.0 << "00:00:01.500";
    QTest::newRow("truncated") << 1500.9 << "00:00:01.500";
    QTest::newRow("minutes") << 62500.0 << "00:01:02.500";
    // 3723456 ms is 1 h, 2 min and 3.456 s. From a full hour on, the milliseconds are left off.
    QTest::newRow("hour, no ms") << 3723456.0 << "01:02:03";
    // Hours run on past a day: 90000000 / 3600000 gives 25, not 01 of the next day.
    QTest::newRow("day") << 90000000.0 << "25:00:00";
}

void TestPlotExports::timeText()
{
    QFETCH(double, ms);
    QFETCH(QString, text);
    QCOMPARE(PlotCsvExport::timeText(ms, QLatin1Char('.')), text);
}

void TestPlotExports::csvOfACurve_data()
{
    // The samples appended to a curve, which also holds its start sample before them.
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QByteArray>("csv");
    // Both rows expect the same text, so neither the start sample nor a gap may leave a trace, not
    // even an empty line.
    const QByteArray both("Time;RPM\n00:00:01.500;3.25\n01:02:03;7\n");
    QTest::newRow("start sample skipped") << QList<QPointF>{{1500, 3.25}, {3723456, 7}} << both;
    // A gap is stored as a sample whose value is NaN. The sample at 2000 ms gets no line, while
    // those on either side keep theirs.
    QTest::newRow("gap of an outage left out") << QList<QPointF>{{1500, 3.25},
        {2000, std::numeric_limits<double>::quiet_NaN()}, {3723456, 7}}
                                               << both;
}

void TestPlotExports::csvOfACurve()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(QByteArray, csv);
    CustomQwtCurve curve(plottest::key("J", "RPM"));
    for (const QPointF &point : points)
        curve.appendPoint(point.x(), point.y());
    // Without this check the test could pass on a curve that never had a start sample. With it,
    // the absence of a 00:00:00.000 line proves that the export skips that sample.
    QVERIFY(curve.data()->holdsStartSample());
    QCOMPARE(PlotCsvExport::csvText(QStringLiteral("RPM"), *curve.data(), QLatin1Char('.')), csv);
}

void TestPlotExports::csvUnderACommaLocale()
{
    CustomQwtCurve curve(plottest::key("J", "T"));
    curve.appendPoint(62500, 12.5);
    // A display factor (peaks lined up on a shared axis) is no part of the value written.
    curve.data()->setYFactor(2.0);
    // The decimal character is handed in, not read from the system locale, and it serves both the
    // time fraction and the value. Fields stay separated by a semicolon, so a decimal comma cannot
    // split one. With the factor applied, 12.5 would have come out as 25.
    QCOMPARE(PlotCsvExport::csvText(QStringLiteral("T"), *curve.data(), QLatin1Char(',')),
        QByteArray("Time;T\n00:01:02,500;12,5\n"));
    // The value is rounded, not cut: 12.3456789 becomes 12,3457.
    QCOMPARE(PlotCsvExport::valueText(12.3456789, QLatin1Char(',')), QStringLiteral("12,3457"));
}

void TestPlotExports::csvKeepsAllSamplesOnceTheStartSampleIsDropped()
{
    // A full store drops the placeholder first; every sample left is then measured data.
    CustomQwtCurve curve(plottest::key("J", "R"), 2);
    curve.appendPoint(1000, 1);
    // The store holds two samples. The start sample and the one at 1000 ms fill it, so this append
    // pushes the start sample out and the export must begin at index 0 again.
    curve.appendPoint(2000, 2);
    QVERIFY(!curve.data()->holdsStartSample());
    QCOMPARE(PlotCsvExport::csvText(QStringLiteral("R"), *curve.data(), QLatin1Char('.')),
        QByteArray("Time;R\n00:00:01.000;1\n00:00:02.000;2\n"));

    CustomQwtCurveData data;
    data.append(0, 0);
    data.markStartSample();
    // Clearing has to forget the start mark along with the samples. If the mark survived, the
    // measured sample appended next would be taken for a start sample and the first measured index
    // would be 1.
    data.clear();
    data.append(5, 5);
    QCOMPARE(data.firstMeasuredIndex(), qint64(0));
}

void TestPlotExports::csvWriteFailureIsReported()
{
    TestFolder folder;
    CustomQwtCurveData data;
    QString error;
    // The folder "missing/sub" does not exist and the export does not create it, so opening the
    // file fails. The caller learns of it through both the return value and the error text.
    QVERIFY(!PlotCsvExport::writeCsv(folder.filePath(QStringLiteral("missing/sub/x.csv")),
        QStringLiteral("R"), data, QLatin1Char('.'), &error));
    QVERIFY(!error.isEmpty());
}

void TestPlotExports::csvWriteReplacesTheFile()
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("a.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // This text has 38 bytes and the export 22, so writing over it without truncating would
        // leave 16 old bytes at the end.
        old.write("something much longer than the export\n");
    }
    CustomQwtCurveData data;
    // No start sample is marked here, so the first sample is measured data and gets its line.
    data.append(1000, 4);
    QString error;
    QVERIFY(PlotCsvExport::writeCsv(path, QStringLiteral("R"), data, QLatin1Char('.'), &error));
    QCOMPARE(readAll(path), QByteArray("Time;R\n00:00:01.000;4\n"));
}

void TestPlotExports::fileNamesAreMadeSafe()
{
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The dot and the slash of the job name turn into underscores while the space stays. The
    // milliseconds are padded to three digits, 89 to 089, which keeps names sortable by time.
    QCOMPARE(PlotCsvExport::csvFileName(
                 at, QStringLiteral("Motor 1.2/x"), QStringLiteral("STAT_A_WERT")),
        QStringLiteral("2026-03-04-050607089_Motor 1_2_x_STAT_A_WERT.csv"));
    QCOMPARE(PlotCsvExport::screenshotFileName(at, QStringLiteral("Motor 1.2/x")),
        QStringLiteral("Motor 1_2_x_2026-03-04-050607089.png"));
    // The backslash is not in the replaced set; comma and colon are.
    QCOMPARE(PlotCsvExport::safeName(QStringLiteral("a\\b,c:d")), QStringLiteral("a\\b_c_d"));
}

void TestPlotExports::columnLine()
{
    CJob job("E1", "J");
    job.addResult(result("RPM", CJobResult::FormatReal));
    job.addResult(result("TEMP", CJobResult::FormatInteger));
    // The name is set on the result held by the job, after it was added. The second result keeps
    // an empty display name, which is written as an empty string, not left out.
    job.resultAt(0).displayName = "Drehzahl";
    // Columns are numbered from 1 in the order the results were added.
    QCOMPARE(PhoneStreamLines::columnLine(job, job),
        QByteArray(
            "{\"_type\":\"meta\",\"columns\":["
            "{\"displayname\":\"Drehzahl\",\"ecu\":\"E1\",\"job\":\"J\",\"n\":1,\"resultname\":"
            "\"RPM\","
            "\"virtualname\":\"\"},"
            "{\"displayname\":\"\",\"ecu\":\"E1\",\"job\":\"J\",\"n\":2,\"resultname\":\"TEMP\","
            "\"virtualname\":\"\"}]}\n"));

    // "ecu", "job" and "virtualname" are the window's job's, not the handled job's.
    CJob window("E2", "BLOCK");
    // A virtual name also takes the place of the job name, so "job" reads V and not BLOCK. Without
    // one, as above, "job" is the plain name.
    window.virtualName = "V";
    const QByteArray line = PhoneStreamLines::columnLine(job, window);
    QVERIFY(line.contains("\"ecu\":\"E2\",\"job\":\"V\",\"n\":1"));
    QVERIFY(line.contains("\"virtualname\":\"V\""));
}

void TestPlotExports::valuesLineCarriesEveryFormatsNumber()
{
    CJob job("E1", "J");
    CJobResult rpm = result("RPM", CJobResult::FormatReal);
    rpm.realValue = 812.5;
    CJobResult temp = result("TEMP", CJobResult::FormatInteger);
    temp.intValue = -7;
    CJobResult odo = result("ODO", CJobResult::FormatLong);
    odo.longValue = 123456;
    // A text result has no number. It still gets an entry, with value 0, so the values stay in
    // step with the columns.
    CJobResult text = result("VIN", CJobResult::FormatText);
    text.text = QStringLiteral("WBA");
    job.addResult(rpm);
    job.addResult(temp);
    job.addResult(odo);
    job.addResult(text);
    // The timestamp exceeds 32 bits and must appear with all its digits, not in exponent form.
    QCOMPARE(PhoneStreamLines::valuesLine(job, 1700000000123),
        QByteArray("{\"timestamp\":1700000000123,\"values\":[{\"name\":\"RPM\",\"value\":812.5},"
                   "{\"name\":\"TEMP\",\"value\":-7},{\"name\":\"ODO\",\"value\":123456},"
                   "{\"name\":\"VIN\",\"value\":0}]}\n"));
}

void TestPlotExports::refreshRateFromStoredValue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("realtime");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QVariant>("storedAfter");
    const QVariant rt = QStringLiteral("realtime");
    // With nothing stored the state is realtime with the timer stopped. The text "realtime" in the
    // next row differs only in that the timer runs, and its case is ignored.
    QTest::newRow("none") << QVariant() << 0 << true << false << 500 << rt;
    QTest::newRow("realtime") << QVariant(QStringLiteral("Realtime")) << 0 << true << true << 500
                              << rt;
    // The interval is 1000 ms divided by the rate: 10 gives 100 ms, 50 gives 20 ms.
    QTest::newRow("10") << QVariant(10) << 3 << false << true << 100 << QVariant(10);
    QTest::newRow("10 as text") << QVariant(QStringLiteral("10")) << 3 << false << true << 100
                                << QVariant(10);
    // Rate 1 gives 1000 / 1 = 1000 ms with the timer running, yet it shows entry 0 and is stored
    // back as "realtime".
    QTest::newRow("1") << QVariant(1) << 0 << true << true << 1000 << rt;
    QTest::newRow("50") << QVariant(50) << 5 << false << true << 20 << QVariant(50);
    // Rates without an entry fall back to the state of no stored rate: nothing divides by them.
    QTest::newRow("0") << QVariant(0) << 0 << true << false << 500 << rt;
    QTest::newRow("negative") << QVariant(-5) << 0 << true << false << 500 << rt;
    QTest::newRow("unknown") << QVariant(7) << 0 << true << false << 500 << rt;
    QTest::newRow("garbage") << QVariant(QStringLiteral("fast")) << 0 << true << false << 500 << rt;
}

void TestPlotExports::refreshRateFromStoredValue()
{
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    QFETCH(bool, realtime);
    QFETCH(bool, running);
    QFETCH(int, interval);
    QFETCH(QVariant, storedAfter);
    const PlotRefreshRate::State state = PlotRefreshRate::initial(stored);
    QCOMPARE(state.index, index);
    QCOMPARE(state.realtime, realtime);
    QCOMPARE(state.timerRunning, running);
    QCOMPARE(state.intervalMs, interval);
    // Comparing as text makes the number 10 and the string "10" equal, so the type of the stored
    // value is not checked here.
    QCOMPARE(state.stored.toString(), storedAfter.toString());
}

void TestPlotExports::refreshRateSelection()
{
    PlotRefreshRate::State state = PlotRefreshRate::initial(QVariant(10));
    // Entry 4 stands for rate 20, hence 1000 / 20 = 50 ms.
    state = PlotRefreshRate::selected(4, state);
    QCOMPARE(state.intervalMs, 50);
    QVERIFY(state.timerRunning && !state.realtime);
    QCOMPARE(state.stored, QVariant(20));
    // An index without an entry returns the given state as it was.
    const PlotRefreshRate::State unchanged = PlotRefreshRate::selected(99, state);
    QCOMPARE(unchanged.index, 4);
    QCOMPARE(unchanged.intervalMs, 50);
    // Choosing realtime stops the timer, unlike starting up with "realtime" stored, where it runs.
    state = PlotRefreshRate::selected(0, state);
    QVERIFY(state.realtime && !state.timerRunning);
    QCOMPARE(state.stored.toString(), QStringLiteral("realtime"));
    QCOMPARE(PlotRefreshRate::intervalMs(0), PlotRefreshRate::DefaultIntervalMs);
}

// The guiless main creates a QCoreApplication and needs no display, so tests added here must not
// create widgets.
QTEST_GUILESS_MAIN(TestPlotExports)
#include "tst_plotexports.moc"
