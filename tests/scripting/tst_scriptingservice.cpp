// The scripting service's answers, written out as the MCP tools send them, on small description
// files made for each case: jobs, descriptions, the measurement table, other tables and searches,
// with their edge cases (INFO present but empty, short rows, repeated headers, bounded searches).
// Then every error code with its exact message and the shape of an error envelope, the custom-job
// file, the configuration settings, the log lines, and scripts that call the service from engines
// that are then destroyed.

#include "scripting/scriptingservice.h"

#include "catalog/prgutils.h"
#include "core/jobresultring.h"
#include "core/pauseclock.h"
#include "prgwriter.h"
#include "ringflood.h"
#include "hostscripts.h"
#include "servicelog.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Call = std::function<QJsonObject(ScriptingService &)>;

// Serialises through the service's own toJson, so a comparison covers every byte of the answer.
// QJsonObject keeps its keys in name order, which is why the expected strings have "error" before
// "ok" and "ok" before "result", whatever order the code inserted them in.
QString text(const QJsonObject &envelope)
{
    return QString::fromUtf8(ScriptingService::toJson(envelope));
}

// A field of 1024 bytes or more is ended by its length, not by its terminator: the line takes no
// tab after it, and its terminator reads as an empty field that takes its place. The line comes
// out one field short, as the lines of a damaged table do.
const QString kLongField(1024, QLatin1Char('x'));

// Fields as a table body stores them, each ended by a 0 byte.
QByteArray body(const QStringList &fields)
{
    // The bytes run on without any mark between rows: {"A", "B"} gives A, 0, B, 0. Only the column
    // and row counts handed to PrgWriterTable::raw tell a reader where a row ends.
    QByteArray bytes;
    for (const QString &field : fields)
        bytes += field.toLatin1() + '\0';
    return bytes;
}

// An error envelope, or a key that is not there, gives an undefined value and no failure here:
// toInt() then reads 0 and toString() an empty string. Callers therefore compare with a value that
// such a default cannot equal.
QJsonValue resultOf(const QJsonObject &envelope, const QString &key)
{
    return envelope.value(QStringLiteral("result")).toObject().value(key);
}

// The counterpart of resultOf for refused calls. On a successful envelope it gives an undefined
// value, so a comparison with an expected code fails instead of passing by accident.
QJsonValue errorOf(const QJsonObject &envelope, const QString &key)
{
    return envelope.value(QStringLiteral("error")).toObject().value(key);
}

// For a table whose body is given byte by byte, with counts that need not agree with what a reader
// makes of it. Only success or failure comes back, so the caller has to check it.
bool writeRawTableFile(const QString &path, const PrgWriterTable &table)
{
    PrgWriter writer;
    writer.addTable(table);
    return writer.writeFile(path);
}

// Two jobs of two ECUs, so that a filter by ECU has something to leave out. The second has an
// empty comment and argument, which must come back as empty strings. Their order here is the order
// customJobs expects in the answer.
const QByteArray kCustomJobs
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs>\n"
      " <customjob ecu=\"MSD80\"><jobname>STATUS_LESEN</jobname><virtualname>RPM</virtualname>"
      "<comment>Engine speed</comment><argument>1</argument></customjob>\n"
      " <customjob ecu=\"D50M57A0\"><jobname>IDENT</jobname><virtualname>ID</virtualname>"
      "<comment></comment><argument></argument></customjob>\n"
      "</customjobs>\n";

} // namespace

// Lets a std::function travel through QTest::addColumn and QFETCH, which keep their values as meta
// types. The macro specialises a Qt template, so it has to stand outside the anonymous namespace
// and before the first use of the type in a column.
Q_DECLARE_METATYPE(Call)

class TstScriptingService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before any data function, so the data functions may already use
    // m_ecuDir. If a check in it fails, none of the tests run.
    void initTestCase();
    // Runs before each data row, not just before each test function, so every row starts with a
    // settings folder and a log of its own. The data functions run before it: they must not touch
    // m_folder.
    void init();
    void cleanup();

    // Qt Test pairs a test with its rows by name alone: the function called like the test with
    // _data appended fills the table. Renaming one of the two without the other leaves the test
    // without rows.
    void goldenAnswers_data();
    void goldenAnswers();
    void errorCodes_data();
    void errorCodes();
    void customJobs();
    void customJobsFileProblems_data();
    void customJobsFileProblems();
    void applyConfig_data();
    void applyConfig();
    void applyConfigFailedWrite();
    void logLines_data();
    void logLines();
    void scriptsUseDefaults();
    void servesScriptsOnAnotherThread();
    void watchOverrunBySourcesSaysWhatItMissed();

private:
    // Holds the description files, written once in initTestCase and shared by every test after it.
    // The tests only read them; one that changed a file would alter the answers of those that
    // follow.
    QTemporaryDir m_ecuDir;
    // The process-wide instance, borrowed and not owned: the tests must not delete it.
    ScriptingService *m_service = nullptr;
    // Captures the service's log for the whole run. init() empties it, so that a test finds only
    // the lines its own calls wrote.
    std::unique_ptr<LogCapture> m_log;
    // Exists only between init() and cleanup(). It holds the test's settings file and, where a
    // test writes one, config/customjobs.xml.
    std::unique_ptr<SettingsFolder> m_folder;
};

