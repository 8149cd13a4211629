// The EDIABAS API client bound to the stand-in library exactly as the program binds it: loaded
// from <bin>/ediabaslib by the start-up loader, entry points resolved by name.

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "logcapture.h"
#include "platform/dynamiclibrary.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstring>

namespace {

// The text "<failed>" stands for a refused read, so a caller can tell it from a result whose name
// is empty. Comparisons against "<failed>" therefore test the return value of the call, not the
// buffer.
QByteArray resultName(uint16_t index, uint16_t set)
{
    char buffer[ApiMaxResultText] = {};
    return apiResultName(buffer, index, set) ? QByteArray(buffer) : QByteArray("<failed>");
}

// Reads one result as text, with the same "<failed>" marker as resultName. The last argument of
// apiResultText is an empty format, so the text is whatever the library gives when no format is
// asked for.
QByteArray resultText(const char *name, uint16_t set)
{
    char buffer[ApiMaxResultText] = {};
    return apiResultText(buffer, name, set, "") ? QByteArray(buffer) : QByteArray("<failed>");
}

// Collects the names of one set in the library's order, using indexes 1 to count. A set that
// cannot be read and a set with no results both give an empty list, so tests that care about the
// difference call apiResultNumber themselves.
QList<QByteArray> resultNames(uint16_t set)
{
    uint16_t count = 0;
    if (!apiResultNumber(&count, set))
        return {};
    QList<QByteArray> names;
    for (uint16_t i = 1; i <= count; ++i)
        names << resultName(i, set);
    return names;
}

// Waits until the job is no longer busy; the bound only keeps a broken build from hanging.
int waitWhileBusy()
{
    // The lambda writes each poll into this variable, so the returned value is the state that
    // ended the wait and not a later one. If the bound runs out it is still APIBUSY, and the
    // caller's comparison fails. Each poll is a real apiState call, which uses up one entry of a
    // scripted state list; tests that check such a list call apiState directly instead.
    int state = apiState();
    (void)QTest::qWaitFor(
        [&state] { return (state = apiState()) != APIBUSY; }, morvatest::waitBound(30000));
    return state;
}

// One call taken from the trace file the library writes when SimTrace names a path: which thread
// made it, the function name and its outcome.
struct TraceLine
{
    QByteArray thread;
    QByteArray call;
    QByteArray outcome;
};

// Splits the trace into its tab-separated fields and keeps fields 1, 2 and 4, counted from 0. A
// file that cannot be opened gives an empty list, which the callers notice because the calls they
// expect are then missing.
QList<TraceLine> readTrace(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TraceLine> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // The size check guards the access to f[4]. It also drops the empty piece that split
        // leaves after the final line break.
        if (f.size() >= 5)
            lines.append({f[1], f[2], f[4]});
    }
    return lines;
}

// Reduces a trace to its function names in call order, so that a test can compare a run of calls
// with a plain list.
QStringList calls(const QList<TraceLine> &trace)
{
    QStringList out;
    for (const TraceLine &t : trace)
        out << QString::fromLatin1(t.call);
    return out;
}

} // namespace

// Each test runs in a session of its own: Qt calls init before it and cleanup after it, and for
// data-driven tests once per row. The library and its ECU file are prepared once in initTestCase.
// Tests change the library through apiSetConfig, start a job, then check state, results and error
// while holding apiCallLock, so that the whole sequence belongs to one thread.
class TstEdiabasApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void jobReadyWithDescribedResults();
    void busyDuringLatencyThenReady();
    void resultReadWaitsForRunningJob();
    void breakRunningJob();
    void jobErrors_data();
    void jobErrors();
    void callsBeforeInitFail();
    void badConfigurationFails();
    void typedGettersCheckRange();
    void apiEndBreaksOnlyBusyJob_data();
    void apiEndBreaksOnlyBusyJob();
    void emptyErrorTextIsNull();
    void longErrorTextIsCut();
    void scriptedStatesResultsAndRuns();
    void longBinaryValue();
    void startupLogNamesTheLibraryHandle();
    void faultMemoryReadAndClear();
    void twoThreadsNeverInterleave();
    void valuesMoveOverTime();
    void sampleSetVariantDetection();
    void sampleSetBlockJobs_data();
    void sampleSetBlockJobs();
    void sampleSetDescriptionJobs();
    void configurationFromFileAndEnvironment();

private:
    // The checks inside this helper leave only the helper when they fail, not the calling test.
    // The failure is still recorded by QTest.
    void openSession(int latencyMs = 0);
    QString writeScript(const QJsonObject &script);

    TestFolder m_folder;
    // Set in initTestCase and read by openSession, so it must be filled before the first init
    // runs. Qt's order of calls, initTestCase first, provides that.
    QString m_ecuDir;
};

