// The user's unit system: the one conversion table, under each choice, and the jobs a window is
// given, converted while the measured job stays as it was.

#include "core/unitsystem.h"

#include <QtTest>

#include <cmath>

using System = UnitSystem::System;
using Mixture = UnitSystem::Mixture;

// The checks work on three levels: single values through convert() and between(), a whole job
// through shown(), and the choice held by setCurrent(), which outlives a slot. Slots that need a
// given current choice set it themselves, and generationCountsChoices() measures a difference, so
// neither depends on what ran earlier. The other slots pass their choice as an argument.
class TstUnitSystem : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row
    // made there. Renaming one of a pair without the other leaves the test without its rows.
    void convert_data();
    void convert();
    void jobShownConvertedMeasuredKept();
    void asMeasuredIsTheSameJob();
    void between_data();
    void between();
    void generationCountsChoices();
    void deviceRatioConvertsItsMixture();
    void unitTextGoesWithItsValue_data();
    void unitTextGoesWithItsValue();
};

// A reading whose device states its fuel's ratio converts by it, not by the user's.
void TstUnitSystem::deviceRatioConvertsItsMixture()
{
    // The two ratios are far apart on purpose: 6.72 / 6.4 is 1.05, while the user's 14.7 would
    // give about 0.457, so the result tells which ratio was used.
    CJobResult afr;
    afr.format = CJobResult::FormatReal;
    afr.realValue = 6.72;
    afr.unit = "AFR";
    afr.stoichRatio = 6.4; // methanol
    UnitSystem::Choice lambda;
    lambda.mixture = Mixture::Lambda;
    lambda.stoichRatio = 14.7;
    const UnitSystem::Value shown = UnitSystem::convert(afr, lambda);
    QCOMPARE(shown.unit, QStringLiteral("lambda"));
    QVERIFY(std::abs(shown.value - 1.05) < 1e-9);
    // A stated ratio of zero means that the device gives none, and the user's ratio takes over:
    // 6.72 / 14.7 is about 0.457.
    afr.stoichRatio = 0.0;
    QVERIFY(std::abs(UnitSystem::convert(afr, lambda).value - 6.72 / 14.7) < 1e-9);
}

// The ECU's text of a value's unit ("STAT_X_EINH" beside "STAT_X_WERT") is shown with the unit
// its value is shown in: never "°C" beside a number in °F.
void TstUnitSystem::unitTextGoesWithItsValue_data()
{
    // The choice travels as an int, a type Qt Test columns take without a metatype declaration;
    // the test casts it back.
    QTest::addColumn<int>("system");
    QTest::addColumn<QByteArray>("valueUnit"); // the value's own unit; empty: it gives none
    QTest::addColumn<QString>("unitText");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<double>("shownValue");
    const int imperial = int(System::Imperial);
    const int metric = int(System::Metric);
    // Every row measures 90.0, set in the test itself: 90 * 9 / 5 + 32 is 194 °F, and 90 hPa *
    // 0.0145037738 is 1.305340 psi.
    QTest::newRow("°C beside °F") << imperial << QByteArray("°C") << "°C"
                                  << "°F" << 194.0;
    QTest::newRow("hPa beside psi") << imperial << QByteArray("hPa") << "hPa"
                                    << "psi" << 1.305340;
    // Without a unit on the value there is nothing to convert from. The number stays 90 even under
    // the imperial choice, so the text beside it stays true and is kept.
    QTest::newRow("value without a unit of its own") << imperial << QByteArray() << "°C"
                                                     << "°C" << 90.0;
    QTest::newRow("metric: nothing converts") << metric << QByteArray("°C") << "°C"
                                              << "°C" << 90.0;
    // The value's unit in another spelling the unit system knows names the converted unit too.
    QTest::newRow("degC beside °F") << imperial << QByteArray("°C") << "degC"
                                    << "°F" << 194.0;
    // A text that names no unit of the value's (another unit, or words the unit system does not
    // know) is left out beside a converted number, and stays beside one that is not converted.
    QTest::newRow("text of another unit") << imperial << QByteArray("°C") << "K"
                                          << "" << 194.0;
    // The text happens to name the unit shown after the conversion, yet it contradicts the value's
    // own °C. It is judged against the measured unit, not the shown one, and so is left out.
    QTest::newRow("text of a unit it is not") << imperial << QByteArray("°C") << "°F"
                                              << "" << 194.0;
    QTest::newRow("words beside a converted value")
        << imperial << QByteArray("hPa") << "Hektopascal"
        << "" << 1.305340;
    QTest::newRow("words beside a value kept") << metric << QByteArray("°C") << "Grad C"
                                               << "Grad C" << 90.0;
}

