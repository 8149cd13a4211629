// PLX frames from the wire to job results: frame assembly across reads, the record layout, the
// conversion table, result names and display names, with the sensor files of a temporary folder.

#include "core/cjob.h"
#include "core/unitsystem.h"
#include "sources/plxframeassembler.h"
#include "sources/plxframedecoder.h"
#include "sources/plxsensorconfigmanager.h"
#include "sources/plxsensordefinition.h"
#include "plxfixtures.h"
#include "testfolder.h"

#include <QtTest>

namespace {

QList<QByteArray> hexList(const QStringList &hex)
{
    QList<QByteArray> out;
    for (const QString &h : hex)
        out.append(QByteArray::fromHex(h.toLatin1()));
    return out;
}

// The test's definitions and the configurations of "address:instance:unit" triples, in a folder
// of its own, read by a manager.
struct SensorFiles
{
    explicit SensorFiles(const QStringList &confs)
        : written(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions())
            && folder.write(
                QStringLiteral("config/PLXSensorsConfig.xml"), plxtest::configFile(confs)))
    {
        manager.reload();
    }

    TestFolder folder;
    bool written;
    PLXSensorConfigManager manager;
};

} // namespace

class TestPlxFrameDecoder : public QObject
{
    Q_OBJECT

private slots:
    void assembly_data();
    void assembly();
    void conversion_data();
    void conversion();
    void decode_data();
    void decode();
    void framesAChainDoesNotSend_data();
    void framesAChainDoesNotSend();
    void publicReferenceFrames_data();
    void publicReferenceFrames();
    void unknownSensorsAreBounded();
    void unitsFollowTheUnitSystem_data();
    void unitsFollowTheUnitSystem();
    void shippedFluidPressureUnits_data();
    void shippedFluidPressureUnits();
    void addressDefinedBeyondTheTable();
    void preparedResultsStayWithinTheChain();
    void resultFields();
    void seenRecordsKeepFrameOrder();
};

void TestPlxFrameDecoder::assembly_data()
{
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("framesPerRead"); // frames completed by each read, ";"-joined
    QTest::addColumn<QString>("partial");

    QTest::newRow("one frame") << QStringList{"80000000013840"} << QStringList{"80000000013840"}
                               << "";
    QTest::newRow("split over two reads")
        << QStringList{"8000000001", "3840"} << QStringList{"", "80000000013840"} << "";
    QTest::newRow("two frames in one read") << QStringList{"80000000013840"
                                                           "80000100020140"}
                                            << QStringList{"80000000013840;80000100020140"} << "";
    QTest::newRow("frame then start of the next") << QStringList{"80000000013840"
                                                                 "800001"}
                                                  << QStringList{"80000000013840"} << "800001";
    QTest::newRow("start byte restarts an unfinished frame")
        << QStringList{"80000000", "80000100020140"} << QStringList{"", "80000100020140"} << "";
    QTest::newRow("bytes outside a frame are dropped") << QStringList{"3f1140"
                                                                      "80000000013840"
                                                                      "0102"}
                                                       << QStringList{"80000000013840"} << "";
    QTest::newRow("empty frame") << QStringList{"8040"} << QStringList{"8040"} << "";
    QTest::newRow("three reads, frame ends in the last")
        << QStringList{"80", "0000000138", "40"} << QStringList{"", "", "80000000013840"} << "";
    // A byte with more than 6 bits is no record byte: the frame is given up at once.
    QTest::newRow("byte with high bits abandons the frame") << QStringList{"800000c1013840"
                                                                           "80000100020140"}
                                                            << QStringList{"80000100020140"} << "";
    QTest::newRow("abandoned frame waits for the next start byte")
        << QStringList{"8000ff", "000138", "40"} << QStringList{"", "", ""} << "";
}

