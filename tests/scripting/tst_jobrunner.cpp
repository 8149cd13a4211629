// The object scripts see as `jobRunner` and `ecu`, called from scripts in a real script host on a
// scripted EDIABAS API, as the program runs them: the plain value of every operation on a small
// generated description file, the error lines of failed and refused runs, writeFile kept inside
// the scripts folder, headless queue jobs with their registered results, and the callbacks of
// asynchronous runs. What no script can reach is called on the object itself: a refusal inside
// another call sequence of the calling thread, a run that handles no events while it waits, and
// the not-found text of any table name (a script's names are checked before they reach it).

#include "scripting/scriptrunner.h"

#include "catalog/prgutils.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"
#include "core/morvalog.h"
#include "execution/ediabascallguard.h"
#include "eventdrain.h"
#include "fakeediabasapi.h"
#include "hostscripts.h"
#include "logcapture.h"
#include "prgwriter.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Result = FakeEdiabasApi::Result;
using Run = FakeEdiabasApi::Run;

// Compared as text, so key order and the absence of spaces count: the keys are in alphabetical
// order, as Qt's JSON objects write them. The content must match the IDENT job that initTestCase
// puts into SMALL.prg.
const QString kIdentDescription = QStringLiteral(
    "{\"args\":[],\"comments\":[\"Identification\"],\"name\":\"IDENT\","
    "\"results\":[{\"comment\":\"part number\",\"name\":\"ID_NR\",\"type\":\"string\"}]}");
// STATUS_LESEN has no comments and no results; both keys must still appear, as empty arrays.
const QString kStatusDescription = QStringLiteral(
    "{\"args\":[{\"comment\":\"1 or 2\",\"name\":\"MODE\",\"type\":\"int\"}],\"comments\":[],"
    "\"name\":\"STATUS_LESEN\",\"results\":[]}");

// A finished job as headlessJob hands it to GlobalJobReceiver. The values set here come back in
// the JSON that test expects from getJobResults, so a change here needs the same change there.
CJob registeredJob(const char *ecu, const char *job, const char *virtualName)
{
    CJob j(ecu, job);
    j.virtualName = virtualName;
    j.displayName = "Engine speed";
    // Too large for 32 bits, so the JSON shows whether the time comes through whole:
    // 1700000000123, with no rounding and no exponent.
    j.lastExecTime = 1700000000123;
    CJobResult rpm;
    rpm.name = "STAT_RPM";
    rpm.displayName = "RPM";
    rpm.typeText = "real";
    rpm.unit = "1/min";
    // A result's value travels as text, so the trailing zero of 812.50 must survive into the JSON
    // string.
    rpm.text = QStringLiteral("812.50");
    CJobResult raw;
    raw.name = "RAW";
    raw.displayName = "RAW";
    raw.typeText = "binary";
    raw.text = QStringLiteral("0AFF");
    j.results = {rpm, raw};
    return j;
}

} // namespace

// SMALL.prg and the log capture are made once and serve all tests, while the settings folder, the
// fake API, the script host and the direct runner are made anew for each. The host and the runner
// are both built on *m_api, so it has to outlive them. cleanup and the member order, destroyed in
// reverse, see to that.
class TstJobRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plainValues_data();
    void plainValues();
    void tableText_data();
    void tableText();
    void notFoundTableTextIsJson_data();
    void notFoundTableTextIsJson();
    void logLines_data();
    void logLines();
    void jobRunText();
    void failedRun();
    void refusedRun();
    void runHandlesNoEvents();
    void apiCalls();
    void writeFileStaysInside_data();
    void writeFileStaysInside();
    void writeFileReplacesContent();
    void headlessJob();
    void windowJobIsNotStopped();
    void asyncCallbackOrder();
    void destructionEndsPoolRuns();

private:
    // The value of a script's expression, as text: a string as it is, anything else as JSON.
    QString valueText(const QString &expression) { return m_scripts->valueText(expression); }
    // The lines the operations logged, without those of the runner about its scripts.
    QStringList operationLines() const;

    // Holds SMALL.prg for the whole run; PRGUtils is pointed here once and is not reset between
    // tests.
    QTemporaryDir m_ecuDir;
    std::unique_ptr<LogCapture> m_log; // logger "scripting", lines as "LEVEL text"
    // Made first in init and released last in cleanup, because the scripts write into it and the
    // settings of a test name paths inside it.
    std::unique_ptr<SettingsFolder> m_folder;
    // Passed by reference to m_scripts and m_runner: calls from scripts and direct calls land in
    // the same call record, which is why tests clear it before counting.
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<HostScripts> m_scripts;
    // The object itself, on this thread, for what no script reaches.
    std::unique_ptr<JobRunner> m_runner;
    QByteArray m_infoText;
};

// Writes the description file that the expected texts of the data rows are built on: two jobs and
// three tables, in this order. Adding a job or a table changes the lists, the counts in the log
// lines and getAllJobDescriptions.
void TstJobRunner::initTestCase()
{
    LogCapture::Options options;
    // logLines compares complete lists with DEBUG lines in them, so the capture must start at or
    // below that level.
    options.level = log4cplus::TRACE_LOG_LEVEL;
    options.withLevel = true;
    options.stopAdditivity = true;
    m_log = std::make_unique<LogCapture>(QStringLiteral("scripting"), options);
    QVERIFY(m_ecuDir.isValid());
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Small test ECU"));
    // The fields are name, address, comments, arguments and results. The address 0 must come back
    // from getJobInfos as 0x00000000.
    PrgWriterJob ident{QStringLiteral("IDENT"), 0, {QStringLiteral("Identification")}, {}, {}};
    ident.results.append(
        {QStringLiteral("ID_NR"), QStringLiteral("string"), QStringLiteral("part number")});
    writer.addJob(ident);
    // Four hex digits on purpose: getJobInfos pads to eight, so 0x1234 reads 0x00001234.
    PrgWriterJob status{QStringLiteral("STATUS_LESEN"), 0x1234, {}, {}, {}};
    status.args.append({QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("1 or 2")});
    writer.addJob(status);
    // One table for each case of readTable: ordinary rows, a header without rows, and a header
    // that names the same column twice.
    writer.addTable(QStringLiteral("T"), {"A", "B"}, {{"1", "x"}, {"2", "y"}});
    writer.addTable(QStringLiteral("HEADONLY"), {"K", "V"}, {});
    writer.addTable(QStringLiteral("DUP"), {"K", "K"}, {{"1", "2"}});
    QVERIFY(writer.writeFile(m_ecuDir.filePath(QStringLiteral("SMALL.prg"))));
    m_infoText = writer.infoText();
    // From here on the scripts' name 'SMALL' leads to the file just written, and 'NOPE' to none.
    PRGUtils::instance()->setEcuPath(m_ecuDir.path());
}

