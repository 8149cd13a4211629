// One AEM line into a job: the reading, its "%E" text and the raw bytes, for both devices; lines
// without a reading publish nothing and are reported once a second, not per line.

#include "logcapture.h"
#include "core/unitsystem.h"
#include "sources/aemdatahandler.h"

#include <QRandomGenerator>
#include <QTest>

class TstAEMDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void parsesTheFirstField_data();
    void parsesTheFirstField();
    void unitAsTheDeviceSendsIt_data();
    void unitAsTheDeviceSendsIt();
    void boostDevice();
    void linesWithoutAReadingAreReportedOnceASecond();
    void noiseBecomesNoReading();
    void describingTheJobIsNoReject();
    void readingsTheSettingCannotHold_data();
    void readingsTheSettingCannotHold();
};

void TstAEMDataHandler::parsesTheFirstField_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("raw");

    QTest::newRow("14.70") << QByteArray("14.70") << true << double(14.7f) << "1.470000E+01"
                           << "31342e3730";
    QTest::newRow("tab, second field ignored")
        << QByteArray("14.70\t0.98") << true << double(14.7f) << "1.470000E+01"
        << "31342e373009302e3938";
    QTest::newRow("exponent") << QByteArray("1.5e1") << true << 15.0 << "1.500000E+01"
                              << "312e356531";
    QTest::newRow("white space around") << QByteArray(" 9.5 ") << true << 9.5 << "9.500000E+00"
                                        << "20392e3520";
    // Source: the inline UEGO's line at 19200 baud, reading, status and error fields separated by
    // tabs, the carriage return cut off by the reader ("1.110\tReady\tNo-errors\r", from AEM's
    // serial monitor as posted on forums.openecu.org, "Configuration for AEM Uego", 2011).
    QTest::newRow("inline UEGO line")
        << QByteArray("1.110\tReady\tNo-errors") << true << double(1.11f) << "1.110000E+00"
        << "312e313130095265616479094e6f2d6572726f7273";
    // Source: AEM 30-0300 X-Series UEGO gauge manual, serial output: the value followed by a
    // carriage return and line feed, e.g. "14.7\r\n" (the reader ends the line at the carriage
    // return and drops the line feed).
    QTest::newRow("X-Series gauge line")
        << QByteArray("14.7") << true << double(14.7f) << "1.470000E+01"
        << "31342e37";
    // What a stray carriage return cuts out of noise: digits, but not as the gauge prints them.
    QTest::newRow("one digit") << QByteArray("7") << false << 0.0 << ""
                               << "";
    QTest::newRow("two digits") << QByteArray("12") << false << 0.0 << ""
                                << "";
    QTest::newRow("point without a digit after it") << QByteArray("12.") << false << 0.0 << ""
                                                    << "";
    QTest::newRow("point without a digit before it") << QByteArray(".5") << false << 0.0 << ""
                                                     << "";
    QTest::newRow("point in the second field only") << QByteArray("12\t1.5") << false << 0.0 << ""
                                                    << "";
    QTest::newRow("empty line") << QByteArray() << false << 0.0 << ""
                                << "";
    QTest::newRow("leading tab") << QByteArray("\t14.7") << false << 0.0 << ""
                                 << "";
    QTest::newRow("garbage") << QByteArray("1x4") << false << 0.0 << ""
                             << "";
    QTest::newRow("noise bytes") << QByteArray("\xff\xfe\x00", 3) << false << 0.0 << ""
                                 << "";
    QTest::newRow("not finite") << QByteArray("nan") << false << 0.0 << ""
                                << "";
    QTest::newRow("out of float range") << QByteArray("1e99") << false << 0.0 << ""
                                        << "";
    // Noise on the line: a number followed by bytes no AEM line has, or a control character.
    QTest::newRow("number, tab, noise") << QByteArray("14.70\t\xff\xfe\x03") << false << 0.0 << ""
                                        << "";
    QTest::newRow("number with a control byte") << QByteArray("14.7\x01") << false << 0.0 << ""
                                                << "";
    QTest::newRow("infinity spelled out") << QByteArray("inf") << false << 0.0 << ""
                                          << "";
}