void TestPlxFrameDecoder::assembly()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, framesPerRead);
    QFETCH(QString, partial);

    PLXFrameAssembler assembler;
    for (int i = 0; i < reads.size(); ++i) {
        QList<QByteArray> frames;
        const int n = assembler.feed(QByteArray::fromHex(reads[i].toLatin1()), frames);
        const QStringList expected = framesPerRead[i].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QCOMPARE(frames, hexList(expected));
        QCOMPARE(n, expected.size());
    }
    QCOMPARE(assembler.partial(), QByteArray::fromHex(partial.toLatin1()));
    QCOMPARE(assembler.inFrame(), !partial.isEmpty());
}

void TestPlxFrameDecoder::conversion_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("expected");

    // Expected values computed independently from the formulas, at raw 1000 unless stated.
    const struct
    {
        int a, u;
        double v;
    } rows[] = {
        {0, 0, 3.3466666666666667},
        {0, 1, 49.21568627450981},
        {0, 2, 48.75968992248062},
        {0, 3, 21.426502732240436},
        {0, 4, 30.168080153587717},
        {0, 5, 51.93360364087712},
        {0, 6, 57.571559633027526},
        {1, 0, 1000.0},
        {1, 1, 1833.8018018018017},
        {2, 0, 1000.0},
        {2, 1, 1833.8018018018017},
        {2, 2, 1000.0},
        {2, 3, 1833.8018018018017},
        {3, 0, -57.866312554872685},
        {3, 1, -2990.4},
        {4, 0, 43.994720633523976},
        {4, 1, 3.0351777096549},
        {4, 4, 43.994720633523976},
        {4, 5, 3.0351777096549},
        {5, 1, 1833.8018018018017},
        {6, 0, 19550.0},
        {6, 5, 19550.0},
        {7, 0, 156.4945226917058},
        {7, 1, 251.88916876574305},
        {8, 3, 1000.0},
        {9, 0, 1000.0},
        {10, 0, 195.50342130987292},
        {10, 1, 13.749484394335212},
        {10, 2, 13.473457289140393},
        {10, 3, 195.50342130987292},
        {10, 5, 13.473457289140393},
        {11, 2, 936.0},
        {12, 0, 1000.0},
        {12, 1, 295.33372711163616},
        {13, 1, 132.6259946949602},
        {14, 0, 900.0},
        {15, 4, 900.0},
        {16, 1, 12.750223128904755},
        {17, 0, 1000.0},
        {18, 0, 19.550342130987293},
        {19, 0, 4.887585532746823},
        {20, 0, 97.75171065493646},
        {20, 1, 2.24828934506354},
        // Where the table has no conversion the raw value is kept.
        {0, 7, 1000.0},
        {3, 2, 1000.0},
        {20, 2, 1000.0},
        {21, 0, 1000.0},
        {63, 1, 1000.0},
    };
    for (const auto &r : rows)
        QTest::addRow("address %d unit %d", r.a, r.u) << r.a << r.u << 1000 << r.v;
    QTest::newRow("vacuum raw 0 unit 0") << 3 << 0 << 0 << 29.93;
    QTest::newRow("vacuum raw 0 unit 1") << 3 << 1 << 0 << -760.4;
    QTest::newRow("timing raw 0") << 11 << 0 << 0 << -64.0;
    QTest::newRow("trim raw 4095") << 14 << 0 << 4095 << 3995.0;
}

void TestPlxFrameDecoder::conversion()
{
    QFETCH(int, address);
    QFETCH(int, unit);
    QFETCH(int, raw);
    QFETCH(double, expected);
    QCOMPARE(PLXFrameDecoder::convertSensorValue(address, unit, raw), expected);
}