void TstScriptingService::initTestCase()
{
    // The capture has to be in place before the first call of instance(), because that call makes
    // the service and logs the line checked below.
    m_log = captureServiceLog();
    m_service = ScriptingService::instance();
    QVERIFY(m_service);
    // Besides giving the same pointer, the second call must not log: the comparison that follows
    // expects the creation line exactly once.
    QCOMPARE(ScriptingService::instance(), m_service);
    QCOMPARE(m_log->take(), QStringList{"INFO ScriptingService created"});

    QVERIFY(m_ecuDir.isValid());
    // The service looks up description files in this folder, so the path is set before any test
    // asks for one.
    PRGUtils::instance()->setEcuPath(m_ecuDir.path());
    // QVERIFY2 returns from the lambda only. A file that cannot be written is still recorded as a
    // failure of initTestCase, with the writer's reason, while the remaining files are written.
    const auto put = [this](const QString &name, const PrgWriter &writer) {
        QString error;
        QVERIFY2(writer.writeFile(m_ecuDir.filePath(name), &error), qPrintable(error));
    };

    // The three jobs are deliberately out of name order. listJobs answers in the order of the file
    // (IDENT, STATUS_LESEN, FS_LOESCHEN), the descriptions answer by name (FS_LOESCHEN, IDENT,
    // STATUS_LESEN), and the expected answers tell the two apart.
    PrgWriter small;
    small.setEcuDescription(QStringLiteral("Small engine"));
    small.addJob({QStringLiteral("IDENT"), {}, {QStringLiteral("Identification data")}, {},
        {{QStringLiteral("JOB_STATUS"), QStringLiteral("string"),
            QStringLiteral("OKAY when done")}}});
    // The result's comment has no "Unit:" line, so its unit can come only from the measurement
    // table. SPEED is in capitals for the search that ignores case, and the argument's comment has
    // a line break that must survive as one comment.
    small.addJob({QStringLiteral("STATUS_LESEN"), {}, {QStringLiteral("Reads the engine status")},
        {{QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("0 = raw\n1 = scaled")}},
        {{QStringLiteral("STAT_DREHZAHL_WERT"), QStringLiteral("real"),
            QStringLiteral("Engine SPEED in rpm")}}});
    // Neither arguments nor results: the answers must hold empty arrays for them, not leave the
    // keys out.
    small.addJob(
        {QStringLiteral("FS_LOESCHEN"), {}, {QStringLiteral("Clears the fault memory")}, {}, {}});
    // INFO is there, so it is the description even where a row leaves it empty.
    small.addTable(QStringLiteral("MESSWERTETAB"),
        {"RESULTNAME", "DATENTYP", "EINHEIT", "INFO", "LNAME"},
        {{"STAT_DREHZAHL_WERT", "int", "1/min", "Engine speed", "Drehzahl"},
            {"STAT_LAMBDA_WERT", "real", "-", "", "Lambda"}});
    // Comes after MESSWERTETAB in the file but before it by name, so listTables shows that it
    // keeps the file's order. The rows on invalid ECU names also ask for this table.
    small.addTable(QStringLiteral("KONZEPT_TAB"), {"NR", "KONZEPT_TEXT"}, {{"0x10", "D-CAN"}});
    put(QStringLiteral("SMALL.prg"), small);

    // An engine ECU whose boost job is not its first: its own results, the set point among them,
    // are what describing it gives, not the measurement table's rows.
    PrgWriter boost;
    // The first job of the file has a result of its own, so an answer that fell back on the first
    // job would be seen at once in the test for STATUS_LADEDRUCK.
    boost.addJob({QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"), {},
        {QStringLiteral("Reads measured values")},
        {{QStringLiteral("WERTE"), QStringLiteral("string"), QStringLiteral("value ids")}},
        {{QStringLiteral("STAT_MESSWERT_WERT"), QStringLiteral("real"),
            QStringLiteral("a measured value")}}});
    // A "Unit: hPa" line in a result's comment becomes the field's unit and is taken out of its
    // description. The set point has no row in the measurement table, so its unit can come from
    // nowhere but that line.
    boost.addJob({QStringLiteral("STATUS_LADEDRUCK"), {}, {QStringLiteral("Boost pressure")}, {},
        {{QStringLiteral("STAT_LADEDRUCK_WERT"), QStringLiteral("real"),
             QStringLiteral("Boost pressure (absolute)\nUnit: hPa")},
            {QStringLiteral("STAT_LADEDRUCK_EINH"), QStringLiteral("string"),
                QStringLiteral("unit of STAT_LADEDRUCK_WERT")},
            {QStringLiteral("STAT_LADEDRUCK_SOLL_WERT"), QStringLiteral("real"),
                QStringLiteral("Boost pressure set point\nUnit: hPa")},
            {QStringLiteral("JOB_STATUS"), QStringLiteral("string"),
                QStringLiteral("OKAY when done")}}});
    // Only STAT_LADEDRUCK_WERT is a result of the boost job. If the engine speed or the battery
    // voltage turned up in its definition, the fields would have been taken from this table and
    // not from the job.
    boost.addTable(QStringLiteral("MESSWERTETAB"), {"RESULTNAME", "DATENTYP", "EINHEIT", "INFO"},
        {{"STAT_MOTORDREHZAHL_WERT", "unsigned int", "1/min", "Engine speed"},
            {"STAT_LADEDRUCK_WERT", "unsigned int", "hPa", "Boost pressure (absolute)"},
            {"STAT_UBATT_WERT", "unsigned int", "V", "Battery voltage"}});
    put(QStringLiteral("BOOST.prg"), boost);

    // This file has tables but no jobs, which also makes it the case of a file that is found while
    // the job asked for is not.
    PrgWriter tables;
    // Two columns share the name ID. A row is answered as an object, which can hold that key once,
    // so one of the values 1 and 2 has to give way.
    tables.addTable(QStringLiteral("DUP"), {"ID", "NAME", "ID"}, {{"1", "first", "2"}});
    tables.addTable(QStringLiteral("HEAD"), {"A", "B", "C"}, {});
    // One row is empty in its last column and one in its first, so a reader that dropped empty
    // fields would shift a value or lose a key in one of them.
    tables.addTable(QStringLiteral("EMPTYFIELD"), {"K", "V"}, {{"k1", ""}, {"", "v2"}});
    // The header holds the keyword too; it is never searched.
    tables.addTable(QStringLiteral("SEARCH"), {"NR", "WERTTEXT"},
        {{"1", "Drehzahl wert"}, {"2", "no match"}, {"3", "WERT oben"}, {"4", "Wert mitte"},
            {"5", "x"}, {"6", "wert"}, {"7", "lastWERT"}});
    put(QStringLiteral("TABLES.prg"), tables);

    PrgWriter info;
    // The description is stored as the line "ECU:Tiny ECU" and the next call adds a second line.
    // That lets readEcuDescription show the difference between its two texts: one has the ECU line
    // alone, the other both.
    info.setEcuDescription(QStringLiteral("Tiny ECU"));
    info.addInfoLine(QStringLiteral("ORIGIN:tests"));
    put(QStringLiteral("INFO.prg"), info);

    PrgWriter many;
    QList<QStringList> rows;
    // Sixty jobs and sixty rows, more than the default maximum of either search (30 jobs, 50
    // rows), so that scriptsUseDefaults can see those bounds take effect.
    for (int i = 0; i < 60; ++i) {
        rows.append({QString::number(i), QStringLiteral("x")});
        // Padded to two digits, so 7 gives JOB_07 and the order by name is the order by number.
        many.addJob(QStringLiteral("JOB_%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    many.addTable(QStringLiteral("MANY"), {"NR", "TEXT"}, rows);
    put(QStringLiteral("MANY.prg"), many);

    // Rows one field short.
    QVERIFY(writeRawTableFile(m_ecuDir.filePath(QStringLiteral("CUT.prg")),
        PrgWriterTable::raw(QStringLiteral("T"), 3, 2,
            body({"A", "B", "C", "1", "2", "3", kLongField, "5", "6"}))));
}

void TstScriptingService::init()
{
    // The old folder is already gone here, because cleanup() has reset it: two settings folders
    // never exist at the same time.
    m_folder = std::make_unique<SettingsFolder>();
    // logLines compares the whole log, so lines left over from the test before would make it fail.
    m_log->clear();
}

void TstScriptingService::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so the folder goes away even when a check
    // returned early.
    m_folder.reset();
}

// Each row stores a call and the exact text it must give; the call is made later, in
// goldenAnswers. The "ecu" in an answer is the name as the caller wrote it, not the name of the
// file found.
void TstScriptingService::goldenAnswers_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    QTest::newRow("listJobs") << Call([](ScriptingService &s) {
        return s.listJobs(QStringLiteral("SMALL"));
    }) << R"({"ok":true,"result":{"count":3,"ecu":"SMALL","jobs":[{"index":0,"name":"IDENT"},{"index":1,"name":"STATUS_LESEN"},{"index":2,"name":"FS_LOESCHEN"}]}})";
    // The file is SMALL.prg, so the lookup has to ignore case even where the file system does not.
    QTest::newRow("listJobs, name in another case") << Call([](ScriptingService &s) {
        return s.listJobs(QStringLiteral("small"));
    }) << R"({"ok":true,"result":{"count":3,"ecu":"small","jobs":[{"index":0,"name":"IDENT"},{"index":1,"name":"STATUS_LESEN"},{"index":2,"name":"FS_LOESCHEN"}]}})";
    // An extension already there is recognised in any case and not added again; otherwise the
    // service would look for SMALL.PRG.prg.
    QTest::newRow("listJobs, extension in capitals") << Call([](ScriptingService &s) {
        return s.listJobs(QStringLiteral("SMALL.PRG"));
    }) << R"({"ok":true,"result":{"count":3,"ecu":"SMALL.PRG","jobs":[{"index":0,"name":"IDENT"},{"index":1,"name":"STATUS_LESEN"},{"index":2,"name":"FS_LOESCHEN"}]}})";
    // An empty name counts as an ECU without a file, not as an invalid argument. The message
    // therefore ends in the blank after "ECU".
    QTest::newRow("listJobs, empty ECU") << Call([](ScriptingService &s) {
        return s.listJobs(QString());
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU "},"ok":false})";
    QTest::newRow("listJobs, missing file") << Call([](ScriptingService &s) {
        return s.listJobs(QStringLiteral("NOPE"));
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU NOPE"},"ok":false})";

    // The raw string needs the delimiter j, since "(absolute)" is followed by a quote, which would
    // end a plain raw string. The text stops before "jobName" because that value repeats the
    // caller's spelling, and the two rows below each add their own.
    const QString boostJob
        = R"j({"args":[],"comments":["Boost pressure"],"ecu":"BOOST","fieldCount":4,"fields":[{"description":"Boost pressure (absolute)","name":"STAT_LADEDRUCK_WERT","type":"real","unit":"hPa"},{"description":"unit of STAT_LADEDRUCK_WERT","name":"STAT_LADEDRUCK_EINH","type":"string"},{"description":"Boost pressure set point","name":"STAT_LADEDRUCK_SOLL_WERT","type":"real","unit":"hPa"},{"description":"OKAY when done","name":"JOB_STATUS","type":"string"}],)j";
    QTest::newRow("getJobDef, a job that is not the file's first") << Call([](ScriptingService &s) {
        return s.getJobDef(QStringLiteral("BOOST"), QStringLiteral("STATUS_LADEDRUCK"));
    }) << R"({"ok":true,"result":)" + boostJob + R"("jobName":"STATUS_LADEDRUCK"}})";
    // getJobDef finds a job whatever the case of its name. getJobDescription does not: errorCodes
    // expects JOB_NOT_FOUND from it for "status_lesen".
    QTest::newRow("getJobDef, the job's name in another case") << Call([](ScriptingService &s) {
        return s.getJobDef(QStringLiteral("BOOST"), QStringLiteral("status_ladedruck"));
    }) << R"({"ok":true,"result":)" + boostJob + R"("jobName":"status_ladedruck"}})";
    // No unit is known for this result, neither from its comment nor from the measurement table,
    // and the field then has no "unit" key at all instead of an empty one.
    QTest::newRow("getJobDef, the first job") << Call([](ScriptingService &s) {
        return s.getJobDef(QStringLiteral("BOOST"), QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
    }) << R"({"ok":true,"result":{"args":[{"comment":"value ids","name":"WERTE","type":"string"}],"comments":["Reads measured values"],"ecu":"BOOST","fieldCount":1,"fields":[{"description":"a measured value","name":"STAT_MESSWERT_WERT","type":"real"}],"jobName":"STATUS_MESSWERTBLOCK_LESEN"}})";
    // The MESSWERTETAB row named like the result supplies the unit 1/min and nothing else: the
    // type stays the job's "real" although the table says int, and the description stays the job's
    // comment.
    QTest::newRow("getJobDef, unit from the measurement table") << Call([](ScriptingService &s) {
        return s.getJobDef(QStringLiteral("SMALL"), QStringLiteral("STATUS_LESEN"));
    }) << R"({"ok":true,"result":{"args":[{"comment":"0 = raw\n1 = scaled","name":"MODE","type":"int"}],"comments":["Reads the engine status"],"ecu":"SMALL","fieldCount":1,"fields":[{"description":"Engine SPEED in rpm","name":"STAT_DREHZAHL_WERT","type":"real","unit":"1/min"}],"jobName":"STATUS_LESEN"}})";
    // A job that returns nothing is still found: the answer is ok with a fieldCount of 0, not
    // JOB_NOT_FOUND.
    QTest::newRow("getJobDef, a job without results") << Call([](ScriptingService &s) {
        return s.getJobDef(QStringLiteral("SMALL"), QStringLiteral("FS_LOESCHEN"));
    }) << R"({"ok":true,"result":{"args":[],"comments":["Clears the fault memory"],"ecu":"SMALL","fieldCount":0,"fields":[],"jobName":"FS_LOESCHEN"}})";

    // One job's description as getJobDescription, getAllJobDescriptions and searchJobDescriptions
    // all give it, shared by their rows. Unlike getJobDef it calls the outputs "results", keeps
    // their comments unsplit and adds no unit.
    const QString statusLesen
        = R"({"args":[{"comment":"0 = raw\n1 = scaled","name":"MODE","type":"int"}],"comments":["Reads the engine status"],"name":"STATUS_LESEN","results":[{"comment":"Engine SPEED in rpm","name":"STAT_DREHZAHL_WERT","type":"real"}]})";
    const QString ident
        = R"({"args":[],"comments":["Identification data"],"name":"IDENT","results":[{"comment":"OKAY when done","name":"JOB_STATUS","type":"string"}]})";
    const QString fsLoeschen
        = R"({"args":[],"comments":["Clears the fault memory"],"name":"FS_LOESCHEN","results":[]})";
    QTest::newRow("getJobDescription") << Call([](ScriptingService &s) {
        return s.getJobDescription(QStringLiteral("SMALL"), QStringLiteral("STATUS_LESEN"));
    }) << R"({"ok":true,"result":)" + statusLesen + "}";
    // "jobs" is an object keyed by job name, so it comes out in name order and a client cannot
    // read the file's order from it; listJobs gives that.
    QTest::newRow("getAllJobDescriptions")
        << Call(
               [](ScriptingService &s) { return s.getAllJobDescriptions(QStringLiteral("SMALL")); })
        << R"({"ok":true,"result":{"count":3,"ecu":"SMALL","jobs":{"FS_LOESCHEN":)" + fsLoeschen
            + R"(,"IDENT":)" + ident + R"(,"STATUS_LESEN":)" + statusLesen + "}}}";
    QTest::newRow("getAllJobDescriptions, missing file") << Call([](ScriptingService &s) {
        return s.getAllJobDescriptions(QStringLiteral("NOPE"));
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU NOPE"},"ok":false})";
    // "speed" occurs only in the comment of a result, written SPEED. matchCount counts the hits,
    // totalJobs every job the file describes.
    QTest::newRow("searchJobDescriptions, lower case finds a result comment in capitals")
        << Call([](ScriptingService &s) {
               return s.searchJobDescriptions(QStringLiteral("SMALL"), QStringLiteral("speed"));
           })
        << R"({"ok":true,"result":{"ecu":"SMALL","keyword":"speed","matchCount":1,"matches":[)"
            + statusLesen + R"(],"totalJobs":3}})";
    // An empty keyword matches every job. The bound of 2 keeps the first two by name, and
    // matchCount is the number returned, 2, not the 3 that would match.
    QTest::newRow("searchJobDescriptions, bounded by its maximum")
        << Call([](ScriptingService &s) {
               return s.searchJobDescriptions(QStringLiteral("SMALL"), QString(), 2);
           })
        << R"({"ok":true,"result":{"ecu":"SMALL","keyword":"","matchCount":2,"matches":[)"
            + fsLoeschen + "," + ident + R"(],"totalJobs":3}})";
    // Zero means no matches at all, not "without a bound", and totalJobs still tells how many jobs
    // there are.
    QTest::newRow("searchJobDescriptions, maximum 0") << Call([](ScriptingService &s) {
        return s.searchJobDescriptions(QStringLiteral("SMALL"), QStringLiteral("x"), 0);
    }) << R"({"ok":true,"result":{"ecu":"SMALL","keyword":"x","matchCount":0,"matches":[],"totalJobs":3}})";
    // "real" is the type of STAT_DREHZAHL_WERT and occurs in no name or comment of this file, so a
    // single match would mean that types are searched.
    QTest::newRow("searchJobDescriptions, types are not searched") << Call([](ScriptingService &s) {
        return s.searchJobDescriptions(QStringLiteral("SMALL"), QStringLiteral("real"));
    }) << R"({"ok":true,"result":{"ecu":"SMALL","keyword":"real","matchCount":0,"matches":[],"totalJobs":3}})";
    QTest::newRow("searchJobDescriptions, missing file") << Call([](ScriptingService &s) {
        return s.searchJobDescriptions(QStringLiteral("NOPE"), QStringLiteral("speed"));
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU NOPE"},"ok":false})";
    // ecuDescription holds only the ECU line, prgDescription all the information lines. Each line
    // keeps its line feed, the last one included.
    QTest::newRow("readEcuDescription") << Call([](ScriptingService &s) {
        return s.readEcuDescription(QStringLiteral("info"));
    }) << R"({"ok":true,"result":{"ecu":"info","ecuDescription":"ECU:Tiny ECU\n","prgDescription":"ECU:Tiny ECU\nORIGIN:tests\n"}})";
    QTest::newRow("readEcuDescription, missing file") << Call([](ScriptingService &s) {
        return s.readEcuDescription(QStringLiteral("NOPE"));
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU NOPE"},"ok":false})";

    QTest::newRow("listTables") << Call([](ScriptingService &s) {
        return s.listTables(QStringLiteral("SMALL"));
    }) << R"({"ok":true,"result":{"count":2,"ecu":"SMALL","tables":["MESSWERTETAB","KONZEPT_TAB"]}})";
    // A file that is not there is an error, so a caller can tell it from a file without tables.
    QTest::newRow("listTables, missing file") << Call([](ScriptingService &s) {
        return s.listTables(QStringLiteral("NOPE"));
    }) << R"({"error":{"code":"ECU_NOT_FOUND","message":"No description file for ECU NOPE"},"ok":false})";
    // "headers" still lists ID twice, while the row object holds it once: the value 2 of the third
    // column replaces the 1 of the first.
    QTest::newRow("readTable, repeated header keeps the later value") << Call([](ScriptingService
                                                                                      &s) {
        return s.readTable(QStringLiteral("TABLES"), QStringLiteral("DUP"));
    }) << R"({"ok":true,"result":{"ecu":"TABLES","headers":["ID","NAME","ID"],"rowCount":1,"rows":[{"ID":"2","NAME":"first"}],"tableName":"DUP"}})";
    // A table without rows is found all the same: its headers are given, with a rowCount of 0.
    QTest::newRow("readTable, header only, ECU echoed as given") << Call([](ScriptingService &s) {
        return s.readTable(QStringLiteral("tables.prg"), QStringLiteral("HEAD"));
    }) << R"({"ok":true,"result":{"ecu":"tables.prg","headers":["A","B","C"],"rowCount":0,"rows":[],"tableName":"HEAD"}})";
    // An empty field keeps its key with an empty string, which sets it apart from a field the row
    // does not have.
    QTest::newRow("readTable, empty fields") << Call([](ScriptingService &s) {
        return s.readTable(QStringLiteral("TABLES"), QStringLiteral("EMPTYFIELD"));
    }) << R"({"ok":true,"result":{"ecu":"TABLES","headers":["K","V"],"rowCount":2,"rows":[{"K":"k1","V":""},{"K":"","V":"v2"}],"tableName":"EMPTYFIELD"}})";
    // In the second row the long field is ended by its length, and its 0 byte is read as an empty
    // field in the second place. The third place takes "5", and "6" is never reached. The line
    // then splits into two fields, so B is "5" and the key C is absent.
    QTest::newRow("readTable, short row")
        << Call([](ScriptingService &s) {
               return s.readTable(QStringLiteral("CUT"), QStringLiteral("T"));
           })
        << R"({"ok":true,"result":{"ecu":"CUT","headers":["A","B","C"],"rowCount":2,"rows":[{"A":"1","B":"2","C":"3"},{"A":")"
            + kLongField + R"(","B":"5"}],"tableName":"T"}})";
    // Case is ignored in both directions: rows 1, 3, 4, 6 and 7 hold "wert" in some spelling, rows
    // 2 and 5 do not. The keyword is echoed as typed.
    QTest::newRow("searchTable, upper-case keyword") << Call([](ScriptingService &s) {
        return s.searchTable(
            QStringLiteral("TABLES"), QStringLiteral("SEARCH"), QStringLiteral("WERT"));
    }) << R"({"ok":true,"result":{"ecu":"TABLES","headers":["NR","WERTTEXT"],"keyword":"WERT","matchCount":5,"rows":[{"NR":"1","WERTTEXT":"Drehzahl wert"},{"NR":"3","WERTTEXT":"WERT oben"},{"NR":"4","WERTTEXT":"Wert mitte"},{"NR":"6","WERTTEXT":"wert"},{"NR":"7","WERTTEXT":"lastWERT"}],"tableName":"SEARCH"}})";
    // The search stops at the second hit in the table's order, rows 1 and 3. matchCount is then 2,
    // so it says nothing about further hits.
    QTest::newRow("searchTable, bounded by maxRows") << Call([](ScriptingService &s) {
        return s.searchTable(
            QStringLiteral("tables"), QStringLiteral("SEARCH"), QStringLiteral("wert"), 2);
    }) << R"({"ok":true,"result":{"ecu":"tables","headers":["NR","WERTTEXT"],"keyword":"wert","matchCount":2,"rows":[{"NR":"1","WERTTEXT":"Drehzahl wert"},{"NR":"3","WERTTEXT":"WERT oben"}],"tableName":"SEARCH"}})";
    // As in the job search, a maximum of 0 gives no rows; the table is still looked up and its
    // headers are answered.
    QTest::newRow("searchTable, maxRows 0") << Call([](ScriptingService &s) {
        return s.searchTable(
            QStringLiteral("TABLES"), QStringLiteral("SEARCH"), QStringLiteral("wert"), 0);
    }) << R"({"ok":true,"result":{"ecu":"TABLES","headers":["NR","WERTTEXT"],"keyword":"wert","matchCount":0,"rows":[],"tableName":"SEARCH"}})";
    // The keyword runs across two fields: row 1 read as a line is "1", a tab, "Drehzahl wert". It
    // can only match if the row is searched as one text joined by tabs, not field by field.
    QTest::newRow("searchTable, the whole line with its tabs") << Call([](ScriptingService &s) {
        return s.searchTable(
            QStringLiteral("TABLES"), QStringLiteral("SEARCH"), QStringLiteral("1\tdreh"));
    }) << R"({"ok":true,"result":{"ecu":"TABLES","headers":["NR","WERTTEXT"],"keyword":"1\tdreh","matchCount":1,"rows":[{"NR":"1","WERTTEXT":"Drehzahl wert"}],"tableName":"SEARCH"}})";
}

void TstScriptingService::goldenAnswers()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    // Compared as text and not as parsed JSON, so a changed key order, number format or escape
    // fails as well.
    QCOMPARE(text(call(*m_service)), expected);
}

void TstScriptingService::errorCodes_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // One message for all three names and both operations: it does not say which name was empty.
    const QString required = QStringLiteral("ecu, jobname and virtualname are required");
    QTest::newRow("addCustomJob, no ECU")
        << Call([](ScriptingService &s) { return s.addCustomJob(QString(), "J", "V", "c", "a"); })
        << "INVALID_ARGS" << required;
    QTest::newRow("addCustomJob, no job")
        << Call([](ScriptingService &s) { return s.addCustomJob("E", QString(), "V", "c", "a"); })
        << "INVALID_ARGS" << required;
    QTest::newRow("addCustomJob, no virtual name")
        << Call([](ScriptingService &s) { return s.addCustomJob("E", "J", QString(), "c", "a"); })
        << "INVALID_ARGS" << required;
    QTest::newRow("deleteCustomJob, no ECU")
        << Call([](ScriptingService &s) { return s.deleteCustomJob(QString(), "J", "V"); })
        << "INVALID_ARGS" << required;
    QTest::newRow("deleteCustomJob, no job")
        << Call([](ScriptingService &s) { return s.deleteCustomJob("E", QString(), "V"); })
        << "INVALID_ARGS" << required;
    QTest::newRow("deleteCustomJob, no virtual name")
        << Call([](ScriptingService &s) { return s.deleteCustomJob("E", "J", QString()); })
        << "INVALID_ARGS" << required;

    // Table names are compared exactly, unlike ECU names, where "small" finds SMALL.prg.
    QTest::newRow("readTable, name in another case")
        << Call([](ScriptingService &s) { return s.readTable("TABLES", "dup"); })
        << "TABLE_NOT_FOUND"
        << "Table 'dup' not found for ECU TABLES";
    QTest::newRow("readTable, empty name")
        << Call([](ScriptingService &s) { return s.readTable("TABLES", QString()); })
        << "TABLE_NOT_FOUND"
        << "Table '' not found for ECU TABLES";
    // DUP exists in another file, but the ECU is looked up first, so the answer names the ECU and
    // not the table.
    QTest::newRow("readTable, missing file")
        << Call([](ScriptingService &s) { return s.readTable("nope", "DUP"); }) << "ECU_NOT_FOUND"
        << "No description file for ECU nope";
    // The message repeats the name with the extension the caller gave it.
    QTest::newRow("searchTable, missing file")
        << Call([](ScriptingService &s) { return s.searchTable("NOPE.prg", "DUP", "x"); })
        << "ECU_NOT_FOUND"
        << "No description file for ECU NOPE.prg";
    // The file is found under a name in another case, but it describes no jobs: the error must be
    // about the job, not about the ECU.
    QTest::newRow("getJobDef, a job the file does not describe")
        << Call([](ScriptingService &s) { return s.getJobDef("tables", "IDENT"); })
        << "JOB_NOT_FOUND"
        << "Job 'IDENT' not found for ECU tables";
    QTest::newRow("getJobDef, no job name")
        << Call([](ScriptingService &s) { return s.getJobDef("SMALL", QString()); })
        << "JOB_NOT_FOUND"
        << "Job '' not found for ECU SMALL";
    QTest::newRow("getJobDef, missing file")
        << Call([](ScriptingService &s) { return s.getJobDef(QString(), "IDENT"); })
        << "ECU_NOT_FOUND"
        << "No description file for ECU ";
    // Only the case differs from a job that exists; getJobDef would accept the same name.
    QTest::newRow("getJobDescription, name in another case")
        << Call([](ScriptingService &s) { return s.getJobDescription("SMALL", "status_lesen"); })
        << "JOB_NOT_FOUND"
        << "Job 'status_lesen' not found for ECU SMALL";
    QTest::newRow("getJobDescription, missing file")
        << Call([](ScriptingService &s) { return s.getJobDescription("NOPE", "IDENT"); })
        << "ECU_NOT_FOUND"
        << "No description file for ECU NOPE";

    // No custom-job file in the test's folder: nothing can be stored, and the caller is told.
    QTest::newRow("addCustomJob, no custom-job file")
        << Call([](ScriptingService &s) { return s.addCustomJob("E", "J", "V", "c", "a"); })
        << "CUSTOM_JOB_SAVE_FAILED"
        << "customjobfile:config/customjobs.xml not found!";
    // Deleting a job that is not stored succeeds as long as there is a file. Without a file it
    // fails just as adding does.
    QTest::newRow("deleteCustomJob, no custom-job file")
        << Call([](ScriptingService &s) { return s.deleteCustomJob("E", "J", "V"); })
        << "CUSTOM_JOB_SAVE_FAILED"
        << "customjobfile:config/customjobs.xml not found!";

    // Names that would leave the ECU directory, for every operation that reads a description file
    // (the file SMALL.prg exists beside the folder, so an empty answer would hide the refusal).
    const QList<
        std::pair<const char *, std::function<QJsonObject(ScriptingService &, const QString &)>>>
        readers{
            {"listJobs", [](ScriptingService &s, const QString &ecu) { return s.listJobs(ecu); }},
            {"getJobDef",
                [](ScriptingService &s, const QString &ecu) { return s.getJobDef(ecu, "IDENT"); }},
            {"listTables",
                [](ScriptingService &s, const QString &ecu) { return s.listTables(ecu); }},
            {"readTable",
                [](ScriptingService &s, const QString &ecu) {
                    // A table SMALL.prg really has: were a bad name let through to the file, the
                    // call would succeed and the row would fail.
                    return s.readTable(ecu, "KONZEPT_TAB");
                }},
            {"searchTable",
                [](ScriptingService &s, const QString &ecu) {
                    // The empty keyword matches every row, so here too an accepted name would show
                    // itself as an answer with rows.
                    return s.searchTable(ecu, "KONZEPT_TAB", "");
                }},
            {"getJobDescription",
                [](ScriptingService &s, const QString &ecu) {
                    return s.getJobDescription(ecu, "IDENT");
                }},
            {"getAllJobDescriptions",
                [](ScriptingService &s, const QString &ecu) {
                    return s.getAllJobDescriptions(ecu);
                }},
            {"searchJobDescriptions",
                [](ScriptingService &s, const QString &ecu) {
                    return s.searchJobDescriptions(ecu, "");
                }},
            {"readEcuDescription",
                [](ScriptingService &s, const QString &ecu) { return s.readEcuDescription(ecu); }},
        };
    // Gives the first bad name: up out of the ECU folder and back into it by its own name. That
    // path leads to the real SMALL.prg, so the refusal has to come from the form of the name and
    // not from a file that is not there.
    const QString ecuFolder = QFileInfo(m_ecuDir.path()).fileName();
    // Four forms: a relative path with slashes, one with backslashes, an absolute path, and a name
    // with a NUL behind it. Backslashes are refused on every platform, also where they are no path
    // separator.
    const QStringList badNames{QStringLiteral("../") + ecuFolder + QStringLiteral("/SMALL"),
        QStringLiteral("..\\SMALL"), m_ecuDir.filePath(QStringLiteral("SMALL")),
        QStringLiteral("SMALL") + QChar(0)};
    // Nine operations with four names each make 36 rows. A new operation that reads a description
    // file belongs in this list.
    for (const auto &[operation, reader] : readers) {
        for (int i = 0; i < badNames.size(); ++i) {
            const QString name = badNames.at(i);
            // The title has the index and not the name, because one name contains a NUL and
            // another the path of a temporary folder, which differs from run to run. The lambda
            // below copies the reader under its own name: C++17 cannot capture a structured
            // binding directly, and the row outlives the list.
            QTest::addRow("%s, invalid ECU name %d", operation, i)
                << Call([reader = reader, name](ScriptingService &s) { return reader(s, name); })
                << "INVALID_ARGS" << QStringLiteral("invalid ECU name: ") + name;
        }
    }
}

void TstScriptingService::errorCodes()
{
    QFETCH(Call, call);
    QFETCH(QString, code);
    QFETCH(QString, message);

    const QJsonObject envelope = call(*m_service);
    // Exactly ok and error, and the error exactly code and message.
    QCOMPARE(envelope.keys(), (QStringList{"error", "ok"}));
    // Compared with a JSON false and not through toBool(), which would also give false if "ok"
    // were absent or of another type.
    QCOMPARE(envelope.value(QStringLiteral("ok")), QJsonValue(false));
    const QJsonObject error = envelope.value(QStringLiteral("error")).toObject();
    // QJsonObject::keys() is sorted, so the lists are written in name order and any additional key
    // fails the comparison.
    QCOMPARE(error.keys(), (QStringList{"code", "message"}));
    QCOMPARE(error.value(QStringLiteral("code")).toString(), code);
    QCOMPARE(error.value(QStringLiteral("message")).toString(), message);
    // A refused or failed call must not leave a custom-job file behind. This holds for the rows
    // that find no file too: the service reports that and does not create one.
    QVERIFY(!QFile::exists(QStringLiteral("config/customjobs.xml")));
}

void TstScriptingService::customJobs()
{
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"), kCustomJobs));
    // The jobs come in the order of the file. "ecu" at the top is the filter, empty here because
    // none was given, while each job carries its own ECU.
    const QString all
        = R"({"ok":true,"result":{"count":2,"ecu":"","jobs":[{"argument":"1","comment":"Engine speed","ecu":"MSD80","jobname":"STATUS_LESEN","virtualname":"RPM"},{"argument":"","comment":"","ecu":"D50M57A0","jobname":"IDENT","virtualname":"ID"}]}})";
    QCOMPARE(text(m_service->getCustomJobs()), all);
    QCOMPARE(text(m_service->getCustomJobs(QStringLiteral("MSD80"))),
        R"({"ok":true,"result":{"count":1,"ecu":"MSD80","jobs":[{"argument":"1","comment":"Engine speed","ecu":"MSD80","jobname":"STATUS_LESEN","virtualname":"RPM"}]}})");
    // The name is compared as stored: no ".prg" is added here.
    QCOMPARE(text(m_service->getCustomJobs(QStringLiteral("MSD80.prg"))),
        R"({"ok":true,"result":{"count":0,"ecu":"MSD80.prg","jobs":[]}})");

    // Added in front of the ECU's other jobs, with an empty comment and argument.
    QCOMPARE(
        text(m_service->addCustomJob("D50M57A0", "STATUS_MESSWERTBLOCK_LESEN", "BOOST", "", "")),
        R"({"ok":true,"result":{"argument":"","comment":"","ecu":"D50M57A0","jobname":"STATUS_MESSWERTBLOCK_LESEN","virtualname":"BOOST"}})");
    // BOOST is listed ahead of ID, which was in the file before it. The file now holds three jobs
    // in all, and that is the state kept in "before" below.
    QCOMPARE(text(m_service->getCustomJobs(QStringLiteral("D50M57A0"))),
        R"({"ok":true,"result":{"count":2,"ecu":"D50M57A0","jobs":[{"argument":"","comment":"","ecu":"D50M57A0","jobname":"STATUS_MESSWERTBLOCK_LESEN","virtualname":"BOOST"},{"argument":"","comment":"","ecu":"D50M57A0","jobname":"IDENT","virtualname":"ID"}]}})");

    // A job that is not there: ok, the arguments echoed, the list unchanged.
    const QString before = text(m_service->getCustomJobs());
    // The message does not tell the caller that nothing was removed, so the unchanged list is
    // checked separately.
    QCOMPARE(text(m_service->deleteCustomJob("D50M57A0", "IDENT", "NOT_THERE")),
        R"({"ok":true,"result":{"ecu":"D50M57A0","jobname":"IDENT","virtualname":"NOT_THERE"}})");
    QCOMPARE(text(m_service->getCustomJobs()), before);

    // Added twice, stored twice; one deletion removes both.
    QVERIFY(m_service->addCustomJob("MSD80", "STATUS_LESEN", "TWICE", "c", "a")
                .value(QStringLiteral("ok"))
                .toBool());
    // The second add is the same in every field and must succeed as well: the store does not look
    // for duplicates.
    QVERIFY(m_service->addCustomJob("MSD80", "STATUS_LESEN", "TWICE", "c", "a")
                .value(QStringLiteral("ok"))
                .toBool());
    // RPM from the start and TWICE two times make 3.
    QCOMPARE(resultOf(m_service->getCustomJobs(QStringLiteral("MSD80")), QStringLiteral("count"))
                 .toInt(),
        3);
    QCOMPARE(text(m_service->deleteCustomJob("MSD80", "STATUS_LESEN", "TWICE")),
        R"({"ok":true,"result":{"ecu":"MSD80","jobname":"STATUS_LESEN","virtualname":"TWICE"}})");
    // Exact equality shows two things: both copies are gone, and RPM, which has the same ECU and
    // job name but another virtual name, is still there.
    QCOMPARE(text(m_service->getCustomJobs()), before);

    // Takes the lines of all the calls above together. The checks look for single lines, since the
    // many reads in between log lines of their own.
    const QStringList lines = m_log->take();
    QVERIFY2(
        lines.contains("INFO addCustomJob ecu=D50M57A0 job=STATUS_MESSWERTBLOCK_LESEN vname=BOOST"),
        qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("INFO addCustomJob: added STATUS_MESSWERTBLOCK_LESEN"));
    QVERIFY(lines.contains("INFO deleteCustomJob ecu=MSD80 job=STATUS_LESEN vname=TWICE"));
    QVERIFY(lines.contains("INFO deleteCustomJob: deleted STATUS_LESEN"));
    QVERIFY(lines.contains("DEBUG getCustomJobs returned 3 jobs"));
}

void TstScriptingService::customJobsFileProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("add");
    // The text breaks off inside a tag. Adding and deleting get the same content, so both ways of
    // rewriting the file are tried on it.
    QTest::newRow("add, file not well-formed") << QByteArray("<customjobs><customjob") << true;
    QTest::newRow("delete, file not well-formed") << QByteArray("<customjobs><customjob") << false;
}

// A file the store refuses to change stays as it was, and the answer says why.
void TstScriptingService::customJobsFileProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, add);
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"), content));
    // The job is not in the file. With a readable file the deletion would be answered with ok, so
    // the error can only come from the file itself.
    const QJsonObject answer = add ? m_service->addCustomJob("MSD80", "IDENT", "ID2", "", "")
                                   : m_service->deleteCustomJob("MSD80", "IDENT", "ID2");
    QCOMPARE(answer.keys(), (QStringList{"error", "ok"}));
    QCOMPARE(errorOf(answer, QStringLiteral("code")).toString(),
        QStringLiteral("CUSTOM_JOB_SAVE_FAILED"));
    // Only the start is compared: what follows it is left open, and the full message is printed if
    // the check fails.
    QVERIFY2(errorOf(answer, QStringLiteral("message"))
                 .toString()
                 .startsWith(QStringLiteral(
                     "customjobs config:config/customjobs.xml is not well-formed XML")),
        qPrintable(errorOf(answer, QStringLiteral("message")).toString()));
    // Byte for byte what was written above: the broken file is neither replaced nor repaired, so a
    // user can still mend it by hand.
    QCOMPARE(m_folder->read(QStringLiteral("config/customjobs.xml")), content);
    // The log line carries the same message as the answer, so the two can be matched.
    QVERIFY(
        m_log->lines().contains(QStringLiteral("WARN ") + (add ? "addCustomJob" : "deleteCustomJob")
            + " failed: " + errorOf(answer, QStringLiteral("message")).toString()));
}

void TstScriptingService::applyConfig_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");
    // "key=value" of every key stored in the group services, sorted.
    QTest::addColumn<QStringList>("stored");

    // The list is stored as one string, its names joined by commas.
    QTest::newRow("fields") << QByteArray(R"({"logging":{"fields":["RPM","MAF"]}})")
                            << R"({"ok":true,"result":{"applied":["logging.fields"],"errors":[]}})"
                            << QStringList{"logging/fields=RPM,MAF"};
    // A number with a fraction is not rounded: it is stored as 0, which is also what
    // QJsonValue::toInt() gives for 12.5. The setting still counts as applied and no error is
    // reported.
    QTest::newRow("fraction stores 0")
        << QByteArray(R"({"samplingRateMs":12.5})")
        << R"({"ok":true,"result":{"applied":["samplingRateMs"],"errors":[]}})"
        << QStringList{"samplingRateMs=0"};
    QTest::newRow("empty") << QByteArray("{}")
                           << R"({"ok":true,"result":{"applied":[],"errors":[]}})" << QStringList{};
    // Where an object is expected, a plain value is passed over: nothing is stored and nothing is
    // reported.
    QTest::newRow("logging not an object")
        << QByteArray(R"({"logging":"on"})") << R"({"ok":true,"result":{"applied":[],"errors":[]}})"
        << QStringList{};
    // Unknown keys cause no error, even one called "enabled", which has a meaning only inside
    // "logging".
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"websocket":{"port":1},"enabled":true})")
        << R"({"ok":true,"result":{"applied":[],"errors":[]}})" << QStringList{};
    // "applied" has a fixed order that follows neither the input nor the key names: format comes
    // before fields. The 5 among the names becomes an empty name that keeps its place, hence
    // RPM,,MAF.
    QTest::newRow("all four, in their order")
        << QByteArray(
               R"({"samplingRateMs":250,"logging":{"fields":["RPM",5,"MAF"],"format":"csv","enabled":true}})")
        << R"({"ok":true,"result":{"applied":["logging.enabled","logging.format","logging.fields","samplingRateMs"],"errors":[]}})"
        << QStringList{"logging/enabled=true", "logging/fields=RPM,,MAF", "logging/format=csv",
               "samplingRateMs=250"};
    // A value of the wrong type is stored as the empty value of the right one: "yes" gives false,
    // 7 and "RPM" give an empty string, "100" gives 0. All four are reported as applied.
    QTest::newRow("wrong types")
        << QByteArray(
               R"({"samplingRateMs":"100","logging":{"fields":"RPM","format":7,"enabled":"yes"}})")
        << R"({"ok":true,"result":{"applied":["logging.enabled","logging.format","logging.fields","samplingRateMs"],"errors":[]}})"
        << QStringList{
               "logging/enabled=false", "logging/fields=", "logging/format=", "samplingRateMs=0"};
}

