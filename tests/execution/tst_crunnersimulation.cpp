// The runner in simulation mode: which jobs get which results through runJob, and the runner's
// own steps around the simulator (argument rewrite, pause, expressions, renames, units, result
// code, no publication, no EDIABAS). The random source is fixed through the simulator's seam and
// the process-wide sine and pedal state is put back before every test.

#include "core/appsettings.h"
#include "jobresults.h"
#include "execution/crunner.h"
#include "execution/ediabasjobsimulation.h"
#include "core/externalsourceregistry.h"
#include "core/jobresultring.h"
#include "testfolder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

namespace {

using morvatest::findResult;
using morvatest::resultNames;

constexpr int kRandom = 5;

QStringList numbered(const char *prefix, int count, const char *suffix)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QLatin1String(prefix) + QString::number(i) + QLatin1String(suffix);
    return out;
}

} // namespace

class TstCRunnerSimulation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void jobsAndTheirResults_data();
    void jobsAndTheirResults();
    void everyRunCountsForTheChangingJob();
    void unitsOfTheFirstRun();
    void blockArgumentRewrite();
    void pauseAfterJob();
    void simulatedRunsTakeAnEcusTime_data();
    void simulatedRunsTakeAnEcusTime();
    void expressionsOnSimulatedResults();

private:
    std::unique_ptr<CRunner> makeRunner();
    int drainCount();

    TestFolder m_folder;
    int m_no = 0;
    JobResultRing::Cursor *m_cursor = nullptr;
};

void TstCRunnerSimulation::initTestCase()
{
    ExternalSourceRegistry::instance()->add(QStringLiteral("SIMTEST_EXTERNAL"));
    m_cursor = JobResultRing::instance().subscribe();
    QVERIFY(m_cursor);
}

void TstCRunnerSimulation::init()
{
    AppSettings::setFilePathForTesting(
        m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    QFile::remove(m_folder.filePath(QStringLiteral("config/customexpressions.xml")));
    // Runs at full speed unless a test asks for the ECU's pace.
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::EdiabasSimulatedRunTime, 0));
    EdiabasJobSimulation::resetSharedState();
    drainCount();
}

std::unique_ptr<CRunner> TstCRunnerSimulation::makeRunner()
{
    auto runner = std::make_unique<CRunner>();
    runner->setSimulation(true);
    runner->simulator()->setRandomSource([] { return kRandom; });
    return runner;
}

int TstCRunnerSimulation::drainCount()
{
    int n = 0;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (JobResultRing::instance().read(m_cursor, job, status, skipped))
        ++n;
    return n;
}

