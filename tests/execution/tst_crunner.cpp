// The job runner's EDIABAS path through the real binding to the stand-in library in its scripted
// mode: the stand-in's call trace shows what the runner asked, the result ring what it published.

#include "core/appsettings.h"
#include "jobresults.h"
#include "execution/crunner.h"
#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "core/jobresultring.h"
#include "testfolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <thread>

namespace {

using morvatest::resultNames;
using morvatest::findResult;

QJsonObject res(const char *name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("format"), format},
                       {QStringLiteral("value"), value}};
}

QJsonObject run(const QJsonArray &states, const QJsonArray &set1 = {}, int errorCode = 0, const QString &errorText = {})
{
    return QJsonObject{{QStringLiteral("states"), states},
                       {QStringLiteral("sets"), QJsonArray{set1}},
                       {QStringLiteral("errorCode"), errorCode},
                       {QStringLiteral("errorText"), errorText}};
}

QJsonObject scripted(const char *ecu, const char *job, const QJsonArray &runs)
{
    return QJsonObject{{QStringLiteral("ecu"), QLatin1String(ecu)}, {QStringLiteral("job"), QLatin1String(job)},
                       {QStringLiteral("runs"), runs}};
}

const QJsonArray kReady{1};
const QJsonArray kValues{res("STAT_A_WERT", 8, 12.5), res("STAT_A_EINH", 6, QStringLiteral("rpm")),
                         res("JOB_STATUS", 6, QStringLiteral("OKAY"))};

struct TraceLine
{
    QByteArray call;
    QByteArray arguments;
    QByteArray outcome;
};

struct Published
{
    JobPtr job;
    int status;
};

} // namespace

class TstCRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blockArgumentRewrite_data();
    void blockArgumentRewrite();
    void queueEventRestartsTheCount();
    void renames_data();
    void renames();
    void errorStateGivesNoResults();
    void busyJobIsWaitedFor_data();
    void busyJobIsWaitedFor();
    void busyWaitIsBounded_data();
    void busyWaitIsBounded();
    void stopEndsTheBusyWait();
    void resultFormats();
    void unitsLearnedOnFirstSuccessfulRun();
    void expressionsAfterTheRun();
    void failedInitIsNotRetried();
    void otherPathsAreNotPublishedByTheRunner();

private:
    void useScript(const QJsonArray &jobs);
    QList<TraceLine> trace(const QByteArray &call = {}) const;
    QList<Published> drain();

    TestFolder m_folder;
    QString m_tracePath;
    JobResultRing::Cursor *m_cursor = nullptr;
    int m_traceNo = 0;
};

void TstCRunner::initTestCase()
{
    const EdiabasLibraryLoader::Result loaded = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    qputenv("EDIABAS_SIM_LATENCY", "0");
}

void TstCRunner::init()
{
    // A fresh settings file, trace file and script per test; the runner reads them as it starts.
    AppSettings::setFilePathForTesting(m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_traceNo)));
    m_tracePath = m_folder.filePath(QStringLiteral("trace%1.txt").arg(m_traceNo));
    qputenv("EDIABAS_SIM_TRACE", m_tracePath.toLocal8Bit());
    QFile::remove(m_folder.filePath(QStringLiteral("config/customexpressions.xml")));
    m_cursor = JobResultRing::instance().subscribe();
    QVERIFY(m_cursor);
}

void TstCRunner::cleanup()
{
    qunsetenv("EDIABAS_SIM_SCRIPT");
    CRunner::stopEdiabas();
}

void TstCRunner::useScript(const QJsonArray &jobs)
{
    const QString path = m_folder.filePath(QStringLiteral("script%1.json").arg(m_traceNo));
    QVERIFY(m_folder.write(QFileInfo(path).fileName(), QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson()));
    qputenv("EDIABAS_SIM_SCRIPT", path.toLocal8Bit());
}

QList<TraceLine> TstCRunner::trace(const QByteArray &call) const
{
    QFile file(m_tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TraceLine> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() >= 5 && (call.isEmpty() || f[2] == call))
            lines.append({f[2], f[3], f[4]});
    }
    return lines;
}

