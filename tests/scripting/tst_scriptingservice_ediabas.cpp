// The scripting service's EDIABAS and fault-memory operations on the scripted in-memory API: the
// argument strings, the result sets, a busy job broken off and one given up, every APIERROR form,
// the fault mapping with its fallback, refused nested calls, an apiEnd that the runner survives,
// and, in this process where no EDIABAS library is loaded, error answers instead of a crash.

#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "scripting/ediabasjson.h"

#include "core/cjob.h"
#include "core/resultunitsource.h"
#include "core/unitsystem.h"
#include "execution/crunner.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "fakeediabasapi.h"
#include "hostilenames.h"
#include "hostscripts.h"
#include "mockserialdevice.h"
#include "servicelog.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Result = FakeEdiabasApi::Result;
using Run = FakeEdiabasApi::Run;
using Call = std::function<QJsonObject(ScriptingService &)>;

// Renders an answer for comparison with a literal. QJsonObject keeps its keys sorted, so the
// expected strings in these tests list them alphabetically at each level ("error" before "ok"
// before "result"), whatever order the service inserts them in. A key added to an answer therefore
// has to be written at its sorted place in the expectations.
QString text(const QJsonObject &envelope)
{
    return QString::fromUtf8(ScriptingService::toJson(envelope));
}

// Describes how the fake plays one job: the states that successive polls read, the result sets and
// the error reported at the end. Set 0 and ignoreBreak are not parameters; a test that needs them
// sets them on the returned Run before handing it to script().
Run run(const QList<int> &states, const QList<QList<Result>> &sets = {}, int errorCode = 0,
    const QByteArray &errorText = {})
{
    Run r;
    r.states = states;
    r.sets = sets;
    r.errorCode = errorCode;
    r.errorText = errorText;
    return r;
}

// For example, busy(3, APIREADY) gives four APIBUSY entries and then APIREADY. The extra entry is
// there because the waiting code reads the state once before it starts counting polls, so the job
// ends on the read after the given number of busy polls.
QList<int> busy(int polls, int final)
{
    QList<int> states(polls + 1, APIBUSY); // the first read and `polls` polls
    states.append(final);
    return states;
}

// Contents of set 0, the set that comes before a job's own sets. The number in the middle of a
// Result is its format; the expectations in resultSets() and resultsInTheUserUnits() show 1
// answered as "byte", 2 as "integer", 6 as "text", 7 as "binary" and 8 as "real".
const QList<Result> kSetZero{
    {"VARIANTE", 6, QStringLiteral("MSD80")}, {"JOB_STATUS", 6, QStringLiteral("OKAY")}};

// Three stored faults; the third names nothing the fault object knows.
const QList<QList<Result>> kFaultSets{
    {{"F_ORT_NR", 4, 10882}, {"F_ORT_TEXT", 6, QStringLiteral("Camshaft sensor inlet")},
        {"F_HFK", 2, 3}, {"F_READY", 6, QStringLiteral("JA")},
        {"F_VORHANDEN", 6, QStringLiteral("NEIN")}, {"F_UW_KM", 4, 84210}},
    {{"F_ORT_NR", 4, 17520}, {"F_ORT_TEXT", 6, QStringLiteral("Glow plug 3")}},
    {{"F_UW_1", 6, QStringLiteral("x")}},
    {},
};

// Filters the call record down to the started jobs, in order. An entry is the ECU, the job, the
// argument string and a last field that is empty here, joined by commas. Commas inside the
// argument string are not escaped: a=x,b=2 gives "MSD80,STATUS,a=x,b=2,", so compare whole entries
// and do not split them.
QStringList jobsRun(const FakeEdiabasApi &api)
{
    QStringList out;
    for (const FakeEdiabasApi::Call &c : api.calls()) {
        if (c.name == "apiJob")
            out << QString::fromUtf8(c.arguments);
    }
    return out;
}

// The units of a description file: every job's results by name.
class DescribedUnits : public ResultUnitSource
{
public:
    explicit DescribedUnits(std::unordered_map<std::string, std::string> units)
        : m_units(std::move(units))
    {
    }
    // Ignores the ECU and the job and gives the same map for both, so a test has to match just the
    // result name it looks up.
    std::unordered_map<std::string, std::string> unitsOf(
        const std::string &, const std::string &) const override
    {
        return m_units;
    }

private:
    std::unordered_map<std::string, std::string> m_units;
};

} // namespace

// QTest columns travel through Qt's metatype system, which has to know Call before addColumn and
// QFETCH can carry it. The macro specialises a Qt template, so it has to stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(Call)

class TstScriptingServiceEdiabas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void argumentStrings_data();
    void argumentStrings();
    void resultSets();
    void resultsInTheUserUnits_data();
    void resultsInTheUserUnits();
    void busyJobBrokenOffFromPoll51();
    void jobStillBusyAfterBreakIsGivenUp();
    void apiErrorAnswers_data();
    void apiErrorAnswers();
    void apiStates_data();
    void apiStates();
    void faultCodes_data();
    void faultCodes();
    void faultMapping();
    void faultOfOneSet_data();
    void faultOfOneSet();
    void nestedCallsAreRefused_data();
    void nestedCallsAreRefused();
    void callFromEventHandlerDuringJobIsRefused();
    void runnerRunsAfterApiEndFromScript();
    void scriptCallsWithParameters();
    void hostileNamesFromAScript_data();
    void hostileNamesFromAScript();
    void hostileNamesThroughTheScriptHost_data();
    void hostileNamesThroughTheScriptHost();
    void asyncCallbackProblemsInTheScriptHost();
    void withoutLibraryEveryAnswerIsAnError();
    void logLines();

private:
    // The service is built on this object. Members are destroyed in reverse order of declaration,
    // so keeping m_api above m_service lets the service go first.
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<ScriptingService> m_service;
    // Installed once for the whole test class and emptied before each test function or data row,
    // so logLines() sees just the lines of its own calls.
    std::unique_ptr<LogCapture> m_log;
    SettingsFolder m_folder;
};

void TstScriptingServiceEdiabas::initTestCase()
{
    m_log = captureServiceLog();
}

// Gives each test function and each data row a new, already opened API and a new service, so no
// script, error state or call record carries over from the row before.
void TstScriptingServiceEdiabas::init()
{
    // The old service has to go before the assignment below deletes the API it was built on.
    m_service.reset();
    m_api = std::make_unique<FakeEdiabasApi>();
    m_api->init();
    // Drops the apiInit made by the line above. Tests compare the exact call list or count apiInit
    // calls, and this one would otherwise be counted as theirs.
    m_api->clearCalls();
    m_service = std::make_unique<ScriptingService>(*m_api);
    m_log->clear();
}