void TstCRunnerSimulation::jobsAndTheirResults_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("virtualName");
    QTest::addColumn<QByteArray>("renames");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("displayName");
    QTest::addColumn<QByteArray>("checkName");
    QTest::addColumn<QString>("checkText");

    const QStringList statusInt{"STATUS_INT_WERT", "STATUS_INT_EINH", "JOB_STATUS"};
    const QStringList unknown{"STATUS_UNKNOWN_WERT", "JOB_STATUS", "STATUS_UNKNOWN_EINH"};
    const QStringList d73{"STAT_LADELUFTTEMPERATUR_WERT", "STAT_LADELUFTTEMPERATUR_EINH",
        "STAT_FAHRZEUGBESCHLEUNIGUNG_WERT", "STAT_FAHRZEUGBESCHLEUNIGUNG_EINH",
        "STAT_GESCHWINDIGKEIT_WERT", "STAT_LAMBDA_WERT", "STAT_FAHRERWUNSCH_PEDAL_WERT"};
    const QStringList lmm{"STATUS_LMM_WERT", "STATUS_LMM_EINH", "JOB_STATUS"};

    // ((5 mod 20) - 10) x 0.48274 in single precision.
    const QString intText = QString::asprintf("%E", double(float(-5 * 0.48274)));
    QTest::newRow("job-name group")
        << QByteArray("MSD80") << QByteArray("STATUS_INT") << QByteArray() << QByteArray()
        << statusInt << QByteArray() << QByteArray("STATUS_INT_WERT") << intText;
    QTest::newRow("job names are compared exactly")
        << QByteArray("MSD80") << QByteArray("status_int") << QByteArray() << QByteArray()
        << unknown << QByteArray("Unknown") << QByteArray("STATUS_UNKNOWN_WERT")
        << QString::asprintf("%E", 5.0);
    // The pedal square wave starts at 0 after the shared state was reset.
    QTest::newRow("ECU group first, then job group")
        << QByteArray("D73N57C0") << QByteArray("STATUS_LMM") << QByteArray() << QByteArray()
        << d73 + lmm << QByteArray() << QByteArray("STAT_FAHRERWUNSCH_PEDAL_WERT")
        << QString::asprintf("%E", 0.0);
    QTest::newRow("ECU names are compared exactly")
        << QByteArray("d73n57c0") << QByteArray("STATUS_LMM") << QByteArray() << QByteArray() << lmm
        << QByteArray() << QByteArray("JOB_STATUS") << QStringLiteral("OKAY");
    QTest::newRow("MW_SELECT_LESEN without virtual name adds no job group")
        << QByteArray("BMS43DS0") << QByteArray("MW_SELECT_LESEN") << QByteArray() << QByteArray()
        << numbered("STAT_VALUE1_", 80, "_WERT") << QByteArray()
        << QByteArray("STAT_VALUE1_79_WERT") << QString::asprintf("%E", kRandom * 200.0 / 32767);
    QTest::newRow("MW_SELECT_LESEN with virtual name")
        << QByteArray("MSD80") << QByteArray("MW_SELECT_LESEN") << QByteArray("MY_BLOCK")
        << QByteArray()
        << QStringList{"STAT_InjCtl_qSetUnBal_EINH", "STAT_BPSCD_POUTVAL_WERT",
               "STAT_INJCTL_QSETUNBAL_WERT", "STAT_INJVLV_QFBCCYL[5]_WERT", "JOB_STATUS"}
        << QByteArray() << QByteArray("STAT_BPSCD_POUTVAL_WERT")
        << QString::asprintf("%E", double(kRandom));
    QTest::newRow("first call of the changing job is an error")
        << QByteArray("MSD80") << QByteArray("TEST_MW_SELECT_CHANGING_RESULTS") << QByteArray()
        << QByteArray() << QStringList{"JOB_STATUS"} << QByteArray() << QByteArray("JOB_STATUS")
        << QStringLiteral("ERROR_ARGUMENT");
    QTest::newRow("result renames apply")
        << QByteArray("MSD80") << QByteArray("STATUS_INT") << QByteArray()
        << QByteArray("STATUS_INT_WERT=VALUE;JOB_STATUS=STATE")
        << QStringList{"VALUE", "STATUS_INT_EINH", "STATE"} << QByteArray() << QByteArray("STATE")
        << QStringLiteral("OKAY");
    QTest::newRow("external-source ECU gets nothing")
        << QByteArray("SIMTEST_EXTERNAL") << QByteArray("STATUS_INT") << QByteArray()
        << QByteArray() << QStringList() << QByteArray() << QByteArray() << QString();
}

void TstCRunnerSimulation::jobsAndTheirResults()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, virtualName);
    QFETCH(QByteArray, renames);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, displayName);
    QFETCH(QByteArray, checkName);
    QFETCH(QString, checkText);

    auto runner = makeRunner();
    CJob job(ecu.toStdString(), jobName.toStdString());
    job.virtualName = virtualName.toStdString();
    job.resultRenames = renames.toStdString();
    job.errorText = "kept";
    // Results of an earlier run go first.
    job.results.emplace_back().name = "STALE";
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(runner->runJob(job), 0);
    QCOMPARE(resultNames(job), names);
    QCOMPARE(QByteArray::fromStdString(job.displayName), displayName);
    QCOMPARE(job.errorText, std::string("kept"));
    QVERIFY(job.lastExecTime >= before);
    if (!checkName.isEmpty()) {
        const CJobResult *r = findResult(job, checkName.constData());
        QVERIFY(r);
        QCOMPARE(r->text, checkText);
    }
    // The runner thread publishes simulated runs; runJob does not.
    QCOMPARE(drainCount(), 0);
}

void TstCRunnerSimulation::everyRunCountsForTheChangingJob()
{
    auto runner = makeRunner();
    QStringList statuses;
    for (int i = 0; i < 21; ++i) {
        // Other jobs in between count as well: the error comes on every tenth simulated call.
        CJob job("MSD80", i % 2 ? "STATUS_INT" : "TEST_MW_SELECT_CHANGING_RESULTS");
        QCOMPARE(runner->runJob(job), 0);
        if (i % 2 == 0)
            statuses << findResult(job, "JOB_STATUS")->text;
    }
    QCOMPARE(runner->simulator()->callCounter(), 21);
    QStringList expected;
    for (int i = 0; i < 21; i += 2)
        expected << (i % 10 == 0 ? QStringLiteral("ERROR_ARGUMENT") : QStringLiteral("OKAY"));
    QCOMPARE(statuses, expected);
}