void TstAEMDataHandler::parsesTheFirstField()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(QString, raw);

    AEMDataHandler handler;
    handler.setAirFuelRatio();
    CJob job;
    bool ok = false;
    handler.onDataReceived(line, job, ok);

    QCOMPARE(ok, valid);
    // The names are written either way: the failure job of an unopened port carries them.
    QCOMPARE(job.ecuName, std::string("AEM"));
    QCOMPARE(job.jobName, std::string("AEM_AFR"));
    QVERIFY(job.lastExecTime > 0);
    if (!valid) {
        QCOMPARE(job.getResultCount(), 0);
        QCOMPARE(handler.rejectedLines(), quint64(1));
        return;
    }
    QCOMPARE(job.getResultCount(), 2);
    QCOMPARE(job.resultAt(0).name, std::string("AEM_AFR_VALUE"));
    QCOMPARE(job.resultAt(0).realValue, value);
    QCOMPARE(job.resultAt(0).text, text);
    QCOMPARE(job.resultAt(1).name, std::string("rawdata"));
    QCOMPARE(job.resultAt(1).displayName, std::string("rawdata"));
    QCOMPARE(job.resultAt(1).text, raw);
}

// The unit a reading is published in, and the value and unit each mixture setting shows it in.
void TstAEMDataHandler::unitAsTheDeviceSendsIt_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("gaugeShows"); // what the setup says the gauge's display is set to
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("lambda"); // shown under the lambda setting
    QTest::addColumn<double>("afr"); // shown under the air/fuel ratio setting (petrol, 14.7)

    using M = AEMDataHandler::Mixture;
    // Source: the inline UEGO's line, "1.110\tReady\tNo-errors\r" with 1.110 its lambda (AEM's
    // serial monitor as posted on forums.openecu.org, "Configuration for AEM Uego", 2011). The line
    // says lambda itself, whatever the setup says of a gauge's display.
    const double uego = double(1.110f);
    QTest::newRow("inline UEGO, setup says AFR")
        << QByteArray("1.110\tReady\tNo-errors") << int(M::AirFuelRatio) << "lambda" << uego
        << uego * 14.7;
    QTest::newRow("inline UEGO, setup says lambda")
        << QByteArray("1.110\tReady\tNo-errors") << int(M::Lambda) << "lambda" << uego
        << uego * 14.7;
    // Source: AEM 30-0300 X-Series UEGO gauge manual, serial output: "the currently selected
    // display mode (lambda or AFR) will dictate what is output", the value then CR LF, "14.7\r\n".
    const double afr = double(14.7f);
    QTest::newRow("X-Series in AFR mode")
        << QByteArray("14.7") << int(M::AirFuelRatio) << "AFR" << afr / 14.7 << afr;
    const double one = 1.0;
    QTest::newRow("X-Series in lambda mode")
        << QByteArray("1.00") << int(M::Lambda) << "lambda" << one << 14.7;
    // Source: the same manual: the output matches the legacy 30-4100/30-4110 gauge's, a bare value.
    const double rich = double(12.5f);
    QTest::newRow("legacy gauge, AFR")
        << QByteArray("12.50") << int(M::AirFuelRatio) << "AFR" << rich / 14.7 << rich;
}