QList<Published> TstCRunner::drain()
{
    QList<Published> out;
    JobPtr job;
    int status = 0;
    while (JobResultRing::instance().read(m_cursor, job, status))
        out.append({job, status});
    return out;
}

void TstCRunner::blockArgumentRewrite_data()
{
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("clearMwBlock");
    QTest::addColumn<QByteArray>("fromFourthRun");

    QTest::newRow("messwertblock 3;") << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("3;JA;ID") << 1
                                      << QByteArray("2;JA;ID");
    QTest::newRow("messwertblock 1;") << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("1;JA;ID") << 1
                                      << QByteArray("1;JA;ID");
    QTest::newRow("block JA") << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("0;JA;ID") << 1 << QByteArray("0;NEIN;ID");
    QTest::newRow("block 5 bytes") << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("0;JA;") << 1 << QByteArray("0;JA;");
    QTest::newRow("other job") << QByteArray("STATUS_X") << QByteArray("3;JA;ID") << 1 << QByteArray("3;JA;ID");
    QTest::newRow("rewrite off") << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("3;JA;ID") << 0
                                 << QByteArray("3;JA;ID");
}

void TstCRunner::blockArgumentRewrite()
{
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, argument);
    QFETCH(int, clearMwBlock);
    QFETCH(QByteArray, fromFourthRun);

    AppSettings::instance().setValue(SettingsKeys::CustomJobClearMwBlock, clearMwBlock);
    useScript({scripted("*", "*", {run(kReady, kValues)})});
    CRunner runner;
    CJob queued("MSD80", jobName.toStdString());
    queued.argument = argument.toStdString();
    for (int i = 0; i < 5; ++i) {
        CJob job = queued; // the runner thread runs a copy of the queued job each time
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.getResultCount(), 3);
    }
    QCOMPARE(queued.argument, argument.toStdString());
    const QList<TraceLine> jobs = trace("apiJob");
    QCOMPARE(jobs.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(jobs[i].arguments, "MSD80," + jobName + ',' + (i < 3 ? argument : fromFourthRun) + ',');
    // Each run published once, and the fourth carries the argument it ran with.
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 5);
    QCOMPARE(QByteArray::fromStdString(published[3].job->argument), fromFourthRun);
}

void TstCRunner::queueEventRestartsTheCount()
{
    useScript({scripted("*", "*", {run(kReady, kValues)})});
    CRunner runner;
    CJob queued("GS19", "STATUS_BLOCK_LESEN");
    queued.argument = "0;JA;ID";
    auto runOnce = [&] {
        CJob job = queued;
        runner.runJob(job);
        return job.argument;
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(runOnce(), std::string("0;JA;ID"));
    QCOMPARE(runOnce(), std::string("0;NEIN;ID"));
    // Removed and added again: three more runs unchanged.
    runner.onJobQueueStatusChanged(JobQueue::JobRemoved, queued);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(runOnce(), std::string("0;JA;ID"));
    QCOMPARE(runOnce(), std::string("0;NEIN;ID"));
    // An event for another job leaves this count alone.
    runner.onJobQueueStatusChanged(JobQueue::JobAdded, CJob("GS19", "IDENT"));
    QCOMPARE(runOnce(), std::string("0;NEIN;ID"));
}

void TstCRunner::renames_data()
{
    QTest::addColumn<QString>("renames");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("A=B;;C") << QStringLiteral("A=B;;C") << QStringList{"B", "X", "C", "B"};
    QTest::newRow("chain") << QStringLiteral("A=B;B=C") << QStringList{"C", "X", "C", "C"};
    QTest::newRow("second =") << QStringLiteral("X=Y=Z") << QStringList{"A", "Y", "C", "A"};
    QTest::newRow("none") << QString() << QStringList{"A", "X", "C", "A"};
    QTest::newRow("case counts") << QStringLiteral("a=B") << QStringList{"A", "X", "C", "A"};
}

void TstCRunner::renames()
{
    QFETCH(QString, renames);
    QFETCH(QStringList, names);

    useScript({scripted("MSD80", "STATUS_R",
                        {run(kReady, {res("A", 8, 1), res("X", 8, 2), res("C", 8, 3), res("A", 8, 4)})})});
    CRunner runner;
    CJob job("MSD80", "STATUS_R");
    job.resultRenames = renames.toStdString();
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(resultNames(job), names);
    // The display name keeps the name the result came with.
    QCOMPARE(job.results[0].displayName, std::string("A"));
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 1);
    QCOMPARE(resultNames(*published[0].job), names);
}