// Builds the fixture from the bottom up: settings, then the API, then the two users of the API.
// The log is cleared a second time at the end, so that the lines of the host's start do not count
// in a test.
void TstJobRunner::init()
{
    m_log->clear();
    m_folder = std::make_unique<SettingsFolder>();
    // The folder is named here but not made: writeFileReplacesContent checks that it is missing
    // until the first write.
    AppSettings::instance().setValue(
        SettingsKeys::ScriptingOutputFolder, m_folder->filePath(QStringLiteral("out")));
    m_api = std::make_unique<FakeEdiabasApi>();
    // Opened before anything uses it: the tests expect state 1 (ready) from the start, and
    // apiCalls closes and reopens it itself.
    m_api->init();
    m_runner = std::make_unique<JobRunner>(*m_api);
    m_scripts = std::make_unique<HostScripts>(*m_api);
    // The host is up and has run a script before a test looks at the log.
    QCOMPARE(m_scripts->run(QStringLiteral("1")), QStringLiteral("ok: 1"));
    m_log->clear();
}

// The host and the runner go before the API they refer to. The job queue and the receiver are
// process-wide singletons, so what a test left in them, even one that failed halfway, is taken out
// here and cannot reach the next test.
void TstJobRunner::cleanup()
{
    m_scripts.reset();
    m_runner.reset();
    m_api.reset();
    // Stopped by getName(), the name a job is listed under, which for a job with a virtual name is
    // not its EDIABAS job name.
    for (const CJob &job : JobQueueManager::instance()->getManagedJobs())
        JobQueueManager::instance()->stopJob(QString::fromStdString(job.ecuName), job.getName());
    for (const CJob &job : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(job);
    m_folder.reset();
}

// Lets logLines compare whole lists: the script runner writes to the same logger around each
// script, with script numbers that depend on how many ran before.
QStringList TstJobRunner::operationLines() const
{
    QStringList lines = m_log->lines();
    lines.removeIf([](const QString &line) {
        // The level comes first in a captured line, hence the leading word. "INFO Script #3
        // finished" is dropped, "INFO listJobs ecu=SMALL" stays.
        static const QRegularExpression runnerLine(
            QStringLiteral("^\\w+ (ScriptRunner|Executing script #|Script #\\d+ finished)"));
        return runnerLine.match(line).hasMatch();
    });
    return lines;
}

// Each row is a script expression and the text of its value. A string is compared bare and
// anything else as compact JSON, so an empty string is expected as "" and an empty list as "[]".
void TstJobRunner::plainValues_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("calculate") << "jobRunner.calculate(2, 3)"
                               << "5";
    QTest::newRow("listJobs") << "ecu.listJobs('SMALL')"
                              << R"(["IDENT","STATUS_LESEN"])";
    // The file on disk is SMALL.prg. The operation has to accept the extension and find the file
    // whatever the letter case, also where the file system tells the cases apart.
    QTest::newRow("listJobs .PRG in another case") << "ecu.listJobs('small.PRG')"
                                                   << R"(["IDENT","STATUS_LESEN"])";
    // A missing file is an ordinary empty answer; the script does not get an exception.
    QTest::newRow("listJobs missing file") << "ecu.listJobs('NOPE')"
                                           << "[]";
    // Unlike a missing file, a name with a path in it makes the call throw. The host reports an
    // exception as an object with the key "thrown".
    QTest::newRow("listJobs refused name") << "ecu.listJobs('../SMALL')"
                                           << R"({"thrown":"jobRunner.listJobs refused: )"
                                              R"(invalid ECU name: ../SMALL"})";
    // The tables come in the order of the file, not sorted.
    QTest::newRow("listTables") << "ecu.listTables('SMALL')"
                                << R"(["T","HEADONLY","DUP"])";
    QTest::newRow("getJobInfos") << "ecu.getJobInfos('SMALL')"
                                 << R"([{"address":"0x00000000","name":"IDENT"},)"
                                    R"({"address":"0x00001234","name":"STATUS_LESEN"}])";
    QTest::newRow("getJobInfos missing file") << "ecu.getJobInfos('NOPE')"
                                              << "[]";
    QTest::newRow("getJobDescription")
        << "ecu.getJobDescription('SMALL', 'IDENT')" << kIdentDescription;
    // Job names are matched exactly, although the ECU's file name is not: 'ident' finds nothing
    // and gives an empty object.
    QTest::newRow("getJobDescription other case") << "ecu.getJobDescription('SMALL', 'ident')"
                                                  << "{}";
    QTest::newRow("getAllJobDescriptions") << "ecu.getAllJobDescriptions('SMALL')"
                                           << QStringLiteral("{\"IDENT\":%1,\"STATUS_LESEN\":%2}")
                                                  .arg(kIdentDescription, kStatusDescription);
    QTest::newRow("getAllJobDescriptions missing file") << "ecu.getAllJobDescriptions('NOPE')"
                                                        << "{}";
    // The description is set as "Small test ECU"; the prefix "ECU:" and the line end belong to the
    // text as it is read back.
    QTest::newRow("readEcuDescription") << "ecu.readEcuDescription('SMALL')"
                                        << "ECU:Small test ECU\n";
    QTest::newRow("readDescription missing file") << "ecu.readDescription('NOPE')"
                                                  << "";
    // The parameters are sorted by name with capitals before small letters, not kept in the order
    // the script wrote them: {b, a, B} becomes B, a, b. Scripts cannot rely on the order for
    // positional arguments.
    QTest::newRow("paramString key order")
        << "jobRunner.execJob('SMALL', 'IDENT', {b: 2, a: 1, B: 'x'}).params"
        << "B=x,a=1,b=2";
    QTest::newRow("paramString empty") << "jobRunner.execJob('SMALL', 'IDENT', {}).params"
                                       << "";
    // _raw replaces the whole argument string: the other key, a, is dropped rather than appended.
    QTest::newRow("paramString _raw is the argument")
        << "jobRunner.execJob('SMALL', 'IDENT', {_raw: 'x;y', a: 1}).params"
        << "x;y";
}

