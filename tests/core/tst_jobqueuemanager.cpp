// The job queue manager: it starts and stops only its own jobs, reports each refusal with its own
// text, and lets receivers of the queue's and its own signals call back into it.

#include "deadlockguard.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// These tests drive JobQueueManager against the real JobQueue and compare return values, error
// texts, signals and the contents of both. The manager keeps its own list of started jobs beside
// the queue, and several tests push the two apart by changing the queue directly or through a
// second manager. Both are compared by the key from JobQueue::getKey, which puts the name before
// the ECU, as in STATUS_BLOCK.D50M57A0, and uses a virtual name in place of the job name. The
// queue is shared by the whole process, so it is destroyed before and after each test.
JobStartParams params(const QString &ecu, const QString &job, const QString &argument = QString(),
    const QString &virtualName = QString(), const QString &requestor = QString())
{
    JobStartParams p;
    p.prgName = ecu;
    p.jobName = job;
    p.argument = argument;
    p.virtualName = virtualName;
    p.requestorId = requestor;
    return p;
}

// Keeps the order of the list, so comparing two results checks order as well as content. Arguments
// and requestors are lost here and need a check of their own.
QStringList keysOf(const QList<CJob> &jobs)
{
    QStringList keys;
    for (const CJob &job : jobs)
        keys << JobQueue::getKey(job);
    return keys;
}

// The refusal texts are compared in full, so a change of wording in the manager has to be repeated
// here.
const QString kAlreadyQueued = QStringLiteral("job already queued");
const QString kOtherSource
    = QStringLiteral("job already present in JobQueue (added by another source)");
const QString kNotManaged = QStringLiteral("job not managed by JobQueueManager");

// The state a refusal starts from. What matters is whether the key is in the manager's list, in
// the queue, in both or in neither.
enum class Setup {
    StartedByManager,
    StartedWithOtherArgument,
    QueuedByWindow,
    StartedByOtherManager,
    Nothing,
    QueuedByWindowOnly,
    // Listed and queued under the virtual name, so the plain job name does not find it.
    StartedWithVirtualName,
    // Leaves the key in the manager's list although the queue no longer has it.
    StartedThenRemovedByWindow,
};

// The call expected to be refused. StopByJobName passes the real job name even where the job was
// started under a virtual one.
enum class Attempt { Start, StopByJobName };

} // namespace

// Lets the test table carry the enums in a QVariant. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Attempt)

class TestJobQueueManager : public QObject
{
    Q_OBJECT

private slots:
    // Only the queue is renewed here. The manager from JobQueueManager::instance() lives on, so a
    // test using it has to stop what it started.
    void init() { JobQueue::destroy(); }
    void cleanup() { JobQueue::destroy(); }

    void startJob_queuesJobWithGivenFields();
    void startJob_twiceRefused();
    void refusals_data();
    void refusals();
    void success_leavesErrorUntouched();
    void stopJob_virtualJobByItsListedName();
    void stopJob_afterWindowRemovedIt();
    void getManagedJobs_inStartOrder();
    void instance_isProcessWide();
    void queueReceiver_canCallManager();
    void managerReceiver_canCallManager();
};

// Starts one job with an argument and a requestor and one with neither, then reads both back from
// the queue by key to see that fields left out arrive empty.
void TestJobQueueManager::startJob_queuesJobWithGivenFields()
{
    JobQueueManager manager;
    QString error;
    QVERIFY(manager.startJob(params("D50M57A0", "STATUS_BLOCK", "1;2", QString(), "ws-3"), &error));
    QVERIFY(manager.startJob(params("D50M57A0", "STATUS_PLAIN"), &error));

    JobQueue *queue = JobQueue::instance();
    const CJob queued = queue->getJob(QStringLiteral("STATUS_BLOCK.D50M57A0"));
    QCOMPARE(queued.ecuName, std::string("D50M57A0"));
    QCOMPARE(queued.jobName, std::string("STATUS_BLOCK"));
    QCOMPARE(queued.argument, std::string("1;2"));
    QCOMPARE(queued.requestorId, std::string("ws-3"));
    QVERIFY(queued.virtualName.empty());

    const CJob plain = queue->getJob(QStringLiteral("STATUS_PLAIN.D50M57A0"));
    QVERIFY(plain.argument.empty());
    QVERIFY(plain.requestorId.empty());
    // The manager's own list must carry the requestor too; the first entry is the job started
    // first.
    QCOMPARE(manager.getManagedJobs().first().requestorId, std::string("ws-3"));
}