void TstCRunner::errorStateGivesNoResults()
{
    // Even with results in the set and an expression configured, state 3 yields none of them.
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
                           "<r><customexpression><ecu>MSD80</ecu><job>STATUS_E</job><result><resultname>K</resultname>"
                           "<expression>1</expression></result></customexpression></r>"));
    const QString text = QStringLiteral("IFH-0009: NO RESPONSE FROM CONTROLUNIT");
    useScript({scripted("MSD80", "STATUS_E", {run({0, 3}, kValues, 19, text)})});
    CRunner runner;
    for (int i = 0; i < 2; ++i) {
        CJob job("MSD80", "STATUS_E");
        QCOMPARE(runner.runJob(job), 19);
        QCOMPARE(job.getResultCount(), 0);
        QCOMPARE(QString::fromStdString(job.errorText), text);
        QVERIFY(job.lastExecTime > 0);
    }
    QVERIFY(trace("apiResultNumber").isEmpty());
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 2);
    for (const Published &p : published) {
        QCOMPARE(p.status, 19);
        QCOMPARE(p.job->getResultCount(), 0);
        QCOMPARE(QString::fromStdString(p.job->errorText), text);
    }
}

void TstCRunner::busyJobIsWaitedFor_data()
{
    QTest::addColumn<int>("waitBusy");
    QTest::newRow("waitbusy off") << 0;
    QTest::newRow("waitbusy on") << 1;
}

void TstCRunner::busyJobIsWaitedFor()
{
    QFETCH(int, waitBusy);
    AppSettings::instance().setValue(SettingsKeys::SerialWaitBusy, waitBusy);
    useScript({scripted("MSD80", "STATUS_SLOW", {run({0, 0, 0, 1}, kValues)})});
    CRunner runner;
    CJob job("MSD80", "STATUS_SLOW");
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(job.getResultCount(), 3);

    // Results are read only after the state said ready.
    const QList<TraceLine> lines = trace();
    QStringList sequence;
    bool afterJob = false;
    for (const TraceLine &l : lines) {
        if (l.call == "apiJob")
            afterJob = true;
        if (afterJob && (l.call == "apiState" || l.call == "apiResultNumber"))
            sequence << QString::fromLatin1(l.call + (l.call == "apiState" ? "=" + l.outcome : QByteArray()));
    }
    QCOMPARE(sequence, (QStringList{"apiState=0", "apiState=0", "apiState=0", "apiState=1", "apiResultNumber"}));
    QCOMPARE(drain().size(), 1);
}

void TstCRunner::busyWaitIsBounded_data()
{
    busyJobIsWaitedFor_data();
}

void TstCRunner::busyWaitIsBounded()
{
    QFETCH(int, waitBusy);
    AppSettings::instance().setValue(SettingsKeys::SerialWaitBusy, waitBusy);
    // Never leaves the busy state, though the set already holds (partial) results.
    useScript({scripted("MSD80", "STATUS_HANG", {run({0}, kValues)})});
    CRunner runner;
    QCOMPARE(runner.busyTimeout(), CRunner::DefaultBusyTimeoutMs);
    runner.setBusyTimeout(150);
    CJob job("MSD80", "STATUS_HANG");
    QCOMPARE(runner.runJob(job), CRunner::BusyErrorCode);
    QCOMPARE(job.getResultCount(), 0);
    QVERIFY2(QString::fromStdString(job.errorText).contains(QStringLiteral("still busy after 150 ms")), job.errorText.c_str());
    QCOMPARE(trace("apiBreak").size(), 1);
    QVERIFY(trace("apiResultNumber").isEmpty());
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 1);
    QCOMPARE(published[0].status, int(CRunner::BusyErrorCode));
    QCOMPARE(published[0].job->getResultCount(), 0);
}