// The fake API needs an answer for IDENT because the paramString rows really run the job; their
// params value is read from the finished run's object.
void TstJobRunner::plainValues()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    m_api->script("SMALL", "IDENT", {Run{}});
    QCOMPARE(valueText(expression), expected);
}

void TstJobRunner::tableText_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("expected");

    // The same rows twice: "data" by position, "dataKeyed" by column header. The meta part names
    // the file, SMALL.prg, while the not-found answer gives the ECU name as the script passed it.
    QTest::newRow("rows")
        << "T"
        << R"({"data":[["1","x"],["2","y"]],"dataKeyed":[{"A":"1","B":"x"},{"A":"2","B":"y"}],)"
           R"("meta":{"cols":2,"ecu":"SMALL.prg","header":["A","B"],"name":"T","rows":2}})";
    // The column count comes from the header, so it stays 2 when there are no rows.
    QTest::newRow("header only")
        << "HEADONLY"
        << R"({"data":[],"dataKeyed":[],)"
           R"("meta":{"cols":2,"ecu":"SMALL.prg","header":["K","V"],"name":"HEADONLY","rows":0}})";
    // Keyed by header, the row 1, 2 under K, K first sets K to 1 and then to 2. Only "data" still
    // holds both values.
    QTest::newRow("repeated header: the later column wins")
        << "DUP"
        << R"({"data":[["1","2"]],"dataKeyed":[{"K":"2"}],)"
           R"("meta":{"cols":2,"ecu":"SMALL.prg","header":["K","K"],"name":"DUP","rows":1}})";
    // A missing table is answered with an error object in the returned text, not with an
    // exception, so a script has to look for "error".
    QTest::newRow("other case is not found")
        << "t"
        << R"({"error":"Table not found","ecu":"SMALL","table":"t"})";
}

// The table name is put between single quotes unescaped, so rows here must not contain quotes or
// backslashes. Such names are tested in notFoundTableTextIsJson, which needs no script source.
void TstJobRunner::tableText()
{
    QFETCH(QString, table);
    QFETCH(QString, expected);
    QCOMPARE(valueText(QStringLiteral("ecu.readTable('SMALL', '%1')").arg(table)), expected);
}

// Names that would spoil the JSON if they were pasted into it without escaping.
void TstJobRunner::notFoundTableTextIsJson_data()
{
    QTest::addColumn<QString>("ecuName");
    QTest::addColumn<QString>("tableName");

    QTest::newRow("plain") << "NOPE"
                           << "T";
    // Unescaped, the table name would close its string and the object early.
    QTest::newRow("quotes") << "a\"b"
                            << "\"}";
    // A backslash at the end would escape the quote that closes the string.
    QTest::newRow("backslashes") << "C:\\ecu\\"
                                 << "\\";
    // JSON forbids bare characters below 0x20 inside a string; 0x1f is the last of them.
    QTest::newRow("control characters") << "a\nb\tc" << QString(QChar(1)) + QChar(0x1f);
    QTest::newRow("non-Latin") << QString::fromUtf8("Motor\u00f6l")
                               << QString::fromUtf8("\u6e29\u5ea6");
}

// Parses the text and compares the names after decoding, so it does not matter which escape form
// is used, as long as both names come back unchanged.
void TstJobRunner::notFoundTableTextIsJson()
{
    QFETCH(QString, ecuName);
    QFETCH(QString, tableName);
    const QString text = m_runner->readTable(ecuName, tableName);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(
        doc.object().value(QStringLiteral("error")).toString(), QStringLiteral("Table not found"));
    QCOMPARE(doc.object().value(QStringLiteral("ecu")).toString(), ecuName);
    QCOMPARE(doc.object().value(QStringLiteral("table")).toString(), tableName);
    // The key order is fixed as well: "error" comes before "ecu", whereas a QJsonObject would
    // write "ecu" first.
    QVERIFY(text.startsWith(QLatin1String("{\"error\":\"Table not found\",\"ecu\":\"")));
}