void TestPlxFrameDecoder::decode_data()
{
    QTest::addColumn<QStringList>("confs"); // "address:instance:unit"
    QTest::addColumn<QString>("frame");
    // One "name|display|value|text|unit" per result, in order.
    QTest::addColumn<QStringList>("results");

    QTest::newRow("afr unit 0") << QStringList{"0:0:0"} << "80000000013840"
                                << QStringList{
                                       "STAT_AFR_0|Wideband Air/Fuel #0|1|1.000000E+00|lambda"};
    QTest::newRow("afr unit 1")
        << QStringList{"0:0:1"} << "80000000013840"
        << QStringList{"STAT_AFR_0|Wideband Air/Fuel #0|14.705882352941176|1.470588E+01|AFR"};
    QTest::newRow("no configuration: unit 0, named as the definition's first")
        << QStringList{} << "80000000013840"
        << QStringList{"STAT_AFR_0|Wideband Air/Fuel #0|1|1.000000E+00|lambda"};
    QTest::newRow("configuration of another instance does not apply")
        << QStringList{"0:1:1"} << "80000000013840"
        << QStringList{"STAT_AFR_0|Wideband Air/Fuel #0|1|1.000000E+00|lambda"};
    QTest::newRow("vacuum raw 0 unit 0")
        << QStringList{"3:0:0"} << "80000300000040"
        << QStringList{"STAT_VACUUM_0|Vacuum #0|29.93|2.993000E+01|inHg"};
    QTest::newRow("vacuum raw 0 unit 1")
        << QStringList{"3:0:1"} << "80000300000040"
        << QStringList{"STAT_VACUUM_0|Vacuum #0|-760.4|-7.604000E+02|mmHg"};
    QTest::newRow("egt instance 2 keeps the generic name")
        << QStringList{} << "80000102000a40"
        << QStringList{"STAT_SENSOR_1_2|EGT #2|10|1.000000E+01|°C"};
    QTest::newRow("sensor without definition")
        << QStringList{} << "80000600000a40"
        << QStringList{"STAT_RPM_0|Sensor_6 #0|195.5|1.955000E+02|"};
    QTest::newRow("rpm ignores its unit") << QStringList{
        "6:0:4"} << "80000600000a40" << QStringList{"STAT_RPM_0|Sensor_6 #0|195.5|1.955000E+02|"};
    QTest::newRow("duplicates in frame order")
        << QStringList{"0:0:0"}
        << "80"
           "0000000138"
           "0000000000"
           "40"
        << QStringList{"STAT_AFR_0|Wideband Air/Fuel #0|1|1.000000E+00|lambda",
               "STAT_AFR_0|Wideband Air/Fuel #0|0.68|6.800000E-01|lambda"};
    QTest::newRow("two sensors, each its own unit")
        << QStringList{"0:0:1", "1:0:0"}
        << "80"
           "0000000138"
           "0001000014"
           "40"
        << QStringList{"STAT_AFR_0|Wideband Air/Fuel #0|14.705882352941176|1.470588E+01|AFR",
               "STAT_SENSOR_1_0|EGT #0|20|2.000000E+01|°C"};
}

void TestPlxFrameDecoder::decode()
{
    QFETCH(QStringList, confs);
    QFETCH(QString, frame);
    QFETCH(QStringList, results);

    SensorFiles files(confs);
    QVERIFY(files.written);
    PLXFrameDecoder decoder(&files.manager);

    CJob job;
    const int n = decoder.decodeFrame(QByteArray::fromHex(frame.toLatin1()), job, nullptr);
    QCOMPARE(n, results.size());
    QCOMPARE(job.getResultCount(), results.size());
    for (int i = 0; i < results.size(); ++i) {
        const QStringList want = results[i].split(QLatin1Char('|'));
        const CJobResult &r = job.resultAt(i);
        QCOMPARE(QString::fromStdString(r.name), want[0]);
        QCOMPARE(QString::fromStdString(r.displayName), want[1]);
        QCOMPARE(r.realValue, want[2].toDouble());
        QCOMPARE(r.text, want[3]);
        QCOMPARE(QString::fromStdString(r.unit), want[4]);
    }
}

