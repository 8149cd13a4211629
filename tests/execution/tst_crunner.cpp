// The job runner's EDIABAS path on a scripted EDIABAS API: the API's call record shows what the
// runner asked, the result ring what it published. No library, no sleeps beyond the runner's own.

#include "core/appsettings.h"
#include "allformats.h"
#include "core/jobresultring.h"
#include "execution/crunner.h"
#include "fakeediabasapi.h"
#include "jobresults.h"
#include "logcapture.h"
#include "mockserialdevice.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDeadlineTimer>
#include <QTest>
#include <thread>

namespace {

using morvatest::findResult;
using morvatest::resultNames;
using Result = FakeEdiabasApi::Result;
using Run = FakeEdiabasApi::Run;

// Builds one scripted answer for the fake API: the states its polls give in turn, a single result
// set, and the error it reports. The last state has to hold once the list is used up: the hanging
// jobs below script only APIBUSY and count on staying busy.
Run run(const QList<int> &states, const QList<Result> &set1 = {}, int errorCode = 0,
    const QByteArray &errorText = {})
{
    Run r;
    r.states = states;
    // One set even when no results are given; that set is then empty.
    r.sets = {set1};
    r.errorCode = errorCode;
    r.errorText = errorText;
    return r;
}

// Ready at the first poll, so the test spends no time in the busy wait.
const QList<int> kReady{APIREADY};
// A value, its unit and a status text. Several tests depend on there being three results and on
// 12.5, which the expression test doubles to 25.0, so a change here means changing those checks
// too.
const QList<Result> kValues{{"STAT_A_WERT", 8, 12.5}, {"STAT_A_EINH", 6, QStringLiteral("rpm")},
    {"JOB_STATUS", 6, QStringLiteral("OKAY")}};

// One entry read back from the result ring; status is the code runJob returned for that run, such
// as 19 for the scripted controller error.
struct Published
{
    JobPtr job;
    int status;
};

} // namespace

// Qt Test calls init and cleanup around each test function and around each data row. The runners
// are locals of the tests, so they are gone before cleanup retires the cursor and before the next
// init replaces the API they refer to.
class TstCRunner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test finds the rows of a test by name: the slot with the _data suffix runs first and
    // fills the table that QFETCH reads.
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
    void longBinaryValue();
    void resultTextsFollowEachRun_data();
    void resultTextsFollowEachRun();
    void unitsLearnedOnFirstSuccessfulRun();
    void unitsFollowEachJob();
    void unitsAreLookedUpAgainWhenTheyChange();
    void expressionsAfterTheRun();
    void failedInitIsNotRetried();
    void startAndStopEdiabas();
    void apiEndedByAnotherUserIsInitialisedAgain_data();
    void apiEndedByAnotherUserIsInitialisedAgain();
    void otherPathsAreNotPublishedByTheRunner();
    void runLinesFollowTheLogLevel_data();
    void runLinesFollowTheLogLevel();

private:
    QList<QByteArray> jobArguments() const;
    QList<Published> drain();

    // One folder for the whole class, so a file written by one test is still there for the next
    // unless init removes it.
    TestFolder m_folder;
    // Runners keep using this object, so it must outlive them; init replaces it so that scripts,
    // call counts and the open state start afresh.
    std::unique_ptr<FakeEdiabasApi> m_api;
    // Not renewed by init: what one test sets on the device still holds in the tests after it.
    MockSerialDevice m_device;
    // This test's own reading position in the ring, which is a single instance shared by the
    // process.
    JobResultRing::Cursor *m_cursor = nullptr;
    // Counts data rows as well as tests, so no two of them share a settings file name.
    int m_no = 0;
};

void TstCRunner::init()
{
    // A fresh settings file and API per test; the runner reads them as it starts.
    AppSettings::setFilePathForTesting(
        m_folder.filePath(QStringLiteral("morva%1.ini").arg(++m_no)));
    // Expressions left by an earlier test would add results to this one's jobs and upset the exact
    // counts.
    QFile::remove(m_folder.filePath(QStringLiteral("config/customexpressions.xml")));
    m_api = std::make_unique<FakeEdiabasApi>();
    // Subscribed before the test runs a job, so that drain sees this test's runs; the exact sizes
    // checked below depend on it.
    m_cursor = JobResultRing::instance().subscribe();
    QVERIFY(m_cursor);
}

void TstCRunner::cleanup()
{
    JobResultRing::instance().retire(m_cursor);
    m_cursor = nullptr;
}

// Picks the apiJob calls out of the API's record, in call order. Each entry is the call's
// arguments joined by commas with an empty last one, for example "MSD80,STATUS_X,3;JA;ID,".
QList<QByteArray> TstCRunner::jobArguments() const
{
    QList<QByteArray> out;
    for (const FakeEdiabasApi::Call &c : m_api->calls()) {
        if (c.name == "apiJob")
            out << c.arguments;
    }
    return out;
}

