// One guard for every EDIABAS call sequence: a sequence of any kind (a runner's job, the runner's
// start and stop, the synchronous utilities, variant detection) started from an event handler
// while another sequence waits on the same thread is refused without a single API call; the same
// call goes through once the outer sequence has ended. On the scripted EDIABAS API.

#include "execution/crunner.h"
#include "execution/ecudetectworker.h"
#include "execution/ediabascallguard.h"
#include "execution/ediabasutils.h"
#include "execution/ediabasutils2.h"
#include "fakeediabasapi.h"
#include "mockserialdevice.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Run = FakeEdiabasApi::Run;

// Runs one sequence of a kind on the calling thread; true when it was refused.
using Sequence = std::function<bool(FakeEdiabasApi &api)>;

Sequence sequenceOf(const QString &kind)
{
    if (kind == QLatin1String("runner job"))
        return [](FakeEdiabasApi &api) {
            MockSerialDevice device;
            CRunner runner(api, device);
            CJob job("GS19", "IDENT");
            const int code = runner.runJob(job);
            return code == CRunner::NestedSequenceErrorCode
                && QString::fromStdString(job.errorText).contains(QStringLiteral("refused"));
        };
    if (kind == QLatin1String("runner start"))
        return [](FakeEdiabasApi &api) { return !CRunner::startEdiabas(api); };
    if (kind == QLatin1String("runner stop"))
        return [](FakeEdiabasApi &api) {
            const int before = int(api.calls().size());
            CRunner::stopEdiabas(api);
            return int(api.calls().size()) == before;
        };
    if (kind == QLatin1String("synchronous utility"))
        return [](FakeEdiabasApi &api) {
            EdiabasUtils utils(api);
            ResultList list;
            return utils.execApiJob(
                       QStringLiteral("GS19"), QStringLiteral("IDENT"), QString(), list)
                == APIERROR
                && utils.lastErrorText().contains(QStringLiteral("refused"));
        };
    if (kind == QLatin1String("second synchronous utility"))
        return [](FakeEdiabasApi &api) {
            EdiabasUtils2 utils(api);
            utils.ecu = QStringLiteral("GS19");
            utils.jobName = QStringLiteral("IDENT");
            return utils.execApiJob() == APIERROR
                && utils.lastErrorText().contains(QStringLiteral("refused"));
        };
    return [](FakeEdiabasApi &api) {
        EcuDetectWorker worker(api);
        QSignalSpy failed(&worker, &EcuDetectWorker::detectionFailed);
        QSignalSpy progress(&worker, &EcuDetectWorker::progress);
        worker.detect();
        bool refused = false;
        for (const QList<QVariant> &line : std::as_const(progress))
            refused = refused || line.at(0).toString().contains(QStringLiteral("refused"));
        return refused && failed.count() == 1;
    };
}

} // namespace

class TstEdiabasCallGuard : public QObject
{
    Q_OBJECT

private slots:
    void nestedSequenceIsRefused_data();
    void nestedSequenceIsRefused();
    void sequencesOnOtherThreadsWait();
};

void TstEdiabasCallGuard::nestedSequenceIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"runner job", "runner start", "runner stop", "synchronous utility",
             "second synchronous utility", "detection"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TstEdiabasCallGuard::nestedSequenceIsRefused()
{
    QFETCH(QString, kind);
    TestFolder folder; // settings and config files the runner reads
    FakeEdiabasApi api;
    Run outer;
    outer.states = {APIBUSY, APIBUSY, APIREADY};
    api.script("MSD80", "STATUS_LESEN", {outer});
    api.script("*", "*", {Run{}});
    QVERIFY(CRunner::startEdiabas(api));

    const Sequence inner = sequenceOf(kind);
    bool refused = false;
    int callsInside = -1;
    bool activeInHandler = false;
    // A handler that runs while the outer job waits on this thread.
    QTimer::singleShot(0, this, [&] {
        activeInHandler = EdiabasCallGuard::isActiveOnCurrentThread();
        const int before = int(api.calls().size());
        refused = inner(api);
        callsInside = int(api.calls().size()) - before;
    });
    EdiabasUtils outerUtils(api);
    ResultList list;
    QCOMPARE(outerUtils.execApiJob(
                 QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), list),
        1);
    QVERIFY(activeInHandler);
    QVERIFY(refused);
    QCOMPARE(callsInside, 0);
    QVERIFY(!EdiabasCallGuard::isActiveOnCurrentThread());

    // Once the outer job is over the same sequence goes through.
    const int before = int(api.calls().size());
    QVERIFY(!inner(api));
    QVERIFY(api.calls().size() > before);
}

void TstEdiabasCallGuard::sequencesOnOtherThreadsWait()
{
    // The guard refuses nesting on one thread only: another thread's sequence waits for the lock.
    FakeEdiabasApi api;
    api.script("*", "*", {Run{}});
    QVERIFY(CRunner::startEdiabas(api));
    bool refusedThere = true;
    {
        EdiabasCallGuard guard(api);
        QVERIFY(guard.ownsLock());
        std::unique_ptr<QThread> other(QThread::create([&] {
            EdiabasUtils utils(api);
            ResultList list;
            refusedThere
                = utils.execApiJob(QStringLiteral("GS19"), QStringLiteral("IDENT"), QString(), list)
                != 1;
        }));
        other->start();
        // literal wait: a wait that must not end; a slower machine weakens it, never fails it
        QVERIFY(!other->wait(100)); // held up by this thread's sequence
        guard.unlock();
        QVERIFY(other->wait(morvatest::waitBound(10000)));
    }
    QVERIFY(!refusedThere);
}

QTEST_GUILESS_MAIN(TstEdiabasCallGuard)
#include "tst_ediabascallguard.moc"