void TstEdiabasApi::initTestCase()
{
    // The library has to be loaded before the first session: init calls apiInit, which needs the
    // resolved entry points. fromSubfolder is checked as well, so a copy found somewhere else does
    // not pass.
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.found && loaded.loaded, qPrintable(loaded.errorText));
    QVERIFY(loaded.fromSubfolder);

    // A small ECU of our own: live values, an argument check, fault memory with its text table.
    m_ecuDir = m_folder.filePath(QStringLiteral("ecu"));
    // The folder must exist before writeFile and the hints below put the two TESTMOT files into
    // it.
    QVERIFY(QDir().mkpath(m_ecuDir));
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Test engine control"));
    // The order of these results matters: jobReadyWithDescribedResults expects set 1 to list them
    // exactly like this.
    PrgWriterJob speed;
    speed.name = QStringLiteral("STATUS_MOTORDREHZAHL");
    speed.results = {{QStringLiteral("STAT_MOTORDREHZAHL_WERT"), QStringLiteral("real"),
                         QStringLiteral("engine speed")},
        {QStringLiteral("STAT_MOTORDREHZAHL_EINH"), QStringLiteral("string"),
            QStringLiteral("unit")},
        {QStringLiteral("JOB_STATUS"), QStringLiteral("string"), QStringLiteral("status")}};
    writer.addJob(speed);
    // MODUS is declared as an integer and WERTE as text. This is what makes "abc;ID" a wrong
    // argument while "3;0x4807" is accepted in jobErrors.
    PrgWriterJob block;
    block.name = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
    block.args = {{QStringLiteral("MODUS"), QStringLiteral("int"), {}},
        {QStringLiteral("WERTE"), QStringLiteral("string"), {}}};
    block.results = {{QStringLiteral("STAT_MESSWERT_WERT"), QStringLiteral("real"), {}}};
    writer.addJob(block);
    // Declared by name alone, without arguments or results. jobErrors relies on this when it
    // passes "1" and expects the argument to be refused.
    writer.addJob(QStringLiteral("IDENT"));
    // JOB_STATUS is declared last here, but faultMemoryReadAndClear finds it in set 0, while the
    // four F_ results form one set per fault.
    PrgWriterJob read;
    read.name = QStringLiteral("FS_LESEN");
    read.results = {{QStringLiteral("F_ORT_NR"), QStringLiteral("long"), {}},
        {QStringLiteral("F_ORT_TEXT"), QStringLiteral("string"), {}},
        {QStringLiteral("F_HFK"), QStringLiteral("int"), {}},
        {QStringLiteral("F_UW_KM"), QStringLiteral("long"), {}},
        {QStringLiteral("JOB_STATUS"), QStringLiteral("string"), {}}};
    writer.addJob(read);
    PrgWriterJob clear;
    clear.name = QStringLiteral("FS_LOESCHEN");
    clear.results = {{QStringLiteral("JOB_STATUS"), QStringLiteral("string"), {}}};
    writer.addJob(clear);
    // F_ORT_TEXT is looked up here by fault code. The fault 0x2A82 from the hints reads back as
    // "Camshaft sensor inlet", and 0x4470 as "Glow plug 3". The codes in this table and in the
    // hints must stay in step.
    writer.addTable(QStringLiteral("FORTTEXTE"), {QStringLiteral("ORT"), QStringLiteral("ORTTEXT")},
        {{QStringLiteral("0x2A82"), QStringLiteral("Camshaft sensor inlet")},
            {QStringLiteral("0x4470"), QStringLiteral("Glow plug 3")}});
    QString error;
    QVERIFY2(
        writer.writeFile(m_ecuDir + QStringLiteral("/TESTMOT.prg"), &error), qPrintable(error));

    // The hints steer the simulated values. Each entry under "faults" becomes one set of FS_LESEN:
    // frequency 3 comes back as F_HFK and mileage_km 84210 as F_UW_KM. The engine speed moves as a
    // sine with a period of 2 s and stays within 650 to 6500, the limits the tests check.
    const QJsonObject hints{{QStringLiteral("name"), QStringLiteral("TESTMOT")},
        {QStringLiteral("sim"),
            QJsonObject{{QStringLiteral("variant"), QStringLiteral("TESTMOT")},
                {QStringLiteral("faults"),
                    QJsonArray{
                        QJsonObject{{QStringLiteral("code"), QStringLiteral("0x2A82")},
                            {QStringLiteral("frequency"), 3}, {QStringLiteral("mileage_km"), 84210},
                            {QStringLiteral("present"), false}},
                        QJsonObject{{QStringLiteral("code"), QStringLiteral("0x4470")},
                            {QStringLiteral("frequency"), 5}, {QStringLiteral("mileage_km"), 91877},
                            {QStringLiteral("present"), true}}}}}},
        {QStringLiteral("jobs"),
            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("STATUS_MOTORDREHZAHL")},
                {QStringLiteral("results"),
                    QJsonArray{
                        QJsonObject{
                            {QStringLiteral("name"), QStringLiteral("STAT_MOTORDREHZAHL_WERT")},
                            {QStringLiteral("sim"),
                                QJsonObject{{QStringLiteral("min"), 650},
                                    {QStringLiteral("max"), 6500}, {QStringLiteral("typical"), 780},
                                    {QStringLiteral("motion"), QStringLiteral("sine")},
                                    {QStringLiteral("period_s"), 2},
                                    {QStringLiteral("decimals"), 1}}}},
                        QJsonObject{
                            {QStringLiteral("name"), QStringLiteral("STAT_MOTORDREHZAHL_EINH")},
                            {QStringLiteral("sim"),
                                QJsonObject{
                                    {QStringLiteral("value"), QStringLiteral("1/min")}}}}}}}}}};
    // The hints share the base name and the folder of TESTMOT.prg. Without them the tests would
    // have neither the two faults nor the unit "1/min" to compare with.
    QVERIFY(m_folder.write(QStringLiteral("ecu/TESTMOT.sim.json"), QJsonDocument(hints).toJson()));
}

// apiInit has to come first, because apiSetConfig fails while no session is open.
// callsBeforeInitFail checks that rule and then uses this helper to get back to a working session.
void TstEdiabasApi::openSession(int latencyMs)
{
    QVERIFY(apiInit());
    QVERIFY(apiSetConfig("IfhTrace", "0"));
    QVERIFY(apiSetConfig("ApiTrace", "0"));
    QVERIFY(apiSetConfig("EcuPath", m_ecuDir.toUtf8().constData()));
    // The latency is how long a simulated job stays busy, in milliseconds. With the default of 0
    // the tests do not wait; those that need a busy job set a larger value before they start it.
    QVERIFY(apiSetConfig("SimLatency", QByteArray::number(latencyMs).constData()));
}

// Each call writes a new file, script1.json, script2.json and so on, so no test changes a script
// that an earlier session was given. The result of the write is not checked here: a missing file
// shows up when the caller passes the path to SimScript, which is then refused.
QString TstEdiabasApi::writeScript(const QJsonObject &script)
{
    static int n = 0;
    const QString name = QStringLiteral("script%1.json").arg(++n);
    m_folder.write(name, QJsonDocument(script).toJson());
    return m_folder.filePath(name);
}

// A new apiInit drops what the previous session had configured, such as its ECU path, so
// openSession sets the test's own values again each time.
void TstEdiabasApi::init()
{
    openSession();
}

// Qt also calls this after a failed test, so a job that is still running is ended together with
// its session. By then the test's lock object has gone out of scope and the lock is free.
void TstEdiabasApi::cleanup()
{
    apiEnd();
}

void TstEdiabasApi::jobReadyWithDescribedResults()
{
    // The lock is held from the start of the job to the last read. The library keeps one current
    // job, so a job from another thread in between would replace the results being checked.
    QMutexLocker lock(&apiCallLock());
    // The job name is given in lower case on purpose. It still finds the job, and JOBNAME in set 0
    // comes back in the upper case of the description file.
    apiJob("TESTMOT", "status_motordrehzahl", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));

    // The starting value 99 cannot be mistaken for a right answer, so the comparison proves that
    // the call wrote to the variable.
    uint16_t sets = 99;
    QVERIFY(apiResultSets(&sets));
    // The count leaves out set 0. That set exists as well and carries VARIANTE and JOBNAME, yet a
    // job with a single set of results reports 1.
    QCOMPARE(sets, uint16_t(1));
    QCOMPARE(resultText("VARIANTE", 0), QByteArray("TESTMOT"));
    QCOMPARE(resultText("JOBNAME", 0), QByteArray("STATUS_MOTORDREHZAHL"));

    // Set 1 holds the described results in their order, numbered from 1.
    QCOMPARE(resultNames(1),
        (QList<QByteArray>{"STAT_MOTORDREHZAHL_WERT", "STAT_MOTORDREHZAHL_EINH", "JOB_STATUS"}));
    // Indexes 0 and 4 lie just outside the three results, so both edges of the 1-based range are
    // covered.
    QCOMPARE(resultName(0, 1), QByteArray("<failed>"));
    QCOMPARE(resultName(4, 1), QByteArray("<failed>"));

    int32_t format = -1;
    QVERIFY(apiResultFormat(&format, "STAT_MOTORDREHZAHL_WERT", 1));
    // Format 8 is the real format and 6, further down, the text format;
    // scriptedStatesResultsAndRuns goes through all the codes from 0 to 8.
    QCOMPARE(format, 8);
    double rpm = 0;
    QVERIFY(apiResultReal(&rpm, "STAT_MOTORDREHZAHL_WERT", 1));
    QVERIFY2(rpm >= 650 && rpm <= 6500, qPrintable(QString::number(rpm)));
    // The same value read as text must give the same number. The hints limit it to one decimal, so
    // the text does not lose digits the real value has.
    QCOMPARE(resultText("STAT_MOTORDREHZAHL_WERT", 1).toDouble(), rpm);
    QVERIFY(apiResultFormat(&format, "STAT_MOTORDREHZAHL_EINH", 1));
    QCOMPARE(format, 6);
    QCOMPARE(resultText("STAT_MOTORDREHZAHL_EINH", 1), QByteArray("1/min"));
    QCOMPARE(resultText("JOB_STATUS", 1), QByteArray("OKAY"));
    QCOMPARE(resultText("NO_SUCH_RESULT", 1), QByteArray("<failed>"));

    // The failed read of NO_SUCH_RESULT just above leaves the job's error alone: the code stays 0
    // and there is no error text. A missing result is reported only by the return value of the
    // getter.
    QCOMPARE(apiErrorCode(), 0);
    QVERIFY(apiErrorText() == nullptr);
}