// The second start must change nothing: its text is set, but both signal counts and the queue
// length stay at 1.
void TestJobQueueManager::startJob_twiceRefused()
{
    JobQueueManager manager;
    QSignalSpy started(&manager, &JobQueueManager::jobStarted);
    QSignalSpy queueEvents(JobQueue::instance(), &JobQueue::statusChanged);

    QString error;
    QVERIFY(manager.startJob(params("D50M57A0", "STATUS_MOTORDREHZAHL"), &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("D50M57A0"));
    QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("STATUS_MOTORDREHZAHL"));
    QCOMPARE(queueEvents.count(), 1);
    // The spy stores signal arguments as QVariant, so the event has to be taken out by its type.
    QCOMPARE(queueEvents.at(0).at(0).value<JobQueue::Event>(), JobQueue::JobAdded);

    QVERIFY(!manager.startJob(params("D50M57A0", "STATUS_MOTORDREHZAHL"), &error));
    QCOMPARE(error, kAlreadyQueued);
    QCOMPARE(started.count(), 1);
    QCOMPARE(queueEvents.count(), 1);
    QCOMPARE(JobQueue::instance()->count(), 1);
}

// The expected text follows from where the key is found. A start gives kAlreadyQueued if the
// manager lists it and kOtherSource if only the queue has it; a stop gives kNotManaged whenever
// this manager does not list it, whatever the queue holds.
void TestJobQueueManager::refusals_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("start: started before")
        << Setup::StartedByManager << Attempt::Start << kAlreadyQueued;
    // The job is started with argument 1 and tried again with 2; the argument is not part of the
    // key, so it counts as the same job.
    QTest::newRow("start: same key, other argument")
        << Setup::StartedWithOtherArgument << Attempt::Start << kAlreadyQueued;
    QTest::newRow("start: window queued it")
        << Setup::QueuedByWindow << Attempt::Start << kOtherSource;
    QTest::newRow("start: other manager started it")
        << Setup::StartedByOtherManager << Attempt::Start << kOtherSource;
    // The manager's list decides here: the queue has room for the key, yet the start is refused
    // until the job has been stopped.
    QTest::newRow("start: window removed a managed job")
        << Setup::StartedThenRemovedByWindow << Attempt::Start << kAlreadyQueued;
    QTest::newRow("stop: never started") << Setup::Nothing << Attempt::StopByJobName << kNotManaged;
    QTest::newRow("stop: only a window queued it")
        << Setup::QueuedByWindowOnly << Attempt::StopByJobName << kNotManaged;
    // The job is listed as Boost.D50M57A0, while the stop looks for STATUS_MOTORDREHZAHL.D50M57A0.
    QTest::newRow("stop: started under a virtual name")
        << Setup::StartedWithVirtualName << Attempt::StopByJobName << kNotManaged;
    QTest::newRow("stop: other manager started it")
        << Setup::StartedByOtherManager << Attempt::StopByJobName << kNotManaged;
}