void TstScriptingService::applyConfig()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    QFETCH(QStringList, stored);

    QCOMPARE(text(m_service->applyConfig(QJsonDocument::fromJson(config).object())), expected);
    // The settings are read from the ini file and not through AppSettings, so the check covers the
    // key names and texts as they are stored.
    QSettings file(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    // Inside the group the keys lose their "services/" prefix, and settings outside it are not
    // seen.
    file.beginGroup(QStringLiteral("services"));
    QStringList found;
    for (const QString &key : file.allKeys())
        found.append(key + QLatin1Char('=') + file.value(key).toString());
    // Sorted like the expected lists, so the order in which QSettings lists its keys does not
    // matter. Comparing whole lists also catches a key that should not have been stored.
    found.sort();
    QCOMPARE(found, stored);
}

// A setting that did not reach the file is not reported as applied.
void TstScriptingService::applyConfigFailedWrite()
{
    // A plain file takes the place of the folder the settings path needs, so the ini file below it
    // cannot be created, whatever rights the user has.
    QVERIFY(m_folder->write(QStringLiteral("notafolder"), "x"));
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("notafolder/morva.ini")));
    const QRegularExpression failed(QStringLiteral("^AppSettings: write FAILED for services/"));
    // Each ignoreMessage call accounts for one message, and the test fails if it does not come.
    // Two settings are tried, so two warnings are announced: the second must be attempted although
    // the first failed.
    QTest::ignoreMessage(QtWarningMsg, failed);
    QTest::ignoreMessage(QtWarningMsg, failed);
    const QJsonObject answer = m_service->applyConfig(
        QJsonDocument::fromJson(R"({"samplingRateMs":100,"logging":{"format":"csv"}})").object());
    // Put back before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the settings path pointing at a place that cannot be written.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    // The envelope stays ok with nothing applied: callers have to read "errors" to learn that a
    // setting was not saved. The errors keep the same order as "applied" would have.
    QCOMPARE(text(answer),
        R"({"ok":true,"result":{"applied":[],"errors":["logging.format: the settings file could not be written","samplingRateMs: the settings file could not be written"]}})");
    QVERIFY(m_log->lines().contains(QStringLiteral("INFO applyConfig applied 0 settings")));
}

