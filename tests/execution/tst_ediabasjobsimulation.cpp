// Simulated job results: the groups per ECU and job name, the record rules between rows, the
// shared sine and pedal state, and the call counter, with a scripted random source.

#include "core/cjob.h"
#include "execution/ediabasjobsimulation.h"

#include <QDateTime>
#include <QtTest>
#include <cmath>

namespace {
// A random source that replays a fixed value, or a sequence when given several.
EdiabasJobSimulation::RandomSource fixed(QList<int> values)
{
    // The position lives behind a shared pointer because the returned lambda may be copied: copies
    // then advance one common position instead of each replaying from the start. The index wraps,
    // so {32767, 0} yields 32767, 0, 32767 and so on. The list must not be empty, since the
    // remainder is taken by its size.
    auto state = std::make_shared<std::pair<QList<int>, int>>(std::move(values), 0);
    return [state]() {
        const int v = state->first.at(state->second % state->first.size());
        ++state->second;
        return v;
    };
}

// Puts one job through the simulation and returns it with its results filled in. The virtual name
// is set before simulate() because the MW_SELECT_LESEN rows depend on it. Each call also moves the
// simulation's call counter, so the order of run() calls within a test matters.
CJob run(
    EdiabasJobSimulation &sim, const char *ecu, const char *jobName, const char *virtualName = "")
{
    CJob job(ecu, jobName);
    job.virtualName = virtualName;
    sim.simulate(job);
    return job;
}

// Keeps row order and repeated names, so a comparison also pins the sequence of rows, and
// manyResults can count how often JOB_STATUS occurs.
QStringList namesOf(const CJob &job)
{
    QStringList names;
    for (const CJobResult &r : job.results)
        names << QString::fromStdString(r.name);
    return names;
}

// Builds the text expected beside a real value: exponent form with six decimals, so 123 becomes
// 1.230000E+02.
QString e(double v)
{
    return QString::asprintf("%E", v);
}
} // namespace

// Tests build their own simulation, so the call counter starts at zero in each, and mostly replace
// the random source so that exact values can be compared. The sine phase and pedal counter are
// static and outlive an instance.
class TstEdiabasJobSimulation : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot before every test function. Without it, the sine and pedal tests
    // would start from wherever earlier tests had left the shared state.
    void init() { EdiabasJobSimulation::resetSharedState(); }

    void externalSourceGetsNothing();
    void unknownJobGroup_data();
    void unknownJobGroup();
    void manyResults();
    void changingResultsFollowCallCounter();
    void mwSelectLesenNeedsVirtualName();
    void ecuGroupThenJobGroup();
    void ecuNamesCompareExactly();
    void statusIntBounds();
    void statusLmmAndTwoInteger();
    void randomResultRange();
    void mwSelectLesenNorm();
    void sineTravels();
    void pedalSquareWave();
    void msv70BinaryBlock();
    void gs19dRecordCarriesValues();
    void defaultGeneratorStaysInRange();
};

// An ECU claimed by the external-source check gets its execution time stamped but no rows, and its
// call does not count. The stamp starts at 1 so that an untouched value would fail the comparison
// with the current time. The job for OTHER then shows that the counter does move for an ECU the
// check rejects.
void TstEdiabasJobSimulation::externalSourceGetsNothing()
{
    EdiabasJobSimulation sim;
    sim.setExternalSourceCheck([](const std::string &ecu) { return ecu == "EXT"; });
    CJob job("EXT", "STATUS_INT");
    job.lastExecTime = 1;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    sim.simulate(job);
    QVERIFY(job.lastExecTime >= before);
    QCOMPARE(job.getResultCount(), 0);
    QCOMPARE(sim.callCounter(), 0);
    run(sim, "OTHER", "STATUS_INT");
    QCOMPARE(sim.callCounter(), 1);
}

