// ECU variant detection through the window, against our EDIABAS stand-in in its scripted mode:
// the lines shown, the ECU order, the break and reset rules, and stopping on close.

#include "execution/ui/ecudetectwindow.h"
#include "execution/ecudetectworker.h"
#include "fakeclock.h"
#include "simsession.h"
#include "waitbound.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>

using namespace simsession;

namespace {

const QString Job = QStringLiteral("INITIALISIERUNG");
const QString Failed = QStringLiteral("Detection failed \u2014 no ECU found.");
const QString NoAnswer = QStringLiteral("  no answer under this name");

QJsonObject withVariant(QJsonObject run, const QString &variant)
{
    run.insert(QStringLiteral("variant"), variant);
    return run;
}

QJsonObject answers(const QString &ecu, const QJsonObject &run)
{
    return entry(ecu, Job, QJsonArray{run});
}

QStringList lines(EcuDetectWindow &window)
{
    return window.findChild<QTextEdit *>(QStringLiteral("textEdit"))
        ->toPlainText()
        .split(QLatin1Char('\n'));
}

QString label(EcuDetectWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("lblECU"))->text();
}

QPushButton *button(EcuDetectWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("detectButton"));
}

// Clicks "Detect" and waits until the run is over (button enabled again, thread gone).
bool runDetection(EcuDetectWindow &window)
{
    QTest::mouseClick(button(window), Qt::LeftButton);
    if (button(window)->isEnabled() || !window.detectionThread())
        return false;
    return QTest::qWaitFor([&] { return button(window)->isEnabled() && !window.detectionThread(); },
        morvatest::waitBound(30000));
}

// Holds the API lock on a thread of its own until released, like a long sequence elsewhere.
class LockHolder : public QThread
{
public:
    QSemaphore held;
    QSemaphore release;

protected:
    void run() override
    {
        std::lock_guard<std::recursive_mutex> lock(apiCallLock());
        held.release();
        release.acquire();
    }
};

} // namespace

class TstEcuDetect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstEcuAnswers();
    void emptyVariantIsPassedOver();
    void allEcusFail();
    void earlierNameWithoutFileIsNoError();
    void variantInSetZeroWithZeroSets();
    void readyAtPoll201IsBrokenOnceAndRead();
    void stuckJobResetsSessionAndGoesOn();
    void closingDuringQueryStopsAndFreesLock();
    void threadHeldUpIsLeftToFinishNotTerminated();

private:
    // The pauses around a session reset cost no wall time here.
    FakeClock m_clock;
    TestFolder m_folder;
};

void TstEcuDetect::initTestCase()
{
    QString error;
    QVERIFY2(bindLibrary(&error), qPrintable(error));
}

void TstEcuDetect::firstEcuAnswers()
{
    Session session(m_folder);
    QVERIFY(session.start({answers(QStringLiteral("D_0012"),
                               withVariant(run(states(2, 1)), QStringLiteral("D50M57A0"))),
        answers(
            QStringLiteral("D_MOTOR"), withVariant(run(QJsonArray{1}), QStringLiteral("MSD80")))}));
    EcuDetectWindow window;
    QSignalSpy detected(&window, &EcuDetectWindow::ecuDetected);

    // Twice: a second run starts afresh.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(runDetection(window));
        QCOMPARE(lines(window),
            (QStringList{QStringLiteral("Detection started..."), QStringLiteral("Querying: D_0012"),
                QStringLiteral("Detected: D50M57A0")}));
        QCOMPARE(label(window), QStringLiteral("D50M57A0"));
        QCOMPARE(detected.count(), round + 1);
        QCOMPARE(detected.last().at(0).toString(), QStringLiteral("D50M57A0"));
    }
    QVERIFY(!session.jobEcus().contains(QStringLiteral("D_MOTOR")));
    QCOMPARE(session.jobEcus(), (QStringList{QStringLiteral("D_0012"), QStringLiteral("D_0012")}));
    // Each run ends the session when it starts and when it finishes.
    QCOMPARE(session.calls().constLast(), QStringLiteral("apiEnd"));
}