void TstScriptingServiceEdiabas::argumentStrings_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("argument");

    QTest::newRow("empty") << QVariantMap() << "";
    // QVariantMap is ordered by key, so the argument string does not depend on the order in which
    // a caller names its parameters.
    QTest::newRow("sorted by key") << QVariantMap{{"b", 2}, {"a", "x"}} << "a=x,b=2";
    // QString compares by code unit, which puts "B" (0x42) before "a" (0x61). Sorting without
    // regard to case would turn this row round.
    QTest::newRow("upper case first") << QVariantMap{{"a", 2}, {"B", 1}} << "B=1,a=2";
    // A "_raw" entry is handed on verbatim as the whole argument. That is the way to pass
    // positional arguments with semicolons, which key=value pairs cannot express.
    QTest::newRow("raw wins, others ignored")
        << QVariantMap{{"_raw", "3;0x1609;0x15FF"}, {"a", 1}} << "3;0x1609;0x15FF";
    QTest::newRow("raw is case-sensitive") << QVariantMap{{"_RAW", "x"}} << "_RAW=x";
    // A value that has no text form keeps its key and leaves the right side empty. The parameter
    // is neither dropped nor treated as an error.
    QTest::newRow("list has no text") << QVariantMap{{"k", QVariantList{1, 2}}} << "k=";
    // QVariant itself converts a string list with exactly one item to that item, which would give
    // "k=x". This row holds the rule that a list has no text whatever its length.
    QTest::newRow("one-item list has no text") << QVariantMap{{"k", QStringList{"x"}}} << "k=";
    QTest::newRow("object has no text")
        << QVariantMap{{"k", QVariantMap{{"x", 1}}}, {"m", true}} << "k=,m=true";
    QTest::newRow("numbers") << QVariantMap{{"i", 7}, {"r", 2.5}} << "i=7,r=2.5";
    // As the MCP tools hand their "params" object over.
    QTest::newRow("from JSON")
        << QJsonDocument::fromJson(R"({"MODE":3,"list":[1],"x":"a b"})").object().toVariantMap()
        << "MODE=3,list=,x=a b";
}

// The argument is what EDIABAS gets and what the answer names.
void TstScriptingServiceEdiabas::argumentStrings()
{
    QFETCH(QVariantMap, params);
    QFETCH(QString, argument);
    // The wildcards let this one run answer for any ECU and job. It is ready at the first read and
    // has no sets of its own, since just the argument matters here.
    m_api->script("*", "*", {run({APIREADY})});
    const QJsonObject answer
        = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS"), params);
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(text(answer)));
    QCOMPARE(answer.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("params"))
                 .toString(),
        argument);
    // The argument sits between the second comma and the last one. For the "empty" row the entry
    // is "MSD80,STATUS,,", so no parameters reach EDIABAS as an empty argument.
    QCOMPARE(jobsRun(*m_api),
        QStringList{QStringLiteral("MSD80,STATUS,") + argument + QLatin1Char(',')});
}

void TstScriptingServiceEdiabas::resultSets()
{
    // Two sets of the job's own plus set 0 make the setCount of 3. STAT_WERT takes its unit
    // "1/min" from its partner STAT_EINH, which stays in the list as a result too. The real 12.5
    // is written with two decimals as "12.50", the bytes 0A FF become the text "0AFF", and the
    // unknown format 42 gives an empty type but keeps its value.
    Run ready = run({APIBUSY, APIREADY},
        {{{"STAT_WERT", 8, 12.5}, {"STAT_EINH", 6, QStringLiteral("1/min")}, {"STAT_B", 1, 200}},
            {{"DATEN", 7, QByteArray("\x0a\xff", 2)}, {"ODD", 42, QStringLiteral("?")}}});
    ready.setZero = kSetZero;
    m_api->script("MSD80", "STATUS_LESEN", {ready});
    // Set 0 comes with the job's own sets; the ECU name is passed as given, without ".prg".
    QCOMPARE(text(m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"))),
        R"({"ok":true,"result":{"apiState":1,"apiStateName":"APIREADY","ecu":"MSD80","jobName":"STATUS_LESEN","params":"","setCount":3,"sets":[)"
        R"({"results":[{"name":"VARIANTE","type":"text","unit":"","value":"MSD80"},{"name":"JOB_STATUS","type":"text","unit":"","value":"OKAY"}],"setNumber":0},)"
        R"({"results":[{"name":"STAT_WERT","type":"real","unit":"1/min","value":"12.50"},{"name":"STAT_EINH","type":"text","unit":"","value":"1/min"},{"name":"STAT_B","type":"byte","unit":"","value":"200"}],"setNumber":1},)"
        R"({"results":[{"name":"DATEN","type":"binary","unit":"","value":"0AFF"},{"name":"ODD","type":"","unit":"","value":"?"}],"setNumber":2}]}})");
    QCOMPARE(jobsRun(*m_api), QStringList{QStringLiteral("MSD80,STATUS_LESEN,,")});
}

void TstScriptingServiceEdiabas::resultsInTheUserUnits_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("mixture");
    // Used just where the mixture is converted, in the two rows with lambda and AFR. The other
    // rows carry 14.7 without any effect on their result.
    QTest::addColumn<double>("stoich");
    QTest::addColumn<double>("measured"); // as the ECU gives it, with two decimals
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("described"); // the unit from the description, not an _EINH result
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shownUnit");

    using S = UnitSystem::System;
    using M = UnitSystem::Mixture;
    // Leaves lambda and AFR alone, so these rows test the unit system by itself.
    const int none = int(M::AsMeasured);
    // 90 °C × 9 / 5 + 32 = 194. A converted value is written without trailing zeros, unlike a
    // measured one, which keeps its two decimals.
    QTest::newRow("imperial: °C as °F")
        << int(S::Imperial) << none << 14.7 << 90.0 << "°C" << false << "194"
        << "°F";
    QTest::newRow("imperial: hPa as psi")
        << int(S::Imperial) << none << 14.7 << 1000.0 << "hPa" << false << "14.503774"
        << "psi";
    // 40 km/h / 1.609344 = 24.854848 mph; the mph row below goes the other way, 50 × 1.609344 =
    // 80.4672 km/h.
    QTest::newRow("imperial: km/h as mph")
        << int(S::Imperial) << none << 14.7 << 40.0 << "km/h" << false << "24.854848"
        << "mph";
    // The same numbers as the first row, but the job returns no STAT_X_EINH, so the unit can come
    // from the installed description alone.
    QTest::newRow("imperial: the description's °C as °F")
        << int(S::Imperial) << none << 14.7 << 90.0 << "°C" << true << "194"
        << "°F";
    QTest::newRow("metric: mph as km/h")
        << int(S::Metric) << none << 14.7 << 50.0 << "mph" << false << "80.4672"
        << "km/h";
    // The unit already belongs to the chosen system, so the text stays "40.00" with its two
    // decimals and the test expects no "measured" entry.
    QTest::newRow("metric: km/h as it came")
        << int(S::Metric) << none << 14.7 << 40.0 << "km/h" << false << "40.00"
        << "km/h";
    // AFR is lambda times the stoichiometric ratio: 1.02 × 14.7 = 14.994.
    QTest::newRow("air/fuel ratio of petrol: lambda as AFR")
        << int(S::AsMeasured) << int(M::AirFuelRatio) << 14.7 << 1.02 << "lambda" << false
        << "14.994"
        << "AFR";
    // The reverse division, with the ratio set to 9.8: 14.7 / 9.8 = 1.5. Together with the row
    // above it shows that the ratio comes from the user's choice and is not a fixed 14.7.
    QTest::newRow("lambda of E85: AFR as lambda")
        << int(S::AsMeasured) << int(M::Lambda) << 9.8 << 14.7 << "AFR" << false << "1.5"
        << "lambda";
    QTest::newRow("as measured") << int(S::AsMeasured) << none << 14.7 << 90.0 << "°C" << false
                                 << "90.00"
                                 << "°C";
}