void TstEdiabasApi::busyDuringLatencyThenReady()
{
    // One second leaves enough time for the first apiState to see the job still busy. The value
    // must be set before apiJob, since it applies to the job started next.
    QVERIFY(apiSetConfig("SimLatency", "1000"));
    QMutexLocker lock(&apiCallLock());
    apiJob("TESTMOT", "STATUS_MOTORDREHZAHL", "", "");
    QCOMPARE(apiState(), int(APIBUSY));
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QCOMPARE(resultNames(1).size(), 3);
    QCOMPARE(apiErrorCode(), 0);
}

void TstEdiabasApi::resultReadWaitsForRunningJob()
{
    // A caller that does not poll (the runner without "waitbusy") still reads the finished job.
    // The latency is long enough for the busy state to be seen on a loaded machine.
    QVERIFY(apiSetConfig("SimLatency", "1000"));
    QMutexLocker lock(&apiCallLock());
    apiJob("TESTMOT", "STATUS_MOTORDREHZAHL", "", "");
    QCOMPARE(apiState(), int(APIBUSY));
    uint16_t count = 0;
    // This read comes while the job is busy and returns only when the job is done. It must succeed
    // with all 3 results, and the state afterwards is ready without any wait in between.
    QVERIFY(apiResultNumber(&count, 1));
    QCOMPARE(count, uint16_t(3));
    QCOMPARE(apiState(), int(APIREADY));
}

void TstEdiabasApi::breakRunningJob()
{
    // A minute is far longer than the test runs, so the job cannot finish by itself between the
    // busy check and the break.
    QVERIFY(apiSetConfig("SimLatency", "60000"));
    QMutexLocker lock(&apiCallLock());
    apiJob("TESTMOT", "STATUS_MOTORDREHZAHL", "", "");
    QCOMPARE(apiState(), int(APIBUSY));
    apiBreak();
    // The state changes at once, without polling. A broken job ends in APIBREAK, which is neither
    // ready nor error.
    QCOMPARE(apiState(), int(APIBREAK));
    uint16_t sets = 0;
    // Reading results after a break fails straight away instead of waiting for the job. The error
    // is checked only for being present, so the exact code is left open.
    QVERIFY(!apiResultSets(&sets));
    QVERIFY(apiErrorCode() != 0);
    QVERIFY(apiErrorText() != nullptr);

    // A break without a running job changes nothing.
    QVERIFY(apiSetConfig("SimLatency", "0"));
    // A new job can start straight after a break and clears the broken state. The idle break that
    // follows must leave both the ready state and the results readable.
    apiJob("TESTMOT", "STATUS_MOTORDREHZAHL", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    apiBreak();
    QCOMPARE(apiState(), int(APIREADY));
    QVERIFY(apiResultSets(&sets));
}

void TstEdiabasApi::jobErrors_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<QByteArray>("argument");
    // Goes into the SimNoAnswer setting, the list of ECUs that do not answer. It is empty in the
    // rows where the error comes from the job or its argument.
    QTest::addColumn<QByteArray>("silent");
    QTest::addColumn<int>("code");
    // Only the start of the message is compared, so a row may give just the number, such as
    // "SYS-0010".
    QTest::addColumn<QByteArray>("textStart");

    QTest::newRow("unknown ECU") << QByteArray("NOSUCHECU") << QByteArray("IDENT") << QByteArray()
                                 << QByteArray() << 152
                                 << QByteArray("SYS-0002: ECU OBJECT FILE NOT FOUND");
    // Seen from the ECU folder, this path leads back to the existing TESTMOT file. Error 152
    // therefore shows that a name containing a path is refused, not that the file is missing.
    QTest::newRow("path as ECU") << QByteArray("../ecu/TESTMOT") << QByteArray("IDENT")
                                 << QByteArray() << QByteArray() << 152 << QByteArray("SYS-0002");
    QTest::newRow("unknown job") << QByteArray("TESTMOT") << QByteArray("NO_SUCH_JOB")
                                 << QByteArray() << QByteArray() << 158
                                 << QByteArray("SYS-0008: JOB NOT FOUND");
    // The first part, "abc", goes to MODUS, which is declared as an integer, so the job is refused
    // before it produces results.
    QTest::newRow("text for numeric argument")
        << QByteArray("TESTMOT") << QByteArray("STATUS_MESSWERTBLOCK_LESEN") << QByteArray("abc;ID")
        << QByteArray() << 160 << QByteArray("SYS-0010: WRONG ARGUMENT");
    QTest::newRow("argument for job without one")
        << QByteArray("TESTMOT") << QByteArray("IDENT") << QByteArray("1") << QByteArray() << 160
        << QByteArray("SYS-0010");
    // The list is split at commas, blanks around a name are ignored and letter case does not
    // count: "OTHER, testmot" silences TESTMOT.
    QTest::newRow("ECU not answering") << QByteArray("TESTMOT") << QByteArray("IDENT")
                                       << QByteArray() << QByteArray("OTHER, testmot") << 19
                                       << QByteArray("IFH-0009: NO RESPONSE FROM CONTROLUNIT");
}