// Job names are matched with case, so status_int lands in the same fallback group as a name that
// is not known at all, and so does an empty name.
void TstEdiabasJobSimulation::unknownJobGroup_data()
{
    QTest::addColumn<QByteArray>("jobName");
    QTest::newRow("other name") << QByteArray("STATUS_WHATEVER");
    QTest::newRow("lower-case known name") << QByteArray("status_int");
    QTest::newRow("empty name") << QByteArray();
}

void TstEdiabasJobSimulation::unknownJobGroup()
{
    QFETCH(QByteArray, jobName);
    EdiabasJobSimulation sim;
    // The raw 523 must come out as 123, as a remainder by 200 would give, so a value passed on
    // unreduced would fail.
    sim.setRandomSource(fixed({523}));
    CJob job = run(sim, "ANY", jobName.constData());
    QCOMPARE(
        namesOf(job), QStringList({"STATUS_UNKNOWN_WERT", "JOB_STATUS", "STATUS_UNKNOWN_EINH"}));
    QCOMPARE(job.displayName, std::string("Unknown"));
    QCOMPARE(job.resultAt(0).realValue, 123.0);
    QCOMPARE(job.resultAt(0).text, QString("1.230000E+02"));
    QCOMPARE(job.resultAt(0).typeText, std::string("real"));
    QCOMPARE(job.resultAt(0).format, 8);
    // Each row of this group starts a fresh record.
    QCOMPARE(job.resultAt(1).text, QString("OKAY"));
    // Had this row continued the first one, 123.0 and format 8 would show up here instead.
    QCOMPARE(job.resultAt(1).realValue, 0.0);
    QCOMPARE(job.resultAt(1).format, 6);
    QCOMPARE(job.resultAt(2).text, QString("kg/h"));
    QCOMPARE(job.resultAt(2).typeText, std::string("string"));
    for (const CJobResult &r : job.results) {
        QVERIFY(r.unit.empty());
        QVERIFY(r.displayName.empty());
    }
}

void TstEdiabasJobSimulation::manyResults()
{
    EdiabasJobSimulation sim;
    // 200 passes of three rows make 600, so pass 199 starts at row 597. With one draw per pass,
    // even passes get 32767, scaled to 1.0, and odd passes get 0, which is why row 1 expects 1.0
    // and row 598 expects 0.0.
    sim.setRandomSource(fixed({32767, 0}));
    CJob job = run(sim, "ANY", "TEST_MANY_RESULTS");
    QCOMPARE(job.getResultCount(), 600);
    QCOMPARE(namesOf(job).count("JOB_STATUS"), 200);
    QCOMPARE(job.resultAt(0).name, std::string("STAT_InjCtl_qSetUnBal_EINH_0"));
    QCOMPARE(job.resultAt(0).text, QString("mg/hub"));
    QCOMPARE(job.resultAt(0).comment, std::string());
    QCOMPARE(job.resultAt(1).name, std::string("STAT_InjCtl_qSetUnBal_WERT_0"));
    QCOMPARE(job.resultAt(1).comment, std::string("qsetunlab_comment"));
    QCOMPARE(job.resultAt(1).realValue, 1.0);
    // JOB_STATUS continues the pass's record: its comment and value stay.
    QCOMPARE(job.resultAt(2).comment, std::string("qsetunlab_comment"));
    QCOMPARE(job.resultAt(2).realValue, 1.0);
    QCOMPARE(job.resultAt(2).text, QString("OKAY"));
    QCOMPARE(job.resultAt(597).name, std::string("STAT_InjCtl_qSetUnBal_EINH_199"));
    QCOMPARE(job.resultAt(598).name, std::string("STAT_InjCtl_qSetUnBal_WERT_199"));
    QCOMPARE(job.resultAt(598).realValue, 0.0);
    QCOMPARE(job.resultAt(597).comment, std::string()); // a new pass starts a new record
    QVERIFY(job.displayName.empty());
}