void TestPlxFrameDecoder::framesAChainDoesNotSend_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("check");
    using C = PLXFrameDecoder::FrameCheck;
    QTest::newRow("empty frame") << "8040" << int(C::NoRecord);
    QTest::newRow("three bytes") << "800040" << int(C::PartialRecord);
    QTest::newRow("six bytes") << "800000000140" << int(C::PartialRecord);
    QTest::newRow("record cut short before the stop byte")
        << "80000000013800010040" << int(C::PartialRecord);
    QTest::newRow("record byte above 6 bits") << "80000000c13840" << int(C::BadByte);
    QTest::newRow("no start byte") << "00000001384040" << int(C::NotFramed);
}

void TestPlxFrameDecoder::framesAChainDoesNotSend()
{
    QFETCH(QString, frame);
    QFETCH(int, check);
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    const QByteArray bytes = QByteArray::fromHex(frame.toLatin1());
    QCOMPARE(int(decoder.check(bytes)), check);
    // Nothing of it becomes a result, and nothing of it is kept.
    CJob job;
    QCOMPARE(decoder.decodeFrame(bytes, job, nullptr), -1);
    QCOMPARE(job.getResultCount(), 0);
    QCOMPARE(decoder.preparedCount(), 0);
}

// Frames as PLX modules send them, each row naming its public source; the frames of a row go to
// one decoder in order, and each frame's results are compared ("name=value", ";"-joined).
void TestPlxFrameDecoder::publicReferenceFrames_data()
{
    QTest::addColumn<QStringList>("confs");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("results");

    // Source: a current SM-AFR Gen 4 chain as captured by an owner (an AFR record, a volt meter,
    // and the wideband's health and reaction records, addresses 25 and 26 of PLX's "iMFD Serial
    // Protocol", application note APP-018). Raw 119 is lambda (119 / 3.75 + 68) / 100, raw 613 is
    // 613 / 51.15 V. The two wideband records have no conversion here: their raw values, under the
    // generic names, once the chain's next frame repeats them.
    const QString gen4 = QStringLiteral("80"
                                        "0000000137"
                                        "0012000925"
                                        "0019000125"
                                        "001A000F28"
                                        "40");
    QTest::newRow("SM-AFR Gen 4 chain, first frame")
        << QStringList{} << QStringList{gen4}
        << QStringList{"STAT_AFR_0=0.997333;STAT_VOLT_METER_0=11.984360"};
    QTest::newRow("SM-AFR Gen 4 chain, repeated")
        << QStringList{} << QStringList{gen4, gen4}
        << QStringList{"STAT_AFR_0=0.997333;STAT_VOLT_METER_0=11.984360",
               "STAT_AFR_0=0.997333;STAT_VOLT_METER_0=11.984360;STAT_SENSOR_25_0=101;"
               "STAT_SENSOR_26_0=1000"};
    // Source: the same capture, the AFR record alone, in lambda and as gasoline AFR (unit 1 of
    // the wideband in APP-018: (raw / 2.55 + 100) / 10).
    QTest::newRow("SM-AFR Gen 4 AFR record, lambda") << QStringList{
        "0:0:0"} << QStringList{"80000000013740"} << QStringList{"STAT_AFR_0=0.997333"};
    QTest::newRow("SM-AFR Gen 4 AFR record, gasoline AFR") << QStringList{
        "0:0:1"} << QStringList{"80000000013740"} << QStringList{"STAT_AFR_0=14.666667"};
    // Source: PLX's example of a chain of two SM-AFR and one SM-EGT, as PLX support quoted it on
    // forum.efilive.com, thread "PLX SM-AFR Serial": the second SM-AFR's instance is 1.
    QTest::newRow("two SM-AFR and an SM-EGT")
        << QStringList{}
        << QStringList{"80"
                       "0000000004"
                       "0000010005"
                       "000100000F"
                       "40"}
        << QStringList{"STAT_AFR_0=0.690667;STAT_AFR_1=0.693333;STAT_SENSOR_1_0=15"};
    // Source: APP-018, an unknown sensor that appears once (noise that happens to form a frame)
    // or changes its instance is never published; the known record beside it is.
    QTest::newRow("unknown sensor not repeated")
        << QStringList{} << QStringList{"80001903010240", "80001904010240"} << QStringList{"", ""};
    QTest::newRow("known record, then an unknown one") << QStringList{}
                                                       << QStringList{"80"
                                                                      "0000000138"
                                                                      "0019030102"
                                                                      "40"}
                                                       << QStringList{"STAT_AFR_0=1.000000"};
    QTest::newRow("address high bits, repeated")
        << QStringList{} << QStringList{"80010000000040", "80010000000140"}
        << QStringList{"", "STAT_SENSOR_64_0=1"};
}