// Runs once for each row: it builds the state, records it, makes the refused call twice and then
// checks that queue, list and signals show no trace of it.
void TestJobQueueManager::refusals()
{
    QFETCH(Setup, setup);
    QFETCH(Attempt, attempt);
    QFETCH(QString, expectedError);

    const QString ecu = QStringLiteral("D50M57A0");
    const QString job = QStringLiteral("STATUS_MOTORDREHZAHL");
    JobQueue *queue = JobQueue::instance();
    // Both managers work on the same queue but keep separate lists, so a job started by one is
    // foreign to the other.
    JobQueueManager manager;
    JobQueueManager other;

    switch (setup) {
    case Setup::StartedByManager:
        QVERIFY(manager.startJob(params(ecu, job)));
        break;
    case Setup::StartedWithOtherArgument:
        QVERIFY(manager.startJob(params(ecu, job, QStringLiteral("1"))));
        break;
    case Setup::QueuedByWindow:
    case Setup::QueuedByWindowOnly: {
        CJob windowJob(ecu.toStdString(), job.toStdString());
        // Differs from the argument of the later attempt, so a start that replaced the window's
        // job would show in the comparison of arguments.
        windowJob.argument = "window";
        QVERIFY(queue->addJob(windowJob));
        break;
    }
    case Setup::StartedByOtherManager:
        QVERIFY(other.startJob(params(ecu, job)));
        break;
    case Setup::StartedWithVirtualName:
        QVERIFY(manager.startJob(params(ecu, job, QString(), QStringLiteral("Boost"))));
        break;
    case Setup::StartedThenRemovedByWindow:
        QVERIFY(manager.startJob(params(ecu, job)));
        // Removal goes by key, so a job built from just ECU and name is enough.
        queue->removeJob(CJob(ecu.toStdString(), job.toStdString()));
        break;
    case Setup::Nothing:
        break;
    }

    // Snapshot and spies come after the setup, so its own adds, removals and signals are not
    // counted against the refused call.
    const QList<CJob> queuedBefore = queue->getJobs();
    const QStringList managedBefore = keysOf(manager.getManagedJobs());
    QSignalSpy queueEvents(queue, &JobQueue::statusChanged);
    QSignalSpy started(&manager, &JobQueueManager::jobStarted);
    QSignalSpy stopped(&manager, &JobQueueManager::jobStopped);

    // The argument 2 appears in none of the setups, so it would stand out if a refused start had
    // reached the queue.
    auto tryOnce = [&](QString *error) {
        return attempt == Attempt::Start
            ? manager.startJob(params(ecu, job, QStringLiteral("2")), error)
            : manager.stopJob(ecu, job, error);
    };

    // A text other than the empty string shows that the refusal really writes its reason.
    QString error = QStringLiteral("unset");
    QVERIFY(!tryOnce(&error));
    QCOMPARE(error, expectedError);
    // Without a place for the text the refusal is the same.
    QVERIFY(!tryOnce(nullptr));

    QCOMPARE(keysOf(queue->getJobs()), keysOf(queuedBefore));
    // The keys do not cover the argument. The lists were just found equal in length, so the index
    // is valid in both.
    for (int i = 0; i < queuedBefore.size(); ++i)
        QCOMPARE(queue->getJobs().at(i).argument, queuedBefore.at(i).argument);
    QCOMPARE(keysOf(manager.getManagedJobs()), managedBefore);
    QCOMPARE(queueEvents.count(), 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
}

// The text is written on refusal only. Callers must therefore go by the return value, since an old
// text survives a successful call, and they may pass nullptr if they do not want the reason.
void TestJobQueueManager::success_leavesErrorUntouched()
{
    JobQueueManager manager;
    QString error = QStringLiteral("left over");
    QVERIFY(manager.startJob(params("E", "J"), &error));
    QCOMPARE(error, QStringLiteral("left over"));
    QVERIFY(manager.stopJob("E", "J", &error));
    QCOMPARE(error, QStringLiteral("left over"));
    QVERIFY(manager.startJob(params("E", "J"), nullptr));
    QVERIFY(manager.stopJob("E", "J", nullptr));
}

// A job started as J with virtual name V is known as V.E. Stopping it as J is refused and leaves
// it queued; stopping it as V, the name getName() lists, works.
void TestJobQueueManager::stopJob_virtualJobByItsListedName()
{
    JobQueueManager manager;
    JobQueue *queue = JobQueue::instance();
    QVERIFY(manager.startJob(params("E", "J", "ARG", "V")));
    QCOMPARE(keysOf(queue->getJobs()), QStringList({"V.E"}));
    QCOMPARE(manager.getManagedJobs().first().getName(), QStringLiteral("V"));

    // Created after the start, so the one event expected below is the removal.
    QSignalSpy queueEvents(queue, &JobQueue::statusChanged);
    QSignalSpy stopped(&manager, &JobQueueManager::jobStopped);
    QString error;
    QVERIFY(!manager.stopJob("E", "J", &error));
    QCOMPARE(error, kNotManaged);
    QCOMPARE(queue->count(), 1);

    QVERIFY(manager.stopJob("E", "V", &error));
    QCOMPARE(queue->count(), 0);
    QVERIFY(manager.getManagedJobs().isEmpty());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).toString(), QStringLiteral("E"));
    QCOMPARE(stopped.at(0).at(1).toString(), QStringLiteral("V"));
    QCOMPARE(queueEvents.count(), 1);
    QCOMPARE(queueEvents.at(0).at(0).value<JobQueue::Event>(), JobQueue::JobRemoved);
    // stopJob was given only ECU and name, yet the event carries the argument as well, so
    // receivers get the job as it was queued.
    const CJob removed = queueEvents.at(0).at(1).value<CJob>();
    QCOMPARE(removed.virtualName, std::string("V"));
    QCOMPARE(removed.argument, std::string("ARG"));
}

// Removing a job directly from the queue does not take it off the manager's list. The stop still
// succeeds and brings the two back in step.
void TestJobQueueManager::stopJob_afterWindowRemovedIt()
{
    JobQueueManager manager;
    JobQueue *queue = JobQueue::instance();
    QVERIFY(manager.startJob(params("E", "J")));
    queue->removeJob(CJob("E", "J"));
    QCOMPARE(manager.getManagedJobs().size(), 1);

    // A window has queued the key again meanwhile; stopping removes what is queued under it,
    // and the manager forgets the job so it can be started again.
    CJob windowJob("E", "J");
    QVERIFY(queue->addJob(windowJob));
    // Succeeds because the manager lists the key, although the job now queued under it is the
    // window's.
    QVERIFY(manager.stopJob("E", "J"));
    QCOMPARE(queue->count(), 0);
    QVERIFY(manager.getManagedJobs().isEmpty());
    QVERIFY(manager.startJob(params("E", "J")));
    QCOMPARE(queue->count(), 1);
}