// A job's results and a fault's environment as a script, MCP and the chat get them: each number
// in the user's unit system with the unit it is in, the value as measured kept beside a converted
// one; the unit from the result's "_EINH" partner or from the ECU's description.
void TstScriptingServiceEdiabas::resultsInTheUserUnits()
{
    QFETCH(int, system);
    QFETCH(int, mixture);
    QFETCH(double, stoich);
    QFETCH(double, measured);
    QFETCH(QString, unit);
    QFETCH(bool, described);
    QFETCH(QString, value);
    QFETCH(QString, shownUnit);

    UnitSystem::Choice choice;
    choice.system = UnitSystem::System(system);
    choice.mixture = UnitSystem::Mixture(mixture);
    choice.stoichRatio = stoich;
    // The unit choice is process-wide, so the old one is kept for the guard below to put back.
    const UnitSystem::Choice before = UnitSystem::current();
    UnitSystem::setCurrent(choice);
    if (described)
        ResultUnitSource::install(std::make_shared<DescribedUnits>(
            std::unordered_map<std::string, std::string>{{"STAT_X_WERT", unit.toStdString()}}));
    // QVERIFY2 and QCOMPARE return from the function when they fail. The guard runs on that path
    // too; without it, one failing row would leave its unit system and its description in place
    // for the tests that follow.
    const auto restore = qScopeGuard([&before] {
        UnitSystem::setCurrent(before);
        ResultUnitSource::install(nullptr);
    });

    // STAT_N has neither an _EINH partner nor a described unit, so it serves as the number that
    // must come through unconverted.
    QList<Result> values{{"STAT_X_WERT", 8, measured}, {"STAT_N", 2, 3}};
    if (!described)
        values.append({"STAT_X_EINH", 6, unit});
    Run ready = run({APIREADY}, {values});
    ready.setZero = kSetZero;
    m_api->script("MSD80", "STATUS_X", {ready});
    const QJsonObject answer
        = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_X"));
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(text(answer)));
    // Index 0 of "sets" holds the system results, so the job's own set is at index 1.
    const QJsonArray results = answer.value(QStringLiteral("result"))
                                   .toObject()
                                   .value(QStringLiteral("sets"))
                                   .toArray()
                                   .at(1)
                                   .toObject()
                                   .value(QStringLiteral("results"))
                                   .toArray();
    const QJsonObject x = results.at(0).toObject();
    QCOMPARE(x.value(QStringLiteral("name")).toString(), QStringLiteral("STAT_X_WERT"));
    QCOMPARE(x.value(QStringLiteral("value")).toString(), value);
    QCOMPARE(x.value(QStringLiteral("unit")).toString(), shownUnit);
    // Formatted as the service writes a real, with two decimals: 1000.0 becomes "1000.00".
    const QString asMeasured = QString::number(measured, 'f', 2);
    // "measured" is expected just when the shown unit differs from the unit that came in. A
    // missing key reads as an empty object, so the comparison below also proves that it is absent.
    // In the first row the value is "194" and "measured" holds "90.00" with "°C".
    const QJsonObject expectedMeasured = shownUnit == unit
        ? QJsonObject()
        : QJsonObject{{QStringLiteral("unit"), unit}, {QStringLiteral("value"), asMeasured}};
    QCOMPARE(x.value(QStringLiteral("measured")).toObject(), expectedMeasured);
    // A number without a unit, and the unit's own text, stay as they came.
    QCOMPARE(results.at(1).toObject(),
        (QJsonObject{{QStringLiteral("name"), QStringLiteral("STAT_N")},
            {QStringLiteral("type"), QStringLiteral("integer")},
            {QStringLiteral("unit"), QString()}, {QStringLiteral("value"), QStringLiteral("3")}}));

    // A fault's environment carries the same value.
    QList<Result> fault{{"F_ORT_NR", 4, 10882}};
    // STAT_X_WERT is not one of the results the fault object has a key for, so it ends up under
    // "environment". With a described unit it has no _EINH partner here either, so the fault path
    // has to look the description up as well.
    fault.append(values);
    Run faults = run({APIREADY}, {fault});
    faults.setZero = kSetZero;
    m_api->script("MSD80", "FS_LESEN", {faults});
    const QJsonObject read = m_service->readFaultCodes(QStringLiteral("MSD80"), false);
    QVERIFY2(read.value(QStringLiteral("ok")).toBool(), qPrintable(text(read)));
    // The environment maps a name straight to a text, so the converted number stands there without
    // its unit.
    QCOMPARE(read.value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("faults"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("environment"))
                 .toObject()
                 .value(QStringLiteral("STAT_X_WERT"))
                 .toString(),
        value);
}

// Busy for 60 polls: apiBreak after poll 51, and the job ends broken off.
void TstScriptingServiceEdiabas::busyJobBrokenOffFromPoll51()
{
    // The script holds 61 busy reads, more than the wait allows before it steps in, so the job
    // does not reach its APIREADY.
    m_api->script("*", "*", {run(busy(60, APIREADY))});
    const QJsonObject answer = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    QStringList calls = m_api->callNames();
    const qsizetype firstBreak = calls.indexOf(QStringLiteral("apiBreak"));
    // The read before polling starts plus 51 polls make 52 apiState calls before the first
    // apiBreak. Changing the poll limit in the waiting code moves this number.
    QCOMPARE(calls.mid(0, firstBreak).count(QStringLiteral("apiState")), 1 + 51);
    // One after poll 51, one after poll 52, which finds the job broken off.
    QCOMPARE(m_api->count("apiBreak"), 2);
    // A broken-off job counts as a failure although its error code is 0. With no error text from
    // the API the answer falls back to "unknown error", in the error and in the result alike.
    QCOMPARE(text(answer),
        R"({"error":{"apiErrorCode":0,"code":"EDIABAS_ERROR","message":"unknown error","state":"APIBREAK"},"ok":false,)"
        R"("result":{"apiErrorCode":0,"apiErrorText":"unknown error","apiState":2,"apiStateName":"APIBREAK","ecu":"MSD80","jobName":"IDENT","params":""}})");
}

// A job that ignores apiBreak is given up 20 polls after the first one; the answer says why, and
// no error code or text is asked of the API.
void TstScriptingServiceEdiabas::jobStillBusyAfterBreakIsGivenUp()
{
    // One scripted state is enough: the job goes on reading APIBUSY for as long as it is polled,
    // and ignoreBreak stops apiBreak from ending it.
    Run hanging = run({APIBUSY});
    hanging.ignoreBreak = true;
    m_api->script("*", "*", {hanging});
    const QJsonObject answer = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    // The first break after poll 51 and one after each of the 20 polls that follow: 1 + 20 = 21.
    QCOMPARE(m_api->count("apiBreak"), 21);
    QCOMPARE(m_api->callNames().last(), QStringLiteral("apiBreak"));
    // With nothing asked of the API, the code 998 and the text in the answer come from the waiting
    // code itself. Callers still get the same shape as for an error reported by EDIABAS.
    QCOMPARE(m_api->count("apiErrorCode"), 0);
    QCOMPARE(m_api->count("apiErrorText"), 0);
    const QString why = QStringLiteral("EDIABAS job still busy 20 polls after apiBreak, given up");
    QCOMPARE(text(answer),
        QStringLiteral(
            R"({"error":{"apiErrorCode":998,"code":"EDIABAS_ERROR","message":"%1","state":"APIERROR"},"ok":false,)"
            R"("result":{"apiErrorCode":998,"apiErrorText":"%1","apiState":3,"apiStateName":"APIERROR","ecu":"MSD80","jobName":"IDENT","params":""}})")
            .arg(why));
}