// Each row lists all the lines an operation logs, in order and with their levels. One line more or
// less in the operation fails its row.
void TstJobRunner::logLines_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("listJobs") << "ecu.listJobs('SMALL')"
                              << QStringList{
                                     "INFO listJobs ecu=SMALL", "DEBUG listJobs returned 2 jobs"};
    QTest::newRow("listTables") << "ecu.listTables('SMALL')"
                                << QStringList{"INFO listTables ecu=SMALL",
                                       "DEBUG listTables returned 3 tables"};
    QTest::newRow("readTable") << "ecu.readTable('SMALL', 'T')"
                               << QStringList{"INFO readTable ecu=SMALL table=T",
                                      "DEBUG readTable success: rows=2 cols=2"};
    // The failure is logged twice, as a WARN where the table is looked up and as an ERROR that
    // names the ECU and the table.
    QTest::newRow("readTable not found")
        << "ecu.readTable('SMALL', 'X')"
        << QStringList{"INFO readTable ecu=SMALL table=X", "WARN readTable: table not found",
               "ERROR readTable failed: table not found ecu=SMALL table=X"};
    // readDescription logs under the name of readEcuDescription, so the log does not tell which of
    // the two a script called.
    QTest::newRow("readDescription")
        << "ecu.readDescription('SMALL')" << QStringList{"INFO readEcuDescription ecu=SMALL"};
    QTest::newRow("readEcuDescription")
        << "ecu.readEcuDescription('SMALL')" << QStringList{"INFO readEcuDescription ecu=SMALL"};
    QTest::newRow("getJobInfos") << "ecu.getJobInfos('SMALL')"
                                 << QStringList{"INFO getJobInfos ecu=SMALL",
                                        "DEBUG getJobInfos returned 2 jobs"};
    QTest::newRow("getJobDescription not found")
        << "ecu.getJobDescription('SMALL', 'X')"
        << QStringList{
               "INFO getJobDescription ecu=SMALL job=X", "WARN getJobDescription: job not found"};
    QTest::newRow("getAllJobDescriptions") << "ecu.getAllJobDescriptions('SMALL')"
                                           << QStringList{"INFO getAllJobDescriptions ecu=SMALL",
                                                  "DEBUG getAllJobDescriptions returned 2 jobs"};
    QTest::newRow("calculate") << "jobRunner.calculate(2, 3)"
                               << QStringList{"DEBUG calculate(2, 3)"};
    // The log prints the boolean result as 1, while the script itself gets true.
    QTest::newRow("setConfig") << "jobRunner.setConfig('K', 'V')"
                               << QStringList{
                                      "INFO setConfig key=K value=V", "DEBUG setConfig returned 1"};
    QTest::newRow("apiInit") << "jobRunner.apiInit()"
                             << QStringList{"INFO apiInit called", "DEBUG apiInit returned 1"};
    // The lookup has two steps, first the given name directly and then a search over all jobs; the
    // WARN comes once both have failed.
    QTest::newRow("getJobResults not found")
        << "ecu.getJobResults('E', 'J')"
        << QStringList{"INFO getJobResults ecu=E job=J",
               "DEBUG getJobResults: direct lookup failed for 'J', searching all jobs",
               "WARN getJobResults: job not found ecu=E job=J"};
}

void TstJobRunner::logLines()
{
    QFETCH(QString, expression);
    QFETCH(QStringList, lines);
    m_log->clear();
    m_scripts->value(expression);
    QCOMPARE(operationLines(), lines);
}

// Runs the same scripted job through runJob and execJob. The first gives readable text and emits
// jobCompleted; the second gives an object and emits nothing.
void TstJobRunner::jobRunText()
{
    Run run;
    // Busy once before ready, so the run has to poll the state instead of taking the first answer.
    run.states = {APIBUSY, APIREADY};
    // Set 0 is scripted apart from the others; the entries of "sets" follow it as set 1 and set 2.
    run.setZero = {Result{"JOBSTATUS", 6, QStringLiteral("OKAY")}};
    // The types 6, 2 and 7 come out below as text, integer and binary. Binary data is shown as
    // capital hex digits without separators: the bytes 0a ff read 0AFF.
    run.sets = {{Result{"ID_NR", 6, QStringLiteral("7528")}},
        {Result{"COUNT", 2, 42}, Result{"DATA", 7, QByteArray("\x0a\xff")}}};
    m_api->script("SMALL", "IDENT", {run});
    QSignalSpy completed(&m_scripts->runner(), &ScriptRunner::jobCompleted);

    const QString expectedText
        = QStringLiteral("ECU: SMALL\nJob: IDENT\nPriority: 7\nEDIABAS state: 1\n"
                         "Set 0:\n  JOBSTATUS=OKAY\nSet 1:\n  ID_NR=7528\n"
                         "Set 2:\n  COUNT=42\n  DATA=0AFF");
    QCOMPARE(valueText(QStringLiteral("jobRunner.runJob('SMALL', 'IDENT', 7, {mode: 2})")),
        expectedText);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("IDENT"));
    QCOMPARE(completed.at(0).at(1).toString(), expectedText);
    // {mode: 2} reaches the API as "mode=2" and the argument after it is empty, hence the last
    // comma. The priority 7 appears in the text but is not passed to apiJob.
    QVERIFY(m_api->calls().at(m_api->callNames().indexOf(QStringLiteral("apiJob"))).arguments
        == "SMALL,IDENT,mode=2,");

    // setCount includes set 0, so it is 3, and totalResults adds up 1 + 1 + 2 = 4. Values are
    // strings throughout, also the integer 42. Without a parameter object, params is empty.
    const QString structured = valueText(QStringLiteral("jobRunner.execJob('SMALL', 'IDENT')"));
    QCOMPARE(structured,
        QStringLiteral(
            R"({"ecu":"SMALL","jobName":"IDENT","params":"","setCount":3,"sets":[)"
            R"({"resultCount":1,"results":[{"displayName":"JOBSTATUS","name":"JOBSTATUS","type":"text","typeInt":6,"unit":"","value":"OKAY"}],"setNumber":0},)"
            R"({"resultCount":1,"results":[{"displayName":"ID_NR","name":"ID_NR","type":"text","typeInt":6,"unit":"","value":"7528"}],"setNumber":1},)"
            R"({"resultCount":2,"results":[{"displayName":"COUNT","name":"COUNT","type":"integer","typeInt":2,"unit":"","value":"42"},)"
            R"({"displayName":"DATA","name":"DATA","type":"binary","typeInt":7,"unit":"","value":"0AFF"}],"setNumber":2}],)"
            R"("state":1,"stateName":"APIREADY","totalResults":4})"));
    // execJob emits nothing.
    QCOMPARE(completed.size(), 1);
}