// Reads on until the ring has nothing more for this cursor. The entries are used up, so a second
// call gives only what was published since. No waiting is needed, because runJob has published an
// EDIABAS run by the time it returns.
QList<Published> TstCRunner::drain()
{
    QList<Published> out;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (JobResultRing::instance().read(m_cursor, job, status, skipped))
        out.append({job, status});
    return out;
}

// fromFourthRun is the argument expected once a job has run three times unchanged; rows where it
// equals argument show when the rewrite must keep out.
void TstCRunner::blockArgumentRewrite_data()
{
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("clearMwBlock");
    QTest::addColumn<QByteArray>("fromFourthRun");

    // A leading "3;" becomes "2;" and the rest stays; the next row shows that "1;" is left as it
    // is.
    QTest::newRow("messwertblock 3;") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                                      << QByteArray("3;JA;ID") << 1 << QByteArray("2;JA;ID");
    QTest::newRow("messwertblock 1;") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                                      << QByteArray("1;JA;ID") << 1 << QByteArray("1;JA;ID");
    // For this job it is the JA after the first semicolon that turns into NEIN.
    QTest::newRow("block JA") << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("0;JA;ID") << 1
                              << QByteArray("0;NEIN;ID");
    // The same start as the row above, but the argument ends after five bytes, which is too short
    // to be rewritten.
    QTest::newRow("block 5 bytes")
        << QByteArray("STATUS_BLOCK_LESEN") << QByteArray("0;JA;") << 1 << QByteArray("0;JA;");
    QTest::newRow("other job") << QByteArray("STATUS_X") << QByteArray("3;JA;ID") << 1
                               << QByteArray("3;JA;ID");
    // The same job and argument as the first row, so only the setting can make the difference.
    QTest::newRow("rewrite off") << QByteArray("STATUS_MESSWERTBLOCK_LESEN")
                                 << QByteArray("3;JA;ID") << 0 << QByteArray("3;JA;ID");
}

void TstCRunner::blockArgumentRewrite()
{
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, argument);
    QFETCH(int, clearMwBlock);
    QFETCH(QByteArray, fromFourthRun);

    // Must be set before the runner is built, since the runner reads its settings as it starts.
    AppSettings::instance().setValue(SettingsKeys::CustomJobClearMwBlock, clearMwBlock);
    // The one scripted run matches whatever ECU and job name the row uses and answers all five
    // runs.
    m_api->script("*", "*", {run(kReady, kValues)});
    CRunner runner(*m_api, m_device);
    CJob queued("MSD80", jobName.toStdString());
    queued.argument = argument.toStdString();
    for (int i = 0; i < 5; ++i) {
        CJob job = queued; // the runner thread runs a copy of the queued job each time
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.getResultCount(), 3);
    }
    // The rewrite may change only the copy that ran. If it reached the queued job, a restarted
    // count could not bring the first argument back.
    QCOMPARE(queued.argument, argument.toStdString());
    const QList<QByteArray> jobs = jobArguments();
    QCOMPARE(jobs.size(), 5);
    // Runs 0 to 2 send the argument as queued, runs 3 and 4 the rewritten one. In the first row
    // that is "3;JA;ID" three times, then "2;JA;ID" twice.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(jobs[i], "MSD80," + jobName + ',' + (i < 3 ? argument : fromFourthRun) + ',');
    // Each run published once, and the fourth carries the argument it ran with.
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 5);
    QCOMPARE(QByteArray::fromStdString(published[3].job->argument), fromFourthRun);
}

// No setting is written here, so this also relies on the rewrite being on by default.
void TstCRunner::queueEventRestartsTheCount()
{
    m_api->script("*", "*", {run(kReady, kValues)});
    CRunner runner(*m_api, m_device);
    CJob queued("GS19", "STATUS_BLOCK_LESEN");
    queued.argument = "0;JA;ID";
    // Starts from the untouched queued job each time and returns the argument as runJob left it,
    // which shows whether this run was rewritten.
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
    // Had the IDENT event cleared this job's count, this run would have gone out with JA again.
    QCOMPARE(runOnce(), std::string("0;NEIN;ID"));
}

