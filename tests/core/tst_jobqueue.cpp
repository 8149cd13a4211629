// The job queue: keys, duplicate refusal, the rotation the runner thread relies on, the events it
// announces and receivers that call back into the queue from a direct connection.

#include "deadlockguard.h"
#include "core/jobqueue.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// The virtual name, when not empty, takes the job name's place in the key: ("E", "STATUS") is
// queued as "STATUS.E", ("E", "STATUS", "V1") as "V1.E".
CJob makeJob(
    const char *ecu, const char *name, const char *virtualName = "", const char *argument = "")
{
    CJob job(ecu, name);
    job.virtualName = virtualName;
    job.argument = argument;
    return job;
}

// The tests only count results and never read one back, so the values merely have to fill it.
CJobResult makeResult(const char *name)
{
    CJobResult result;
    result.name = name;
    result.format = 6;
    result.text = QStringLiteral("42");
    return result;
}

// The spy keeps the arguments of each signal as a list of variants, the event at 0 and the job at
// 1. The index must be below spy.count().
JobQueue::Event eventAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<JobQueue::Event>();
}

// This is the job as it was when the signal went out, whatever the queue has done since.
CJob jobAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(1).value<CJob>();
}

// Three jobs whose keys are "K1.E", "K2.E", "K3.E", added in that order.
void addThree(JobQueue *queue)
{
    for (const char *name : {"K1", "K2", "K3"}) {
        // addJob() empties the results of the job it is given, so it needs a variable it may
        // change, not a temporary.
        CJob job = makeJob("E", name);
        QVERIFY(queue->addJob(job));
    }
}

} // namespace

// The queue is one shared instance, made on demand by instance(). Qt Test runs init() and
// cleanup() around each test function and around each row of its _data function, so every row
// starts with an empty queue and no current key, and the rotation tests can name exact keys.
class TestJobQueue : public QObject
{
    Q_OBJECT

private slots:
    void init() { JobQueue::destroy(); }
    void cleanup() { JobQueue::destroy(); }

    void getKey_data();
    void getKey();
    void addJob_refusesSameKey_data();
    void addJob_refusesSameKey();
    void addJob_clearsCallerResults();
    void addJob_announcesJobWithoutResults();
    void getNextJob_rotatesInInsertionOrder();
    void getNextJob_afterRemoval_data();
    void getNextJob_afterRemoval();
    void getNextJob_picksUpJobAddedDuringPass();
    void getNextJob_currentJobQueuedAgain();
    void getNextJob_singleJob();
    void getNextJob_emptyQueueClearsCurrentKey();
    void copyNextJob_takesTheSameTurns_data();
    void copyNextJob_takesTheSameTurns();
    void copyNextJob_copiesTheStoredJob();
    void removeJob_announcesStoredJob();
    void removeJob_absentKeyIsSilent();
    void getJob_absentAndPresent();
    void getJobs_keepsInsertionOrder();
    void destroy_givesFreshQueue();
    void directReceiver_canCallBackIntoQueue();
    void queuedReceiver_getsCopies();
};

void TestJobQueue::getKey_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("virtualName");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QString>("key");

    QTest::newRow("plain job") << QByteArray("D50M57A0") << QByteArray("STATUS_MOTORDREHZAHL")
                               << QByteArray() << QByteArray()
                               << QStringLiteral("STATUS_MOTORDREHZAHL.D50M57A0");
    // The virtual name replaces the job name only; the ECU stays in the key.
    QTest::newRow("custom job") << QByteArray("D50M57A0") << QByteArray("STATUS_MOTORDREHZAHL")
                                << QByteArray("Boost") << QByteArray()
                                << QStringLiteral("Boost.D50M57A0");
    QTest::newRow("argument ignored")
        << QByteArray("D50M57A0") << QByteArray("STATUS_BLOCK") << QByteArray()
        << QByteArray("1;2;3") << QStringLiteral("STATUS_BLOCK.D50M57A0");
    // The names are given as UTF-8 bytes and the key is expected as Unicode: c3 96 is U+00D6 and
    // c3 a4 is U+00E4. Reading the bytes as Latin-1 would give two characters for each.
    QTest::newRow("utf-8 names") << QByteArray("MS\xc3\x96") << QByteArray("STATUS")
                                 << QByteArray("Ladedruck \xc3\xa4") << QByteArray()
                                 << QStringLiteral("Ladedruck \u00e4.MS\u00d6");
}