// The answer depends on how many jobs this simulation has already handled: with none or ten behind
// it the job reports ERROR_ARGUMENT alone, with one behind it the full rows.
void TstEdiabasJobSimulation::changingResultsFollowCallCounter()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({100}));
    CJob first = run(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS");
    QCOMPARE(namesOf(first), QStringList({"JOB_STATUS"}));
    QCOMPARE(first.resultAt(0).text, QString("ERROR_ARGUMENT"));

    CJob second = run(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS");
    QCOMPARE(namesOf(second),
        QStringList({"STAT_InjCtl_qSetUnBal_EINH", "STAT_InjCtl_qSetUnBal_WERT", "JOB_STATUS"}));
    QCOMPARE(second.resultAt(2).text, QString("OKAY"));

    // Two calls are done, and these eight bring the counter to 10. They use another job name on
    // purpose: the counter belongs to the simulation, not to a job. The next call is therefore the
    // eleventh, made with ten completed.
    for (int i = 2; i < 10; ++i)
        run(sim, "ANY", "OTHER");
    QCOMPARE(sim.callCounter(), 10);
    CJob tenth = run(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS");
    QCOMPARE(namesOf(tenth), QStringList({"JOB_STATUS"}));
    QCOMPARE(tenth.resultAt(0).text, QString("ERROR_ARGUMENT"));
}

// Without a virtual name this job group adds no rows, not even JOB_STATUS. BMS43DS0 still returns
// 80, because those rows come from the ECU group, which does not need the name.
void TstEdiabasJobSimulation::mwSelectLesenNeedsVirtualName()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({16384}));
    QCOMPARE(run(sim, "ANY", "MW_SELECT_LESEN").getResultCount(), 0);
    QCOMPARE(run(sim, "BMS43DS0", "MW_SELECT_LESEN").getResultCount(), 80);

    CJob job = run(sim, "ANY", "MW_SELECT_LESEN", "MY_VIEW");
    QCOMPARE(namesOf(job),
        QStringList({"STAT_InjCtl_qSetUnBal_EINH", "STAT_BPSCD_POUTVAL_WERT",
            "STAT_INJCTL_QSETUNBAL_WERT", "STAT_INJVLV_QFBCCYL[5]_WERT", "JOB_STATUS"}));
    // The same raw 16384 is checked at two scales: unchanged in this row, and divided by 32767 in
    // the next, giving about 0.50002.
    QCOMPARE(job.resultAt(1).realValue, 16384.0);
    QCOMPARE(job.resultAt(2).realValue, 16384.0 / 32767.0);
    QVERIFY(job.displayName.empty());
}

// Rows of the ECU group come first, here seven, followed by the three of the job group. Later
// index checks rely on that order.
void TstEdiabasJobSimulation::ecuGroupThenJobGroup()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({7}));
    CJob job = run(sim, "D73N57C0", "STATUS_LMM");
    QCOMPARE(namesOf(job),
        QStringList({"STAT_LADELUFTTEMPERATUR_WERT", "STAT_LADELUFTTEMPERATUR_EINH",
            "STAT_FAHRZEUGBESCHLEUNIGUNG_WERT", "STAT_FAHRZEUGBESCHLEUNIGUNG_EINH",
            "STAT_GESCHWINDIGKEIT_WERT", "STAT_LAMBDA_WERT", "STAT_FAHRERWUNSCH_PEDAL_WERT",
            "STATUS_LMM_WERT", "STATUS_LMM_EINH", "JOB_STATUS"}));
    // The product is formed in double and then narrowed to float, and the expectation repeats both
    // steps. QCOMPARE allows doubles only a tiny relative difference, so comparing with the
    // unnarrowed 696.37918 would fail.
    QCOMPARE(job.resultAt(0).realValue, double(float(7 * 99.48274)));
    QCOMPARE(job.resultAt(1).typeText, std::string("text"));
    // This unit row starts from a fresh record, so its value is 0, unlike the unit row of
    // STATUS_LMM further down.
    QCOMPARE(job.resultAt(1).realValue, 0.0);
    QCOMPARE(job.resultAt(1).text, QString("mbar"));
    QCOMPARE(job.resultAt(4).realValue, double(float(7 * 0.68274)));
    QCOMPARE(job.resultAt(7).realValue, double(float(7 * 3.1415963456)));
    QCOMPARE(job.resultAt(8).realValue, job.resultAt(7).realValue); // the unit row keeps the value
    QCOMPARE(job.resultAt(8).text, QString("[kg/h]"));

    CJob bms = run(sim, "BMS46DS0", "STATUS_INT");
    // Ten ECU rows plus three STATUS_INT rows; indexes 9 and 10 straddle the seam between the
    // groups.
    QCOMPARE(bms.getResultCount(), 13);
    QCOMPARE(bms.resultAt(9).name, std::string("STAT_VALUE2_9_WERT"));
    QCOMPARE(bms.resultAt(10).name, std::string("STATUS_INT_WERT"));
}