void TestPlxFrameDecoder::publicReferenceFrames()
{
    QFETCH(QStringList, confs);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, results);

    SensorFiles files(confs);
    QVERIFY(files.written);
    PLXFrameDecoder decoder(&files.manager);
    for (int f = 0; f < frames.size(); ++f) {
        const QByteArray frame = QByteArray::fromHex(frames[f].toLatin1());
        QCOMPARE(int(decoder.check(frame)), int(PLXFrameDecoder::FrameCheck::Valid));
        CJob job;
        const QStringList want = results[f].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QCOMPARE(decoder.decodeFrame(frame, job, nullptr), want.size());
        QCOMPARE(job.getResultCount(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            const QStringList nameValue = want[i].split(QLatin1Char('='));
            const CJobResult &r = job.resultAt(i);
            QCOMPARE(QString::fromStdString(r.name), nameValue[0]);
            const double expected = nameValue[1].toDouble();
            QVERIFY2(qAbs(r.realValue - expected) <= 1e-6 * qMax(1.0, qAbs(expected)),
                qPrintable(QStringLiteral("frame %1, %2: %3")
                               .arg(f)
                               .arg(want[i])
                               .arg(r.realValue, 0, 'f', 6)));
        }
    }
}

// A record's value is published with the unit it was converted to, spelt as the unit system knows
// it, so that every sink shows it in the user's units: the published value and unit, then what
// the metric and the imperial settings (and lambda or AFR, for a wideband) show.
void TestPlxFrameDecoder::unitsFollowTheUnitSystem_data()
{
    QTest::addColumn<QString>("conf"); // "address:instance:unit"
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("published"); // "value unit"
    QTest::addColumn<QString>("metric"); // shown under metric (wideband: under lambda)
    QTest::addColumn<QString>("imperial"); // shown under imperial (wideband: under AFR)

    // Source: PLX's example of a chain of two SM-AFR and one SM-EGT, as PLX support quoted it on
    // forum.efilive.com, thread "PLX SM-AFR Serial": the SM-EGT's record, raw 15 in its unit 0.
    const QString egt = QStringLiteral("80000100000F40");
    QTest::newRow("SM-EGT, Celsius") << "1:0:0" << egt << "15 °C"
                                     << "15 °C"
                                     << "59 °F";
    QTest::newRow("SM-EGT, Fahrenheit") << "1:0:1" << egt << "59.027027 °F"
                                        << "15.015015 °C"
                                        << "59.027027 °F";
    // Source: PLX "iMFD Serial Protocol" (APP-018): fluid temperature, address 2, units 0 to 3
    // water and oil in Celsius and Fahrenheit; intake air temperature, address 5.
    const QString water = QStringLiteral("80000200011A40"); // raw 90
    QTest::newRow("fluid temperature, water Celsius") << "2:0:0" << water << "90 °C"
                                                      << "90 °C"
                                                      << "194 °F";
    QTest::newRow("fluid temperature, oil Celsius") << "2:0:2" << water << "90 °C"
                                                    << "90 °C"
                                                    << "194 °F";
    QTest::newRow("fluid temperature, oil Fahrenheit") << "2:0:3" << water << "194.162162 °F"
                                                       << "90.09009 °C"
                                                       << "194.162162 °F";
    QTest::newRow("intake air, Celsius") << "5:0:0" << QStringLiteral("80000500001440") << "20 °C"
                                         << "20 °C"
                                         << "68 °F";
    // Source: APP-018, boost (address 4): raw / 22.73 PSI in unit 0, raw / 329.47 bar in unit 1.
    const QString boost = QStringLiteral("800004001F1A40"); // raw 2010
    QTest::newRow("boost, PSI") << "4:0:0" << boost << "88.429388 psi"
                                << "6.096992 bar"
                                << "88.429388 psi";
    QTest::newRow("boost, bar") << "4:0:1" << boost << "6.100707 bar"
                                << "6.100707 bar"
                                << "88.483277 psi";
    // Source: the SM-AFR Gen 4 capture of publicReferenceFrames: raw 119 is lambda 0.997333, in
    // unit 1 gasoline AFR 14.666667.
    const QString afr = QStringLiteral("80000000013740");
    QTest::newRow("SM-AFR, lambda") << "0:0:0" << afr << "0.997333 lambda"
                                    << "0.997333 lambda"
                                    << "14.6608 AFR";
    QTest::newRow("SM-AFR, gasoline AFR") << "0:0:1" << afr << "14.666667 AFR"
                                          << "0.997732 lambda"
                                          << "14.666667 AFR";
    // Source: APP-018, vacuum (address 3): -(raw / 11.39 - 29.93) inHg in unit 0 and
    // -(raw x 2.23 + 760.4) mmHg in unit 1; raw 0 is a full atmosphere (29.93 inHg, 14.7 psi).
    const QString vacuum = QStringLiteral("80000300000040");
    QTest::newRow("vacuum, inHg") << "3:0:0" << vacuum << "29.93 inHg"
                                  << "101.354613 kPa"
                                  << "14.700244 psi";
    QTest::newRow("vacuum, mmHg") << "3:0:1" << vacuum << "-760.4 mmHg"
                                  << "-101.378343 kPa"
                                  << "-14.703686 psi";
    // Source: APP-018, fluid pressure (address 10): raw / 72.73 kg/cm² in units 1 (fuel) and
    // 4 (oil); 1 kg/cm² is 0.980665 bar.
    const QString fluid = QStringLiteral("80000A001F1A40"); // raw 2010
    QTest::newRow("fuel pressure, kg/cm²") << "10:0:1" << fluid << "27.636464 kg/cm²"
                                           << "27.102113 bar"
                                           << "393.08291 psi";
    QTest::newRow("oil pressure, kg/cm²") << "10:0:4" << fluid << "27.636464 kg/cm²"
                                          << "27.102113 bar"
                                          << "393.08291 psi";
    // Source: APP-018, MAP (address 12): raw kPa in unit 0, raw / 3.386 inHg in unit 1.
    QTest::newRow("MAP, inHg") << "12:0:1" << QStringLiteral("80000C00042C40") << "88.600118 inHg"
                               << "300.034436 kPa"
                               << "43.516316 psi";
}