void TestJobQueue::getKey()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, virtualName);
    QFETCH(QByteArray, argument);
    QFETCH(QString, key);

    CJob job(ecu.toStdString(), jobName.toStdString());
    job.virtualName = virtualName.toStdString();
    job.argument = argument.toStdString();
    QCOMPARE(JobQueue::getKey(job), key);

    // The stored job is found again under that key.
    JobQueue *queue = JobQueue::instance();
    QVERIFY(queue->addJob(job));
    QCOMPARE(queue->getJob(key).argument, job.argument);
}

// Whether the second job is taken depends on the two keys alone, not on what else differs between
// the jobs.
void TestJobQueue::addJob_refusesSameKey_data()
{
    QTest::addColumn<CJob>("first");
    QTest::addColumn<CJob>("second");
    QTest::addColumn<bool>("secondAdded");

    QTest::newRow("same job twice") << makeJob("D50M57A0", "STATUS_MOTORDREHZAHL")
                                    << makeJob("D50M57A0", "STATUS_MOTORDREHZAHL") << false;
    // The argument is no part of the key, so both are "STATUS.A" and one job cannot be queued with
    // two arguments unless a virtual name tells them apart.
    QTest::newRow("other argument")
        << makeJob("A", "STATUS", "", "1") << makeJob("A", "STATUS", "", "2") << false;
    QTest::newRow("same job of two ECUs")
        << makeJob("A", "STATUS") << makeJob("B", "STATUS") << true;
    // Both run STATUS on the same ECU, but the keys are "V.A" and "STATUS.A".
    QTest::newRow("custom and plain job")
        << makeJob("A", "STATUS", "V") << makeJob("A", "STATUS") << true;
    QTest::newRow("same virtual name over other jobs")
        << makeJob("A", "STATUS", "V") << makeJob("A", "OTHER", "V") << false;
    // Virtual names and job names share one key space: both jobs come out as "STATUS.A".
    QTest::newRow("virtual name equal to a job name")
        << makeJob("A", "STATUS") << makeJob("A", "OTHER", "STATUS") << false;
}

void TestJobQueue::addJob_refusesSameKey()
{
    QFETCH(CJob, first);
    QFETCH(CJob, second);
    QFETCH(bool, secondAdded);

    JobQueue *queue = JobQueue::instance();
    QSignalSpy spy(queue, &JobQueue::statusChanged);
    QVERIFY(queue->addJob(first));
    QCOMPARE(queue->addJob(second), secondAdded);

    // A refused job neither counts nor signals, so the number of signals equals the number of jobs
    // held.
    QCOMPARE(queue->count(), secondAdded ? 2 : 1);
    QCOMPARE(spy.count(), secondAdded ? 2 : 1);
    for (int i = 0; i < spy.count(); ++i)
        QCOMPARE(eventAt(spy, i), JobQueue::JobAdded);
    // A refused job leaves the stored one as it was.
    QCOMPARE(queue->getJob(JobQueue::getKey(first)).argument, first.argument);
    // With the virtual name V over STATUS and then OTHER, the job under "V.A" must still be
    // STATUS.
    QCOMPARE(queue->getJob(JobQueue::getKey(first)).jobName, first.jobName);
}