void TstScriptingServiceEdiabas::apiErrorAnswers_data()
{
    QTest::addColumn<QList<Run>>("runs");
    QTest::addColumn<bool>("initFails");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    const QList<Run> noResponse{
        run({APIBUSY, APIERROR}, {}, 19, "IFH-0009: NO RESPONSE FROM CONTROLUNIT")};
    // An error code without any text, for the fallback wordings. These differ by operation:
    // execJob says "unknown error", while setConfig and getApiState name the error state.
    const QList<Run> silentError{run({APIERROR}, {}, 42)};
    // A failed execJob repeats the error inside "result", with the ECU, the job and the argument
    // string, so a caller can see which job failed without keeping track itself. "_raw" shows up
    // there as the plain argument "1".
    QTest::newRow("execJob, error with text")
        << noResponse << false << Call([](ScriptingService &s) {
               return s.execJob("MSD80", "IDENT", {{"_raw", "1"}});
           })
        << R"({"error":{"apiErrorCode":19,"code":"EDIABAS_ERROR","message":"IFH-0009: NO RESPONSE FROM CONTROLUNIT","state":"APIERROR"},"ok":false,)"
           R"("result":{"apiErrorCode":19,"apiErrorText":"IFH-0009: NO RESPONSE FROM CONTROLUNIT","apiState":3,"apiStateName":"APIERROR","ecu":"MSD80","jobName":"IDENT","params":"1"}})";
    QTest::newRow("execJob, error without text")
        << silentError << false
        << Call([](ScriptingService &s) { return s.execJob("MSD80", "IDENT"); })
        << R"({"error":{"apiErrorCode":42,"code":"EDIABAS_ERROR","message":"unknown error","state":"APIERROR"},"ok":false,)"
           R"("result":{"apiErrorCode":42,"apiErrorText":"unknown error","apiState":3,"apiStateName":"APIERROR","ecu":"MSD80","jobName":"IDENT","params":""}})";
    // For a finished job any state but ready is a failure, so an unknown state 7 gives ok=false
    // even with error code 0. getApiState treats this differently: it just reports the state, and
    // the row with state 5 in apiStates_data() is ok=true.
    QTest::newRow("execJob, unknown state")
        << QList<Run>{run({7}, {}, 0, "")} << false
        << Call([](ScriptingService &s) { return s.execJob("MSD80", "IDENT"); })
        << R"({"error":{"apiErrorCode":0,"code":"EDIABAS_ERROR","message":"unknown error","state":"UNKNOWN_7"},"ok":false,)"
           R"("result":{"apiErrorCode":0,"apiErrorText":"unknown error","apiState":7,"apiStateName":"UNKNOWN_7","ecu":"MSD80","jobName":"IDENT","params":""}})";
    // Operations on the API itself put the number into "code". execJob puts the text EDIABAS_ERROR
    // there and the number into "apiErrorCode", so callers have to expect both kinds.
    QTest::newRow("apiInit fails") << QList<Run>{} << true << Call([](ScriptingService &s) {
        return s.apiInit();
    }) << R"({"error":{"code":133,"message":"API-0013: INITIALIZATION ERROR","state":"APIERROR"},"ok":false,"result":{"apiState":3,"success":false}})";
    // The failed job leaves the API in its error state, and setConfig reports that state although
    // its own call worked: "success" is true while "ok" is false. The raw string needs the
    // delimiter j because its text contains a closing bracket followed by a quote, which would end
    // a plain one.
    QTest::newRow("setConfig, error state without text")
        << silentError << false << Call([](ScriptingService &s) {
               s.execJob("MSD80", "IDENT");
               return s.setConfig("TracePath", "");
           })
        << R"j({"error":{"code":42,"message":"EDIABAS is in APIERROR state (code 42, no text)","state":"APIERROR"},"ok":false,"result":{"key":"TracePath","success":true,"value":""}})j";
    QTest::newRow("getApiState in error state")
        << noResponse << false << Call([](ScriptingService &s) {
               s.execJob("MSD80", "IDENT");
               return s.getApiState();
           })
        << R"({"error":{"code":19,"message":"IFH-0009: NO RESPONSE FROM CONTROLUNIT","state":"APIERROR"},"ok":false,)"
           R"("result":{"errorCode":19,"errorText":"IFH-0009: NO RESPONSE FROM CONTROLUNIT","isReady":false,"state":3,"stateName":"APIERROR"}})";
    // The fallback wording goes into error.message alone. result.errorText stays empty, so a
    // caller can still tell that EDIABAS gave no text.
    QTest::newRow("getApiState in error state without text")
        << silentError << false << Call([](ScriptingService &s) {
               s.execJob("MSD80", "IDENT");
               return s.getApiState();
           })
        << R"j({"error":{"code":42,"message":"EDIABAS is in APIERROR state (no error text)","state":"APIERROR"},"ok":false,)j"
           R"("result":{"errorCode":42,"errorText":"","isReady":false,"state":3,"stateName":"APIERROR"}})";
    // Ending the session leaves the API closed, which it reports as an error state.
    QTest::newRow("apiEnd") << QList<Run>{} << false << Call([](ScriptingService &s) {
        return s.apiEnd();
    }) << R"({"error":{"code":133,"message":"API-0013: API NOT INITIALIZED","state":"APIERROR"},"ok":false,"result":{"success":true}})";
    // Refused before the API is called, so the answer has neither a "state" nor a "result". The
    // test relies on this when it ties the two keys together.
    QTest::newRow("setConfig without a key")
        << QList<Run>{} << false << Call([](ScriptingService &s) { return s.setConfig("", "x"); })
        << R"({"error":{"code":"INVALID_ARGS","message":"key is required"},"ok":false})";
}

void TstScriptingServiceEdiabas::apiErrorAnswers()
{
    QFETCH(QList<Run>, runs);
    QFETCH(bool, initFails);
    QFETCH(Call, call);
    QFETCH(QString, expected);
    // Rows without runs start no job, and they need no script.
    if (!runs.isEmpty())
        m_api->script("*", "*", runs);
    m_api->setInitFails(initFails);
    const QJsonObject answer = call(*m_service);
    QCOMPARE(text(answer), expected);
    // Only the EDIABAS forms carry a result beside the error.
    QCOMPARE(answer.contains(QStringLiteral("result")),
        answer.value(QStringLiteral("error")).toObject().contains(QStringLiteral("state")));
}