// An EDIABAS error is part of the answer, not an exception: runJob puts an ERROR line where the
// sets would be, and execJob an "error" key in place of "sets" and the counts.
void TstJobRunner::failedRun()
{
    Run run;
    run.states = {APIERROR};
    run.errorCode = 100;
    run.errorText = "SYS-0005: OBJECT NOT FOUND";
    m_api->script("SMALL", "IDENT", {run});
    QSignalSpy completed(&m_scripts->runner(), &ScriptRunner::jobCompleted);

    const QString text = valueText(QStringLiteral("jobRunner.runJob('SMALL', 'IDENT', 0, {})"));
    QCOMPARE(text,
        QStringLiteral("ECU: SMALL\nJob: IDENT\nPriority: 0\nEDIABAS state: 3\n"
                       "ERROR: SYS-0005: OBJECT NOT FOUND"));
    QCOMPARE(completed.size(), 1); // emitted for a failed run too
    // The state is named "ERROR_3", built from the number, where a good run gives "APIREADY".
    QCOMPARE(valueText(QStringLiteral("jobRunner.execJob('SMALL', 'IDENT')")),
        QStringLiteral(
            R"({"ecu":"SMALL","error":"SYS-0005: OBJECT NOT FOUND","jobName":"IDENT","params":"",)"
            R"("state":3,"stateName":"ERROR_3"})"));

    // No text from EDIABAS.
    run.errorText.clear();
    // The error code 100 is still set, but it does not replace the missing text. EMPTY is not in
    // SMALL.prg either: a run does not check the job against the description file.
    m_api->script("SMALL", "EMPTY", {run});
    QCOMPARE(valueText(QStringLiteral("jobRunner.execJob('SMALL', 'EMPTY').error")),
        QStringLiteral("unknown error"));
}

// Two reasons for not starting a run: a call sequence already in progress on this thread, and the
// script being stopped. Both are answered in the form of a failed run without an apiJob call.
void TstJobRunner::refusedRun()
{
    m_api->script("SMALL", "IDENT", {Run{}});
    // The counts of apiJob further down have to start from zero.
    m_api->clearCalls();
    QString text;
    QJsonObject structured;
    {
        // Another call sequence in progress on this thread: an event handler ran the script.
        EdiabasCallGuard outer(*m_api);
        text = m_runner->runJob(QStringLiteral("SMALL"), QStringLiteral("IDENT"), 0, {});
        structured = m_runner->execJob(QStringLiteral("SMALL"), QStringLiteral("IDENT"));
    }
    // Built with the guard's own function, so the test follows a change of wording but still
    // demands the same text in both answers.
    const QString refusal
        = EdiabasCallGuard::refusalText(QStringLiteral("EDIABAS job SMALL IDENT"));
    // ECU, Job, Priority, EDIABAS state and the ERROR line: a refused run has the same layout as a
    // failed one.
    QCOMPARE(text.split(QLatin1Char('\n')).size(), 5);
    QCOMPARE(text.split(QLatin1Char('\n')).last(), QStringLiteral("ERROR: ") + refusal);
    QCOMPARE(structured.value(QStringLiteral("error")).toString(), refusal);
    QCOMPARE(structured.value(QStringLiteral("stateName")).toString(), QStringLiteral("ERROR_3"));
    QCOMPARE(m_api->count("apiJob"), 0);
    // Two runs were refused, but just one of them writes the line in this form.
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("ERROR Job failed. State=3 Error=") + refusal)
                 .size(),
        1);

    // While the script is being stopped no run starts.
    m_runner->setRefusingRuns(true);
    QVERIFY(m_runner->execJob(QStringLiteral("SMALL"), QStringLiteral("IDENT"))
                .value(QStringLiteral("error"))
                .toString()
                .contains(QLatin1String("the script is being stopped")));
    QCOMPARE(m_api->count("apiJob"), 0);
    m_runner->setRefusingRuns(false);
    // Shows that a refusal leaves nothing behind: with the guard gone and the flag reset, the same
    // runner runs the job.
    QCOMPARE(m_runner->execJob(QStringLiteral("SMALL"), QStringLiteral("IDENT"))
                 .value(QStringLiteral("state"))
                 .toInt(),
        int(APIREADY));
}

// A run that handled events while it waits could let a handler start another call sequence in the
// middle of it. The test calls m_runner directly so that the wait takes place on the thread that
// holds the queued event.
void TstJobRunner::runHandlesNoEvents()
{
    Run run;
    run.states = {APIBUSY, APIBUSY, APIBUSY, APIREADY};
    m_api->script("SMALL", "IDENT", {run});
    bool handled = false;
    // Posted before the run, so any event processing during the three busy polls would set the
    // flag.
    QMetaObject::invokeMethod(
        this, [&handled] { handled = true; }, Qt::QueuedConnection);
    m_api->clearCalls();
    QCOMPARE(m_runner->execJob(QStringLiteral("SMALL"), QStringLiteral("IDENT"))
                 .value(QStringLiteral("state"))
                 .toInt(),
        int(APIREADY));
    QCOMPARE(m_api->count("apiState"), 4); // busy three times, then ready
    QVERIFY(!handled);
    // Now the event loop turns. That the flag is set here proves the event was really pending
    // during the run and the check before it was not empty.
    QTRY_VERIFY(handled);
}