// The queue holds jobs as templates without results. addJob() clears the results in the caller's
// own job, not just in the stored copy, so a caller who still needs them has to keep them
// elsewhere first.
void TestJobQueue::addJob_clearsCallerResults()
{
    JobQueue *queue = JobQueue::instance();
    CJob job = makeJob("E", "STATUS");
    job.addResult(makeResult("R1"));
    job.addResult(makeResult("R2"));
    QVERIFY(queue->addJob(job));
    QCOMPARE(job.getResultCount(), 0);
    QCOMPARE(queue->getJob(JobQueue::getKey(job)).getResultCount(), 0);

    // The results are cleared on refusal too: a return of false does not mean the caller's job was
    // left alone.
    CJob again = makeJob("E", "STATUS");
    again.addResult(makeResult("R1"));
    QVERIFY(!queue->addJob(again));
    QCOMPARE(again.getResultCount(), 0);
}

void TestJobQueue::addJob_announcesJobWithoutResults()
{
    JobQueue *queue = JobQueue::instance();
    QSignalSpy spy(queue, &JobQueue::statusChanged);
    CJob job = makeJob("E", "STATUS", "V", "ARG");
    job.requestorId = "client-7";
    job.addResult(makeResult("R1"));
    QVERIFY(queue->addJob(job));

    QCOMPARE(spy.count(), 1);
    QCOMPARE(eventAt(spy, 0), JobQueue::JobAdded);
    // The enumerators' numbers are pinned as well as their names, so swapping or renumbering them
    // fails here.
    QCOMPARE(int(JobQueue::JobAdded), 1);
    QCOMPARE(int(JobQueue::JobRemoved), 0);
    const CJob announced = jobAt(spy, 0);
    QCOMPARE(announced.argument, std::string("ARG"));
    QCOMPARE(announced.virtualName, std::string("V"));
    QCOMPARE(announced.requestorId, std::string("client-7"));
    QCOMPARE(announced.getResultCount(), 0);
}

// Seven calls over three jobs go past the end twice, which shows that the turn wraps to the first
// job without an empty key in between.
void TestJobQueue::getNextJob_rotatesInInsertionOrder()
{
    JobQueue *queue = JobQueue::instance();
    addThree(queue);
    QStringList handedOut;
    for (int i = 0; i < 7; ++i)
        handedOut << queue->getNextJob();
    QCOMPARE(handedOut, QStringList({"K1.E", "K2.E", "K3.E", "K1.E", "K2.E", "K3.E", "K1.E"}));
}

// The queue remembers the key it handed out last and goes on with the entry behind it, wrapping at
// the end. When that key is no longer queued, the turn starts again at the front. Each row removes
// one job at a different place relative to the current key.
void TestJobQueue::getNextJob_afterRemoval_data()
{
    QTest::addColumn<int>("callsBefore");
    QTest::addColumn<QByteArray>("removed");
    QTest::addColumn<QStringList>("following");

    // callsBefore 2 leaves K2 as the current key.
    QTest::newRow("current key removed")
        << 2 << QByteArray("K2") << QStringList({"K1.E", "K3.E", "K1.E"});
    QTest::newRow("entry after current removed")
        << 2 << QByteArray("K3") << QStringList({"K1.E", "K2.E", "K1.E"});
    // K2 stays current although its position moves from second to first, so K3 is next. A
    // remembered position instead of a key would go wrong here.
    QTest::newRow("entry before current removed")
        << 2 << QByteArray("K1") << QStringList({"K3.E", "K2.E", "K3.E"});
    // K3 is current and last, so the turn wraps to the front, which is K2 now that K1 is gone.
    QTest::newRow("first removed while last is current")
        << 3 << QByteArray("K1") << QStringList({"K2.E", "K3.E", "K2.E"});
    QTest::newRow("last removed while it is current")
        << 3 << QByteArray("K3") << QStringList({"K1.E", "K2.E", "K1.E"});
    QTest::newRow("removed before any key handed out")
        << 0 << QByteArray("K1") << QStringList({"K2.E", "K3.E", "K2.E"});
}