void TstEdiabasApi::jobErrors()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, job);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, silent);
    QFETCH(int, code);
    QFETCH(QByteArray, textStart);

    // Set for each row, including those with an empty value, which leave every ECU answering.
    QVERIFY(apiSetConfig("SimNoAnswer", silent.constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob(ecu.constData(), job.constData(), argument.constData(), "");
    QCOMPARE(waitWhileBusy(), int(APIERROR));
    uint16_t sets = 0;
    QVERIFY(!apiResultSets(&sets));
    QCOMPARE(apiErrorCode(), code);
    // apiErrorText returns a null pointer when there is no text, so the pointer is checked before
    // it is used.
    const char *text = apiErrorText();
    QVERIFY(text);
    QVERIFY2(QByteArray(text).startsWith(textStart), text);

    // The next good job clears the error.
    QVERIFY(apiSetConfig("SimNoAnswer", ""));
    // This is the same job that a row above refuses with "abc;ID". Here MODUS is 3 and WERTE is
    // 0x4807, so it runs, and the code goes from that of the failed job back to 0.
    apiJob("TESTMOT", "STATUS_MESSWERTBLOCK_LESEN", "3;0x4807", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QCOMPARE(apiErrorCode(), 0);
}

void TstEdiabasApi::callsBeforeInitFail()
{
    // Closes the session that init has just opened, which brings the library to the state before
    // apiInit.
    apiEnd();
    QMutexLocker lock(&apiCallLock());
    // apiJob has no return value to report the missing session. The failure appears in the state,
    // in code 133 and in the text.
    apiJob("TESTMOT", "IDENT", "", "");
    QCOMPARE(apiState(), int(APIERROR));
    QCOMPARE(apiErrorCode(), 133);
    QVERIFY(QByteArray(apiErrorText()).startsWith("API-0013"));
    QVERIFY(!apiSetConfig("SimLatency", "0"));
    // Opening a session again clears the error: the state is ready although no job has run in it.
    // cleanup then ends an open session as usual.
    openSession();
    QCOMPARE(apiState(), int(APIREADY));
}

void TstEdiabasApi::badConfigurationFails()
{
    QMutexLocker lock(&apiCallLock());
    // A rejected setting does more than return false: it also puts the API into the error state
    // with code 130, although no job was started.
    QVERIFY(!apiSetConfig("SimLatency", "soon"));
    QCOMPARE(apiState(), int(APIERROR));
    QCOMPARE(apiErrorCode(), 130);
    QVERIFY(!apiSetConfig(
        "SimScript", m_folder.filePath(QStringLiteral("missing.json")).toUtf8().constData()));
    // This file exists and can be opened, but its JSON stops in the middle of an array. It covers
    // the parsing failure, where missing.json covers the opening failure.
    QVERIFY(m_folder.write(QStringLiteral("broken.json"), "{\"jobs\": ["));
    QVERIFY(!apiSetConfig(
        "SimScript", m_folder.filePath(QStringLiteral("broken.json")).toUtf8().constData()));

    // A job afterwards runs normally.
    apiJob("TESTMOT", "IDENT", "", "");
    // The error of the rejected settings does not stick, and neither refused script takes effect.
    QCOMPARE(waitWhileBusy(), int(APIREADY));
}

void TstEdiabasApi::typedGettersCheckRange()
{
    // The entry names no ECU, so it answers for whichever one is asked, here "ANY". The inner
    // array is wrapped in a QJsonValue because a single array in braces can be taken as a copy of
    // itself, which would lose one level of the list of sets.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("job"), QStringLiteral("VALUES")},
            {QStringLiteral("sets"),
                QJsonArray{QJsonValue(
                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("BIG")},
                                   {QStringLiteral("format"), 4}, {QStringLiteral("value"), 70000}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("NEG")},
                            {QStringLiteral("format"), 2}, {QStringLiteral("value"), -5}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("TXT")},
                            {QStringLiteral("format"), 6},
                            {QStringLiteral("value"), QStringLiteral("abc")}}})}}}}}};
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob("ANY", "VALUES", "", "");
    // Without a "states" list the scripted job is ready at the first look, so no wait is needed.
    QCOMPARE(apiState(), int(APIREADY));
    int16_t i16 = 0;
    int32_t i32 = 0;
    uint16_t u16 = 0;
    double real = 0;
    // 70000 is above 32767, the largest 16-bit signed value. The getter must fail rather than
    // deliver the cut-off value 4464, while the 32-bit getter returns the number whole.
    QVERIFY(!apiResultInt(&i16, "BIG", 1));
    QVERIFY(apiResultLong(&i32, "BIG", 1));
    QCOMPARE(i32, 70000);
    // A negative value must not wrap to 65531 in an unsigned type. The signed getter of the same
    // width reads it as -5.
    QVERIFY(!apiResultWord(&u16, "NEG", 1));
    QVERIFY(apiResultInt(&i16, "NEG", 1));
    QCOMPARE(i16, int16_t(-5));
    QVERIFY(!apiResultReal(&real, "TXT", 1));
    // apiResultBinary is not told how large the buffer is, so the caller must always provide the
    // full ApiMaxBinary bytes, however short the value is expected to be.
    uint8_t bytes[ApiMaxBinary];
    uint16_t length = 0;
    QVERIFY(!apiResultBinary(bytes, &length, "TXT", 1));
}

void TstEdiabasApi::apiEndBreaksOnlyBusyJob_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("breakExpected");
    // The state numbers go straight into the script, so each row puts the job into exactly the
    // state whose handling by apiEnd is checked.
    QTest::newRow("busy") << int(APIBUSY) << true;
    QTest::newRow("ready") << int(APIREADY) << false;
    QTest::newRow("break") << int(APIBREAK) << false;
    QTest::newRow("error") << int(APIERROR) << false;
}

void TstEdiabasApi::apiEndBreaksOnlyBusyJob()
{
    QFETCH(int, state);
    QFETCH(bool, breakExpected);

    // The list holds a single state, and the last state repeats, so the job stays in it until
    // apiEnd looks. Only the error row needs an error code.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")},
            {QStringLiteral("job"), QStringLiteral("HANG")},
            {QStringLiteral("states"), QJsonArray{state}},
            {QStringLiteral("errorCode"), state == APIERROR ? 19 : 0}}}}};
    // The state number is part of the name, so each row reads its own trace and not the calls of
    // the row before.
    const QString trace = m_folder.filePath(QStringLiteral("end-%1.trace").arg(state));
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QVERIFY(apiSetConfig("SimTrace", trace.toUtf8().constData()));
    {
        QMutexLocker lock(&apiCallLock());
        apiJob("D_MOTOR", "HANG", "", "");
        // The test itself never polls this job. The apiState entry expected in the trace is
        // therefore made by apiEnd, which asks for the state first and calls apiBreak only when
        // the answer is busy.
        apiEnd();
    }
    QVERIFY(
        apiSetConfig("SimTrace", "") == 0); // closed now: the call fails, the trace stays as it was
    const QStringList seen = calls(readTrace(trace));
    const QStringList expected = breakExpected
        ? QStringList{QStringLiteral("apiJob"), QStringLiteral("apiState"),
            QStringLiteral("apiBreak"), QStringLiteral("apiEnd")}
        : QStringList{
            QStringLiteral("apiJob"), QStringLiteral("apiState"), QStringLiteral("apiEnd")};
    // The comparison begins at apiJob, because calls made before it while tracing was on may also
    // be in the file. The run must match without any call in between.
    QCOMPARE(seen.mid(seen.indexOf(QStringLiteral("apiJob")), expected.size()), expected);
    // Counts over the whole trace, so a break outside the compared run is noticed too.
    QCOMPARE(seen.count(QStringLiteral("apiBreak")), breakExpected ? 1 : 0);
}