void TstScriptingServiceEdiabas::apiStates_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");
    // The exact API calls in order, so an additional or missing read of the state makes the row
    // fail.
    QTest::addColumn<QStringList>("apiCalls");

    // No states means that no job was started: the freshly opened API answers ready by itself.
    QTest::newRow("getApiState, ready") << QList<int>{} << Call([](ScriptingService &s) {
        return s.getApiState();
    }) << R"({"ok":true,"result":{"errorCode":0,"errorText":"","isReady":true,"state":1,"stateName":"APIREADY"}})"
                                        << QStringList{"apiState", "apiErrorCode", "apiErrorText"};
    QTest::newRow("getApiState, busy") << QList<int>{APIBUSY} << Call([](ScriptingService &s) {
        return s.getApiState();
    }) << R"({"ok":true,"result":{"errorCode":0,"errorText":"","isReady":false,"state":0,"stateName":"APIBUSY"}})"
                                       << QStringList{"apiState", "apiErrorCode", "apiErrorText"};
    QTest::newRow("getApiState, unknown state") << QList<int>{5} << Call([](ScriptingService &s) {
        return s.getApiState();
    }) << R"({"ok":true,"result":{"errorCode":0,"errorText":"","isReady":false,"state":5,"stateName":"UNKNOWN_5"}})"
                                                << QStringList{
                                                       "apiState", "apiErrorCode", "apiErrorText"};
    // One look at the state follows the setting, and since it is no error state, the error code
    // and text are not asked for. The "ü" in the value is there for the check of the encoded bytes
    // in apiStates().
    QTest::newRow("setConfig") << QList<int>{} << Call([](ScriptingService &s) {
        return s.setConfig("TracePath", "/tmp/trace ü");
    }) << R"({"ok":true,"result":{"key":"TracePath","success":true,"value":"/tmp/trace ü"}})"
                               << QStringList{"apiSetConfig", "apiState"};
    QTest::newRow("apiInit") << QList<int>{}
                             << Call([](ScriptingService &s) { return s.apiInit(); })
                             << R"({"ok":true,"result":{"apiState":1,"success":true}})"
                             << QStringList{"apiInit", "apiState", "apiState"};
}

// The calls made, and the answers of an API that is not in its error state.
void TstScriptingServiceEdiabas::apiStates()
{
    QFETCH(QList<int>, states);
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QFETCH(QStringList, apiCalls);
    if (!states.isEmpty()) {
        // Puts the API into the wanted state by starting a job on it directly, without the
        // service. The calls this takes are cleared afterwards, so the comparison below sees just
        // what the service called.
        m_api->script("*", "*", {run(states)});
        m_api->job("MSD80", "IDENT", "", ""); // started elsewhere, still running
        m_api->clearCalls();
    }
    QCOMPARE(text(call(*m_service)), expected);
    QCOMPARE(m_api->callNames(), apiCalls);
    // The answer alone would not show how the value was passed on. This looks at the bytes the API
    // received, which have to be UTF-8.
    if (QTest::currentDataTag() == QByteArrayLiteral("setConfig"))
        QCOMPARE(
            m_api->calls().first().arguments, QStringLiteral("TracePath,/tmp/trace ü").toUtf8());
}

void TstScriptingServiceEdiabas::faultCodes_data()
{
    // Runs for FS_LESEN_DETAIL. The next column serves FS_LESEN and FS_LOESCHEN, so a row can let
    // the detailed read fail and the plain one work, or the other way round.
    QTest::addColumn<QList<Run>>("detailRuns");
    QTest::addColumn<QList<Run>>("plainRuns");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("jobs");

    Run faults = run({APIREADY}, {kFaultSets.at(1)});
    faults.setZero = kSetZero;
    // The two failures have different codes and texts, so a row shows which of the two attempts
    // the answer reports.
    const Run noResponse = run({APIERROR}, {}, 19, "IFH-0009: NO RESPONSE FROM CONTROLUNIT");
    const Run noJob = run({APIERROR}, {}, 152, "SYS-0008: JOB NOT FOUND");
    const QString oneFault
        = R"("faultCount":1,"faults":[{"code":"17520","description":"Glow plug 3"}])";
    const QStringList both{"MSD80,FS_LESEN_DETAIL,,", "MSD80,FS_LESEN,,"};

    // Without a second argument readFaultCodes starts with the detailed job. When that works the
    // plain one is not run, as the single entry in the job list shows.
    QTest::newRow("detailed") << QList<Run>{faults} << QList<Run>{noResponse}
                              << Call([](ScriptingService &s) { return s.readFaultCodes("MSD80"); })
                              << R"({"ok":true,"result":{"ecu":"MSD80",)" + oneFault
            + R"(,"jobUsed":"FS_LESEN_DETAIL"}})"
                              << QStringList{"MSD80,FS_LESEN_DETAIL,,"};
    QTest::newRow("detailed falls back")
        << QList<Run>{noJob} << QList<Run>{faults}
        << Call([](ScriptingService &s) { return s.readFaultCodes("MSD80", true); })
        << R"({"ok":true,"result":{"ecu":"MSD80",)" + oneFault + R"(,"jobUsed":"FS_LESEN"}})"
        << both;
    // The message names both attempts but carries the error of the last one, FS_LESEN. The "JOB
    // NOT FOUND" of the detailed job is not in the answer; logLines() shows that it goes to the
    // log.
    QTest::newRow("both fail")
        << QList<Run>{noJob} << QList<Run>{noResponse}
        << Call([](ScriptingService &s) { return s.readFaultCodes("MSD80"); })
        << R"({"error":{"code":"FAULT_READ_FAILED","message":"Could not read fault codes (tried FS_LESEN_DETAIL and FS_LESEN): IFH-0009: NO RESPONSE FROM CONTROLUNIT"},"ok":false})"
        << both;
    QTest::newRow("plain") << QList<Run>{noResponse} << QList<Run>{faults}
                           << Call([](ScriptingService &s) {
                                  return s.readFaultCodes("MSD80", false);
                              })
                           << R"({"ok":true,"result":{"ecu":"MSD80",)" + oneFault
            + R"(,"jobUsed":"FS_LESEN"}})"
                           << QStringList{"MSD80,FS_LESEN,,"};
    // The fallback goes one way. The detailed job would work here, but a caller that asked for the
    // plain read gets its failure.
    QTest::newRow("plain fails, no fallback") << QList<
        Run>{faults} << QList<Run>{noResponse} << Call([](ScriptingService &s) {
        return s.readFaultCodes("MSD80", false);
    }) << R"({"error":{"code":"FAULT_READ_FAILED","message":"Could not read fault codes (tried FS_LESEN): IFH-0009: NO RESPONSE FROM CONTROLUNIT"},"ok":false})"
                                              << QStringList{"MSD80,FS_LESEN,,"};
    // A job that ends ready with nothing beyond set 0 means no stored faults. That is a success
    // with an empty list, and it does not set off the fallback.
    QTest::newRow("only the system results") << QList<Run>{run(
        {APIREADY})} << QList<Run>{} << Call([](ScriptingService &s) {
        return s.readFaultCodes("MSD80");
    }) << R"({"ok":true,"result":{"ecu":"MSD80","faultCount":0,"faults":[],"jobUsed":"FS_LESEN_DETAIL"}})"
                                             << QStringList{"MSD80,FS_LESEN_DETAIL,,"};
    // No runs of its own, so the catch-all in faultCodes() answers FS_LOESCHEN.
    QTest::newRow("clear") << QList<Run>{} << QList<Run>{}
                           << Call([](ScriptingService &s) { return s.clearFaultCodes("MSD80"); })
                           << R"({"ok":true,"result":{"cleared":true,"ecu":"MSD80"}})"
                           << QStringList{"MSD80,FS_LOESCHEN,,"};
    // Also shows that the ECU name reaches EDIABAS in the case it was given.
    QTest::newRow("clear fails")
        << QList<Run>{noResponse} << QList<Run>{noResponse}
        << Call([](ScriptingService &s) { return s.clearFaultCodes("d50m57a0"); })
        << R"({"error":{"code":"FAULT_CLEAR_FAILED","message":"FS_LOESCHEN failed: IFH-0009: NO RESPONSE FROM CONTROLUNIT"},"ok":false})"
        << QStringList{"d50m57a0,FS_LOESCHEN,,"};
}