void TestJobQueue::getNextJob_afterRemoval()
{
    QFETCH(int, callsBefore);
    QFETCH(QByteArray, removed);
    QFETCH(QStringList, following);

    JobQueue *queue = JobQueue::instance();
    addThree(queue);
    for (int i = 0; i < callsBefore; ++i)
        queue->getNextJob();
    // Removal goes by key, so a job built afresh from the same names serves as well as the one
    // that was added.
    queue->removeJob(makeJob("E", removed.constData()));

    QStringList handedOut;
    for (int i = 0; i < following.size(); ++i)
        handedOut << queue->getNextJob();
    QCOMPARE(handedOut, following);
}

// K4 is queued behind K3 while K2 is current, so it gets its turn in the running pass, before the
// wrap to K1.
void TestJobQueue::getNextJob_picksUpJobAddedDuringPass()
{
    JobQueue *queue = JobQueue::instance();
    addThree(queue);
    QCOMPARE(queue->getNextJob(), QStringLiteral("K1.E"));
    QCOMPARE(queue->getNextJob(), QStringLiteral("K2.E"));
    CJob k4 = makeJob("E", "K4");
    QVERIFY(queue->addJob(k4));

    QStringList handedOut;
    for (int i = 0; i < 5; ++i)
        handedOut << queue->getNextJob();
    QCOMPARE(handedOut, QStringList({"K3.E", "K4.E", "K1.E", "K2.E", "K3.E"}));
}

// The job handed out last is removed and queued again (now behind K3), then K4 is added, all
// before the next turn: the turn goes on after the job's new place, not at the front.
void TestJobQueue::getNextJob_currentJobQueuedAgain()
{
    JobQueue *queue = JobQueue::instance();
    addThree(queue);
    QCOMPARE(queue->getNextJob(), QStringLiteral("K1.E"));
    QCOMPARE(queue->getNextJob(), QStringLiteral("K2.E"));
    queue->removeJob(makeJob("E", "K2"));
    CJob again = makeJob("E", "K2");
    // The order is now K1, K3, K2 and the current key is still K2, since no turn was taken between
    // the removal and this call. With K4 behind it, K4 is next; had the removal itself cleared the
    // current key, K1 would be.
    QVERIFY(queue->addJob(again));
    CJob k4 = makeJob("E", "K4");
    QVERIFY(queue->addJob(k4));

    QStringList handedOut;
    for (int i = 0; i < 5; ++i)
        handedOut << queue->getNextJob();
    QCOMPARE(handedOut, QStringList({"K4.E", "K1.E", "K3.E", "K2.E", "K4.E"}));
}

// The entry after the only job is that job again, so a queue of one never yields an empty key.
void TestJobQueue::getNextJob_singleJob()
{
    JobQueue *queue = JobQueue::instance();
    CJob job = makeJob("E", "ONLY");
    QVERIFY(queue->addJob(job));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(queue->getNextJob(), QStringLiteral("ONLY.E"));
}

void TestJobQueue::getNextJob_emptyQueueClearsCurrentKey()
{
    JobQueue *queue = JobQueue::instance();
    QCOMPARE(queue->getNextJob(), QString());
    QCOMPARE(queue->getNextJob(), QString());

    addThree(queue);
    QCOMPARE(queue->getNextJob(), QStringLiteral("K1.E"));
    QCOMPARE(queue->getNextJob(), QStringLiteral("K2.E"));
    for (const char *name : {"K1", "K2", "K3"})
        queue->removeJob(makeJob("E", name));
    // This call on the emptied queue is what makes it forget K2; the removals alone do not, as
    // getNextJob_currentJobQueuedAgain shows. Without it the checks below would test something
    // else.
    QCOMPARE(queue->getNextJob(), QString());

    // Had K2 survived as the current key, the next pass would start after it, at K3.
    for (const char *name : {"K2", "K3"}) {
        CJob job = makeJob("E", name);
        QVERIFY(queue->addJob(job));
    }
    QCOMPARE(queue->getNextJob(), QStringLiteral("K2.E"));
}