void TstEdiabasApi::emptyErrorTextIsNull()
{
    // The error text is given but empty, together with the nonzero code 77.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("job"), QStringLiteral("SILENT_FAIL")},
            {QStringLiteral("states"), QJsonArray{3}}, {QStringLiteral("errorCode"), 77},
            {QStringLiteral("errorText"), QString()}}}}};
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob("X", "SILENT_FAIL", "", "");
    QCOMPARE(apiState(), int(APIERROR));
    QCOMPARE(apiErrorCode(), 77);
    // An error code does not guarantee a text. An empty text arrives as a null pointer, so callers
    // must check it even after a failed job.
    QVERIFY(apiErrorText() == nullptr);
}

void TstEdiabasApi::longErrorTextIsCut()
{
    QString text;
    // The letters run through the alphabet again and again, so text taken from the wrong place
    // would differ. A text of 300 equal letters would only show its length.
    for (int i = 0; i < 300; ++i)
        text += QChar(QLatin1Char(char('A' + i % 26)));
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("job"), QStringLiteral("LONG_FAIL")},
            {QStringLiteral("states"), QJsonArray{3}}, {QStringLiteral("errorCode"), 78},
            {QStringLiteral("errorText"), text}}}}};
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob("X", "LONG_FAIL", "", "");
    const char *got = apiErrorText();
    QVERIFY(got);
    // At most 255 characters come back, 256 bytes with the closing zero. The next check shows that
    // it is the start of the text that is kept.
    QCOMPARE(std::strlen(got), size_t(255));
    QCOMPARE(QByteArray(got), text.toLatin1().left(255));
}

void TstEdiabasApi::longBinaryValue()
{
    // Longer than the 1024 bytes older callers assumed; the library delivers up to 64 KiB.
    QByteArray value(2000, '\0');
    // The pattern repeats after 256 bytes and contains every byte value. Zeros turn up at
    // positions 0, 256 and so on, so code that treats the value as text would stop early.
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(i * 7);
    const QJsonObject bin{{QStringLiteral("name"), QStringLiteral("BIN")},
        {QStringLiteral("format"), 7},
        {QStringLiteral("value"), QString::fromLatin1(value.toHex())}};
    // This entry uses the "runs" form, where each run has its own states and sets. Its single run
    // then answers every call of the job.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("MSD80")},
            {QStringLiteral("job"), QStringLiteral("STATUS_BLOB")},
            {QStringLiteral("runs"),
                QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{1}},
                    {QStringLiteral("sets"), QJsonArray{QJsonValue(QJsonArray{bin})}}}}}}}}};
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob("MSD80", "STATUS_BLOB", "", "");
    QCOMPARE(apiState(), int(APIREADY));
    // The buffer has the full ApiMaxBinary size although 2000 bytes are expected, as the call
    // takes no size. Here it lives on the heap.
    std::vector<uint8_t> bytes(ApiMaxBinary);
    uint16_t length = 0;
    QVERIFY(apiResultBinary(bytes.data(), &length, "BIN", 1));
    QCOMPARE(int(length), 2000);
    // The length is passed explicitly, because the value begins with a zero byte and would
    // otherwise end up empty.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), length), value);
}

void TstEdiabasApi::startupLogNamesTheLibraryHandle()
{
    // Loading again maps the same module: the handle the log names is the one the process holds.
    LogCapture log(QStringLiteral("ediabas"), log4cplus::INFO_LOG_LEVEL);
    // The library has been loaded since initTestCase; this second call is made only so that its
    // log lines fall into the capture, which therefore has to be set up first.
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY(loaded.loaded);
    platform::DynamicLibrary attached;
    QVERIFY(attached.attachLoaded(platform::DynamicLibrary::ediabasApiFileName()));
    // The handle must be printed with %p, since the log line is compared as text and the look of a
    // pointer depends on the platform.
    const QString handle = QString::asprintf("%p", attached.handle());
    const QStringList lines = log.lines().filter(QStringLiteral("-> OK"));
    // Exactly one success line is expected, so lines.first() below is certain to exist and to be
    // the right one.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral("handle=") + handle),
        qPrintable(lines.first() + " / " + handle));
}