// The names are out of alphabetical order, so a list sorted by key would fail. M loses its place
// when stopped and comes back at the end, giving Z, A, B, M.
void TestJobQueueManager::getManagedJobs_inStartOrder()
{
    JobQueueManager manager;
    for (const char *job : {"Z", "A", "M", "B"})
        QVERIFY(manager.startJob(params("E", job)));
    QVERIFY(manager.stopJob("E", "M"));
    QVERIFY(manager.startJob(params("E", "M")));
    QCOMPARE(keysOf(manager.getManagedJobs()), QStringList({"Z.E", "A.E", "B.E", "M.E"}));
}

void TestJobQueueManager::instance_isProcessWide()
{
    JobQueueManager *manager = JobQueueManager::instance();
    QVERIFY(manager);
    QCOMPARE(JobQueueManager::instance(), manager);
    // Without a parent, no other QObject deletes the shared manager along with its children.
    QVERIFY(manager->parent() == nullptr);

    // It works on whatever queue is current, so it outlives a queue's destroy/instance cycle.
    QVERIFY(manager->startJob(params("E", "J")));
    QCOMPARE(JobQueue::instance()->count(), 1);
    // The shared manager outlives this test, so the job must not stay on its list.
    QVERIFY(manager->stopJob("E", "J"));
    QCOMPARE(JobQueue::instance()->count(), 0);
}

// Stops the job from inside the signal that announces it. The calls nest: startJob leads to
// JobAdded, the receiver calls stopJob, that leads to JobRemoved, and only then does the outer
// startJob return.
void TestJobQueueManager::queueReceiver_canCallManager()
{
    JobQueueManager manager;
    JobQueue *queue = JobQueue::instance();
    QStringList managedWhenAdded;
    bool stoppedFromReceiver = false;
    QList<JobQueue::Event> events;
    connect(
        queue, &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &job) {
            events << event;
            // The stop below sends JobRemoved into this same receiver; returning here keeps it
            // from trying to stop the job again.
            if (event != JobQueue::JobAdded)
                return;
            // The manager already knows the job when the queue announces it.
            managedWhenAdded = keysOf(manager.getManagedJobs());
            stoppedFromReceiver
                = manager.stopJob(QString::fromStdString(job.ecuName), job.getName());
        },
        Qt::DirectConnection);

    {
        // The inner block ends the guard before the results are compared.
        DeadlockGuard guard("a JobQueue::statusChanged receiver calling JobQueueManager");
        // Still reports success, although the job has already been stopped again by the time the
        // call returns.
        QVERIFY(manager.startJob(params("E", "J")));
    }

    QCOMPARE(managedWhenAdded, QStringList({"J.E"}));
    QVERIFY(stoppedFromReceiver);
    QCOMPARE(events, QList<JobQueue::Event>({JobQueue::JobAdded, JobQueue::JobRemoved}));
    QCOMPARE(queue->count(), 0);
    QVERIFY(manager.getManagedJobs().isEmpty());
}

// Each receiver handles FIRST by making the same call for SECOND, so one start and one stop from
// the test produce two of each.
void TestJobQueueManager::managerReceiver_canCallManager()
{
    JobQueueManager manager;
    QStringList log;
    connect(
        &manager, &JobQueueManager::jobStarted, this,
        [&](const QString &ecu, const QString &job) {
            // Logged before the nested call, so FIRST comes before SECOND. The number shows that a
            // job is already listed when its start is announced: 1 for FIRST, then 2 for SECOND.
            log << QStringLiteral("started %1 %2, managed %3")
                       .arg(ecu, job)
                       .arg(manager.getManagedJobs().size());
            // Only FIRST leads to another start, which ends the nesting after one level.
            if (job == QLatin1String("FIRST"))
                manager.startJob(params(ecu, QStringLiteral("SECOND")));
        },
        Qt::DirectConnection);
    connect(
        &manager, &JobQueueManager::jobStopped, this,
        [&](const QString &ecu, const QString &job) {
            log << QStringLiteral("stopped %1 %2").arg(ecu, job);
            // SECOND was started by the receiver above and is stopped here, so nothing is left in
            // the queue at the end.
            if (job == QLatin1String("FIRST"))
                manager.stopJob(ecu, QStringLiteral("SECOND"));
        },
        Qt::DirectConnection);

    {
        DeadlockGuard guard("a JobQueueManager signal receiver calling JobQueueManager");
        QVERIFY(manager.startJob(params("E", "FIRST")));
        QVERIFY(manager.stopJob("E", "FIRST"));
    }

    QCOMPARE(log,
        QStringList({"started E FIRST, managed 1", "started E SECOND, managed 2", "stopped E FIRST",
            "stopped E SECOND"}));
    QCOMPARE(JobQueue::instance()->count(), 0);
}

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// declared in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestJobQueueManager)
#include "tst_jobqueuemanager.moc"