// Builds a job holding a unit text and its value, then checks the text twice: asked for directly
// with unitTextShown(), and as it comes out of shown() for the whole job. Both ways have to agree.
void TstUnitSystem::unitTextGoesWithItsValue()
{
    QFETCH(int, system);
    QFETCH(QByteArray, valueUnit);
    QFETCH(QString, unitText);
    QFETCH(QString, shownText);
    QFETCH(double, shownValue);
    CJob job("DME", "STATUS_MESSWERTE");
    CJobResult value;
    value.name = "STAT_OEL_WERT";
    value.format = CJobResult::FormatReal;
    value.realValue = 90.0;
    value.unit = valueUnit.toStdString();
    CJobResult unit;
    unit.name = "STAT_OEL_EINH";
    unit.format = CJobResult::FormatText;
    unit.text = unitText;
    // The text goes in ahead of its value, so it is result 0 and the value result 1 in the checks
    // below. The two belong together by name: the same start, with _EINH on one and _WERT on the
    // other.
    job.addResult(unit);
    job.addResult(value);
    UnitSystem::Choice choice;
    choice.system = System(system);
    QCOMPARE(UnitSystem::unitTextShown(job, job.resultAt(0), choice), shownText);
    const JobPtr shown = UnitSystem::shown(JobPtr::create(job), choice);
    QCOMPARE(shown->resultAt(0).text, shownText);
    // The expected numbers are rounded to six decimals, so an exact comparison would fail on the
    // psi rows.
    QVERIFY2(std::abs(shown->resultAt(1).realValue - shownValue) < 1e-5,
        qPrintable(QString::number(shown->resultAt(1).realValue)));
}