void TestPlxFrameDecoder::unitsFollowTheUnitSystem()
{
    QFETCH(QString, conf);
    QFETCH(QString, frame);
    QFETCH(QString, published);
    QFETCH(QString, metric);
    QFETCH(QString, imperial);

    // The shipped definitions name the units for people ("Water Celsius", "Gasoline 14.7").
    TestFolder folder;
    QFile shipped(morvatest::binDir() + QStringLiteral("/config/PLXSensors.xml"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), shipped.readAll()));
    QVERIFY(folder.write(
        QStringLiteral("config/PLXSensorsConfig.xml"), plxtest::configFile(QStringList{conf})));
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    CJob decoded;
    QCOMPARE(decoder.decodeFrame(QByteArray::fromHex(frame.toLatin1()), decoded, nullptr), 1);
    const JobPtr job(new CJob(decoded));

    const auto said = [](const CJobResult &r) {
        return QString::number(r.realValue, 'f', 6).remove(QRegularExpression("\\.?0+$"))
            + QLatin1Char(' ') + QString::fromStdString(r.unit);
    };
    QCOMPARE(said(job->resultAt(0)), published);
    const bool wideband = conf.startsWith(QLatin1String("0:"));
    UnitSystem::Choice first;
    UnitSystem::Choice second;
    if (wideband) {
        first.mixture = UnitSystem::Mixture::Lambda;
        second.mixture = UnitSystem::Mixture::AirFuelRatio;
    } else {
        first.system = UnitSystem::System::Metric;
        second.system = UnitSystem::System::Imperial;
    }
    QCOMPARE(said(UnitSystem::shown(job, first)->resultAt(0)), metric);
    QCOMPARE(said(UnitSystem::shown(job, second)->resultAt(0)), imperial);
}