void TstAEMDataHandler::unitAsTheDeviceSendsIt()
{
    QFETCH(QByteArray, line);
    QFETCH(int, gaugeShows);
    QFETCH(QString, unit);
    QFETCH(double, lambda);
    QFETCH(double, afr);

    AEMDataHandler handler;
    handler.setAirFuelRatio(AEMDataHandler::Mixture(gaugeShows));
    CJob job;
    bool ok = false;
    handler.onDataReceived(line, job, ok);
    QVERIFY(ok);
    QCOMPARE(QString::fromStdString(job.resultAt(0).unit), unit);

    const JobPtr published(new CJob(job));
    struct Setting
    {
        UnitSystem::Mixture mixture;
        double value;
        const char *unit;
    };
    for (const Setting &setting : {Setting{UnitSystem::Mixture::Lambda, lambda, "lambda"},
             Setting{UnitSystem::Mixture::AirFuelRatio, afr, "AFR"}}) {
        UnitSystem::Choice choice;
        choice.mixture = setting.mixture;
        const JobPtr shown = UnitSystem::shown(published, choice);
        const CJobResult &reading = shown->resultAt(0);
        QCOMPARE(reading.unit, std::string(setting.unit));
        QVERIFY2(qAbs(reading.realValue - setting.value) < 1e-6,
            qPrintable(QStringLiteral("%1 %2, expected %3")
                           .arg(reading.realValue, 0, 'f', 6)
                           .arg(QLatin1String(setting.unit))
                           .arg(setting.value, 0, 'f', 6)));
        // The text beside the number says the same number.
        QVERIFY(qAbs(reading.text.toDouble() - reading.realValue) < 1e-5);
    }
}

void TstAEMDataHandler::boostDevice()
{
    AEMDataHandler handler;
    handler.setBoost();
    QCOMPARE(handler.comSettings().baudRate, 9600);
    QCOMPARE(handler.comSettings().flowControl, QSerialPort::NoFlowControl);
    CJob job;
    bool ok = false;
    QByteArray line("1.25");
    handler.onDataReceived(line, job, ok);
    QVERIFY(ok);
    QCOMPARE(job.ecuName, std::string("AEM"));
    QCOMPARE(job.jobName, std::string("AEM_BOOST"));
    QCOMPARE(job.getResultCount(), 2);
    QCOMPARE(job.resultAt(0).name, std::string("AEM_BOOST"));
    QCOMPARE(job.resultAt(0).displayName, std::string("AEM Boost"));
    QCOMPARE(job.resultAt(0).typeText, std::string("real"));
    QCOMPARE(job.resultAt(1).name, std::string("rawdata"));
    QCOMPARE(job.resultAt(1).typeText, std::string("string"));
}

void TstAEMDataHandler::linesWithoutAReadingAreReportedOnceASecond()
{
    LogCapture log(QStringLiteral("qextrunnerthread"), log4cplus::DEBUG_LOG_LEVEL);
    AEMDataHandler handler;
    handler.setAirFuelRatio();
    for (int i = 0; i < 50; ++i) {
        CJob job;
        bool ok = false;
        QByteArray line("--");
        handler.onDataReceived(line, job, ok);
        QVERIFY(!ok);
    }
    QCOMPARE(handler.rejectedLines(), quint64(50));
    QCOMPARE(log.linesStartingWith(QStringLiteral("AEM_AFR: ")).size(), 1);
    QVERIFY(log.linesStartingWith(
                   QStringLiteral("AEM_AFR: 1 line(s) without a reading skipped, the last: '2d2d'"))
                .size()
        == 1);
}

void TstAEMDataHandler::noiseBecomesNoReading()
{
    // Line noise among a gauge's characters: lines cut at the carriage returns, as the reader hands
    // them over. A line with a byte the gauge never sends is no reading, even when it starts with a
    // number; every such line is counted.
    const QByteArray alphabet("0123456789.-\t\t\r\r\x07\xff", 18);
    QRandomGenerator random(59);
    QByteArray noise;
    for (int i = 0; i < 200000; ++i)
        noise.append(alphabet.at(int(random.bounded(quint32(alphabet.size())))));
    // The boost gauge's numbers are readings of any size: only the noise is left out.
    AEMDataHandler handler;
    handler.setBoost();
    int garbled = 0;
    int published = 0;
    for (QByteArray &line : noise.split('\r')) {
        const bool junk = line.contains('\x07') || line.contains('\xff');
        garbled += junk ? 1 : 0;
        CJob job;
        bool ok = false;
        handler.onDataReceived(line, job, ok);
        QVERIFY2(!(ok && junk), line.toHex().constData());
        published += ok ? 1 : 0;
    }
    QVERIFY(garbled > 1000);
    QVERIFY(published > 100); // lines of the gauge's form still are readings
    QVERIFY(handler.rejectedLines() >= quint64(garbled));
}