// System and mixture are separate choices, so each row states both. Most rows change one and hold
// the other at as measured, which shows that neither drags the other along.
void TstUnitSystem::convert_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("mixture");
    QTest::addColumn<double>("stoich");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("shownUnit");

    const int metric = int(System::Metric);
    const int imperial = int(System::Imperial);
    const int measured = int(System::AsMeasured);
    const int keepMixture = int(Mixture::AsMeasured);
    const QString degC = QStringLiteral("\u00B0C");
    const QString degF = QStringLiteral("\u00B0F");
    QTest::newRow("km/h to mph") << imperial << keepMixture << 14.7 << 100.0 << "km/h" << 62.137119
                                 << "mph";
    QTest::newRow("mph to km/h") << metric << keepMixture << 14.7 << 62.137119 << "mph" << 100.0
                                 << "km/h";
    QTest::newRow("°C to °F") << imperial << keepMixture << 14.7 << 90.0 << degC << 194.0 << degF;
    // Here the two scales meet: -40 * 9 / 5 + 32 is -40. The number does not change but the unit
    // does, so the value still has to be reported as converted.
    QTest::newRow("-40 °C is -40 °F")
        << imperial << keepMixture << 14.7 << -40.0 << degC << -40.0 << degF;
    // The plain spelling is accepted on input, while the result carries the degree sign. Zero
    // leaves only the offset of 32 to be seen.
    QTest::newRow("degC to °F") << imperial << keepMixture << 14.7 << 0.0 << "degC" << 32.0 << degF;
    QTest::newRow("°F to °C") << metric << keepMixture << 14.7 << 212.0 << degF << 100.0 << degC;
    QTest::newRow("hPa to psi") << imperial << keepMixture << 14.7 << 1013.25 << "hPa" << 14.695949
                                << "psi";
    QTest::newRow("bar to psi") << imperial << keepMixture << 14.7 << 1.0 << "bar" << 14.503774
                                << "psi";
    // 100 kPa is 1 bar, so this row has to give the same psi as the one before it.
    QTest::newRow("kPa to psi") << imperial << keepMixture << 14.7 << 100.0 << "kPa" << 14.503774
                                << "psi";
    // Psi always goes to bar under metric here, so a pressure that began as hPa does not return to
    // hPa by switching back. Restating in a chosen unit is the job of between().
    QTest::newRow("psi to bar") << metric << keepMixture << 14.7 << 14.503774 << "psi" << 1.0
                                << "bar";
    QTest::newRow("l to gal") << imperial << keepMixture << 14.7 << 3.785411784 << "l" << 1.0
                              << "gal";
    QTest::newRow("gal to l") << metric << keepMixture << 14.7 << 1.0 << "gal" << 3.785412 << "l";
    // A unit that already belongs to the chosen system is left alone: hPa is not turned into bar,
    // although psi would be.
    QTest::newRow("metric stays metric")
        << metric << keepMixture << 14.7 << 1013.0 << "hPa" << 1013.0 << "hPa";
    QTest::newRow("imperial stays imperial")
        << imperial << keepMixture << 14.7 << 5.0 << "psi" << 5.0 << "psi";
    // A unit the table does not know passes through with number and unit unchanged, rather than
    // failing.
    QTest::newRow("unknown unit") << imperial << keepMixture << 14.7 << 800.0 << "1/min" << 800.0
                                  << "1/min";
    QTest::newRow("as measured") << measured << keepMixture << 14.7 << 100.0 << "km/h" << 100.0
                                 << "km/h";
    // The system is as measured, so the mixture choice alone causes the change: 0.795 * 14.7 is
    // 11.6865. The capital letter in the unit must not prevent the match.
    QTest::newRow("lambda to petrol AFR")
        << measured << int(Mixture::AirFuelRatio) << 14.7 << 0.795 << "Lambda" << 11.6865 << "AFR";
    // At lambda 1.0 the AFR is the ratio itself, so a converter with a fixed 14.7 would fail here.
    QTest::newRow("lambda to E85 AFR")
        << measured << int(Mixture::AirFuelRatio) << 9.765 << 1.0 << "lambda" << 9.765 << "AFR";
    // The other direction divides: 16.17 / 14.7 is 1.1.
    QTest::newRow("AFR to lambda")
        << measured << int(Mixture::Lambda) << 14.7 << 16.17 << "AFR" << 1.1 << "lambda";
    // The imperial choice does not touch a mixture reading; only the mixture setting may.
    QTest::newRow("mixture kept as measured")
        << imperial << keepMixture << 14.7 << 14.7 << "AFR" << 14.7 << "AFR";
    // Pressures of gauges in units of neither system (PLX): restated under either.
    QTest::newRow("inHg to kPa") << metric << keepMixture << 14.7 << 29.92 << "inHg" << 101.320749
                                 << "kPa";
    QTest::newRow("inHg to psi") << imperial << keepMixture << 14.7 << 29.92 << "inHg" << 14.695332
                                 << "psi";
    // A second spelling of inHg with a capital G, which has to give the same result as the row
    // above.
    QTest::newRow("Innovate's inHG")
        << imperial << keepMixture << 14.7 << 29.92 << "inHG" << 14.695332 << "psi";
    // The expected value is 760 * 0.133322387, not a round 101.325. The two differ by 1.4e-5, just
    // above the test's tolerance, so the factor has to be that exact.
    QTest::newRow("mmHg to kPa") << metric << keepMixture << 14.7 << 760.0 << "mmHg" << 101.325014
                                 << "kPa";
    // The metric target depends on the unit measured: kg/cm² goes to bar, while the mercury
    // columns above go to kPa.
    QTest::newRow("kg/cm² to bar")
        << metric << keepMixture << 14.7 << 1.0 << "kg/cm²" << 0.980665 << "bar";
    // Spelled without the superscript; 0.980665 bar * 14.503774 is 14.223343 psi.
    QTest::newRow("kg/cm2 to psi")
        << imperial << keepMixture << 14.7 << 1.0 << "kg/cm2" << 14.223343 << "psi";
}