// First the calls from a script, with the API closed and reopened along the way, then the same
// operations refused inside another call sequence.
void TstJobRunner::apiCalls()
{
    m_api->clearCalls();
    QCOMPARE(valueText(QStringLiteral("jobRunner.setConfig('Simulation', '1')")),
        QStringLiteral("true"));
    QCOMPARE(m_api->calls().first().arguments, QByteArray("Simulation,1"));
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiState()")), QStringLiteral("1"));
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiErrorText()")), QString());
    m_scripts->value(QStringLiteral("jobRunner.apiEnd()"));
    QVERIFY(!m_api->isOpen());
    // A closed API reports state 3, the error state, with a text that says it is not initialized;
    // a script has to call apiInit again.
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiState()")), QStringLiteral("3"));
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiErrorText()")),
        QStringLiteral("API-0013: API NOT INITIALIZED"));
    m_api->setInitFails(true);
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiInit()")), QStringLiteral("false"));
    m_api->setInitFails(false);
    QCOMPARE(valueText(QStringLiteral("jobRunner.apiInit()")), QStringLiteral("true"));
    QVERIFY(m_api->isOpen());
    // The calls that change the API, in order, between the reads of its state the service makes.
    QStringList changes = m_api->callNames();
    // Reads of the state may come any number of times, so they are left out; the order of the
    // remaining calls is what counts.
    changes.removeIf([](const QString &name) {
        return name == QLatin1String("apiState") || name == QLatin1String("apiErrorCode")
            || name == QLatin1String("apiErrorText");
    });
    // apiInit appears twice: the attempt that was made to fail reached the API too.
    QCOMPARE(changes, QStringList({"apiSetConfig", "apiEnd", "apiInit", "apiInit"}));

    // Refused inside another call sequence of this thread: no call reaches the API.
    m_api->clearCalls();
    {
        // In a refused sequence apiState answers with the error state without asking the API, so
        // only the text of apiErrorText tells a refusal from a real error.
        EdiabasCallGuard outer(*m_api);
        QVERIFY(!m_runner->apiInit());
        QVERIFY(!m_runner->setConfig(QStringLiteral("A"), QStringLiteral("B")));
        QCOMPARE(m_runner->apiState(), int(APIERROR));
        QVERIFY(m_runner->apiErrorText().contains(QLatin1String("refused")));
        // apiEnd returns nothing; that it was refused shows only in the empty call list below.
        m_runner->apiEnd();
    }
    QVERIFY(m_api->calls().isEmpty());
}

void TstJobRunner::writeFileStaysInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("writtenTo"); // relative to the test folder; empty: refused
    QTest::addColumn<QString>("reason"); // part of the refusal's log line

    QTest::newRow("plain name") << "notes.txt"
                                << "out/notes.txt"
                                << "";
    QTest::newRow("existing sub-folder") << "sub/notes.txt"
                                         << "out/sub/notes.txt"
                                         << "";
    // A link is followed when its target lies inside the folder: the target gets the text and the
    // link stays.
    QTest::newRow("link to a file inside") << "link-in.txt"
                                           << "out/sub/target.txt"
                                           << "";
    QTest::newRow("missing sub-folder") << "missing/notes.txt"
                                        << ""
                                        << "does not exist";
    QTest::newRow("dot-dot") << "../escaped.txt"
                             << ""
                             << "\"..\" is not allowed";
    // Refused although the path would lead back into the folder: ".." is not resolved and then
    // judged, it is not accepted at all.
    QTest::newRow("dot-dot inside") << "sub/../notes.txt"
                                    << ""
                                    << "\"..\" is not allowed";
    // The backslash counts as a separator on every platform, so this is a ".." part and not an odd
    // file name.
    QTest::newRow("dot-dot with backslash") << "..\\escaped.txt"
                                            << ""
                                            << "\"..\" is not allowed";
    // "@" stands for the test folder's path. Qt Test calls the data function before init has made
    // the folder, so the test itself puts the path in.
    QTest::newRow("absolute outside") << "@/escaped.txt"
                                      << ""
                                      << "absolute paths are not allowed";
    QTest::newRow("absolute inside") << "@/out/notes.txt"
                                     << ""
                                     << "absolute paths are not allowed";
    QTest::newRow("NUL in the name")
        << QStringLiteral("notes") + QChar(0) + QStringLiteral(".txt") << ""
        << "NUL character";
    // Refused by the command table's argument rule before the object sees it: the script's call
    // throws.
    QTest::newRow("empty name") << ""
                                << ""
                                << "path is required";
    QTest::newRow("link to a file outside") << "link-out.txt"
                                            << ""
                                            << "symbolic link that leads outside";
    // The link's target does not exist yet; writing through the link would create it outside the
    // scripts folder.
    QTest::newRow("link leading nowhere") << "dangling.txt"
                                          << ""
                                          << "symbolic link that leads nowhere";
    // The name looks harmless as text; it is the folder link in the middle that leads to
    // "elsewhere", so the check has to resolve the parent folder too.
    QTest::newRow("folder link outside") << "outdir/notes.txt"
                                         << ""
                                         << "leads outside the scripts folder";
    QTest::newRow("the folder itself") << "."
                                       << ""
                                       << "leads outside the scripts folder";
}