// Each row lists the complete log of one call, in order: what was asked, then how it ended. Any
// line more or less fails the row.
void TstScriptingService::logLines_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("listJobs") << Call([](ScriptingService &s) {
        return s.listJobs("SMALL");
    }) << QStringList{"INFO listJobs ecu=SMALL", "DEBUG listJobs returned 3 jobs"};
    // The refusal takes the place of the closing DEBUG line and names the ECU again, so the
    // warning can be understood by itself.
    QTest::newRow("listJobs, invalid ECU name")
        << Call([](ScriptingService &s) { return s.listJobs("../SMALL"); })
        << QStringList{"INFO listJobs ecu=../SMALL", "WARN listJobs: invalid ECU name: ../SMALL"};
    QTest::newRow("getJobDef") << Call([](ScriptingService &s) {
        return s.getJobDef("SMALL", "IDENT");
    }) << QStringList{"INFO getJobDef ecu=SMALL job=IDENT", "DEBUG getJobDef returned 1 fields"};
    QTest::newRow("getJobDef, not found")
        << Call([](ScriptingService &s) { return s.getJobDef("SMALL", "NOPE"); })
        << QStringList{"INFO getJobDef ecu=SMALL job=NOPE", "WARN getJobDef: job not found"};
    QTest::newRow("getJobDef, no file")
        << Call([](ScriptingService &s) { return s.getJobDef("NOPE", "IDENT"); })
        << QStringList{"INFO getJobDef ecu=NOPE job=IDENT",
               "WARN getJobDef: no description file for ECU NOPE"};
    QTest::newRow("getJobDescription")
        << Call([](ScriptingService &s) { return s.getJobDescription("SMALL", "IDENT"); })
        << QStringList{"INFO getJobDescription ecu=SMALL job=IDENT",
               "DEBUG getJobDescription returned 1 results"};
    QTest::newRow("getJobDescription, not found")
        << Call([](ScriptingService &s) { return s.getJobDescription("SMALL", "ident"); })
        << QStringList{"INFO getJobDescription ecu=SMALL job=ident",
               "WARN getJobDescription: job not found"};
    QTest::newRow("getAllJobDescriptions")
        << Call([](ScriptingService &s) { return s.getAllJobDescriptions("SMALL"); })
        << QStringList{"INFO getAllJobDescriptions ecu=SMALL",
               "DEBUG getAllJobDescriptions returned 3 jobs"};
    QTest::newRow("searchJobDescriptions")
        << Call([](ScriptingService &s) { return s.searchJobDescriptions("SMALL", "speed"); })
        << QStringList{"INFO searchJobDescriptions ecu=SMALL keyword=speed",
               "DEBUG searchJobDescriptions matched 1 of 3"};
    // A successful read logs only its opening line, with no count after it.
    QTest::newRow("readEcuDescription")
        << Call([](ScriptingService &s) { return s.readEcuDescription("SMALL"); })
        << QStringList{"INFO readEcuDescription ecu=SMALL"};
    QTest::newRow("listTables") << Call([](ScriptingService &s) {
        return s.listTables("SMALL");
    }) << QStringList{"INFO listTables ecu=SMALL", "DEBUG listTables returned 2 tables"};
    QTest::newRow("readTable") << Call([](ScriptingService &s) {
        return s.readTable("TABLES", "DUP");
    }) << QStringList{"INFO readTable ecu=TABLES table=DUP", "DEBUG readTable returned 1 rows"};
    QTest::newRow("readTable, not found")
        << Call([](ScriptingService &s) { return s.readTable("TABLES", "NONE"); })
        << QStringList{"INFO readTable ecu=TABLES table=NONE", "WARN readTable: table not found"};
    QTest::newRow("searchTable") << Call(
        [](ScriptingService &s) { return s.searchTable("TABLES", "SEARCH", "wert"); })
                                 << QStringList{
                                        "INFO searchTable ecu=TABLES table=SEARCH keyword=wert",
                                        "DEBUG searchTable matched 5 rows"};
    // Reading without a custom-job file is no error: the list is empty. Adding and deleting report
    // the same situation as a failed save.
    QTest::newRow("getCustomJobs, no file")
        << Call([](ScriptingService &s) { return s.getCustomJobs(); })
        << QStringList{"INFO getCustomJobs ecu=", "DEBUG getCustomJobs returned 0 jobs"};
    // A call with a name left out is logged as received and then answered with INVALID_ARGS,
    // without a warning line.
    QTest::newRow("addCustomJob, missing name")
        << Call([](ScriptingService &s) { return s.addCustomJob("MSD80", "IDENT", "", "", ""); })
        << QStringList{"INFO addCustomJob ecu=MSD80 job=IDENT vname="};
    // "keys" counts what the caller sent, the unknown x included, and "applied" what was stored: 2
    // and 1.
    QTest::newRow("applyConfig") << Call([](ScriptingService &s) {
        return s.applyConfig(QJsonObject{{"samplingRateMs", 20}, {"x", 1}});
    }) << QStringList{"INFO applyConfig keys=2", "INFO applyConfig applied 1 settings"};

    // A name from outside never ends its line early to forge one of its own: its control
    // characters are written escaped, and every message stays one line.
    const QString forged = QStringLiteral("MSD80\nFORGED LOG LINE level=ERROR");
    // The doubled backslash makes this a backslash and the letter n, two visible characters where
    // the name has one line feed.
    const QString escaped = QStringLiteral("MSD80\\nFORGED LOG LINE level=ERROR");
    QTest::newRow("listJobs, name with a line feed")
        << Call([forged](ScriptingService &s) { return s.listJobs(forged); })
        << QStringList{"INFO listJobs ecu=" + escaped,
               "WARN listJobs: no description file for ECU " + escaped};
    QTest::newRow("readEcuDescription, name with a line feed")
        << Call([forged](ScriptingService &s) { return s.readEcuDescription(forged); })
        << QStringList{"INFO readEcuDescription ecu=" + escaped,
               "WARN readEcuDescription: no description file for ECU " + escaped};
    QTest::newRow("listTables, name with a line feed")
        << Call([forged](ScriptingService &s) { return s.listTables(forged); })
        << QStringList{"INFO listTables ecu=" + escaped,
               "WARN listTables: no description file for ECU " + escaped};
    // This name is refused and not just unknown, so the other warning is tried as well. Carriage
    // return and line feed become \r and \n, the NUL \x00.
    QTest::newRow("refused name with a line feed and a NUL")
        << Call([](ScriptingService &s) {
               return s.listJobs(QStringLiteral("../X\r\nERROR y") + QChar(0));
           })
        << QStringList{"INFO listJobs ecu=../X\\r\\nERROR y\\x00",
               "WARN listJobs: invalid ECU name: ../X\\r\\nERROR y\\x00"};
    // Table and keyword are escaped like the ECU name. The tab is written as \t, and the escape
    // character that would start a terminal colour as \x1b, so the rest of that sequence remains
    // as plain text.
    QTest::newRow("searchTable, table and keyword with controls")
        << Call(
               [](ScriptingService &s) { return s.searchTable("TABLES", "T\rAB", "a\tb\x1b[31m"); })
        << QStringList{"INFO searchTable ecu=TABLES table=T\\rAB keyword=a\\tb\\x1b[31m",
               "WARN searchTable: table not found"};
}