// Checks number, unit and the converted flag of one row. The unit is compared first, so a wrong
// target unit is reported as such and not as a wrong number.
void TstUnitSystem::convert()
{
    QFETCH(int, system);
    QFETCH(int, mixture);
    QFETCH(double, stoich);
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(double, shown);
    QFETCH(QString, shownUnit);
    UnitSystem::Choice choice;
    choice.system = System(system);
    choice.mixture = Mixture(mixture);
    choice.stoichRatio = stoich;
    const UnitSystem::Value out = UnitSystem::convert(value, unit, choice);
    QCOMPARE(out.unit, shownUnit);
    QVERIFY2(std::abs(out.value - shown) < 1e-5,
        qPrintable(QStringLiteral("%1 %2").arg(out.value, 0, 'f', 8).arg(out.unit)));
    // The flag has to be set exactly when the unit changes, not when the number does; the row at
    // -40 degrees depends on this.
    QCOMPARE(out.converted, shownUnit != unit);
}

// The job holds a number and a text under the same unit, so the format alone decides which of them
// is converted.
void TstUnitSystem::jobShownConvertedMeasuredKept()
{
    CJob job("DME", "STATUS");
    CJobResult speed;
    speed.name = "SPEED";
    speed.format = CJobResult::FormatWord;
    speed.wordValue = 100;
    speed.text = QStringLiteral("100");
    speed.unit = "km/h";
    CJobResult status;
    status.name = "JOB_STATUS";
    status.format = CJobResult::FormatText;
    status.text = QStringLiteral("OKAY");
    status.unit = "km/h"; // a text is never converted, whatever unit it carries
    job.addResult(speed);
    job.addResult(status);
    const JobPtr measured = JobPtr::create(job);

    UnitSystem::Choice imperial;
    imperial.system = System::Imperial;
    const JobPtr shown = UnitSystem::shown(measured, imperial);
    // A conversion has to yield another job object, since the measured one is shared and must keep
    // its values.
    QVERIFY(shown != measured);
    QCOMPARE(shown->resultAt(0).unit, std::string("mph"));
    // The text is written anew from the converted number; leaving the old "100" would put it
    // beside mph.
    QCOMPARE(shown->resultAt(0).text, QStringLiteral("62.137119"));
    // The word becomes a real, because 62.137119 does not fit a 16-bit integer.
    QCOMPARE(shown->resultAt(0).format, int(CJobResult::FormatReal));
    QCOMPARE(shown->resultAt(1).text, QStringLiteral("OKAY"));
    // What logs and the database get is untouched.
    QCOMPARE(measured->resultAt(0).unit, std::string("km/h"));
    QCOMPARE(measured->resultAt(0).wordValue, quint16(100));
}

// Compares the pointers, not the contents: with nothing to convert, shown() hands back the job it
// was given instead of a copy.
void TstUnitSystem::asMeasuredIsTheSameJob()
{
    const JobPtr measured = JobPtr::create(CJob("DME", "STATUS"));
    QCOMPARE(UnitSystem::shown(measured, UnitSystem::Choice()), measured);
    // The call without a choice uses the current one, so that is set to the default first.
    UnitSystem::setCurrent(UnitSystem::Choice());
    QCOMPARE(UnitSystem::shown(measured), measured);
}