void TstScriptingServiceEdiabas::faultCodes()
{
    QFETCH(QList<Run>, detailRuns);
    QFETCH(QList<Run>, plainRuns);
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QFETCH(QStringList, jobs);
    if (!detailRuns.isEmpty())
        m_api->script("*", "FS_LESEN_DETAIL", detailRuns);
    if (!plainRuns.isEmpty()) {
        m_api->script("*", "FS_LESEN", plainRuns);
        m_api->script("*", "FS_LOESCHEN", plainRuns);
    }
    // Answers the jobs that a row leaves unscripted. The named entries above still answer for
    // their own jobs, or the failure rows would succeed through this one.
    m_api->script("*", "*", {run({APIREADY})});
    QCOMPARE(text(call(*m_service)), expected);
    QCOMPARE(jobsRun(*m_api), jobs);
}

// Every set but 0 is a fault: the five known results by their keys, the rest under
// "environment", a set without results none.
void TstScriptingServiceEdiabas::faultMapping()
{
    // F_ORT_NR becomes "code", F_ORT_TEXT "description", F_HFK "frequency", F_READY "readyStatus"
    // and F_VORHANDEN "present"; numbers turn into text, 10882 into "10882". A result that is
    // missing leaves its key out, as in the second fault. The third has no code at all and is
    // still counted, while the empty fourth set is not, which gives a faultCount of 3.
    Run faults = run({APIREADY}, kFaultSets);
    faults.setZero = kSetZero;
    m_api->script("*", "FS_LESEN_DETAIL", {faults});
    QCOMPARE(text(m_service->readFaultCodes(QStringLiteral("MSD80"))),
        R"({"ok":true,"result":{"ecu":"MSD80","faultCount":3,"faults":[)"
        R"({"code":"10882","description":"Camshaft sensor inlet","environment":{"F_UW_KM":"84210"},"frequency":"3","present":"NEIN","readyStatus":"JA"},)"
        R"({"code":"17520","description":"Glow plug 3"},{"environment":{"F_UW_1":"x"}}],"jobUsed":"FS_LESEN_DETAIL"}})");
}

void TstScriptingServiceEdiabas::faultOfOneSet_data()
{
    QTest::addColumn<QByteArray>("results");
    QTest::addColumn<QByteArray>("fault");

    // "environment" is created just when some result needs it, so neither this row nor the next
    // one has an empty object there.
    QTest::newRow("no results") << QByteArray("[]") << QByteArray("{}");
    QTest::newRow("known names only")
        << QByteArray(R"([{"name":"F_ORT_NR","value":"1"},{"name":"F_READY","value":"JA"}])")
        << QByteArray(R"({"code":"1","readyStatus":"JA"})");
    // Result names are matched with their case.
    QTest::newRow("name in another case") << QByteArray(R"([{"name":"f_ort_nr","value":"1"}])")
                                          << QByteArray(R"({"environment":{"f_ort_nr":"1"}})");
    // Repeated names overwrite both under "environment" (1, then 3) and under a known key (2, then
    // 4).
    QTest::newRow("later value of a name wins")
        << QByteArray(
               R"([{"name":"F_UW_KM","value":"1"},{"name":"F_HFK","value":"2"},{"name":"F_UW_KM","value":"3"},{"name":"F_HFK","value":"4"}])")
        << QByteArray(R"({"environment":{"F_UW_KM":"3"},"frequency":"4"})");
}

// The fault object of one set's results, as the result-set JSON gives them.
void TstScriptingServiceEdiabas::faultOfOneSet()
{
    // Calls the mapping directly on parsed JSON, without the API or the service. That allows
    // inputs such as repeated names to be written down plainly.
    QFETCH(QByteArray, results);
    QFETCH(QByteArray, fault);
    QCOMPARE(QJsonDocument(EdiabasJson::fault(QJsonDocument::fromJson(results).array()))
                 .toJson(QJsonDocument::Compact),
        fault);
}

void TstScriptingServiceEdiabas::nestedCallsAreRefused_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    // Builds the refusal shared by the plain API operations and hides the file's own busy() inside
    // this function. The answer has a text as its code and no "result", since nothing was asked of
    // EDIABAS.
    const auto busy = [](const char *what) {
        return QStringLiteral(
            R"({"error":{"code":"EDIABAS_BUSY","message":"%1 refused: another EDIABAS call sequence is still in progress on this thread"},"ok":false})")
            .arg(QLatin1String(what));
    };
    QTest::newRow("getApiState") << Call([](ScriptingService &s) { return s.getApiState(); })
                                 << busy("getApiState");
    QTest::newRow("setConfig") << Call([](ScriptingService &s) {
        return s.setConfig("TracePath", "x");
    }) << busy("setConfig");
    QTest::newRow("apiInit") << Call([](ScriptingService &s) { return s.apiInit(); })
                             << busy("apiInit");
    QTest::newRow("apiEnd") << Call([](ScriptingService &s) { return s.apiEnd(); })
                            << busy("apiEnd");
    const QString refused = QStringLiteral("EDIABAS job MSD80 IDENT refused: another EDIABAS call "
                                           "sequence is still in progress on this thread");
    // execJob keeps its usual failure shape when refused and marks the case with 997. A caller
    // that tells a refusal from a job error has to look at "apiErrorCode" here and at "code" for
    // the operations above.
    QTest::newRow("execJob")
        << Call([](ScriptingService &s) { return s.execJob("MSD80", "IDENT"); })
        << QStringLiteral(
               R"({"error":{"apiErrorCode":997,"code":"EDIABAS_ERROR","message":"%1","state":"APIERROR"},"ok":false,)"
               R"("result":{"apiErrorCode":997,"apiErrorText":"%1","apiState":3,"apiStateName":"APIERROR","ecu":"MSD80","jobName":"IDENT","params":""}})")
               .arg(refused);
    // The refused detailed read counts as a failure and leads to the fallback, which is refused in
    // turn. The message therefore ends with the refusal of FS_LESEN, the job tried last.
    QTest::newRow("readFaultCodes")
        << Call([](ScriptingService &s) { return s.readFaultCodes("MSD80"); })
        << QStringLiteral(
               R"({"error":{"code":"FAULT_READ_FAILED","message":"Could not read fault codes (tried FS_LESEN_DETAIL and FS_LESEN): %1"},"ok":false})")
               .arg(QString(refused).replace(QStringLiteral("IDENT"), QStringLiteral("FS_LESEN")));
}