// The results come in as A, X, C, A; names lists what each must be called afterwards, in the same
// order.
void TstCRunner::renames_data()
{
    QTest::addColumn<QString>("renames");
    QTest::addColumn<QStringList>("names");

    // The empty entry and the one without "=" are skipped and do not spoil the rename before them.
    QTest::newRow("A=B;;C") << QStringLiteral("A=B;;C") << QStringList{"B", "X", "C", "B"};
    // A becomes B and the second entry then takes that B on to C, so both A results end as C
    // beside the one that had the name from the start.
    QTest::newRow("chain") << QStringLiteral("A=B;B=C") << QStringList{"C", "X", "C", "C"};
    // The new name ends at the second "=", so X becomes Y and Z is dropped.
    QTest::newRow("second =") << QStringLiteral("X=Y=Z") << QStringList{"A", "Y", "C", "A"};
    QTest::newRow("none") << QString() << QStringList{"A", "X", "C", "A"};
    QTest::newRow("case counts") << QStringLiteral("a=B") << QStringList{"A", "X", "C", "A"};
}

void TstCRunner::renames()
{
    QFETCH(QString, renames);
    QFETCH(QStringList, names);

    m_api->script(
        "MSD80", "STATUS_R", {run(kReady, {{"A", 8, 1}, {"X", 8, 2}, {"C", 8, 3}, {"A", 8, 4}})});
    CRunner runner(*m_api, m_device);
    CJob job("MSD80", "STATUS_R");
    job.resultRenames = renames.toStdString();
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(resultNames(job), names);
    // The display name keeps the name the result came with.
    QCOMPARE(job.results[0].displayName, std::string("A"));
    // The ring must carry the new names too, so renaming has to come before publishing.
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 1);
    QCOMPARE(resultNames(*published[0].job), names);
}

// The expression is the constant 1 and needs no result, so a missing K proves that expressions are
// skipped after an error, not that they merely failed.
void TstCRunner::errorStateGivesNoResults()
{
    // Even with results in the set and an expression configured, state 3 yields none of them.
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
        "<r><customexpression><ecu>MSD80</ecu><job>STATUS_E</job><result><resultname>K</resultname>"
        "<expression>1</expression></result></customexpression></r>"));
    const QByteArray text("IFH-0009: NO RESPONSE FROM CONTROLUNIT");
    m_api->script("MSD80", "STATUS_E", {run({APIBUSY, APIERROR}, kValues, 19, text)});
    CRunner runner(*m_api, m_device);
    // The second round shows that a failed run leaves nothing behind that changes the next one.
    for (int i = 0; i < 2; ++i) {
        CJob job("MSD80", "STATUS_E");
        QCOMPARE(runner.runJob(job), 19);
        QCOMPARE(job.getResultCount(), 0);
        QCOMPARE(QByteArray::fromStdString(job.errorText), text);
        QVERIFY(job.lastExecTime > 0);
    }
    // The results are not just dropped: after the error state the runner does not even ask how
    // many there are.
    QCOMPARE(m_api->count("apiResultNumber"), 0);
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 2);
    for (const Published &p : published) {
        QCOMPARE(p.status, 19);
        QCOMPARE(p.job->getResultCount(), 0);
        QCOMPARE(QByteArray::fromStdString(p.job->errorText), text);
    }
}

// Both settings are held to the same outcome; the setting must not decide whether a busy job is
// waited for.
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
    m_api->script("MSD80", "STATUS_SLOW", {run({APIBUSY, APIBUSY, APIBUSY, APIREADY}, kValues)});
    CRunner runner(*m_api, m_device);
    CJob job("MSD80", "STATUS_SLOW");
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(job.getResultCount(), 3);

    // Results are read only after the state said ready.
    QStringList sequence;
    bool afterJob = false;
    for (const FakeEdiabasApi::Call &c : m_api->calls()) {
        // Turns true at the apiJob call and stays so, which leaves out state polls made before the
        // job was started.
        afterJob = afterJob || c.name == "apiJob";
        if (afterJob && (c.name == "apiState" || c.name == "apiResultNumber"))
            sequence << QString::fromLatin1(
                c.name + (c.name == "apiState" ? "=" + c.outcome : QByteArray()));
    }
    // Three busy polls, one ready poll, then one request for the number of results. A further
    // poll, or a request made too early, would change the list.
    QCOMPARE(sequence,
        (QStringList{"apiState=0", "apiState=0", "apiState=0", "apiState=1", "apiResultNumber"}));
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
    Run hanging = run({APIBUSY}, kValues);
    // The job stays busy even after apiBreak, so only the runner's own time limit can end the
    // wait.
    hanging.ignoreBreak = true;
    m_api->script("MSD80", "STATUS_HANG", {hanging});
    CRunner runner(*m_api, m_device);
    // The default is checked before it is replaced; 30 ms keeps the test short and is the number
    // the error text must name.
    QCOMPARE(runner.busyTimeout(), CRunner::DefaultBusyTimeoutMs);
    runner.setBusyTimeout(30);
    CJob job("MSD80", "STATUS_HANG");
    QCOMPARE(runner.runJob(job), CRunner::BusyErrorCode);
    QCOMPARE(job.getResultCount(), 0);
    QVERIFY2(
        QString::fromStdString(job.errorText).contains(QStringLiteral("still busy after 30 ms")),
        job.errorText.c_str());
    // The runner tries to break the job once before giving up, and the partial results in the set
    // are left unread.
    QCOMPARE(m_api->count("apiBreak"), 1);
    QCOMPARE(m_api->count("apiResultNumber"), 0);
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 1);
    QCOMPARE(published[0].status, int(CRunner::BusyErrorCode));
    QCOMPARE(published[0].job->getResultCount(), 0);
}