void TstScriptingService::logLines()
{
    QFETCH(Call, call);
    QFETCH(QStringList, lines);
    call(*m_service);
    // init() cleared the log for this row, so these are the lines of the one call above. Its
    // answer is dropped, since other tests check it.
    const QStringList logged = m_log->take();
    for (const QString &line : logged)
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
            qPrintable(line));
    QCOMPARE(logged, lines);
}

// Scripts may leave out the arguments that have defaults.
void TstScriptingService::scriptsUseDefaults()
{
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"), kCustomJobs));
    HostScripts scripts;
    // A script value that is no object turns into an empty one here. The lookups below then give 0
    // or an empty string, which no expected value equals, so a failing script cannot pass unseen.
    const auto call = [&scripts](const char *expression) {
        return scripts.value(QLatin1String(expression)).toObject();
    };
    // The empty keyword matches all 60 jobs of MANY.prg, so the 30 expected below can only be the
    // default maximum.
    const QJsonObject found = call("scripting.searchJobDescriptions('MANY', '')");
    // All 60 rows contain an x, so 50 is the default bound of the table search.
    QCOMPARE(
        resultOf(call("scripting.searchTable('MANY', 'MANY', 'x')"), QStringLiteral("matchCount"))
            .toInt(),
        50);
    QCOMPARE(resultOf(found, QStringLiteral("matchCount")).toInt(), 30);
    QCOMPARE(resultOf(found, QStringLiteral("totalJobs")).toInt(), 60);
    // Without an argument the filter is empty, and the jobs of both ECUs are counted.
    QCOMPARE(resultOf(call("scripting.getCustomJobs()"), QStringLiteral("count")).toInt(), 2);
    QCOMPARE(
        resultOf(call("scripting.applyConfig({samplingRateMs: 250})"), QStringLiteral("applied")),
        QJsonValue(QJsonArray{"samplingRateMs"}));
    // A refused call gives the script an error envelope as its value, so a script reads "error" in
    // the result.
    QCOMPARE(call("scripting.readTable('NOPE', 'T')")
                 .value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("code"))
                 .toString(),
        QStringLiteral("ECU_NOT_FOUND"));
    // The value given by the script as a number has reached the application's settings, not just
    // the "applied" list.
    QCOMPARE(AppSettings::instance().value(SettingsKeys::ServicesSamplingRateMs).toInt(), 250);
}