// A different case or a trailing space makes the ECU unknown, leaving just the three rows of the
// unknown-job group. The exact name puts its 80 rows in front of them, giving 83.
void TstEdiabasJobSimulation::ecuNamesCompareExactly()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({1}));
    QCOMPARE(run(sim, "bms43ds0", "X").getResultCount(), 3);
    QCOMPARE(run(sim, "BMS43DS0 ", "X").getResultCount(), 3);
    CJob job = run(sim, "BMS43DS0", "X");
    QCOMPARE(job.getResultCount(), 83);
    QCOMPARE(job.resultAt(0).name, std::string("STAT_VALUE1_0_WERT"));
    QCOMPARE(job.resultAt(79).name, std::string("STAT_VALUE1_79_WERT"));
}

// Raw 0 and 19 reach the two ends of the range: 0 becomes -10, times 0.48274 is -4.8274, and 19
// becomes 9, giving 4.34466. The range is thus not symmetric around zero.
void TstEdiabasJobSimulation::statusIntBounds()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({0}));
    CJob low = run(sim, "ANY", "STATUS_INT");
    QCOMPARE(namesOf(low), QStringList({"STATUS_INT_WERT", "STATUS_INT_EINH", "JOB_STATUS"}));
    QCOMPARE(low.resultAt(0).realValue, double(float(-10 * 0.48274)));
    // The tolerance covers the rounding of the stored value to float, which is below 1e-6 at this
    // size.
    QVERIFY(qAbs(low.resultAt(0).realValue + 4.8274) < 1e-6);
    QCOMPARE(low.resultAt(1).text, QString("[1]"));
    QCOMPARE(low.resultAt(1).format, 6);
    QCOMPARE(low.resultAt(1).typeText, std::string("string"));

    sim.setRandomSource(fixed({19}));
    CJob high = run(sim, "ANY", "STATUS_INT");
    QVERIFY(qAbs(high.resultAt(0).realValue - 4.34466) < 1e-6);
    QCOMPARE(high.resultAt(0).text, e(high.resultAt(0).realValue));
}

void TstEdiabasJobSimulation::statusLmmAndTwoInteger()
{
    EdiabasJobSimulation sim;
    // The draws are used in row order: 95 becomes 5 for INT1, and 32767 becomes 1.0 for INT2.
    // Despite the integer type, the text keeps the exponent form.
    sim.setRandomSource(fixed({95, 32767}));
    CJob job = run(sim, "ANY", "TEST_TWO_INTEGER");
    QCOMPARE(namesOf(job), QStringList({"INT1", "INT2", "JOB_STATUS"}));
    QCOMPARE(job.resultAt(0).realValue, 5.0);
    QCOMPARE(job.resultAt(0).typeText, std::string("integer"));
    QCOMPARE(job.resultAt(0).format, 8);
    QCOMPARE(job.resultAt(1).realValue, 1.0);
    QCOMPARE(job.resultAt(1).text, QString("1.000000E+00"));
}