// getNextJob() and copyNextJob() move the same current key, so any mix of the two must walk the
// queue as one of them alone would.
void TestJobQueue::copyNextJob_takesTheSameTurns_data()
{
    // Each call: 'g' getNextJob, 'c' copyNextJob, '-' removes K2 (a call that hands out nothing).
    QTest::addColumn<QByteArray>("calls");
    QTest::addColumn<QStringList>("handedOut");
    QTest::newRow("copies only") << QByteArray("cccc")
                                 << QStringList({"K1.E", "K2.E", "K3.E", "K1.E"});
    QTest::newRow("interleaved") << QByteArray("gcgcg")
                                 << QStringList({"K1.E", "K2.E", "K3.E", "K1.E", "K2.E"});
    // As with getNextJob: a removed current key starts the pass again at the front.
    QTest::newRow("current removed between turns")
        << QByteArray("cc-cc") << QStringList({"K1.E", "K2.E", "K1.E", "K3.E"});
    // K1 is current and still queued when K2 goes, so K3 follows and then the wrap to K1. The dash
    // adds no key, which is why four calls give three.
    QTest::newRow("removed before its turn")
        << QByteArray("c-cc") << QStringList({"K1.E", "K3.E", "K1.E"});
}

void TestJobQueue::copyNextJob_takesTheSameTurns()
{
    QFETCH(QByteArray, calls);
    QFETCH(QStringList, handedOut);

    JobQueue *queue = JobQueue::instance();
    addThree(queue);
    QStringList keys;
    for (const char call : calls) {
        if (call == '-') {
            queue->removeJob(makeJob("E", "K2"));
        } else if (call == 'g') {
            keys << queue->getNextJob();
        } else {
            CJob job;
            QVERIFY(queue->copyNextJob(job));
            keys << JobQueue::getKey(job);
        }
    }
    QCOMPARE(keys, handedOut);
}

// On an empty queue copyNextJob() returns false and leaves its target untouched, so the caller
// must look at the return value: the target may still hold an earlier job.
void TestJobQueue::copyNextJob_copiesTheStoredJob()
{
    JobQueue *queue = JobQueue::instance();
    CJob untouched = makeJob("X", "KEEP", "", "MINE");
    QVERIFY(!queue->copyNextJob(untouched));
    QCOMPARE(untouched.jobName, std::string("KEEP"));
    QCOMPARE(untouched.argument, std::string("MINE"));

    CJob queued = makeJob("E", "STATUS", "V1", "ARG");
    // These fields are set to something other than their empty default, so that a copy which
    // passes them over is noticed.
    queued.telegram = "12F1";
    queued.resultRenames = "A=B";
    QVERIFY(queue->addJob(queued));
    // The target's own results and fields give way to the stored job's.
    CJob copy = makeJob("X", "OLD", "", "OLDARG");
    // The result already in the target must be gone afterwards: the copy replaces, it does not
    // merge.
    copy.addResult(makeResult("R"));
    QVERIFY(queue->copyNextJob(copy));
    QCOMPARE(copy.ecuName, std::string("E"));
    QCOMPARE(copy.jobName, std::string("STATUS"));
    QCOMPARE(copy.virtualName, std::string("V1"));
    QCOMPARE(copy.argument, std::string("ARG"));
    QCOMPARE(copy.telegram, std::string("12F1"));
    QCOMPARE(copy.resultRenames, std::string("A=B"));
    QCOMPARE(copy.getResultCount(), 0);

    // A copy: filling it in must not reach the queued template.
    copy.addResult(makeResult("R"));
    copy.argument = "CHANGED";
    // The stored job is found under "V1.E", its virtual name, and not under "STATUS.E".
    QCOMPARE(queue->getJob(QStringLiteral("V1.E")).getResultCount(), 0);
    QCOMPARE(queue->getJob(QStringLiteral("V1.E")).argument, std::string("ARG"));
}