// Sets up the same folder tree for all rows, tries one write from a script, and then checks the
// answer, the log, the script's console and the files outside. The last checks hold for accepted
// and refused names alike.
void TstJobRunner::writeFileStaysInside()
{
    QFETCH(QString, name);
    QFETCH(QString, writtenTo);
    QFETCH(QString, reason);
    const bool written = !writtenTo.isEmpty();
    const QString root = m_folder->path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/out/sub")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/elsewhere")));
    QVERIFY(m_folder->write(QStringLiteral("elsewhere/victim.txt"), "untouched"));
    QVERIFY(m_folder->write(QStringLiteral("out/sub/target.txt"), "old"));
    QVERIFY(QFile::link(root + QStringLiteral("/elsewhere/victim.txt"),
        root + QStringLiteral("/out/link-out.txt")));
    // "created.txt" is deliberately not made: the link must dangle, and the file must still be
    // missing at the end.
    QVERIFY(QFile::link(root + QStringLiteral("/elsewhere/created.txt"),
        root + QStringLiteral("/out/dangling.txt")));
    QVERIFY(QFile::link(root + QStringLiteral("/elsewhere"), root + QStringLiteral("/out/outdir")));
    QVERIFY(QFile::link(
        root + QStringLiteral("/out/sub/target.txt"), root + QStringLiteral("/out/link-in.txt")));
    name.replace(QLatin1Char('@'), root);
    m_scripts->clearConsole();

    // The name goes in as an escaped script literal, so that backslashes and the NUL character
    // arrive as they are.
    const QJsonValue answer = m_scripts->value(
        QStringLiteral("jobRunner.writeFile(%1, 'new text')").arg(HostScripts::literal(name)));
    if (name.isEmpty()) {
        QCOMPARE(answer.toObject().value(QStringLiteral("thrown")).toString(),
            QStringLiteral("jobRunner.writeFile refused: ") + reason);
        // No line from writeFile itself: the call was turned away before it got that far.
        QCOMPARE(m_log->linesStartingWith(QStringLiteral("ERROR writeFile failed: ")).size(), 0);
    } else if (written) {
        QCOMPARE(answer, QJsonValue(true));
        QCOMPARE(m_folder->read(writtenTo), QByteArray("new text"));
        QCOMPARE(m_log->linesStartingWith(QStringLiteral("INFO writeFile: ")).size(), 1);
    } else {
        QCOMPARE(answer, QJsonValue(false));
        // The log holds the escaped name, so a control character such as the NUL cannot stand raw
        // in a log line.
        const QStringList lines = m_log->linesStartingWith(
            QStringLiteral("ERROR writeFile failed: ") + morva::escapeForLog(name) + " (");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        // The script is told why on its console.
        const QStringList told = m_scripts->console();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QLatin1String("jobRunner.writeFile refused: "))
                && told.first().contains(reason),
            qPrintable(told.first()));
        // It names the scripts folder relatively: where the folder is stays the program's.
        QVERIFY2(!told.first().contains(root) && !told.first().contains(QLatin1String("/out")),
            qPrintable(told.first()));
    }
    // Nothing outside the scripts folder changed or appeared.
    QCOMPARE(m_folder->read(QStringLiteral("elsewhere/victim.txt")), QByteArray("untouched"));
    // Compares the whole listing, so a file made through the dangling link or the folder link
    // would show up here.
    QCOMPARE(QDir(root + QStringLiteral("/elsewhere")).entryList(QDir::Files),
        QStringList{"victim.txt"});
    QVERIFY(!QFile::exists(root + QStringLiteral("/escaped.txt")));
    // Still a link after all rows: for link-in.txt this shows that the write went through it and
    // did not put a new file in its place.
    QVERIFY(QFileInfo(root + QStringLiteral("/out/link-in.txt")).isSymLink());
}

void TstJobRunner::writeFileReplacesContent()
{
    // The scripts folder is made on first use, a second write replaces the whole content.
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("out"))));
    // The doubled backslash leaves \n for the script to interpret, so the script writes real line
    // ends.
    QCOMPARE(m_scripts->valueText(
                 QStringLiteral("jobRunner.writeFile('log.csv', 'a;b\\n1;2\\n3;4\\n')")),
        QStringLiteral("true"));
    // Shorter than the first text, so leftovers of an overwrite or an append would show in the
    // comparison of bytes, which also fixes UTF-8 and the bare line feed.
    QCOMPARE(m_scripts->valueText(QStringLiteral("jobRunner.writeFile('log.csv', '\\u00f6\\n')")),
        QStringLiteral("true"));
    QCOMPARE(m_folder->read(QStringLiteral("out/log.csv")), QString::fromUtf8("\u00f6\n").toUtf8());

    // Without a folder of its own, scripts write into "scripts" in the log folder.
    AppSettings::instance().remove(SettingsKeys::ScriptingOutputFolder);
    // Changed while the host is already running: the next write must go by the new setting, so the
    // folder may not be remembered from the first one.
    AppSettings::instance().setValue(
        SettingsKeys::LoggingLogFilePath, m_folder->filePath(QStringLiteral("logs")));
    QCOMPARE(m_scripts->valueText(QStringLiteral("jobRunner.writeFile('x.txt', 'x')")),
        QStringLiteral("true"));
    QCOMPARE(m_folder->read(QStringLiteral("logs/scripts/x.txt")), QByteArray("x"));
}

// Follows a headless job from start to stop: queued once, unknown to getJobResults until a
// consumer registers it, then found under both of its names, and stopped only by the name it is
// listed under.
void TstJobRunner::headlessJob()
{
    // Kept, so that they outlive the script that started them (each call here is a script).
    QCOMPARE(
        valueText(QStringLiteral("ecu.startHeadlessJob('MSD80', 'STATUS_RPM', '1', 'RPM', true)")),
        QStringLiteral("true"));
    // The same ECU and listed name a second time are refused with false, and the first job stays
    // as it is.
    QCOMPARE(
        valueText(QStringLiteral("ecu.startHeadlessJob('MSD80', 'STATUS_RPM', '1', 'RPM', true)")),
        QStringLiteral("false"));
    // With an empty virtual name the job is listed under its own name, which is why IDENT stops it
    // further down.
    QCOMPARE(valueText(QStringLiteral("ecu.startHeadlessJob('MSD80', 'IDENT', '', '', true)")),
        QStringLiteral("true"));
    QCOMPARE(
        m_log->linesStartingWith(
                 QStringLiteral("ERROR startHeadlessJob failed: job already queued"))
            .size(),
        1);

    // The refused second start must not have left a second entry, and the entry that is there must
    // carry the argument of the first.
    int queued = 0;
    for (const CJob &job : JobQueue::instance()->getJobs()) {
        if (job.getName() == QLatin1String("RPM")) {
            ++queued;
            QCOMPARE(job.argument, std::string("1"));
            QCOMPARE(job.ecuName, std::string("MSD80"));
        }
    }
    QCOMPARE(queued, 1);

    // Not registered yet: no consumer has seen a run.
    QCOMPARE(valueText(QStringLiteral("ecu.getJobResults('MSD80', 'RPM')")),
        QStringLiteral(R"({"ecu":"MSD80","error":"Job not found in registry","jobName":"RPM"})"));

    // A consumer registers the first run, as the live windows do.
    GlobalJobReceiver::instance()->addJob(registeredJob("MSD80", "STATUS_RPM", "RPM"));
    const QString expected = QStringLiteral(
        R"({"displayName":"Engine speed","ecu":"MSD80","jobName":"STATUS_RPM","lastExecTime":1700000000123,)"
        R"("resultCount":2,"results":[{"displayName":"RPM","name":"STAT_RPM","type":"real","unit":"1/min","value":"812.50"},)"
        R"({"displayName":"RAW","name":"RAW","type":"binary","unit":"","value":"0AFF"}],"virtualName":"RPM"})");
    QCOMPARE(valueText(QStringLiteral("ecu.getJobResults('MSD80', 'RPM')")), expected);
    // By its ECU and job name, in any letter case.
    QCOMPARE(valueText(QStringLiteral("ecu.getJobResults('msd80', 'status_rpm')")), expected);

    // Stopped under the name it is listed by.
    QCOMPARE(valueText(QStringLiteral("ecu.stopHeadlessJob('MSD80', 'STATUS_RPM')")),
        QStringLiteral("false"));
    // Stopping is not repeatable: the first call gives true, a second one false, because the job
    // is no longer there.
    QCOMPARE(
        valueText(QStringLiteral("ecu.stopHeadlessJob('MSD80', 'RPM')")), QStringLiteral("true"));
    QCOMPARE(
        valueText(QStringLiteral("ecu.stopHeadlessJob('MSD80', 'RPM')")), QStringLiteral("false"));
    QCOMPARE(
        valueText(QStringLiteral("ecu.stopHeadlessJob('MSD80', 'IDENT')")), QStringLiteral("true"));
    for (const CJob &job : JobQueue::instance()->getJobs())
        QVERIFY(job.ecuName != "MSD80");
}