void TestPlxFrameDecoder::unknownSensorsAreBounded()
{
    // More unknown sensors than are published, each repeated: the first MaxUnknownSensors are
    // published, the rest skipped, and the prepared results stay within their bound.
    TestFolder folder;
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    const int sensors = PLXFrameDecoder::MaxUnknownSensors + 10;
    int published = 0;
    for (int s = 0; s < sensors; ++s) {
        const int address = 100 + s;
        const QByteArray frame = QByteArray(1, char(0x80)) + char(address >> 6)
            + char(address & 0x3F) + char(0) + char(0) + char(7) + char(0x40);
        CJob first;
        QCOMPARE(decoder.decodeFrame(frame, first, nullptr), 0);
        CJob second;
        published += decoder.decodeFrame(frame, second, nullptr);
    }
    QCOMPARE(published, PLXFrameDecoder::MaxUnknownSensors);
    QCOMPARE(decoder.unknownSensorCount(), PLXFrameDecoder::MaxUnknownSensors);
    QVERIFY(decoder.preparedCount() <= decoder.preparedBound());
}

// The fluid pressure units of the shipped definitions, named as PLX's "iMFD Serial Protocol"
// (APP-018) lists them: 0 PSI fuel, 1 kg/cm^2 fuel, 2 bar fuel, then the same for oil. Each name
// is checked against its divisor: 1 kg/cm^2 is 14.2233 PSI, 1 bar is 14.5038 PSI, and PSI is
// raw / 5.115.
void TestPlxFrameDecoder::shippedFluidPressureUnits_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("psiPerUnit");

    QTest::newRow("0 fuel PSI") << 0 << "Fuel PSI" << 1.0;
    QTest::newRow("1 fuel kg/cm2") << 1 << "Fuel kg/cm2" << 14.2233;
    QTest::newRow("2 fuel bar") << 2 << "Fuel Bar" << 14.5038;
    QTest::newRow("3 oil PSI") << 3 << "Oil PSI" << 1.0;
    QTest::newRow("4 oil kg/cm2") << 4 << "Oil kg/cm2" << 14.2233;
    QTest::newRow("5 oil bar") << 5 << "Oil Bar" << 14.5038;
}

void TestPlxFrameDecoder::shippedFluidPressureUnits()
{
    QFETCH(int, unit);
    QFETCH(QString, name);
    QFETCH(double, psiPerUnit);

    TestFolder folder;
    QFile shipped(morvatest::binDir() + QStringLiteral("/config/PLXSensors.xml"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), shipped.readAll()));
    PLXSensorConfigManager manager;
    manager.reload();
    const PLXSensorDefinition *pressure = manager.definitions().value(10);
    QVERIFY(pressure);
    QString shippedName;
    for (const QPair<QString, QString> &u : pressure->units) {
        if (u.second.toInt() == unit)
            shippedName = u.first;
    }
    QCOMPARE(shippedName, name);
    // Within 0.1 %: the shipped divisors are rounded.
    const double raw = 2000;
    const double psi = raw / 5.115;
    const double value = PLXFrameDecoder::convertSensorValue(10, unit, int(raw));
    QVERIFY2(qAbs(value * psiPerUnit - psi) <= 1e-3 * psi,
        qPrintable(QStringLiteral("%1 %2 is %3 PSI, not %4")
                       .arg(value)
                       .arg(name)
                       .arg(value * psiPerUnit)
                       .arg(psi)));
}