// The busy timeout stays at its default here, and the error text tells a stop from a timeout, as
// both return BusyErrorCode.
void TstCRunner::stopEndsTheBusyWait()
{
    Run hanging = run({APIBUSY}, kValues);
    hanging.ignoreBreak = true;
    m_api->script("MSD80", "STATUS_HANG", {hanging});
    m_api->script("MSD80", "OTHER", {run(kReady)});
    CRunner runner(*m_api, m_device);
    CJob warmUp("MSD80", "OTHER"); // initialises the API before the stopper starts
    QCOMPARE(runner.runJob(warmUp), 0);
    // The stop comes once the job is in EDIABAS and its state has been asked for: in the busy wait.
    const int statesBefore = m_api->count("apiState");
    // The warm-up is the first apiJob call, so a second one together with a state poll beyond
    // statesBefore means the hanging job is being waited for. If that never happens, the deadline
    // still lets the thread call stop and finish, so join returns.
    std::thread stopper([this, &runner, statesBefore] {
        const QDeadlineTimer deadline(morvatest::waitBound(30000));
        while (!(m_api->count("apiJob") >= 2 && m_api->count("apiState") > statesBefore)
            && !deadline.hasExpired())
            std::this_thread::yield();
        runner.stop();
    });
    CJob job("MSD80", "STATUS_HANG");
    // The result is only kept here and checked after join: a failing QCOMPARE returns from the
    // function, and destroying a std::thread that is still joinable ends the whole program.
    const int result = runner.runJob(job);
    stopper.join();
    QCOMPARE(result, int(CRunner::BusyErrorCode));
    QCOMPARE(job.getResultCount(), 0);
    QVERIFY2(QString::fromStdString(job.errorText).contains(QStringLiteral("runner stopping")),
        job.errorText.c_str());
    // The warm-up and the stopped job: a run that was cut short is published as well.
    QCOMPARE(drain().size(), 2);
}

void TstCRunner::resultFormats()
{
    QList<Result> set;
    for (const allformats::Value &v : allformats::values())
        set.append({v.name, v.format, v.value});
    m_api->script("MSD80", "STATUS_ALL", {run(kReady, set)});
    CRunner runner(*m_api, m_device);
    CJob job("MSD80", "STATUS_ALL");
    QCOMPARE(runner.runJob(job), 0);
    // A failed check inside verify returns only from verify. It is the last step here, so nothing
    // goes on after a failure; code added below would have to ask QTest::currentTestFailed first.
    allformats::verify(job);
}

