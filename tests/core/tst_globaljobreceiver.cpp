// The process-wide job shapes and external source names: keys, replacement, the change signal
// (also for a receiver that calls straight back) and the not-found answer.

#include "deadlockguard.h"
#include "core/externalsourceregistry.h"
#include "core/globaljobreceiver.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// An empty virtual name gives a plain job. The results are named by index, so results = 3 adds R0,
// R1 and R2.
CJob job(const char *ecu, const char *name, const char *virtualName = "", int results = 0)
{
    CJob j(ecu, name);
    j.virtualName = virtualName;
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "R" + std::to_string(i);
        j.addResult(r);
    }
    return j;
}

} // namespace

class TestGlobalJobReceiver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameJobNameOfTwoEcusKeepsTheSecond();
    void customJobIsStoredUnderItsVirtualName();
    void removeOfAbsentJobStillSignalsOnce();
    void getJobOfAbsentNameIsDefault();
    void directReceiverMayCallBack();
    void concurrentCallers();
    void externalSourceRegistry();

private:
    void clearAll();
};

// Each removal emits jobsChanged, so a test sets up its spy only after init() has run this.
void TestGlobalJobReceiver::clearAll()
{
    for (const CJob &stored : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(stored);
}

void TestGlobalJobReceiver::init()
{
    clearAll();
}

// The key here is the job name without the ECU, so the DME job replaces the D50M57A0 one: two
// signals, one stored job, 3 results instead of 1.
void TestGlobalJobReceiver::sameJobNameOfTwoEcusKeepsTheSecond()
{
    GlobalJobReceiver *gjr = GlobalJobReceiver::instance();
    QSignalSpy spy(gjr, &GlobalJobReceiver::jobsChanged);
    gjr->addJob(job("D50M57A0", "STATUS_LESEN", "", 1));
    gjr->addJob(job("DME", "STATUS_LESEN", "", 3));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(gjr->getJobs().size(), 1);
    const CJob stored = gjr->getJob(QStringLiteral("STATUS_LESEN"));
    QCOMPARE(stored.ecuName, std::string("DME"));
    QCOMPARE(stored.getResultCount(), 3);
}

void TestGlobalJobReceiver::customJobIsStoredUnderItsVirtualName()
{
    GlobalJobReceiver *gjr = GlobalJobReceiver::instance();
    gjr->addJob(job("DME", "STATUS", "V"));
    QCOMPARE(gjr->getJob(QStringLiteral("V")).jobName, std::string("STATUS"));
    QVERIFY(gjr->getJob(QStringLiteral("STATUS")).jobName.empty());
}

// jobsChanged says that a removal was asked for, not that the list changed; a receiver has to read
// the jobs again to know.
void TestGlobalJobReceiver::removeOfAbsentJobStillSignalsOnce()
{
    GlobalJobReceiver *gjr = GlobalJobReceiver::instance();
    QSignalSpy spy(gjr, &GlobalJobReceiver::jobsChanged);
    gjr->removeJob(job("DME", "NOT_THERE"));
    QCOMPARE(spy.count(), 1);
}

void TestGlobalJobReceiver::getJobOfAbsentNameIsDefault()
{
    const CJob absent = GlobalJobReceiver::instance()->getJob(QStringLiteral("NOPE"));
    QVERIFY(absent.ecuName.empty());
    QVERIFY(absent.jobName.empty());
    QCOMPARE(absent.getResultCount(), 0);
}

// A direct receiver runs inside addJob(), on the same thread, so a plain lock still held while
// signalling would block getJobs() for good. Starting at -1, seen also shows whether the receiver
// ran at all.
void TestGlobalJobReceiver::directReceiverMayCallBack()
{
    GlobalJobReceiver *gjr = GlobalJobReceiver::instance();
    int seen = -1;
    QMetaObject::Connection connection = connect(
        gjr, &GlobalJobReceiver::jobsChanged, gjr, [&] { seen = int(gjr->getJobs().size()); },
        Qt::DirectConnection);
    {
        DeadlockGuard guard("jobsChanged receiver calling getJobs");
        gjr->addJob(job("DME", "A"));
    }
    // The receiver object outlives this test and the lambda refers to the local seen, so the
    // connection must end here.
    disconnect(connection);
    QCOMPARE(seen, 1);
}

void TestGlobalJobReceiver::concurrentCallers()
{
    GlobalJobReceiver *gjr = GlobalJobReceiver::instance();
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([gjr, t] {
            for (int i = 0; i < 500; ++i) {
                // Twenty shared keys make the threads collide: thread 1 starts at J7, thread 3 at
                // J1 (21 % 20). The string behind c_str() lives until job() has copied it.
                const CJob j = job("ECU", ("J" + std::to_string((t * 7 + i) % 20)).c_str());
                gjr->addJob(j);
                gjr->getJob(j.getName());
                gjr->getJobs();
                if (i % 3 == 0)
                    gjr->removeJob(j);
            }
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(morvatest::waitBound(30000)));
        delete thread;
    }
    // Which removals come last depends on the scheduling, so only the upper bound of one job per
    // key can be checked.
    QVERIFY(gjr->getJobs().size() <= 20);
}

void TestGlobalJobReceiver::externalSourceRegistry()
{
    ExternalSourceRegistry *registry = ExternalSourceRegistry::instance();
    QCOMPARE(registry, ExternalSourceRegistry::instance());
    const int before = registry->count();
    registry->add(QString());
    QCOMPARE(registry->count(), before);
    // The name goes in as UTF-16 and is looked up as UTF-8, where the umlaut is the two bytes c3
    // a4.
    registry->add(QStringLiteral("AFR_Wärme"));
    QVERIFY(registry->contains(std::string("AFR_W\xc3\xa4rme")));
    QVERIFY(!registry->contains(std::string("AFR_Warme")));
    QVERIFY(!registry->contains(std::string()));
}

QTEST_GUILESS_MAIN(TestGlobalJobReceiver)
#include "tst_globaljobreceiver.moc"
