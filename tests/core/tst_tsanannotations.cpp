// A queued call whose argument another thread built reaches the receiver with the hand-over
// visible to ThreadSanitizer. In the thread tree a hand-over the annotations miss is a data race
// the sanitizer reports (and the test fails with it); elsewhere the annotations are empty and the
// delivery alone is checked.
//
// Nothing else orders the two threads here: the worker says it has emitted through a relaxed
// atomic and the receiving thread then handles only the posted calls (no wake-up read, no lock of
// ours), so the annotations are the only edge the sanitizer can see.

#include "core/tsanannotations.h"

#include <QtTest>

#include <atomic>
#include <thread>

class HandOverSender : public QObject
{
    Q_OBJECT
signals:
    void text(const QString &text);
    void otherText(const QString &text);
};

class HandOverReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList taken;
public slots:
    void take(QString text) { taken.append(text); }
};

class TstTsanAnnotations : public QObject
{
    Q_OBJECT
private slots:
    void queuedArgumentsReachTheReceiver_data();
    void queuedArgumentsReachTheReceiver();
};

void TstTsanAnnotations::queuedArgumentsReachTheReceiver_data()
{
    QTest::addColumn<bool>("receiverHasAChild");
    QTest::addColumn<bool>("twoConnections");

    QTest::newRow("receiver without children") << false << false;
    // The receiving end must still be set up when the receiver already owns other objects.
    QTest::newRow("receiver with a child of its own") << true << false;
    QTest::newRow("two connections to one receiver") << true << true;
}

void TstTsanAnnotations::queuedArgumentsReachTheReceiver()
{
    QFETCH(bool, receiverHasAChild);
    QFETCH(bool, twoConnections);

    HandOverSender sender;
    HandOverReceiver receiver;
    if (receiverHasAChild)
        new QObject(&receiver);
    morva::tsan::connectHandOver(
        &sender, &HandOverSender::text, &receiver, &HandOverReceiver::take);
    if (twoConnections)
        morva::tsan::connectHandOver(
            &sender, &HandOverSender::otherText, &receiver, &HandOverReceiver::take);

    std::atomic<bool> emitted{false};
    std::thread worker([&] {
        // Built on this thread, so its memory is this thread's to hand over.
        QString first = QString::number(1234567).repeated(3);
        QString second = QString::number(7654321).repeated(2);
        emit sender.text(first);
        if (twoConnections)
            emit sender.otherText(second);
        morva::tsan::dropHandedOver(first, second);
        emitted.store(true, std::memory_order_relaxed);
    });
    while (!emitted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    const QStringList taken = receiver.taken;
    worker.join();

    QStringList expected{QStringLiteral("123456712345671234567")};
    if (twoConnections)
        expected.append(QStringLiteral("76543217654321"));
    QCOMPARE(taken, expected);
}

QTEST_GUILESS_MAIN(TstTsanAnnotations)
#include "tst_tsanannotations.moc"