// A sequence of this thread is in progress: no operation makes a single API call.
void TstScriptingServiceEdiabas::nestedCallsAreRefused()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    m_api->script("*", "*", {run({APIREADY})});
    // Stands for a call sequence in progress and is held until the function returns, so the
    // operation below runs inside it on the same thread.
    EdiabasCallGuard outer(*m_api);
    // If the guard itself had been refused, the refusals below would prove nothing about nesting.
    QVERIFY(!outer.isRefused());
    QCOMPARE(text(call(*m_service)), expected);
    QCOMPARE(m_api->callNames(), QStringList());
}

// While execJob waits for a busy job its thread handles events; one that asks for another
// EDIABAS operation is refused, and the job itself ends as usual.
void TstScriptingServiceEdiabas::callFromEventHandlerDuringJobIsRefused()
{
    m_api->script("*", "*", {run(busy(3, APIREADY))});
    QJsonObject nested;
    // The timer can fire just when something on this thread handles events, and here that is the
    // wait inside execJob. If the wait stopped doing so, "nested" would stay empty and the check
    // of its code would fail.
    QTimer::singleShot(0, this, [&] { nested = m_service->apiInit(); });
    const QJsonObject answer = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(text(answer)));
    QCOMPARE(
        nested.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
        QStringLiteral("EDIABAS_BUSY"));
    // The refusal happens before the API is touched. An apiInit in the middle of a job would
    // otherwise interfere with the job that is being waited for.
    QCOMPARE(m_api->count("apiInit"), 0);
}

// A script that ends the API session does not strand the runner: its next job opens it again.
void TstScriptingServiceEdiabas::runnerRunsAfterApiEndFromScript()
{
    m_api->script("*", "*", {run({APIREADY}, {{{"STAT_WERT", 8, 12.5}}})});
    MockSerialDevice device;
    CRunner runner(*m_api, device);
    CJob job("MSD80", "STATUS_LESEN");
    QCOMPARE(runner.runJob(job), 0);
    // The runner opens the session itself for its first job, although init() had already opened
    // the API; that earlier call was cleared from the record.
    QCOMPARE(m_api->count("apiInit"), 1);

    // Checks "success" and not "ok": a closed API reports an error state, so "ok" is false even
    // though the session ended as asked.
    QCOMPARE(m_service->apiEnd()
                 .value(QStringLiteral("result"))
                 .toObject()
                 .value(QStringLiteral("success")),
        QJsonValue(true));
    QVERIFY(!m_api->isOpen());

    CJob next("MSD80", "STATUS_LESEN");
    QCOMPARE(runner.runJob(next), 0);
    // The second apiInit shows that the runner does not rely on having opened the API once. With
    // such a memory the next job would run against a closed session.
    QCOMPARE(m_api->count("apiInit"), 2);
    QVERIFY(m_api->isOpen());
    // The return code alone could hide an empty run; results show that the job really went through
    // the reopened API.
    QVERIFY(next.getResultCount() > 0);
}

// The service's own operations check the names again, whoever calls them: names that could reach
// EDIABAS as a file elsewhere or carry control characters are refused before EDIABAS sees them,
// for a job run and for the fault codes alike (which answer with their own failure codes).
void TstScriptingServiceEdiabas::hostileNamesFromAScript_data()
{
    hostilenames::addRows();
}

void TstScriptingServiceEdiabas::hostileNamesFromAScript()
{
    QFETCH(QString, name);
    // Would answer any job with success, so a name that slipped through would show up both as a
    // missing error code and in jobsRun().
    m_api->script("*", "*", {run({APIREADY})});
    const auto code = [](const QJsonObject &envelope) {
        return envelope.value(QStringLiteral("error"))
            .toObject()
            .value(QStringLiteral("code"))
            .toString();
    };
    // Joined into one text so that a failing row shows the outcome of all four operations at once.
    QCOMPARE(QStringList(
                 {code(m_service->execJob(name, QStringLiteral("STATUS"))),
                     code(m_service->execJob(QStringLiteral("MSD80"), name)),
                     code(m_service->readFaultCodes(name)), code(m_service->clearFaultCodes(name))})
                 .join(QLatin1Char('|')),
        QStringLiteral("INVALID_ARGS|INVALID_ARGS|FAULT_READ_FAILED|FAULT_CLEAR_FAILED"));
    QCOMPARE(jobsRun(*m_api), QStringList());
}

// A script (at the window or sent by an MCP client) names ECUs and jobs as every outside caller
// does: the names above through the real script runner and its host, at each door a script has to
// EDIABAS: `scripting` (a job run and the fault codes) and `jobRunner` (the ECU and the job of a
// run, a synchronous and an asynchronous one). The command table reads every name before the
// service sees it: none reaches EDIABAS; jobRunner refuses with an error the script can catch.
void TstScriptingServiceEdiabas::hostileNamesThroughTheScriptHost_data()
{
    hostilenames::addRows();
}

void TstScriptingServiceEdiabas::hostileNamesThroughTheScriptHost()
{
    QFETCH(QString, name);
    m_api->script("*", "*", {run({APIREADY})});
    // tried() turns an exception into 'refused'; a call that got through would give its own value
    // and break the comparison. The first four entries need no such help, as `scripting` answers
    // with an envelope and does not throw. The last two check a job name that is a number and one
    // that is left out.
    const QString code = QStringLiteral(
        "var name = %1;"
        "function tried(f) { try { return String(f()); } catch (e) { return 'refused'; } }"
        "[scripting.execJob(name, 'STATUS').error.code,"
        " scripting.execJob('MSD80', name).error.code,"
        " scripting.readFaultCodes(name).error.code,"
        " scripting.clearFaultCodes(name).error.code,"
        " tried(function() { return jobRunner.execJob(name, 'STATUS').state; }),"
        " tried(function() { return jobRunner.execJob('MSD80', name).state; }),"
        " tried(function() { return jobRunner.runJob(name, 'STATUS', 0, {}); }),"
        " tried(function() { return jobRunner.runJob('MSD80', name, 0, {}); }),"
        " tried(function() { return jobRunner.runJobAsync(name, 'STATUS', 0, {}, null); }),"
        " tried(function() { return ecu.execJob('MSD80', name).state; }),"
        " tried(function() { return jobRunner.execJob('MSD80', 42).state; }),"
        " tried(function() { return jobRunner.execJob('MSD80').state; })].join('|')")
                             .arg(HostScripts::literal(name));
    HostScripts scripts(*m_api);
    // The prefix "ok: " tells that the script ran to its end. The fault operations answer
    // INVALID_ARGS here, where hostileNamesFromAScript() gets FAULT_READ_FAILED and
    // FAULT_CLEAR_FAILED from the service itself: the name was stopped one step earlier.
    QCOMPARE(scripts.run(code),
        QStringLiteral("ok: INVALID_ARGS|INVALID_ARGS|INVALID_ARGS|INVALID_ARGS|refused|refused|"
                       "refused|refused|refused|refused|refused|refused"));
    QCOMPARE(jobsRun(*m_api), QStringList());
}