// Calls the scaling helper directly, without a job. Raw 0 must give exactly 0 and raw 32767
// exactly the limit passed in, so both ends of the range are inclusive.
void TstEdiabasJobSimulation::randomResultRange()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({0, 32767}));
    const CJobResult zero = sim.randomResult("A", 200);
    QCOMPARE(zero.realValue, 0.0);
    QCOMPARE(zero.text, QString("0.000000E+00"));
    const CJobResult top = sim.randomResult("B", 1300);
    QCOMPARE(top.realValue, 1300.0);
    QCOMPARE(top.text, QString("1.300000E+03"));
    QCOMPARE(top.name, std::string("B"));
    QCOMPARE(top.typeText, std::string("real"));
    QCOMPARE(top.format, 8);
}

void TstEdiabasJobSimulation::mwSelectLesenNorm()
{
    EdiabasJobSimulation sim;
    // With the largest raw value each scaled row shows its own upper limit, so 5000, 32 and 20
    // below are the limits themselves. Unlike MW_SELECT_LESEN, this job delivers rows without a
    // virtual name.
    sim.setRandomSource(fixed({32767}));
    CJob job = run(sim, "ANY", "MW_SELECT_LESEN_NORM");
    QCOMPARE(job.getResultCount(), 12);
    QCOMPARE(job.resultAt(0).name, std::string("BINARY_DATA"));
    QCOMPARE(job.resultAt(0).format, 7);
    QCOMPARE(job.resultAt(0).text, QString("0011223344556677889900"));
    QCOMPARE(job.resultAt(1).name, std::string("STAT_ENG_NAVRG_WERT"));
    QCOMPARE(job.resultAt(1).realValue, 5000.0);
    QCOMPARE(job.resultAt(7).name, std::string("STAT_LSU_RLMBD[0]_WERT"));
    QCOMPARE(job.resultAt(7).realValue, 32.0);
    QCOMPARE(job.resultAt(11).name, std::string("STAT_INJCRV_PHIMI1DES_WERT"));
    QCOMPARE(job.resultAt(11).realValue, 20.0);
    QVERIFY(!namesOf(job).contains("JOB_STATUS"));
}

// Two instances take turns, so the expected curve only fits if both advance one phase. No virtual
// name is given, so the job group adds nothing and exactly the ten sine rows remain.
void TstEdiabasJobSimulation::sineTravels()
{
    EdiabasJobSimulation sim;
    EdiabasJobSimulation other; // the phase is shared by every instance
    for (int n = 0; n < 5; ++n) {
        CJob job = run(n % 2 ? other : sim, "BMS46DS1", "MW_SELECT_LESEN");
        QCOMPARE(job.getResultCount(), 10);
        for (int i = 0; i < 10; ++i) {
            const CJobResult &r = job.resultAt(i);
            QCOMPARE(r.name, QStringLiteral("STAT_SIN%1_WERT").arg(i).toStdString());
            // The phase grows by 0.01 per row and each pass has ten rows, so row i of pass n has
            // seen 10 * n + i steps. For n = 2 and i = 3 that is sin(0.42 + 0.23) = sin(0.65). The
            // tolerance absorbs the error of adding up floats.
            QVERIFY(qAbs(r.realValue - std::sin(0.14 * i + 0.01 * (10 * n + i))) < 1e-5);
            QCOMPARE(r.text, e(r.realValue));
        }
    }
    // Five passes of ten rows make 50 steps of 0.01.
    QVERIFY(qAbs(EdiabasJobSimulation::sinePhase() - 0.5f) < 1e-5f);
}