void TestPlxFrameDecoder::addressDefinedBeyondTheTable()
{
    // A sensor kind the definitions file names is known, though the table has no conversion for it:
    // its raw value, under the generic name.
    TestFolder folder;
    QByteArray definitions = plxtest::definitions();
    definitions.replace("</SensorDefinitions>",
        " <SensorDefinition><Name>Oil "
        "level</Name><Address>25</Address><Units/></SensorDefinition>\n"
        "</SensorDefinitions>");
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), definitions));
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    CJob job;
    QCOMPARE(decoder.decodeFrame(QByteArray::fromHex("80001903010240"), job, nullptr), 1);
    QCOMPARE(job.resultAt(0).name, std::string("STAT_SENSOR_25_3"));
    QCOMPARE(job.resultAt(0).displayName, std::string("Oil level #3"));
    QCOMPARE(job.resultAt(0).realValue, 66.0);
    QCOMPARE(decoder.preparedBound(),
        22 * PLXFrameDecoder::MaxInstances + PLXFrameDecoder::MaxUnknownSensors);
}

void TestPlxFrameDecoder::preparedResultsStayWithinTheChain()
{
    // Every sensor a chain can hold, each instance of each known kind: the prepared results stop
    // there, whatever comes after.
    TestFolder folder;
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    QCOMPARE(decoder.preparedBound(),
        (PLXFrameDecoder::MaxDefinedAddress + 1) * PLXFrameDecoder::MaxInstances
            + PLXFrameDecoder::MaxUnknownSensors);
    for (int address = 0; address <= PLXFrameDecoder::MaxDefinedAddress; ++address) {
        for (int instance = 0; instance < PLXFrameDecoder::MaxInstances; ++instance) {
            const QByteArray frame = QByteArray(1, char(0x80)) + char(address >> 6)
                + char(address & 0x3F) + char(instance) + char(1) + char(2) + char(0x40);
            CJob job;
            QCOMPARE(decoder.decodeFrame(frame, job, nullptr), 1);
        }
    }
    // And as many sensors of unknown kinds as are published, each repeated.
    for (int s = 0; s < PLXFrameDecoder::MaxUnknownSensors; ++s) {
        const int address = 200 + s;
        const QByteArray frame = QByteArray(1, char(0x80)) + char(address >> 6)
            + char(address & 0x3F) + char(0) + char(1) + char(2) + char(0x40);
        CJob first;
        decoder.decodeFrame(frame, first, nullptr);
        CJob second;
        QCOMPARE(decoder.decodeFrame(frame, second, nullptr), 1);
    }
    QCOMPARE(decoder.preparedCount(), decoder.preparedBound());
}

void TestPlxFrameDecoder::resultFields()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("config/PLXSensors.xml"), plxtest::definitions()));
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    CJobResult r;
    decoder.fillJobResult(QByteArray::fromHex("0000000138").constData(), r);
    QCOMPARE(r.comment, r.displayName);
    QCOMPARE(r.typeText, std::string("real"));
    QCOMPARE(r.format, int32_t(CJobResult::FormatReal));
    QCOMPARE(r.toDouble(), 1.0);
}

void TestPlxFrameDecoder::seenRecordsKeepFrameOrder()
{
    TestFolder folder;
    PLXSensorConfigManager manager;
    manager.reload();
    PLXFrameDecoder decoder(&manager);
    CJob job;
    QList<PLXSensorConf> seen;
    decoder.decodeFrame(QByteArray::fromHex("80"
                                            "0004010010"
                                            "0000000138"
                                            "0004010010"
                                            "40"),
        job, &seen);
    const QList<PLXSensorConf> expected{
        PLXSensorConf(4, 1, 0), PLXSensorConf(0, 0, 0), PLXSensorConf(4, 1, 0)};
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(TestPlxFrameDecoder)
#include "tst_plxframedecoder.moc"