void TstCRunner::longBinaryValue()
{
    // 2000 bytes that start with 01, 0E, 1B. As 13 is odd, the pattern repeats only after 256
    // bytes, so a cut or shifted value shows up in the comparison.
    QByteArray value(2000, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(i * 13 + 1);
    // The short text behind the long value would show if remains of the binary data leaked into
    // the next result.
    m_api->script("MSD80", "STATUS_BLOB",
        {run(kReady, {{"BLOB", 7, value}, {"AFTER", 6, QStringLiteral("x")}})});
    CRunner runner(*m_api, m_device);
    for (int round = 0; round < 2; ++round) { // the buffer is the runner's own, used again
        CJob job("MSD80", "STATUS_BLOB");
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(resultNames(job), (QStringList{"BLOB", "AFTER"}));
        // Two upper-case hex digits per byte, 4000 characters in all, without separators.
        QCOMPARE(job.results[0].text, QString::fromLatin1(value.toHex().toUpper()));
        QCOMPARE(job.results[1].text, QStringLiteral("x"));
    }
}

void TstCRunner::resultTextsFollowEachRun_data()
{
    // The texts of STATUS_T's results on its runs one after another.
    QTest::addColumn<QList<QStringList>>("runs");
    QTest::newRow("same texts") << QList<QStringList>{
        {"OKAY", "12"}, {"OKAY", "12"}, {"OKAY", "12"}};
    // The second text goes through lengths 2, 2, 3, 1 and 1 while the first stays the same, so
    // texts kept and texts replaced occur in one run.
    QTest::newRow("value moves, grows, shrinks") << QList<QStringList>{
        {"OKAY", "12"}, {"OKAY", "13"}, {"OKAY", "130"}, {"OKAY", "1"}, {"OKAY", "2"}};
    // An empty text must replace a longer one and must not be taken for "no change".
    QTest::newRow("text empties and comes back")
        << QList<QStringList>{{"OKAY", ""}, {"", ""}, {"OKAY", "x"}, {"", ""}};
    // A comparison by length alone would keep the old text here.
    QTest::newRow("same length, other bytes")
        << QList<QStringList>{{"ABCD", "1.50"}, {"ABCE", "1.05"}, {"ABCD", "1.50"}};
    // The number of results goes 3, 1, 4, 3, and the third one is c, then d, then c again, so a
    // text must not be taken over from a run before the last.
    QTest::newRow("results come and go")
        << QList<QStringList>{{"a", "b", "c"}, {"a"}, {"a", "b", "d", "e"}, {"a", "b", "c"}};
    QTest::newRow("non-ASCII") << QList<QStringList>{
        {QStringLiteral("K\u00fchlmittel"), QStringLiteral("\u00b0C")},
        {QStringLiteral("K\u00fchlmittel"), QStringLiteral("\u00b0F")}};
}

// Every run shows the texts its own answer had: whatever the same job or another one with the
// same result names gave before, and without changing the texts of jobs already published.
void TstCRunner::resultTextsFollowEachRun()
{
    QFETCH(QList<QStringList>, runs);
    // Names the texts R0, R1 and so on by position, so STATUS_T and STATUS_O share result names
    // and differ only in their texts.
    const auto resultsOf = [](const QStringList &texts) {
        QList<Result> set;
        for (int i = 0; i < texts.size(); ++i)
            set.append({"R" + QByteArray::number(i), 6, texts.at(i)});
        return set;
    };
    QList<Run> scripted;
    for (const QStringList &texts : runs)
        scripted.append(run(kReady, resultsOf(texts)));
    m_api->script("MSD80", "STATUS_T", scripted);
    // Runs in between with the same result names and other texts.
    const QStringList otherTexts{"ERROR", "99", "-", "zz", "0"};
    m_api->script("MSD80", "STATUS_O", {run(kReady, resultsOf(otherTexts))});
    CRunner runner(*m_api, m_device);
    QList<CJob> done;
    // Each round adds two jobs to done, STATUS_T and then STATUS_O, so the former is second from
    // the end.
    for (const QStringList &texts : runs) {
        for (const char *name : {"STATUS_T", "STATUS_O"}) {
            CJob job("MSD80", name);
            QCOMPARE(runner.runJob(job), 0);
            done.append(job);
        }
        const CJob &mine = done.at(done.size() - 2);
        QStringList got;
        for (const CJobResult &r : mine.results) {
            // Needs its own check, because QString compares a null string equal to an empty one.
            QVERIFY(!r.text.isNull());
            got << r.text;
        }
        QCOMPARE(got, texts);
        QStringList other;
        for (const CJobResult &r : done.constLast().results)
            other << r.text;
        QCOMPARE(other, otherTexts);
    }
    // Looks at the kept jobs again after all runs. STATUS_T's run i is at index 2 * i, so its
    // third run is at 4. A runner that changed texts it had already handed out would fail here.
    for (int i = 0; i < runs.size(); ++i) {
        QStringList got;
        for (const CJobResult &r : done.at(2 * i).results)
            got << r.text;
        QCOMPARE(got, runs.at(i));
    }
}

void TstCRunner::unitsLearnedOnFirstSuccessfulRun()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
        "<r><customexpression><ecu>MSD80</ecu><job>STATUS_U</job><result><resultname>K</resultname>"
        "<expression>STAT_A_WERT*2</expression><unit>x</unit></result></customexpression></r>"));
    // The first run fails and teaches no units, the second teaches rpm, and the third sends km/h
    // to show that a unit once learned is kept.
    m_api->script("MSD80", "STATUS_U",
        {run({APIERROR}, {}, 19, "IFH-0009: NO RESPONSE FROM CONTROLUNIT"),
            run(kReady, {{"STAT_A_WERT", 8, 1.0}, {"STAT_A_EINH", 6, QStringLiteral("rpm")}}),
            run(kReady, {{"STAT_A_WERT", 8, 2.0}, {"STAT_A_EINH", 6, QStringLiteral("km/h")}})});
    CRunner runner(*m_api, m_device);
    CJob first("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(first), 19);
    CJob second("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(second), 0);
    QCOMPARE(findResult(second, "STAT_A_WERT")->unit, std::string("rpm"));
    QCOMPARE(findResult(second, "K")->unit, std::string("x"));
    CJob third("MSD80", "STATUS_U");
    QCOMPARE(runner.runJob(third), 0);
    QCOMPARE(findResult(third, "STAT_A_WERT")->unit, std::string("rpm"));
    // The unit goes to the value only; the result that carries the unit text has none itself.
    QCOMPARE(findResult(third, "STAT_A_EINH")->unit, std::string());
    // The expression's unit comes from the configuration, so the run's own unit results have no
    // say in it.
    QCOMPARE(findResult(third, "K")->unit, std::string("x"));
}

// Jobs run in turn each keep the units of their own first successful run.
void TstCRunner::unitsFollowEachJob()
{
    m_api->script("MSD80", "STATUS_U",
        {run(kReady, {{"STAT_A_WERT", 8, 1.0}, {"STAT_A_EINH", 6, QStringLiteral("rpm")}})});
    m_api->script("MSD80", "STATUS_V",
        {run(kReady, {{"STAT_A_WERT", 8, 2.0}, {"STAT_A_EINH", 6, QStringLiteral("km/h")}})});
    m_api->script("DDE", "STATUS_W",
        {run(kReady, {{"STAT_A_WERT", 8, 3.0}, {"STAT_A_EINH", 6, QStringLiteral("bar")}})});
    CRunner runner(*m_api, m_device);
    const QList<QPair<CJob, std::string>> jobs{{CJob("MSD80", "STATUS_U"), "rpm"},
        {CJob("MSD80", "STATUS_V"), "km/h"}, {CJob("DDE", "STATUS_W"), "bar"}};
    // The first round learns the units; the later ones show that they survive runs of other jobs
    // with the same result name.
    for (int round = 0; round < 3; ++round) {
        for (const auto &[queued, unit] : jobs) {
            CJob job = queued;
            QCOMPARE(runner.runJob(job), 0);
            QCOMPARE(findResult(job, "STAT_A_WERT")->unit, unit);
        }
    }
}

// Units are kept by job name and result name. A job of the same name on another ECU that succeeds
// for the first time later gives its units to both; a run whose result names differ from the run
// before looks its units up again.
void TstCRunner::unitsAreLookedUpAgainWhenTheyChange()
{
    const Result value{"STAT_A_WERT", 8, 1.0};
    // The first three answers repeat rpm. The last two have no unit result and hold the same two
    // names in opposite order, so any unit shown there was learned earlier.
    m_api->script("MSD80", "STATUS_U",
        {run(kReady, {value, {"STAT_A_EINH", 6, QStringLiteral("rpm")}}),
            run(kReady, {value, {"STAT_A_EINH", 6, QStringLiteral("rpm")}}),
            run(kReady, {value, {"STAT_A_EINH", 6, QStringLiteral("rpm")}}),
            run(kReady, {{"STAT_X", 8, 2.0}, value}), run(kReady, {value, {"STAT_X", 8, 2.0}})});
    m_api->script(
        "DDE", "STATUS_U", {run(kReady, {value, {"STAT_A_EINH", 6, QStringLiteral("bar")}})});
    CRunner runner(*m_api, m_device);
    // QCOMPARE returns without a value and so cannot stand in a lambda that returns a list; a
    // failed run therefore comes back as a text that matches no expected list.
    const auto unitsOf = [&](const char *ecu) {
        CJob job(ecu, "STATUS_U");
        if (runner.runJob(job) != 0)
            return QStringList{QStringLiteral("run failed")};
        QStringList units;
        for (const CJobResult &r : job.results)
            units << QString::fromStdString(r.name + '=' + r.unit);
        return units;
    };
    QCOMPARE(unitsOf("MSD80"), (QStringList{"STAT_A_WERT=rpm", "STAT_A_EINH="}));
    QCOMPARE(unitsOf("MSD80"), (QStringList{"STAT_A_WERT=rpm", "STAT_A_EINH="}));
    QCOMPARE(unitsOf("DDE"), (QStringList{"STAT_A_WERT=bar", "STAT_A_EINH="}));
    // This run's own answer still says rpm, but the DDE run before it stored bar under the same
    // job and result name.
    QCOMPARE(unitsOf("MSD80"), (QStringList{"STAT_A_WERT=bar", "STAT_A_EINH="}));
    // STAT_X now stands first: a unit taken over by position would land on it instead of on
    // STAT_A_WERT.
    QCOMPARE(unitsOf("MSD80"), (QStringList{"STAT_X=", "STAT_A_WERT=bar"}));
    QCOMPARE(unitsOf("MSD80"), (QStringList{"STAT_A_WERT=bar", "STAT_X="}));
}

void TstCRunner::expressionsAfterTheRun()
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"),
        "<r><customexpression><ecu>MSD80</ecu><job>STATUS_X</job>"
        "<result><resultname>DOUBLE</resultname><expression>STAT_A_WERT*2</expression></result>"
        "<result><resultname>NEEDS_B</resultname><expression>STAT_B_WERT+1</expression></result>"
        "</customexpression></r>"));
    m_api->script("MSD80", "STATUS_X",
        {run(kReady, kValues), run(kReady, {{"STAT_A_WERT", 4, 3}, {"STAT_B_WERT", 8, 9}})});
    CRunner runner(*m_api, m_device);
    // The configuration is loaded apart from the constructor, so the count is certain only after
    // this wait.
    runner.waitForConfigLoaded();
    QCOMPARE(runner.expressionCount(), 2);
    CJob job("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(job), 0);
    // Run results, then the error of the expression that failed, then the computed result.
    const QStringList names = resultNames(job);
    // Three run results, one error entry and one computed value. NEEDS_B fails because this run
    // has no STAT_B_WERT, and that must not keep DOUBLE from being computed as 12.5 * 2 = 25.
    QCOMPARE(names.size(), 5);
    QCOMPARE(names.mid(0, 3), (QStringList{"STAT_A_WERT", "STAT_A_EINH", "JOB_STATUS"}));
    QVERIFY2(names[3].contains(QStringLiteral("STAT_B_WERT+1")), qPrintable(names[3]));
    QCOMPARE(names[4], QStringLiteral("DOUBLE"));
    QCOMPARE(job.results[4].realValue, 25.0);
    QCOMPARE(job.results[4].text, QStringLiteral("2.500000E+01"));

    // Next run: the failed expression recovers, and the integer result is a variable.
    CJob next("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(next), 0);
    // NEEDS_B comes before DOUBLE although the configuration lists them the other way round. The
    // values are 9 + 1 = 10 and 3 * 2 = 6, the 3 being an integer result.
    QCOMPARE(resultNames(next), (QStringList{"STAT_A_WERT", "STAT_B_WERT", "NEEDS_B", "DOUBLE"}));
    QCOMPARE(findResult(next, "NEEDS_B")->realValue, 10.0);
    QCOMPARE(findResult(next, "DOUBLE")->realValue, 6.0);
    const QList<Published> published = drain();
    QCOMPARE(published.size(), 2);
    QCOMPARE(resultNames(*published[1].job), resultNames(next));
}

void TstCRunner::failedInitIsNotRetried()
{
    m_api->setInitFails(true);
    m_api->script("MSD80", "STATUS_X", {run(kReady, kValues)});
    CRunner runner(*m_api, m_device);
    // Both jobs fail with the code for an API that is not initialised, but only the first may try
    // apiInit, as the count below shows.
    for (int i = 0; i < 2; ++i) {
        CJob job("MSD80", "STATUS_X");
        const int result = runner.runJob(job);
        QCOMPARE(result, int(FakeEdiabasApi::NotInitialisedCode));
        QVERIFY(!job.errorText.empty());
        QCOMPARE(job.getResultCount(), 0);
    }
    QCOMPARE(m_api->count("apiInit"), 1);
    QCOMPARE(drain().size(), 2);
    // "Start EDIABAS" initialises again; the runner then works.
    m_api->setInitFails(false);
    // This acts on the API and not on the runner, and the same runner must then work without being
    // built again.
    QVERIFY(CRunner::startEdiabas(*m_api));
    CJob job("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(job.getResultCount(), 3);
}

void TstCRunner::startAndStopEdiabas()
{
    QVERIFY(CRunner::startEdiabas(*m_api));
    // The exact list of calls: initialise first, then set the two trace options to 0.
    QCOMPARE(m_api->callNames(), (QStringList{"apiInit", "apiSetConfig", "apiSetConfig"}));
    QCOMPARE(m_api->calls()[1].arguments, QByteArray("IfhTrace,0"));
    QCOMPARE(m_api->calls()[2].arguments, QByteArray("ApiTrace,0"));
    CRunner::stopEdiabas(*m_api);
    QVERIFY(!m_api->isOpen());
    m_api->setInitFails(true);
    // The return value has to follow apiInit, so that a failed start is reported to the caller.
    QVERIFY(!CRunner::startEdiabas(*m_api));
}

void TstCRunner::apiEndedByAnotherUserIsInitialisedAgain_data()
{
    QTest::addColumn<bool>("otherUserEnds");
    QTest::addColumn<int>("initsAfterSecondJob");
    QTest::newRow("API left open") << false << 1;
    // A connection test: apiEnd, apiInit, apiState, apiEnd on another thread.
    QTest::newRow("connection test in between") << true << 3;
}

void TstCRunner::apiEndedByAnotherUserIsInitialisedAgain()
{
    QFETCH(bool, otherUserEnds);
    QFETCH(int, initsAfterSecondJob);
    m_api->script("MSD80", "STATUS_X", {run(kReady, kValues)});
    CRunner runner(*m_api, m_device);
    CJob first("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(first), 0);
    if (otherUserEnds) {
        std::thread other([this] {
            // Holds the lock across all four calls, so that they stay together as one sequence for
            // anyone else who takes it.
            std::lock_guard<std::recursive_mutex> lock(m_api->callLock());
            m_api->end();
            m_api->init();
            m_api->state();
            m_api->end();
        });
        other.join();
        QVERIFY(!m_api->isOpen());
    }
    CJob second("MSD80", "STATUS_X");
    QCOMPARE(runner.runJob(second), 0);
    // The new initialisation happens inside runJob, so the caller sees the same results as before
    // and no error.
    QCOMPARE(resultNames(second), resultNames(first));
    QCOMPARE(m_api->count("apiInit"), initsAfterSecondJob);
    QVERIFY(m_api->isOpen());
}

void TstCRunner::otherPathsAreNotPublishedByTheRunner()
{
    m_device.setOpenFails(true);
    CRunner runner(*m_api, m_device);
    CJob serial("D73N57C0_SERIAL", "RPM");
    serial.telegram = "00 12 F1 21 01";
    // publishesRun tells the caller whether runJob puts the job in the ring itself; false leaves
    // that to the caller, and a wrong answer would mean a run shown twice or not at all.
    QVERIFY(!runner.publishesRun(serial));
    // No serial/port set: the port does not open.
    QCOMPARE(runner.runJob(serial), int(CRunner::SerialPortErrorCode));
    // The text ends in a space because the port name that follows it is empty in a fresh settings
    // file.
    QCOMPARE(QByteArray::fromStdString(serial.errorText), QByteArray("Failed to open port "));
    runner.setSimulation(true);
    CJob simulated("MSD80", "STATUS_X");
    QVERIFY(!runner.publishesRun(simulated));
    QCOMPARE(runner.runJob(simulated), 0);
    // Neither path publishes itself (the runner thread does), nor runs an EDIABAS job.
    QVERIFY(drain().isEmpty());
    QCOMPARE(m_api->count("apiJob"), 0);
}

void TstCRunner::runLinesFollowTheLogLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("lines");
    // These three lines are used again by position in the debug row, so their order matters there
    // as well.
    const QStringList info{"INFO run apijob:'MSD80:STATUS_L' with argument:'7'",
        "INFO after apijob", "INFO NOT sleeping for 0"};
    QTest::newRow("warn") << int(log4cplus::WARN_LOG_LEVEL) << QStringList();
    QTest::newRow("info") << int(log4cplus::INFO_LOG_LEVEL) << info;
    // The full trace of a run with one text result, in the order written. A log line added, moved
    // or reworded in the runner has to be changed here too.
    QTest::newRow("debug") << int(log4cplus::DEBUG_LOG_LEVEL)
                           << QStringList{"DEBUG >runjob", "DEBUG EDIABAS JOB",
                                  "DEBUG serialmode false", "DEBUG >apijob", info.at(0), info.at(1),
                                  info.at(2), "DEBUG <apijob,apiState=1",
                                  "DEBUG before apiResultNumber:apistate:1",
                                  "DEBUG start looping results:1", "DEBUG format:6",
                                  "DEBUG translate: JOB_STATUS -> 'JOB_STATUS' (empty=0)",
                                  "DEBUG apiErrorCode()==0", "DEBUG errTxt == NULL",
                                  "DEBUG <runjob"};
}

// A run writes its lines at their levels, each line once, and none above the logger's level.
void TstCRunner::runLinesFollowTheLogLevel()
{
    QFETCH(int, level);
    QFETCH(QStringList, lines);
    m_api->script("MSD80", "STATUS_L", {run(kReady, {{"JOB_STATUS", 6, QStringLiteral("OKAY")}})});
    CRunner runner(*m_api, m_device);
    CJob first("MSD80", "STATUS_L");
    QCOMPARE(runner.runJob(first), 0); // initialises the API: its lines are not this test's
    LogCapture::Options options;
    options.level = log4cplus::LogLevel(level);
    options.withLevel = true;
    // Keeps the captured lines from also going to the appenders of the parent loggers.
    options.stopAdditivity = true;
    // Capturing starts here, after the first run and before the one whose lines are compared.
    LogCapture capture(QStringLiteral("runner"), options);
    CJob job("MSD80", "STATUS_L");
    job.argument = "7";
    QCOMPARE(runner.runJob(job), 0);
    QCOMPARE(capture.lines(), lines);
}

QTEST_GUILESS_MAIN(TstCRunner)
#include "tst_crunner.moc"