// A script's asynchronous runs whose callback is no function or throws do not keep the others'
// callbacks from coming, each once, nor end the script host.
void TstScriptingServiceEdiabas::asyncCallbackProblemsInTheScriptHost()
{
    m_api->script("*", "*", {run({APIREADY})});
    HostScripts scripts(*m_api);
    // Watches for the throwing callback being reported as a failed script, which must not happen
    // since the script itself has long ended.
    QSignalSpy failed(&scripts.runner(), &ScriptRunner::scriptFailed);
    // The good callback is queued last, behind the two bad ones, so it can count up only if both
    // of them are got over. The script ends with 'queued' without waiting for the jobs.
    QCOMPARE(scripts.run(QStringLiteral(
                 "var after = 0;"
                 "jobRunner.runJobAsync('MSD80', 'STATUS', 0, {}, 'not a function');"
                 "jobRunner.runJobAsync('MSD80', 'STATUS', 0, {}, function() { throw new "
                 "Error('boom'); });"
                 "jobRunner.runJobAsync('MSD80', 'STATUS', 0, {}, function() { after++; });"
                 "'queued'")),
        QStringLiteral("ok: queued"));
    // The runs happen after the script has returned, so the test has to let events through until
    // the three jobs have started, the one with the unusable callback included.
    QTRY_COMPARE(m_api->count("apiJob"), 3);
    // The variable outlives the script that declared it, so a later script can read it.
    // QTRY_COMPARE evaluates the expression again at each attempt, which runs this small script
    // until the callback has come.
    QTRY_COMPARE(scripts.run(QStringLiteral("String(after)")), QStringLiteral("ok: 1"));
    QVERIFY(failed.isEmpty());
    // Read once more after the wait has ended: a callback delivered a second time by then would
    // show as 2.
    QCOMPARE(scripts.run(QStringLiteral("String(after)")), QStringLiteral("ok: 1"));
}

// A script hands its parameters over as an object and may leave out those with defaults.
void TstScriptingServiceEdiabas::scriptCallsWithParameters()
{
    m_api->script("*", "FS_LESEN_DETAIL", {run({APIREADY}, {{{"F_ORT_NR", 4, 7}}})});
    m_api->script("*", "*", {run({APIREADY})});
    HostScripts scripts(*m_api);
    // The JavaScript object goes through the same rules as in argumentStrings(): sorted by key,
    // with the list keeping its key and losing its text.
    QCOMPARE(scripts.valueText(QStringLiteral(
                 "scripting.execJob('MSD80', 'STATUS', {b: 2, a: 'x', list: [1]}).result.params")),
        QStringLiteral("a=x,b=2,list="));
    QCOMPARE(
        scripts.valueText(QStringLiteral("scripting.execJob('MSD80', 'STATUS').result.params")),
        QString());
    // With its second parameter left out the call reads in detail. The fault is scripted for
    // FS_LESEN_DETAIL alone, so the 7 could not come from the plain job, which the catch-all would
    // answer without faults.
    QCOMPARE(scripts.valueText(
                 QStringLiteral("String(scripting.readFaultCodes('MSD80').result.faults[0].code)")),
        QStringLiteral("7"));
    QCOMPARE(scripts.valueText(QStringLiteral("scripting.setConfig('', 'x').error.code")),
        QStringLiteral("INVALID_ARGS"));
}

// Nothing loads the EDIABAS library in this process: the process-wide service answers every
// EDIABAS operation with an error envelope that says why, and goes on.
void TstScriptingServiceEdiabas::withoutLibraryEveryAnswerIsAnError()
{
    // Uses the process-wide service and not m_service, because that one sits on the fake and would
    // answer as if a library were there.
    ScriptingService *service = ScriptingService::instance();
    const QJsonObject init = service->apiInit();
    QCOMPARE(init.value(QStringLiteral("ok")), QJsonValue(false));
    const QJsonObject error = init.value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("code")), QJsonValue(ApiBindingErrorCode));
    // The message has to name the library that could not be used, so a user can tell a missing
    // installation from an error of the ECU.
    QVERIFY2(
        error.value(QStringLiteral("message")).toString().contains(QStringLiteral("libapi64.so")),
        qPrintable(text(init)));
    QCOMPARE(init.value(QStringLiteral("result")).toObject(),
        (QJsonObject{{QStringLiteral("apiState"), APIERROR}, {QStringLiteral("success"), false}}));

    const QJsonObject job = service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    QCOMPARE(job.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
        QStringLiteral("EDIABAS_ERROR"));
    // The same binding code as above, but under "apiErrorCode", since execJob keeps the text
    // EDIABAS_ERROR in "code".
    QCOMPARE(job.value(QStringLiteral("error")).toObject().value(QStringLiteral("apiErrorCode")),
        QJsonValue(ApiBindingErrorCode));
    QCOMPARE(service->readFaultCodes(QStringLiteral("MSD80"))
                 .value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("code"))
                 .toString(),
        QStringLiteral("FAULT_READ_FAILED"));
    QCOMPARE(service->getApiState()
                 .value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("code")),
        QJsonValue(ApiBindingErrorCode));
    // Even ending a session that could not be opened gives an error answer. As the last of a row
    // of calls on one object it also shows that the earlier failures left the service usable.
    QCOMPARE(service->apiEnd().value(QStringLiteral("ok")), QJsonValue(false));
}

// Holds the wording, the level and the order of the log lines over one fallback read and four API
// operations. The detailed job fails first, so the error line with its code is followed by the
// line about the second attempt.
void TstScriptingServiceEdiabas::logLines()
{
    m_api->script("*", "FS_LESEN_DETAIL", {run({APIERROR}, {}, 152, "SYS-0008: JOB NOT FOUND")});
    // One set without results: together with set 0 it makes "Sets=2", while the read still reports
    // 0 fault entries because an empty set is no fault.
    m_api->script("*", "*", {run({APIREADY}, {{}})});
    m_service->readFaultCodes(QStringLiteral("MSD80"));
    m_service->getApiState();
    m_service->setConfig(QStringLiteral("TracePath"), QStringLiteral("x"));
    m_service->apiInit();
    m_service->apiEnd();
    QCOMPARE(m_log->take(),
        (QStringList{"INFO readFaultCodes ecu=MSD80 detailed=1",
            "INFO execJob ecu=MSD80 job=FS_LESEN_DETAIL",
            "ERROR execJob failed. State=3 Code=152 Error=SYS-0008: JOB NOT FOUND",
            "INFO primary job failed, trying FS_LESEN", "INFO execJob ecu=MSD80 job=FS_LESEN",
            "INFO execJob succeeded. Sets=2", "INFO readFaultCodes returned 0 fault entries",
            "DEBUG getApiState: state=1 code=0 error=", "INFO setConfig key=TracePath value=x",
            "DEBUG setConfig returned 1", "INFO apiInit called", "DEBUG apiInit returned 1",
            "INFO apiEnd called", "DEBUG apiEnd done"}));
}

// Runs the class with a QCoreApplication, which the timers and waits above need for their events
// and which works without a display.
QTEST_GUILESS_MAIN(TstScriptingServiceEdiabas)
#include "tst_scriptingservice_ediabas.moc"