// The process-wide service serves calls on the thread of their caller (the command bus's threads
// call it on their own) and stays the one instance, on the thread it was made on.
void TstScriptingService::servesScriptsOnAnotherThread()
{
    // A QPointer turns null when its object is destroyed, so it would reveal a service that went
    // away together with the calling thread.
    const QPointer<ScriptingService> guard(m_service);
    QJsonObject answer;
    std::unique_ptr<QThread> thread(QThread::create(
        [&answer] { answer = ScriptingService::instance()->listTables(QStringLiteral("SMALL")); }));
    thread->start();
    // The thread writes to "answer" on this function's stack. Waiting for its end comes before
    // reading the answer and before the thread object is deleted, and it is bounded so that a call
    // that hangs fails the test.
    QVERIFY(thread->wait(morvatest::waitBound(30000)));
    thread.reset();
    // Deferred deletions are normally carried out by an event loop, which does not run here.
    // Delivering them now would destroy a service that had been given to deleteLater(), before the
    // guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(resultOf(answer, QStringLiteral("tables")),
        QJsonValue(QJsonArray{"MESSWERTETAB", "KONZEPT_TAB"}));
    QVERIFY(guard);
    QCOMPARE(ScriptingService::instance(), m_service);
    // The first call came from the main thread in initTestCase. A later call from another thread
    // must not move the object.
    QCOMPARE(m_service->thread(), QCoreApplication::instance()->thread());
}