// The pedal reads 0 for the first 100 jobs, 1 for the next 100, then 0 again. Running 210 jobs
// covers both edges, at 100 and at 200. The counter itself is not wrapped at 200, as the 210 below
// shows.
void TstEdiabasJobSimulation::pedalSquareWave()
{
    EdiabasJobSimulation sim;
    for (int n = 0; n < 210; ++n) {
        CJob job = run(sim, "D73N57C0", "STATUS_INT");
        const CJobResult &pedal = job.resultAt(6);
        QCOMPARE(pedal.name, std::string("STAT_FAHRERWUNSCH_PEDAL_WERT"));
        QCOMPARE(pedal.realValue, (n >= 100 && n < 200) ? 1.0 : 0.0);
        QCOMPARE(pedal.text, e(pedal.realValue));
    }
    QCOMPARE(EdiabasJobSimulation::pedalCounter(), 210);
    EdiabasJobSimulation::resetSharedState();
    QCOMPARE(EdiabasJobSimulation::pedalCounter(), 0);
}

void TstEdiabasJobSimulation::msv70BinaryBlock()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({3}));
    CJob job = run(sim, "MSV70", "STATUS_INT");
    QCOMPARE(job.resultAt(0).name, std::string("STAT_MoFVSS_a_WERT"));
    QCOMPARE(job.resultAt(1).name, std::string("STAT_MoFVSS_a_EINH"));
    QCOMPARE(job.resultAt(1).typeText, std::string("real"));
    QCOMPARE(job.resultAt(1).format, 6);
    QCOMPARE(job.resultAt(1).text, QString("m^s2"));
    // The unit row continues the record of the value row, so number and type "real" stay while
    // text and format change.
    QCOMPARE(job.resultAt(1).realValue, job.resultAt(0).realValue);
    const CJobResult &daten = job.resultAt(2);
    QCOMPARE(daten.name, std::string("DATEN"));
    QCOMPARE(daten.typeText, std::string("binary"));
    QCOMPARE(daten.format, 7);
    QCOMPARE(daten.text.size(), 128);
    // Eight leading digits and 120 zeros make up the 128 characters checked above.
    QCOMPARE(daten.text, QString("6D5E7332") + QString(120, QLatin1Char('0')));
    QCOMPARE(job.resultAt(3).name, std::string("STATUS_INT_WERT"));
}

void TstEdiabasJobSimulation::gs19dRecordCarriesValues()
{
    EdiabasJobSimulation sim;
    sim.setRandomSource(fixed({4}));
    CJob job = run(sim, "GS19D", "STATUS_INT");
    // Only the first four names are compared, since further rows follow them.
    QCOMPARE(namesOf(job).mid(0, 4),
        QStringList({"DATEN", "ANZAHL", "STAT_GESCHWINDIGKEIT_WERT", "STAT_MoFVSS_vAccMon_WERT"}));
    QCOMPARE(job.resultAt(0).typeText, std::string("data"));
    QCOMPARE(job.resultAt(0).text, QString("00102233ABCD"));
    QCOMPARE(int(job.resultAt(1).intValue), 3);
    QCOMPARE(job.resultAt(1).realValue, 3.0);
    QCOMPARE(job.resultAt(1).text, QString("3.000000E+00"));
    QCOMPARE(job.resultAt(1).typeText, std::string("int"));
    QCOMPARE(int(job.resultAt(2).intValue), 3); // the record carries the count on
    // The real value is set anew for this row, 4 * 0.38274 narrowed to float, although the integer
    // count was still carried on in the row before.
    QCOMPARE(job.resultAt(3).realValue, double(float(4 * 0.38274)));
}

// No random source is set here, so values cannot be predicted and only the range is checked, over
// 200 draws. Both bounds are inclusive because the extreme raw values map exactly onto 0 and the
// limit.
void TstEdiabasJobSimulation::defaultGeneratorStaysInRange()
{
    EdiabasJobSimulation sim;
    for (int i = 0; i < 200; ++i) {
        const CJobResult r = sim.randomResult("R", 10);
        QVERIFY(r.realValue >= 0.0 && r.realValue <= 10.0);
    }
}

QTEST_GUILESS_MAIN(TstEdiabasJobSimulation)
#include "tst_ediabasjobsimulation.moc"