void TstEdiabasApi::scriptedStatesResultsAndRuns()
{
    // Builds one scripted result from its name, its format code and its value; set1 uses it once
    // for each of the nine formats.
    auto result = [](const char *name, int format, const QJsonValue &value) {
        return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("format"), format}, {QStringLiteral("value"), value}};
    };
    // The values are chosen so that a wrong width or sign would show: 200 does not fit a signed
    // byte, 60000 not a signed 16-bit number and 4000000000 not a signed 32-bit one. "0a0B ff"
    // checks that hex digits may mix letter case and contain a blank; it must come out as three
    // bytes.
    const QJsonArray set1{result("C", 0, -7), result("B", 1, 200), result("I", 2, -300),
        result("W", 3, 60000), result("L", 4, -100000), result("D", 5, 4000000000.0),
        result("T", 6, QStringLiteral("Grüße")), result("BIN", 7, QStringLiteral("0a0B ff")),
        result("R", 8, 12.25)};
    // The first call of the job plays run 1: busy, busy, ready, with two sets, the second one
    // empty. The second call plays run 2: busy, then error 19. The script says "msd80" and the
    // test asks for "MSD80", so ECU names match without regard to case.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("msd80")},
            {QStringLiteral("job"), QStringLiteral("STATUS_ALL")},
            {QStringLiteral("runs"),
                QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{0, 0, 1}},
                               {QStringLiteral("sets"), QJsonArray{set1, QJsonArray{}}}},
                    QJsonObject{{QStringLiteral("states"), QJsonArray{0, 3}},
                        {QStringLiteral("errorCode"), 19},
                        {QStringLiteral("errorText"),
                            QStringLiteral("IFH-0009: NO RESPONSE FROM CONTROLUNIT")}}}}}}}};
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob("MSD80", "status_all", "", "");
    // Each apiState call takes the next scripted state: 0, 0, 1. The fourth call finds the list
    // used up and gets the last state again. An additional call here, even a polling helper, would
    // shift the sequence.
    QCOMPARE(apiState(), int(APIBUSY));
    QCOMPARE(apiState(), int(APIBUSY));
    QCOMPARE(apiState(), int(APIREADY));
    QCOMPARE(apiState(), int(APIREADY));

    uint16_t sets = 0;
    QVERIFY(apiResultSets(&sets));
    QCOMPARE(sets, uint16_t(2));
    uint16_t count = 99;
    // An empty set still counts as a set, so the call succeeds and writes 0. Asking for a set that
    // does not exist fails instead, as faultMemoryReadAndClear shows.
    QVERIFY(apiResultNumber(&count, 2));
    QCOMPARE(count, uint16_t(0));
    QCOMPARE(resultNames(1).size(), 9);
    int8_t c = 0;
    uint8_t b = 0;
    int16_t i = 0;
    uint16_t w = 0;
    int32_t l = 0;
    uint32_t d = 0;
    double r = 0;
    QVERIFY(apiResultChar(&c, "C", 1));
    QCOMPARE(c, int8_t(-7));
    QVERIFY(apiResultByte(&b, "B", 1));
    QCOMPARE(b, uint8_t(200));
    QVERIFY(apiResultInt(&i, "I", 1));
    QCOMPARE(i, int16_t(-300));
    QVERIFY(apiResultWord(&w, "W", 1));
    QCOMPARE(w, uint16_t(60000));
    QVERIFY(apiResultLong(&l, "L", 1));
    QCOMPARE(l, int32_t(-100000));
    QVERIFY(apiResultDWord(&d, "D", 1));
    QCOMPARE(d, uint32_t(4000000000u));
    QVERIFY(apiResultReal(&r, "R", 1));
    QCOMPARE(r, 12.25);
    QCOMPARE(QString::fromUtf8(resultText("T", 1)), QStringLiteral("Grüße"));
    QCOMPARE(resultText("b", 1), QByteArray("200")); // names compare without letter case
    uint8_t bytes[ApiMaxBinary];
    uint16_t length = 0;
    QVERIFY(apiResultBinary(bytes, &length, "BIN", 1));
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(bytes), length), QByteArray("\x0a\x0b\xff", 3));
    int32_t format = -1;
    // The format reported for each result must be the code the script gave it, so all nine are
    // compared by name.
    for (const auto &[name, expected] : {std::pair{"C", 0}, {"B", 1}, {"I", 2}, {"W", 3}, {"L", 4},
             {"D", 5}, {"T", 6}, {"BIN", 7}, {"R", 8}}) {
        QVERIFY(apiResultFormat(&format, name, 1));
        QCOMPARE(format, expected);
    }
    QCOMPARE(apiErrorCode(), 0);

    // The second run fails; the last run repeats from then on.
    for (int run = 2; run <= 3; ++run) {
        // Pass 2 plays the second scripted run. Pass 3 finds no further run and gets the same one
        // again, starting from its first state, so busy is seen once more before the error.
        apiJob("MSD80", "STATUS_ALL", "", "");
        QCOMPARE(apiState(), int(APIBUSY));
        QCOMPARE(apiState(), int(APIERROR));
        QCOMPARE(apiErrorCode(), 19);
        QCOMPARE(QByteArray(apiErrorText()), QByteArray("IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
    }

    // Jobs the script does not name are simulated as usual.
    apiJob("TESTMOT", "IDENT", "", "");
    // TESTMOT comes from the ECU folder, so a loaded script adds to the simulation and does not
    // replace it.
    QCOMPARE(waitWhileBusy(), int(APIREADY));
}

void TstEdiabasApi::faultMemoryReadAndClear()
{
    QMutexLocker lock(&apiCallLock());
    apiJob("TESTMOT", "FS_LESEN", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    uint16_t sets = 0;
    QVERIFY(apiResultSets(&sets));
    // One set for each of the two faults in the hints; set 0 is again left out of the count.
    QCOMPARE(sets, uint16_t(2));
    // Each fault is a set of its own; the job status goes with set 0, never as a set of its own.
    QCOMPARE(resultText("JOB_STATUS", 0), QByteArray("OKAY"));
    QCOMPARE(resultNames(1), (QList<QByteArray>{"F_ORT_NR", "F_ORT_TEXT", "F_HFK", "F_UW_KM"}));
    int32_t code = 0;
    QVERIFY(apiResultLong(&code, "F_ORT_NR", 1));
    // The hints give the code as the text "0x2A82", and the job returns it as the number 10882.
    QCOMPARE(code, 0x2A82);
    QCOMPARE(resultText("F_ORT_TEXT", 1), QByteArray("Camshaft sensor inlet"));
    QCOMPARE(resultText("F_HFK", 1), QByteArray("3"));
    QCOMPARE(resultText("F_UW_KM", 1), QByteArray("84210"));
    QCOMPARE(resultText("F_ORT_TEXT", 2), QByteArray("Glow plug 3"));
    QCOMPARE(resultText("F_HFK", 2), QByteArray("5"));

    // Reading again does not change the memory.
    apiJob("TESTMOT", "FS_LESEN", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QVERIFY(apiResultSets(&sets));
    QCOMPARE(sets, uint16_t(2));

    apiJob("TESTMOT", "FS_LOESCHEN", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    // Clearing has only a status to report, and here it is in set 1 like the results of an
    // ordinary job, not in set 0 as with FS_LESEN.
    QCOMPARE(resultText("JOB_STATUS", 1), QByteArray("OKAY"));
    QCOMPARE(apiErrorCode(), 0);

    apiJob("TESTMOT", "FS_LESEN", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QVERIFY(apiResultSets(&sets));
    // An empty fault memory is a successful job with 0 sets, so callers must not take the missing
    // sets for an error. Set 0 still exists and holds the status.
    QCOMPARE(sets, uint16_t(0));
    QCOMPARE(resultText("JOB_STATUS", 0), QByteArray("OKAY"));
    uint16_t count = 0;
    // Set 1 does not exist now, so the read fails instead of giving a count of 0.
    QVERIFY(!apiResultNumber(&count, 1));
}

void TstEdiabasApi::twoThreadsNeverInterleave()
{
    // Each thread runs its own job; a scripted latency (busy states) invites the other thread in.
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{
            QJsonObject{{QStringLiteral("job"), QStringLiteral("JOB_A")},
                {QStringLiteral("states"), QJsonArray{0, 0, 3}}, {QStringLiteral("errorCode"), 101},
                {QStringLiteral("errorText"), QStringLiteral("error of A")}},
            QJsonObject{{QStringLiteral("job"), QStringLiteral("JOB_B")},
                {QStringLiteral("states"), QJsonArray{0, 3}}, {QStringLiteral("errorCode"), 202},
                {QStringLiteral("errorText"), QStringLiteral("error of B")}}}}};
    const QString trace = m_folder.filePath(QStringLiteral("threads.trace"));
    // The count of sequences at the end is exact, so the trace has to start empty.
    QFile::remove(trace);
    QVERIFY(apiSetConfig("SimScript", writeScript(script).toUtf8().constData()));
    QVERIFY(apiSetConfig("SimTrace", trace.toUtf8().constData()));

    constexpr int Runs = 200;
    // The worker counts mismatches instead of using the QTest checks, which would only return from
    // this lambda on the worker thread. Each thread has its own counter, and the test reads both
    // after wait has returned.
    auto worker = [](const char *job, int code, const char *text, int *mismatches) {
        for (int i = 0; i < Runs; ++i) {
            // Taken anew for each run, so the threads can alternate between runs but not within
            // one. Everything from apiJob to the comparison of the text must stay inside it.
            QMutexLocker lock(&apiCallLock());
            apiJob("ECU", job, "", "");
            while (apiState() == APIBUSY)
                QThread::yieldCurrentThread();
            // Code and text are read in two calls. If the other thread's job came between them, A
            // would see 202 or "error of B", and the mismatch would be counted.
            const int gotCode = apiErrorCode();
            const char *gotText = apiErrorText();
            if (gotCode != code || !gotText || std::strcmp(gotText, text) != 0)
                ++*mismatches;
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    QThread *a = QThread::create(worker, "JOB_A", 101, "error of A", &mismatchesA);
    QThread *b = QThread::create(worker, "JOB_B", 202, "error of B", &mismatchesB);
    a->start();
    b->start();
    // The wait must succeed before the threads are deleted, because destroying a QThread that is
    // still running ends the program.
    QVERIFY(a->wait(morvatest::waitBound(60000)));
    QVERIFY(b->wait(morvatest::waitBound(60000)));
    delete a;
    delete b;
    QCOMPARE(mismatchesA, 0);
    QCOMPARE(mismatchesB, 0);

    // In the trace, every sequence from apiJob to apiErrorText belongs to one thread.
    const QList<TraceLine> lines = readTrace(trace);
    // The thread whose sequence is open, empty between sequences. apiJob sets it and apiErrorText
    // clears it; calls outside a sequence, such as the configuration at the start, are passed
    // over.
    QByteArray owner;
    int sequences = 0;
    QSet<QByteArray> threads;
    for (const TraceLine &line : lines) {
        if (line.call == "apiJob") {
            QVERIFY2(owner.isEmpty(), "a job started inside another thread's sequence");
            owner = line.thread;
            threads.insert(owner);
        } else if (!owner.isEmpty()) {
            QCOMPARE(line.thread, owner);
            if (line.call == "apiErrorText") {
                owner.clear();
                ++sequences;
            }
        }
    }
    // Both threads make 200 runs, so 400 complete sequences are expected. The number also shows
    // that the trace was really written; an empty one would pass the loop without a single check.
    QCOMPARE(sequences, 2 * Runs);
    QCOMPARE(threads.size(), 2);
}

void TstEdiabasApi::valuesMoveOverTime()
{
    // The hinted engine speed swings between typical and maximum within a 2 s period.
    QMutexLocker lock(&apiCallLock());
    // The two limits start far outside the range of the value, so the first sample replaces both.
    double low = 1e9;
    double high = -1e9;
    // 40 samples with 50 ms between them take at least 2 s, one whole period of the sine.
    for (int i = 0; i < 40; ++i) {
        apiJob("TESTMOT", "STATUS_MOTORDREHZAHL", "", "");
        QCOMPARE(waitWhileBusy(), int(APIREADY));
        double rpm = 0;
        QVERIFY(apiResultReal(&rpm, "STAT_MOTORDREHZAHL_WERT", 1));
        QVERIFY(rpm >= 650 && rpm <= 6500);
        low = qMin(low, rpm);
        high = qMax(high, rpm);
        // literal wait: samples spread over the stand-in's 2 s period; slower spreads them wider
        QThread::msleep(50);
    }
    // The swing covers thousands of revolutions, so 100 is easily passed by a moving value and
    // never by a constant one.
    QVERIFY2(high - low > 100, qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
}

void TstEdiabasApi::sampleSetVariantDetection()
{
    const QString sample = morvatest::binDir() + QStringLiteral("/ecu");
    // The sample set belongs to the build and not to this test, so its absence skips the test
    // rather than failing it.
    if (!QFile::exists(sample + QStringLiteral("/D_MOTOR.prg")))
        QSKIP("the sample ECU set is not built");
    // The default ECU path is <bin>/ecu, beside the library's folder.
    apiEnd();
    // Called directly and not through openSession, which would set EcuPath to the test's own
    // folder and hide the default.
    QVERIFY(apiInit());
    QMutexLocker lock(&apiCallLock());
    apiJob("D_MOTOR", "INITIALISIERUNG", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    // The job is asked of D_MOTOR, but set 0 names MSD80 as the ECU that answered. The next job
    // goes to that name, which is how a caller gets from a group to its variant.
    QCOMPARE(resultText("VARIANTE", 0), QByteArray("MSD80"));
    apiJob("MSD80", "STATUS_MOTORDREHZAHL", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QCOMPARE(resultText("STAT_MOTORDREHZAHL_EINH", 1), QByteArray("1/min"));
}

void TstEdiabasApi::sampleSetBlockJobs_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QList<QByteArray>>("names"); // empty: the argument is refused

    const QByteArray rpm = "STAT_MOTORDREHZAHL_WERT";
    const QByteArray coolant = "STAT_KUEHLMITTELTEMPERATUR_WERT";
    // The first field selects how the following ones are looked up: 3 by ID, 4 by label, and 0 or
    // 1 by argument name in these rows. Each requested value adds one result in the order asked,
    // and JOB_STATUS closes the set.
    QTest::newRow("by ID") << QByteArray("MSD80") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                           << QByteArray("3;0x4807;0x4300")
                           << QList<QByteArray>{rpm, coolant, "JOB_STATUS"};
    QTest::newRow("by ARG") << QByteArray("MSD80") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                            << QByteArray("1;TMOT") << QList<QByteArray>{coolant, "JOB_STATUS"};
    QTest::newRow("by LABEL") << QByteArray("MSD80") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                              << QByteArray("4;nmot_w") << QList<QByteArray>{rpm, "JOB_STATUS"};
    QTest::newRow("diesel by ID") << QByteArray("D50M57A0")
                                  << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                                  << QByteArray("3;0x4205;0x4300")
                                  << QList<QByteArray>{rpm, coolant, "JOB_STATUS"};
    QTest::newRow("diesel by ARG")
        << QByteArray("D50M57A0") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
        << QByteArray("0;NMOT;PRAIL_IST")
        << QList<QByteArray>{rpm, "STAT_RAILDRUCK_IST_WERT", "JOB_STATUS"};
    // This job takes its addresses without separators, four hex digits each: "0A2C0A3C" is read as
    // 0A2C and 0A3C and gives two values.
    QTest::newRow("addresses") << QByteArray("D50M57A0") << QByteArray("MW_SELECT_LESEN_NORM")
                               << QByteArray("0A2C0A3C")
                               << QList<QByteArray>{rpm, coolant, "JOB_STATUS"};
    // This job has two more fields ahead of the values, so the ID is in fourth place.
    QTest::newRow("gearbox ids") << QByteArray("GS19") << QByteArray("STATUS_BLOCK_LESEN")
                                 << QByteArray("3;NEIN;ID;0x5801")
                                 << QList<QByteArray>{
                                        "STAT_GETRIEBEOELTEMPERATUR_WERT", "JOB_STATUS"};
    QTest::newRow("unknown id") << QByteArray("MSD80") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                                << QByteArray("3;0x9999") << QList<QByteArray>{};
    // Seven digits leave the second address one short. The whole argument is refused, although the
    // first address is complete.
    QTest::newRow("cut address") << QByteArray("D50M57A0") << QByteArray("MW_SELECT_LESEN_NORM")
                                 << QByteArray("0A2C0A3") << QList<QByteArray>{};
}

void TstEdiabasApi::sampleSetBlockJobs()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, job);
    QFETCH(QByteArray, argument);
    QFETCH(QList<QByteArray>, names);
    const QString sample = morvatest::binDir() + QStringLiteral("/ecu/");
    // Checked for the ECU of the row, so rows whose file exists still run when another file is
    // missing.
    if (!QFile::exists(sample + QString::fromLatin1(ecu) + QStringLiteral(".prg")))
        QSKIP("the sample ECU set is not built");
    QVERIFY(apiSetConfig("EcuPath", sample.toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    apiJob(ecu.constData(), job.constData(), argument.constData(), "");
    if (names.isEmpty()) {
        QCOMPARE(waitWhileBusy(), int(APIERROR));
        // Unknown IDs and cut addresses end in the same code, 160, as the wrong arguments in
        // jobErrors. The set is not read, since a failed job has none.
        QCOMPARE(apiErrorCode(), 160);
        return;
    }
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QCOMPARE(resultNames(1), names);
    double value = 0;
    // The range is checked only in rows that ask for the engine speed; the other rows are settled
    // by the list of names.
    if (names.contains("STAT_MOTORDREHZAHL_WERT")) {
        QVERIFY(apiResultReal(&value, "STAT_MOTORDREHZAHL_WERT", 1));
        QVERIFY2(value >= 650 && value <= 6500, qPrintable(QString::number(value)));
    }
    if (names.contains("STAT_KUEHLMITTELTEMPERATUR_WERT")) {
        // A walk starts at the typical value and moves at most one step per read.
        QVERIFY(apiResultReal(&value, "STAT_KUEHLMITTELTEMPERATUR_WERT", 1));
        QVERIFY2(value >= 80 && value <= 100, qPrintable(QString::number(value)));
    }
}

void TstEdiabasApi::sampleSetDescriptionJobs()
{
    const QString sample = morvatest::binDir() + QStringLiteral("/ecu/");
    if (!QFile::exists(sample + QStringLiteral("D50M57A0.prg")))
        QSKIP("the sample ECU set is not built");
    QVERIFY(apiSetConfig("EcuPath", sample.toUtf8().constData()));
    QMutexLocker lock(&apiCallLock());
    // _JOBS is answered for every description file, one set a job in the file's order.
    apiJob("D50M57A0", "_JOBS", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    uint16_t sets = 0;
    QVERIFY(apiResultSets(&sets));
    // The count and the positions below follow the sample description file, so adding or moving a
    // job there means changing these numbers.
    QCOMPARE(int(sets), 13);
    QCOMPARE(resultText("JOBNAME", 1), QByteArray("INFO"));
    QCOMPARE(resultText("JOBNAME", 7), QByteArray("STATUS_MESSWERTBLOCK_LESEN"));
    QCOMPARE(resultText("JOBNAME", 13), QByteArray("STATUS_ABGASTEMPERATUR"));
    QCOMPARE(resultNames(1), QList<QByteArray>{"JOBNAME"});
    // INFO tells about the file itself.
    apiJob("D50M57A0", "INFO", "", "");
    QCOMPARE(waitWhileBusy(), int(APIREADY));
    QCOMPARE(resultText("ECU", 1), QByteArray("D50M57A0"));
    QCOMPARE(resultText("REVISION", 1), QByteArray("2.010"));
    QCOMPARE(resultText("JOB_STATUS", 1), QByteArray("OKAY"));
    // A job no file has is still not found.
    apiJob("D50M57A0", "_NO_SUCH_JOB", "", "");
    // A leading underscore alone does not make a job known; only names such as _JOBS are answered
    // without being in the file.
    QCOMPARE(waitWhileBusy(), int(APIERROR));
}

void TstEdiabasApi::configurationFromFileAndEnvironment()
{
    // A configuration folder named by the environment: relative paths resolve against it, and an
    // entry inside an XML comment does not count.
    QVERIFY(m_folder.write(QStringLiteral("EdiabasLib.config"),
        "<configuration><appSettings>\n"
        "<!-- <add key=\"SimNoAnswer\" value=\"IGNORED\" /> -->\n"
        "<add key=\"EcuPath\" value=\"ecu\" />\n"
        "<add key=\"SimNoAnswer\" value=\"TESTMOT\" />\n"
        "</appSettings></configuration>\n"));
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("job"), QStringLiteral("FROM_ENV")},
            {QStringLiteral("states"), QJsonArray{1}}}}}};
    const QString scriptPath = writeScript(script);
    // The variables must be set before apiInit, which reads them, so the session opened by init is
    // closed first and a new one started.
    qputenv("EDIABAS_SIM_CONFIG_DIR", m_folder.path().toLocal8Bit());
    qputenv("EDIABAS_SIM_SCRIPT", scriptPath.toLocal8Bit());
    qputenv("EDIABAS_SIM_LATENCY", "0");
    apiEnd();
    // The result is kept and checked only after the variables are removed. A check that failed
    // earlier would leave the function and pass the variables on to the following tests.
    const int initialised = apiInit();
    qunsetenv("EDIABAS_SIM_CONFIG_DIR");
    qunsetenv("EDIABAS_SIM_SCRIPT");
    qunsetenv("EDIABAS_SIM_LATENCY");
    QVERIFY(initialised);

    QMutexLocker lock(&apiCallLock());
    apiJob("TESTMOT", "IDENT", "", "");
    QCOMPARE(apiState(), int(APIERROR));
    // Code 19 confirms two entries at once. SimNoAnswer took effect, and the relative path "ecu"
    // led to the TESTMOT file; had the file not been found, the code would be 152.
    QCOMPARE(apiErrorCode(), 19);
    // Only the script named by the environment knows this job, so the ready state shows that it
    // was loaded.
    apiJob("ANY", "FROM_ENV", "", "");
    QCOMPARE(apiState(), int(APIREADY));

    // A script named by the environment that cannot be read makes apiInit fail with a reason.
    apiEnd();
    qputenv("EDIABAS_SIM_SCRIPT", m_folder.filePath(QStringLiteral("absent.json")).toLocal8Bit());
    const int failed = apiInit();
    qunsetenv("EDIABAS_SIM_SCRIPT");
    QCOMPARE(failed, 0);
    // State, code and text can be read although apiInit failed and no session is open. That is how
    // a caller learns the reason, here the name of the script file that could not be read.
    QCOMPARE(apiState(), int(APIERROR));
    QCOMPARE(apiErrorCode(), 130);
    QVERIFY(QByteArray(apiErrorText()).contains("absent.json"));
}

QTEST_GUILESS_MAIN(TstEdiabasApi)
#include "tst_ediabasapi.moc"