void TstEcuDetect::emptyVariantIsPassedOver()
{
    Session session(m_folder);
    const QJsonArray emptyInSet1{QJsonArray{result("VARIANTE", 6, QString())}};
    const QJsonArray foundInSet2{
        QJsonArray{result("VARIANTE", 6, QString()), result("OTHER", 6, "x")},
        QJsonArray{result("VARIANTE", 6, "MSD80")}};
    QVERIFY(session.start(
        {answers(QStringLiteral("D_0012"), withVariant(run(QJsonArray{1}, emptyInSet1), QString())),
            answers(QStringLiteral("D_MOTOR"),
                withVariant(run(QJsonArray{1}, foundInSet2), QString()))}));
    EcuDetectWindow window;
    QSignalSpy detected(&window, &EcuDetectWindow::ecuDetected);
    QVERIFY(runDetection(window));
    QCOMPARE(detected.count(), 1);
    QCOMPARE(detected.first().at(0).toString(), QStringLiteral("MSD80"));
    QCOMPARE(session.jobEcus(), (QStringList{QStringLiteral("D_0012"), QStringLiteral("D_MOTOR")}));
    QCOMPARE(lines(window),
        (QStringList{QStringLiteral("Detection started..."), QStringLiteral("Querying: D_0012"),
            QStringLiteral("Querying: D_MOTOR"), QStringLiteral("Detected: MSD80")}));
}

void TstEcuDetect::allEcusFail()
{
    Session session(m_folder);
    const QString noAnswer = QStringLiteral("IFH-0009: NO RESPONSE FROM CONTROLUNIT");
    QVERIFY(session.start({// The last ECU fails without an error text: an empty line.
        answers(QStringLiteral("G_MOTOR2"), run(QJsonArray{0, 3}, {}, 19, QString())),
        entry(QStringLiteral("*"), Job, QJsonArray{run(QJsonArray{0, 3}, {}, 19, noAnswer)})}));
    EcuDetectWindow window;
    QSignalSpy detected(&window, &EcuDetectWindow::ecuDetected);
    QVERIFY(runDetection(window));

    // Each name that does not answer says so; what EDIABAS said comes with the failure.
    QStringList expected{QStringLiteral("Detection started...")};
    for (const QString &ecu : EcuDetectWorker::ecuNames())
        expected << QStringLiteral("Querying: ") + ecu << NoAnswer;
    expected << Failed;
    for (const QString &ecu : EcuDetectWorker::ecuNames()) {
        expected << QStringLiteral("  %1: %2")
                        .arg(ecu,
                            ecu == QLatin1String("G_MOTOR2")
                                ? QStringLiteral("(EDIABAS gave no error text)")
                                : noAnswer);
    }
    QCOMPARE(lines(window), expected);
    QCOMPARE(label(window), QString());
    QCOMPARE(detected.count(), 0);
    QCOMPARE(session.jobEcus(), EcuDetectWorker::ecuNames());
}

// A first name without a description file is how detection goes on to the car's own ECU: its
// EDIABAS error is no message for the user once a later name answers.
void TstEcuDetect::earlierNameWithoutFileIsNoError()
{
    Session session(m_folder);
    QVERIFY(session.start({answers(QStringLiteral("D_0012"),
                               run(QJsonArray{3}, {}, 2,
                                   QStringLiteral("SYS-0002: ECU OBJECT FILE NOT FOUND: D_0012"))),
        answers(
            QStringLiteral("D_MOTOR"), withVariant(run(QJsonArray{1}), QStringLiteral("MSD80")))}));
    EcuDetectWindow window;
    QVERIFY(runDetection(window));
    QCOMPARE(lines(window),
        (QStringList{QStringLiteral("Detection started..."), QStringLiteral("Querying: D_0012"),
            NoAnswer, QStringLiteral("Querying: D_MOTOR"), QStringLiteral("Detected: MSD80")}));
    QCOMPARE(label(window), QStringLiteral("MSD80"));
}

void TstEcuDetect::variantInSetZeroWithZeroSets()
{
    Session session(m_folder);
    QVERIFY(session.start({answers(
        QStringLiteral("D_0012"), withVariant(run(QJsonArray{1}), QStringLiteral("D50M57A0")))}));
    EcuDetectWindow window;
    QVERIFY(runDetection(window));
    QCOMPARE(label(window), QStringLiteral("D50M57A0"));
}

void TstEcuDetect::readyAtPoll201IsBrokenOnceAndRead()
{
    Session session(m_folder);
    // The first read and polls 1..200 see busy; poll 201 sees ready.
    QVERIFY(session.start({answers(
        QStringLiteral("D_0012"), withVariant(run(states(201, 1)), QStringLiteral("D50M57A0")))}));
    EcuDetectWindow window;
    QVERIFY(runDetection(window));
    QCOMPARE(session.count("apiBreak"), 1);
    QCOMPARE(label(window), QStringLiteral("D50M57A0"));
    QCOMPARE(session.jobEcus(), QStringList{QStringLiteral("D_0012")});
}