void TstCRunner::stopEndsTheBusyWait()
{
    useScript({scripted("MSD80", "STATUS_HANG", {run({0}, kValues)})});
    CRunner runner;
    CJob warmUp("MSD80", "OTHER"); // initialises the API before the stopper starts
    runner.runJob(warmUp);
    std::thread stopper([&runner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        runner.stop();
    });
    CJob job("MSD80", "STATUS_HANG");
    const int result = runner.runJob(job);
    stopper.join();
    QCOMPARE(result, int(CRunner::BusyErrorCode));
    QCOMPARE(job.getResultCount(), 0);
    QVERIFY2(QString::fromStdString(job.errorText).contains(QStringLiteral("runner stopping")), job.errorText.c_str());
    QCOMPARE(drain().size(), 2);
}

void TstCRunner::resultFormats()
{
    const QJsonArray set{res("C", 0, -7), res("B", 1, 200), res("I", 2, -300), res("W", 3, 60000), res("L", 4, -100000),
                         res("D", 5, 4000000000.0), res("T", 6, QStringLiteral("Grüße")),
                         res("BIN", 7, QStringLiteral("0a0Bff")), res("R", 8, 12.25)};
    useScript({scripted("MSD80", "STATUS_ALL", {run(kReady, set)})});
    CRunner runner;
    CJob job("MSD80", "STATUS_ALL");
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(resultNames(job), (QStringList{"C", "B", "I", "W", "L", "D", "T", "BIN", "R"}));
    const char *types[] = {"char", "byte", "integer", "word", "long", "dword", "text", "binary", "real"};
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(job.results[i].format, i);
        QCOMPARE(job.results[i].typeText, std::string(types[i]));
        QCOMPARE(job.results[i].displayName, job.results[i].name);
    }
    QCOMPARE(job.results[0].charValue, int8_t(-7));
    QCOMPARE(job.results[1].byteValue, uint8_t(200));
    QCOMPARE(job.results[2].intValue, int16_t(-300));
    QCOMPARE(job.results[3].wordValue, uint16_t(60000));
    QCOMPARE(job.results[4].longValue, int32_t(-100000));
    QCOMPARE(job.results[5].dwordValue, uint32_t(4000000000u));
    QCOMPARE(job.results[6].text, QStringLiteral("Grüße"));
    QCOMPARE(job.results[7].text, QStringLiteral("0A0BFF"));
    QCOMPARE(job.results[8].realValue, 12.25);
    QVERIFY(job.errorText.empty());
}