// A job that a window put into the queue blocks a headless job of the same name, and a script
// cannot stop it: stopHeadlessJob must leave it in the queue.
void TstJobRunner::windowJobIsNotStopped()
{
    CJob job("MSD80", "STATUS_WINDOW");
    QVERIFY(JobQueue::instance()->addJob(job));
    QCOMPARE(valueText(QStringLiteral("ecu.startHeadlessJob('MSD80', 'STATUS_WINDOW')")),
        QStringLiteral("false"));
    QCOMPARE(valueText(QStringLiteral("ecu.stopHeadlessJob('MSD80', 'STATUS_WINDOW')")),
        QStringLiteral("false"));
    int queued = 0;
    for (const CJob &j : JobQueue::instance()->getJobs())
        queued += j.getName() == QLatin1String("STATUS_WINDOW") ? 1 : 0;
    QCOMPARE(queued, 1);
    // The job went straight into JobQueue and not through the manager, so it is taken out by hand
    // here.
    JobQueue::instance()->removeJob(job);
}

void TstJobRunner::asyncCallbackOrder()
{
    // "*" answers any job name, which covers IDENT and STATUS alike.
    m_api->script("SMALL", "*", {Run{}});
    QSignalSpy completed(&m_scripts->runner(), &ScriptRunner::jobCompleted);
    m_scripts->clearConsole();
    // Each callback prints one line of the text runJob would return: index 1 is the Job line,
    // index 2 the Priority line. The differing priorities 0 and 1 must not change the order.
    QCOMPARE(m_scripts->run(QStringLiteral(
                 "jobRunner.runJobAsync('SMALL', 'IDENT', 0, {}, function (error, text) {"
                 "  console.log('1 ' + text.split('\\n')[1]); });"
                 "jobRunner.runJobAsync('SMALL', 'STATUS', 1, {}, function (error, text) {"
                 "  console.log('2 ' + text.split('\\n')[2]); });"
                 "console.log('script goes on'); 'queued'")),
        QStringLiteral("ok: queued"));
    // The callbacks come only after the script, each once, in the order asked for.
    QTRY_COMPARE_WITH_TIMEOUT(m_scripts->console().size(), 3, 30000);
    QCOMPARE(
        m_scripts->console(), QStringList({"script goes on", "1 Job: IDENT", "2 Priority: 1"}));
    QCOMPARE(completed.size(), 2);
    // A later script runs after them, and nothing is called again.
    QCOMPARE(m_scripts->run(QStringLiteral("'after'")), QStringLiteral("ok: after"));
    // Handles what is still pending, so that a callback arriving twice or late would be counted by
    // the checks after it.
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(m_scripts->console().size(), 3);
    QCOMPARE(completed.size(), 2);
}

void TstJobRunner::destructionEndsPoolRuns()
{
    // A job that stays busy until it is broken: the runner goes while the first run is busy and
    // the others wait, however slowly the machine lets the test look (a job that ended on its own
    // let a second start before a loaded test saw the first).
    Run slow;
    // A single state that does not change: the run stays busy for as long as it is polled, so only
    // apiBreak can end it.
    slow.states = {APIBUSY};
    m_api->script("SMALL", "IDENT", {slow});
    m_scripts->clearConsole();
    QCOMPARE(m_scripts->run(
                 QStringLiteral("for (var i = 1; i <= 4; ++i)"
                                "  jobRunner.runJobAsync('SMALL', 'IDENT', 0, {}, function () {"
                                "    console.log('called'); });"
                                "'queued'")),
        QStringLiteral("ok: queued"));
    // The host may go only when the first run has reached the API; before that there would be
    // nothing to break off, and the count of apiBreak would not be 1.
    QTRY_COMPARE_WITH_TIMEOUT(m_api->count("apiJob"), 1, 30000);
    m_scripts->end();
    // The busy run was broken off with apiBreak rather than waited for, the waiting ones were
    // dropped, and nothing calls back.
    const int started = m_api->count("apiJob");
    QCOMPARE(started, 1);
    QCOMPARE(m_api->count("apiBreak"), 1);
    // No result sets are read from a run that was broken off.
    QCOMPARE(m_api->count("apiResultSets"), 0);
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(m_api->count("apiJob"), started);
    QCOMPARE(m_scripts->console(), QStringList());
}

// Makes a QCoreApplication without a window, whose event loop the queued calls and QTRY checks
// need. The moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstJobRunner)
#include "tst_jobrunner.moc"