// The job passed to removeJob() only supplies the key. The signal carries the job that was stored,
// so receivers learn the argument and comment that were really queued, not the "OTHER" of the
// call.
void TestJobQueue::removeJob_announcesStoredJob()
{
    JobQueue *queue = JobQueue::instance();
    CJob stored = makeJob("D50M57A0", "STATUS_BLOCK", "", "STORED;ARG");
    stored.comment = "stored comment";
    QVERIFY(queue->addJob(stored));

    // Set up after addJob(), so that the removal is the first signal it holds.
    QSignalSpy spy(queue, &JobQueue::statusChanged);
    queue->removeJob(makeJob("D50M57A0", "STATUS_BLOCK", "", "OTHER"));

    QCOMPARE(queue->count(), 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(eventAt(spy, 0), JobQueue::JobRemoved);
    QCOMPARE(jobAt(spy, 0).argument, std::string("STORED;ARG"));
    QCOMPARE(jobAt(spy, 0).comment, std::string("stored comment"));
}

// The stored key is "STATUS.A"; "STATUS.B" and "V.A" each share one half of it, which is not
// enough. A signal here would tell receivers of a change that never happened, and unlike
// GlobalJobReceiver the queue sends none.
void TestJobQueue::removeJob_absentKeyIsSilent()
{
    JobQueue *queue = JobQueue::instance();
    CJob job = makeJob("A", "STATUS");
    QVERIFY(queue->addJob(job));
    QSignalSpy spy(queue, &JobQueue::statusChanged);

    queue->removeJob(makeJob("B", "STATUS"));
    queue->removeJob(makeJob("A", "STATUS", "V"));

    QCOMPARE(spy.count(), 0);
    QCOMPARE(queue->count(), 1);
}

// An unknown key gives a default job rather than an error, so callers recognise it by its empty
// names.
void TestJobQueue::getJob_absentAndPresent()
{
    JobQueue *queue = JobQueue::instance();
    const CJob absent = queue->getJob(QStringLiteral("STATUS.E"));
    QVERIFY(absent.ecuName.empty());
    QVERIFY(absent.jobName.empty());

    CJob job = makeJob("E", "STATUS", "", "ARG");
    job.telegram = "12F1";
    QVERIFY(queue->addJob(job));
    CJob copy = queue->getJob(QStringLiteral("STATUS.E"));
    QCOMPARE(copy.ecuName, std::string("E"));
    QCOMPARE(copy.telegram, std::string("12F1"));

    // The caller gets a copy: filling it in must not reach the queued template.
    copy.addResult(makeResult("R"));
    copy.argument = "CHANGED";
    QCOMPARE(queue->getJob(QStringLiteral("STATUS.E")).getResultCount(), 0);
    QCOMPARE(queue->getJob(QStringLiteral("STATUS.E")).argument, std::string("ARG"));
}

void TestJobQueue::getJobs_keepsInsertionOrder()
{
    JobQueue *queue = JobQueue::instance();
    // Deliberately unsorted: a container ordered by key would put A first. Taking M out of the
    // middle must not disturb the others.
    const QList<QByteArray> names = {"Z", "A", "M", "B", "Y"};
    for (const QByteArray &name : names) {
        CJob job = makeJob("E", name.constData());
        QVERIFY(queue->addJob(job));
    }
    queue->removeJob(makeJob("E", "M"));

    QStringList keys;
    for (const CJob &job : queue->getJobs())
        keys << JobQueue::getKey(job);
    QCOMPARE(keys, QStringList({"Z.E", "A.E", "B.E", "Y.E"}));
    QCOMPARE(queue->count(), 4);
}

void TestJobQueue::destroy_givesFreshQueue()
{
    JobQueue *queue = JobQueue::instance();
    QCOMPARE(JobQueue::instance(), queue);
    // Without a parent no other QObject deletes the queue, which leaves its lifetime to destroy().
    QVERIFY(queue->parent() == nullptr);
    addThree(queue);
    queue->getNextJob();
    queue->getNextJob();

    JobQueue::destroy();
    // Pointers from before destroy() must not be used any more; instance() has to be asked again.
    // The new queue is judged by its contents and not by its address, which may happen to be the
    // same.
    JobQueue *fresh = JobQueue::instance();
    QCOMPARE(fresh->count(), 0);
    CJob job = makeJob("E", "K3");
    QVERIFY(fresh->addJob(job));
    QCOMPARE(fresh->getNextJob(), QStringLiteral("K3.E"));

    JobQueue::destroy();
    JobQueue::destroy(); // a second call with no queue is harmless
}

// A direct receiver runs inside addJob() or removeJob(), on the caller's thread. The queue must
// therefore have finished its change and let go of its lock before it signals, or the first call
// back would block for good.
void TestJobQueue::directReceiver_canCallBackIntoQueue()
{
    JobQueue *queue = JobQueue::instance();
    CJob other = makeJob("E", "OTHER");
    QVERIFY(queue->addJob(other));

    QList<int> countsSeen;
    QStringList keysSeen;
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &job) {
            // Recorded before the receiver changes anything itself, so the outer signal's count
            // comes ahead of those of the signals nested in it.
            countsSeen << queue->count();
            keysSeen << queue->getNextJob();
            queue->getJobs();
            queue->getJob(JobQueue::getKey(job));
            // Only the adding of STATUS sets off further changes. The signals for FOLLOWER and
            // OTHER come back through this same lambda, nested in the first, and merely record.
            if (event == JobQueue::JobAdded && job.jobName == "STATUS") {
                // A receiver reacting with a change of its own, like a window replacing a job.
                CJob follower = makeJob("E", "FOLLOWER");
                queue->addJob(follower);
                queue->removeJob(other);
            }
        },
        Qt::DirectConnection);

    {
        DeadlockGuard guard("a statusChanged receiver calling JobQueue");
        CJob job = makeJob("E", "STATUS");
        QVERIFY(queue->addJob(job));
        queue->removeJob(job);
    }

    QStringList remaining;
    for (const CJob &job : queue->getJobs())
        remaining << JobQueue::getKey(job);
    QCOMPARE(remaining, QStringList({"FOLLOWER.E"}));
    // STATUS added, FOLLOWER added, OTHER removed, STATUS removed; each receiver saw the queue
    // as it was after its own change.
    QCOMPARE(countsSeen, QList<int>({2, 3, 2, 1}));
    // The count alone is checked: each getNextJob() came back, one for each signal, nested ones
    // included. Which keys they gave is left open.
    QCOMPARE(keysSeen.size(), 4);
}

// The signals are sent from the worker but handled in the test's thread, after the worker's job is
// gone and the queue is empty again. The receiver can only see the right argument if the signal
// carried a copy of the job.
void TestJobQueue::queuedReceiver_getsCopies()
{
    JobQueue *queue = JobQueue::instance();
    QList<QPair<JobQueue::Event, QByteArray>> received;
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &job) {
            received.append({event, QByteArray::fromStdString(job.argument)});
        },
        Qt::QueuedConnection);

    std::thread worker([queue] {
        CJob job = makeJob("E", "STATUS", "", "FROM WORKER");
        queue->addJob(job);
        queue->removeJob(job);
    });
    // Joined before any event is run, so both signals are still waiting at this point. The list is
    // touched by the test's thread alone and needs no lock.
    worker.join();

    // The waiting runs the event loop, which delivers the two queued calls in the order they were
    // sent.
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(0).first, JobQueue::JobAdded);
    QCOMPARE(received.at(1).first, JobQueue::JobRemoved);
    QCOMPARE(received.at(1).second, QByteArray("FROM WORKER"));
}

// No window system is needed, but the application object is: queued signals are delivered through
// its event loop.
QTEST_GUILESS_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