void TstCRunnerSimulation::unitsOfTheFirstRun()
{
    auto runner = makeRunner();
    for (int run = 0; run < 2; ++run) {
        CJob job("MSD80", "STATUS_LMM");
        QCOMPARE(runner->runJob(job), 0);
        QCOMPARE(findResult(job, "STATUS_LMM_WERT")->unit, std::string("[kg/h]"));
    }
}

void TstCRunnerSimulation::blockArgumentRewrite()
{
    auto runner = makeRunner();
    QStringList arguments;
    for (int run = 0; run < 5; ++run) {
        CJob job("MSD80", "STATUS_MESSWERTBLOCK_LESEN");
        job.argument = "3;JA;ID";
        QCOMPARE(runner->runJob(job), 0);
        arguments << QString::fromStdString(job.argument);
    }
    QCOMPARE(arguments, (QStringList{"3;JA;ID", "3;JA;ID", "3;JA;ID", "2;JA;ID", "2;JA;ID"}));
}

void TstCRunnerSimulation::pauseAfterJob()
{
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::EdiabasPauseAfterJob, 50));
    auto runner = makeRunner();
    CJob job("MSD80", "STATUS_INT");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(runner->runJob(job), 0);
    // The pause moves the end stamp the simulation set and is the run's duration.
    QVERIFY2(
        job.lastExecTime >= before + 50, qPrintable(QString::number(job.lastExecTime - before)));
    QVERIFY2(job.runningTime >= 50, qPrintable(QString::number(job.runningTime)));
}

void TstCRunnerSimulation::simulatedRunsTakeAnEcusTime_data()
{
    QTest::addColumn<QVariant>("setting"); // ediabas/simulated_run_ms; invalid: not set
    QTest::addColumn<int>("runMs");
    QTest::newRow("default") << QVariant()
                             << int(SettingsKeys::EdiabasSimulatedRunTime.defaultValue);
    QTest::newRow("10 ms") << QVariant(10) << 10;
}

void TstCRunnerSimulation::simulatedRunsTakeAnEcusTime()
{
    QFETCH(QVariant, setting);
    QFETCH(int, runMs);
    if (setting.isValid())
        QVERIFY(AppSettings::instance().setValue(SettingsKeys::EdiabasSimulatedRunTime, setting));
    else // a settings file without the key
        AppSettings::setFilePathForTesting(
            m_folder.filePath(QStringLiteral("pace%1.ini").arg(m_no)));
    QVERIFY(runMs >= 10 && runMs < 100); // like a real ECU: tens of milliseconds
    auto runner = makeRunner();
    constexpr int Runs = 10;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < Runs; ++i) {
        CJob job("MSD80", "STATUS_INT");
        QCOMPARE(runner->runJob(job), 0);
        QVERIFY2(job.runningTime >= uint64_t(runMs), qPrintable(QString::number(job.runningTime)));
    }
    const double perSecond = Runs * 1000.0 / double(qMax<qint64>(1, elapsed.elapsed()));
    qInfo("%.1f simulated runs per second (at most %d)", perSecond, 1000 / runMs);
    QVERIFY(perSecond <= 1000.0 / runMs);
}

void TstCRunnerSimulation::expressionsOnSimulatedResults()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
        "<r><customexpression><ecu>MSD80</ecu><job>STATUS_INT</job>"
        "<result><resultname>DOUBLED</resultname><expression>STATUS_INT_WERT*2</expression>"
        "</result></customexpression></r>"));
    auto runner = makeRunner();
    runner->waitForConfigLoaded();
    CJob job("MSD80", "STATUS_INT");
    job.resultRenames = "DOUBLED=TWICE";
    QCOMPARE(runner->runJob(job), 0);
    // Expressions come before the renames, so a computed result can be renamed too.
    QCOMPARE(resultNames(job),
        (QStringList{"STATUS_INT_WERT", "STATUS_INT_EINH", "JOB_STATUS", "TWICE"}));
    QCOMPARE(job.results.back().realValue, 2 * findResult(job, "STATUS_INT_WERT")->realValue);
}

QTEST_GUILESS_MAIN(TstCRunnerSimulation)
#include "tst_crunnersimulation.moc"
