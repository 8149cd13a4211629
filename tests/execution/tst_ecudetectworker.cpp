// Variant detection on the scripted EDIABAS API while another thread runs call sequences of its
// own: each failed query reports its error text as it was under the API lock, and nothing of the
// API's error-text buffer is read after the lock is gone (the ThreadSanitizer build sees that).
// Also the order of the ECUs tried and the variant found.

#include "execution/ecudetectworker.h"
#include "execution/ediabascallguard.h"
#include "fakeediabasapi.h"
#include "logcapture.h"
#include "waitbound.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

using Run = FakeEdiabasApi::Run;

Run failing(const QByteArray &text)
{
    Run run;
    run.states = {APIERROR};
    run.errorCode = 19;
    run.errorText = text;
    return run;
}

} // namespace

class TstEcuDetectWorker : public QObject
{
    Q_OBJECT

private slots:
    void variantOfTheFirstEcuThatAnswers();
    void errorTextsWhileAnotherThreadRunsJobs();
};

void TstEcuDetectWorker::variantOfTheFirstEcuThatAnswers()
{
    FakeEdiabasApi api;
    api.script("D_0012", "INITIALISIERUNG", {failing("IFH-0009: NO RESPONSE FROM CONTROLUNIT")});
    Run answers;
    answers.states = {APIBUSY, APIREADY};
    answers.setZero = {{"VARIANTE", 6, QStringLiteral("MSD80")}};
    api.script("D_MOTOR", "INITIALISIERUNG", {answers});
    EcuDetectWorker worker(api);
    QSignalSpy progress(&worker, &EcuDetectWorker::progress);
    QSignalSpy detected(&worker, &EcuDetectWorker::ecuDetected);
    worker.detect();
    QCOMPARE(detected.count(), 1);
    QCOMPARE(detected.first().at(0).toString(), QStringLiteral("MSD80"));
    QStringList lines;
    for (const QList<QVariant> &line : std::as_const(progress))
        lines << line.at(0).toString();
    QCOMPARE(lines,
        (QStringList{
            "Querying: D_0012", "IFH-0009: NO RESPONSE FROM CONTROLUNIT", "Querying: D_MOTOR"}));
    QCOMPARE(api.callNames().first(), QStringLiteral("apiEnd"));
    QCOMPARE(api.callNames().last(), QStringLiteral("apiEnd"));
}

void TstEcuDetectWorker::errorTextsWhileAnotherThreadRunsJobs()
{
    // The detection's own log lines name the error text too; they must be on for the check.
    LogCapture log(QStringLiteral("ecudetectworker"), log4cplus::DEBUG_LOG_LEVEL);
    const QByteArray text("IFH-0009: NO RESPONSE FROM CONTROLUNIT");
    FakeEdiabasApi api;
    api.script("*", "INITIALISIERUNG", {failing(text)});
    api.script("GS19", "IDENT", {failing("IFH-0003: DATATRANSMISSION TO CONTROLUNIT DISTURBED")});
    api.init();

    std::atomic<bool> done{false};
    std::unique_ptr<QThread> other(QThread::create([&] {
        while (!done.load()) {
            {
                EdiabasCallGuard guard(api);
                api.job("GS19", "IDENT", "", "");
                api.state();
                api.errorText();
            }
            // literal wait: another user of the lock lets go between its calls
            QThread::msleep(1); // the detection waits for the lock in steps of its own
        }
    }));
    other->start();

    // Each detection opens the API again after closing it, with a pause of half a second.
    constexpr int Rounds = 3;
    QMutex mutex;
    QStringList messages;
    std::unique_ptr<QThread> detection(QThread::create([&] {
        EcuDetectWorker worker(api);
        connect(
            &worker, &EcuDetectWorker::progress, &worker,
            [&](const QString &message) {
                QMutexLocker lock(&mutex);
                messages << message;
            },
            Qt::DirectConnection);
        for (int round = 0; round < Rounds; ++round)
            worker.detect();
    }));
    detection->start();
    QVERIFY(detection->wait(morvatest::waitBound(60000)));
    done.store(true);
    QVERIFY(other->wait(morvatest::waitBound(10000)));

    QCOMPARE(messages.size(), Rounds * 2 * int(EcuDetectWorker::ecuNames().size()));
    for (const QString &message : std::as_const(messages)) {
        if (!message.startsWith(QStringLiteral("Querying: ")))
            QCOMPARE(message, QString::fromLatin1(text));
    }
    QVERIFY(!log.lines().filter(QString::fromLatin1(text)).isEmpty());
}

QTEST_GUILESS_MAIN(TstEcuDetectWorker)
#include "tst_ecudetectworker.moc"