void TstAEMDataHandler::describingTheJobIsNoReject()
{
    // The job that reports a port failure carries the names; it is no line without a reading.
    LogCapture log(QStringLiteral("qextrunnerthread"), log4cplus::DEBUG_LOG_LEVEL);
    AEMDataHandler handler;
    handler.setBoost();
    CJob job;
    handler.describeJob(job);
    QCOMPARE(job.ecuName, std::string("AEM"));
    QCOMPARE(job.jobName, std::string("AEM_BOOST"));
    QCOMPARE(job.getResultCount(), 0);
    QCOMPARE(handler.rejectedLines(), quint64(0));
    QVERIFY(log.linesStartingWith(QStringLiteral("AEM_BOOST: ")).isEmpty());
}

// A wideband reading its unit cannot hold is the other unit's (the gauge's display set to what the
// setup does not say): it is never published under the setup's unit, and, as a line without a
// reading, counted and said at most once a second. Lambda between 0.3 and 3, AFR between 3 and 40;
// the boost gauge's numbers have no such bounds (vacuum reads below zero).
void TstAEMDataHandler::readingsTheSettingCannotHold_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("setting"); // -1: the boost gauge, else AEMDataHandler::Mixture
    QTest::addColumn<bool>("reading");
    QTest::addColumn<QString>("said"); // the start of the log line, when one is said

    const int afr = int(AEMDataHandler::Mixture::AirFuelRatio);
    const int lambda = int(AEMDataHandler::Mixture::Lambda);
    QTest::newRow("lambda 0.85 under AFR")
        << QByteArray("0.85") << afr << false << "AEM_AFR (0.85 AFR): 1 reading(s) impossible";
    QTest::newRow("AFR 14.7 under lambda") << QByteArray("14.70") << lambda << false
                                           << "AEM_AFR (14.7 lambda): 1 reading(s) impossible";
    QTest::newRow("0.00 under AFR")
        << QByteArray("0.00") << afr << false << "AEM_AFR (0 AFR): 1 reading(s) impossible";
    QTest::newRow("inline UEGO line with an AFR")
        << QByteArray("14.70\tReady\tNo-errors") << afr << false
        << "AEM_AFR (14.7 lambda): 1 reading(s) impossible";
    QTest::newRow("AFR 14.7 under AFR") << QByteArray("14.70") << afr << true << "";
    QTest::newRow("lambda 0.85 under lambda") << QByteArray("0.85") << lambda << true << "";
    QTest::newRow("E85 rich, 5.9 AFR") << QByteArray("5.90") << afr << true << "";
    QTest::newRow("boost vacuum") << QByteArray("-0.65") << -1 << true << "";
    QTest::newRow("boost 0.00") << QByteArray("0.00") << -1 << true << "";
}

void TstAEMDataHandler::readingsTheSettingCannotHold()
{
    QFETCH(QByteArray, line);
    QFETCH(int, setting);
    QFETCH(bool, reading);
    QFETCH(QString, said);
    LogCapture log(QStringLiteral("qextrunnerthread"), log4cplus::WARN_LOG_LEVEL);
    AEMDataHandler handler;
    if (setting < 0)
        handler.setBoost();
    else
        handler.setAirFuelRatio(AEMDataHandler::Mixture(setting));
    for (int i = 0; i < 50; ++i) {
        CJob job;
        bool ok = false;
        QByteArray copy = line;
        handler.onDataReceived(copy, job, ok);
        QCOMPARE(ok, reading);
        QCOMPARE(job.getResultCount(), reading ? 2 : 0);
    }
    QCOMPARE(handler.impossibleReadings(), quint64(reading ? 0 : 50));
    QCOMPARE(handler.rejectedLines(), quint64(0));
    if (reading) {
        QVERIFY(log.lines().isEmpty());
        return;
    }
    // The first is said at once, with the count; the others within the second are counted.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().at(0).startsWith(said), qPrintable(log.lines().at(0)));
}

QTEST_GUILESS_MAIN(TstAEMDataHandler)
#include "tst_aemdatahandler.moc"