// Values held in one unit restated in another: what a window open during a switch does with
// what it drew. Every pair agrees with the converter's own direction.
void TstUnitSystem::between_data()
{
    // The ratio matters only to the mixture rows. Where known is false, expected is a filler the
    // test does not look at.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("known");
    QTest::addColumn<double>("expected");

    const QString degC = QStringLiteral("°C");
    const QString degF = QStringLiteral("°F");
    QTest::newRow("same unit") << "hPa"
                               << "hPa" << 14.7 << 1000.0 << true << 1000.0;
    QTest::newRow("hPa to psi") << "hPa"
                                << "psi" << 14.7 << 1000.0 << true << 14.503774;
    // convert() takes psi to bar under metric, so only between() can bring a value back to the hPa
    // it was drawn in.
    QTest::newRow("psi to hPa") << "psi"
                                << "hPa" << 14.7 << 14.503774 << true << 1000.0;
    // Both units are metric; the change is one of scale only, 1871 / 1000.
    QTest::newRow("mbar to bar") << "mbar"
                                 << "bar" << 14.7 << 1871.0 << true << 1.871;
    QTest::newRow("°C to °F") << degC << degF << 14.7 << 88.9 << true << 192.02;
    QTest::newRow("°F to °C") << degF << degC << 14.7 << 192.02 << true << 88.9;
    QTest::newRow("degC to °F") << "degC" << degF << 14.7 << -40.0 << true << -40.0;
    QTest::newRow("km/h to mph") << "km/h"
                                 << "mph" << 14.7 << 60.0 << true << 37.282272;
    QTest::newRow("l to gal") << "l"
                              << "gal" << 14.7 << 3.785411784 << true << 1.0;
    QTest::newRow("lambda to AFR") << "lambda"
                                   << "AFR" << 14.7 << 1.0 << true << 14.7;
    QTest::newRow("AFR to lambda, E85") << "AFR"
                                        << "lambda" << 9.8 << 9.8 << true << 1.0;
    // A pressure and a temperature have no conversion between them, and this is reported instead
    // of a number.
    QTest::newRow("hPa is no °F") << "hPa" << degF << 14.7 << 1000.0 << false << 0.0;
    // Neither name is in the table, so the pair is unknown even though a reader would take both
    // for the same thing.
    QTest::newRow("unknown unit") << "1/min"
                                  << "rpm" << 14.7 << 800.0 << false << 0.0;
    // With a ratio of zero the mixture pair counts as unknown; multiplying by it would show every
    // reading as 0.
    QTest::newRow("no fuel ratio") << "lambda"
                                   << "AFR" << 0.0 << 1.0 << false << 0.0;
}

// apply() is used only when the pair is known. The tolerance grows with the value: 14.503774 psi
// is itself rounded and comes back about 1.6e-5 hPa away from 1000, more than the fixed 1e-5
// allows, while the sum of both parts allows 1.1e-4.
void TstUnitSystem::between()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(double, ratio);
    QFETCH(double, value);
    QFETCH(bool, known);
    QFETCH(double, expected);
    const UnitSystem::Linear linear = UnitSystem::between(from, to, ratio);
    QCOMPARE(linear.known, known);
    if (known)
        QVERIFY2(std::abs(linear.apply(value) - expected) < 1e-5 + 1e-7 * std::abs(expected),
            qPrintable(QString::number(linear.apply(value), 'f', 6)));
}

// The count is compared with its value at the start, since earlier slots may have set a choice
// too. Going to imperial and back adds two: returning to an earlier choice does not bring back its
// number, so whoever remembers a number can tell that a switch took place. The second call also
// leaves the default in force.
void TstUnitSystem::generationCountsChoices()
{
    const quint64 before = UnitSystem::generation();
    UnitSystem::Choice imperial;
    imperial.system = System::Imperial;
    UnitSystem::setCurrent(imperial);
    UnitSystem::setCurrent(UnitSystem::Choice());
    QCOMPARE(UnitSystem::generation(), before + 2);
}

// Runs with a QCoreApplication and no display. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstUnitSystem)
#include "tst_unitsystem.moc"