// The live-value watch held in its first pause while sixteen sources flood the ring: its answer
// and the log say how many jobs went by unseen.
void TstScriptingService::watchOverrunBySourcesSaysWhatItMissed()
{
    constexpr int PerSource = 1000;
    // Pauses cost no wall time; the first one is where the sources publish.
    class FloodingClock final : public morva::PauseClock
    {
    public:
        // Installed and removed by its own lifetime, so the process-wide clock does not keep
        // pointing at a dead object when a check below returns early.
        FloodingClock() { morva::PauseClock::install(this); }
        ~FloodingClock() override { morva::PauseClock::install(nullptr); }
        void pause(int) override
        {
            // Later pauses return at once. Without this the sources would publish again at each
            // pause, and the number of missed jobs would no longer follow from one flood.
            if (published > 0)
                return;
            // Runs inside the watch's own pause, so the watch cannot read the ring until the flood
            // is over and has to find most of it overwritten.
            published = morvatest::floodRing(JobResultRing::instance(), morvatest::FloodPublishers,
                PerSource, [](int source, int i) {
                    auto job = JobPtr::create("DME", "STATUS_" + std::to_string(source));
                    // Numbers each source's jobs from 0 on, so the jobs of one source differ from
                    // one another.
                    job->lastExecTime = i;
                    return job;
                });
        }
        // Number of jobs published, 0 until the flood has run. It also tells pause() whether the
        // flood is still to come.
        quint64 published = 0;
    } clock;
    m_log->clear();
    const QJsonObject answer = m_service->watchLiveValues(QString(), QString(), QString(), 1);
    // Shows that the watch did pause and the flood took place. With 0 the unsigned subtraction
    // below would wrap round to a huge number.
    QVERIFY(clock.published > 0);
    // The ring keeps the last SlotCount jobs, and each one before them was overwritten unread:
    // 16000 published would leave 16000 - SlotCount missed.
    const quint64 missed = clock.published - JobResultRing::SlotCount;
    // JSON numbers are read as doubles, so the expected count is converted to one too; a count of
    // this size is exact in a double.
    QCOMPARE(answer.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("jobsMissed"))
                 .toDouble(),
        double(missed));
    // Exactly one warning for the whole overrun, not one per job or per source, with the same
    // number as the answer. The text after the colon is left open.
    QCOMPARE(m_log
                 ->linesStartingWith(
                     QStringLiteral("WARN A watch of live values lost %1 jobs: ").arg(missed))
                 .size(),
        1);
}

// Runs the tests under a QCoreApplication, so no display is needed. servesScriptsOnAnotherThread
// relies on that object for the main thread and for delivering posted events.
QTEST_GUILESS_MAIN(TstScriptingService)
#include "tst_scriptingservice.moc"