void TstCRunner::unitsLearnedOnFirstSuccessfulRun()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
                           "<r><customexpression><ecu>MSD80</ecu><job>STATUS_U</job><result><resultname>K</resultname>"
                           "<expression>STAT_A_WERT*2</expression><unit>x</unit></result></customexpression></r>"));
    useScript({scripted("MSD80", "STATUS_U",
                        {run({3}, {}, 19, QStringLiteral("IFH-0009: NO RESPONSE FROM CONTROLUNIT")),
                         run(kReady, {res("STAT_A_WERT", 8, 1.0), res("STAT_A_EINH", 6, QStringLiteral("rpm"))}),
                         run(kReady, {res("STAT_A_WERT", 8, 2.0), res("STAT_A_EINH", 6, QStringLiteral("km/h"))})})});
    CRunner runner;
    CJob first("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(first), 19);
    CJob second("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(second), 0);
    QCOMPARE(findResult(second, "STAT_A_WERT")->unit, std::string("rpm"));
    QCOMPARE(findResult(second, "K")->unit, std::string("x"));
    CJob third("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(third), 0);
    QCOMPARE(findResult(third, "STAT_A_WERT")->unit, std::string("rpm"));
    QCOMPARE(findResult(third, "STAT_A_EINH")->unit, std::string());
    QCOMPARE(findResult(third, "K")->unit, std::string("x"));
}

void TstCRunner::expressionsAfterTheRun()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
                           "<r><customexpression><ecu>MSD80</ecu><job>STATUS_X</job>"
                           "<result><resultname>DOUBLE</resultname><expression>STAT_A_WERT*2</expression></result>"
                           "<result><resultname>NEEDS_B</resultname><expression>STAT_B_WERT+1</expression></result>"
                           "</customexpression></r>"));
    useScript({scripted("MSD80", "STATUS_X",
                        {run(kReady, kValues), run(kReady, {res("STAT_A_WERT", 4, 3), res("STAT_B_WERT", 8, 9)})})});
    CRunner runner;
    runner.waitForConfigLoaded();
    QCOMPARE(runner.expressionCount(), 2);
    CJob job("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(job), 0);
    // Run results, then the error of the expression that failed, then the computed result.
    const QStringList names = resultNames(job);
    QCOMPARE(names.size(), 5);
    QCOMPARE(names.mid(0, 3), (QStringList{"STAT_A_WERT", "STAT_A_EINH", "JOB_STATUS"}));
    QVERIFY2(names[3].contains(QStringLiteral("STAT_B_WERT+1")), qPrintable(names[3]));
    QCOMPARE(names[4], QStringLiteral("DOUBLE"));
    QCOMPARE(job.results[4].realValue, 25.0);
    QCOMPARE(job.results[4].text, QStringLiteral("2.500000E+01"));

    // Next run: the failed expression recovers, and the integer result is a variable.
    CJob next("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(next), 0);
    QCOMPARE(resultNames(next), (QStringList{"STAT_A_WERT", "STAT_B_WERT", "NEEDS_B", "DOUBLE"}));
    QCOMPARE(findResult(next, "NEEDS_B")->realValue, 10.0);
    QCOMPARE(findResult(next, "DOUBLE")->realValue, 6.0);
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 2);
    QCOMPARE(resultNames(*published[1].job), resultNames(next));
}

void TstCRunner::failedInitIsNotRetried()
{
    // A script the stand-in cannot read makes apiInit fail.
    qputenv("EDIABAS_SIM_SCRIPT", m_folder.filePath(QStringLiteral("missing.json")).toLocal8Bit());
    CRunner runner;
    for (int i = 0; i < 2; ++i) {
        CJob job("MSD80", "STATUS_X");
        const int result = runner.runJob(job);
        QVERIFY(result != 0);
        QVERIFY(!job.errorText.empty());
        QCOMPARE(job.getResultCount(), 0);
    }
    QCOMPARE(trace("apiInit").size(), 1);
    QCOMPARE(drain().size(), 2);
    // "Start EDIABAS" initialises again; the runner then works.
    qunsetenv("EDIABAS_SIM_SCRIPT");
    useScript({scripted("MSD80", "STATUS_X", {run(kReady, kValues)})});
    QVERIFY(CRunner::startEdiabas());
    CJob job("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(job.getResultCount(), 3);
}

void TstCRunner::otherPathsAreNotPublishedByTheRunner()
{
    CRunner runner;
    CJob serial("D73N57C0_SERIAL", "RPM");
    serial.telegram = "00 12 F1 21 01";
    QVERIFY(!runner.publishesRun(serial));
    // No serial/port set: the port does not open.
    QCOMPARE(runner.runJob(serial), int(CRunner::SerialPortErrorCode));
    QCOMPARE(QByteArray::fromStdString(serial.errorText), QByteArray("Failed to open port "));
    runner.setSimulation(true);
    CJob simulated("MSD80", "STATUS_X");
    QVERIFY(!runner.publishesRun(simulated));
    QCOMPARE(runner.runJob(simulated), 0);
    // Neither path publishes itself (the runner thread does), nor touches EDIABAS.
    QVERIFY(drain().isEmpty());
    QVERIFY(trace("apiJob").isEmpty());
}

QTEST_GUILESS_MAIN(TstCRunner)
#include "tst_crunner.moc"