void TstEcuDetect::stuckJobResetsSessionAndGoesOn()
{
    Session session(m_folder);
    QJsonObject stuck = run(QJsonArray{0});
    stuck.insert(QStringLiteral("ignoreBreak"), true);
    QVERIFY(session.start({answers(QStringLiteral("D_0012"), stuck),
        answers(QStringLiteral("D_MOTOR"),
            withVariant(run(QJsonArray{0, 1}), QStringLiteral("MSD80")))}));
    EcuDetectWindow window;
    QVERIFY(runDetection(window));

    QCOMPARE(session.jobEcus(), (QStringList{QStringLiteral("D_0012"), QStringLiteral("D_MOTOR")}));
    // After the first poll limit: apiBreak, 20 more polls, then the reset's apiEnd (which reads
    // the state and breaks the still busy job itself) and apiInit, before the next ECU's job.
    const QStringList calls = session.calls();
    const int firstJob = calls.indexOf(QStringLiteral("apiJob"));
    const int breakAt = calls.indexOf(QStringLiteral("apiBreak"), firstJob);
    const int resetEnd = calls.indexOf(QStringLiteral("apiEnd"), breakAt);
    const int nextJob = calls.indexOf(QStringLiteral("apiJob"), breakAt);
    QCOMPARE(calls.mid(firstJob, breakAt - firstJob).count(QStringLiteral("apiState")), 1 + 201);
    const QStringList afterBreak = calls.mid(breakAt + 1, resetEnd - breakAt - 1);
    QCOMPARE(afterBreak.count(QStringLiteral("apiState")), 20 + 1);
    QCOMPARE(afterBreak.count(QStringLiteral("apiBreak")), 1);
    QVERIFY(calls.mid(resetEnd, nextJob - resetEnd).contains(QStringLiteral("apiInit")));
    QCOMPARE(label(window), QStringLiteral("MSD80"));
    QCOMPARE(lines(window),
        (QStringList{QStringLiteral("Detection started..."), QStringLiteral("Querying: D_0012"),
            NoAnswer, QStringLiteral("Querying: D_MOTOR"), QStringLiteral("Detected: MSD80")}));
}

void TstEcuDetect::closingDuringQueryStopsAndFreesLock()
{
    Session session(m_folder);
    QVERIFY(session.start({entry(QStringLiteral("*"), Job, QJsonArray{run(QJsonArray{0})})}));
    auto *window = new EcuDetectWindow;
    QSignalSpy detected(window, &EcuDetectWindow::ecuDetected);
    QTest::mouseClick(button(*window), Qt::LeftButton);
    QPointer<QThread> thread = window->detectionThread();
    QVERIFY(thread);
    QTRY_VERIFY_WITH_TIMEOUT(session.count("apiState") >= 3, 30000);

    delete window;
    // The thread stopped within the wait and was deleted with the worker.
    QVERIFY(thread.isNull());
    QVERIFY(apiCallLock().try_lock());
    apiCallLock().unlock();
    QCOMPARE(session.jobEcus(), QStringList{QStringLiteral("D_0012")});
    QCOMPARE(session.count("apiBreak"), 1);
    QCOMPARE(session.calls().constLast(), QStringLiteral("apiEnd"));
    QCOMPARE(detected.count(), 0);
}

void TstEcuDetect::threadHeldUpIsLeftToFinishNotTerminated()
{
    Session session(m_folder);
    QVERIFY(session.start({entry(QStringLiteral("*"), Job, QJsonArray{run(QJsonArray{1})})}));
    LockHolder holder;
    holder.start();
    QVERIFY(holder.held.tryAcquire(1, morvatest::waitBound(10000)));

    // The worker waits for the API lock in its first sequence, so stopping cannot take effect.
    auto *window = new EcuDetectWindow;
    QTest::mouseClick(button(*window), Qt::LeftButton);
    QPointer<QThread> thread = window->detectionThread();
    QVERIFY(thread);
    delete window;
    QVERIFY(!thread.isNull());
    QVERIFY(thread->isRunning());

    // Once the lock is free the worker notices the stop, ends the session and the thread
    // deletes itself; nothing keeps the lock.
    holder.release.release();
    QVERIFY(holder.wait(morvatest::waitBound(30000)));
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 30000);
    QVERIFY(apiCallLock().try_lock());
    apiCallLock().unlock();
    QVERIFY(session.jobEcus().isEmpty());
}

QTEST_MAIN(TstEcuDetect)
#include "tst_ecudetect.moc"
